#pragma once
// The walk of a ZIP archive's local file headers, in file order. Plain C++ so that it can be
// fuzzed and used without Qt. The central directory is read only to learn the sizes of entries
// whose local header leaves them to a data descriptor.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quill
{

// Random access to the archive's bytes.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Reads up to n bytes at offset; returns how many were read (fewer only at the end).
    virtual size_t readAt(uint64_t offset, void* buf, size_t n) = 0;
};

// A source over bytes in memory (tests, fuzzing).
class MemorySource : public ByteSource
{
public:
    MemorySource(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }
    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, void* buf, size_t n) override;

private:
    const uint8_t* data_;
    size_t size_;
};

// A source over an open file descriptor (not owned).
class FdSource : public ByteSource
{
public:
    FdSource(int fd, uint64_t size)
        : fd_(fd)
        , size_(size)
    {
    }
    uint64_t size() const override { return size_; }
    size_t readAt(uint64_t offset, void* buf, size_t n) override;

private:
    int fd_;
    uint64_t size_;
};

struct LocalEntry {
    uint64_t headerOffset = 0;
    uint16_t version = 0;
    uint16_t flag = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    std::string name; // raw bytes as stored
    bool sizesFromCentral = false; // the sizes came from the central directory
    bool sizesFromDescriptor = false; // the sizes came from the data descriptor after the data
};

constexpr uint32_t kSigLocal = 0x04034B50;
constexpr uint32_t kSigCentral = 0x02014B50;
constexpr uint32_t kSigEnd = 0x06054B50;
constexpr uint32_t kSigZip64End = 0x06064B50;
constexpr uint32_t kSigZip64Locator = 0x07064B50;
constexpr uint32_t kSigDescriptor = 0x08074B50;

// The local header offset named by each central directory record, in directory order (the
// order libzip numbers entries in); empty when there is no readable directory.
std::vector<uint64_t> CentralLocalOffsets(ByteSource& source);

// One central directory record as the walk of the directory meets it.
struct CentralSpot {
    uint64_t at = 0; // where the record starts in the file
    uint32_t length = 0; // fixed part, name, extra field and comment
    const uint8_t* fixed = nullptr; // its 46 fixed bytes (valid during the call)
    uint32_t crc = 0;
    uint64_t compressedSize = 0; // with the Zip64 values where the record defers to them
    uint64_t uncompressedSize = 0;
    uint64_t localOffset = 0; // where its local header really stands (leading bytes counted)
    std::string_view name; // its name's bytes (valid during the call)
};

// Walks the central directory's records in file order without keeping them, handing each to
// sink. False when the file has no end record.
bool WalkCentralDirectory(ByteSource& source, const std::function<void(const CentralSpot&)>& sink);

// One central directory record, as far as a write must know it to keep what the list shows.
struct CentralRecord {
    uint64_t localOffset = 0; // where its local header starts in the file
    uint32_t crc = 0;
    uint32_t externalAttributes = 0;
    uint16_t madeBy = 0;
    uint16_t flag = 0;
    uint16_t method = 0;
    std::string name; // raw bytes as stored
};

struct CentralDirectory {
    std::vector<CentralRecord> records; // in directory order (libzip's numbering)
    bool hasEndRecord = false; // an end-of-directory record was found
};

// The central directory with its names; empty records when there is none.
CentralDirectory ReadCentralDirectory(ByteSource& source);

// What the end records that close the file (no comment) say of the list, as a hint for reserving
// memory: the entry count, and what the directory's records hold beyond their fixed parts (names,
// extra fields and comments: at least the names' bytes). Zeros when there is no end record.
struct ListSizeHint {
    uint64_t entries = 0;
    uint64_t nameBytes = 0;
};
ListSizeHint ListSizeHintOf(ByteSource& source);

struct WalkResult {
    std::vector<LocalEntry> entries;
    // The walk met a local header, its name or its data cut by the end of the file; that entry
    // is not listed and the walk ended there.
    bool cut = false;
};

// Walks the local headers from the start of the source. Never reads past the end, never
// allocates more than the source holds, and always ends.
WalkResult WalkLocalHeaders(ByteSource& source);

// The same, handing each entry to sink as it is found instead of keeping them (large archives).
// Returns whether the walk ended on a cut entry.
bool WalkLocalHeaders(ByteSource& source, const std::function<void(LocalEntry&)>& sink);

} // namespace quill
