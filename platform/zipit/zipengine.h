#pragma once
// The ZIP engine: adds, extracts and deletes single entries of a ZIP archive, one call per file,
// each naming the archive by its path. Booleans come as -1 (true) or 0 (false), the action and
// the level as 16-bit values widened to 32 bits; every call returns nonzero on success.
//
// Calls may be grouped in a batch on one archive: changes are then staged, each file checked as
// it is staged, and written in one step by CommitBatch, so a batch costs one rewrite of the
// archive instead of one per file, and the archive is either left as it was or holds every staged
// change. Calls outside a batch, or naming another archive, are written at once.
//
// Plain C++ (libzip + zlib): names and paths are bytes as the file system and the archive hold
// them.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct stat;

namespace quill
{

// A file as it stood: which file it is, its size and when it last changed.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const struct stat& st);

// What the last batch made of its archive when it only removed entries: every kept entry's bytes
// stand as they stood, moved by runs. A caller that listed the archive as the batch found it can
// follow the change without reading the archive again.
struct RemovalLayout {
    FileStamp before; // the archive as the batch opened it
    FileStamp after; // the archive written
    size_t recordsBefore = 0; // the records of its central directory before
    // (where a run of kept entries stood, where it stands now), sorted; every kept entry's local
    // header lies in one of them.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
};

// What became of one entry an extraction or a deletion was asked for.
enum class ZipStatus {
    Done,
    Kept, // an existing file was not replaced
    RefusedName, // the name would leave the destination, or a folder or link holds it
    RefusedLink, // a symbolic link entry: never created
    NoPassword, // encrypted, and no password was given
    WrongPassword,
    Unsupported, // compression or encryption method this engine cannot unpack
    Damaged, // damaged data, CRC mismatch, local and central records that disagree
    IoError, // the system refused a read or write (detail: errno as text)
    NotFound, // no entry at that place of the archive
    Failed, // the engine gave no reason
};

struct ZipResult {
    ZipStatus status = ZipStatus::Done;
    std::string detail; // UTF-8 or empty
    int error = 0; // errno of an IoError
    bool nothingWritten = false; // Done, with nothing to write (a folder extracted without paths)
};

// One listed entry, reached by where its local header stands (its name and rank among entries
// of the same name for engines that work by name). The local CRC lets a reader report local and
// central records that disagree.
struct EntryRef {
    std::string rawName; // the local header's name bytes, as listed
    int32_t occurrence = 0;
    uint64_t localOffset = 0;
    uint16_t localFlag = 0;
    uint32_t localCrc = 0;
    bool hasLocalCrc = false;
};

class ZipEngine
{
public:
    virtual ~ZipEngine() = default;

    // Starts a batch on the archive. A batch already open is abandoned first.
    virtual void BeginBatch(const std::string& archive) = 0;
    // Writes the staged changes. False (with a reason) leaves the archive as it was.
    virtual bool CommitBatch(std::string* why) = 0;
    // Drops the staged changes; the archive stays as it was.
    virtual void AbandonBatch() = 0;
    // Why the archive itself could not be opened in the current or last batch (not a ZIP archive,
    // not a plain file...), or empty. Lets a caller tell "nothing to do" from "could not start".
    virtual std::string ArchiveError() const { return {}; }
    // How the last committed batch moved the archive's entries when it only removed some, or null
    // (nothing removed, something added, or an engine that does not tell).
    virtual const RemovalLayout* LastRemoval() const { return nullptr; }

    // Adds one file, or replaces the entry of its name. Action: 1 add or replace, 2 freshen
    // (replace an existing entry whose file is newer), 3 update (freshen, and add new files); other
    // values add or replace. Level: 0 stores, 1 to 9 deflate at that level. The archive is created
    // when it does not exist.
    virtual int16_t AddFile(const std::string& archive, const std::string& file, int32_t storePathInfo,
        int32_t useDos83, int32_t action, int32_t level)
        = 0;

    // Writes one entry, named by its stored bytes, below destFolder. occurrence picks among
    // entries stored under the same name (0: the first). Action -1 and 3 skip a file that is not
    // older than the entry, 2 only refreshes existing older files, other values extract.
    virtual int16_t ExtractFile(const std::string& archive, const std::string& entryName, const std::string& destFolder,
        int32_t usePathInfo, int32_t overwrite, int32_t action, int32_t occurrence)
        = 0;

    // Removes one entry, named by its stored bytes (occurrence as for ExtractFile). An archive left
    // without entries is removed.
    virtual int16_t DeleteFile(const std::string& archive, const std::string& entryName, int32_t occurrence) = 0;

    // The same two by position, with the reason of a failure. The name under which the file is
    // written is the listed one. The defaults go through the calls by name.
    virtual ZipResult ExtractEntry(const std::string& archive, const EntryRef& entry, const std::string& destFolder,
        bool usePathInfo, bool overwrite, int32_t action, const std::string& password)
    {
        (void)password;
        const bool ok = ExtractFile(archive, entry.rawName, destFolder, usePathInfo ? -1 : 0, overwrite ? -1 : 0,
                            action, entry.occurrence)
            != 0;
        return ZipResult { ok ? ZipStatus::Done : ZipStatus::Failed, {}, 0 };
    }
    // The entries the next extractions of the batch will ask for, by where their local headers
    // stand: an engine that reads the archive's directory may load just their records. A hint:
    // entries asked for without it are found all the same. The default ignores it.
    virtual void ExpectEntries(const std::string& archive, const std::vector<uint64_t>& localOffsets)
    {
        (void)archive, (void)localOffsets;
    }
    // Adds one file as AddFile does, with the reason when it is not added: Kept when freshening
    // or updating leaves the entry as it was, RefusedName for what is not a plain file, IoError
    // with the system's reason when it cannot be read.
    virtual ZipResult AddEntry(
        const std::string& archive, const std::string& file, bool storePath, bool dos83, int32_t action, int32_t level)
    {
        const bool ok = AddFile(archive, file, storePath ? -1 : 0, dos83 ? -1 : 0, action, level) != 0;
        return ZipResult { ok ? ZipStatus::Done : ZipStatus::Failed, {}, 0 };
    }
    virtual ZipResult DeleteEntry(const std::string& archive, const EntryRef& entry)
    {
        const bool ok = DeleteFile(archive, entry.rawName, entry.occurrence) != 0;
        return ZipResult { ok ? ZipStatus::Done : ZipStatus::Failed, {}, 0 };
    }
};

// The engine on libzip. An archive whose directory holds more than wholeDirectoryLimit records is
// extracted through views of a few records at a time instead of libzip's copy of the whole
// directory (a few hundred bytes per entry).
std::unique_ptr<ZipEngine> CreateLibzipEngine(size_t wholeDirectoryLimit = 16384);

// The name a file gets in the archive: with storePath its path without the leading "/" (and
// without "." and ".." parts), otherwise its name alone; with dos83 every part in its 8.3 form.
std::string EntryNameForFile(std::string_view path, bool storePath, bool dos83);

// One name part in an upper-case 8.3 form: at most eight characters, a dot and three. A name
// that does not fit, or holds characters DOS names cannot, keeps its first six characters
// followed by "~1".
std::string ShortName83(std::string_view name);

// The same short form numbered n: "LONGFI~1.TXT" and 2 give "LONGFI~2.TXT"; the base is cut so
// that it stays within eight characters.
std::string ShortNameVariant(std::string_view shortName, int n);

// 8.3 entry names for the files of one operation. Names of one folder whose short forms would be
// the same (LongFileName1.txt and LongFileName2.txt, two long folder names, readme.txt and
// README.TXT) are numbered in the order of their full names among the folder's entries, as DOS
// does, instead of replacing each other; a file gets the same name in every operation.
class ShortNameTable
{
public:
    // The entry name of the file at path (as EntryNameForFile with dos83), or empty.
    std::string Assign(std::string_view path, bool storePath);

private:
    std::string shortFormIn(const std::string& folder, std::string_view name);
    // folder -> short form -> the folder's names of that form, sorted
    std::unordered_map<std::string, std::unordered_map<std::string, std::vector<std::string>>> folders_;
};

} // namespace quill
