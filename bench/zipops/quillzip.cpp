// One operation of the control per run, for the benchmark script:
//   quillzip add ARCHIVE LEVEL ITEM...      (names only, action 1)
//   quillzip extract ARCHIVE DEST PATTERN   (with paths, overwriting)
//   quillzip delete ARCHIVE PATTERN
// Prints the count the operation returned, and on the error stream the time the operation took
// inside the process ("op-ms N", from opening the archive to the end of the operation).
//
// A host without an event loop, as a command-line tool is: the control then works straight
// through on the calling thread, and no application object is made (the control needs none).

#include "common/error.h"
#include "control/quillbox.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: quillzip add|extract|delete ARCHIVE ...\n");
        return 2;
    }
    try {
        QElapsedTimer timer;
        timer.start();
        Quillbox box;
        box.setFilename(args.at(1));
        qint32 n = 0;
        if (args.at(0) == QLatin1String("add"))
            n = box.Add(args.mid(3), zipDefault, false, true, false, static_cast<ZipLevel>(args.at(2).toInt()));
        else if (args.at(0) == QLatin1String("extract") && args.size() >= 4)
            n = box.Extract({ args.at(3) }, zipDefault, true, true, args.at(2));
        else if (args.at(0) == QLatin1String("delete"))
            n = box.Delete({ args.at(2) });
        else
            return 2;
        std::printf("%d\n", n);
        std::fprintf(stderr, "op-ms %.3f\n", static_cast<double>(timer.nsecsElapsed()) / 1e6);
    } catch (const quill::Error& e) {
        std::fprintf(stderr, "error %ld: %s\n", e.number(), e.description().c_str());
        return 1;
    }
    return 0;
}
