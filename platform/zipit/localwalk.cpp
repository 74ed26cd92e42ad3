/*
 * Reads the layout of a ZIP archive from a byte source held in memory or behind a file descriptor.
 * It finds the end record and any Zip64 end record, walks the central directory records, and walks
 * local headers from the start of the file. All walks read through Reader, which keeps one 64 KiB
 * window so that many small reads cost few system calls. CentralIndex loads the central directory
 * once, on first use, and serves either a sorted sizes table or full records. WalkLocalHeaders
 * finds the end of each entry from the header sizes, the central index, a trailing descriptor or a
 * signature scan, and stops with a cut flag when the file ends inside an entry.
 */
#include "platform/zipit/localwalk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace quill
{

// Copies at most n bytes and returns how many it copied; an offset at or past the end gives 0.
// Example: size 100, offset 90, n 20 copies 10.
size_t MemorySource::readAt(uint64_t offset, void* buf, size_t n)
{
    if (offset >= size_)
        return 0;
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
    if (take > 0)
        std::memcpy(buf, data_ + offset, take);
    return take;
}

// Calls pread until n bytes arrive, retrying when a signal interrupts it; it stops at end of file
// or on any other error and returns the count so far, so a short count is the only sign of either.
size_t FdSource::readAt(uint64_t offset, void* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<size_t>(r);
    }
    return done;
}

namespace
{

// Little-endian decode: bytes 0x34 0x12 give 0x1234.
uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16)
        | (static_cast<uint32_t>(p[3]) << 24);
}

// The low 32-bit word comes first.
uint64_t le64(const uint8_t* p)
{
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// The signatures that can follow an entry's data; a guessed entry end is accepted only when one of
// these starts there.
bool isStopOrHeader(uint32_t sig)
{
    return sig == kSigLocal || sig == kSigCentral || sig == kSigEnd || sig == kSigZip64End;
}

// A read window over the source, so that the walk's many small reads cost few system calls.
class Reader
{
public:
    // The size is taken once here, so later growth of the source is not seen.
    explicit Reader(ByteSource& src)
        : src_(src)
        , size_(src.size())
    {
    }

    uint64_t size() const { return size_; }

    // Copies n bytes at offset into out; bytes past the end read as zero. Returns how many
    // bytes were really in the source.
    size_t read(uint64_t offset, uint8_t* out, size_t n)
    {
        // Example: size 100, offset 98, n 4 gives have 2; out[2] and out[3] are zeroed and 2 is
        // returned.
        size_t have = 0;
        if (offset < size_)
            have = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
        size_t done = 0;
        while (done < have) {
            uint64_t at = offset + done;
            // The window is refilled only when the wanted byte falls outside it, and the refill
            // starts at that byte.
            if (at < winStart_ || at >= winStart_ + win_.size()) {
                // A failed fill means the source returned nothing here; the loop stops and the
                // rest of out is zeroed below.
                if (!fill(at))
                    break;
            }
            size_t inWin = static_cast<size_t>(winStart_ + win_.size() - at);
            size_t take = std::min(have - done, inWin);
            std::memcpy(out + done, win_.data() + (at - winStart_), take);
            done += take;
        }
        std::fill(out + done, out + n, 0);
        return done;
    }

    // Offsets past the end read as zero, so a signature read there gives 0, which WalkLocalHeaders
    // treats as a stop.
    uint32_t read32(uint64_t offset)
    {
        uint8_t b[4];
        read(offset, b, 4);
        return le32(b);
    }

    // The first offset at or after from where one of the header signatures starts, or nullopt.
    std::optional<uint64_t> scanForSignature(uint64_t from)
    {
        static const uint8_t pk[2] = { 'P', 'K' };
        uint64_t at = from;
        while (at + 4 <= size_) {
            if (at < winStart_ || at + 4 > winStart_ + win_.size()) {
                if (!fill(at))
                    return std::nullopt;
            }
            const uint8_t* base = win_.data();
            size_t begin = static_cast<size_t>(at - winStart_);
            size_t end = win_.size();
            // memmem finds only the shared 'PK' prefix; the full four-byte signature is checked
            // below.
            const uint8_t* hit = static_cast<const uint8_t*>(memmem(base + begin, end - begin, pk, sizeof pk));
            if (!hit) {
                // Keep the last three bytes: a signature may straddle the window's edge.
                at = winStart_ + (end >= 3 ? end - 3 : 0);
                // Guarantees forward progress when the window holds fewer than four bytes.
                if (at <= from)
                    at = from + 1;
                from = at;
                // Once the window reaches the end of the file, no later match is possible.
                if (winStart_ + win_.size() >= size_)
                    return std::nullopt;
                fill(at);
                continue;
            }
            uint64_t pos = winStart_ + static_cast<uint64_t>(hit - base);
            if (pos + 4 > size_)
                return std::nullopt;
            // 'PK' sits at the window's edge: refill from pos so that all four bytes are in the
            // window.
            if (pos + 4 > winStart_ + win_.size()) {
                fill(pos);
                continue;
            }
            if (isStopOrHeader(le32(win_.data() + (pos - winStart_))))
                return pos;
            // 'PK' without a known signature; resume one byte later.
            at = pos + 1;
        }
        return std::nullopt;
    }

private:
    // Puts the window at exactly `at`, up to 64 KiB long and shrunk to what the source returned;
    // false when nothing was read.
    bool fill(uint64_t at)
    {
        if (at >= size_)
            return false;
        size_t want = static_cast<size_t>(std::min<uint64_t>(kWindow, size_ - at));
        win_.resize(want);
        size_t got = src_.readAt(at, win_.data(), want);
        win_.resize(got);
        winStart_ = at;
        return got > 0;
    }

    static constexpr size_t kWindow = 64 * 1024;
    ByteSource& src_;
    uint64_t size_;
    std::vector<uint8_t> win_;
    uint64_t winStart_ = 0;
};

// Walks the central directory's records in order, handing each to sink. False when no end record
// was found (sink then saw nothing).
bool WalkCentralRecords(Reader& r_, const std::function<void(const CentralSpot&)>& sink)
{
    // 22 bytes is the size of an end record with no comment.
    const uint64_t size = r_.size();
    if (size < 22)
        return false;
    // The end record sits in the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
    uint64_t tailLen = std::min<uint64_t>(size, 65535 + 22);
    std::vector<uint8_t> tail(static_cast<size_t>(tailLen));
    r_.read(size - tailLen, tail.data(), tail.size());
    std::optional<uint64_t> endPos;
    // Scans backward from the last spot where 22 bytes fit, so the record nearest the end wins.
    // Example: size 100 gives tailLen 100, and i runs from 78 down to 0.
    for (size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (le32(&tail[i]) == kSigEnd) {
            endPos = size - tailLen + i;
            break;
        }
    }
    if (!endPos)
        return false;
    uint8_t rec[22];
    r_.read(*endPos, rec, 22);
    // Offsets 12 and 16 of the end record hold the directory's 32-bit size and offset.
    uint64_t cdSize = le32(rec + 12);
    uint64_t cdOffset = le32(rec + 16);
    uint64_t cdEnd = *endPos;
    // A Zip64 locator takes the 20 bytes right before the end record; at offset 8 it names the
    // Zip64 end record, whose 64-bit size and offset sit at 40 and 48. The directory then ends
    // where that record starts.
    if (*endPos >= 20) {
        uint8_t loc[20];
        r_.read(*endPos - 20, loc, 20);
        if (le32(loc) == kSigZip64Locator) {
            uint64_t z64 = le64(loc + 8);
            uint8_t z[56];
            if (z64 + 56 <= size && r_.read(z64, z, 56) == 56 && le32(z) == kSigZip64End) {
                cdSize = le64(z + 40);
                cdOffset = le64(z + 48);
                cdEnd = z64;
            }
        }
    }
    // The directory cannot fit before its end: an end record was found, so true, but no records
    // are given to sink.
    if (cdSize > cdEnd)
        return true;
    // Leading bytes before the archive (a stub, junk) shift every stored offset alike.
    uint64_t actualStart = cdEnd - cdSize;
    // Offsets wrap modulo 2^64 on purpose: adding the shift undoes it exactly.
    uint64_t shift = actualStart - cdOffset;
    // A central signature at the stored offset wins and cancels the shift. Otherwise the computed
    // start must hold one, or no records are reported. Example: a 100-byte stub, stored offset
    // 1000, size 200, end at 1300 gives start 1100 and shift 100.
    if (cdOffset <= size && cdSize <= size - cdOffset && r_.read32(cdOffset) == kSigCentral)
        shift = 0, actualStart = cdOffset;
    else if (r_.read32(actualStart) != kSigCentral)
        return true;

    uint64_t pos = actualStart;
    const uint64_t end = actualStart + cdSize;
    uint8_t h[46];
    std::vector<uint8_t> extra;
    std::string name;
    // A record's fixed part is 46 bytes; the walk stops at the first bad signature or when the
    // fixed part would pass the directory's end.
    while (pos + 46 <= end) {
        if (r_.read(pos, h, 46) != 46 || le32(h) != kSigCentral)
            break;
        CentralSpot spot;
        spot.at = pos;
        // fixed points into h, which the next record overwrites, so it is valid only during the
        // sink call.
        spot.fixed = h;
        spot.crc = le32(h + 16);
        spot.compressedSize = le32(h + 20);
        spot.uncompressedSize = le32(h + 24);
        uint64_t local = le32(h + 42);
        uint16_t n = le16(h + 28), m = le16(h + 30), k = le16(h + 32);
        // The Zip64 extra field (id 1) is read only when a 32-bit field is saturated. It holds
        // 8-byte values only for the saturated fields, in the order uncompressed, compressed,
        // local offset. Example: with only the compressed size saturated, its value is the first 8
        // bytes.
        if (m > 0
            && (spot.compressedSize == 0xFFFFFFFF || spot.uncompressedSize == 0xFFFFFFFF || local == 0xFFFFFFFF)) {
            extra.resize(m);
            r_.read(pos + 46 + n, extra.data(), m);
            size_t e = 0;
            while (e + 4 <= extra.size()) {
                uint16_t id = le16(&extra[e]);
                uint16_t len = le16(&extra[e + 2]);
                size_t body = e + 4;
                // A field running past the extra data ends the parse, and any saturated values
                // stay at 0xFFFFFFFF.
                if (body + len > extra.size())
                    break;
                if (id == 0x0001) {
                    size_t q = body;
                    if (spot.uncompressedSize == 0xFFFFFFFF && q + 8 <= body + len)
                        spot.uncompressedSize = le64(&extra[q]), q += 8;
                    if (spot.compressedSize == 0xFFFFFFFF && q + 8 <= body + len)
                        spot.compressedSize = le64(&extra[q]), q += 8;
                    if (local == 0xFFFFFFFF && q + 8 <= body + len)
                        local = le64(&extra[q]), q += 8;
                    break;
                }
                e = body + len;
            }
        }
        spot.localOffset = local + shift;
        // n, m and k are the name, extra and comment lengths, so length spans the whole record and
        // pos lands on the next one.
        spot.length = 46 + static_cast<uint32_t>(n) + m + k;
        name.resize(n);
        // Name bytes past the end of the file read as zero.
        r_.read(pos + 46, reinterpret_cast<uint8_t*>(name.data()), n);
        spot.name = name;
        sink(spot);
        pos += spot.length;
    }
    return true;
}

struct CentralSizes {
    uint32_t crc;
    uint64_t compressed;
    uint64_t uncompressed;
};

// The central directory's sizes by local header offset, sorted (32 bytes a record, no node
// each). Read only when an entry needs it.
class CentralIndex
{
public:
    // keepRecords selects the table that load fills: false fills sizes_ and order_, true fills
    // only records_, so with true find finds nothing and order is empty.
    explicit CentralIndex(Reader& r, bool keepRecords = false)
        : r_(r)
        , keepRecords_(keepRecords)
    {
    }

    // Every record with its name and CRC (only with keepRecords), in directory order.
    const std::vector<CentralRecord>& records()
    {
        order();
        return records_;
    }
    // Moves the records out, so a later records() returns the moved-from vector.
    std::vector<CentralRecord> takeRecords()
    {
        order();
        return std::move(records_);
    }
    // order() is called only to trigger the single load.
    bool hasEndRecord()
    {
        order();
        return endFound_;
    }

    // Binary search over the sorted table; lower_bound lands on the first of equal offsets.
    // Returns nullptr when no record names this header offset.
    const CentralSizes* find(uint64_t localOffset)
    {
        if (!loaded_) {
            loaded_ = true;
            load();
        }
        const auto it = std::lower_bound(sizes_.begin(), sizes_.end(), localOffset,
            [](const std::pair<uint64_t, CentralSizes>& a, uint64_t b) { return a.first < b; });
        return it == sizes_.end() || it->first != localOffset ? nullptr : &it->second;
    }

    // The local header offset of every central directory record, in directory order.
    const std::vector<uint64_t>& order()
    {
        if (!loaded_) {
            loaded_ = true;
            load();
        }
        return order_;
    }

private:
    void load()
    {
        endFound_ = WalkCentralRecords(r_, [this](const CentralSpot& spot) {
            const uint8_t* h = spot.fixed;
            if (!keepRecords_) {
                sizes_.emplace_back(
                    spot.localOffset, CentralSizes { spot.crc, spot.compressedSize, spot.uncompressedSize });
                order_.push_back(spot.localOffset);
            } else {
                CentralRecord record;
                record.localOffset = spot.localOffset;
                record.crc = spot.crc;
                // Central header layout: version made by at 4, flag at 8, method at 10, external
                // attributes at 38.
                record.flag = le16(h + 8);
                record.method = le16(h + 10);
                record.externalAttributes = le32(h + 38);
                record.madeBy = le16(h + 4);
                record.name = spot.name;
                records_.push_back(std::move(record));
            }
        });
        // Of records naming one header, the first in the directory counts.
        std::stable_sort(sizes_.begin(), sizes_.end(),
            [](const std::pair<uint64_t, CentralSizes>& a, const std::pair<uint64_t, CentralSizes>& b) {
                return a.first < b.first;
            });
    }

    Reader& r_;
    bool keepRecords_ = false;
    bool endFound_ = false;
    std::vector<CentralRecord> records_;
    bool loaded_ = false;
    std::vector<std::pair<uint64_t, CentralSizes>> sizes_;
    std::vector<uint64_t> order_;
};

// After the data of an entry with a descriptor: where the next header starts, trying each
// descriptor form (with or without its signature, 32- or 64-bit sizes).
std::optional<uint64_t> skipDescriptor(Reader& r, uint64_t dataEnd)
{
    // Lengths run from dataEnd to the next header. With a signature, 16 holds signature, CRC and
    // two 4-byte sizes, and 24 uses 8-byte sizes; without it, 12 and 20. The signature forms are
    // tried only when a descriptor signature is present.
    static const uint64_t withSig[] = { 16, 24 };
    static const uint64_t without[] = { 12, 20 };
    if (r.read32(dataEnd) == kSigDescriptor) {
        for (uint64_t len : withSig)
            if (isStopOrHeader(r.read32(dataEnd + len)))
                return dataEnd + len;
    }
    for (uint64_t len : without)
        if (isStopOrHeader(r.read32(dataEnd + len)))
            return dataEnd + len;
    // No descriptor at all: the next header follows the data directly.
    if (isStopOrHeader(r.read32(dataEnd)))
        return dataEnd;
    return std::nullopt;
}

// A descriptor that ends right before next and describes data from dataStart: fills e.
void takeDescriptorBefore(Reader& r, uint64_t dataStart, uint64_t next, LocalEntry& e)
{
    struct Form {
        uint64_t len;
        bool sig;
        bool wide;
    };
    // Forms are tried in this order; the first whose compressed size equals the gap from dataStart
    // to the descriptor wins. Example: dataStart 100, next 150 and form 16 put the descriptor at
    // 134, so csize must be 34. If no form matches, e keeps its header values.
    static const Form forms[] = { { 16, true, false }, { 24, true, true }, { 12, false, false }, { 20, false, true } };
    for (const Form& f : forms) {
        // Skips forms longer than the space between the data start and next.
        if (next < dataStart + f.len)
            continue;
        uint64_t at = next - f.len;
        // Sized for the widest form, 24 bytes.
        uint8_t b[24];
        r.read(at, b, f.len);
        if (f.sig && le32(b) != kSigDescriptor)
            continue;
        const uint8_t* p = b + (f.sig ? 4 : 0);
        uint32_t crc = le32(p);
        uint64_t csize = f.wide ? le64(p + 4) : le32(p + 4);
        uint64_t usize = f.wide ? le64(p + 12) : le32(p + 8);
        if (csize == at - dataStart) {
            e.crc = crc;
            e.compressedSize = csize;
            e.uncompressedSize = usize;
            e.sizesFromDescriptor = true;
            return;
        }
    }
}

} // namespace

bool WalkCentralDirectory(ByteSource& source, const std::function<void(const CentralSpot&)>& sink)
{
    Reader r(source);
    return WalkCentralRecords(r, sink);
}

// Header offsets in directory order, duplicates kept; empty when there is no end record.
std::vector<uint64_t> CentralLocalOffsets(ByteSource& source)
{
    Reader r(source);
    CentralIndex central(r);
    return central.order();
}

// Both calls share the one load triggered by whichever runs first.
CentralDirectory ReadCentralDirectory(ByteSource& source)
{
    Reader r(source);
    CentralIndex central(r, true);
    CentralDirectory out;
    out.hasEndRecord = central.hasEndRecord();
    out.records = central.takeRecords();
    return out;
}

// Looks only for an end record in the last 22 bytes, so an archive with an archive comment gets an
// empty hint. It reads the source directly, without a Reader.
ListSizeHint ListSizeHintOf(ByteSource& source)
{
    const uint64_t size = source.size();
    uint8_t rec[22];
    if (size < 22 || source.readAt(size - 22, rec, 22) != 22 || le32(rec) != kSigEnd)
        return {};
    uint64_t count = le16(rec + 10);
    uint64_t cdSize = le32(rec + 12);
    // Past 65,534 entries or 4 GiB the counts stand in the Zip64 end record the locator names.
    uint8_t loc[20];
    uint8_t z[56];
    if (size >= 22 + 20 && source.readAt(size - 22 - 20, loc, 20) == 20 && le32(loc) == kSigZip64Locator) {
        const uint64_t at = le64(loc + 8);
        // The Zip64 end record must fit wholly before the locator.
        if (at <= size - 22 - 20 && size - 22 - 20 - at >= 56 && source.readAt(at, z, 56) == 56
            && le32(z) == kSigZip64End) {
            count = le64(z + 32);
            cdSize = le64(z + 40);
        }
    }
    // Never more than the file could hold, whatever the records say.
    ListSizeHint hint;
    // A local header takes at least 30 bytes, so a 3000-byte file holds at most 100 entries.
    hint.entries = std::min<uint64_t>(count, size / 30);
    cdSize = std::min(cdSize, size);
    // Bytes beyond the 46-byte fixed parts, that is names, extras and comments. Example: cdSize
    // 5000 and 100 entries give 400.
    hint.nameBytes = cdSize > 46 * hint.entries ? cdSize - 46 * hint.entries : 0;
    return hint;
}

WalkResult WalkLocalHeaders(ByteSource& source)
{
    WalkResult result;
    // The sink moves each entry out, so the walker's name buffer is not kept between entries here.
    result.cut = WalkLocalHeaders(source, [&](LocalEntry& e) { result.entries.push_back(std::move(e)); });
    return result;
}

// Returns true when a header, name or entry's data ran past the end of the file; entries before
// that point have already reached sink.
bool WalkLocalHeaders(ByteSource& source, const std::function<void(LocalEntry&)>& sink)
{
    Reader r(source);
    CentralIndex central(r);
    struct {
        bool cut = false;
    } result;
    const uint64_t size = r.size();
    uint64_t pos = 0;
    LocalEntry e; // reused, so the name's buffer is allocated once
    while (pos < size) {
        uint32_t sig = r.read32(pos);
        // A zero read also covers offsets past the end, where read32 yields zeros.
        if (sig == kSigCentral || sig == kSigEnd || sig == 0)
            break;
        // Unknown bytes: steps forward 4 bytes and tries again.
        if (sig != kSigLocal) {
            pos += 4;
            continue;
        }
        uint8_t h[30];
        if (r.read(pos, h, 30) < 30) {
            result.cut = true; // header cut by the end of the file
            break;
        }
        // Resets every field but keeps the name's allocation.
        std::string nameBuffer = std::move(e.name);
        e = LocalEntry();
        e.name = std::move(nameBuffer);
        e.headerOffset = pos;
        e.version = le16(h + 4);
        e.flag = le16(h + 6);
        e.method = le16(h + 8);
        e.dosTime = le16(h + 10);
        e.dosDate = le16(h + 12);
        e.crc = le32(h + 14);
        e.compressedSize = le32(h + 18);
        e.uncompressedSize = le32(h + 22);
        e.nameLength = le16(h + 26);
        e.extraLength = le16(h + 28);
        const uint64_t nameStart = pos + 30;
        if (nameStart + e.nameLength > size) {
            result.cut = true; // name cut by the end of the file
            break;
        }
        e.name.resize(e.nameLength);
        r.read(nameStart, reinterpret_cast<uint8_t*>(e.name.data()), e.nameLength);
        const uint64_t extraStart = nameStart + e.nameLength;
        const uint64_t dataStart = extraStart + e.extraLength;

        // A local Zip64 extra holds only the sizes, uncompressed first.
        if ((e.compressedSize == 0xFFFFFFFF || e.uncompressedSize == 0xFFFFFFFF) && e.extraLength > 0) {
            std::vector<uint8_t> extra(e.extraLength);
            // got is short when the extra runs past the end; only the bytes present are parsed.
            size_t got = r.read(extraStart, extra.data(), extra.size());
            extra.resize(got);
            size_t x = 0;
            while (x + 4 <= extra.size()) {
                uint16_t id = le16(&extra[x]);
                uint16_t len = le16(&extra[x + 2]);
                size_t body = x + 4;
                if (body + len > extra.size())
                    break;
                if (id == 0x0001) {
                    size_t q = body;
                    if (e.uncompressedSize == 0xFFFFFFFF && q + 8 <= body + len)
                        e.uncompressedSize = le64(&extra[q]), q += 8;
                    if (e.compressedSize == 0xFFFFFFFF && q + 8 <= body + len)
                        e.compressedSize = le64(&extra[q]), q += 8;
                    break;
                }
                x = body + len;
            }
        }

        uint64_t next;
        // Flag bit 3 means a data descriptor follows the data.
        if (e.flag & 0x0008) {
            // The CRC, and often the sizes, follow the data in a descriptor; the central
            // directory has them too.
            if (const CentralSizes* c = central.find(pos)) {
                e.crc = c->crc;
                e.compressedSize = c->compressed;
                e.uncompressedSize = c->uncompressed;
                e.sizesFromCentral = true;
                if (dataStart > size || c->compressed > size - dataStart) {
                    result.cut = true;
                    break;
                }
                // If no descriptor form lines up with a following header, scan for the next
                // signature from the data start, or take the rest of the file.
                auto after = skipDescriptor(r, dataStart + c->compressed);
                next = after ? *after : r.scanForSignature(dataStart).value_or(size);
            } else if (e.compressedSize == 0) {
                auto found = r.scanForSignature(dataStart);
                next = found.value_or(size);
                if (found)
                    takeDescriptorBefore(r, dataStart, next, e);
            } else {
                if (dataStart > size || e.compressedSize > size - dataStart) {
                    result.cut = true;
                    break;
                }
                const uint64_t dataEnd = dataStart + e.compressedSize;
                next = skipDescriptor(r, dataEnd).value_or(dataEnd);
                // next beyond dataEnd means a descriptor lies between them.
                if (next > dataEnd)
                    takeDescriptorBefore(r, dataStart, next, e);
            }
        } else {
            // Data that runs past the end: the entry is cut, like a cut header.
            if (dataStart > size || e.compressedSize > size - dataStart) {
                result.cut = true;
                break;
            }
            next = dataStart + e.compressedSize;
        }
        // sink gets the reused entry by reference and may move from it; the next iteration
        // rebuilds e either way.
        sink(e);
        if (next <= pos) // cannot happen, but the walk must always move on
            next = pos + 4;
        pos = next;
    }
    return result.cut;
}

} // namespace quill
