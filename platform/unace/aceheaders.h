#pragma once
// The header walk of an ACE archive: the main header, then one header per entry followed by its
// packed data. Every size read from a header is checked against the file's real size before it is
// used; every step moves forward, so the walk always ends.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quill::ace
{

// Header flags.
constexpr uint16_t FlagAddSize = 0x0001;
constexpr uint16_t FlagComment = 0x0002;
constexpr uint16_t Flag64Bit = 0x0004;
constexpr uint16_t FlagMultiVolume = 0x0800; // main header
constexpr uint16_t FlagContPrev = 0x1000; // entry continues from the previous volume
constexpr uint16_t FlagContNext = 0x2000; // entry continues in the next volume
constexpr uint16_t FlagPassword = 0x4000; // entry is encrypted
constexpr uint16_t FlagSolid = 0x8000;

constexpr uint32_t AttrDirectory = 0x10;

// Methods.
constexpr uint8_t MethodStored = 0;
constexpr uint8_t MethodLz77 = 1; // ACE 1.0
constexpr uint8_t MethodBlocked = 2; // ACE 2.0

// The checksum of ACE: the CRC-32 polynomial, started at all ones, never complemented at the end.
uint32_t AceCrc32(const void* data, size_t size, uint32_t crc = 0xFFFFFFFFu);

struct MainHeader {
    uint16_t flags = 0;
    uint8_t extractVersion = 0;
    uint8_t creatorVersion = 0;
    uint8_t volume = 0;
    uint64_t end = 0; // offset of the first header after it
};

struct EntryHeader {
    uint16_t flags = 0;
    uint64_t packSize = 0;
    uint64_t unpSize = 0;
    uint32_t dateTime = 0; // DOS date in the high word, time in the low word
    uint32_t attributes = 0;
    uint32_t crc = 0; // as stored (ACE form, not complemented)
    uint8_t method = 0;
    uint8_t quality = 0;
    uint16_t params = 0;
    std::string name; // raw bytes of the stored name
    uint64_t dataOffset = 0;
    bool dataInFile = false; // the packed data lies wholly inside the file
};

// Reads headers from a file opened for reading whose size is known.
class HeaderReader
{
public:
    HeaderReader(std::FILE* file, uint64_t fileSize)
        : file_(file)
        , size_(fileSize)
    {
    }

    // Finds and reads the main header: at the start, or in the first 512 KiB (self-extracting
    // archives). False when there is none whose checksum holds.
    bool readMain(MainHeader& main);

    enum class Next { Entry, End, Corrupt };
    // Reads the next entry header at pos, skipping recovery and unknown headers, and moves pos
    // past the entry's packed data (or to the end of the file when the data runs past it).
    Next next(uint64_t& pos, EntryHeader& entry);

    // Reads size bytes at offset; false when the file holds fewer.
    bool readAt(uint64_t offset, void* data, size_t size);

private:
    // Reads the raw header at pos (without its crc and size words); checks its checksum.
    bool readRaw(uint64_t pos, std::string& body);
    bool parseMain(uint64_t pos, MainHeader& main);

    std::FILE* file_;
    uint64_t size_;
    // The window read ahead for headers, and where it starts in the file.
    static constexpr size_t AheadSize = 64 * 1024;
    std::vector<char> ahead_;
    uint64_t aheadAt_ = 0;
};

} // namespace quill::ace
