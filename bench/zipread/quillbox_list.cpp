// Sets the control's Filename on one archive and prints what it lists: the entry count; with
// --names the name of every entry, one a line, each taken from its built record (what unzip -Z1
// prints); with --list a line per entry (name, size, packed size, CRC, date).
#include "common/error.h"
#include "control/quillbox.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool list = args.removeAll(QStringLiteral("--list")) > 0;
    const bool names = args.removeAll(QStringLiteral("--names")) > 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: quillbox_list [--names|--list] ARCHIVE\n");
        return 2;
    }
    Quillbox box;
    try {
        box.setFilename(args.first());
    } catch (const quill::Error& e) {
        std::fprintf(stderr, "error %ld (%s): %s\n", e.number(), e.source().c_str(), e.description().c_str());
        return 1;
    }
    if (names) {
        for (int i = 1; i <= box.GetEntryNum(); ++i) {
            const ZipFileEntry& e = box.GetEntry(i);
            std::fputs(e.IsBlank() ? "(blank)" : e.Filename.toUtf8().constData(), stdout);
            std::fputc('\n', stdout);
        }
        return 0;
    }
    if (!list) {
        std::printf("%d\n", box.GetEntryNum());
        return 0;
    }
    for (int i = 1; i <= box.GetEntryNum(); ++i) {
        const ZipFileEntry& e = box.GetEntry(i);
        std::printf("%s\t%llu\t%llu\t%08X\t%s\n", e.IsBlank() ? "(blank)" : e.Filename.toUtf8().constData(),
            static_cast<unsigned long long>(e.UncompressedSize64), static_cast<unsigned long long>(e.CompressedSize64),
            e.Crc, e.FileDateTime.toUtf8().constData());
    }
    return 0;
}
