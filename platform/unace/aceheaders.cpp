#include "platform/unace/aceheaders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace quill::ace
{

namespace
{

constexpr char Magic[] = "**ACE**";
constexpr size_t MagicSize = 7;
constexpr uint64_t SearchLimit = 512 * 1024;

uint16_t le16(const std::string& b, size_t i)
{
    return uint16_t(uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8));
}

uint32_t le32(const std::string& b, size_t i)
{
    return uint32_t(le16(b, i)) | (uint32_t(le16(b, i + 2)) << 16);
}

uint64_t le64(const std::string& b, size_t i)
{
    return uint64_t(le32(b, i)) | (uint64_t(le32(b, i + 4)) << 32);
}

} // namespace

uint32_t AceCrc32(const void* data, size_t size, uint32_t crc)
{
    // zlib complements on the way in and out; ACE keeps the running register as it is.
    uLong z = ~crc;
    const auto* p = static_cast<const Bytef*>(data);
    while (size > 0) {
        const uInt chunk = uInt(std::min<size_t>(size, 1u << 30));
        z = crc32(z, p, chunk);
        p += chunk;
        size -= chunk;
    }
    return ~uint32_t(z);
}

bool HeaderReader::readAt(uint64_t offset, void* data, size_t size)
{
    if (offset > size_ || size > size_ - offset)
        return false;
    if (size == 0)
        return true;
    // Headers come one after another, a few bytes each: they are served from a window of the
    // file read ahead, not by a seek and a refill of the stream's buffer per read (a listing of a
    // million entries spent most of its time there). pread leaves the stream's position alone.
    const int fd = fileno(file_);
    if (size <= AheadSize && fd >= 0) {
        if (offset < aheadAt_ || offset - aheadAt_ > ahead_.size() || size > ahead_.size() - (offset - aheadAt_)) {
            const size_t want = size_t(std::min<uint64_t>(AheadSize, size_ - offset));
            ahead_.resize(want);
            size_t got = 0;
            while (got < want) {
                const ssize_t n = ::pread(fd, ahead_.data() + got, want - got, off_t(offset + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            ahead_.resize(got);
            aheadAt_ = offset;
            if (got < size)
                return false;
        }
        std::memcpy(data, ahead_.data() + (offset - aheadAt_), size);
        return true;
    }
    if (fseeko(file_, off_t(offset), SEEK_SET) != 0)
        return false;
    return std::fread(data, 1, size, file_) == size;
}

bool HeaderReader::readRaw(uint64_t pos, std::string& body)
{
    unsigned char head[4];
    if (!readAt(pos, head, 4))
        return false;
    const uint16_t crc = uint16_t(head[0] | (head[1] << 8));
    const uint16_t size = uint16_t(head[2] | (head[3] << 8));
    if (size < 3)
        return false;
    body.resize(size);
    if (!readAt(pos + 4, body.data(), size))
        return false;
    return (AceCrc32(body.data(), body.size()) & 0xFFFF) == crc;
}

bool HeaderReader::parseMain(uint64_t pos, MainHeader& main)
{
    std::string b;
    if (!readRaw(pos, b))
        return false;
    // type, flags, magic, extract version, creator version, host, volume, date (4), reserved (8)
    if (b.size() < 18 || uint8_t(b[0]) != 0 || std::memcmp(b.data() + 3, Magic, MagicSize) != 0)
        return false;
    main.flags = le16(b, 1);
    if (main.flags & FlagAddSize)
        return false;
    main.extractVersion = uint8_t(b[10]);
    main.creatorVersion = uint8_t(b[11]);
    main.volume = uint8_t(b[13]);
    main.end = pos + 4 + b.size();
    return true;
}

bool HeaderReader::readMain(MainHeader& main)
{
    if (parseMain(0, main))
        return true;
    const size_t window = size_t(std::min(size_, SearchLimit));
    std::vector<char> buf(window);
    if (!readAt(0, buf.data(), window))
        return false;
    for (size_t at = MagicSize + 1; at + MagicSize <= window; ++at) {
        if (std::memcmp(buf.data() + at, Magic, MagicSize) == 0 && parseMain(at - MagicSize, main))
            return true;
    }
    return false;
}

HeaderReader::Next HeaderReader::next(uint64_t& pos, EntryHeader& entry)
{
    for (;;) {
        // Fewer bytes than the smallest header: padding after the last entry.
        if (pos >= size_ || size_ - pos < 7)
            return Next::End;
        std::string b;
        if (!readRaw(pos, b))
            return Next::Corrupt;
        const uint64_t headerEnd = pos + 4 + b.size();
        const uint8_t type = uint8_t(b[0]);
        const uint16_t flags = le16(b, 1);
        if (type == 1 || type == 3) {
            // The sizes are there whatever the add-size flag says: writers that left it clear
            // still stored them.
            const bool wide = type == 3;
            size_t i = 3;
            const size_t need = (wide ? 16 : 8) + 20;
            if (b.size() < i + need)
                return Next::Corrupt;
            entry = EntryHeader {};
            entry.flags = flags;
            if (wide) {
                entry.packSize = le64(b, i);
                entry.unpSize = le64(b, i + 8);
                i += 16;
            } else {
                entry.packSize = le32(b, i);
                entry.unpSize = le32(b, i + 4);
                i += 8;
            }
            entry.dateTime = le32(b, i);
            entry.attributes = le32(b, i + 4);
            entry.crc = le32(b, i + 8);
            entry.method = uint8_t(b[i + 12]);
            entry.quality = uint8_t(b[i + 13]);
            entry.params = le16(b, i + 14);
            const uint16_t nameSize = le16(b, i + 18);
            i += 20;
            if (b.size() - i < nameSize)
                return Next::Corrupt;
            entry.name.assign(b.data() + i, nameSize);
            entry.dataOffset = headerEnd;
            entry.dataInFile = entry.packSize <= size_ - headerEnd;
            pos = entry.dataInFile ? headerEnd + entry.packSize : size_;
            return Next::Entry;
        }
        if (type == 0)
            return Next::Corrupt; // a second main header
        // Recovery records and headers of kinds we do not know: skipped with their data.
        uint64_t add = 0;
        if (flags & FlagAddSize) {
            if (flags & Flag64Bit) {
                if (b.size() < 11)
                    return Next::Corrupt;
                add = le64(b, 3);
            } else {
                if (b.size() < 7)
                    return Next::Corrupt;
                add = le32(b, 3);
            }
        }
        if (add > size_ - headerEnd)
            return Next::End;
        pos = headerEnd + add;
    }
}

} // namespace quill::ace
