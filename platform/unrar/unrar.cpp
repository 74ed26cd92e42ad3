#include "platform/unrar/unrar.h"

#include "common/namecodec.h"
#include "common/safepath.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace quill::rar
{

struct RarArchive {
    Scanner scan;
    std::vector<std::string> names; // volume paths, found so far
    std::string password;
    Entry current;
    bool haveCurrent = false;
    long long logicalIndex = -1; // of the current entry, pieces continued from before left out
    int failed = 0;
    std::string lastError;
    struct archive* la = nullptr;
    long long laIndex = -1; // of the entry libarchive stands on
    bool laBroken = false;

    ~RarArchive()
    {
        if (la)
            archive_read_free(la);
    }

    std::string volumeName(unsigned n) // from 1
    {
        while (names.size() < n) {
            const std::string next = NextVolumeName(names.back(), scan.newNaming());
            if (next.empty())
                return {};
            names.push_back(next);
        }
        return names[n - 1];
    }

    int fail(int code, std::string why)
    {
        failed = code;
        lastError = std::move(why);
        return code;
    }
};

namespace
{

std::string Normalized(std::string s)
{
    for (char& c : s)
        if (c == '\\')
            c = '/';
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    while (s.size() >= 2 && s[0] == '.' && s[1] == '/')
        s.erase(0, 2);
    return s;
}

// libarchive's name of an entry in UTF-8, whatever the locale of the process.
std::string LaName(struct archive_entry* e)
{
    if (const wchar_t* w = archive_entry_pathname_w(e)) {
        std::string out;
        for (; *w; ++w)
            AppendUtf8(out, char32_t(*w));
        return out;
    }
    const char* n = archive_entry_pathname_utf8(e);
    if (!n)
        n = archive_entry_pathname(e);
    return n ? n : "";
}

// A compressed comment of the 1.5-4.x layout, unpacked by libarchive from a one-entry archive
// built around its packed bytes.
std::optional<std::string> UnpackComment(const PackedComment& c)
{
    if (c.bytes.size() > 0xffffffffu || c.unpSize > (4u << 20))
        return std::nullopt;
    auto put16 = [](std::string& s, unsigned v) {
        s.push_back(char(v & 0xff));
        s.push_back(char((v >> 8) & 0xff));
    };
    auto put32 = [&](std::string& s, uint32_t v) {
        put16(s, v & 0xffff);
        put16(s, v >> 16);
    };
    auto block = [&](std::string body) { // body from the type byte on
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        std::string b;
        put16(b, crc & 0xffff);
        return b + body;
    };
    std::string out("Rar!\x1a\x07\x00", 7);
    std::string mainBody;
    mainBody.push_back(char(0x73));
    put16(mainBody, 0);
    put16(mainBody, 13);
    mainBody.append(6, '\0');
    out += block(mainBody);
    std::string fileBody;
    fileBody.push_back(char(0x74));
    put16(fileBody, 0x8000);
    put16(fileBody, 32 + 3);
    put32(fileBody, uint32_t(c.bytes.size()));
    put32(fileBody, c.unpSize);
    fileBody.push_back(char(2));
    put32(fileBody, c.crc16 ? 0 : c.crc);
    put32(fileBody, 0x00210000);
    fileBody.push_back(char(c.unpVer));
    fileBody.push_back(char(c.method));
    put16(fileBody, 3);
    put32(fileBody, 0x20);
    fileBody += "CMT";
    out += block(fileBody) + c.bytes;
    std::string endBody;
    endBody.push_back(char(0x7b));
    put16(endBody, 0x4000);
    put16(endBody, 7);
    out += block(endBody);

    struct archive* a = archive_read_new();
    archive_read_support_format_rar(a);
    std::optional<std::string> text;
    struct archive_entry* e = nullptr;
    if (archive_read_open_memory(a, out.data(), out.size()) == ARCHIVE_OK
        && archive_read_next_header(a, &e) == ARCHIVE_OK) {
        std::string t(c.unpSize, '\0');
        const la_ssize_t got = archive_read_data(a, t.data(), t.size());
        if (got == la_ssize_t(t.size())) {
            const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(t.data()), uInt(t.size())));
            if (c.crc16 ? (crc & 0xffff) == c.crc : crc == c.crc)
                text = std::move(t);
        }
    }
    archive_read_free(a);
    return text;
}

void FillComment(RarOpenRecord& r, const PackedComment& c)
{
    r.CmtState = 0;
    r.CmtSize = 0;
    if (!c.present || !r.CmtBuf || r.CmtBufSize == 0)
        return;
    std::optional<std::string> text;
    if (c.stored)
        text = c.bytes;
    else
        text = UnpackComment(c);
    if (!text) {
        r.CmtState = BadData;
        return;
    }
    if (const size_t z = text->find('\0'); z != std::string::npos)
        text->resize(z);
    if (!IsValidUtf8(*text))
        *text = Cp437ToUtf8(*text);
    if (text->size() + 1 > r.CmtBufSize) {
        r.CmtState = SmallBuf;
        return;
    }
    std::memcpy(r.CmtBuf, text->data(), text->size());
    r.CmtBuf[text->size()] = '\0';
    r.CmtSize = unsigned(text->size() + 1);
    r.CmtState = 1;
}

// Whether a link stored as target, placed at parts (the link's own name last), resolves inside
// the destination folder. The ".." parts may only lead the target: they then climb through the
// link's own folders, which are real folders made here. A ".." after a name would climb out of
// whatever that name is on disk, and an earlier link of the archive can make it anything
// ("d" -> "." then "d/.." leaves the destination). A zero byte would cut the target short.
bool LinkStaysInside(const std::vector<std::string>& parts, const std::string& target)
{
    if (target.empty() || target[0] == '/' || target[0] == '\\' || target.find('\0') != std::string::npos)
        return false;
    if (target.size() >= 2 && target[1] == ':')
        return false;
    long depth = long(parts.size()) - 1;
    bool named = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = target.size();
        const std::string part = target.substr(start, end - start);
        if (part == "..") {
            if (named || --depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            named = true;
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

std::string JoinPath(const std::string& dir, const std::vector<std::string>& parts, size_t count)
{
    std::string p = dir;
    for (size_t i = 0; i < count; ++i) {
        if (p.empty() || p.back() != '/')
            p += '/';
        p += parts[i];
    }
    return p;
}

// Opens for reading the file named by parts below dir, following no link on the way: a link
// that stood in the destination before the extraction may point anywhere. -1 on failure.
int OpenBelow(const std::string& dir, const std::vector<std::string>& parts)
{
    int cur = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; cur >= 0 && i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const int next
            = ::openat(cur, parts[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY));
        ::close(cur);
        cur = next;
    }
    return cur;
}

} // namespace

RarHandle RAROpenArchive(RarOpenRecord& record)
{
    record.OpenResult = 0;
    record.CmtState = 0;
    record.CmtSize = 0;
    auto* h = new RarArchive;
    h->names.push_back(record.ArcName);
    auto first = FileSource(record.ArcName);
    if (!first) {
        record.OpenResult = EOpen;
        return h;
    }
    const int r = h->scan.open(std::move(first), [h](unsigned n) -> std::unique_ptr<Source> {
        const std::string name = h->volumeName(n);
        return name.empty() ? nullptr : FileSource(name);
    });
    record.OpenResult = r;
    if (r == Success)
        FillComment(record, h->scan.comment());
    return h;
}

int RARCloseArchive(RarHandle handle)
{
    delete handle;
    return Success;
}

void RARSetPassword(RarHandle handle, const std::string& password)
{
    if (handle)
        handle->password = password;
}

int RARReadHeader(RarHandle h, RarHeaderRecord& header)
{
    if (!h)
        return EReference;
    Entry e;
    const int r = h->scan.next(e);
    h->haveCurrent = false;
    if (r != Success)
        return r;
    header = RarHeaderRecord {};
    header.ArcName = h->names[std::min<size_t>(e.volume, h->names.size() - 1)];
    header.FileName = e.name;
    header.Flags = (e.splitBefore ? RHDF_SPLITBEFORE : 0) | (e.splitAfter ? RHDF_SPLITAFTER : 0)
        | (e.solid ? RHDF_SOLID : 0) | (e.directory ? RHDF_DIRECTORY : 0) | (e.encrypted ? RHDF_ENCRYPTED : 0);
    header.PackSize = e.packSize;
    header.UnpSize = e.unpSize;
    header.HostOS = e.hostOs;
    header.FileCRC = e.crc;
    header.HasCRC = e.hasCrc;
    header.FileTime = e.dosTime;
    header.UnpVer = e.unpVer;
    header.Method = e.method;
    header.FileAttr = e.attr;
    header.Link = e.link;
    if (!e.splitBefore)
        ++h->logicalIndex;
    h->current = std::move(e);
    h->haveCurrent = true;
    return Success;
}

namespace
{

// Moves libarchive onto the current entry. Success, or an error with the reason set.
int SeekData(RarArchive& h, struct archive_entry** entry)
{
    if (h.laBroken)
        return h.fail(BadData, "the data stream broke at an earlier entry");
    if (!h.la) {
        // Every volume of the set, in order, so that libarchive can follow split entries.
        std::vector<std::string> vols { h.names[0] };
        if (h.scan.isVolume()) {
            for (unsigned n = 2; n <= 10000; ++n) {
                const std::string v = h.volumeName(n);
                struct stat st {
                };
                if (v.empty() || ::stat(v.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    break;
                vols.push_back(v);
            }
        }
        std::vector<const char*> ptrs;
        for (const auto& v : vols)
            ptrs.push_back(v.c_str());
        ptrs.push_back(nullptr);
        h.la = archive_read_new();
        archive_read_support_format_rar(h.la);
        archive_read_support_format_rar5(h.la);
        if (archive_read_open_filenames(h.la, ptrs.data(), 65536) != ARCHIVE_OK) {
            h.laBroken = true;
            return h.fail(EOpen, archive_error_string(h.la) ? archive_error_string(h.la) : "cannot open");
        }
    }
    while (h.laIndex < h.logicalIndex) {
        const int r = archive_read_next_header(h.la, entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            h.laBroken = true;
            const char* why = archive_error_string(h.la);
            return h.fail(BadData, why ? why : "no more data");
        }
        ++h.laIndex;
    }
    if (h.laIndex != h.logicalIndex || !*entry) {
        h.laBroken = true;
        return h.fail(BadData, "entry already passed");
    }
    if (Normalized(LaName(*entry)) != Normalized(h.current.name)) {
        h.laBroken = true;
        return h.fail(BadData, "the data stream is out of step with the headers");
    }
    return Success;
}

// Reads a stored entry straight from its volume; libarchive is not needed for it.
class StoredReader
{
public:
    StoredReader(const Source& s, uint64_t at, uint64_t size)
        : s_(s)
        , at_(at)
        , left_(size)
    {
    }
    // Bytes read, 0 at the end, -1 on failure.
    long long read(char* buf, size_t n)
    {
        const size_t k = size_t(std::min<uint64_t>(n, left_));
        if (k && !s_.read(at_, buf, k))
            return -1;
        at_ += k;
        left_ -= k;
        return (long long)k;
    }

private:
    const Source& s_;
    uint64_t at_;
    uint64_t left_;
};

bool IsStoredWhole(const Entry& e)
{
    return e.method == 0x30 && !e.splitBefore && !e.splitAfter && !e.encrypted && e.packSize == e.unpSize
        && e.unpSizeKnown;
}

int WriteFile(RarArchive& h, const std::string& dest, const std::vector<std::string>& parts, bool testOnly)
{
    const Entry& e = h.current;
    if (e.truncated)
        return h.fail(BadData, "the entry's data runs past the end of the archive: " + e.name);
    std::optional<StoredReader> stored;
    if (IsStoredWhole(e)) {
        const Source* s = h.scan.volumeSource(e.volume);
        if (!s)
            return h.fail(ERead, "volume gone");
        stored.emplace(*s, e.dataOffset, e.packSize);
    } else {
        struct archive_entry* ae = nullptr;
        const int r = SeekData(h, &ae);
        if (r != Success)
            return r;
    }
    std::string why;
    std::unique_ptr<SafeOutputFile> out;
    if (!testOnly) {
        out = SafeOutputFile::Create(dest, parts, &why);
        if (!out)
            return h.fail(ECreate, why);
    }
    uLong crc = crc32(0, nullptr, 0);
    uint64_t length = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const long long got = stored ? stored->read(buf.data(), buf.size())
                                     : (long long)archive_read_data(h.la, buf.data(), buf.size());
        if (got < 0 && stored)
            return h.fail(ERead, "cannot read the archive");
        if (got < 0) {
            h.laBroken = true;
            const char* m = archive_error_string(h.la);
            return h.fail(BadData, m ? m : "bad data");
        }
        if (got == 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), uInt(got));
        length += uint64_t(got);
        if (out && !out->write(buf.data(), size_t(got)))
            return h.fail(EWrite, "cannot write " + JoinPath(dest, parts, parts.size()));
    }
    if (e.unpSizeKnown && length != e.unpSize)
        return h.fail(BadData, "length differs from the header");
    // A split entry carries its CRC in its last piece; libarchive checks those itself.
    if (e.hasCrc && !e.splitAfter && uint32_t(crc) != e.crc)
        return h.fail(BadData, "CRC error");
    if (!out)
        return Success;
    if (e.unixTime > 0)
        out->setModificationTime(std::time_t(e.unixTime));
    if (e.hostOs == 3 && (e.attr & 0111))
        out->setPermissions(0755);
    if (!out->commit(true, &why))
        return h.fail(ECreate, why);
    return Success;
}

int MakeLink(RarArchive& h, const std::string& dest, const std::vector<std::string>& parts)
{
    const Entry& e = h.current;
    std::string target = e.linkTarget;
    if (e.link == LinkKind::Symlink && target.empty() && IsStoredWhole(e) && e.packSize <= 65536) {
        const Source* s = h.scan.volumeSource(e.volume);
        target.assign(size_t(e.packSize), '\0');
        if (e.truncated || !s || !s->read(e.dataOffset, target.data(), target.size()))
            return h.fail(ERead, "cannot read the link's target");
    } else if (e.link == LinkKind::Symlink && target.empty()) {
        // The 1.5-4.x layout keeps a symbolic link's target as the entry's data.
        struct archive_entry* ae = nullptr;
        const int r = SeekData(h, &ae);
        if (r != Success)
            return r;
        const char* t = archive_entry_symlink_utf8(ae);
        if (!t)
            t = archive_entry_symlink(ae);
        target = t ? t : "";
    }
    std::string why;
    if (e.link == LinkKind::Symlink) {
        if (!LinkStaysInside(parts, target))
            return h.fail(ECreate, "symbolic link pointing outside the destination: " + target);
        for (char& c : target)
            if (c == '\\')
                c = '/';
        std::vector<std::string> folders(parts.begin(), parts.end() - 1);
        if (!folders.empty() && !SafeMakeFolders(dest, folders, &why))
            return h.fail(ECreate, why);
        const std::string at = JoinPath(dest, parts, parts.size());
        struct stat st {
        };
        if (::lstat(at.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return h.fail(ECreate, "a folder stands where the link goes: " + at);
            ::unlink(at.c_str());
        }
        if (::symlink(target.c_str(), at.c_str()) != 0)
            return h.fail(ECreate, std::string("cannot create the link: ") + std::strerror(errno));
        return Success;
    }
    // A hard link or a file copy: a copy of an entry written before, found below dest.
    const auto src = SplitSafeName(target);
    if (!src || src->isFolder)
        return h.fail(ECreate, "link to a name outside the destination: " + target);
    const std::string from = JoinPath(dest, src->parts, src->parts.size());
    const int fd = OpenBelow(dest, src->parts);
    if (fd < 0)
        return h.fail(EReference, "the linked entry was not extracted: " + target);
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return h.fail(EReference, "the linked entry is no file: " + target);
    }
    auto out = SafeOutputFile::Create(dest, parts, &why);
    if (!out) {
        ::close(fd);
        return h.fail(ECreate, why);
    }
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got < 0) {
            ::close(fd);
            return h.fail(ERead, "cannot read " + from);
        }
        if (got == 0)
            break;
        if (!out->write(buf.data(), size_t(got))) {
            ::close(fd);
            return h.fail(EWrite, "cannot write");
        }
    }
    ::close(fd);
    if (e.unixTime > 0)
        out->setModificationTime(std::time_t(e.unixTime));
    if (!out->commit(true, &why))
        return h.fail(ECreate, why);
    return Success;
}

} // namespace

int RARProcessFile(RarHandle h, int operation, const std::string& destPath, const std::string& destName)
{
    if (!h)
        return EReference;
    if (h->failed)
        return h->failed;
    if (!h->haveCurrent)
        return h->fail(EReference, "no entry was read");
    if (operation == RAR_SKIP || h->current.splitBefore) {
        // A piece continued from a previous volume was written with its first piece.
        h->haveCurrent = false;
        return Success;
    }
    const Entry& e = h->current;
    if (e.encrypted)
        return h->fail(h->password.empty() ? MissingPassword : BadPassword,
            "encrypted entry (RAR decryption is not available): " + e.name);
    std::string dest = destPath;
    std::string name = e.name;
    if (dest.empty() && !destName.empty()) {
        const size_t slash = destName.find_last_of('/');
        dest = slash == std::string::npos ? std::string(".") : destName.substr(0, slash + 1);
        name = slash == std::string::npos ? destName : destName.substr(slash + 1);
    }
    if (dest.empty())
        dest = ".";
    const auto safe = SplitSafeName(name);
    if (!safe)
        return h->fail(ECreate, "unsafe name refused: " + e.name);
    const bool testOnly = operation == RAR_TEST;
    int r = Success;
    std::string why;
    if (e.directory || safe->isFolder) {
        if (!testOnly && !SafeMakeFolders(dest, safe->parts, &why))
            r = h->fail(ECreate, why);
    } else if (e.link != LinkKind::None) {
        if (!testOnly)
            r = MakeLink(*h, dest, safe->parts);
    } else {
        r = WriteFile(*h, dest, safe->parts, testOnly);
    }
    h->haveCurrent = false;
    return r;
}

std::string RARLastError(RarHandle handle)
{
    return handle ? handle->lastError : std::string("no archive");
}

} // namespace quill::rar
