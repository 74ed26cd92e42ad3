#pragma once
// The self-extractor layout: a stub program, then a text trailer, then the payloads.
//
//   CR LF
//   "-=#NOOFFILES#=-" CR LF   N CR LF
//   "-=#FILNAME#=-" CR LF     N name lines (no folder), each CR LF
//   "-=#LOFS#=-" CR LF        N payload sizes in decimal, each CR LF
//   "-=#SELFEXTRACT#=-" CR LF payload 1 .. payload N, back to back, nothing after the last
//
// The stubs read their own executable from byte 0 as lines ended by CR (an LF right behind it is
// skipped) and recognise a marker only as a whole line. The builders write the trailer; the stubs
// read it back through SfxReadListing and SfxLocatePayloads, which check every field before a stub
// writes anything.
//
// The markers must never appear as whole lines inside a stub's own bytes: keep them in string
// constants of their own (always followed by a NUL) and never in a literal that puts CR around
// them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill
{

inline constexpr std::string_view SfxMarkerCount = "-=#NOOFFILES#=-";
inline constexpr std::string_view SfxMarkerNames = "-=#FILNAME#=-";
inline constexpr std::string_view SfxMarkerSizes = "-=#LOFS#=-";
inline constexpr std::string_view SfxMarkerPayloads = "-=#SELFEXTRACT#=-";

// The most files one program carries (a count of list entries).
inline constexpr uint32_t SfxMaxFiles = 32767;
// The longest count, name or size line taken; longer ones make the trailer invalid.
inline constexpr size_t SfxMaxLine = 4096;

// Errors of the layout, as quill::Error numbers (source SfxSourceName).
inline constexpr const char* SfxSourceName = "Unpakker";
inline constexpr long SfxTypeMismatch = 13; // a size that is not a number
inline constexpr long SfxBadTrailer = 321; // a trailer that breaks the layout (invalid file format)
// Reading past the end is quill::err::InputPastEnd.

// True when a stored name can become exactly one file inside the destination folder: not empty,
// not "." or "..", and no "/", "\", NUL, CR or LF.
bool SfxNameIsSafe(std::string_view name);

// The trailer for these names and payload sizes (rows 2 to 9 of the layout). Refuses, with
// quill::Error SfxBadTrailer, a name that SfxNameIsSafe refuses, more than SfxMaxFiles files, and
// lists of different lengths.
std::string SfxWriteTrailer(const std::vector<std::string>& names, const std::vector<uint64_t>& sizes);

// Random access to the bytes of a self-extracting program.
class SfxSource
{
public:
    virtual ~SfxSource();
    virtual uint64_t size() const = 0;
    // Up to length bytes at offset; fewer only at the end. Throws quill::Error on a read error.
    virtual size_t readAt(uint64_t offset, void* buffer, size_t length) = 0;
};

class SfxMemorySource : public SfxSource
{
public:
    explicit SfxMemorySource(std::string_view bytes)
        : bytes_(bytes)
    {
    }
    uint64_t size() const override { return bytes_.size(); }
    size_t readAt(uint64_t offset, void* buffer, size_t length) override;

private:
    std::string_view bytes_;
};

// A regular file, opened for reading when constructed (quill::Error when it cannot be).
class SfxFileSource : public SfxSource
{
public:
    explicit SfxFileSource(const std::string& path);
    ~SfxFileSource() override;
    SfxFileSource(const SfxFileSource&) = delete;
    SfxFileSource& operator=(const SfxFileSource&) = delete;

    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, void* buffer, size_t length) override;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string path_;
};

// Reads lines the stubs' way: a line runs up to the next CR; the CR and an LF directly behind it
// are consumed. A lone LF is part of the line. A last line without CR ends at the end of the file.
class SfxLineReader
{
public:
    explicit SfxLineReader(SfxSource& source, uint64_t start = 0);

    // The next line, of which at most keep bytes are stored (*longer tells whether it had more).
    // False at the end of the file, when no line is left.
    bool next(std::string& line, size_t keep = SfxMaxLine, bool* longer = nullptr);
    // Lines until one equals marker exactly; false when the file ends first.
    bool skipTo(std::string_view marker);
    // The byte after the last line read.
    uint64_t position() const { return pos_; }

private:
    bool fill();

    SfxSource& source_;
    uint64_t pos_; // of the next unread byte
    uint64_t bufStart_; // file offset of buf_[0]
    std::string buf_;
};

// What a stub reads when it starts: the stored names and the size lines, in trailer order.
struct SfxListing {
    std::vector<std::string> names;
    std::vector<std::string> sizeTexts;
    uint64_t end = 0; // the byte after the last size line
};

// Reads the count, the names and the size lines. Throws quill::Error: err::InputPastEnd when a
// marker or a line is missing, SfxBadTrailer when the count is not a number or above SfxMaxFiles,
// a line is longer than SfxMaxLine, or a name is unsafe.
SfxListing SfxReadListing(SfxSource& source);

struct SfxPayload {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Finds the payloads: the line "-=#SELFEXTRACT#=-" after the listing's size lines (so that a stored
// name spelled like the marker cannot move them), then the sizes one after the other. Checks every
// size before anything is read: SfxTypeMismatch for a size that is not a decimal number,
// err::InputPastEnd when the marker is missing or the payloads do not fit in the bytes that follow,
// SfxBadTrailer when they stop short of the end (nothing may follow the last payload).
std::vector<SfxPayload> SfxLocatePayloads(SfxSource& source, const SfxListing& listing);

} // namespace quill
