#include "platform/unace/acevolumes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill::ace
{

Volume::~Volume()
{
    if (file)
        std::fclose(file);
}

std::FILE* OpenRegularFile(const std::string& path, uint64_t* size)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0)
        return nullptr;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return nullptr;
    }
    // Non-blocking: should the name have become a FIFO since, opening it must not wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return nullptr;
    }
    *size = uint64_t(st.st_size);
    return f;
}

OpenVolume OpenAceVolume(const std::string& path, Volume& volume)
{
    volume.path = path;
    volume.file = OpenRegularFile(path, &volume.size);
    if (!volume.file)
        return OpenVolume::Missing;
    volume.reader = std::make_unique<HeaderReader>(volume.file, volume.size);
    if (!volume.reader->readMain(volume.main))
        return OpenVolume::NotArchive;
    return OpenVolume::Ok;
}

std::vector<std::string> NextVolumeNames(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string base = hasExt ? path.substr(0, dot) : path;
    int number = 0;
    if (hasExt) {
        const std::string ext = path.substr(dot + 1);
        if (ext.size() >= 3 && (ext[0] == 'c' || ext[0] == 'C')
            && std::all_of(ext.begin() + 1, ext.end(), [](char c) { return c >= '0' && c <= '9'; }) && ext.size() <= 6)
            number = std::stoi(ext.substr(1)) + 1;
    }
    char num[16];
    std::snprintf(num, sizeof num, "%02d", number);
    return { base + ".c" + num, base + ".C" + num };
}

size_t SegmentSource::read(uint8_t* data, size_t size)
{
    size_t total = 0;
    while (total < size && index_ < segments_.size()) {
        const Segment& s = segments_[index_];
        const uint64_t left = s.size - done_;
        if (left == 0) {
            ++index_;
            done_ = 0;
            continue;
        }
        const size_t n = size_t(std::min<uint64_t>(left, size - total));
        if (s.volume >= volumes_.size() || !volumes_[s.volume]->reader->readAt(s.offset + done_, data + total, n))
            return total;
        done_ += n;
        total += n;
    }
    return total;
}

} // namespace quill::ace
