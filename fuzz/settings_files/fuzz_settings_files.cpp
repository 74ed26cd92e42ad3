// The options and colours files over arbitrary bytes: every value read is a usable one, and what
// is written back reads back the same.
#include "manager/colors.h"
#include "manager/settingsfiles.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    const settings::Options o = settings::ParseOptions(text);
    for (qint16 v : { o.OptOverwrite, o.OptSkipOlder, o.OptFolders, o.OptDOS83, o.OptDirNames })
        if (v != 0 && v != 1)
            std::abort();
    if (!(settings::ParseOptions(settings::FormatOptions(o)) == o))
        std::abort();

    const settings::Colors c = settings::ParseColors(text);
    if (!IsColorNumber(c.ListBackColor) || !IsColorNumber(c.ListTextColor))
        std::abort();
    if (!(settings::ParseColors(settings::FormatColors(c)) == c))
        std::abort();

    if (settings::ReadFields(text, 7).size() != 7)
        std::abort();
    return 0;
}
