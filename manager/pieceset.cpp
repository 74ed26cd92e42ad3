#include "manager/pieceset.h"

#include "common/namecodec.h"
#include "common/safepath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quill::pieces
{

namespace
{

constexpr size_t CopyChunk = size_t(1) << 20;

// Windows-1252 0x80 to 0x9F; 0 where the code page leaves the byte undefined.
constexpr char32_t HighControls[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
    0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178 };

// The character of a byte of the extension field; 0 for a byte that a name may not hold here.
char32_t CharOfByte(unsigned char b)
{
    if (b < 0x20 || b == 0x7F || b == '/' || b == '\\')
        return 0;
    if (b >= 0x80 && b < 0xA0)
        return HighControls[b - 0x80];
    return b;
}

std::optional<unsigned char> ByteOfChar(char32_t c)
{
    if (c == 0)
        return std::nullopt;
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        if (CharOfByte(static_cast<unsigned char>(c)) == 0)
            return std::nullopt;
        return static_cast<unsigned char>(c);
    }
    for (int i = 0; i < 32; ++i)
        if (HighControls[i] == c)
            return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

// Decodes one UTF-8 character at bytes[i]; 0 length when the bytes are not UTF-8.
char32_t DecodeAt(std::string_view bytes, size_t i, size_t* len)
{
    *len = Utf8SequenceLength(bytes, i);
    if (*len == 0)
        return 0;
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (*len == 1)
        return b0;
    char32_t c = b0 & (0xFF >> (*len + 1));
    for (size_t k = 1; k < *len; ++k)
        c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    return c;
}

std::string ErrnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

class Fd
{
public:
    explicit Fd(int fd = -1)
        : fd_(fd)
    {
    }
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads exactly size bytes at offset; false on an error or an early end.
bool ReadFully(int fd, int64_t offset, char* buf, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, buf, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf += n;
        offset += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies count bytes of fd (the file named from) from offset into out (the file named to). Empty
// when done, else which file failed and the system's reason.
std::string CopyRange(int fd, const std::string& from, int64_t offset, int64_t count, SafeOutputFile& out,
    const std::string& to, std::vector<char>& buf)
{
    while (count > 0) {
        const size_t step = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(buf.size())));
        errno = 0;
        if (!ReadFully(fd, offset, buf.data(), step))
            return errno ? ErrnoText(from) : from + ": end of file reached early";
        if (!out.write(buf.data(), step))
            return to + ": " + out.writeError();
        offset += static_cast<int64_t>(step);
        count -= static_cast<int64_t>(step);
    }
    return {};
}

} // namespace

std::string PieceSuffix(int k)
{
    return "." + CountText(k);
}

std::string CountText(int n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", n);
    return buf;
}

int64_t PieceCount(int64_t length, int64_t pieceSize)
{
    if (length <= 0 || pieceSize <= 0)
        return 0;
    return length / pieceSize + (length % pieceSize != 0 ? 1 : 0);
}

std::optional<std::string> EncodeExtension(std::string_view utf8Name)
{
    std::vector<char32_t> chars;
    for (size_t i = 0; i < utf8Name.size();) {
        size_t len = 0;
        const char32_t c = DecodeAt(utf8Name, i, &len);
        if (len == 0)
            return std::nullopt;
        chars.push_back(c);
        i += len;
    }
    if (chars.size() < 3)
        return std::nullopt;
    std::string out;
    for (size_t i = chars.size() - 3; i < chars.size(); ++i) {
        const auto b = ByteOfChar(chars[i]);
        if (!b)
            return std::nullopt;
        out += static_cast<char>(*b);
    }
    return out;
}

std::string DecodeExtension(std::string_view ansi)
{
    std::string out;
    for (const char ch : ansi) {
        const char32_t c = CharOfByte(static_cast<unsigned char>(ch));
        AppendUtf8(out, c ? c : U'\uFFFD');
    }
    return out;
}

std::string MakeHeader(std::string_view ext3, int count)
{
    std::string h(ext3.substr(0, 3));
    h.resize(3, ' ');
    h += "  ";
    h += CountText(count).substr(0, 3);
    return h;
}

std::optional<Header> ReadHeader(std::string_view bytes, HeaderFault* fault)
{
    auto fail = [fault](HeaderFault f) -> std::optional<Header> {
        if (fault)
            *fault = f;
        return std::nullopt;
    };
    if (fault)
        *fault = HeaderFault::None;
    if (bytes.size() < HeaderSize)
        return fail(HeaderFault::Short);

    std::string_view digits = bytes.substr(5, 3);
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    if (digits.empty())
        return fail(HeaderFault::BadCount);
    int count = 0;
    for (const char d : digits) {
        if (d < '0' || d > '9')
            return fail(HeaderFault::BadCount);
        count = count * 10 + (d - '0');
    }
    if (count < 1 || count > MaxPieces)
        return fail(HeaderFault::BadCount);

    std::string_view ext = bytes.substr(0, 4);
    while (!ext.empty() && ext.back() == ' ')
        ext.remove_suffix(1);
    for (const char ch : ext)
        if (CharOfByte(static_cast<unsigned char>(ch)) == 0)
            return fail(HeaderFault::BadExtension);

    Header h;
    h.ext = DecodeExtension(ext);
    h.count = count;
    return h;
}

std::optional<std::string> JoinedName(std::string_view base, std::string_view ext)
{
    std::string name(base);
    name += '.';
    name += ext;
    const auto safe = SplitSafeName(name);
    if (!safe || safe->isFolder || safe->parts.size() != 1 || safe->parts.front() != name)
        return std::nullopt;
    return name;
}

SplitResult SplitFile(int sourceFd, int64_t length, const std::string& folder, const std::string& base,
    std::string_view ext3, int64_t pieceSize, const PieceHook& hook)
{
    SplitResult r;
    if (pieceSize <= 0 || length < 0 || ext3.size() != 3) {
        r.why = "bad arguments";
        return r;
    }
    const int64_t n = PieceCount(length, pieceSize);
    if (n > MaxPieces) {
        r.why = "more than 999 pieces";
        return r;
    }
    const int count = static_cast<int>(n);
    std::vector<std::string> written;
    auto undo = [&]() {
        // A partial set is of no use: what this run wrote goes again.
        const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0)
            for (const std::string& name : written)
                ::unlinkat(dir.get(), name.c_str(), 0);
        r.count = 0;
    };

    std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(pieceSize, static_cast<int64_t>(CopyChunk))));
    int64_t offset = 0;
    for (int k = 1; k <= count; ++k) {
        if (hook && !hook(k)) {
            r.stopped = true;
            r.why = "stopped";
            undo();
            return r;
        }
        const std::string name = base + PieceSuffix(k);
        std::string why;
        auto out = SafeOutputFile::Create(folder, { name }, &why);
        if (!out) {
            r.why = why;
            undo();
            return r;
        }
        if (k == 1) {
            const std::string header = MakeHeader(ext3, count);
            if (!out->write(header.data(), header.size())) {
                r.why = name + ": " + out->writeError();
                undo();
                return r;
            }
        }
        const int64_t take = std::min(pieceSize, length - offset);
        r.why = CopyRange(sourceFd, "source", offset, take, *out, name, buf);
        if (!r.why.empty()) {
            undo();
            return r;
        }
        offset += take;
        if (!out->commit(true, &why)) {
            r.why = why;
            undo();
            return r;
        }
        written.push_back(name);
        r.count = k;
    }
    r.ok = true;
    return r;
}

PieceSet InspectPieces(const std::string& folder, const std::string& base)
{
    using Status = PieceSet::Status;
    PieceSet set;
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string first = base + PieceSuffix(1);
    if (dir.get() < 0) {
        set.status = Status::CannotOpen;
        set.badPiece = first;
        return set;
    }
    const Fd fd(::openat(dir.get(), first.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        set.status = fd.get() < 0 && errno == ENOENT ? Status::Missing : Status::CannotOpen;
        set.badPiece = first;
        return set;
    }
    char head[HeaderSize];
    if (st.st_size < static_cast<off_t>(HeaderSize) || !ReadFully(fd.get(), 0, head, HeaderSize)) {
        set.status = Status::BadHeader;
        set.headerFault = HeaderFault::Short;
        return set;
    }
    const auto header = ReadHeader(std::string_view(head, HeaderSize), &set.headerFault);
    if (!header) {
        set.status = Status::BadHeader;
        return set;
    }
    set.header = *header;
    const int64_t pieceSize = static_cast<int64_t>(st.st_size) - static_cast<int64_t>(HeaderSize);
    set.dataSizes.push_back(pieceSize);
    set.total = pieceSize;
    if (set.header.count > 1 && pieceSize == 0) {
        set.status = Status::Damaged;
        set.badPiece = first;
        return set;
    }
    for (int k = 2; k <= set.header.count; ++k) {
        const std::string name = base + PieceSuffix(k);
        struct stat ps;
        if (::fstatat(dir.get(), name.c_str(), &ps, 0) != 0) {
            set.status = errno == ENOENT ? Status::Missing : Status::CannotOpen;
            set.badPiece = name;
            return set;
        }
        const int64_t size = ps.st_size;
        const bool last = k == set.header.count;
        const bool fits = last ? size >= 1 && size <= pieceSize : size == pieceSize;
        if (!S_ISREG(ps.st_mode) || !fits || __builtin_add_overflow(set.total, size, &set.total)) {
            set.status = Status::Damaged;
            set.badPiece = name;
            return set;
        }
        set.dataSizes.push_back(size);
    }
    return set;
}

JoinResult JoinPieces(const std::string& folder, const std::string& base, const PieceSet& set,
    const std::string& target, const PieceHook& hook)
{
    JoinResult r;
    if (set.status != PieceSet::Status::Ok || set.dataSizes.size() != static_cast<size_t>(set.header.count)) {
        r.why = "the pieces were not checked";
        return r;
    }
    std::string why;
    auto out = SafeOutputFile::Create(folder, { target }, &why);
    if (!out) {
        r.why = why;
        return r;
    }
    if (out->targetKind() != TargetKind::None) {
        r.status = JoinResult::Status::TargetExists;
        return r;
    }
    const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        r.why = ErrnoText(folder);
        return r;
    }
    std::vector<char> buf(CopyChunk);
    for (int k = 1; k <= set.header.count; ++k) {
        if (hook && !hook(k)) {
            r.status = JoinResult::Status::Stopped;
            return r;
        }
        const std::string name = base + PieceSuffix(k);
        const Fd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st;
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            r.why = ErrnoText(name);
            return r;
        }
        const int64_t skip = k == 1 ? static_cast<int64_t>(HeaderSize) : 0;
        const int64_t size = set.dataSizes[static_cast<size_t>(k - 1)];
        if (!S_ISREG(st.st_mode) || static_cast<int64_t>(st.st_size) != skip + size) {
            r.why = name + ": changed since it was checked";
            return r;
        }
        // On a full disk the file being written is the one to name, not the piece.
        r.why = CopyRange(fd.get(), name, skip, size, *out, target, buf);
        if (!r.why.empty())
            return r;
    }
    if (!out->commit(false, &why)) {
        r.status
            = out->targetKind() != TargetKind::None ? JoinResult::Status::TargetExists : JoinResult::Status::Failed;
        r.why = why;
        return r;
    }
    r.status = JoinResult::Status::Ok;
    return r;
}

} // namespace quill::pieces
