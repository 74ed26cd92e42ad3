#pragma once
// Builds a cabinet through libgcab (one folder, MSZIP or stored), without Qt. The cabinet is
// written to a temporary file beside its target, read back, and only then renamed into place:
// a failed build leaves no partial cabinet and the file that was there untouched.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quill::cab
{

struct CabSource {
    std::string path;
    bool isFolder = false;
    bool recurse = false; // folders: take the sub-folders too
    std::string storedName; // files: the name in the cabinet ("" = the file's own name)
};

// What the build would store: one file of the disk under one name of the cabinet.
struct CabMember {
    std::string path;
    std::string storedName; // "\" between folder parts
    uint64_t size = 0;
};

class CabBuilder
{
public:
    void setCompression(bool compress) { compress_ = compress; }
    bool compression() const { return compress_; }

    void addFolder(const std::string& path, bool recurse);
    void addFile(const std::string& path, const std::string& storedName);
    const std::vector<CabSource>& sources() const { return sources_; }
    void clear() { sources_.clear(); }

    // Turns the sources into the members of a cabinet at cabPath: repeated rows and repeated
    // files are dropped, a folder's files are named below the folder's own name, and the
    // cabinet itself (and anything that is not a plain file) is left out. False with a reason
    // when a source is missing or the result breaks a limit of the format.
    bool collect(const std::string& cabPath, std::vector<CabMember>* members, std::string* why) const;

    // Builds the cabinet. progress gets 0..100, once per file and at the end.
    bool build(const std::string& cabPath, const std::function<void(int percent)>& progress, std::string* why);

private:
    bool compress_ = true;
    std::vector<CabSource> sources_;
};

} // namespace quill::cab
