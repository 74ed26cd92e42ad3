#include "archive/walkcommon.h"

#include "common/dosdate.h"
#include "common/safepath.h"

#include <ctime>
#include <sys/stat.h>

namespace quill::archive
{

Wanted::Wanted(const std::vector<uint32_t>& indexes)
    : all_(indexes.empty())
{
    for (uint32_t i : indexes) {
        if (i >= marks_.size())
            marks_.resize(size_t(i) + 1, false);
        marks_[i] = true;
    }
}

std::string BaseName(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

Target TargetOf(const ExtractOptions& options, const std::string& storedName, bool folder)
{
    Target t;
    const auto safe = SplitSafeName(storedName);
    if (!safe) {
        t.refused = true;
        return t;
    }
    t.path = options.destination;
    auto add = [&t](const std::string& part) {
        if (t.path.empty() || t.path.back() != '/')
            t.path += '/';
        t.path += part;
    };
    if (options.usePaths || folder) {
        for (const std::string& part : safe->parts)
            add(part);
    } else {
        add(safe->parts.back());
    }
    return t;
}

bool KeepExisting(const ExtractOptions& options, const std::string& path, uint32_t dosDateTime)
{
    struct stat st {
    };
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (!options.overwrite)
        return true;
    if (!options.skipOlder || dosDateTime == 0)
        return false;
    const DosDateTime d = DecodeDosDateTime(uint16_t(dosDateTime >> 16), uint16_t(dosDateTime & 0xffff));
    if (!d.valid)
        return false;
    const time_t entry = LocalTimeOf(d);
    return entry != time_t(-1) && st.st_mtime >= entry;
}

} // namespace quill::archive
