#pragma once
// Deleting, replacing and appending entries of a ZIP archive without unpacking anything: the kept
// entries' bytes (local header, data, descriptor) are copied as they stand in large ranges, and
// the new central directory is made of the old records with their offsets moved. The result is
// built in a temporary file beside the archive and renamed over it only once complete, so the
// archive either stays as it was or holds every change.

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quill
{

// The central directory of an archive as a rewrite needs to hold it: where each record's local
// header stands, and where the records are. The records themselves stay in the file and are read
// again, a megabyte at a time, when the archive is written: a directory of a million records costs
// 16 bytes each instead of its whole size.
struct RawCentral {
    // (where the record's local header really stands, its rank in the directory), sorted: of
    // records naming one header, the first in the directory comes first.
    std::vector<std::pair<uint64_t, uint32_t>> byOffset;
    uint64_t start = 0; // where the first record stands in the file (the end of the entries)
    uint64_t length = 0; // the records' bytes
    uint64_t shift = 0; // added to each stored offset: leading bytes before the archive (wraps)
    std::string comment; // the archive comment

    size_t count() const { return byOffset.size(); }
};

// One record of the directory as a walk of it meets it (its bytes valid during the call).
struct RawRecord {
    size_t rank = 0; // in directory order
    std::string_view bytes; // fixed part, name, extra field and comment
    uint64_t localOffset = 0; // where its local header really stands
    uint64_t compressedSize = 0;

    std::string_view name() const;
    uint16_t flag() const;
    uint16_t dosTime() const;
    uint16_t dosDate() const;
};

// Reads the central directory of the archive open on fd. False, with a reason in French, when
// there is none or it cannot be rewritten faithfully (spread over several disks, records
// overlapping, out of the file).
bool ReadRawCentral(int fd, uint64_t fileSize, RawCentral& out, std::string* why);

// Reads the records of central again from fd, in directory order, and hands each to sink (false
// from sink stops the walk). False with a reason when a record cannot be read or is not where
// and what it was when the directory was read (the file changed meanwhile).
bool WalkRawCentral(
    int fd, const RawCentral& central, const std::function<bool(const RawRecord&)>& sink, std::string* why);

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

// What a rewrite changes: per record of the directory, whether it is dropped (records past the
// end of drop are kept), the records a new entry takes the place of (record -> entry), and the
// new entries; those that take no place are appended in order.
struct RewritePlan {
    std::vector<bool> drop;
    std::unordered_map<size_t, size_t> replacement;
    std::vector<NewEntry> entries;
};

// Where a rewrite put what it kept, and what it wrote.
struct RewriteLayout {
    // (where a run of kept neighbours stood, where it stands now), sorted; the bytes before the
    // first entry are the first run.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    struct stat written {
    }; // the new archive, once complete
};

// Where the header that stood at offset stands after a rewrite that moved runs of kept entries
// ((where a run stood, where it stands now), sorted): moved with the last run starting at or before
// it, or left where it was when no run does.
uint64_t MovedOffset(const std::vector<std::pair<uint64_t, uint64_t>>& runs, uint64_t offset);

// Writes the archive that source (open on the archive, of sourceSize bytes, whose directory is
// central) becomes under plan, and renames it over target. Without a source (-1), a new archive
// holding the plan's entries is made. False with a reason: target is untouched. layout, when
// given, tells where the kept entries went.
bool RewriteArchive(int source, const RawCentral& central, const RewritePlan& plan, const std::string& target,
    std::string* why, RewriteLayout* layout = nullptr);

} // namespace quill
