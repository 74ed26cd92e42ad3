#include "archive/archive.h"
#include "archive/kinds.h"

namespace quill::archive
{

namespace
{

// A job this kind cannot do: every entry asked for is reported, nothing changes.
Report Refused(const char* why)
{
    Report report;
    report.error = why;
    return report;
}

} // namespace

Report OpenArchive::add(const std::vector<std::string>&, const AddOptions&, Observer&)
{
    return Refused("Cette archive ne peut pas être modifiée.");
}

Report OpenArchive::remove(const std::vector<uint32_t>&, Observer&)
{
    return Refused("Cette archive ne peut pas être modifiée.");
}

std::unique_ptr<OpenArchive> Open(Kind kind, const std::string& path)
{
    switch (kind) {
    case Kind::Zip:
        return OpenZip(path);
    case Kind::Cab:
        return OpenCab(path);
    case Kind::Rar:
        return OpenRar(path);
    case Kind::Ace:
        return OpenAce(path);
    case Kind::None:
        break;
    }
    return nullptr;
}

} // namespace quill::archive
