#include "platform/zipit/rewrite.h"

#include "common/dosdate.h"
#include "common/namecodec.h"
#include "platform/zipit/localwalk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace quill
{

namespace
{

constexpr uint32_t kMax32 = 0xFFFFFFFF;
// Buffers of the rewrite: small enough that the C library hands the same memory back from one to
// the next (fresh pages cost a fault each), large enough that a system call moves a good deal.
constexpr size_t kOutBuffer = 64 * 1024;

uint16_t get16(const char* p)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(u[0] | (u[1] << 8));
}

uint32_t get32(const char* p)
{
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) | (static_cast<uint32_t>(u[2]) << 16)
        | (static_cast<uint32_t>(u[3]) << 24);
}

uint64_t get64(const char* p)
{
    return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

void set16(char* p, uint16_t v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

void set32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void set64(char* p, uint64_t v)
{
    set32(p, static_cast<uint32_t>(v));
    set32(p + 4, static_cast<uint32_t>(v >> 32));
}

void put16(std::string& s, uint16_t v)
{
    char b[2];
    set16(b, v);
    s.append(b, 2);
}

void put32(std::string& s, uint32_t v)
{
    char b[4];
    set32(b, v);
    s.append(b, 4);
}

void put64(std::string& s, uint64_t v)
{
    char b[8];
    set64(b, v);
    s.append(b, 8);
}

bool readFully(int fd, uint64_t offset, char* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, buf + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Where the ZIP64 extra block of a central record holds its fields: the offset of the local
// header's slot within the record, or 0 when there is none.
size_t zip64OffsetSlot(std::string_view rec)
{
    const uint16_t n = get16(rec.data() + 28), m = get16(rec.data() + 30);
    size_t e = 46 + size_t { n };
    const size_t end = e + m;
    while (e + 4 <= end) {
        const uint16_t id = get16(rec.data() + e), len = get16(rec.data() + e + 2);
        const size_t body = e + 4;
        if (body + len > end)
            return 0;
        if (id == 0x0001) {
            size_t q = body;
            if (get32(rec.data() + 24) == kMax32)
                q += 8;
            if (get32(rec.data() + 20) == kMax32)
                q += 8;
            return q + 8 <= body + len ? q : 0;
        }
        e = body + len;
    }
    return 0;
}

// The record's compressed size and local header offset, read through its ZIP64 block where the
// fields say so.
bool recordSizeAndOffset(std::string_view rec, uint64_t& compressed, uint64_t& offset)
{
    compressed = get32(rec.data() + 20);
    offset = get32(rec.data() + 42);
    if (compressed != kMax32 && offset != kMax32)
        return true;
    const size_t slot = zip64OffsetSlot(rec);
    if (offset == kMax32) {
        if (slot == 0)
            return false;
        offset = get64(rec.data() + slot);
    }
    if (compressed == kMax32) {
        // The compressed size sits just before the offset's slot, or where that slot would be.
        const uint16_t n = get16(rec.data() + 28), m = get16(rec.data() + 30);
        size_t e = 46 + size_t { n };
        const size_t end = e + m;
        while (e + 4 <= end) {
            const uint16_t id = get16(rec.data() + e), len = get16(rec.data() + e + 2);
            if (e + 4 + len > end)
                return false;
            if (id == 0x0001) {
                const size_t at = e + 4 + (get32(rec.data() + 24) == kMax32 ? 8 : 0);
                if (at + 8 > e + 4 + len)
                    return false;
                compressed = get64(rec.data() + at);
                return true;
            }
            e += 4 + size_t { len };
        }
        return false;
    }
    return true;
}

// Appends the record with its local header offset changed; a ZIP64 block is made when the new
// offset needs one and the record had no slot for it.
bool appendMoved(std::string& out, std::string_view rec, uint64_t offset)
{
    const size_t from = out.size();
    out.append(rec);
    char* r = out.data() + from;
    if (get32(r + 42) == kMax32) {
        const size_t slot = zip64OffsetSlot(rec);
        if (slot == 0)
            return false;
        set64(r + slot, offset);
        return true;
    }
    if (offset < kMax32) {
        set32(r + 42, static_cast<uint32_t>(offset));
        return true;
    }
    // Rebuild the extra field: the other blocks as they were, then a ZIP64 block with every field
    // the record marks as too large, and the offset.
    const uint16_t n = get16(rec.data() + 28), m = get16(rec.data() + 30), k = get16(rec.data() + 32);
    std::string extra;
    std::string z64;
    size_t e = 46 + size_t { n };
    const size_t end = e + m;
    while (e + 4 <= end) {
        const uint16_t id = get16(rec.data() + e), len = get16(rec.data() + e + 2);
        if (e + 4 + len > end)
            break;
        if (id == 0x0001)
            z64.assign(rec.substr(e + 4, len));
        else
            extra.append(rec.substr(e, 4 + size_t { len }));
        e += 4 + size_t { len };
    }
    std::string block;
    size_t q = 0;
    for (size_t field : { size_t { 24 }, size_t { 20 } }) {
        if (get32(rec.data() + field) != kMax32)
            continue;
        if (q + 8 > z64.size())
            return false;
        block.append(z64, q, 8);
        q += 8;
    }
    put64(block, offset);
    put16(extra, 0x0001);
    put16(extra, static_cast<uint16_t>(block.size()));
    extra += block;
    if (extra.size() > 0xFFFF)
        return false;
    std::string rebuilt(rec.substr(0, 46 + size_t { n }));
    set32(rebuilt.data() + 42, kMax32);
    set16(rebuilt.data() + 30, static_cast<uint16_t>(extra.size()));
    set16(rebuilt.data() + 6, std::max<uint16_t>(get16(rebuilt.data() + 6), 45));
    rebuilt += extra;
    rebuilt.append(rec.substr(46 + size_t { n } + m, k));
    out.resize(from);
    out += rebuilt;
    return true;
}

// The output: a temporary file written in order, buffered, with kept ranges copied by the kernel.
class Output
{
public:
    explicit Output(int fd)
        : fd_(fd)
    {
        // A block, and the piece that runs past it before the block is written.
        buf_.reserve(kOutBuffer + kOutBuffer / 2);
    }

    uint64_t position() const { return pos_ + buf_.size(); }
    int error() const { return error_; }

    void write(std::string_view bytes)
    {
        buf_.append(bytes);
        settle();
    }

    // The buffer, for appending a directory record made in place (what came before it is written
    // out first once it fills a block).
    std::string& room()
    {
        settle();
        return buf_;
    }

    // Copies length bytes at offset of in. Short pieces (an entry's data among headers) go through
    // the buffer, and so does a long piece up to the next block boundary; the rest of a long piece
    // is copied by the system from there.
    void copy(int in, uint64_t offset, uint64_t length)
    {
        const uint64_t head = length < kOutBuffer / 2 ? length
            : position() % kOutBuffer == 0            ? 0
                                           : std::min<uint64_t>(length, kOutBuffer - position() % kOutBuffer);
        if (head > 0) {
            const size_t at = buf_.size();
            buf_.resize(at + static_cast<size_t>(head));
            errno = 0;
            if (!readFully(in, offset, buf_.data() + at, static_cast<size_t>(head))) {
                buf_.resize(at);
                error_ = errno ? errno : EIO;
                return;
            }
            offset += head;
            length -= head;
            settle();
        }
        if (length == 0)
            return;
        flush();
        while (length > 0 && error_ == 0) {
            if (!noCopyRange_) {
                loff_t off = static_cast<loff_t>(offset);
                const ssize_t n = ::copy_file_range(in, &off, fd_, nullptr, length, 0);
                if (n > 0) {
                    offset += static_cast<uint64_t>(n);
                    length -= static_cast<uint64_t>(n);
                    pos_ += static_cast<uint64_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n == 0) {
                    error_ = EIO; // the source ended early
                    return;
                }
                if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
                    error_ = errno;
                    return;
                }
                noCopyRange_ = true;
            }
            std::vector<char>& b = bounce();
            const size_t take = static_cast<size_t>(std::min<uint64_t>(length, b.size()));
            if (!readFully(in, offset, b.data(), take)) {
                error_ = errno ? errno : EIO;
                return;
            }
            writeRaw(b.data(), take);
            offset += take;
            length -= take;
        }
    }

    void flush()
    {
        if (!buf_.empty())
            writeRaw(buf_.data(), buf_.size());
        buf_.clear();
    }

private:
    // Writes out the whole blocks the buffer holds, keeping what runs past the last boundary: the
    // file is written, and cached, in whole aligned blocks, which later reads of it go through
    // several times faster than the small pages small writes leave.
    void settle()
    {
        const uint64_t end = position();
        const uint64_t cut = end - end % kOutBuffer;
        if (cut <= pos_ || error_ != 0)
            return;
        const size_t n = static_cast<size_t>(cut - pos_);
        writeRaw(buf_.data(), n);
        buf_.erase(0, n);
    }

    void writeRaw(const char* p, size_t n)
    {
        while (n > 0 && error_ == 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                error_ = w < 0 ? errno : ENOSPC;
                return;
            }
            p += w;
            n -= static_cast<size_t>(w);
            pos_ += static_cast<uint64_t>(w);
        }
    }

    std::vector<char>& bounce()
    {
        if (bounce_.empty())
            bounce_.resize(kOutBuffer);
        return bounce_;
    }

    int fd_;
    uint64_t pos_ = 0;
    int error_ = 0;
    bool noCopyRange_ = false;
    std::string buf_;
    std::vector<char> bounce_;
};

void dosStamp(time_t t, uint16_t& date, uint16_t& time)
{
    EncodeDosDateTime(DosDateTimeOf(t), date, time); // before 1980 (or unknown): 1 January 1980
}

bool needs64(const NewEntry& e)
{
    return e.size >= kMax32 || e.compressedSize >= kMax32;
}

// The extended timestamp block: the modification time to the second, beyond the DOS grain.
void putTimestamp(std::string& s, time_t t)
{
    if (t < 0 || static_cast<uint64_t>(t) > 0x7FFFFFFF)
        return;
    put16(s, 0x5455);
    put16(s, 5);
    s.push_back(1);
    put32(s, static_cast<uint32_t>(t));
}

std::string localHeader(const NewEntry& e)
{
    const bool z64 = needs64(e);
    uint16_t date = 0, time = 0;
    dosStamp(e.mtime, date, time);
    std::string extra;
    if (z64) {
        put16(extra, 0x0001);
        put16(extra, 16);
        put64(extra, e.size);
        put64(extra, e.compressedSize);
    }
    putTimestamp(extra, e.mtime);
    std::string h;
    put32(h, kSigLocal);
    put16(h, z64 ? 45 : 20);
    put16(h, static_cast<uint16_t>(e.flag | (e.utf8 ? 0x0800 : 0)));
    put16(h, e.method);
    put16(h, time);
    put16(h, date);
    put32(h, e.crc);
    put32(h, z64 ? kMax32 : static_cast<uint32_t>(e.compressedSize));
    put32(h, z64 ? kMax32 : static_cast<uint32_t>(e.size));
    put16(h, static_cast<uint16_t>(e.name.size()));
    put16(h, static_cast<uint16_t>(extra.size()));
    h += e.name;
    h += extra;
    return h;
}

void centralRecord(std::string& out, const NewEntry& e, uint64_t offset)
{
    uint16_t date = 0, time = 0;
    dosStamp(e.mtime, date, time);
    std::string z64;
    if (e.size >= kMax32)
        put64(z64, e.size);
    if (e.compressedSize >= kMax32)
        put64(z64, e.compressedSize);
    if (offset >= kMax32)
        put64(z64, offset);
    std::string extra;
    if (!z64.empty()) {
        put16(extra, 0x0001);
        put16(extra, static_cast<uint16_t>(z64.size()));
        extra += z64;
    }
    putTimestamp(extra, e.mtime);
    const uint16_t version = z64.empty() ? 20 : 45;
    put32(out, kSigCentral);
    put16(out, static_cast<uint16_t>((3 << 8) | version)); // made on Unix: the mode is in the attributes
    put16(out, version);
    put16(out, static_cast<uint16_t>(e.flag | (e.utf8 ? 0x0800 : 0)));
    put16(out, e.method);
    put16(out, time);
    put16(out, date);
    put32(out, e.crc);
    put32(out, e.compressedSize >= kMax32 ? kMax32 : static_cast<uint32_t>(e.compressedSize));
    put32(out, e.size >= kMax32 ? kMax32 : static_cast<uint32_t>(e.size));
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, static_cast<uint16_t>(extra.size()));
    put16(out, 0); // comment
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    put32(out, e.externalAttributes);
    put32(out, offset >= kMax32 ? kMax32 : static_cast<uint32_t>(offset));
    out += e.name;
    out += extra;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string systemReason(int err)
{
    return std::strerror(err);
}

// Reads the local headers a rewrite checks through a window of the archive, so that headers
// packed close together cost one read, and headers far apart one small read each (touching them
// through a mapping costs a page fault each, dearer still). The window is wide where entries are
// small: a read per few kilobytes of entries would cost more system calls than it saves copying.
class HeaderWindow
{
public:
    explicit HeaderWindow(int fd)
        : fd_(fd)
    {
    }
    // The bytes [from, from + length) of the archive, or null when they cannot be read; the
    // entry there runs for span bytes.
    const char* at(uint64_t from, size_t length, uint64_t span)
    {
        if (from >= start_ && from + length <= start_ + filled_)
            return buf_.data() + (from - start_);
        buf_.resize(std::max<size_t>(length, span < kWide / 4 ? kWide : kNarrow));
        size_t got = 0;
        while (got < buf_.size()) {
            const ssize_t r = ::pread(fd_, buf_.data() + got, buf_.size() - got, static_cast<off_t>(from + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                error_ = errno;
                break;
            }
            if (r == 0)
                break;
            got += static_cast<size_t>(r);
        }
        start_ = from;
        filled_ = got;
        return got >= length ? buf_.data() : nullptr;
    }
    int error() const { return error_; }

private:
    static constexpr size_t kNarrow = 4096;
    static constexpr size_t kWide = 64 * 1024;
    int fd_;
    std::vector<char> buf_;
    uint64_t start_ = 0;
    size_t filled_ = 0;
    int error_ = 0;
};

// The records of a directory read in order through a buffer of 64 KiB or more: one read per
// 64 KiB of records, a record never split.
class RecordReader
{
public:
    RecordReader(int fd, uint64_t from, uint64_t length)
        : fd_(fd)
        , pos_(from)
        , end_(from + length)
    {
    }

    enum class Next { Record, End, Broken, Unreadable };
    // The next record's bytes, its stored compressed size and local header offset.
    Next next(std::string_view& record, uint64_t& compressed, uint64_t& storedOffset)
    {
        if (pos_ >= end_)
            return Next::End;
        if (end_ - pos_ < 46)
            return Next::Broken;
        if (!ensure(pos_, 46))
            return Next::Unreadable;
        const char* h = buf_.data() + (pos_ - bufStart_);
        if (get32(h) != kSigCentral)
            return Next::Broken;
        const uint64_t length = 46 + uint64_t { get16(h + 28) } + get16(h + 30) + get16(h + 32);
        if (length > end_ - pos_)
            return Next::Broken;
        if (!ensure(pos_, static_cast<size_t>(length)))
            return Next::Unreadable;
        record = std::string_view(buf_.data() + (pos_ - bufStart_), static_cast<size_t>(length));
        // A record of another disk, or whose sizes or offset cannot be read, is not rewritten.
        if (get16(record.data() + 34) != 0 || !recordSizeAndOffset(record, compressed, storedOffset))
            return Next::Broken;
        pos_ += length;
        return Next::Record;
    }

private:
    // Makes [at, at + n) of the file stand in the buffer.
    bool ensure(uint64_t at, size_t n)
    {
        if (at >= bufStart_ && at + n <= bufStart_ + buf_.size())
            return true;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(n, kChunk), end_ - at));
        buf_.resize(want);
        bufStart_ = at;
        if (!readFully(fd_, at, buf_.data(), want)) {
            buf_.clear();
            return false;
        }
        return true;
    }

    static constexpr size_t kChunk = 64 * 1024;
    int fd_;
    uint64_t pos_;
    uint64_t end_;
    std::string buf_;
    uint64_t bufStart_ = 0;
};

bool dropped(const RewritePlan& plan, size_t i)
{
    return i < plan.drop.size() && plan.drop[i];
}

// Every kept entry must start with a local header of the name and size the directory gives, and
// its header, name, extra field and data must fit before the next entry: otherwise the directory
// points at bytes that are no such entry, and the new archive would carry that damage on. Empty
// when all is well.
std::string checkKept(int source, uint64_t size, const RawCentral& central, const RewritePlan& plan)
{
    HeaderWindow window(source);
    std::string damage;
    std::string why;
    const auto& byOffset = central.byOffset;
    const bool read = WalkRawCentral(
        source, central,
        [&](const RawRecord& r) {
            if (dropped(plan, r.rank) || plan.replacement.count(r.rank) != 0)
                return true;
            // Offsets are told apart before the check: the next header is the next pair's.
            const auto it
                = std::lower_bound(byOffset.begin(), byOffset.end(), std::make_pair(r.localOffset, uint32_t(0)));
            const uint64_t from = r.localOffset;
            const uint64_t to = it + 1 < byOffset.end() ? (it + 1)->first : central.start;
            const std::string_view name = r.name();
            const char* fixed = to <= size && from + 30 <= to ? window.at(from, 30, to - from) : nullptr;
            if (!fixed && window.error() != 0) {
                damage = "l'archive ne peut pas être lue : " + systemReason(window.error());
                return false;
            }
            bool ok = fixed && get32(fixed) == kSigLocal;
            if (ok) {
                const uint16_t nameLength = get16(fixed + 26);
                const uint64_t header = 30 + uint64_t { nameLength } + get16(fixed + 28);
                // Without a data descriptor the local header gives the size itself: it must be the
                // directory's, or readers that walk the headers would lose their way.
                const bool sizeGiven = (get16(fixed + 6) & 0x0008) == 0 && get32(fixed + 18) != kMax32;
                const uint32_t localSize = get32(fixed + 18);
                ok = nameLength == name.size() && to - from >= header && to - from - header >= r.compressedSize
                    && (!sizeGiven || localSize == r.compressedSize);
                if (ok) {
                    const char* whole = window.at(from, 30 + size_t { nameLength }, to - from);
                    if (!whole && window.error() != 0) {
                        damage = "l'archive ne peut pas être lue : " + systemReason(window.error());
                        return false;
                    }
                    ok = whole && std::string_view(whole + 30, nameLength) == name;
                }
            }
            if (!ok)
                damage = "l'entrée « " + DecodeZipName(name, r.flag())
                    + " » est endommagée : le répertoire central la place où ses données ne sont pas";
            return ok;
        },
        &why);
    if (!read && damage.empty())
        return why;
    return damage;
}

} // namespace

std::string_view RawRecord::name() const
{
    return bytes.substr(46, get16(bytes.data() + 28));
}

uint16_t RawRecord::flag() const
{
    return get16(bytes.data() + 8);
}

uint16_t RawRecord::dosTime() const
{
    return get16(bytes.data() + 12);
}

uint16_t RawRecord::dosDate() const
{
    return get16(bytes.data() + 14);
}

bool ReadRawCentral(int fd, uint64_t size, RawCentral& out, std::string* why)
{
    auto fail = [why](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    out = RawCentral {};
    if (size < 22)
        return fail("n'est pas une archive ZIP valide");
    // The end record sits in the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
    const uint64_t tailLen = std::min<uint64_t>(size, 65535 + 22);
    std::string tail(static_cast<size_t>(tailLen), '\0');
    if (!readFully(fd, size - tailLen, tail.data(), tail.size()))
        return fail("lecture impossible");
    size_t endAt = std::string::npos;
    for (size_t i = tail.size() - 22 + 1; i-- > 0;)
        if (get32(tail.data() + i) == kSigEnd) {
            endAt = i;
            break;
        }
    if (endAt == std::string::npos)
        return fail("n'est pas une archive ZIP valide");
    const char* end = tail.data() + endAt;
    const uint64_t endPos = size - tailLen + endAt;
    const size_t commentLen = std::min<size_t>(get16(end + 20), tail.size() - endAt - 22);
    out.comment.assign(end + 22, commentLen);
    uint64_t count = get16(end + 10);
    uint64_t cdSize = get32(end + 12);
    uint64_t cdOffset = get32(end + 16);
    uint64_t cdEnd = endPos;
    bool diskOk = get16(end + 4) == 0 && get16(end + 6) == 0 && get16(end + 8) == get16(end + 10);
    if (endPos >= 20) {
        char loc[20];
        char z[56];
        if (readFully(fd, endPos - 20, loc, 20) && get32(loc) == kSigZip64Locator) {
            const uint64_t z64 = get64(loc + 8);
            if (z64 <= endPos - 20 && endPos - 20 - z64 >= 56 && readFully(fd, z64, z, 56)
                && get32(z) == kSigZip64End) {
                count = get64(z + 32);
                cdSize = get64(z + 40);
                cdOffset = get64(z + 48);
                cdEnd = z64;
                diskOk = get32(z + 16) == 0 && get32(z + 20) == 0 && get64(z + 24) == count;
            }
        }
    }
    if (!diskOk)
        return fail("archive répartie sur plusieurs volumes");
    if (cdSize > cdEnd)
        return fail("répertoire central hors du fichier");
    // Leading bytes before the archive (a stub) may shift every stored offset alike.
    uint64_t start = cdEnd - cdSize;
    uint64_t shift = start - cdOffset; // wraps on purpose: adding it undoes it exactly
    char sig[4];
    // An empty directory stands where the end records begin: what comes before them is kept.
    if (cdSize > 0 && cdOffset <= cdEnd && cdSize <= cdEnd - cdOffset && readFully(fd, cdOffset, sig, 4)
        && get32(sig) == kSigCentral)
        shift = 0, start = cdOffset;
    out.start = start;
    out.length = cdSize;
    out.shift = shift;
    // Never more than the directory could hold, whatever the end record says.
    out.byOffset.reserve(static_cast<size_t>(std::min<uint64_t>(count, cdSize / 46)));
    RecordReader reader(fd, start, cdSize);
    std::string_view record;
    uint64_t compressed = 0, stored = 0;
    for (;;) {
        const RecordReader::Next next = reader.next(record, compressed, stored);
        if (next == RecordReader::Next::End)
            break;
        if (next != RecordReader::Next::Record)
            return fail("répertoire central illisible");
        const uint64_t local = stored + shift;
        if (local >= start)
            return fail("une entrée se trouve hors de l'archive");
        if (out.byOffset.size() >= UINT32_MAX)
            return fail("répertoire central illisible");
        out.byOffset.emplace_back(local, static_cast<uint32_t>(out.byOffset.size()));
    }
    if (out.byOffset.size() != count && count != 0xFFFF)
        return fail("le nombre d'entrées du répertoire central est incohérent");
    std::sort(out.byOffset.begin(), out.byOffset.end());
    return true;
}

bool WalkRawCentral(
    int fd, const RawCentral& central, const std::function<bool(const RawRecord&)>& sink, std::string* why)
{
    auto fail = [why](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    RecordReader reader(fd, central.start, central.length);
    RawRecord r;
    uint64_t stored = 0;
    for (;; ++r.rank) {
        const RecordReader::Next next = reader.next(r.bytes, r.compressedSize, stored);
        if (next == RecordReader::Next::End)
            break;
        if (next == RecordReader::Next::Unreadable)
            return fail("répertoire central illisible");
        r.localOffset = stored + central.shift;
        // The same record at the same rank as when the directory was read.
        if (next == RecordReader::Next::Broken || r.rank >= central.count()
            || !std::binary_search(central.byOffset.begin(), central.byOffset.end(),
                std::make_pair(r.localOffset, static_cast<uint32_t>(r.rank))))
            return fail("l'archive a été modifiée entre-temps");
        if (!sink(r))
            return false;
    }
    if (r.rank != central.count())
        return fail("l'archive a été modifiée entre-temps");
    return true;
}

uint64_t MovedOffset(const std::vector<std::pair<uint64_t, uint64_t>>& runs, uint64_t offset)
{
    const auto run = std::upper_bound(runs.begin(), runs.end(), std::make_pair(offset, UINT64_MAX));
    return run == runs.begin() ? offset : std::prev(run)->second + (offset - std::prev(run)->first);
}

bool RewriteArchive(int source, const RawCentral& central, const RewritePlan& plan, const std::string& target,
    std::string* why, RewriteLayout* layout)
{
    const auto& byOffset = central.byOffset;
    const size_t n = central.count();
    auto fail = [why](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    // Each kept entry runs from its local header to the next one (or to the directory).
    for (size_t k = 1; k < n; ++k)
        if (byOffset[k].first == byOffset[k - 1].first)
            return fail("deux entrées du répertoire central désignent les mêmes données");

    struct stat st {
    };
    mode_t mode = 0;
    if (source >= 0 && ::fstat(source, &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (source >= 0) {
        std::string damage = checkKept(source, static_cast<uint64_t>(st.st_size), central, plan);
        if (!damage.empty())
            return fail(damage);
    }
    const size_t slash = target.rfind('/');
    std::string temp = folderOf(target) + "/." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("fichier temporaire impossible à créer : " + systemReason(errno));
    ::fchmod(fd, mode);

    Output out(fd);
    std::vector<uint64_t> placed(plan.entries.size(), 0);
    // A new entry that takes a record's place is written there, or not at all when the record is
    // dropped as well.
    std::vector<bool> isReplacement(plan.entries.size(), false);
    for (const auto& [record, with] : plan.replacement)
        if (with < plan.entries.size())
            isReplacement[with] = true;
    auto writeNew = [&](size_t k) {
        const NewEntry& e = plan.entries[k];
        placed[k] = out.position();
        out.write(localHeader(e));
        out.copy(e.dataFd, e.dataOffset, e.compressedSize);
    };
    // Kept neighbours are copied in one range. Each range moves its entries by the same amount:
    // (where it started, where it starts now), one pair per range instead of one per entry.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    uint64_t runStart = 0, runEnd = 0;
    auto flushRun = [&] {
        if (runEnd > runStart)
            out.copy(source, runStart, runEnd - runStart);
        runStart = runEnd = 0;
    };
    if (source >= 0) {
        const uint64_t first = n > 0 ? byOffset[0].first : central.start;
        runStart = 0, runEnd = first; // what comes before the first entry: a stub, kept
        ranges.emplace_back(0, 0);
    }
    for (size_t k = 0; k < n && out.error() == 0; ++k) {
        const size_t i = byOffset[k].second;
        const uint64_t from = byOffset[k].first;
        const uint64_t to = k + 1 < n ? byOffset[k + 1].first : central.start;
        const bool gone = dropped(plan, i);
        const auto with = gone ? plan.replacement.end() : plan.replacement.find(i);
        if (!gone && with == plan.replacement.end()) {
            if (runEnd != from) {
                flushRun();
                runStart = from;
                ranges.emplace_back(from, out.position());
            }
            runEnd = to;
            continue;
        }
        flushRun();
        if (with != plan.replacement.end())
            writeNew(with->second);
    }
    flushRun();
    for (size_t k = 0; k < plan.entries.size() && out.error() == 0; ++k)
        if (!isReplacement[k])
            writeNew(k);

    const uint64_t cdOffset = out.position();
    // The new directory is made in the output's buffer, of the old records read again from the
    // archive: neither is ever whole in memory.
    const auto newRecord = [&](size_t k) { centralRecord(out.room(), plan.entries[k], placed[k]); };
    uint64_t count = 0;
    std::string failure;
    if (source >= 0 && n > 0 && out.error() == 0)
        WalkRawCentral(
            source, central,
            [&](const RawRecord& r) {
                if (dropped(plan, r.rank))
                    return true;
                if (const auto with = plan.replacement.find(r.rank); with != plan.replacement.end()) {
                    newRecord(with->second);
                    ++count;
                    return true;
                }
                if (!appendMoved(out.room(), r.bytes, MovedOffset(ranges, r.localOffset))) {
                    failure = "répertoire central illisible";
                    return false;
                }
                ++count;
                return true;
            },
            &failure);
    if (!failure.empty()) {
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(failure);
    }
    for (size_t k = 0; k < plan.entries.size(); ++k)
        if (!isReplacement[k]) {
            newRecord(k);
            ++count;
        }
    const uint64_t cdSize = out.position() - cdOffset;
    std::string tail;
    if (count >= 0xFFFF || cdOffset >= kMax32 || cdSize >= kMax32) {
        const uint64_t z64At = cdOffset + cdSize;
        put32(tail, kSigZip64End);
        put64(tail, 44);
        put16(tail, (3 << 8) | 45);
        put16(tail, 45);
        put32(tail, 0);
        put32(tail, 0);
        put64(tail, count);
        put64(tail, count);
        put64(tail, cdSize);
        put64(tail, cdOffset);
        put32(tail, kSigZip64Locator);
        put32(tail, 0);
        put64(tail, z64At);
        put32(tail, 1);
    }
    put32(tail, kSigEnd);
    put16(tail, 0);
    put16(tail, 0);
    put16(tail, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
    put16(tail, static_cast<uint16_t>(std::min<uint64_t>(count, 0xFFFF)));
    put32(tail, static_cast<uint32_t>(std::min<uint64_t>(cdSize, kMax32)));
    put32(tail, static_cast<uint32_t>(std::min<uint64_t>(cdOffset, kMax32)));
    put16(tail, static_cast<uint16_t>(central.comment.size()));
    tail += central.comment;
    out.write(tail);
    out.flush();
    int err = out.error();
    if (layout && err == 0) {
        layout->runs = std::move(ranges);
        if (::fstat(fd, &layout->written) != 0)
            err = errno;
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    // A rename over the archive: ext4 then writes the new data out before the rename is committed,
    // so that a crash right after leaves the old archive or the new one, never an empty file.
    if (err == 0 && ::rename(temp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return fail(systemReason(err));
    }
    return true;
}

} // namespace quill
