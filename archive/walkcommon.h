#pragma once
// What the read-only kinds (RAR, ACE) share when they walk an archive to extract it: which
// entries were asked for, where an entry lands, and whether a file already there is kept.

#include "archive/archive.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quill::archive
{

// The entries asked for, by Row::index; every entry when none was named.
class Wanted
{
public:
    explicit Wanted(const std::vector<uint32_t>& indexes);
    bool operator()(uint32_t index) const { return all_ || (index < marks_.size() && marks_[index]); }

private:
    bool all_ = true;
    std::vector<bool> marks_;
};

// The last part of a path or stored name ("/" and "\" both separate).
std::string BaseName(const std::string& path);

struct Target {
    std::string path; // the file an entry would become (empty when refused)
    bool refused = false; // the stored name leaves the destination: the engine refuses it
};

// Where an entry stored as name lands below options.destination.
Target TargetOf(const ExtractOptions& options, const std::string& storedName, bool folder);

// True when something already stands at path that the options say to keep: any file when the
// user did not choose to replace files, or one not older than the entry's DOS time with
// skipOlder. A folder is never "kept": the engine refuses to write over it and says so.
bool KeepExisting(const ExtractOptions& options, const std::string& path, uint32_t dosDateTime);

} // namespace quill::archive
