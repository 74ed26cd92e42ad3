#pragma once
// The ACE engine the archive manager calls: open an archive, read its entry headers one by one,
// extract (or test, or skip) the entry just read, close. Our own reader: stored entries, the
// ACE 1.0 and ACE 2.0 methods, solid archives, encrypted entries (with the password set), volume
// sets (name.ace, name.c00, name.c01, ... beside the first), CRC checks. What cannot be done
// for an entry is refused with its own result code, and the walk goes on with the next.
//
// Names from the archive go through common/safepath: an entry never lands outside the
// destination. Files are written to a temporary file and renamed once length and CRC checked out;
// an existing file of the same name is replaced, a folder never is.

#include <cstdint>
#include <string>
#include <string_view>

namespace quill::unace
{

// Result codes (0 is success everywhere).
enum AceResult : int32_t {
    ACE_OK = 0,
    ACE_END_ARCHIVE = 10, // no further entry
    ACE_ERR_OPEN = 11, // the archive file cannot be opened or read
    ACE_BAD_ARCHIVE = 12, // not an ACE archive, an empty one, or a damaged header
    ACE_BAD_DATA = 13, // packed data damaged or cut short, or CRC mismatch
    ACE_ERR_CREATE = 14, // the output file or folder cannot be written
    ACE_UNKNOWN_METHOD = 15, // a compression method no ACE version defines
    ACE_ENCRYPTED = 16, // the entry is protected by a password and none was set
    ACE_VOLUME = 17, // no longer returned: entries that span volumes are read across them
    ACE_BAD_NAME = 18, // the stored name would leave the destination folder
    ACE_NO_ENTRY = 19, // no entry header was read before the call, or it was processed already
    ACE_SOLID_BROKEN = 20, // an earlier entry of this solid archive could not be decoded
    ACE_BAD_PASSWORD = 21, // a password was set but the entry's data did not check out with it
    ACE_MISSING_VOLUME = 22, // the next volume of the set (name.c00, name.c01, ...) cannot be read:
                             // ACELastVolumeName tells which
};

// Bit of AceHeaderRecord::Flags for an entry protected by a password: a caller asks for the
// password (ACESetPassword) before processing the first such entry.
constexpr uint32_t ACE_FLAG_PASSWORD = 0x4000;

// Operations of ACEProcessFile.
constexpr int32_t ACE_SKIP = 0;
constexpr int32_t ACE_TEST = 1;
constexpr int32_t ACE_EXTRACT = 2;

// Modes of AceOpenRecord::OpenMode.
constexpr int32_t ACE_OPEN_LIST = 0;
constexpr int32_t ACE_OPEN_EXTRACT = 1;

struct AceOpenRecord {
    std::string ArcName; // the archive's path
    // ACE_OPEN_LIST reads headers only: ACEProcessFile refuses every entry (ACE_NO_ENTRY) and
    // nothing is kept per entry for later ones. ACE_OPEN_EXTRACT also processes entries.
    int32_t OpenMode = 1;
    int32_t OpenResult = 0; // written by ACEOpenArchive: 0 once the archive is open
    int32_t CmtSize = 0; // comments are not read
    int32_t CmtState = 0;
};

struct AceHeaderRecord {
    std::string ArcName; // the volume the entry's header is in (its first volume)
    std::string FileName; // the stored name in UTF-8, its separators as stored
    uint32_t Flags = 0;
    uint64_t PackSize = 0; // sizes are unsigned and 64-bit: 4 GiB entries are shown right
    uint64_t UnpSize = 0;
    uint32_t FileCRC = 0; // the usual CRC-32 form (ACE stores it complemented)
    uint32_t FileTime = 0; // DOS date in bits 16 to 31, DOS time in bits 0 to 15
    uint32_t UnpVer = 0; // the version needed to extract, from the main header (10 or 20)
    uint32_t Method = 0; // 0 stored, 1 ACE 1.0, 2 ACE 2.0
    uint32_t FileAttr = 0;
    int32_t CmtSize = 0;
    int32_t CmtState = 0;
};

struct AceArchive;
using AceHandle = AceArchive*;

// Opens the archive: nullptr with OpenResult set when it cannot be read, is no regular file
// (a folder, a FIFO or a device is refused at once, never waited on), holds no ACE main header,
// or no entry.
AceHandle ACEOpenArchive(AceOpenRecord* record);
// Sets the password of the encrypted entries processed from now on (nullptr or "" clears it).
// ACE_OK. The password is kept in memory only, and wiped when replaced or at close.
int32_t ACESetPassword(AceHandle handle, const char* password);
// Fills record with the next entry's header: ACE_OK, ACE_END_ARCHIVE, ACE_BAD_ARCHIVE, or
// ACE_MISSING_VOLUME when the set goes on in a volume that cannot be read. An entry that spans
// volumes is one record: PackSize counts all its segments, FileCRC is its whole data's.
int32_t ACEReadHeader(AceHandle handle, AceHeaderRecord* record);
// Extracts (ACE_EXTRACT) into destPath, tests (ACE_TEST) or skips (ACE_SKIP) the entry just read.
// An encrypted entry: ACE_ENCRYPTED without a password, ACE_BAD_PASSWORD when the data does not
// check out with it (nothing is written). ACE_MISSING_VOLUME when a volume it needs is missing.
int32_t ACEProcessFile(AceHandle handle, int32_t operation, const char* destPath);
int32_t ACECloseArchive(AceHandle handle);

// The path of the volume last found missing or unreadable (empty when none was): what a
// caller names after ACE_MISSING_VOLUME.
std::string ACELastVolumeName(AceHandle handle);

// A stored name in UTF-8: kept when it is valid UTF-8, else read as Windows-1252.
std::string AceNameToUtf8(std::string_view bytes);

} // namespace quill::unace
