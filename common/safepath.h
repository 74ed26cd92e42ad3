#pragma once
// The one place where names that come from outside (archive entries, trailers, piece headers)
// become files on disk. A name never leaves its destination folder: "/" and "\" both separate,
// absolute names, drive prefixes, empty, "." and ".." parts are refused, and existing symbolic
// links are never followed. Files are written to a temporary file in their folder and renamed
// into place only once the caller says the data checked out.

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill
{

struct SafeName {
    std::vector<std::string> parts; // at least one part
    bool isFolder = false; // the name ended in a separator
};

// Splits an outside name into its parts, or refuses it.
std::optional<SafeName> SplitSafeName(std::string_view name);

// Creates the folders named by parts (all of them) below destDir, refusing to pass through a
// symbolic link. destDir itself must exist. Returns false with a reason on failure.
bool SafeMakeFolders(const std::string& destDir, const std::vector<std::string>& parts, std::string* why);

// What is at a destination name now.
enum class TargetKind { None, File, Folder, Link, Other };

class SafeOutputFile
{
public:
    // Prepares a new file named parts (the last part is the file) below destDir: creates the
    // missing folders and a temporary file beside the target. nullptr with a reason on refusal.
    static std::unique_ptr<SafeOutputFile> Create(
        const std::string& destDir, const std::vector<std::string>& parts, std::string* why);

    // The same for a full path the user chose (no containment check: the user named it).
    static std::unique_ptr<SafeOutputFile> CreateAt(const std::string& path, std::string* why);

    ~SafeOutputFile();
    SafeOutputFile(const SafeOutputFile&) = delete;
    SafeOutputFile& operator=(const SafeOutputFile&) = delete;

    bool write(const void* data, size_t size);
    // The system's reason for the first failed write ("No space left on device"), or "".
    std::string writeError() const;
    // Open for reading too, so a writer can check what it wrote before commit.
    int fd() const { return fd_; }

    TargetKind targetKind() const;
    // Modification time of the file now at the target (0 when there is none).
    std::time_t targetModificationTime() const;

    // Sets the modification time the finished file will carry.
    void setModificationTime(std::time_t when)
    {
        mtime_ = when;
        hasMtime_ = true;
    }
    // Sets the permission bits the finished file will carry (default 0644 less the umask).
    void setPermissions(unsigned mode)
    {
        mode_ = mode;
        hasMode_ = true;
    }

    // Moves the finished file into place. Without overwrite an existing target is kept and this
    // fails. A folder at the target is never replaced. The temporary file is gone afterwards.
    bool commit(bool overwrite, std::string* why);
    // Drops the temporary file. Also done by the destructor when commit was not reached.
    void abandon();

    const std::string& finalName() const { return name_; }

private:
    SafeOutputFile() = default;
    int dirFd_ = -1;
    int fd_ = -1;
    std::string name_;
    std::string tempName_;
    std::time_t mtime_ = 0;
    bool hasMtime_ = false;
    unsigned mode_ = 0;
    bool hasMode_ = false;
    bool done_ = false;
    bool writeFailed_ = false;
    int writeErrno_ = 0;
};

} // namespace quill
