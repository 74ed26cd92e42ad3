#include "archive/archive.h"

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

} // namespace quill::archive
