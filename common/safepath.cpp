#include "common/safepath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace quill
{

namespace
{

void setWhy(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

bool isDrivePrefix(std::string_view part)
{
    return part.size() >= 2 && part[1] == ':'
        && ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// Opens (creating when missing) each folder of parts[0..count) below dirFd without following
// links. Takes ownership of nothing; returns a new descriptor or -1.
int openFolders(int dirFd, const std::vector<std::string>& parts, size_t count, bool create, std::string* why)
{
    int cur = dup(dirFd);
    if (cur < 0) {
        setWhy(why, std::strerror(errno));
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        if (create && mkdirat(cur, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
            setWhy(why, parts[i] + ": " + std::strerror(errno));
            close(cur);
            return -1;
        }
        int next = openat(cur, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            setWhy(why,
                parts[i] + (errno == ELOOP || errno == ENOTDIR ? ": not a folder" : ": ")
                    + (errno == ELOOP || errno == ENOTDIR ? "" : std::strerror(errno)));
            close(cur);
            return -1;
        }
        close(cur);
        cur = next;
    }
    return cur;
}

std::string randomSuffix()
{
    static thread_local std::mt19937_64 rng { std::random_device {}() };
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += digits[rng() % 36];
    return s;
}

} // namespace

std::optional<SafeName> SplitSafeName(std::string_view name)
{
    SafeName out;
    if (name.empty())
        return std::nullopt;
    if (name.front() == '/' || name.front() == '\\')
        return std::nullopt;
    std::string_view rest = name;
    if (rest.back() == '/' || rest.back() == '\\') {
        out.isFolder = true;
        rest.remove_suffix(1);
    }
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos)
            return std::nullopt;
        if (out.parts.empty() && isDrivePrefix(part))
            return std::nullopt;
        out.parts.emplace_back(part);
        start = end + 1;
    }
    return out;
}

bool SafeMakeFolders(const std::string& destDir, const std::vector<std::string>& parts, std::string* why)
{
    int root = open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        setWhy(why, destDir + ": " + std::strerror(errno));
        return false;
    }
    int fd = openFolders(root, parts, parts.size(), true, why);
    close(root);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::unique_ptr<SafeOutputFile> SafeOutputFile::Create(
    const std::string& destDir, const std::vector<std::string>& parts, std::string* why)
{
    if (parts.empty()) {
        setWhy(why, "empty name");
        return nullptr;
    }
    for (const auto& p : parts) {
        if (p.empty() || p == "." || p == ".." || p.find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
            setWhy(why, "unsafe name");
            return nullptr;
        }
    }
    int root = open(destDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        setWhy(why, destDir + ": " + std::strerror(errno));
        return nullptr;
    }
    int dirFd = openFolders(root, parts, parts.size() - 1, true, why);
    close(root);
    if (dirFd < 0)
        return nullptr;

    std::unique_ptr<SafeOutputFile> out(new SafeOutputFile);
    out->dirFd_ = dirFd;
    out->name_ = parts.back();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Keep the temporary name short enough for any file system whatever the target's length.
        std::string prefix = out->name_.substr(0, 200);
        std::string temp = "." + prefix + ".part-" + randomSuffix();
        int fd = openat(dirFd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            out->fd_ = fd;
            out->tempName_ = temp;
            return out;
        }
        if (errno != EEXIST) {
            setWhy(why, out->name_ + ": " + std::strerror(errno));
            return nullptr;
        }
    }
    setWhy(why, out->name_ + ": no temporary name");
    return nullptr;
}

std::unique_ptr<SafeOutputFile> SafeOutputFile::CreateAt(const std::string& path, std::string* why)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        setWhy(why, path + ": not a file name");
        return nullptr;
    }
    return Create(dir, { name }, why);
}

SafeOutputFile::~SafeOutputFile()
{
    if (!done_)
        abandon();
    if (dirFd_ >= 0)
        close(dirFd_);
}

bool SafeOutputFile::write(const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0 && !writeFailed_) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            writeFailed_ = true;
            writeErrno_ = errno;
            break;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return !writeFailed_;
}

std::string SafeOutputFile::writeError() const
{
    return writeErrno_ ? std::strerror(writeErrno_) : std::string();
}

TargetKind SafeOutputFile::targetKind() const
{
    struct stat st;
    if (fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return TargetKind::None;
    if (S_ISREG(st.st_mode))
        return TargetKind::File;
    if (S_ISDIR(st.st_mode))
        return TargetKind::Folder;
    if (S_ISLNK(st.st_mode))
        return TargetKind::Link;
    return TargetKind::Other;
}

std::time_t SafeOutputFile::targetModificationTime() const
{
    struct stat st;
    if (fstatat(dirFd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return st.st_mtime;
}

bool SafeOutputFile::commit(bool overwrite, std::string* why)
{
    if (done_) {
        setWhy(why, "already finished");
        return false;
    }
    if (writeFailed_) {
        setWhy(why, name_ + ": " + (writeErrno_ ? std::strerror(writeErrno_) : "write failed"));
        abandon();
        return false;
    }
    if (hasMode_)
        fchmod(fd_, mode_);
    if (hasMtime_) {
        struct timespec times[2];
        times[0].tv_sec = mtime_;
        times[0].tv_nsec = 0;
        times[1] = times[0];
        futimens(fd_, times);
    }
    if (close(fd_) != 0) {
        fd_ = -1;
        setWhy(why, name_ + ": " + std::strerror(errno));
        abandon();
        return false;
    }
    fd_ = -1;
    TargetKind kind = targetKind();
    if (kind == TargetKind::Folder || (kind != TargetKind::None && !overwrite)) {
        setWhy(why, name_ + (kind == TargetKind::Folder ? ": a folder has this name" : ": exists"));
        abandon();
        return false;
    }
    // Without overwrite the rename must not replace a file that appeared meanwhile.
    int rc = 0;
    if (!overwrite) {
        rc = renameat2(dirFd_, tempName_.c_str(), dirFd_, name_.c_str(), RENAME_NOREPLACE);
    } else if (kind == TargetKind::None) {
        rc = renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str());
    } else {
        // A rename over an existing file makes ext4 write the new data out at once (its guard for
        // programs that replace files without fsync), which costs a disk write per extracted file.
        // Swapping the two names is just as atomic, the name always holding one whole file, and
        // leaves the old file under the temporary name, removed right after.
        rc = renameat2(dirFd_, tempName_.c_str(), dirFd_, name_.c_str(), RENAME_EXCHANGE);
        if (rc == 0) {
            unlinkat(dirFd_, tempName_.c_str(), 0);
        } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOENT) {
            // A file system without the swap, or the old file went away meanwhile.
            rc = renameat(dirFd_, tempName_.c_str(), dirFd_, name_.c_str());
        }
    }
    if (rc != 0) {
        setWhy(why, name_ + ": " + std::strerror(errno));
        abandon();
        return false;
    }
    done_ = true;
    return true;
}

void SafeOutputFile::abandon()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (!tempName_.empty() && dirFd_ >= 0 && !done_)
        unlinkat(dirFd_, tempName_.c_str(), 0);
    done_ = true;
}

} // namespace quill
