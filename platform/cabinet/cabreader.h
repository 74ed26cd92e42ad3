#pragma once
// Lists and extracts cabinets through libmspack, without Qt or widgets, so that the extractor
// control and the fuzz target share one core. A file may hold several cabinets (they are found
// by searching for their signature); the volumes of a spanning set are looked up beside the
// file. Extraction goes through SafeOutputFile: names never leave the destination folder and a
// file appears only once its data decompressed in full.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quill::cab
{

// Error numbers of the cabinet layer; they continue the object-error range of the controls.
constexpr long kErrorBase = -2147221504; // 0x80040000
constexpr long kErrNotCabinet = kErrorBase + 0x601; // unreadable, invalid or no cabinet found
constexpr long kErrExtract = kErrorBase + 0x602; // one or more marked files not written
constexpr long kErrBuild = kErrorBase + 0x603; // the cabinet could not be built

struct CabEntry {
    std::string rawName; // the stored bytes
    bool utf8Flag = false; // the name carries the UTF-8 attribute
    uint32_t size = 0;
    int attribs = 0;
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;

    // The name as shown and written: UTF-8 (names without the UTF-8 attribute that are not
    // valid UTF-8 are ISO-8859-1), "/" between folder parts.
    std::string displayName;
};

// The entry's date as a time (local time, as cabinets store it); 0 when it names no real date.
std::time_t CabEntryTime(const CabEntry& e);

// The name of a cabinet entry as text: see CabEntry::displayName.
std::string CabNameToUtf8(std::string_view raw, bool utf8Flag);

class CabReader
{
public:
    CabReader();
    ~CabReader();
    CabReader(const CabReader&) = delete;
    CabReader& operator=(const CabReader&) = delete;

    // Lists every cabinet of the file (with the other volumes of a set that lie in the same
    // folder). False with a reason when the file cannot be read or holds no valid cabinet.
    bool openFile(const std::string& path, std::string* why);
    // The same over bytes in memory (kept by the reader); no other volumes are looked up.
    bool openMemory(const uint8_t* data, size_t size, std::string* why);
    // The same over an open descriptor (duplicated; read with pread, never moved).
    bool openDescriptor(int fd, std::string* why);
    void close();

    const std::vector<CabEntry>& entries() const { return entries_; }
    // The first volume of a spanning set that the cabinets name but that could not be found or
    // read beside the file (empty when the set is whole): files continued in it cannot be
    // extracted, and files that lie only in it are not listed.
    const std::string& missingVolume() const;

    // Decompresses entry index, handing the bytes to sink in order; a sink that returns false
    // stops the work. False with a reason on a decompression error, a short file or a stop.
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;
    bool extract(size_t index, const Sink& sink, std::string* why);

    // Writes the entries named by indexes into destDir under their display names, replacing
    // files of the same name. Every entry is tried; false when any failed, with the first
    // reason. Names that would leave destDir are refused, never written.
    bool extractToFolder(const std::vector<size_t>& indexes, const std::string& destDir, std::string* why);

    struct Impl; // libmspack's side, kept out of this header

private:
    std::unique_ptr<Impl> d;
    std::vector<CabEntry> entries_;
    bool load(const std::string& key, bool lookBeside, std::string* why);
};

} // namespace quill::cab
