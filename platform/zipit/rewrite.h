#pragma once
// Deleting, replacing and appending entries of a ZIP archive without unpacking anything: the kept
// entries' bytes (local header, data, descriptor) are copied as they stand in large ranges, and
// the new central directory is made of the old records with their offsets moved. The result is
// built in a temporary file beside the archive and renamed over it only once complete, so the
// archive either stays as it was or holds every change.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace quill
{

// The central directory of an archive, its records kept as raw bytes.
struct RawCentral {
    struct Record {
        uint64_t at = 0; // where the record starts in bytes
        uint32_t length = 0; // fixed part, name, extra field and comment
        uint64_t localOffset = 0; // where its local header really stands in the file
        uint64_t compressedSize = 0;
        uint32_t crc = 0;
        uint16_t flag = 0;
        uint16_t method = 0;
        uint16_t dosTime = 0;
        uint16_t dosDate = 0;
    };
    std::string bytes; // the records, back to back
    std::vector<Record> records; // in directory order
    uint64_t start = 0; // where the first record stands in the file (the end of the entries)
    std::string comment; // the archive comment

    std::string_view name(size_t i) const;
};

// Reads the central directory of the archive open on fd. False, with a reason in French, when
// there is none or it cannot be rewritten faithfully (spread over several disks, records
// overlapping, out of the file).
bool ReadRawCentral(int fd, uint64_t fileSize, RawCentral& out, std::string* why);

// An entry to write: its data is already in its final form (stored or deflated) in a file.
struct NewEntry {
    std::string name; // bytes as stored
    bool utf8 = false; // the name is UTF-8 beyond ASCII (general purpose bit 11)
    uint16_t method = 0; // 0 stored, 8 deflated
    uint16_t flag = 0; // other general purpose bits (the deflate speed hint)
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    time_t mtime = 0;
    uint32_t externalAttributes = 0; // Unix mode in the high 16 bits
    int dataFd = -1;
    uint64_t dataOffset = 0;
};

// What a rewrite changes: per record of the directory, whether it is dropped and which new entry
// takes its place (-1: none); new entries that take no place are appended in order.
struct RewritePlan {
    std::vector<bool> drop;
    std::vector<int64_t> replacement;
    std::vector<NewEntry> entries;
};

// Writes the archive that source (open on the archive, of sourceSize bytes, whose directory is
// central) becomes under plan, and renames it over target. Without a source (-1), a new archive
// holding the plan's entries is made. False with a reason: target is untouched.
bool RewriteArchive(
    int source, const RawCentral& central, const RewritePlan& plan, const std::string& target, std::string* why);

} // namespace quill
