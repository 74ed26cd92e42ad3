#include "platform/unace/unace.h"

#include "common/dosdate.h"
#include "common/namecodec.h"
#include "common/safepath.h"
#include "platform/unace/acecipher.h"
#include "platform/unace/acedecoder.h"
#include "platform/unace/aceheaders.h"
#include "platform/unace/acevolumes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace quill::unace
{

using namespace quill::ace;

struct AceArchive {
    std::vector<std::unique_ptr<Volume>> volumes;
    size_t vol = 0; // the volume the header walk is in
    uint64_t pos = 0;
    bool setEnded = false; // the walk met the end of the set (or a volume it cannot read)
    EntryHeader entry;
    std::vector<Segment> segments; // the entry's packed data, across volumes
    uint64_t packTotal = 0;
    uint32_t crc = 0; // of the whole entry (the last segment's header holds it)
    bool segmentsComplete = true;
    bool segmentMissing = false; // a volume the entry goes on in cannot be read
    size_t entryVol = 0; // where the entry's header was read
    uint64_t entryPos = 0;
    // Entries of a solid archive passed over without being decoded (a listing reads every
    // header and processes none), by where their headers are: read again and decoded, in
    // order, only once a later entry needs the dictionary they feed.
    struct Behind {
        size_t vol = 0;
        uint64_t pos = 0;
    };
    std::vector<Behind> behind;
    bool haveEntry = false;
    bool processed = true;
    bool solidBroken = false;
    bool listOnly = false; // opened to list: no entry is processed, none is left for later
    std::string password;
    std::string missingVolume;
    Decoder decoder;

    ~AceArchive() { wipePassword(); }
    void wipePassword()
    {
        if (!password.empty())
            explicit_bzero(password.data(), password.size());
        password.clear();
    }
    const MainHeader& main() const { return volumes.front()->main; }
    bool solid() const { return (main().flags & FlagSolid) != 0; }
    bool multiVolume() const { return (main().flags & FlagMultiVolume) != 0; }
};

namespace
{

constexpr size_t ChunkSize = 64 * 1024;
// Volume numbers are one byte: an entry never spans more volumes than a set can have.
constexpr size_t MaxSegments = 256;

enum class NextVolume { Ok, Absent, Unreadable };

// Opens the volume after volume index (once). When it is absent or no volume of this set, its
// name is kept for the caller.
NextVolume openNextVolume(AceArchive& a, size_t index)
{
    if (index + 1 < a.volumes.size())
        return NextVolume::Ok;
    const Volume& last = *a.volumes[index];
    const std::vector<std::string> names = NextVolumeNames(last.path);
    for (const std::string& name : names) {
        auto v = std::make_unique<Volume>();
        const OpenVolume r = OpenAceVolume(name, *v);
        if (r == OpenVolume::Missing && errno == ENOENT)
            continue;
        if (r != OpenVolume::Ok || !(v->main.flags & FlagMultiVolume)
            || v->main.volume != uint8_t(last.main.volume + 1)) {
            a.missingVolume = name;
            return NextVolume::Unreadable;
        }
        a.volumes.push_back(std::move(v));
        return NextVolume::Ok;
    }
    a.missingVolume = names.front();
    return NextVolume::Absent;
}

// Collects the segments of the entry just read, following it into the next volumes.
void collectSegments(AceArchive& a)
{
    const EntryHeader& e = a.entry;
    a.segments.assign(1, Segment { a.vol, e.dataOffset, e.packSize });
    a.packTotal = e.packSize;
    a.crc = e.crc;
    a.segmentsComplete = e.dataInFile;
    a.segmentMissing = false;
    if (!a.multiVolume() || !(e.flags & FlagContNext))
        return;
    EntryHeader next;
    for (size_t v = a.vol; a.segments.size() < MaxSegments; ++v) {
        if (openNextVolume(a, v) != NextVolume::Ok) {
            a.segmentsComplete = false;
            a.segmentMissing = true;
            return;
        }
        Volume& nv = *a.volumes[v + 1];
        uint64_t p = nv.main.end;
        if (nv.reader->next(p, next) != HeaderReader::Next::Entry || !(next.flags & FlagContPrev)) {
            a.segmentsComplete = false;
            return;
        }
        a.segments.push_back(Segment { v + 1, next.dataOffset, next.packSize });
        a.packTotal += next.packSize;
        a.crc = next.crc;
        a.segmentsComplete = a.segmentsComplete && next.dataInFile;
        if (!(next.flags & FlagContNext))
            return;
    }
    a.segmentsComplete = false;
}

// Why an entry's data cannot be decoded at all (ACE_OK when it can).
int32_t refusal(const AceArchive& a, const EntryHeader& e)
{
    if ((e.flags & FlagPassword) && a.password.empty())
        return ACE_ENCRYPTED;
    if (e.method != MethodStored && e.method != MethodLz77 && e.method != MethodBlocked)
        return ACE_UNKNOWN_METHOD;
    if (a.segmentMissing)
        return ACE_MISSING_VOLUME;
    if (!a.segmentsComplete)
        return ACE_BAD_DATA;
    // Stored entries do not need the dictionary.
    if (e.method != MethodStored && a.solid() && a.solidBroken)
        return ACE_SOLID_BROKEN;
    return ACE_OK;
}

int32_t decodeEntry(AceArchive& a, const Decoder::Sink& sink);

// Leaves the entry just read for later, in a solid archive whose dictionary it feeds.
void passOver(AceArchive& a)
{
    // A listing of a million entries of a solid archive would otherwise keep a place per entry.
    if (a.listOnly)
        return;
    if (a.solid() && !(a.entry.attributes & AttrDirectory) && a.entry.unpSize != 0)
        a.behind.push_back({ a.entryVol, a.entryPos });
}

// Decodes the entries passed over, so the dictionary holds what the current entry refers to.
void catchUp(AceArchive& a)
{
    std::vector<AceArchive::Behind> behind;
    behind.swap(a.behind);
    const EntryHeader entry = a.entry;
    const std::vector<Segment> segments = a.segments;
    const uint64_t packTotal = a.packTotal;
    const uint32_t crc = a.crc;
    const bool complete = a.segmentsComplete;
    const bool missing = a.segmentMissing;
    const size_t vol = a.vol;
    for (const AceArchive::Behind& b : behind) {
        uint64_t pos = b.pos;
        a.vol = b.vol;
        if (a.volumes[b.vol]->reader->next(pos, a.entry) != HeaderReader::Next::Entry) {
            a.solidBroken = true; // read once already: the file changed under us
            break;
        }
        collectSegments(a);
        decodeEntry(a, [](const uint8_t*, size_t) { return true; });
    }
    a.vol = vol;
    a.entry = entry;
    a.segments = segments;
    a.packTotal = packTotal;
    a.crc = crc;
    a.segmentsComplete = complete;
    a.segmentMissing = missing;
}

// Runs the entry's data through the decoder, handing the output to sink, and checks length and
// CRC. Keeps the dictionary of a solid archive in step.
int32_t decodeEntry(AceArchive& a, const Decoder::Sink& sink)
{
    if (!a.behind.empty())
        catchUp(a);
    const EntryHeader& e = a.entry;
    if ((e.attributes & AttrDirectory) || e.unpSize == 0)
        return ACE_OK;
    if (const int32_t why = refusal(a, e); why != ACE_OK) {
        if (why != ACE_SOLID_BROKEN)
            a.solidBroken = true; // the entries after it lack its bytes in the dictionary
        return why;
    }
    const bool encrypted = (e.flags & FlagPassword) != 0;
    // With a password, data that does not decode or check out means a wrong password.
    const int32_t damaged = encrypted ? ACE_BAD_PASSWORD : ACE_BAD_DATA;
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t produced = 0;
    auto counting = [&](const uint8_t* data, size_t size) {
        crc = AceCrc32(data, size, crc);
        produced += size;
        return sink(data, size);
    };
    SegmentSource raw(a.volumes, a.segments);
    std::optional<DecryptingSource> decrypting;
    if (encrypted)
        decrypting.emplace(raw, a.password);
    ByteSource& source = encrypted ? static_cast<ByteSource&>(*decrypting) : raw;
    a.decoder.setDicBits((e.params & 15u) + 10u);
    if (e.method == MethodStored) {
        if (a.packTotal < e.unpSize) {
            a.solidBroken = true;
            return damaged;
        }
        std::vector<uint8_t> buf(size_t(std::min<uint64_t>(e.unpSize, ChunkSize)));
        uint64_t left = e.unpSize;
        while (left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, buf.size()));
            if (source.read(buf.data(), n) != n) {
                a.solidBroken = true;
                return damaged;
            }
            a.decoder.addHistory(buf.data(), n);
            if (!counting(buf.data(), n))
                return ACE_ERR_CREATE;
            left -= n;
        }
    } else {
        switch (a.decoder.decode(source, e.unpSize, e.method == MethodBlocked, counting)) {
        case Decoder::Result::Ok:
            break;
        case Decoder::Result::Corrupt:
            a.solidBroken = true;
            return damaged;
        case Decoder::Result::SinkFailed:
            return ACE_ERR_CREATE;
        }
    }
    if (crc != a.crc || produced != e.unpSize) {
        a.solidBroken = true;
        return damaged;
    }
    return ACE_OK;
}

const auto discard = [](const uint8_t*, size_t) { return true; };

std::time_t dosToTime(uint32_t dateTime)
{
    const DosDateTime d = DecodeDosDateTime(uint16_t(dateTime >> 16), uint16_t(dateTime & 0xFFFF));
    if (!d.valid)
        return 0;
    return LocalTimeOf(d);
}

int32_t extractEntry(AceArchive& a, const char* destPath)
{
    const EntryHeader& e = a.entry;
    const std::string dest = destPath ? destPath : "";
    const std::optional<SafeName> name = SplitSafeName(AceNameToUtf8(e.name));
    if (!name || dest.empty()) {
        // Its bytes are still needed by the next entries of a solid archive.
        passOver(a);
        return ACE_BAD_NAME;
    }
    std::string why;
    if ((e.attributes & AttrDirectory) || name->isFolder) {
        return SafeMakeFolders(dest, name->parts, &why) ? ACE_OK : ACE_ERR_CREATE;
    }
    if (const int32_t r = refusal(a, e); r != ACE_OK && e.unpSize != 0) {
        a.solidBroken = a.solidBroken || r != ACE_SOLID_BROKEN;
        return r;
    }
    std::unique_ptr<SafeOutputFile> out = SafeOutputFile::Create(dest, name->parts, &why);
    if (!out) {
        passOver(a);
        return ACE_ERR_CREATE;
    }
    uint64_t written = 0;
    const int32_t r = decodeEntry(a, [&](const uint8_t* data, size_t size) {
        written += size;
        return out->write(data, size);
    });
    if (r != ACE_OK)
        return r; // the temporary file goes with out
    if (written != e.unpSize)
        return ACE_BAD_DATA;
    if (const std::time_t when = dosToTime(e.dateTime); when > 0)
        out->setModificationTime(when);
    return out->commit(true, &why) ? ACE_OK : ACE_ERR_CREATE;
}

// Windows-1252 code points of 0x80 to 0x9F (0 where the code page has none).
constexpr char16_t Cp1252High[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161,
    0x203A, 0x0153, 0, 0x017E, 0x0178 };

} // namespace

std::string AceNameToUtf8(std::string_view bytes)
{
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = uint8_t(ch);
        char32_t c = b;
        if (b >= 0x80 && b < 0xA0)
            c = Cp1252High[b - 0x80] ? Cp1252High[b - 0x80] : 0xFFFD;
        AppendUtf8(out, c);
    }
    return out;
}

AceHandle ACEOpenArchive(AceOpenRecord* record)
{
    if (!record)
        return nullptr;
    auto a = std::make_unique<AceArchive>();
    auto first = std::make_unique<Volume>();
    switch (OpenAceVolume(record->ArcName, *first)) {
    case OpenVolume::Missing:
        record->OpenResult = ACE_ERR_OPEN;
        return nullptr;
    case OpenVolume::NotArchive:
        record->OpenResult = ACE_BAD_ARCHIVE;
        return nullptr;
    case OpenVolume::Ok:
        break;
    }
    a->volumes.push_back(std::move(first));
    // An archive without a single readable entry is refused here: the caller's listing takes
    // its first row without looking at the first read's result.
    Volume& v = *a->volumes.front();
    uint64_t probe = v.main.end;
    EntryHeader e;
    if (v.reader->next(probe, e) != HeaderReader::Next::Entry) {
        record->OpenResult = ACE_BAD_ARCHIVE;
        return nullptr;
    }
    a->pos = v.main.end;
    a->listOnly = record->OpenMode == ACE_OPEN_LIST;
    record->OpenResult = ACE_OK;
    return a.release();
}

int32_t ACESetPassword(AceHandle a, const char* password)
{
    if (!a)
        return ACE_NO_ENTRY;
    a->wipePassword();
    if (password)
        a->password = password;
    return ACE_OK;
}

int32_t ACEReadHeader(AceHandle a, AceHeaderRecord* record)
{
    if (!a || !record)
        return ACE_NO_ENTRY;
    // An entry left unprocessed in a solid archive still feeds the dictionary.
    if (a->haveEntry && !a->processed)
        passOver(*a);
    a->haveEntry = false;
    a->processed = true;
    for (;;) {
        if (a->setEnded)
            return ACE_END_ARCHIVE;
        a->entryVol = a->vol;
        a->entryPos = a->pos;
        const HeaderReader::Next next = a->volumes[a->vol]->reader->next(a->pos, a->entry);
        if (next == HeaderReader::Next::Corrupt) {
            a->setEnded = true; // nothing further is read
            return ACE_BAD_ARCHIVE;
        }
        if (next == HeaderReader::Next::End) {
            if (!a->multiVolume()) {
                a->setEnded = true;
                return ACE_END_ARCHIVE;
            }
            // The set goes on when a next volume is there; it must be when the last entry of
            // this one said it continues.
            const bool needed = (a->entry.flags & FlagContNext) != 0;
            const std::string before = a->missingVolume;
            const NextVolume r = openNextVolume(*a, a->vol);
            if (r != NextVolume::Ok) {
                a->setEnded = true;
                if (needed || r == NextVolume::Unreadable)
                    return ACE_MISSING_VOLUME;
                a->missingVolume = before; // the set simply ends here
                return ACE_END_ARCHIVE;
            }
            ++a->vol;
            a->pos = a->volumes[a->vol]->main.end;
            a->entry = EntryHeader {};
            continue;
        }
        // The rest of an entry begun in an earlier volume: read with that entry.
        if (a->multiVolume() && (a->entry.flags & FlagContPrev))
            continue;
        break;
    }
    collectSegments(*a);
    a->haveEntry = true;
    a->processed = false;
    const EntryHeader& e = a->entry;
    *record = AceHeaderRecord {};
    record->ArcName = a->volumes[a->entryVol]->path;
    record->FileName = AceNameToUtf8(e.name);
    record->Flags = e.flags;
    record->PackSize = a->packTotal;
    record->UnpSize = e.unpSize;
    record->FileCRC = ~a->crc;
    record->FileTime = e.dateTime;
    record->UnpVer = a->main().extractVersion;
    record->Method = e.method;
    record->FileAttr = e.attributes;
    return ACE_OK;
}

int32_t ACEProcessFile(AceHandle a, int32_t operation, const char* destPath)
{
    if (!a || !a->haveEntry || a->processed || a->listOnly)
        return ACE_NO_ENTRY;
    a->processed = true;
    switch (operation) {
    case ACE_EXTRACT:
        return extractEntry(*a, destPath);
    case ACE_TEST:
        return decodeEntry(*a, discard);
    default:
        passOver(*a);
        return ACE_OK;
    }
}

int32_t ACECloseArchive(AceHandle a)
{
    delete a;
    return ACE_OK;
}

std::string ACELastVolumeName(AceHandle a)
{
    return a ? a->missingVolume : std::string();
}

} // namespace quill::unace
