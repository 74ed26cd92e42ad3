#include "platform/unrar/rarscan.h"

#include "common/dosdate.h"
#include "common/namecodec.h"
#include "platform/unrar/rarcrypto.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace quill::rar
{

namespace
{

constexpr char Sig4[] = "Rar!\x1a\x07\x00";
constexpr char Sig5[] = "Rar!\x1a\x07\x01\x00";
constexpr uint64_t MaxSfxSearch = 16u << 20; // self-extracting stubs are far smaller
constexpr uint64_t MaxHeader5 = 2u << 20; // the 5.0 layout caps a header at 2 MiB
constexpr uint64_t MaxCommentBytes = 4u << 20;

class MemSource : public Source
{
public:
    explicit MemSource(std::string b)
        : bytes_(std::move(b))
    {
    }
    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t off, void* buf, size_t n) const override
    {
        if (off > bytes_.size() || n > bytes_.size() - off)
            return false;
        if (n)
            std::memcpy(buf, bytes_.data() + off, n);
        return true;
    }

private:
    std::string bytes_;
};

class FdSource : public Source
{
public:
    FdSource(int fd, uint64_t size)
        : fd_(fd)
        , size_(size)
    {
    }
    ~FdSource() override { ::close(fd_); }
    uint64_t size() const override { return size_; }
    bool read(uint64_t off, void* buf, size_t n) const override
    {
        if (off > size_ || n > size_ - off)
            return false;
        if (n >= SmallRead)
            return readAt(off, buf, n);
        // Headers are read a few bytes at a time, one after the other: they come from a window
        // read ahead, not from a system call each.
        if (off < windowAt_ || off + n > windowAt_ + window_.size()) {
            const size_t want = size_t(std::min<uint64_t>(WindowBytes, size_ - off));
            window_.resize(want);
            if (!readAt(off, window_.data(), want)) {
                window_.clear();
                return false;
            }
            windowAt_ = off;
        }
        std::memcpy(buf, window_.data() + (off - windowAt_), n);
        return true;
    }

private:
    static constexpr size_t SmallRead = 16 << 10;
    static constexpr size_t WindowBytes = 64 << 10;

    bool readAt(uint64_t off, void* buf, size_t n) const
    {
        auto* p = static_cast<char*>(buf);
        while (n) {
            const ssize_t got = ::pread(fd_, p, n, off_t(off));
            if (got <= 0)
                return false;
            p += got;
            n -= size_t(got);
            off += uint64_t(got);
        }
        return true;
    }

    int fd_;
    uint64_t size_;
    mutable std::vector<char> window_; // the bytes at windowAt_
    mutable uint64_t windowAt_ = 0;
};

uint32_t Crc(const void* p, size_t n)
{
    return uint32_t(crc32(0, static_cast<const Bytef*>(p), uInt(n)));
}

uint16_t U16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t U32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A bounded cursor over one header's bytes.
struct Cursor {
    const unsigned char* p;
    size_t n;
    size_t i = 0;
    bool ok = true;

    uint64_t vint()
    {
        uint64_t v = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (i >= n) {
                ok = false;
                return 0;
            }
            const unsigned char b = p[i++];
            if (shift == 63 && (b & 0x7e)) {
                ok = false; // more than 64 bits
                return 0;
            }
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        ok = false;
        return 0;
    }
    uint32_t u32()
    {
        if (n - i < 4 || i > n) {
            ok = false;
            i = n;
            return 0;
        }
        const uint32_t v = U32(p + i);
        i += 4;
        return v;
    }
    uint64_t u64()
    {
        const uint64_t lo = u32();
        const uint64_t hi = u32();
        return lo | (hi << 32);
    }
    std::string bytes(uint64_t len)
    {
        if (i > n || len > n - i) {
            ok = false;
            i = n;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p + i), size_t(len));
        i += size_t(len);
        return s;
    }
};

uint32_t DosFromUnix(int64_t t)
{
    if (t <= 0)
        return 0;
    const std::time_t tt = std::time_t(t);
    std::tm tm {};
    if (!localtime_r(&tt, &tm))
        return 0;
    DosDateTime dt;
    dt.year = tm.tm_year + 1900;
    dt.month = tm.tm_mon + 1;
    dt.day = tm.tm_mday;
    dt.hour = tm.tm_hour;
    dt.minute = tm.tm_min;
    dt.second = tm.tm_sec;
    dt.valid = true;
    uint16_t d = 0, tw = 0;
    EncodeDosDateTime(dt, d, tw);
    return (uint32_t(d) << 16) | tw;
}

int64_t UnixFromDos(uint32_t v)
{
    const DosDateTime dt = DecodeDosDateTime(uint16_t(v >> 16), uint16_t(v & 0xffff));
    if (!dt.valid)
        return 0;
    const std::time_t t = LocalTimeOf(dt);
    return t == std::time_t(-1) ? 0 : int64_t(t);
}

} // namespace

int64_t ModificationTime(const Entry& e)
{
    return e.unixTime > 0 ? e.unixTime : UnixFromDos(e.dosTime);
}

namespace
{

// The 1.5-4.x Unicode name: the plain name, a zero byte, then UTF-16 units packed against the
// plain name's bytes.
std::string DecodeUnicodeName(const std::string& plain, const unsigned char* enc, size_t encLen)
{
    std::u16string out;
    if (encLen == 0)
        return {};
    const unsigned highByte = enc[0];
    size_t pos = 1;
    unsigned flags = 0;
    int flagBits = 0;
    const size_t maxOut = plain.size() + 1024;
    while (pos < encLen && out.size() < maxOut) {
        if (flagBits == 0) {
            flags = enc[pos++];
            flagBits = 8;
            if (pos >= encLen && (flags >> 6) != 3)
                break;
        }
        switch (flags >> 6) {
        case 0:
            if (pos >= encLen)
                return {};
            out.push_back(char16_t(enc[pos++]));
            break;
        case 1:
            if (pos >= encLen)
                return {};
            out.push_back(char16_t(enc[pos++] + (highByte << 8)));
            break;
        case 2:
            if (pos + 1 >= encLen)
                return {};
            out.push_back(char16_t(enc[pos] | (enc[pos + 1] << 8)));
            pos += 2;
            break;
        default: {
            if (pos >= encLen)
                return {};
            unsigned length = enc[pos++];
            if (length & 0x80) {
                if (pos >= encLen)
                    return {};
                const unsigned correction = enc[pos++];
                for (length = (length & 0x7f) + 2; length > 0 && out.size() < plain.size(); --length)
                    out.push_back(char16_t(
                        ((static_cast<unsigned char>(plain[out.size()]) + correction) & 0xff) + (highByte << 8)));
            } else {
                for (length += 2; length > 0 && out.size() < plain.size(); --length)
                    out.push_back(char16_t(static_cast<unsigned char>(plain[out.size()])));
            }
            break;
        }
        }
        flags = (flags << 2) & 0xff;
        flagBits -= 2;
    }
    std::string utf8;
    for (size_t k = 0; k < out.size(); ++k) {
        char32_t c = out[k];
        if (c == 0)
            break;
        if (c >= 0xD800 && c < 0xDC00 && k + 1 < out.size() && out[k + 1] >= 0xDC00 && out[k + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (out[k + 1] - 0xDC00);
            ++k;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(utf8, c);
    }
    return utf8;
}

// Names are shown with "\" between folders, whichever layout stored them.
std::string WithBackslashes(std::string s)
{
    std::replace(s.begin(), s.end(), '/', '\\');
    // A stored zero byte ends the name, as it would in the record.
    if (const size_t z = s.find('\0'); z != std::string::npos)
        s.resize(z);
    return s;
}

std::string PlainName(const std::string& raw)
{
    return IsValidUtf8(raw) ? raw : Cp437ToUtf8(raw);
}

} // namespace

std::unique_ptr<Source> MemorySource(std::string bytes)
{
    return std::make_unique<MemSource>(std::move(bytes));
}

std::unique_ptr<Source> FileSource(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FdSource>(fd, uint64_t(st.st_size));
}

std::string NextVolumeName(const std::string& path, bool newNaming)
{
    const size_t slash = path.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string s = path;
    if (newNaming) {
        // The last run of digits of the name before its extension.
        size_t dot = s.find_last_of('.');
        if (dot == std::string::npos || dot < base)
            dot = s.size();
        size_t end = dot;
        while (end > base && !(s[end - 1] >= '0' && s[end - 1] <= '9'))
            --end;
        if (end == base)
            return {};
        size_t k = end;
        while (k > base) {
            --k;
            if (s[k] < '0' || s[k] > '9') {
                s.insert(k + 1, "1");
                return s;
            }
            if (s[k] != '9') {
                ++s[k];
                return s;
            }
            s[k] = '0';
            if (k == base || s[k - 1] < '0' || s[k - 1] > '9') {
                s.insert(k, "1");
                return s;
            }
        }
        return s;
    }
    const size_t dot = s.find_last_of('.');
    if (dot == std::string::npos || dot < base || s.size() - dot != 4)
        return {};
    std::string ext = s.substr(dot + 1);
    std::string lower = ext;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "rar" || lower == "exe")
        return s.substr(0, dot + 1) + (ext[0] == 'R' ? "R00" : "r00");
    if (!(std::isdigit(static_cast<unsigned char>(ext[1])) && std::isdigit(static_cast<unsigned char>(ext[2]))))
        return {};
    int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
    if (n == 100) {
        n = 0;
        ++ext[0];
    }
    ext[1] = char('0' + n / 10);
    ext[2] = char('0' + n % 10);
    return s.substr(0, dot + 1) + ext;
}

struct Scanner::Block {
    unsigned type = 0;
    bool isFile = false; // a file header (not a service header)
    bool isComment = false;
    bool endOfArchive = false;
    bool moreVolumes = false;
    Entry entry;
};

Scanner::Scanner() = default;
Scanner::~Scanner() = default;

int Scanner::open(std::unique_ptr<Source> first, VolumeOpener nextVolumes)
{
    if (!first)
        return EOpen;
    volumes_.clear();
    volumes_.push_back(std::move(first));
    opener_ = std::move(nextVolumes);
    const Source& s = src();
    // The signature at the start, or after a self-extracting stub.
    unsigned char head[8] {};
    uint64_t at = UINT64_MAX;
    if (s.size() >= 7 && s.read(0, head, std::min<uint64_t>(8, s.size()))
        && std::memcmp(head, "Rar!\x1a\x07", 6) == 0) {
        at = 0;
    } else {
        const uint64_t limit = std::min(s.size(), MaxSfxSearch);
        std::string chunk(65536 + 8, '\0');
        for (uint64_t off = 0; off + 7 <= limit && at == UINT64_MAX; off += 65536) {
            const size_t n = size_t(std::min<uint64_t>(chunk.size(), s.size() - off));
            if (!s.read(off, chunk.data(), n))
                return ERead;
            for (size_t i = 0; i + 7 <= n; ++i) {
                if (std::memcmp(chunk.data() + i, "Rar!\x1a\x07", 6) == 0
                    && (chunk[i + 6] == 0 || (chunk[i + 6] == 1 && i + 8 <= n && chunk[i + 7] == 0))) {
                    at = off + i;
                    break;
                }
            }
        }
        if (at == UINT64_MAX)
            return BadArchive;
        if (!s.read(at, head, std::min<uint64_t>(8, s.size() - at)))
            return BadArchive;
    }
    if (head[6] == 0) {
        rar5_ = false;
        start_ = at + 7;
    } else if (head[6] == 1 && at + 8 <= s.size() && head[7] == 0) {
        rar5_ = true;
        start_ = at + 8;
    } else {
        return UnknownFormat;
    }
    pos_ = start_;
    const int r = readMain();
    if (r != Success)
        return r;
    // Read ahead to the first entry: the comment sits between the archive header and it.
    if (!headersEncrypted_) {
        for (;;) {
            auto b = std::make_unique<Block>();
            const int rr = readBlock(*b);
            if (rr != Success) {
                // Errors here belong to the first header read, not to the open.
                pendingEntry_ = false;
                pending_.reset();
                pos_ = start_;
                readMain();
                break;
            }
            if (b->isFile || b->endOfArchive) {
                pending_ = std::move(b);
                pendingEntry_ = true;
                break;
            }
        }
    }
    return Success;
}

int Scanner::readMain()
{
    Block b;
    plainNext_ = true;
    if (rar5_) {
        // An encryption header first means every header after it is encrypted.
        const int r = readBlock5(b);
        if (r == HeadersEncrypted)
            return Success;
        if (r != Success)
            return r == EndArchive ? BadArchive : r;
        if (b.type != 1)
            return BadArchive;
        return Success;
    }
    const int r = readBlock4(b);
    if (r != Success)
        return r == EndArchive ? BadArchive : r;
    if (b.type != 0x73)
        return BadArchive;
    return Success;
}

int Scanner::nextVolume()
{
    if (!opener_ || volumes_.size() >= 10000)
        return EOpen;
    auto v = opener_(unsigned(volumes_.size() + 1));
    if (!v)
        return EOpen;
    unsigned char head[8] {};
    const size_t sigLen = rar5_ ? 8 : 7;
    if (v->size() < sigLen || !v->read(0, head, sigLen) || std::memcmp(head, rar5_ ? Sig5 : Sig4, sigLen) != 0)
        return BadArchive;
    volumes_.push_back(std::move(v));
    pos_ = sigLen;
    const int r = readMain();
    return r == Success ? Success : BadData;
}

int Scanner::next(Entry& out)
{
    if (headersEncrypted_ && (!keys_ || !keys_->hasPassword()))
        return HeadersEncrypted;
    for (;;) {
        if (ended_)
            return EndArchive;
        std::unique_ptr<Block> b;
        if (pendingEntry_) {
            pendingEntry_ = false;
            b = std::move(pending_);
        } else {
            b = std::make_unique<Block>();
            const int r = readBlock(*b);
            if (r == EndArchive && volume_ && opener_) {
                // A volume without an end block: the next one, when there is one.
                const int v = nextVolume();
                if (v == Success)
                    continue;
                ended_ = true;
                return EndArchive;
            }
            if (r != Success) {
                ended_ = true;
                return r;
            }
        }
        if (b->endOfArchive) {
            if (b->moreVolumes || (volume_ && opener_ && b->moreVolumes)) {
                const int v = nextVolume();
                if (v == Success)
                    continue;
                ended_ = true;
                return v;
            }
            ended_ = true;
            return EndArchive;
        }
        if (b->isFile) {
            out = std::move(b->entry);
            out.volume = unsigned(volumes_.size() - 1);
            return Success;
        }
    }
}

int Scanner::loadHeader4(std::string& h, uint64_t& headLen)
{
    const Source& s = src();
    const bool plain = !headersEncrypted_ || plainNext_;
    plainNext_ = false;
    if (pos_ >= s.size() || s.size() - pos_ < 7)
        return EndArchive;
    if (plain) {
        unsigned char fixed[7];
        if (!s.read(pos_, fixed, 7))
            return ERead;
        const uint16_t hsize = U16(fixed + 5);
        if (hsize < 7 || hsize > s.size() - pos_)
            return BadData;
        h.assign(hsize, '\0');
        if (!s.read(pos_, h.data(), hsize))
            return ERead;
        headLen = hsize;
        return Success;
    }
    if (!keys_ || !keys_->hasPassword())
        return HeadersEncrypted;
    // Until one header decrypted right, a header that makes no sense means a wrong password.
    const int bad = headKeyProven_ ? BadData : BadPassword;
    if (s.size() - pos_ < 8 + 16)
        return headKeyProven_ ? EndArchive : BadPassword;
    unsigned char salt[8];
    unsigned char first[16];
    if (!s.read(pos_, salt, 8) || !s.read(pos_ + 8, first, 16))
        return ERead;
    const Rar3Key& k = keys_->rar3(salt, 8);
    CbcDecryptor d(k.key, 128, k.iv);
    unsigned char plainFirst[16];
    if (!d.decrypt(first, plainFirst, 16))
        return bad;
    const uint16_t hsize = U16(plainFirst + 5);
    const uint64_t padded = (uint64_t(hsize) + 15) & ~uint64_t(15);
    if (hsize < 7 || padded > s.size() - pos_ - 8)
        return bad;
    h.assign(size_t(padded), '\0');
    std::memcpy(h.data(), plainFirst, 16);
    if (padded > 16) {
        if (!s.read(pos_ + 8 + 16, h.data() + 16, size_t(padded - 16)))
            return ERead;
        auto* q = reinterpret_cast<unsigned char*>(h.data() + 16);
        if (!d.decrypt(q, q, size_t(padded - 16)))
            return bad;
    }
    h.resize(hsize);
    headLen = 8 + padded;
    return Success;
}

int Scanner::readBlock4(Block& b)
{
    const Source& s = src();
    const bool encryptedHead = headersEncrypted_ && !plainNext_;
    std::string h;
    uint64_t headLen = 0;
    if (const int r = loadHeader4(h, headLen); r != Success)
        return r;
    const auto* p = reinterpret_cast<const unsigned char*>(h.data());
    const uint16_t headCrc = U16(p);
    b.type = p[2];
    const uint16_t flags = U16(p + 3);
    const uint16_t hsize = U16(p + 5);
    // A header that fails its CRC after decryption: the password is wrong, unless an earlier
    // header already proved it.
    const int badCrc = encryptedHead && !headKeyProven_ ? BadPassword : BadData;
    if (encryptedHead) {
        if ((Crc(p + 2, size_t(hsize) - 2) & 0xffff) != headCrc)
            return badCrc;
        headKeyProven_ = true;
    }
    uint64_t add = 0;
    if (flags & 0x8000) {
        if (hsize < 11)
            return BadData;
        add = U32(p + 7);
    }
    if (b.type == 0x73) {
        // Archive header; older writers count only its first 13 bytes in the CRC.
        if (hsize < 13)
            return BadData;
        if ((Crc(p + 2, size_t(hsize) - 2) & 0xffff) != headCrc && (Crc(p + 2, 11) & 0xffff) != headCrc)
            return badCrc;
        volume_ = flags & 0x0001;
        solid_ = flags & 0x0008;
        newNaming_ = flags & 0x0010;
        if (flags & 0x0080)
            headersEncrypted_ = true;
        if ((flags & 0x0002) && hsize >= 13 + 13 && p[13 + 2] == 0x75) {
            // The old comment block, inside the archive header.
            const unsigned char* c = p + 13;
            const uint16_t csize = U16(c + 5);
            if (csize >= 13 && csize <= hsize - 13) {
                comment_.present = true;
                comment_.unpSize = U16(c + 7);
                comment_.unpVer = c[9];
                comment_.method = c[10];
                comment_.crc = U16(c + 11);
                comment_.crc16 = true;
                comment_.stored = comment_.method == 0x30;
                comment_.bytes.assign(reinterpret_cast<const char*>(c + 13), csize - 13);
            }
        }
        pos_ += headLen;
        return Success;
    }
    if (b.type == 0x74 || b.type == 0x7a) {
        if (hsize < 32)
            return BadData;
        const uint16_t nameSize = U16(p + 26);
        const bool large = flags & 0x0100;
        const size_t nameAt = large ? 40 : 32;
        if (nameAt + nameSize > hsize)
            return BadData;
        // Some old writers leave the file comment out of the CRC; the names and sizes are
        // covered either way.
        if ((Crc(p + 2, size_t(hsize) - 2) & 0xffff) != headCrc
            && (Crc(p + 2, nameAt + nameSize - 2) & 0xffff) != headCrc)
            return badCrc;
        uint64_t pack = add;
        uint64_t unp = U32(p + 11);
        if (large) {
            pack |= uint64_t(U32(p + 32)) << 32;
            unp |= uint64_t(U32(p + 36)) << 32;
        }
        const uint64_t dataAt = pos_ + headLen;
        Entry& e = b.entry;
        e.headerOffset = pos_;
        e.rawFlags = flags;
        if ((flags & 0x0400) && nameAt + nameSize + 8 <= hsize) {
            std::memcpy(e.crypt.salt, p + nameAt + nameSize, 8);
            e.crypt.saltLen = 8;
        }
        // Data cut short: the entry still lists, its extraction fails, and the walk ends here.
        if (pack > s.size() - dataAt) {
            if (b.type != 0x74)
                return BadData;
            e.truncated = true;
        }
        e.packSize = pack;
        e.unpSize = unp;
        e.hostOs = p[15];
        e.crc = U32(p + 16);
        e.hasCrc = true;
        e.dosTime = U32(p + 20);
        // The local time of dosTime is worked out only when a file is written (ModificationTime):
        // mktime reads the time zone file again on every call.
        e.unpVer = p[24];
        e.method = p[25];
        e.attr = U32(p + 28);
        e.splitBefore = flags & 0x01;
        e.splitAfter = flags & 0x02;
        e.encrypted = flags & 0x04;
        e.solid = flags & 0x10;
        e.directory = (flags & 0xe0) == 0xe0;
        e.dataOffset = dataAt;
        std::string raw(h.data() + nameAt, nameSize);
        if (flags & 0x0200) {
            const size_t z = raw.find('\0');
            if (z == std::string::npos) {
                e.name = PlainName(raw);
            } else {
                const std::string plain = raw.substr(0, z);
                e.name = DecodeUnicodeName(
                    plain, reinterpret_cast<const unsigned char*>(raw.data()) + z + 1, raw.size() - z - 1);
                if (e.name.empty())
                    e.name = PlainName(plain);
            }
        } else {
            e.name = PlainName(raw);
        }
        e.name = WithBackslashes(e.name);
        if (e.hostOs == 3 && (e.attr & 0xf000) == 0xa000 && !e.directory)
            e.link = LinkKind::Symlink;
        if (e.hostOs == 3 && (e.attr & 0xf000) == 0x4000)
            e.directory = true;
        if (b.type == 0x74) {
            b.isFile = true;
        } else if (raw == "CMT" && !comment_.present && !e.truncated && pack <= MaxCommentBytes) {
            comment_.present = true;
            comment_.unpSize = uint32_t(unp);
            comment_.unpVer = e.unpVer;
            comment_.method = e.method;
            comment_.crc = e.crc;
            comment_.stored = e.method == 0x30;
            comment_.bytes.assign(size_t(pack), '\0');
            if (!s.read(dataAt, comment_.bytes.data(), size_t(pack)))
                comment_ = PackedComment {};
        }
        pos_ = e.truncated ? s.size() : dataAt + pack;
        return Success;
    }
    if (b.type == 0x75 && hsize >= 13) {
        if (!comment_.present) {
            comment_.present = true;
            comment_.unpSize = U16(p + 7);
            comment_.unpVer = p[9];
            comment_.method = p[10];
            comment_.crc = U16(p + 11);
            comment_.crc16 = true;
            comment_.stored = comment_.method == 0x30;
            comment_.bytes.assign(h.data() + 13, hsize - 13);
        }
        pos_ += headLen;
        return Success;
    }
    if (b.type == 0x7b) {
        b.endOfArchive = true;
        b.moreVolumes = flags & 0x0001;
        pos_ += headLen;
        return Success;
    }
    if (b.type < 0x72 || b.type > 0x7b)
        return BadData;
    // Other blocks (authenticity, recovery, old sub-blocks): skipped with their data.
    if (headLen > s.size() - pos_ || add > s.size() - pos_ - headLen)
        return BadData;
    pos_ += headLen + add;
    return Success;
}

int Scanner::loadHeader5(std::string& h, uint64_t& headLen, size_t& sizeLen)
{
    const Source& s = src();
    const bool plain = !headersEncrypted_ || plainNext_;
    plainNext_ = false;
    if (pos_ >= s.size() || s.size() - pos_ < 6)
        return EndArchive;
    if (plain) {
        unsigned char lead[7] {};
        const size_t leadLen = size_t(std::min<uint64_t>(7, s.size() - pos_));
        if (!s.read(pos_, lead, leadLen))
            return ERead;
        const uint32_t headCrc = U32(lead);
        Cursor sz { lead + 4, leadLen - 4 };
        const uint64_t hsize = sz.vint();
        if (!sz.ok || hsize == 0 || hsize > MaxHeader5)
            return BadData;
        const uint64_t total = 4 + sz.i + hsize;
        if (total > s.size() - pos_)
            return BadData;
        h.assign(size_t(total - 4), '\0');
        if (!s.read(pos_ + 4, h.data(), h.size()))
            return ERead;
        if (Crc(h.data(), h.size()) != headCrc)
            return BadData;
        headLen = total;
        sizeLen = sz.i;
        return Success;
    }
    if (!keys_ || !keys_->hasPassword())
        return HeadersEncrypted;
    const Rar5Key* k = keys_->rar5(headCrypt_.salt, headCrypt_.lg2Count);
    if (!k)
        return BadData;
    if (headCrypt_.hasCheck && Rar5CheckValueIntact(headCrypt_.check) && !Rar5CheckValueMatches(*k, headCrypt_.check))
        return BadPassword;
    const int bad = headKeyProven_ ? BadData : BadPassword;
    if (s.size() - pos_ < 32)
        return headKeyProven_ ? EndArchive : BadPassword;
    unsigned char iv[16];
    unsigned char first[16];
    if (!s.read(pos_, iv, 16) || !s.read(pos_ + 16, first, 16))
        return ERead;
    CbcDecryptor d(k->key, 256, iv);
    unsigned char plainFirst[16];
    if (!d.decrypt(first, plainFirst, 16))
        return bad;
    const uint32_t headCrc = U32(plainFirst);
    Cursor sz { plainFirst + 4, 12 };
    const uint64_t hsize = sz.vint();
    if (!sz.ok || hsize == 0 || hsize > MaxHeader5)
        return bad;
    const uint64_t total = 4 + sz.i + hsize;
    const uint64_t padded = (total + 15) & ~uint64_t(15);
    if (padded > s.size() - pos_ - 16)
        return bad;
    std::string dec(size_t(padded), '\0');
    std::memcpy(dec.data(), plainFirst, 16);
    if (padded > 16) {
        if (!s.read(pos_ + 32, dec.data() + 16, size_t(padded - 16)))
            return ERead;
        auto* q = reinterpret_cast<unsigned char*>(dec.data() + 16);
        if (!d.decrypt(q, q, size_t(padded - 16)))
            return bad;
    }
    h.assign(dec.data() + 4, size_t(total - 4));
    if (Crc(h.data(), h.size()) != headCrc)
        return bad;
    headKeyProven_ = true;
    headLen = 16 + padded;
    sizeLen = sz.i;
    return Success;
}

int Scanner::readBlock5(Block& b)
{
    const Source& s = src();
    std::string h;
    uint64_t headLen = 0;
    size_t sizeLen = 0;
    if (const int r = loadHeader5(h, headLen, sizeLen); r != Success)
        return r;
    Cursor c { reinterpret_cast<const unsigned char*>(h.data()), h.size() };
    c.i = sizeLen;
    b.type = unsigned(c.vint());
    const uint64_t hflags = c.vint();
    uint64_t extraSize = 0, dataSize = 0;
    if (hflags & 0x01)
        extraSize = c.vint();
    if (hflags & 0x02)
        dataSize = c.vint();
    if (!c.ok || extraSize > h.size() - c.i)
        return BadData;
    const uint64_t dataAt = pos_ + headLen;
    if (dataSize > s.size() - dataAt)
        return BadData;
    const size_t extraAt = h.size() - size_t(extraSize);
    Cursor body { c.p, extraAt, c.i };

    if (b.type == 4) {
        const uint64_t version = body.vint();
        const uint64_t eflags = body.vint();
        const std::string kdf = body.bytes(1);
        const std::string salt = body.bytes(16);
        std::string check;
        if (eflags & 0x01)
            check = body.bytes(12);
        if (!body.ok || version != 0)
            return UnknownEncryption;
        headCrypt_ = CryptInfo {};
        headCrypt_.lg2Count = static_cast<unsigned char>(kdf[0]);
        std::memcpy(headCrypt_.salt, salt.data(), 16);
        headCrypt_.saltLen = 16;
        headCrypt_.hasCheck = eflags & 0x01;
        if (headCrypt_.hasCheck)
            std::memcpy(headCrypt_.check, check.data(), 12);
        headersEncrypted_ = true;
        pos_ = dataAt + dataSize;
        return HeadersEncrypted;
    }
    if (b.type == 1) {
        const uint64_t aflags = body.vint();
        if (!body.ok)
            return BadData;
        volume_ = aflags & 0x01;
        solid_ = aflags & 0x04;
        newNaming_ = true;
    } else if (b.type == 5) {
        const uint64_t eflags = body.vint();
        b.endOfArchive = true;
        b.moreVolumes = body.ok && (eflags & 0x01);
    } else if (b.type == 2 || b.type == 3) {
        Entry& e = b.entry;
        const uint64_t fflags = body.vint();
        e.unpSize = body.vint();
        e.unpSizeKnown = !(fflags & 0x08);
        e.attr = uint32_t(body.vint());
        if (fflags & 0x02)
            e.unixTime = body.u32();
        if (fflags & 0x04) {
            e.crc = body.u32();
            e.hasCrc = true;
        }
        const uint64_t comp = body.vint();
        const uint64_t host = body.vint();
        const uint64_t nameLen = body.vint();
        std::string name = body.bytes(nameLen);
        if (!body.ok)
            return BadData;
        e.directory = fflags & 0x01;
        e.unpVer = 50 + unsigned(comp & 0x3f) * 20;
        e.solid = comp & 0x40;
        e.method = 0x30 + unsigned((comp >> 7) & 7);
        e.hostOs = host == 0 ? 2 : host == 1 ? 3 : unsigned(std::min<uint64_t>(host, 255));
        e.splitBefore = hflags & 0x08;
        e.splitAfter = hflags & 0x10;
        e.packSize = dataSize;
        e.dataOffset = dataAt;
        e.headerOffset = pos_;
        e.rawFlags = uint32_t(fflags);
        e.compInfo = comp;
        // Extra records: each names its own size, so the walk always moves on.
        Cursor x { c.p, h.size(), extraAt };
        while (x.i < x.n) {
            const uint64_t rsize = x.vint();
            if (!x.ok || rsize == 0 || rsize > x.n - x.i)
                return BadData;
            const size_t recEnd = x.i + size_t(rsize);
            Cursor r { x.p, recEnd, x.i };
            const uint64_t rtype = r.vint();
            if (rtype == 1) {
                e.encrypted = true;
                const uint64_t version = r.vint();
                const uint64_t cflags = r.vint();
                const std::string kdf = r.bytes(1);
                const std::string salt = r.bytes(16);
                const std::string iv = r.bytes(16);
                std::string check;
                if (cflags & 0x01)
                    check = r.bytes(12);
                if (r.ok && version == 0) {
                    e.crypt.lg2Count = static_cast<unsigned char>(kdf[0]);
                    std::memcpy(e.crypt.salt, salt.data(), 16);
                    e.crypt.saltLen = 16;
                    std::memcpy(e.crypt.iv, iv.data(), 16);
                    e.crypt.hasCheck = cflags & 0x01;
                    if (e.crypt.hasCheck)
                        std::memcpy(e.crypt.check, check.data(), 12);
                    e.crypt.tweaked = cflags & 0x02;
                }
            } else if (rtype == 3 && r.ok) {
                const uint64_t tflags = r.vint();
                if (r.ok && (tflags & 0x02)) {
                    if (tflags & 0x01) {
                        const uint32_t t = r.u32();
                        if (r.ok)
                            e.unixTime = t;
                    } else {
                        const uint64_t ft = r.u64();
                        if (r.ok && ft / 10000000 > 11644473600ULL)
                            e.unixTime = int64_t(ft / 10000000 - 11644473600ULL);
                    }
                }
            } else if (rtype == 5 && r.ok) {
                const uint64_t rt = r.vint();
                r.vint(); // flags
                const uint64_t tlen = r.vint();
                std::string target = r.bytes(tlen);
                if (r.ok) {
                    e.link = rt == 4 ? LinkKind::Hardlink : rt == 5 ? LinkKind::FileCopy : LinkKind::Symlink;
                    e.linkTarget = std::move(target);
                }
            }
            x.i = recEnd;
        }
        if (!IsValidUtf8(name))
            name = Cp437ToUtf8(name);
        e.dosTime = DosFromUnix(e.unixTime);
        if (b.type == 2) {
            e.name = WithBackslashes(name);
            b.isFile = true;
        } else if (name == "CMT" && !comment_.present && dataSize <= MaxCommentBytes && !e.encrypted) {
            comment_.present = true;
            comment_.unpSize = uint32_t(std::min<uint64_t>(e.unpSize, UINT32_MAX));
            comment_.unpVer = e.unpVer;
            comment_.method = e.method;
            comment_.crc = e.crc;
            comment_.stored = e.method == 0x30;
            comment_.bytes.assign(size_t(dataSize), '\0');
            if (!s.read(dataAt, comment_.bytes.data(), size_t(dataSize)))
                comment_ = PackedComment {};
        }
    }
    pos_ = dataAt + dataSize;
    return Success;
}

} // namespace quill::rar
