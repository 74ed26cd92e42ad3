#include "platform/unrar/unrar.h"

#include "common/namecodec.h"
#include "common/safepath.h"
#include "platform/unrar/archivebridge.h"
#include "platform/unrar/crc32.h"
#include "platform/unrar/rarcrypto.h"
#include "platform/unrar/rarimage.h"
#include "platform/unrar/unarrbridge.h"
#include "platform/unrar/unpack15.h"
#include "platform/unrar/unpack29.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <zlib.h>

namespace quill::rar
{

namespace
{

// A volume mapped read-only, for libunarr's memory stream.
class MappedFile
{
public:
    ~MappedFile()
    {
        if (base_)
            ::munmap(base_, size_);
    }
    bool map(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat st {
        };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
            ::close(fd);
            return false;
        }
        void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED)
            return false;
        base_ = p;
        size_ = size_t(st.st_size);
        return true;
    }
    const char* data() const { return static_cast<const char*>(base_); }
    size_t size() const { return size_; }

private:
    void* base_ = nullptr;
    size_t size_ = 0;
};

} // namespace

struct RarArchive {
    KeyCache keys;
    Scanner scan;
    std::vector<std::string> names; // volume paths, found so far
    Entry current;
    bool haveCurrent = false;
    long long logicalIndex = -1; // of the current entry, pieces continued from before left out
    int entryFailed = 0; // the failure of the current entry, repeated to a caller that retries
    std::string lastError;
    bool anyEncrypted = false; // an encrypted entry was listed so far
    int solidBroken = 0; // a solid stream broke with this code: the entries after it cannot unpack

    // The plain 5.0 route: libarchive reads the volumes themselves.
    std::unique_ptr<ArchiveDecoder> la;
    bool laBroken = false;
    // The plain 1.5-4.x route: libunarr over the mapped first volume.
    MappedFile map;
    bool mapTried = false;
    bool unarrTried = false;
    std::unique_ptr<UnarrDecoder> unarrPlain;
    // Items for the rebuilt images, read by a second scanner in step with the listing.
    std::unique_ptr<Scanner> dataScan;
    std::unique_ptr<ItemWalker> walker;
    long long walkIndex = -1;
    Item item;
    // A solid archive that needs rebuilding is rebuilt whole, once.
    bool wholeTried = false;
    int wholeResult = Success;
    Image whole;
    std::vector<long long> wholeIndex; // logical index -> item in the image, -1 none
    std::unique_ptr<UnarrDecoder> wholeUnarr;
    std::unique_ptr<ArchiveDecoder> wholeLa;
    // A rebuilt image of the current entry alone.
    Image one;
    std::unique_ptr<UnarrDecoder> oneUnarr;
    std::unique_ptr<ArchiveDecoder> oneLa;
    // The 2.9 route: our own decoder, fed each entry's packed bytes from the mapped volume, or
    // read piece by piece and decrypted.
    std::unique_ptr<RarDecoder> u29; // Unpack15 or Unpack29, by the entries' unpack version
    std::unique_ptr<PackedInput> input29;
    long long next29 = 0; // the decoder's state holds every entry of the solid run before this one
    bool solidToUnarr = false; // the solid stream holds PPMd blocks: libunarr unpacks it all
    bool forceUnarr = false; // the current entry restarts with libunarr
    bool stale29 = false; // the data scanner passed a 2.9 entry the decoder never saw
    const char* decoderUsed = "";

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

    Scanner::VolumeOpener opener()
    {
        return [this](unsigned n) -> std::unique_ptr<Source> {
            const std::string name = volumeName(n);
            return name.empty() ? nullptr : FileSource(name);
        };
    }

    int fail(int code, std::string why)
    {
        entryFailed = code;
        lastError = std::move(why);
        return code;
    }
};

namespace
{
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

// A compressed comment of the 1.5-4.x layout, unpacked by libarchive from a one-entry archive
// built around its packed bytes.
std::optional<std::string> UnpackComment(const PackedComment& c)
{
    if (c.bytes.size() > 0xffffffffu || c.unpSize > (4u << 20))
        return std::nullopt;
    auto crcMatches = [&](const std::string& t) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(t.data()), uInt(t.size())));
        return c.crc16 ? (crc & 0xffff) == c.crc : crc == c.crc;
    };
    if (c.unpVer == 15) {
        // The 1.5 method, which libarchive does not unpack: our own decoder.
        struct Bytes final : PackedInput {
            const std::string* s = nullptr;
            bool given = false;
            long long next(const uint8_t*& data) override
            {
                if (std::exchange(given, true))
                    return 0;
                data = reinterpret_cast<const uint8_t*>(s->data());
                return (long long)s->size();
            }
        } in;
        in.s = &c.bytes;
        Unpack15 d;
        d.start(in, c.bytes.size(), c.unpSize, 0, false);
        std::string t;
        const uint8_t* p = nullptr;
        long long got;
        while ((got = d.next(p)) > 0)
            t.append(reinterpret_cast<const char*>(p), size_t(got));
        if (got == 0 && t.size() == c.unpSize && crcMatches(t))
            return t;
        return std::nullopt;
    }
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
        if (got == la_ssize_t(t.size()) && crcMatches(t))
            text = std::move(t);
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

// A source of an entry's unpacked bytes.
class Reader
{
public:
    virtual ~Reader() = default;
    // Bytes read, 0 at the end, -1 on failure.
    virtual long long read(char* buf, size_t n) = 0;
    // The decoder checks the entry's CRC itself: a read that ends the data fails when it differs.
    virtual bool checksCrc() const { return false; }
    // The last failure came with the last bytes of the entry (where the decoder checks the CRC).
    virtual bool failedAtEnd() const { return false; }
    // The next bytes where they already lie (data points at them, or into buf): their count, 0
    // at the end, -1 on failure, or Restart.
    virtual long long view(const char*& data, char* buf, size_t n)
    {
        data = buf;
        return read(buf, n);
    }
    // The entry must be unpacked again from its start by libunarr (a PPMd block).
    static constexpr long long Restart = -2;
    // What the decoder found wrong, when it says.
    virtual std::string why() const { return {}; }
};

class EmptyReader : public Reader
{
public:
    long long read(char*, size_t) override { return 0; }
};

// Stored data: the pieces of the entry in their volumes, decrypted on the way when encrypted,
// cut to the entry's size (encryption pads the data to whole blocks).
class PieceReader : public Reader
{
public:
    PieceReader(const Scanner& s, std::vector<Item::Piece> pieces, uint64_t size, std::unique_ptr<CbcDecryptor> dec)
        : s_(s)
        , pieces_(std::move(pieces))
        , left_(size)
        , dec_(std::move(dec))
    {
    }
    long long read(char* buf, size_t n) override
    {
        if (left_ == 0)
            return 0;
        // Whole blocks from the pieces; what is decrypted but not yet asked for waits in held_.
        while (held_.size() - heldAt_ < std::min<uint64_t>(n, left_)) {
            if (piece_ >= pieces_.size())
                return -1; // the data ends before the entry's size
            const Item::Piece& p = pieces_[piece_];
            const uint64_t want = std::min<uint64_t>(p.size - inPiece_, 1 << 16);
            if (want == 0) {
                ++piece_;
                inPiece_ = 0;
                continue;
            }
            held_.erase(0, heldAt_);
            heldAt_ = 0;
            const size_t at = held_.size();
            held_.resize(at + size_t(want));
            const Source* v = s_.volumeSource(p.volume);
            if (!v || !v->read(p.offset + inPiece_, held_.data() + at, size_t(want)))
                return -1;
            inPiece_ += want;
            if (dec_) {
                raw_.append(held_, at, std::string::npos);
                held_.resize(at);
                const size_t whole = raw_.size() & ~size_t(15);
                held_.append(raw_, 0, whole);
                auto* q = reinterpret_cast<unsigned char*>(held_.data() + at);
                if (!dec_->decrypt(q, q, whole))
                    return -1;
                raw_.erase(0, whole);
            }
        }
        const size_t k = size_t(std::min<uint64_t>({ uint64_t(n), left_, uint64_t(held_.size() - heldAt_) }));
        std::memcpy(buf, held_.data() + heldAt_, k);
        heldAt_ += k;
        left_ -= k;
        return (long long)k;
    }

private:
    const Scanner& s_;
    std::vector<Item::Piece> pieces_;
    uint64_t left_;
    std::unique_ptr<CbcDecryptor> dec_;
    size_t piece_ = 0;
    uint64_t inPiece_ = 0;
    std::string held_; // decrypted (or plain) bytes not yet handed out, from heldAt_
    size_t heldAt_ = 0;
    std::string raw_; // encrypted bytes short of a whole block
};

class UnarrReader : public Reader
{
public:
    explicit UnarrReader(UnarrDecoder& d)
        : d_(d)
    {
    }
    long long read(char* buf, size_t n) override { return d_.read(buf, n); }
    bool checksCrc() const override { return true; }
    bool failedAtEnd() const override { return d_.failedAtEnd(); }

private:
    UnarrDecoder& d_;
};

// Our 2.9 decoder: the runs it hands out are written straight from its window.
class Rar29Reader : public Reader
{
public:
    // secondOpinion: a PPMd block ours cannot decode goes to libunarr (Restart).
    Rar29Reader(RarDecoder& d, bool secondOpinion)
        : d_(d)
        , secondOpinion_(secondOpinion)
    {
    }
    long long view(const char*& data, char*, size_t) override
    {
        const uint8_t* p = nullptr;
        const long long r = d_.next(p);
        if (r == Unpack29::NeedsPpmd && secondOpinion_)
            return Restart;
        if (r < 0)
            return -1;
        data = reinterpret_cast<const char*>(p);
        return r;
    }
    std::string why() const override { return d_.error(); }
    long long read(char* buf, size_t n) override
    {
        while (left_ == 0) {
            const long long r = view(at_, buf, n);
            if (r <= 0)
                return r;
            left_ = size_t(r);
        }
        const size_t k = std::min(n, left_);
        std::memcpy(buf, at_, k);
        at_ += k;
        left_ -= k;
        return (long long)k;
    }

private:
    RarDecoder& d_;
    bool secondOpinion_;
    const char* at_ = nullptr;
    size_t left_ = 0;
};

class ArchiveReader : public Reader
{
public:
    explicit ArchiveReader(ArchiveDecoder& d)
        : d_(d)
    {
    }
    long long read(char* buf, size_t n) override { return d_.read(buf, n); }

private:
    ArchiveDecoder& d_;
};

bool IsStored(const Entry& e)
{
    return e.method == 0x30;
}

bool IsStoredWhole(const Entry& e)
{
    return IsStored(e) && !e.splitBefore && !e.splitAfter && !e.encrypted && e.packSize == e.unpSize && e.unpSizeKnown;
}

// Compressed entries of the 1.5 and 2.9 methods: our own decoders unpack them.
bool Is29(const Entry& e)
{
    return (e.unpVer == 15 || e.unpVer == 29 || e.unpVer == 36) && !IsStored(e) && !e.directory;
}

std::unique_ptr<RarDecoder> MakeDecoder(const Entry& e)
{
    if (e.unpVer == 15)
        return std::make_unique<Unpack15>();
    return std::make_unique<Unpack29>();
}

bool DecoderFits(const RarDecoder& d, const Entry& e)
{
    return (dynamic_cast<const Unpack15*>(&d) != nullptr) == (e.unpVer == 15);
}

// A second scanner over the archive, for the items' data, walked in step with the listing.
int OpenDataScan(RarArchive& h)
{
    if (h.dataScan)
        return Success;
    h.dataScan = std::make_unique<Scanner>();
    h.dataScan->setKeys(&h.keys);
    const int r = h.dataScan->open(FileSource(h.names[0]), h.opener());
    if (r != Success) {
        h.dataScan.reset();
        return h.fail(r, "cannot read the archive again");
    }
    h.walker = std::make_unique<ItemWalker>(*h.dataScan);
    h.walkIndex = -1;
    return Success;
}

// Moves the data scanner to the current entry's item.
int CurrentItem(RarArchive& h, const Item*& out)
{
    if (const int r = OpenDataScan(h); r != Success)
        return r;
    while (h.walkIndex < h.logicalIndex) {
        Item it;
        const int r = h.walker->next(it);
        if (r != Success)
            return h.fail(r == EndArchive ? BadData : r, "the entry's data cannot be found");
        if (it.e.splitBefore)
            continue;
        ++h.walkIndex;
        if (h.walkIndex < h.logicalIndex && h.walkIndex >= h.next29 && Is29(it.e))
            h.stale29 = true;
        h.item = std::move(it);
    }
    if (h.walkIndex != h.logicalIndex || h.item.e.name != h.current.name)
        return h.fail(BadData, "the data is out of step with the headers");
    if (!h.item.complete)
        return h.fail(BadData, "the entry's data is cut short or a volume is missing: " + h.current.name);
    out = &h.item;
    return Success;
}

// A solid archive rebuilt whole: every item in order, decrypted and joined.
int WholeImage(RarArchive& h)
{
    if (h.wholeTried)
        return Success;
    h.wholeTried = true;
    Scanner s;
    s.setKeys(&h.keys);
    if (const int r = s.open(FileSource(h.names[0]), h.opener()); r != Success) {
        h.wholeResult = r;
        return Success;
    }
    ItemWalker w(s);
    std::vector<Item> items;
    for (;;) {
        Item it;
        const int r = w.next(it);
        if (r != Success) {
            if (r != EndArchive)
                h.wholeResult = r;
            break;
        }
        if (it.e.splitBefore)
            continue;
        items.push_back(std::move(it));
    }
    std::vector<const Item*> files;
    h.wholeIndex.assign(items.size(), -1);
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].e.directory)
            continue;
        h.wholeIndex[i] = (long long)files.size();
        files.push_back(&items[i]);
    }
    const int r
        = s.isRar5() ? BuildImage5(s, files, true, h.keys, h.whole) : BuildImage4(s, files, true, h.keys, h.whole);
    if (r != Success)
        h.wholeResult = r;
    if (s.isRar5()) {
        h.wholeLa = std::make_unique<ArchiveDecoder>();
        if (!h.wholeLa->openMemory(h.whole.bytes.data(), h.whole.bytes.size()))
            h.wholeLa.reset();
    } else {
        h.wholeUnarr = std::make_unique<UnarrDecoder>();
        if (!h.wholeUnarr->open(h.whole.bytes.data(), h.whole.bytes.size()))
            h.wholeUnarr.reset();
    }
    return Success;
}

std::string CodeText(int code)
{
    switch (code) {
    case MissingPassword:
        return "encrypted entry and no password";
    case BadPassword:
        return "wrong password";
    case UnknownEncryption:
        return "encryption of RAR 1.5 or 2.0 not supported";
    case NoMemory:
        return "the entry is too large to rebuild in memory";
    case ERead:
        return "cannot read the archive";
    case HeadersEncrypted:
        return "the headers are encrypted";
    default:
        return "damaged data";
    }
}

// An item's packed bytes for our decoder, run after run: from the mapped first volume when
// they lie there whole and plain, else read piece by piece (1 MiB at a time) across the volumes
// and decrypted on the way. Nothing is joined in memory.
class SpanInput final : public PackedInput
{
public:
    SpanInput(const uint8_t* p, size_t n)
        : p_(p)
        , n_(n)
    {
    }
    long long next(const uint8_t*& data) override
    {
        data = p_;
        const size_t k = n_;
        n_ = 0;
        return (long long)k;
    }

private:
    const uint8_t* p_;
    size_t n_;
};

class PiecesInput final : public PackedInput
{
public:
    PiecesInput(const Scanner& s, std::vector<Item::Piece> pieces, std::unique_ptr<CbcDecryptor> dec)
        : s_(s)
        , pieces_(std::move(pieces))
        , dec_(std::move(dec))
    {
    }
    long long next(const uint8_t*& data) override
    {
        if (pendingTail_) {
            std::copy(tail_, tail_ + held_, buf_.begin());
            pendingTail_ = false;
        }
        while (piece_ < pieces_.size()) {
            const Item::Piece& p = pieces_[piece_];
            const uint64_t want = std::min<uint64_t>(p.size - inPiece_, 1 << 20);
            if (want == 0) {
                ++piece_;
                inPiece_ = 0;
                continue;
            }
            // Encrypted bytes short of a whole block wait at the front for the next read.
            const size_t have = held_ + size_t(want);
            if (buf_.size() < have)
                buf_.resize(have);
            const Source* v = s_.volumeSource(p.volume);
            if (!v || !v->read(p.offset + inPiece_, buf_.data() + held_, size_t(want)))
                return -1;
            inPiece_ += want;
            size_t ready = have;
            if (dec_) {
                ready = have & ~size_t(15);
                if (!dec_->decrypt(buf_.data(), buf_.data(), ready))
                    return -1;
            }
            held_ = have - ready;
            if (ready == 0)
                continue;
            if (held_) {
                // The tail moves to a buffer of its own; the run handed out stays intact.
                std::copy(buf_.begin() + ptrdiff_t(ready), buf_.begin() + ptrdiff_t(have), tail_);
                pendingTail_ = true;
            }
            data = buf_.data();
            return (long long)ready;
        }
        return held_ ? -1 : 0; // encrypted data that ends inside a block
    }

private:
    const Scanner& s_;
    std::vector<Item::Piece> pieces_;
    std::unique_ptr<CbcDecryptor> dec_;
    size_t piece_ = 0;
    uint64_t inPiece_ = 0;
    std::vector<uint8_t> buf_;
    size_t held_ = 0;
    uint8_t tail_[16] {};
    bool pendingTail_ = false;
};

int OpenInput(RarArchive& h, const Scanner& s, const Item& it, std::unique_ptr<PackedInput>& out)
{
    const Entry& e = it.e;
    if (!it.complete)
        return BadData;
    if (!e.encrypted && it.pieces.size() == 1 && it.pieces[0].volume == 0 && !s.headersEncrypted()) {
        if (!h.mapTried) {
            h.mapTried = true;
            h.map.map(h.names[0]);
        }
        const Item::Piece& piece = it.pieces[0];
        if (h.map.data() && piece.offset <= h.map.size() && piece.size <= h.map.size() - piece.offset) {
            out = std::make_unique<SpanInput>(
                reinterpret_cast<const uint8_t*>(h.map.data() + piece.offset), size_t(piece.size));
            return Success;
        }
    }
    std::unique_ptr<CbcDecryptor> dec;
    if (e.encrypted) {
        if (!KnownEncryption(e, false))
            return UnknownEncryption;
        if (!h.keys.hasPassword())
            return MissingPassword;
        if (it.packTotal % 16)
            return BadData;
        const Rar3Key& k = h.keys.rar3(e.crypt.salt, e.crypt.saltLen);
        dec = std::make_unique<CbcDecryptor>(k.key, 128, k.iv);
    }
    out = std::make_unique<PiecesInput>(s, it.pieces, std::move(dec));
    return Success;
}

// Whether libunarr may take over an entry whose PPMd block ours cannot decode: only where it
// reads the archive as it stands. Elsewhere it would need the entry (or a whole solid archive)
// rebuilt in memory, and in encrypted data such a block is most likely a wrong password.
bool SecondOpinion(const RarArchive& h, const Entry& e)
{
    return !e.encrypted && !h.scan.headersEncrypted() && !h.scan.isVolume() && !(h.scan.isSolid() && h.anyEncrypted);
}

// Brings the 2.9 decoder to the state the current entry of a solid run starts from: every
// compressed entry before it decoded, output dropped. The data scanner walks the items; when
// it is already past an entry the decoder never saw, the run is decoded again from its start.
int CatchUp29(RarArchive& h)
{
    if (!h.u29->solidUsable() || h.stale29 || h.next29 > h.logicalIndex) {
        h.stale29 = false;
        h.dataScan.reset();
        h.walker.reset();
        h.next29 = 0;
        h.u29 = MakeDecoder(h.current);
    }
    if (const int r = OpenDataScan(h); r != Success)
        return r;
    while (h.walkIndex + 1 < h.logicalIndex) {
        Item it;
        const int r = h.walker->next(it);
        if (r != Success)
            return h.fail(r == EndArchive ? BadData : r, "the entry's data cannot be found");
        if (it.e.splitBefore)
            continue;
        ++h.walkIndex;
        // Entries the decoder holds already (unpacked from the mapped volume, out of the walk).
        if (h.walkIndex < h.next29 || !Is29(it.e) || (it.e.unpSize == 0 && it.packTotal == 0))
            continue;
        std::unique_ptr<PackedInput> in;
        if (const int pr = OpenInput(h, *h.dataScan, it, in); pr != Success)
            return h.fail(pr == BadPassword || pr == MissingPassword ? pr : BadData,
                "an earlier entry of the solid stream could not be unpacked: " + it.e.name);
        h.u29->start(*in, it.packTotal, it.e.unpSizeKnown ? it.e.unpSize : UINT64_MAX,
            Unpack29::DictionaryOf(it.e.rawFlags), it.e.solid);
        const uint8_t* out = nullptr;
        long long got;
        while ((got = h.u29->next(out)) > 0) { }
        if (got == Unpack29::NeedsPpmd && SecondOpinion(h, it.e))
            return Reader::Restart;
        if (got < 0)
            return h.fail(it.e.encrypted ? BadPassword : BadData,
                "an earlier entry of the solid stream could not be unpacked: " + it.e.name);
        h.next29 = h.walkIndex + 1;
    }
    return Success;
}

// The 2.9 route; Reader::Restart when the entry goes to libunarr instead.
int Open29(RarArchive& h, std::unique_ptr<Reader>& rd)
{
    const Entry& e = h.current;
    if (!h.u29 || !DecoderFits(*h.u29, e)) {
        h.u29 = MakeDecoder(e);
        h.next29 = 0;
    }
    const bool plain = !e.encrypted && !h.scan.headersEncrypted() && !e.splitBefore && !e.splitAfter && e.volume == 0;
    if (e.solid) {
        if (const int r = CatchUp29(h); r != Success)
            return r;
    }
    uint64_t packed = 0;
    if (plain && !e.solid) {
        Item it;
        it.e = e;
        it.pieces.push_back({ e.volume, e.dataOffset, e.packSize });
        it.packTotal = packed = e.packSize;
        if (const int r = OpenInput(h, h.scan, it, h.input29); r != Success)
            return h.fail(r, CodeText(r) + ": " + e.name);
    } else {
        const Item* it = nullptr;
        if (const int r = CurrentItem(h, it); r != Success)
            return r;
        packed = it->packTotal;
        if (const int r = OpenInput(h, *h.dataScan, *it, h.input29); r != Success)
            return h.fail(r, CodeText(r) + ": " + e.name);
    }
    h.u29->start(
        *h.input29, packed, e.unpSizeKnown ? e.unpSize : UINT64_MAX, Unpack29::DictionaryOf(e.rawFlags), e.solid);
    h.next29 = h.logicalIndex + 1;
    h.decoderUsed = e.unpVer == 15 ? "rar15" : "rar29";
    rd = std::make_unique<Rar29Reader>(*h.u29, SecondOpinion(h, e));
    return Success;
}

// Opens the current entry's unpacked bytes.
int OpenData(RarArchive& h, std::unique_ptr<Reader>& rd)
{
    const Entry& e = h.current;
    const bool rar5 = h.scan.isRar5();
    h.decoderUsed = "";
    if (e.truncated)
        return h.fail(BadData, "the entry's data runs past the end of the archive: " + e.name);
    if (e.encrypted) {
        if (!KnownEncryption(e, rar5))
            return h.fail(UnknownEncryption, CodeText(UnknownEncryption) + ": " + e.name);
        if (!h.keys.hasPassword())
            return h.fail(MissingPassword, CodeText(MissingPassword) + ": " + e.name);
        if (rar5) {
            const Rar5Key* k = h.keys.rar5(e.crypt.salt, e.crypt.lg2Count);
            if (!k)
                return h.fail(BadData, "key derivation count out of range: " + e.name);
            if (e.crypt.hasCheck && Rar5CheckValueIntact(e.crypt.check) && !Rar5CheckValueMatches(*k, e.crypt.check))
                return h.fail(BadPassword, CodeText(BadPassword) + ": " + e.name);
        }
    }
    if (e.solid && h.solidBroken)
        return h.fail(h.solidBroken == BadPassword ? BadPassword : BadData,
            "an earlier entry of the solid stream could not be unpacked: " + e.name);
    if (e.unpSize == 0 && e.unpSizeKnown && !e.splitAfter && (!h.scan.isSolid() || IsStored(e) || e.packSize == 0)) {
        rd = std::make_unique<EmptyReader>();
        return Success;
    }
    if (IsStored(e)) {
        if (IsStoredWhole(e)) {
            rd = std::make_unique<PieceReader>(
                h.scan, std::vector<Item::Piece> { { e.volume, e.dataOffset, e.packSize } }, e.unpSize, nullptr);
            return Success;
        }
        const Item* it = nullptr;
        if (const int r = CurrentItem(h, it); r != Success)
            return r;
        std::unique_ptr<CbcDecryptor> dec;
        if (e.encrypted) {
            if (it->packTotal % 16)
                return h.fail(BadData, "encrypted data not in whole blocks: " + e.name);
            if (rar5) {
                const Rar5Key* k = h.keys.rar5(e.crypt.salt, e.crypt.lg2Count);
                dec = std::make_unique<CbcDecryptor>(k->key, 256, e.crypt.iv);
            } else {
                const Rar3Key& k = h.keys.rar3(e.crypt.salt, e.crypt.saltLen);
                dec = std::make_unique<CbcDecryptor>(k.key, 128, k.iv);
            }
        }
        rd = std::make_unique<PieceReader>(*h.dataScan, it->pieces, e.unpSize, std::move(dec));
        return Success;
    }
    if (!rar5 && Is29(e) && !h.forceUnarr && !(h.scan.isSolid() && h.solidToUnarr)) {
        const int r = Open29(h, rd);
        if (r != Reader::Restart)
            return r;
        // A PPMd block before the entry: the whole solid stream goes to libunarr.
        h.solidToUnarr = true;
        h.entryFailed = 0;
    }
    h.decoderUsed = rar5 ? "libarchive" : "libunarr";
    const bool rebuilt = e.encrypted || h.scan.headersEncrypted() || (!rar5 && h.scan.isVolume())
        || (h.scan.isSolid() && h.anyEncrypted);
    if (!rebuilt && rar5) {
        // libarchive reads the set itself, entry after entry.
        if (h.laBroken && !h.scan.isSolid()) {
            h.la.reset();
            h.laBroken = false;
        }
        if (h.laBroken)
            return h.fail(BadData, "the data stream broke at an earlier entry");
        if (!h.la) {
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
            h.la = std::make_unique<ArchiveDecoder>();
            if (!h.la->openFiles(vols)) {
                h.laBroken = true;
                return h.fail(EOpen, h.la->error());
            }
        }
        std::string name;
        if (!h.la->seek(h.logicalIndex, &name)) {
            h.laBroken = true;
            return h.fail(BadData, h.la->error());
        }
        if (Normalized(name) != Normalized(e.name)) {
            h.laBroken = true;
            return h.fail(BadData, "the data stream is out of step with the headers");
        }
        rd = std::make_unique<ArchiveReader>(*h.la);
        return Success;
    }
    if (!rebuilt) {
        // libunarr over the archive as it stands, from its signature on.
        if (!h.mapTried) {
            h.mapTried = true;
            h.map.map(h.names[0]);
        }
        if (!h.unarrTried) {
            h.unarrTried = true;
            const uint64_t sig = h.scan.signatureOffset();
            if (h.map.data() && sig < h.map.size()) {
                h.unarrPlain = std::make_unique<UnarrDecoder>();
                if (!h.unarrPlain->open(h.map.data() + sig, h.map.size() - size_t(sig)))
                    h.unarrPlain.reset();
            }
        }
        if (!h.unarrPlain)
            return h.fail(ERead, "cannot read the archive");
        if (!h.unarrPlain->seek(e.headerOffset - h.scan.signatureOffset()))
            return h.fail(BadData, "the entry cannot be unpacked: " + e.name);
        rd = std::make_unique<UnarrReader>(*h.unarrPlain);
        return Success;
    }
    if (h.scan.isSolid()) {
        WholeImage(h);
        const long long at
            = h.logicalIndex < (long long)h.wholeIndex.size() ? h.wholeIndex[size_t(h.logicalIndex)] : -1;
        if (at < 0 || at >= (long long)h.whole.headerOffsets.size()) {
            const int code = h.wholeResult != Success ? h.wholeResult : BadData;
            return h.fail(code, CodeText(code) + ": " + e.name);
        }
        if (rar5) {
            if (!h.wholeLa || !h.wholeLa->seek(at))
                return h.fail(BadData, "the entry cannot be unpacked: " + e.name);
            rd = std::make_unique<ArchiveReader>(*h.wholeLa);
        } else {
            if (!h.wholeUnarr || !h.wholeUnarr->seek(h.whole.headerOffsets[size_t(at)]))
                return h.fail(BadData, "the entry cannot be unpacked: " + e.name);
            rd = std::make_unique<UnarrReader>(*h.wholeUnarr);
        }
        return Success;
    }
    const Item* it = nullptr;
    if (const int r = CurrentItem(h, it); r != Success)
        return r;
    h.oneUnarr.reset();
    h.oneLa.reset();
    const int r = rar5 ? BuildImage5(*h.dataScan, { it }, false, h.keys, h.one)
                       : BuildImage4(*h.dataScan, { it }, false, h.keys, h.one);
    if (r != Success || h.one.headerOffsets.size() != 1)
        return h.fail(r != Success ? r : BadData, CodeText(r) + ": " + e.name);
    if (rar5) {
        h.oneLa = std::make_unique<ArchiveDecoder>();
        if (!h.oneLa->openMemory(h.one.bytes.data(), h.one.bytes.size()) || !h.oneLa->seek(0))
            return h.fail(BadData, "the entry cannot be unpacked: " + e.name);
        rd = std::make_unique<ArchiveReader>(*h.oneLa);
    } else {
        h.oneUnarr = std::make_unique<UnarrDecoder>();
        if (!h.oneUnarr->open(h.one.bytes.data(), h.one.bytes.size()) || !h.oneUnarr->seek(h.one.headerOffsets[0]))
            return h.fail(BadData, "the entry cannot be unpacked: " + e.name);
        rd = std::make_unique<UnarrReader>(*h.oneUnarr);
    }
    return Success;
}

// Our decoder gave up on a PPMd block: libunarr unpacks the entry again from its start (and,
// in a solid archive, every entry after it).
int ReopenWithUnarr(RarArchive& h, std::unique_ptr<Reader>& rd)
{
    if (h.scan.isSolid())
        h.solidToUnarr = true;
    h.forceUnarr = true;
    rd.reset();
    const int r = OpenData(h, rd);
    h.forceUnarr = false;
    return r;
}

// After the data ran: the decoded bytes and what the headers promise.
// crcChecked: the decoder compared the CRC already (the length is still checked here).
int CheckData(RarArchive& h, uint64_t length, uint32_t crc, bool crcChecked = false)
{
    const Entry& e = h.current;
    // A wrong password gives data of the right size but the wrong CRC (no check value in 3.x).
    const int bad = e.encrypted ? BadPassword : BadData;
    if (e.unpSizeKnown && length != e.unpSize)
        return h.fail(
            bad, (e.encrypted ? CodeText(BadPassword) : std::string("length differs from the header")) + ": " + e.name);
    uint32_t stored = e.crc;
    bool has = e.hasCrc;
    if (e.splitAfter) {
        // The first piece holds no CRC of the whole; the item's last piece does, when read.
        has = h.walkIndex == h.logicalIndex && h.item.e.hasCrc;
        stored = h.item.e.crc;
    }
    if (!has || crcChecked)
        return Success;
    uint32_t seen = crc;
    if (e.encrypted && e.crypt.tweaked && h.scan.isRar5()) {
        const Rar5Key* k = h.keys.rar5(e.crypt.salt, e.crypt.lg2Count);
        if (!k)
            return h.fail(BadData, "key derivation count out of range");
        seen = Rar5TweakCrc(*k, crc);
    }
    if (seen != stored)
        return h.fail(bad, (e.encrypted ? CodeText(BadPassword) : std::string("CRC error")) + ": " + e.name);
    return Success;
}

int WriteFile(RarArchive& h, const std::string& dest, const std::vector<std::string>& parts, bool testOnly)
{
    const Entry& e = h.current;
    std::unique_ptr<Reader> rd;
    if (const int r = OpenData(h, rd); r != Success)
        return r;
    std::string why;
    std::unique_ptr<SafeOutputFile> out;
    if (!testOnly) {
        out = SafeOutputFile::Create(dest, parts, &why);
        if (!out)
            return h.fail(ECreate, why);
    }
    // A decoder that checks the CRC itself (libunarr) is not second-guessed: a second pass over
    // every byte would cost as much as writing them.
    bool decoderCrc = rd->checksCrc();
    uLong crc = crc32(0, nullptr, 0);
    uint64_t length = 0;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const char* data = nullptr;
        const long long got = rd->view(data, buf.data(), buf.size());
        if (got == Reader::Restart) {
            if (const int r = ReopenWithUnarr(h, rd); r != Success)
                return r;
            if (out && (::ftruncate(out->fd(), 0) != 0 || ::lseek(out->fd(), 0, SEEK_SET) != 0))
                return h.fail(EWrite, "cannot write " + JoinPath(dest, parts, parts.size()));
            decoderCrc = rd->checksCrc();
            crc = crc32(0, nullptr, 0);
            length = 0;
            continue;
        }
        // Encrypted data is padded to whole blocks; a decoder may stumble on the padding after
        // the last byte. The CRC below judges the data.
        if (got < 0 && e.unpSizeKnown && length == e.unpSize && length > 0 && !decoderCrc)
            break;
        if (got < 0) {
            const int code = e.encrypted ? BadPassword : BadData;
            if (!e.encrypted && rd->failedAtEnd())
                return h.fail(code, "CRC error: " + e.name);
            const std::string reason = rd->why();
            return h.fail(code, CodeText(code) + (reason.empty() ? "" : " (" + reason + ")") + ": " + e.name);
        }
        if (got == 0)
            break;
        if (!decoderCrc)
            crc = Crc32(uint32_t(crc), data, size_t(got));
        length += uint64_t(got);
        if (out && !out->write(data, size_t(got)))
            return h.fail(EWrite, "cannot write " + JoinPath(dest, parts, parts.size()));
    }
    // The decoder checks only what it unpacked: an empty entry is judged here.
    if (const int r = CheckData(h, length, uint32_t(crc), decoderCrc && length > 0); r != Success)
        return r;
    if (!out)
        return Success;
    if (const int64_t t = ModificationTime(e); t > 0)
        out->setModificationTime(std::time_t(t));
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
    if (e.link == LinkKind::Symlink && target.empty()) {
        // The 1.5-4.x layout keeps a symbolic link's target as the entry's data.
        if (e.unpSize > 65536)
            return h.fail(BadData, "link target too long: " + e.name);
        std::unique_ptr<Reader> rd;
        if (const int r = OpenData(h, rd); r != Success)
            return r;
        std::vector<char> buf(65536 + 1);
        uint64_t length = 0;
        for (;;) {
            const long long got = rd->read(buf.data() + length, buf.size() - size_t(length));
            if (got == Reader::Restart) {
                if (const int r = ReopenWithUnarr(h, rd); r != Success)
                    return r;
                length = 0;
                continue;
            }
            if (got < 0)
                return h.fail(e.encrypted ? BadPassword : BadData, "cannot read the link's target: " + e.name);
            if (got == 0)
                break;
            length += uint64_t(got);
            if (length >= buf.size())
                return h.fail(BadData, "link target too long: " + e.name);
        }
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(buf.data()), uInt(length)));
        if (const int r = CheckData(h, length, crc); r != Success)
            return r;
        target.assign(buf.data(), size_t(length));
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
    if (const int64_t t = ModificationTime(e); t > 0)
        out->setModificationTime(std::time_t(t));
    if (!out->commit(true, &why))
        return h.fail(ECreate, why);
    return Success;
}

} // namespace

RarHandle RAROpenArchive(RarOpenRecord& record)
{
    record.OpenResult = 0;
    record.CmtState = 0;
    record.CmtSize = 0;
    auto* h = new RarArchive;
    h->scan.setKeys(&h->keys);
    h->names.push_back(record.ArcName);
    auto first = FileSource(record.ArcName);
    if (!first) {
        record.OpenResult = EOpen;
        return h;
    }
    const int r = h->scan.open(std::move(first), h->opener());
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
        handle->keys.setPassword(password);
}

int RARReadHeader(RarHandle h, RarHeaderRecord& header)
{
    if (!h)
        return EReference;
    Entry e;
    const int r = h->scan.next(e);
    h->haveCurrent = false;
    h->entryFailed = 0;
    if (r == BadPassword) {
        // Headers that do not decrypt: as without a password, the caller asks for another one.
        h->lastError = CodeText(BadPassword);
        return HeadersEncrypted;
    }
    if (r != Success)
        return r;
    // Every field is set below; the strings keep their storage from one header to the next.
    const std::string& volume = h->names[std::min<size_t>(e.volume, h->names.size() - 1)];
    if (header.ArcName != volume)
        header.ArcName = volume;
    header.FileName = e.name;
    header.Flags = (e.splitBefore ? RHDF_SPLITBEFORE : 0) | (e.splitAfter ? RHDF_SPLITAFTER : 0)
        | (e.solid ? RHDF_SOLID : 0) | (e.directory ? RHDF_DIRECTORY : 0) | (e.encrypted ? RHDF_ENCRYPTED : 0);
    header.PackSize = e.packSize;
    header.UnpSize = e.unpSize;
    header.HostOS = e.hostOs;
    // A keyed CRC says nothing to the user: no CRC is listed rather than a false one.
    header.HasCRC = e.hasCrc && !(e.encrypted && e.crypt.tweaked);
    header.FileCRC = header.HasCRC ? e.crc : 0;
    header.FileTime = e.dosTime;
    header.UnpVer = e.unpVer;
    header.Method = e.method;
    header.FileAttr = e.attr;
    header.Link = e.link;
    if (!e.splitBefore)
        ++h->logicalIndex;
    if (e.encrypted)
        h->anyEncrypted = true;
    h->current = std::move(e);
    h->haveCurrent = true;
    return Success;
}

int RARProcessFile(RarHandle h, int operation, const std::string& destPath, const std::string& destName)
{
    if (!h)
        return EReference;
    h->decoderUsed = "";
    if (h->entryFailed)
        return h->entryFailed;
    if (!h->haveCurrent)
        return h->fail(EReference, "no entry was read");
    if (operation == RAR_SKIP || h->current.splitBefore) {
        // A piece continued from a previous volume was written with its first piece.
        h->haveCurrent = false;
        return Success;
    }
    const Entry& e = h->current;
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
    // A data fault inside a solid stream leaves the entries after it without their dictionary.
    if (r != Success && h->scan.isSolid() && (r == BadData || r == BadPassword))
        h->solidBroken = r;
    h->haveCurrent = false;
    return r;
}

std::string RARLastError(RarHandle handle)
{
    return handle ? handle->lastError : std::string("no archive");
}

std::string RARLastDecoder(RarHandle handle)
{
    return handle ? handle->decoderUsed : "";
}

} // namespace quill::rar
