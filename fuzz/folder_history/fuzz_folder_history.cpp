// The folder history file over arbitrary bytes: at most 31 lines are kept, the used ones come
// first and hold no line end, and what is written back reads back the same.
#include "manager/folderhistory.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const settings::ParsedFolderHistory h = settings::ParseFolderHistory(text);
    if (h.last < -1 || h.last >= settings::FolderHistorySize)
        std::abort();
    for (int k = 0; k < settings::FolderHistorySize; ++k) {
        const QString& line = h.lines[static_cast<size_t>(k)];
        if (k <= h.last ? !settings::FitsFolderHistory(line) : !line.isEmpty())
            std::abort();
    }
    const QByteArray written = settings::FormatFolderHistory(h.lines);
    if (!(settings::ParseFolderHistory(written) == h))
        std::abort();
    // Adding a folder keeps the shape: the newest twice, then the former ones.
    settings::FolderHistoryLines lines = h.lines;
    settings::AddToFolderHistory(lines, QStringLiteral("/x"));
    if (lines[0] != lines[1] || lines[2] != h.lines[1])
        std::abort();
    return 0;
}
