#pragma once
// The open archive of any kind (ZIP, CAB, RAR, ACE) behind one interface. The windows list, extract,
// add and delete only through it; each job answers one outcome per entry it was asked for, so
// nothing that was not done goes unreported.
//
// Plain C++ (no Qt Widgets): names are UTF-8, paths are bytes as the file system holds them.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quill::archive
{

// The same numbers as the program-wide ArchiveType.
enum class Kind : int { None = 0, Zip = 1, Cab = 2, Rar = 3, Ace = 4 };

// One listed entry. Kept small: an archive may hold a million of them; texts are made by the
// windows when a row is drawn.
struct Row {
    std::string name; // UTF-8, "/" between folder parts (the RAR and ACE lists show "\\")
    uint64_t size = 0;
    uint64_t packed = 0;
    uint32_t dosDateTime = 0; // DOS date in the high 16 bits, time in the low 16 (0: none)
    uint32_t crc = 0;
    uint32_t attributes = 0; // the kind's own attribute bits
    uint32_t flags = 0; // RowFlag bits
    uint32_t index = 0; // the engine's own position of the entry (0-based), stable across sorting
};

enum RowFlag : uint32_t {
    RowFolder = 1u << 0, // a folder entry (a ZIP folder is a blank row that hosts skip)
    RowEncrypted = 1u << 1,
    RowSplitBefore = 1u << 2, // continued from the previous volume
    RowSplitAfter = 1u << 3, // continued in the next volume
    RowLink = 1u << 4,
    RowHasCrc = 1u << 5,
    RowSolid = 1u << 6,
};

// What happened to one entry of a job.
enum class Outcome : int {
    Done = 0,
    Kept, // an existing file was not replaced (the user did not choose to, or it was not older)
    RefusedName, // the stored name would leave the destination, or names nothing writable
    RefusedLink, // a link that would point outside the destination
    NoPassword, // encrypted, and no password was given
    WrongPassword, // encrypted, and the password given does not open it
    Unsupported, // a compression method or feature this program cannot unpack
    Damaged, // damaged or cut data, CRC mismatch, header disagreement
    MissingVolume, // a volume of the set cannot be read (detail: its name)
    IoError, // the system refused a read or write (detail: the system's reason)
    Stopped, // the user stopped the job before this entry
    NotFound, // the entry asked for is no longer in the archive
};

struct EntryResult {
    uint32_t index = 0; // Row::index of the entry
    std::string name; // UTF-8, "/" between folder parts (see Report::kind for how it is shown)
    Outcome outcome = Outcome::Done;
    std::string detail; // the system's reason, a volume's name, ... (UTF-8, may be empty)
};

// The answer of one job: one result per entry asked for, in the order they were worked on, and a
// job-wide error when the job could not start or the archive could not be written (then nothing
// was changed). A large job may count the entries it did instead of listing them (doneUnlisted):
// every entry not done is always listed.
struct Report {
    std::vector<EntryResult> results;
    size_t doneUnlisted = 0; // entries done and not in results
    std::string error; // UTF-8; empty when the job ran
    // The kind of the archive worked on: the texts for the user name each entry as that kind's
    // list shows it (RAR and ACE lists separate folders with "\").
    Kind kind = Kind::None;
    // The program error behind error, for a window that shows it in its own box (may be null).
    std::exception_ptr failure;

    size_t count(Outcome o) const
    {
        size_t n = 0;
        for (const EntryResult& r : results)
            n += r.outcome == o ? 1 : 0;
        return n;
    }
    size_t done() const { return count(Outcome::Done) + doneUnlisted; }
    // How many entries the job answered for, listed or not.
    size_t total() const { return results.size() + doneUnlisted; }
    // Everything asked for was done: the only case in which a window may say "succès".
    bool complete() const { return error.empty() && done() == total(); }
};

// What an extraction works on.
struct ExtractOptions {
    std::string destination; // an existing folder
    bool overwrite = false; // replace existing files ("Remplacer les fichiers existants")
    bool skipOlder = false; // keep an existing file that is not older than the entry
    bool usePaths = true; // recreate the stored folders below the destination
    std::string password; // may be empty
};

struct AddOptions {
    int action = 1; // ZipAction: 1 add or replace, 2 freshen, 3 update
    bool storePaths = false;
    bool recurse = false;
    bool dos83 = false;
    int level = 6; // 0 store, 1 to 9 deflate
};

// The window's side of a running job: progress, a chance to stop, and questions to the user.
class Observer
{
public:
    virtual ~Observer() = default;
    // An entry is about to be worked on: its position among the entries asked for and their count.
    virtual void entryStarted(size_t position, size_t total, const std::string& name)
    {
        (void)position, (void)total, (void)name;
    }
    // An entry asked for has its outcome; size is its unpacked size (for byte progress).
    virtual void entryFinished(const EntryResult& result, uint64_t size) { (void)result, (void)size; }
    // Asked between entries; true stops the job (the rest get Outcome::Stopped).
    virtual bool stopRequested() { return false; }
    // True when a job may tell this observer of its entries in batches, between two entries now
    // and then, while its work goes on away from the window's thread (see RunRelayed): a stop
    // then takes effect at the next batch, a few entries late. The windows' observers allow it.
    virtual bool batchesAllowed() const { return false; }
    // The first encrypted entry of a job met without a password: the password, or nothing when the
    // user declined. Asked at most once per job.
    virtual std::optional<std::string> askPassword(const std::string& entryName)
    {
        (void)entryName;
        return std::nullopt;
    }
};

// A listing: the rows, and how the walk ended.
struct Listing {
    std::vector<Row> rows;
    std::string error; // UTF-8; empty when the whole archive was read
    bool headersEncrypted = false; // RAR: the headers need a password
    std::string comment; // the archive comment, when the kind has one
};

class OpenArchive
{
public:
    virtual ~OpenArchive() = default;
    virtual Kind kind() const = 0;
    const std::string& path() const { return path_; }
    // ZIP archives can be changed; other kinds are read-only once open.
    virtual bool writable() const { return false; }

    virtual Listing list(Observer& observer) = 0;
    // Extracts the entries at these Row::index values (all of them when empty).
    virtual Report extract(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer) = 0;
    // The entries whose name without its folder matches a wildcard pattern ("*", "?", case
    // ignored), as Row::index values; kinds without pattern jobs answer none.
    virtual std::vector<uint32_t> matching(const std::string& pattern)
    {
        (void)pattern;
        return {};
    }
    // ZIP: adds files (paths, the last part possibly a pattern).
    virtual Report add(const std::vector<std::string>& files, const AddOptions& options, Observer& observer);
    // ZIP: removes the entries at these Row::index values.
    virtual Report remove(const std::vector<uint32_t>& indexes, Observer& observer);

protected:
    explicit OpenArchive(std::string path)
        : path_(std::move(path))
    {
    }

private:
    std::string path_;
};

// The open archive at path, of the kind given (the window decides the kind from the name).
std::unique_ptr<OpenArchive> Open(Kind kind, const std::string& path);

} // namespace quill::archive
