#include "platform/unace/unace.h"

#include "common/dosdate.h"
#include "common/namecodec.h"
#include "common/safepath.h"
#include "platform/unace/aceheaders.h"
#include "platform/unace/acelz77.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace quill::unace
{

using namespace quill::ace;

struct AceArchive {
    std::FILE* file = nullptr;
    uint64_t size = 0;
    std::unique_ptr<HeaderReader> reader;
    MainHeader main;
    uint64_t pos = 0;
    EntryHeader entry;
    bool haveEntry = false;
    bool processed = true;
    bool solidBroken = false;
    Lz77Decoder lz;

    ~AceArchive()
    {
        if (file)
            std::fclose(file);
    }
    bool solid() const { return (main.flags & FlagSolid) != 0; }
};

namespace
{

constexpr size_t ChunkSize = 64 * 1024;

// The packed bytes of one entry, read from the archive in chunks.
class SegmentSource : public ByteSource
{
public:
    SegmentSource(HeaderReader& reader, uint64_t offset, uint64_t size)
        : reader_(reader)
        , pos_(offset)
        , left_(size)
    {
    }
    size_t read(uint8_t* data, size_t size) override
    {
        const size_t n = size_t(std::min<uint64_t>(size, left_));
        if (n == 0 || !reader_.readAt(pos_, data, n))
            return 0;
        pos_ += n;
        left_ -= n;
        return n;
    }

private:
    HeaderReader& reader_;
    uint64_t pos_;
    uint64_t left_;
};

// Why an entry's data cannot be decoded at all (ACE_OK when it can).
int32_t refusal(const AceArchive& a, const EntryHeader& e)
{
    if (e.flags & FlagPassword)
        return ACE_ENCRYPTED;
    if ((a.main.flags & FlagMultiVolume) && (e.flags & (FlagContPrev | FlagContNext)))
        return ACE_VOLUME;
    if (e.method != MethodStored && e.method != MethodLz77)
        return ACE_UNKNOWN_METHOD;
    if (!e.dataInFile)
        return ACE_BAD_DATA;
    if (e.method == MethodLz77 && a.solid() && a.solidBroken)
        return ACE_SOLID_BROKEN;
    return ACE_OK;
}

// Runs the entry's data through the decoder, handing the output to sink, and checks length and
// CRC. Keeps the dictionary of a solid archive in step.
int32_t decodeEntry(AceArchive& a, const Lz77Decoder::Sink& sink)
{
    const EntryHeader& e = a.entry;
    if ((e.attributes & AttrDirectory) || e.unpSize == 0)
        return ACE_OK;
    if (const int32_t why = refusal(a, e); why != ACE_OK) {
        if (why != ACE_SOLID_BROKEN)
            a.solidBroken = true; // the entries after it lack its bytes in the dictionary
        return why;
    }
    uint32_t crc = 0xFFFFFFFFu;
    auto counting = [&](const uint8_t* data, size_t size) {
        crc = AceCrc32(data, size, crc);
        return sink(data, size);
    };
    SegmentSource source(*a.reader, e.dataOffset, e.packSize);
    if (e.method == MethodStored) {
        if (e.packSize < e.unpSize) {
            a.solidBroken = true;
            return ACE_BAD_DATA;
        }
        std::vector<uint8_t> buf(size_t(std::min<uint64_t>(e.unpSize, ChunkSize)));
        uint64_t left = e.unpSize;
        while (left > 0) {
            const size_t n = size_t(std::min<uint64_t>(left, buf.size()));
            if (source.read(buf.data(), n) != n) {
                a.solidBroken = true;
                return ACE_BAD_DATA;
            }
            a.lz.addHistory(buf.data(), n);
            if (!counting(buf.data(), n))
                return ACE_ERR_CREATE;
            left -= n;
        }
    } else {
        a.lz.setDicBits((e.params & 15u) + 10u);
        switch (a.lz.decode(source, e.unpSize, counting)) {
        case Lz77Decoder::Result::Ok:
            break;
        case Lz77Decoder::Result::Corrupt:
            a.solidBroken = true;
            return ACE_BAD_DATA;
        case Lz77Decoder::Result::SinkFailed:
            return ACE_ERR_CREATE;
        }
    }
    if (crc != e.crc) {
        a.solidBroken = true;
        return ACE_BAD_DATA;
    }
    return ACE_OK;
}

const auto discard = [](const uint8_t*, size_t) { return true; };

std::time_t dosToTime(uint32_t dateTime)
{
    const DosDateTime d = DecodeDosDateTime(uint16_t(dateTime >> 16), uint16_t(dateTime & 0xFFFF));
    if (!d.valid)
        return 0;
    std::tm t {};
    t.tm_year = d.year - 1900;
    t.tm_mon = d.month - 1;
    t.tm_mday = d.day;
    t.tm_hour = d.hour;
    t.tm_min = d.minute;
    t.tm_sec = d.second;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

int32_t extractEntry(AceArchive& a, const char* destPath)
{
    const EntryHeader& e = a.entry;
    const std::string dest = destPath ? destPath : "";
    const std::optional<SafeName> name = SplitSafeName(AceNameToUtf8(e.name));
    if (!name || dest.empty()) {
        // Decoded all the same: the next entries of a solid archive need its bytes.
        const int32_t r = a.solid() ? decodeEntry(a, discard) : ACE_OK;
        (void)r;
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
        if (a.solid())
            decodeEntry(a, discard);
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
    a->file = std::fopen(record->ArcName.c_str(), "rbe");
    struct stat st {
    };
    if (!a->file || fstat(fileno(a->file), &st) != 0 || !S_ISREG(st.st_mode)) {
        record->OpenResult = ACE_ERR_OPEN;
        return nullptr;
    }
    a->size = uint64_t(st.st_size);
    a->reader = std::make_unique<HeaderReader>(a->file, a->size);
    if (!a->reader->readMain(a->main)) {
        record->OpenResult = ACE_BAD_ARCHIVE;
        return nullptr;
    }
    // An archive without a single readable entry is refused here: the caller's listing takes
    // its first row without looking at the first read's result.
    uint64_t probe = a->main.end;
    EntryHeader first;
    if (a->reader->next(probe, first) != HeaderReader::Next::Entry) {
        record->OpenResult = ACE_BAD_ARCHIVE;
        return nullptr;
    }
    a->pos = a->main.end;
    record->OpenResult = ACE_OK;
    return a.release();
}

int32_t ACESetPassword(AceHandle, const char*)
{
    return ACE_ENCRYPTED;
}

int32_t ACEReadHeader(AceHandle a, AceHeaderRecord* record)
{
    if (!a || !record)
        return ACE_NO_ENTRY;
    // An entry left unprocessed in a solid archive still feeds the dictionary.
    if (a->haveEntry && !a->processed && a->solid())
        decodeEntry(*a, discard);
    a->haveEntry = false;
    a->processed = true;
    switch (a->reader->next(a->pos, a->entry)) {
    case HeaderReader::Next::End:
        return ACE_END_ARCHIVE;
    case HeaderReader::Next::Corrupt:
        a->pos = a->size; // nothing further is read
        return ACE_BAD_ARCHIVE;
    case HeaderReader::Next::Entry:
        break;
    }
    a->haveEntry = true;
    a->processed = false;
    const EntryHeader& e = a->entry;
    *record = AceHeaderRecord {};
    record->FileName = AceNameToUtf8(e.name);
    record->Flags = e.flags;
    record->PackSize = e.packSize;
    record->UnpSize = e.unpSize;
    record->FileCRC = ~e.crc;
    record->FileTime = e.dateTime;
    record->UnpVer = a->main.extractVersion;
    record->Method = e.method;
    record->FileAttr = e.attributes;
    return ACE_OK;
}

int32_t ACEProcessFile(AceHandle a, int32_t operation, const char* destPath)
{
    if (!a || !a->haveEntry || a->processed)
        return ACE_NO_ENTRY;
    a->processed = true;
    switch (operation) {
    case ACE_EXTRACT:
        return extractEntry(*a, destPath);
    case ACE_TEST:
        return decodeEntry(*a, discard);
    default:
        if (a->solid())
            decodeEntry(*a, discard);
        return ACE_OK;
    }
}

int32_t ACECloseArchive(AceHandle a)
{
    delete a;
    return ACE_OK;
}

} // namespace quill::unace
