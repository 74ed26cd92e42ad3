// The ZIP engine. Extraction reads through libzip; additions and deletions are staged in a batch
// and written at its commit by the rewrite (rewrite.h), which copies the kept entries' bytes as
// they stand, so one change to a large archive costs little more than copying it.
//
// Files to add are copied into a spool (an unlinked temporary file) as they are staged, so that a
// file that cannot be read fails its own call, and the commit no longer depends on the files it
// came from: the counts the caller reports are the entries the commit writes.

#include "common/dosdate.h"
#include "common/namecodec.h"
#include "common/safepath.h"
#include "platform/zipit/libzipapi.h"
#include "platform/zipit/localwalk.h"
#include "platform/zipit/rewrite.h"
#include "platform/zipit/zipengine.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quill
{

FileStamp StampOf(const struct stat& st)
{
    return FileStamp { static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
        static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
        static_cast<int64_t>(st.st_mtim.tv_nsec) };
}

namespace
{

constexpr size_t kBufferSize = 256 * 1024;

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size())
            return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

// Staged file contents: an unlinked file beside the archive (same file system, no size limit of
// a memory-backed temporary folder), or in the temporary folder when that fails.
class Spool
{
public:
    ~Spool()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool ensure(const std::string& nearFolder)
    {
        if (fd_ >= 0)
            return true;
        std::error_code ec;
        const std::string temp = std::filesystem::temp_directory_path(ec).string();
        for (const std::string& dir : { nearFolder, temp }) {
            if (dir.empty())
                continue;
            fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ >= 0)
                return true;
            std::string name = dir + "/.quillzip-XXXXXX";
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) {
                ::unlink(name.c_str());
                return true;
            }
        }
        return false;
    }

    int fd() const { return fd_; }
    uint64_t size = 0;

private:
    int fd_ = -1;
};

// One deflate stream for every file of a batch. Letting libzip compress at zip_close sets up and
// frees zlib's state (about 300 KB) for each entry, and the C library gives that memory back to
// the system each time, only to fault it in again for the next file; reset between files, one
// stream keeps the same pages. The settings are libzip's own, so the entries are the same.
class Deflater
{
public:
    ~Deflater()
    {
        if (level_ >= 0)
            deflateEnd(&z_);
    }

    // Starts a new raw deflate stream at level (1 to 9).
    bool start(int level)
    {
        if (level_ == level)
            return deflateReset(&z_) == Z_OK;
        if (level_ >= 0)
            deflateEnd(&z_);
        level_ = -1;
        z_ = z_stream {};
        if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        level_ = level;
        return true;
    }

    // Deflates size bytes (all the rest with finish) and hands every piece of output to sink.
    template<typename Sink> bool feed(const unsigned char* data, size_t size, bool finish, Sink&& sink)
    {
        out_.resize(kBufferSize);
        z_.next_in = const_cast<Bytef*>(data);
        z_.avail_in = static_cast<uInt>(size);
        for (;;) {
            z_.next_out = out_.data();
            z_.avail_out = static_cast<uInt>(out_.size());
            const int rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return false;
            const size_t made = out_.size() - z_.avail_out;
            if (made > 0 && !sink(out_.data(), made))
                return false;
            if (finish ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0))
                return true;
        }
    }

private:
    z_stream z_ {};
    int level_ = -1;
    std::vector<unsigned char> out_;
};

// The records of a central directory by the local header each names: 16 bytes per record, where
// the record stands (46 bits, up to 64 TiB) and its length (18 bits, what the 16-bit lengths of
// its parts add up to) packed in one word.
struct DirectorySpot {
    static constexpr int kLengthBits = 18;
    static constexpr uint64_t kMaxPlace = (uint64_t { 1 } << (64 - kLengthBits)) - 1;
    uint64_t localOffset; // where the local header really stands
    uint64_t place;

    uint64_t at() const { return place >> kLengthBits; }
    uint32_t length() const { return static_cast<uint32_t>(place & ((uint64_t { 1 } << kLengthBits) - 1)); }
    bool operator<(const DirectorySpot& o) const { return localOffset < o.localOffset; }
};

// What libzip reads instead of the archive: the file's bytes up to where its directory starts,
// then a directory of a few of its records, copied as they stand, and end records naming them.
// Local headers and data are read from the file at the offsets the records give, as libzip
// reads them in the archive itself.
class DirectoryView
{
public:
    DirectoryView(int fd, uint64_t prefix, std::string tail)
        : fd_(fd)
        , prefix_(prefix)
        , tail_(std::move(tail))
    {
        Lz().error_init(&error_);
    }
    ~DirectoryView() { Lz().error_fini(&error_); }
    DirectoryView(const DirectoryView&) = delete;
    DirectoryView& operator=(const DirectoryView&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        return static_cast<DirectoryView*>(self)->command(data, len, cmd);
    }

private:
    uint64_t size() const { return prefix_ + tail_.size(); }

    zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd)
    {
        switch (cmd) {
        case ZIP_SOURCE_OPEN:
            pos_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<unsigned char*>(data), len);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            if (len < sizeof(zip_stat_t)) {
                Lz().error_set(&error_, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto* st = static_cast<zip_stat_t*>(data);
            Lz().stat_init(st);
            st->size = size();
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            return Lz().error_to_data(&error_, data, len);
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = Lz().source_seek_compute_offset(pos_, size(), data, len, &error_);
            if (to < 0)
                return -1;
            pos_ = static_cast<uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(pos_);
        case ZIP_SOURCE_SUPPORTS:
            return Lz().source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
        default:
            Lz().error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    zip_int64_t read(unsigned char* out, zip_uint64_t len)
    {
        uint64_t done = 0;
        while (done < len && pos_ < size()) {
            if (pos_ < prefix_) {
                const size_t want = static_cast<size_t>(std::min<uint64_t>(len - done, prefix_ - pos_));
                const ssize_t n = ::pread(fd_, out + done, want, static_cast<off_t>(pos_));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    Lz().error_set(&error_, ZIP_ER_READ, errno);
                    return -1;
                }
                if (n == 0)
                    break; // the file shrank: libzip sees the data end early
                done += static_cast<uint64_t>(n);
                pos_ += static_cast<uint64_t>(n);
            } else {
                const size_t from = static_cast<size_t>(pos_ - prefix_);
                const size_t take = static_cast<size_t>(std::min<uint64_t>(len - done, tail_.size() - from));
                std::memcpy(out + done, tail_.data() + from, take);
                done += take;
                pos_ += take;
            }
        }
        return static_cast<zip_int64_t>(done);
    }

    int fd_;
    uint64_t prefix_;
    std::string tail_;
    uint64_t pos_ = 0;
    zip_error_t error_;
};

void putLe(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Closes the last descriptor of an archive that was just replaced, on a thread of its own: the
// file system then frees the old archive's blocks and cached pages, long for a large one, and the
// caller need not wait for it.
void closeReplacedAside(int fd)
{
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd); // no thread to be had: here and now
    }
}

class Batch
{
public:
    // Above wholeDirectoryLimit records the archive's directory is not handed to libzip whole:
    // extraction opens libzip on views that hold only the records wanted.
    Batch(std::string archive, size_t wholeDirectoryLimit)
        : archive_(std::move(archive))
        , wholeDirectoryLimit_(wholeDirectoryLimit)
    {
    }
    ~Batch() { discard(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    const std::string& archive() const { return archive_; }
    const std::string& openError() const { return openError_; }

    ZipResult add(const std::string& file, bool storePath, bool dos83, int32_t action, int32_t level);
    bool extract(const std::string& rawName, int32_t occurrence, const std::string& destFolder, bool usePath,
        bool overwrite, int32_t action);
    bool remove(const std::string& rawName, int32_t occurrence);
    ZipResult extractAt(const EntryRef& entry, const std::string& destFolder, bool usePath, bool overwrite,
        int32_t action, const std::string& password);
    ZipResult removeAt(const EntryRef& entry);

    // Writes the staged changes; when they only removed entries, removal (if given) tells how the
    // kept ones moved.
    bool commit(std::string* why, std::optional<RemovalLayout>* removal);
    void discard()
    {
        if (za_)
            Lz().discard(za_);
        za_ = nullptr;
        namesLoaded_ = false;
        offsetsLoaded_ = false;
        byOffset_.clear();
        rawNames_.clear();
        closeView();
        closeWrite();
    }
    // Extractions to come (local header offsets): on a large archive, the records to load next.
    void expect(const std::vector<uint64_t>& localOffsets);

private:
    // Reading goes through libzip; writing through the rewrite, which copies kept entries as
    // they stand.
    bool openRead();
    // A large archive: its directory indexed by local header (true), read on views of a few
    // records each instead of being handed to libzip whole.
    bool indexDirectory(const std::string& target);
    // Opens libzip on a view holding the records of these local headers (those the directory
    // names); false when none of them is in the directory or libzip refuses the view.
    bool openView(const std::vector<uint64_t>& localOffsets);
    void closeView()
    {
        if (za_ && viewed_)
            Lz().discard(za_), za_ = nullptr;
        view_.reset();
        viewSlots_.clear();
        directory_.clear();
        directory_.shrink_to_fit();
        viewed_ = false;
        if (dirFd_ >= 0)
            ::close(dirFd_);
        dirFd_ = -1;
    }
    bool openWrite(bool create);
    void closeWrite()
    {
        if (wfd_ >= 0)
            ::close(wfd_);
        wfd_ = -1;
        writing_ = false;
        central_ = RawCentral {};
        plan_ = RewritePlan {};
        writeRawNames_.clear();
        writeTextNames_.clear();
        ownedNames_.clear();
        writeNames_ = {};
        writeNameBytes_ = {};
        writeTimes_ = {};
        writeFlags_ = {};
        writeNamesLoaded_ = false;
        writeRawNamesLoaded_ = false;
    }
    // The file the archive's name leads to (a link is followed), or empty with openError_ set.
    std::string resolveTarget();
    std::string openError_;
    void loadNames();
    void orderDuplicatesAsStored();
    // The local header offsets the central directory names, in libzip's numbering.
    std::vector<uint64_t> centralOffsets() const;
    // The entry stored under rawName, the occurrence-th of that name; -1 when there is none.
    zip_int64_t locate(const std::string& rawName, int32_t occurrence);
    // The entry whose local header starts at offset; -1 when the directory names none there.
    zip_int64_t locateAt(uint64_t offset);
    // Writes entry idx under the name shown (UTF-8) below destFolder.
    ZipResult extractIndex(zip_uint64_t idx, const std::string& shownName, const std::string& destFolder, bool usePath,
        bool overwrite, int32_t action, const std::string& password);
    ZipResult stage(const std::string& file, const std::string& name, int64_t existing, int32_t level);
    // The names of the directory being rewritten, as they decode (for adding) and as stored (for
    // deleting by name); each built on the first call that needs it. Both read the stored names
    // and times of the records once (a deletion by place needs neither).
    bool loadWriteRecords();
    void loadWriteNames();
    void loadWriteRawNames();
    // The time an entry of the rewrite records (slot: a record, or a new entry after them).
    time_t writeEntryTime(int64_t slot) const;

    std::string archive_;
    size_t wholeDirectoryLimit_;
    zip_t* za_ = nullptr;
    bool viewed_ = false; // the archive is large: za_ is a view of a few of its records
    int dirFd_ = -1; // the archive, open while views are read
    uint64_t directoryStart_ = 0; // where the directory starts (the end of the entries)
    std::vector<DirectorySpot> directory_; // sorted by local header
    std::unique_ptr<DirectoryView> view_; // what za_ reads, when viewed_
    std::vector<std::pair<uint64_t, zip_uint64_t>> viewSlots_; // local header -> libzip index, sorted
    bool namesLoaded_ = false;
    std::unordered_map<std::string, std::vector<zip_uint64_t>> rawNames_; // stored bytes -> entries
    bool offsetsLoaded_ = false;
    std::unordered_map<uint64_t, zip_uint64_t> byOffset_; // local header offset -> entry

    bool writing_ = false;
    int wfd_ = -1; // the archive being rewritten, -1 when it is created
    struct stat wst_ {
    };
    std::string target_;
    // The directory being rewritten: (local header offset, record), sorted, 16 bytes a record.
    RawCentral central_;
    RewritePlan plan_;
    // Per record, its stored name (a view into writeNameBytes_), its DOS date and time, its flags.
    std::vector<std::string_view> writeNames_;
    std::string writeNameBytes_;
    std::vector<uint32_t> writeTimes_;
    std::vector<uint16_t> writeFlags_;
    bool writeNamesLoaded_ = false;
    bool writeRawNamesLoaded_ = false;
    // Keys are views into the directory's bytes or into ownedNames_.
    std::unordered_map<std::string_view, std::vector<uint32_t>> writeRawNames_;
    std::unordered_map<std::string_view, int64_t> writeTextNames_; // decoded name -> record or new entry
    std::deque<std::string> ownedNames_; // decoded names, and the names of new entries

    Spool spool_;
    Deflater deflater_;
    std::vector<unsigned char> buffer_;
    ShortNameTable shortNames_;
};

std::string Batch::resolveTarget()
{
    // Only a plain file is an archive: a pipe or a device would block the open or never end,
    // a folder cannot be one. A link to an archive is followed, so that the new archive replaces
    // the file it points at and the link stays.
    std::string target = archive_;
    struct stat st;
    if (::lstat(archive_.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char* real = ::realpath(archive_.c_str(), nullptr);
            if (real) {
                target = real;
                std::free(real);
                if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                    openError_ = "n'est pas un fichier";
                    return {};
                }
            } else if (errno != ENOENT) {
                openError_ = std::strerror(errno); // a loop, a folder that cannot be searched
                return {};
            }
            // A link to nothing names no file: a new archive takes the link's place.
        } else if (!S_ISREG(st.st_mode)) {
            openError_ = "n'est pas un fichier";
            return {};
        }
    }
    return target;
}

bool Batch::openRead()
{
    if (za_ || viewed_)
        return true;
    const char* missing = nullptr;
    if (!LoadLibzip(&missing)) {
        openError_ = missing;
        return false;
    }
    const std::string target = resolveTarget();
    if (target.empty())
        return false;
    if (indexDirectory(target))
        return true;
    int err = 0;
    za_ = Lz().open(target.c_str(), ZIP_RDONLY, &err);
    if (!za_) {
        if (err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS) {
            openError_ = "n'est pas une archive ZIP valide";
        } else {
            zip_error_t ze;
            Lz().error_init_with_code(&ze, err);
            openError_ = Lz().error_strerror(&ze);
            Lz().error_fini(&ze);
        }
        return false;
    }
    return true;
}

bool Batch::openWrite(bool create)
{
    if (writing_)
        return true;
    target_ = resolveTarget();
    if (target_.empty())
        return false;
    const int fd = ::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT || !create) {
            openError_ = std::strerror(errno);
            return false;
        }
        writing_ = true; // a new archive
        return true;
    }
    std::string why;
    if (::fstat(fd, &wst_) != 0 || !S_ISREG(wst_.st_mode)) {
        ::close(fd);
        openError_ = "n'est pas un fichier";
        return false;
    }
    if (!ReadRawCentral(fd, static_cast<uint64_t>(wst_.st_size), central_, &why)) {
        ::close(fd);
        central_ = RawCentral {};
        openError_ = why;
        return false;
    }
    wfd_ = fd;
    writing_ = true;
    plan_.drop.assign(central_.count(), false);
    return true;
}

bool Batch::loadWriteRecords()
{
    if (!writeNames_.empty() || central_.count() == 0)
        return true;
    // The names together take less than the directory: reserved at once, so the views stay put
    // (pages never written cost nothing).
    writeNameBytes_.reserve(static_cast<size_t>(central_.length));
    writeNames_.resize(central_.count());
    writeTimes_.resize(central_.count());
    writeFlags_.resize(central_.count());
    std::string why;
    const bool read = WalkRawCentral(
        wfd_, central_,
        [&](const RawRecord& r) {
            const std::string_view name = r.name();
            if (writeNameBytes_.size() + name.size() > writeNameBytes_.capacity())
                return false;
            const size_t at = writeNameBytes_.size();
            writeNameBytes_.append(name);
            writeNames_[r.rank] = std::string_view(writeNameBytes_).substr(at, name.size());
            writeTimes_[r.rank] = (uint32_t { r.dosDate() } << 16) | r.dosTime();
            writeFlags_[r.rank] = r.flag();
            return true;
        },
        &why);
    if (!read) {
        writeNames_ = {};
        writeNameBytes_ = {};
        writeTimes_ = {};
        writeFlags_ = {};
        openError_ = why.empty() ? "répertoire central illisible" : why;
        return false;
    }
    return true;
}

void Batch::loadWriteNames()
{
    if (writeNamesLoaded_)
        return;
    writeNamesLoaded_ = true;
    const size_t n = writeNames_.size();
    writeTextNames_.reserve(n + plan_.entries.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string_view raw = writeNames_[i];
        const uint16_t flag = writeFlags_[i];
        // ASCII names, and names marked UTF-8, read as they are stored: no copy is made of them.
        if ((flag & 0x0800) == 0 && !isAscii(raw))
            writeTextNames_.emplace(ownedNames_.emplace_back(DecodeZipName(raw, flag)), static_cast<int64_t>(i));
        else
            writeTextNames_.emplace(raw, static_cast<int64_t>(i));
    }
}

void Batch::loadWriteRawNames()
{
    if (writeRawNamesLoaded_)
        return;
    writeRawNamesLoaded_ = true;
    // In order of the local headers: namesakes are told apart by where their headers stand.
    for (const auto& [offset, record] : central_.byOffset)
        writeRawNames_[writeNames_[record]].push_back(record);
}

time_t Batch::writeEntryTime(int64_t slot) const
{
    const size_t n = central_.count();
    if (slot >= static_cast<int64_t>(n))
        return plan_.entries[static_cast<size_t>(slot) - n].mtime;
    const uint32_t words = writeTimes_[static_cast<size_t>(slot)];
    return LocalTimeOf(DecodeDosDateTime(static_cast<uint16_t>(words >> 16), static_cast<uint16_t>(words)));
}

void Batch::loadNames()
{
    if (namesLoaded_)
        return;
    namesLoaded_ = true;
    const zip_int64_t n = Lz().get_num_entries(za_, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        if (const char* raw = Lz().get_name(za_, idx, ZIP_FL_ENC_RAW))
            rawNames_[raw].push_back(idx);
    }
    orderDuplicatesAsStored();
}

// Entries stored under the same name are told apart by their rank among the local headers (the
// order the control lists them in), while libzip numbers them in central-directory order. The two
// orders agree in archives written by ordinary tools, not always in crafted ones: rank each
// group by where its local headers stand.
std::vector<uint64_t> Batch::centralOffsets() const
{
    std::vector<uint64_t> offsets;
    const int fd = ::open(archive_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return offsets;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        quill::FdSource source(fd, static_cast<uint64_t>(st.st_size));
        offsets = quill::CentralLocalOffsets(source);
    }
    ::close(fd);
    return offsets;
}

void Batch::orderDuplicatesAsStored()
{
    bool duplicates = false;
    for (const auto& [name, indexes] : rawNames_)
        duplicates = duplicates || indexes.size() > 1;
    if (!duplicates)
        return;
    const std::vector<uint64_t> offsets = centralOffsets();
    // Only when our reading of the directory matches libzip's, entry for entry.
    if (offsets.size() != static_cast<size_t>(Lz().get_num_entries(za_, ZIP_FL_UNCHANGED)))
        return;
    for (auto& [name, indexes] : rawNames_) {
        if (indexes.size() < 2)
            continue;
        std::stable_sort(indexes.begin(), indexes.end(), [&](zip_uint64_t a, zip_uint64_t b) {
            const uint64_t oa = a < offsets.size() ? offsets[a] : UINT64_MAX;
            const uint64_t ob = b < offsets.size() ? offsets[b] : UINT64_MAX;
            return oa < ob;
        });
    }
}

zip_int64_t Batch::locate(const std::string& rawName, int32_t occurrence)
{
    loadNames();
    auto it = rawNames_.find(rawName);
    if (it == rawNames_.end() || occurrence < 0 || static_cast<size_t>(occurrence) >= it->second.size())
        return -1;
    return static_cast<zip_int64_t>(it->second[static_cast<size_t>(occurrence)]);
}

zip_int64_t Batch::locateAt(uint64_t offset)
{
    if (viewed_) {
        auto slot = [&]() -> zip_int64_t {
            const auto it
                = std::lower_bound(viewSlots_.begin(), viewSlots_.end(), std::make_pair(offset, zip_uint64_t(0)));
            return it != viewSlots_.end() && it->first == offset ? static_cast<zip_int64_t>(it->second) : -1;
        };
        zip_int64_t found = za_ ? slot() : -1;
        // Not announced: a view of this one record.
        if (found < 0 && openView({ offset }))
            found = slot();
        return found;
    }
    if (!offsetsLoaded_) {
        offsetsLoaded_ = true;
        const std::vector<uint64_t> offsets = centralOffsets();
        // Only when our reading of the directory matches libzip's, entry for entry.
        if (offsets.size() == static_cast<size_t>(Lz().get_num_entries(za_, ZIP_FL_UNCHANGED)))
            for (size_t i = 0; i < offsets.size(); ++i)
                byOffset_.emplace(offsets[i], static_cast<zip_uint64_t>(i));
    }
    const auto it = byOffset_.find(offset);
    return it == byOffset_.end() ? -1 : static_cast<zip_int64_t>(it->second);
}

bool Batch::indexDirectory(const std::string& target)
{
    const int fd = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::vector<DirectorySpot> spots;
    uint64_t start = UINT64_MAX;
    uint64_t end = 0;
    FdSource source(fd, static_cast<uint64_t>(st.st_size));
    bool packed = true;
    const bool found = WalkCentralDirectory(source, [&](const CentralSpot& c) {
        packed = packed && c.at <= DirectorySpot::kMaxPlace;
        spots.push_back(DirectorySpot { c.localOffset, (c.at << DirectorySpot::kLengthBits) | c.length });
        start = std::min(start, c.at);
        end = std::max(end, c.at + c.length);
    });
    // A small directory, or one our reading does not follow from end to end: libzip reads the
    // archive itself, and says what is wrong with it.
    if (!found || !packed || spots.size() <= wholeDirectoryLimit_ || start == UINT64_MAX) {
        ::close(fd);
        return false;
    }
    // Of records naming one header, the first in the directory (the lowest place) comes first.
    std::sort(spots.begin(), spots.end(), [](const DirectorySpot& a, const DirectorySpot& b) {
        return a.localOffset != b.localOffset ? a.localOffset < b.localOffset : a.place < b.place;
    });
    directory_ = std::move(spots);
    directoryStart_ = start;
    dirFd_ = fd;
    viewed_ = true;
    return true;
}

bool Batch::openView(const std::vector<uint64_t>& localOffsets)
{
    // The records wanted, once each, in directory order (the first naming each header).
    std::vector<const DirectorySpot*> wanted;
    wanted.reserve(localOffsets.size());
    for (uint64_t offset : localOffsets) {
        const auto it = std::lower_bound(directory_.begin(), directory_.end(), DirectorySpot { offset, 0 });
        if (it != directory_.end() && it->localOffset == offset)
            wanted.push_back(&*it);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty())
        return false; // the view open stays
    if (za_)
        Lz().discard(za_), za_ = nullptr;
    view_.reset();
    viewSlots_.clear();
    std::sort(wanted.begin(), wanted.end(),
        [](const DirectorySpot* a, const DirectorySpot* b) { return a->place < b->place; });

    std::string tail;
    for (const DirectorySpot* w : wanted) {
        const size_t at = tail.size();
        const uint32_t length = w->length();
        tail.resize(at + length);
        size_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(
                dirFd_, tail.data() + at + got, length - got, static_cast<off_t>(w->at() + static_cast<uint64_t>(got)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
    }
    // Zip64 end records name the directory wherever it stands and however many records it has.
    const uint64_t cdSize = tail.size();
    const uint64_t count = wanted.size();
    const uint64_t end64 = directoryStart_ + cdSize;
    putLe(tail, 0x06064B50, 4);
    putLe(tail, 44, 8); // the size of the rest of this record
    putLe(tail, 45, 2); // made by
    putLe(tail, 45, 2); // needed
    putLe(tail, 0, 4); // this disk
    putLe(tail, 0, 4); // the directory's disk
    putLe(tail, count, 8);
    putLe(tail, count, 8);
    putLe(tail, cdSize, 8);
    putLe(tail, directoryStart_, 8);
    putLe(tail, 0x07064B50, 4);
    putLe(tail, 0, 4);
    putLe(tail, end64, 8);
    putLe(tail, 1, 4);
    putLe(tail, 0x06054B50, 4);
    putLe(tail, 0, 4);
    putLe(tail, 0xFFFF, 2);
    putLe(tail, 0xFFFF, 2);
    putLe(tail, 0xFFFFFFFF, 4);
    putLe(tail, 0xFFFFFFFF, 4);
    putLe(tail, 0, 2);

    auto view = std::make_unique<DirectoryView>(dirFd_, directoryStart_, std::move(tail));
    zip_error_t error;
    Lz().error_init(&error);
    zip_source_t* source = Lz().source_function_create(&DirectoryView::callback, view.get(), &error);
    zip_t* za = source ? Lz().open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    Lz().error_fini(&error);
    if (!za) {
        if (source)
            Lz().source_free(source);
        return false;
    }
    if (static_cast<uint64_t>(Lz().get_num_entries(za, 0)) != count) {
        Lz().discard(za);
        return false;
    }
    za_ = za;
    view_ = std::move(view);
    viewSlots_.reserve(wanted.size());
    for (size_t i = 0; i < wanted.size(); ++i)
        viewSlots_.emplace_back(wanted[i]->localOffset, static_cast<zip_uint64_t>(i));
    std::sort(viewSlots_.begin(), viewSlots_.end());
    return true;
}

void Batch::expect(const std::vector<uint64_t>& localOffsets)
{
    if (openRead() && viewed_)
        openView(localOffsets);
}

ZipResult Batch::add(const std::string& file, bool storePath, bool dos83, int32_t action, int32_t level)
{
    struct stat st;
    if (::stat(file.c_str(), &st) != 0)
        return { ZipStatus::IoError, {}, errno };
    if (!S_ISREG(st.st_mode))
        return { ZipStatus::RefusedName, S_ISDIR(st.st_mode) ? "c'est un dossier" : "n'est pas un fichier ordinaire",
            0 };
    struct stat ast;
    if (::stat(archive_.c_str(), &ast) == 0 && ast.st_dev == st.st_dev && ast.st_ino == st.st_ino)
        return { ZipStatus::RefusedName, "c'est l'archive elle-même", 0 };
    const std::string name = dos83 ? shortNames_.Assign(file, storePath) : EntryNameForFile(file, storePath, false);
    if (name.empty())
        return { ZipStatus::RefusedName, "aucun nom d'entrée possible", 0 };
    if (!openWrite(true) || !loadWriteRecords())
        return { ZipStatus::Failed, openError_, 0 };
    loadWriteNames();

    int64_t existing = -1;
    if (auto it = writeTextNames_.find(name); it != writeTextNames_.end()) {
        const int64_t slot = it->second;
        if (slot >= static_cast<int64_t>(central_.count()) || !plan_.drop[static_cast<size_t>(slot)])
            existing = slot;
    }
    if (action == 2 && existing < 0)
        return { ZipStatus::Kept, "absent de l'archive : seules les entrées présentes sont rafraîchies", 0 };
    if ((action == 2 || action == 3) && existing >= 0) {
        // Entry times have a 2-second grain: compare the file's time on that grain.
        const time_t fileTime = st.st_mtime - (st.st_mtime % 2);
        if (fileTime <= writeEntryTime(existing))
            return { ZipStatus::Kept, "l'entrée de l'archive n'est pas plus ancienne", 0 };
    }
    return stage(file, name, existing, level);
}

ZipResult Batch::stage(const std::string& file, const std::string& name, int64_t existing, int32_t level)
{
    if (!spool_.ensure(folderOf(archive_)))
        return { ZipStatus::IoError, "fichier temporaire impossible à créer", errno };
    // Non-blocking: a file replaced by a pipe since the stat must not hang the open.
    const int in = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0)
        return { ZipStatus::IoError, {}, errno };
    struct stat fst;
    if (::fstat(in, &fst) != 0 || !S_ISREG(fst.st_mode)) {
        ::close(in);
        return { ZipStatus::RefusedName, "n'est pas un fichier ordinaire", 0 };
    }
    buffer_.resize(kBufferSize);
    const uint64_t offset = spool_.size;
    uint64_t length = 0; // written to the spool
    uint64_t size = 0; // read from the file
    uLong crc = crc32(0L, Z_NULL, 0);
    const bool deflated = level != 0;
    const int zlevel = std::clamp(level, 1, 9);
    int spoolError = 0;
    auto toSpool = [&](const unsigned char* p, size_t n) {
        size_t off = 0;
        while (off < n) {
            const ssize_t w = ::pwrite(
                spool_.fd(), p + off, n - off, static_cast<off_t>(offset + length + static_cast<uint64_t>(off)));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                spoolError = w < 0 ? errno : ENOSPC;
                return false;
            }
            off += static_cast<size_t>(w);
        }
        length += n;
        return true;
    };
    int readError = 0;
    bool ok = !deflated || deflater_.start(zlevel);
    while (ok) {
        const ssize_t n = ::read(in, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            readError = errno;
            ok = false;
            break;
        }
        const auto got = static_cast<size_t>(n);
        crc = crc32(crc, buffer_.data(), static_cast<uInt>(got));
        size += got;
        if (deflated)
            ok = deflater_.feed(buffer_.data(), got, n == 0, toSpool);
        else
            ok = toSpool(buffer_.data(), got);
        if (n == 0)
            break;
    }
    ::close(in);
    // On failure the next file reuses the slice.
    if (readError != 0)
        return { ZipStatus::IoError, {}, readError };
    if (spoolError != 0)
        return { ZipStatus::IoError, {}, spoolError };
    if (!ok)
        return { ZipStatus::Failed, "compression impossible", 0 };
    spool_.size = offset + length;

    NewEntry e;
    e.name = name;
    e.utf8 = !isAscii(name) && isUtf8(name);
    e.method = deflated ? 8 : 0;
    // The speed hint of the general purpose flags, as deflating writers set it.
    e.flag = !deflated ? 0 : zlevel < 3 ? 2 << 1 : zlevel > 7 ? 1 << 1 : 0;
    e.crc = static_cast<uint32_t>(crc);
    e.compressedSize = length;
    e.size = size;
    e.mtime = fst.st_mtime;
    e.externalAttributes = static_cast<uint32_t>(S_IFREG | (fst.st_mode & 0777)) << 16;
    e.dataFd = spool_.fd();
    e.dataOffset = offset;
    const size_t records = central_.count();
    const auto replaced
        = existing >= 0 ? plan_.replacement.find(static_cast<size_t>(existing)) : plan_.replacement.end();
    if (existing >= static_cast<int64_t>(records)) {
        plan_.entries[static_cast<size_t>(existing) - records] = std::move(e); // added twice in one batch
    } else if (replaced != plan_.replacement.end()) {
        plan_.entries[replaced->second] = std::move(e);
    } else {
        plan_.entries.push_back(std::move(e));
        const int64_t slot = static_cast<int64_t>(records + plan_.entries.size() - 1);
        if (existing >= 0)
            plan_.replacement.emplace(static_cast<size_t>(existing), plan_.entries.size() - 1);
        else if (writeNamesLoaded_)
            writeTextNames_[ownedNames_.emplace_back(name)] = slot;
    }
    return {};
}

bool Batch::extract(const std::string& rawName, int32_t occurrence, const std::string& destFolder, bool usePath,
    bool overwrite, int32_t action)
{
    if (!openRead())
        return false;
    const zip_int64_t found = locate(rawName, occurrence);
    if (found < 0)
        return false;
    const char* text = Lz().get_name(za_, static_cast<zip_uint64_t>(found), ZIP_FL_ENC_GUESS);
    if (!text || !SplitSafeName(rawName))
        return false;
    const ZipResult r
        = extractIndex(static_cast<zip_uint64_t>(found), text, destFolder, usePath, overwrite, action, {});
    return r.status == ZipStatus::Done && !r.nothingWritten;
}

ZipResult Batch::extractAt(const EntryRef& entry, const std::string& destFolder, bool usePath, bool overwrite,
    int32_t action, const std::string& password)
{
    if (!openRead())
        return { ZipStatus::Damaged, "n'est pas une archive ZIP lisible (" + openError_ + ")", 0 };
    const zip_int64_t found = locateAt(entry.localOffset);
    if (found < 0 && viewed_
        && std::binary_search(directory_.begin(), directory_.end(), DirectorySpot { entry.localOffset, 0 },
            [](const DirectorySpot& a, const DirectorySpot& b) { return a.localOffset < b.localOffset; }))
        return { ZipStatus::Damaged, "enregistrement du répertoire central illisible", 0 };
    if (found < 0)
        return { ZipStatus::Damaged, "absent du répertoire central de l'archive", 0 };
    const auto idx = static_cast<zip_uint64_t>(found);
    ZipResult result = extractIndex(
        idx, DecodeZipName(entry.rawName, entry.localFlag), destFolder, usePath, overwrite, action, password);
    zip_stat_t zs;
    if (result.status == ZipStatus::Done && entry.hasLocalCrc && Lz().stat_index(za_, idx, 0, &zs) == 0
        && (zs.valid & ZIP_STAT_CRC) && zs.crc != entry.localCrc)
        return { ZipStatus::Damaged,
            "le CRC de l'en-tête local diffère de celui du répertoire central (fichier écrit avec les données "
            "vérifiées par le répertoire central)",
            0 };
    return result;
}

namespace
{

ZipResult DataError(int code, bool encrypted)
{
    switch (code) {
    case ZIP_ER_WRONGPASSWD:
        return { ZipStatus::WrongPassword, {}, 0 };
    case ZIP_ER_NOPASSWD:
        return { ZipStatus::NoPassword, {}, 0 };
    case ZIP_ER_ENCRNOTSUPP:
        return { ZipStatus::Unsupported, "méthode de chiffrement inconnue", 0 };
    case ZIP_ER_COMPNOTSUPP:
        return { ZipStatus::Unsupported, {}, 0 };
    case ZIP_ER_CRC:
        // A traditional password passes its one-byte check by chance one time in 256.
        return encrypted ? ZipResult { ZipStatus::WrongPassword, {}, 0 }
                         : ZipResult { ZipStatus::Damaged, "CRC incorrect", 0 };
    case ZIP_ER_EOF:
    case ZIP_ER_READ:
        return { ZipStatus::Damaged, "données tronquées", 0 };
    default:
        return { ZipStatus::Damaged, "données compressées invalides", 0 };
    }
}

} // namespace

ZipResult Batch::extractIndex(zip_uint64_t idx, const std::string& shownName, const std::string& destFolder,
    bool usePath, bool overwrite, int32_t action, const std::string& password)
{
    // Links are never created. Pipes and devices recorded by the writer are written as plain
    // files holding their data, as other tools do; folders are made only with their paths.
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    mode_t type = 0;
    if (Lz().file_get_external_attributes(za_, idx, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
        type = static_cast<mode_t>((attributes >> 16) & S_IFMT);
    if (type == S_IFLNK)
        return { ZipStatus::RefusedLink, "les liens symboliques ne sont pas créés", 0 };

    const std::optional<SafeName> safe = SplitSafeName(shownName);
    if (!safe)
        return { ZipStatus::RefusedName, {}, 0 };
    const std::string dest = destFolder.empty() ? std::string(".") : destFolder;
    if (safe->isFolder || type == S_IFDIR) {
        if (!usePath)
            return { ZipStatus::Done, {}, 0, true }; // nothing to write for a folder without its path
        errno = 0;
        if (SafeMakeFolders(dest, safe->parts, nullptr))
            return {};
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR || err == 0)
            return { ZipStatus::RefusedName, "un lien ou un fichier occupe ce chemin", 0 };
        return { ZipStatus::IoError, {}, err };
    }

    zip_stat_t zs;
    if (Lz().stat_index(za_, idx, 0, &zs) != 0)
        return { ZipStatus::Damaged, "en-tête illisible", 0 };
    const time_t entryTime = (zs.valid & ZIP_STAT_MTIME) ? zs.mtime : 0;
    const bool encrypted = (zs.valid & ZIP_STAT_ENCRYPTION_METHOD) && zs.encryption_method != ZIP_EM_NONE;

    std::vector<std::string> parts = usePath ? safe->parts : std::vector<std::string> { safe->parts.back() };
    errno = 0;
    std::unique_ptr<SafeOutputFile> out = SafeOutputFile::Create(dest, parts, nullptr);
    if (!out) {
        const int err = errno;
        if (err == ELOOP || err == ENOTDIR || err == 0)
            return { ZipStatus::RefusedName, "un lien ou un fichier occupe un dossier du chemin", 0 };
        return { ZipStatus::IoError, {}, err };
    }
    switch (out->targetKind()) {
    case TargetKind::None:
        if (action == 2)
            return { ZipStatus::Kept, "seuls les fichiers existants sont mis à jour", 0 };
        break;
    case TargetKind::File:
        if (!overwrite)
            return { ZipStatus::Kept, {}, 0 };
        if ((action == -1 || action == 2 || action == 3) && out->targetModificationTime() >= entryTime)
            return { ZipStatus::Kept, "le fichier existant n'est pas plus ancien", 0 };
        break;
    default: // a folder, a link or something else: never replaced
        return { ZipStatus::RefusedName, "un dossier ou un lien porte ce nom", 0 };
    }

    if (encrypted && password.empty())
        return { ZipStatus::NoPassword, {}, 0 };
    zip_file_t* zf
        = encrypted ? Lz().fopen_index_encrypted(za_, idx, 0, password.c_str()) : Lz().fopen_index(za_, idx, 0);
    if (!zf) {
        ZipResult r = DataError(Lz().error_code_zip(Lz().get_error(za_)), encrypted);
        Lz().error_clear(za_);
        if (r.status == ZipStatus::Unsupported && r.detail.empty())
            r.detail = "méthode " + std::to_string((zs.valid & ZIP_STAT_COMP_METHOD) ? zs.comp_method : 0);
        return r;
    }
    buffer_.resize(kBufferSize);
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t total = 0;
    ZipResult result;
    for (;;) {
        const zip_int64_t n = Lz().fread(zf, buffer_.data(), buffer_.size());
        if (n < 0) {
            result = DataError(Lz().error_code_zip(Lz().file_get_error(zf)), encrypted);
            break;
        }
        if (n == 0)
            break;
        crc = crc32(crc, buffer_.data(), static_cast<uInt>(n));
        total += static_cast<uint64_t>(n);
        if (!out->write(buffer_.data(), static_cast<size_t>(n))) {
            result = { ZipStatus::IoError, {}, errno };
            break;
        }
    }
    if (Lz().fclose(zf) != 0 && result.status == ZipStatus::Done)
        result = DataError(ZIP_ER_CRC, encrypted);
    if (result.status == ZipStatus::Done && (zs.valid & ZIP_STAT_SIZE) && total != zs.size)
        result = { ZipStatus::Damaged, "taille différente de celle annoncée", 0 };
    if (result.status == ZipStatus::Done && (zs.valid & ZIP_STAT_CRC) && static_cast<uint32_t>(crc) != zs.crc)
        result = DataError(ZIP_ER_CRC, encrypted);
    if (result.status != ZipStatus::Done)
        return result; // the temporary file goes with out
    out->setModificationTime(entryTime);
    errno = 0;
    if (!out->commit(overwrite, nullptr)) {
        const int err = errno;
        if (err == 0 || err == EEXIST)
            return { ZipStatus::Kept, {}, 0 };
        return { ZipStatus::IoError, {}, err };
    }
    return {};
}

bool Batch::remove(const std::string& rawName, int32_t occurrence)
{
    if (!openWrite(false) || !loadWriteRecords())
        return false;
    loadWriteRawNames();
    const auto it = writeRawNames_.find(rawName);
    if (it == writeRawNames_.end() || occurrence < 0 || static_cast<size_t>(occurrence) >= it->second.size())
        return false;
    const uint32_t r = it->second[static_cast<size_t>(occurrence)];
    if (plan_.drop[r])
        return false;
    plan_.drop[r] = true;
    return true;
}

ZipResult Batch::removeAt(const EntryRef& entry)
{
    if (!openWrite(false))
        return { ZipStatus::Damaged, "n'est pas une archive ZIP modifiable (" + openError_ + ")", 0 };
    const auto& byOffset = central_.byOffset;
    const auto it = std::lower_bound(byOffset.begin(), byOffset.end(), std::make_pair(entry.localOffset, uint32_t(0)));
    if (it == byOffset.end() || it->first != entry.localOffset)
        return { ZipStatus::NotFound, "absent du répertoire central de l'archive", 0 };
    if (plan_.drop[it->second])
        return { ZipStatus::NotFound, {}, 0 };
    plan_.drop[it->second] = true;
    return {};
}

bool Batch::commit(std::string* why, std::optional<RemovalLayout>* removal)
{
    const bool changed = writing_
        && (!plan_.entries.empty() || std::find(plan_.drop.begin(), plan_.drop.end(), true) != plan_.drop.end());
    if (!changed) {
        discard();
        return true;
    }
    // The archive must still be the one the changes were made on.
    struct stat now;
    if (wfd_ >= 0
        && (::stat(target_.c_str(), &now) != 0 || now.st_ino != wst_.st_ino || now.st_dev != wst_.st_dev
            || now.st_size != wst_.st_size || now.st_mtim.tv_sec != wst_.st_mtim.tv_sec
            || now.st_mtim.tv_nsec != wst_.st_mtim.tv_nsec)) {
        if (why)
            *why = "l'archive a été modifiée entre-temps";
        discard();
        return false;
    }
    bool ok = true;
    const bool empty
        = plan_.entries.empty() && std::find(plan_.drop.begin(), plan_.drop.end(), false) == plan_.drop.end();
    if (empty) {
        // An archive left without entries is removed.
        if (::unlink(target_.c_str()) != 0) {
            ok = false;
            if (why)
                *why = std::strerror(errno);
        }
    } else {
        const bool removalOnly = wfd_ >= 0 && plan_.entries.empty() && plan_.replacement.empty();
        RewriteLayout layout;
        ok = RewriteArchive(wfd_, central_, plan_, target_, why, removal && removalOnly ? &layout : nullptr);
        if (ok && wfd_ >= 0) {
            closeReplacedAside(wfd_);
            wfd_ = -1;
        }
        if (ok && removal && removalOnly) {
            RemovalLayout& r = removal->emplace();
            r.before = StampOf(wst_);
            r.after = StampOf(layout.written);
            r.recordsBefore = central_.count();
            r.runs = std::move(layout.runs);
        }
    }
    discard();
    return ok;
}

class LibzipEngine final : public ZipEngine
{
    size_t wholeDirectoryLimit_;

    void endBatch()
    {
        if (batch_)
            lastOpenError_ = batch_->openError();
        batch_.reset();
    }
    std::string lastOpenError_;
    std::optional<RemovalLayout> lastRemoval_;

public:
    explicit LibzipEngine(size_t wholeDirectoryLimit)
        : wholeDirectoryLimit_(wholeDirectoryLimit)
    {
    }
    ~LibzipEngine() override = default;

    void BeginBatch(const std::string& archive) override
    {
        lastOpenError_.clear();
        lastRemoval_.reset();
        batch_ = std::make_unique<Batch>(archive, wholeDirectoryLimit_);
    }

    bool CommitBatch(std::string* why) override
    {
        if (!batch_)
            return true;
        lastRemoval_.reset();
        const bool ok = batch_->commit(why, &lastRemoval_);
        endBatch();
        return ok;
    }

    const RemovalLayout* LastRemoval() const override { return lastRemoval_ ? &*lastRemoval_ : nullptr; }

    void AbandonBatch() override { endBatch(); }

    std::string ArchiveError() const override { return batch_ ? batch_->openError() : lastOpenError_; }

    int16_t AddFile(const std::string& archive, const std::string& file, int32_t storePathInfo, int32_t useDos83,
        int32_t action, int32_t level) override
    {
        return AddEntry(archive, file, storePathInfo != 0, useDos83 != 0, action, level).status == ZipStatus::Done ? 1
                                                                                                                   : 0;
    }

    ZipResult AddEntry(const std::string& archive, const std::string& file, bool storePath, bool dos83, int32_t action,
        int32_t level) override
    {
        return runResult(archive, [&](Batch& b) { return b.add(file, storePath, dos83, action, level); });
    }

    int16_t ExtractFile(const std::string& archive, const std::string& entryName, const std::string& destFolder,
        int32_t usePathInfo, int32_t overwrite, int32_t action, int32_t occurrence) override
    {
        return run(archive, [&](Batch& b) {
            return b.extract(entryName, occurrence, destFolder, usePathInfo != 0, overwrite != 0, action);
        });
    }

    int16_t DeleteFile(const std::string& archive, const std::string& entryName, int32_t occurrence) override
    {
        return run(archive, [&](Batch& b) { return b.remove(entryName, occurrence); });
    }

    ZipResult ExtractEntry(const std::string& archive, const EntryRef& entry, const std::string& destFolder,
        bool usePathInfo, bool overwrite, int32_t action, const std::string& password) override
    {
        return runResult(archive,
            [&](Batch& b) { return b.extractAt(entry, destFolder, usePathInfo, overwrite, action, password); });
    }

    void ExpectEntries(const std::string& archive, const std::vector<uint64_t>& localOffsets) override
    {
        if (batch_ && batch_->archive() == archive)
            batch_->expect(localOffsets);
    }

    ZipResult DeleteEntry(const std::string& archive, const EntryRef& entry) override
    {
        return runResult(archive, [&](Batch& b) { return b.removeAt(entry); });
    }

private:
    template<class F> ZipResult runResult(const std::string& archive, F call)
    {
        if (batch_ && batch_->archive() == archive)
            return call(*batch_);
        Batch once(archive, wholeDirectoryLimit_);
        ZipResult r = call(once);
        std::string why;
        if (r.status == ZipStatus::Done && !once.commit(&why, nullptr))
            r = { ZipStatus::Failed, why, 0 };
        return r;
    }

    template<class F> int16_t run(const std::string& archive, F call)
    {
        if (batch_ && batch_->archive() == archive)
            return call(*batch_) ? 1 : 0;
        // Outside a batch the call is written at once.
        Batch once(archive, wholeDirectoryLimit_);
        const bool ok = call(once);
        return ok && once.commit(nullptr, nullptr) ? 1 : 0;
    }

    std::unique_ptr<Batch> batch_;
};

} // namespace

std::unique_ptr<ZipEngine> CreateLibzipEngine(size_t wholeDirectoryLimit)
{
    return std::make_unique<LibzipEngine>(wholeDirectoryLimit);
}

} // namespace quill
