/*
 * Lists cabinets and extracts them through libmspack, with all of libmspack's file access routed
 * through a private mspack_system whose handles read a path, a borrowed descriptor or a byte
 * buffer, and write only into the current extraction's sink. CabReader::Impl holds the state those
 * callbacks share: the key that stands for the main source, the joined volumes, and the sink with
 * its byte count. load searches the source, joins the volumes found beside a path, and fills
 * entries_ and Impl::files in step, so an entry's index also picks its libmspack file. extract and
 * extractToFolder depend on that pairing and are only meaningful after one of the open calls.
 */
#include "platform/cabinet/cabreader.h"

#include "common/dosdate.h"
#include "common/namecodec.h"
#include "common/safepath.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mspack.h>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace quill::cab
{

namespace
{

void setWhy(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

// Turns a libmspack error code into the text used in the reasons this reader returns; codes it
// does not list read as an unknown cabinet error.
const char* mspackErrorText(int code)
{
    switch (code) {
    case MSPACK_ERR_OK:
        return "no error";
    case MSPACK_ERR_ARGS:
        return "bad arguments";
    case MSPACK_ERR_OPEN:
        return "cannot open the file";
    case MSPACK_ERR_READ:
        return "read error (file truncated?)";
    case MSPACK_ERR_WRITE:
        return "write error";
    case MSPACK_ERR_SEEK:
        return "seek error";
    case MSPACK_ERR_NOMEMORY:
        return "out of memory";
    case MSPACK_ERR_SIGNATURE:
        return "not a cabinet";
    case MSPACK_ERR_DATAFORMAT:
        return "invalid cabinet data";
    case MSPACK_ERR_CHECKSUM:
        return "data block checksum mismatch";
    case MSPACK_ERR_DECRUNCH:
        return "decompression error";
    default:
        return "unknown cabinet error";
    }
}

// UTF-8 with every invalid byte replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // A length of 0 marks an invalid sequence: only that one byte is replaced and the scan
        // moves on by one, so the bytes after it are read again as a possible sequence start.
        size_t n = Utf8SequenceLength(s, i);
        if (n == 0) {
            AppendUtf8(out, 0xFFFD);
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// The one handle type our mspack_system hands out.
struct Handle {
    // Memory reads the buffer of openMemory, Descriptor reads the caller's duplicated descriptor,
    // File reads a descriptor opened here, and Output forwards bytes to the owner's sink.
    enum Kind { File, Memory, Descriptor, Output } kind = File;
    int fd = -1; // File: owned; Descriptor: the reader's, borrowed
    const uint8_t* data = nullptr;
    off_t size = 0;
    off_t pos = 0;
    CabReader::Impl* owner = nullptr; // Output: where the bytes go
};

struct System;

} // namespace

struct CabReader::Impl {
    Impl();
    ~Impl();

    System* system = nullptr;
    mscab_decompressor* cabd = nullptr;
    mscabd_cabinet* head = nullptr; // search results; owns every volume merged into them
    std::vector<mscabd_file*> files;

    // What the keys given to libmspack stand for.
    std::string key; // the name handed to libmspack for the main file
    std::deque<std::string> volumeKeys; // names of the other volumes (stable storage)
    std::string missingVolume; // the first volume of a set named but not found
    std::vector<uint8_t> memory; // source bytes of openMemory
    int descriptor = -1; // source of openDescriptor
    enum Source { FromPath, FromMemory, FromDescriptor } source = FromPath;

    // The current output of an extraction.
    const Sink* sink = nullptr;
    uint64_t written = 0;
    bool sinkStopped = false;

    void reset();
};

namespace
{

struct System {
    mspack_system base;
    CabReader::Impl* owner;
};

// Works because System begins with its mspack_system, so the pointer libmspack passes back is also
// the System that holds owner.
CabReader::Impl* ownerOf(mspack_system* self)
{
    return reinterpret_cast<System*>(self)->owner;
}

mspack_file* sysOpen(mspack_system* self, const char* filename, int mode)
{
    CabReader::Impl* d = ownerOf(self);
    auto h = new Handle;
    // Write handles are given only while extract has set a sink; the file name asked for is
    // ignored, since every write goes to that sink.
    if (mode == MSPACK_SYS_OPEN_WRITE) {
        if (!d->sink) {
            delete h;
            return nullptr;
        }
        h->kind = Handle::Output;
        h->owner = d;
        return reinterpret_cast<mspack_file*>(h);
    }
    if (mode != MSPACK_SYS_OPEN_READ) {
        delete h;
        return nullptr;
    }
    // The memory and descriptor sources answer only to the exact key load passed, so that key
    // never reaches ::open; any other name falls through to a real path.
    if (d->source == CabReader::Impl::FromMemory && d->key == filename) {
        h->kind = Handle::Memory;
        h->data = d->memory.data();
        h->size = static_cast<off_t>(d->memory.size());
        return reinterpret_cast<mspack_file*>(h);
    }
    if (d->source == CabReader::Impl::FromDescriptor && d->key == filename) {
        struct stat st;
        if (fstat(d->descriptor, &st) != 0) {
            delete h;
            return nullptr;
        }
        h->kind = Handle::Descriptor;
        h->fd = d->descriptor;
        h->size = st.st_size;
        return reinterpret_cast<mspack_file*>(h);
    }
    // A real path: the main file or a volume found beside it.
    int fd = ::open(filename, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        delete h;
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        delete h;
        return nullptr;
    }
    h->kind = Handle::File;
    h->fd = fd;
    h->size = st.st_size;
    return reinterpret_cast<mspack_file*>(h);
}

void sysClose(mspack_file* file)
{
    auto h = reinterpret_cast<Handle*>(file);
    if (!h)
        return;
    // Only File handles own their descriptor; a Descriptor handle's fd is closed by reset, not
    // here.
    if (h->kind == Handle::File && h->fd >= 0)
        ::close(h->fd);
    delete h;
}

int sysRead(mspack_file* file, void* buffer, int bytes)
{
    auto h = reinterpret_cast<Handle*>(file);
    if (!h || bytes < 0 || h->kind == Handle::Output)
        return -1;
    if (h->kind == Handle::Memory) {
        // Reads are clamped to what remains: with size 100 and pos 90, a request for 20 bytes
        // copies 10, and a later read returns 0.
        off_t avail = h->pos < h->size ? h->size - h->pos : 0;
        size_t n = static_cast<size_t>(std::min<off_t>(avail, bytes));
        if (n)
            std::memcpy(buffer, h->data + h->pos, n);
        h->pos += static_cast<off_t>(n);
        return static_cast<int>(n);
    }
    // File and descriptor alike: positioned reads keep the descriptor's own offset untouched.
    char* p = static_cast<char*>(buffer);
    int total = 0;
    // Loops until the request is met, EINTR is retried, and a short count is returned only at end
    // of file.
    while (total < bytes) {
        ssize_t n = ::pread(h->fd, p + total, static_cast<size_t>(bytes - total), h->pos);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        total += static_cast<int>(n);
        h->pos += n;
    }
    return total;
}

int sysWrite(mspack_file* file, void* buffer, int bytes)
{
    auto h = reinterpret_cast<Handle*>(file);
    if (!h || bytes < 0 || h->kind != Handle::Output || !h->owner->sink)
        return -1;
    CabReader::Impl* d = h->owner;
    // A sink that returns false marks the stop so extract can report the output as refused instead
    // of libmspack's write error.
    if (!(*d->sink)(static_cast<const uint8_t*>(buffer), static_cast<size_t>(bytes))) {
        d->sinkStopped = true;
        return -1;
    }
    d->written += static_cast<uint64_t>(bytes);
    return bytes;
}

int sysSeek(mspack_file* file, off_t offset, int mode)
{
    auto h = reinterpret_cast<Handle*>(file);
    if (!h || h->kind == Handle::Output)
        return -1;
    off_t base = 0;
    switch (mode) {
    case MSPACK_SYS_SEEK_START:
        base = 0;
        break;
    case MSPACK_SYS_SEEK_CUR:
        base = h->pos;
        break;
    case MSPACK_SYS_SEEK_END:
        base = h->size;
        break;
    default:
        return -1;
    }
    off_t target = base + offset;
    // Positions outside 0..size are refused: with size 100, SEEK_END with -10 lands at 90, but
    // SEEK_END with +1 fails.
    if (target < 0 || target > h->size)
        return -1;
    h->pos = target;
    return 0;
}

off_t sysTell(mspack_file* file)
{
    auto h = reinterpret_cast<Handle*>(file);
    return h ? h->pos : -1;
}

// libmspack's warnings (truncated files, odd sets) only explain failures it reports anyway.
void sysMessage(mspack_file*, const char*, ...) { }

void* sysAlloc(mspack_system*, size_t bytes)
{
    // malloc(0) may return null, which libmspack would take as out of memory, so an empty request
    // gets one byte.
    return std::malloc(bytes ? bytes : 1);
}

void sysFree(void* ptr)
{
    std::free(ptr);
}

void sysCopy(void* src, void* dest, size_t bytes)
{
    // libmspack passes the source first; memmove also copes with overlapping ranges.
    std::memmove(dest, src, bytes);
}

} // namespace

CabReader::Impl::Impl()
{
    system = new System;
    // Zeroed first so any mspack_system member not set below starts out null.
    std::memset(system, 0, sizeof(System));
    system->base.open = sysOpen;
    system->base.close = sysClose;
    system->base.read = sysRead;
    system->base.write = sysWrite;
    system->base.seek = sysSeek;
    system->base.tell = sysTell;
    system->base.message = sysMessage;
    system->base.alloc = sysAlloc;
    system->base.free = sysFree;
    system->base.copy = sysCopy;
    system->base.null_ptr = nullptr;
    system->owner = this;
}

CabReader::Impl::~Impl()
{
    reset();
    delete system;
}

void CabReader::Impl::reset()
{
    // The cabinets are closed through the decompressor before it is destroyed, because the close
    // call needs it.
    if (cabd) {
        if (head)
            cabd->close(cabd, head);
        mspack_destroy_cab_decompressor(cabd);
    }
    cabd = nullptr;
    head = nullptr;
    files.clear();
    volumeKeys.clear();
    missingVolume.clear();
    memory.clear();
    // shrink_to_fit gives the memory source's bytes back instead of only emptying the vector.
    memory.shrink_to_fit();
    // The descriptor closed here is the duplicate made by openDescriptor, never the caller's.
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    key.clear();
    source = FromPath;
}

std::string CabNameToUtf8(std::string_view raw, bool utf8Flag)
{
    std::string out;
    // Names without the UTF-8 attribute that are still valid UTF-8 are kept as they are; only
    // invalid ones are read as ISO-8859-1, each byte one code point, so byte 0xE9 becomes U+00E9,
    // two bytes in UTF-8.
    if (utf8Flag || IsValidUtf8(raw)) {
        out = sanitizeUtf8(raw);
    } else {
        for (unsigned char c : raw)
            AppendUtf8(out, c);
    }
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

CabReader::CabReader()
    : d(std::make_unique<Impl>())
{
}

CabReader::~CabReader() = default;

void CabReader::close()
{
    d->reset();
    entries_.clear();
}

bool CabReader::openFile(const std::string& path, std::string* why)
{
    close();
    struct stat st;
    // The stat check lets a missing path or a folder fail with a plain reason before libmspack is
    // started; only a real path looks beside it for other volumes.
    if (::stat(path.c_str(), &st) != 0) {
        setWhy(why, path + ": " + std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        setWhy(why, path + ": not a file");
        return false;
    }
    d->source = Impl::FromPath;
    return load(path, true, why);
}

bool CabReader::openMemory(const uint8_t* data, size_t size, std::string* why)
{
    close();
    d->source = Impl::FromMemory;
    // With size 0 nothing is copied, so data may be null; the empty buffer then reads as end of
    // file and the search finds no cabinet.
    if (size)
        d->memory.assign(data, data + size);
    return load("\x01"
                "memory",
        false, why);
}

bool CabReader::openDescriptor(int fd, std::string* why)
{
    close();
    // The duplicate is close-on-exec and owned by the reader; since reads use pread, the caller's
    // descriptor keeps its own offset.
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        setWhy(why, std::strerror(errno));
        return false;
    }
    d->descriptor = own;
    d->source = Impl::FromDescriptor;
    return load("\x01"
                "descriptor",
        false, why);
}

namespace
{

// A cabinet header that declares no file at all: libmspack refuses it, but it is a valid,
// empty cabinet. Only accepted when it is the whole file.
bool isEmptyCabinet(mspack_system* sys, const char* key)
{
    mspack_file* fh = sys->open(sys, key, MSPACK_SYS_OPEN_READ);
    if (!fh)
        return false;
    unsigned char hdr[36];
    bool empty = false;
    // Reads the fixed 36-byte cabinet header: cabinet size at offset 8, file count at 28, flags at
    // 30, major version at 25; flags may hold only the three low bits.
    if (sys->read(fh, hdr, sizeof hdr) == static_cast<int>(sizeof hdr) && std::memcmp(hdr, "MSCF", 4) == 0) {
        auto u16 = [&](int o) { return static_cast<unsigned>(hdr[o] | (hdr[o + 1] << 8)); };
        auto u32 = [&](int o) { return static_cast<unsigned>(u16(o) | (u16(o + 2) << 16)); };
        unsigned cabSize = u32(8);
        unsigned files = u16(28);
        unsigned flags = u16(30);
        off_t length = sys->seek(fh, 0, MSPACK_SYS_SEEK_END) == 0 ? sys->tell(fh) : -1;
        // The size field must equal the file's length, so an empty header followed by more bytes
        // is not taken as an empty cabinet.
        empty = files == 0 && (flags & ~7u) == 0 && hdr[25] == 1 && static_cast<off_t>(cabSize) == length;
    }
    sys->close(fh);
    return empty;
}

// Finds a volume named by a cabinet header in folder, without regard to case, as the tools
// that made the set expect; only the name's last part counts, so it never leaves folder.
std::string findVolume(const std::string& folder, const char* name)
{
    if (!name)
        return {};
    std::string_view n(name);
    // Anything before the last "/", "\" or ":" is dropped, so "..\\vol2.cab" is looked up as
    // "vol2.cab" inside folder.
    size_t cut = n.find_last_of("/\\:");
    if (cut != std::string_view::npos)
        n.remove_prefix(cut + 1);
    if (n.empty() || n == "." || n == "..")
        return {};
    std::string wanted(n);
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (dirent* e = readdir(dir)) {
        // A name that differs only in case is kept as a candidate, but the scan goes on in case an
        // exact match follows.
        if (strcasecmp(e->d_name, wanted.c_str()) == 0) {
            std::string candidate = folder + "/" + e->d_name;
            struct stat st;
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                found = candidate;
                if (wanted == e->d_name)
                    break; // an exact match wins
            }
        }
    }
    closedir(dir);
    return found;
}

std::pair<dev_t, ino_t> fileId(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return { 0, 0 };
    return { st.st_dev, st.st_ino };
}

} // namespace

bool CabReader::load(const std::string& key, bool lookBeside, std::string* why)
{
    // Set before searching because sysOpen compares each name libmspack opens against this key.
    d->key = key;
    d->cabd = mspack_create_cab_decompressor(&d->system->base);
    if (!d->cabd) {
        setWhy(why, "cannot start the cabinet reader");
        d->reset();
        return false;
    }
    d->head = d->cabd->search(d->cabd, d->key.c_str());
    if (!d->head) {
        int err = d->cabd->last_error(d->cabd);
        // A null result with no error is a valid, empty cabinet only if the header check passes;
        // then head stays null, no entries are listed and extract reports no such file.
        if (err == MSPACK_ERR_OK && isEmptyCabinet(&d->system->base, d->key.c_str()))
            return true;
        setWhy(why, err == MSPACK_ERR_OK ? std::string("no cabinet found") : mspackErrorText(err));
        d->reset();
        return false;
    }

    if (lookBeside) {
        std::string folder = key;
        size_t slash = folder.rfind('/');
        // The folder is the key's part before the last slash: "a/b.cab" gives "a", "b.cab" gives
        // "." and "/b.cab" gives "/".
        folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
        // Volumes are tracked by device and inode, so a set that names itself, loops back, or
        // reaches one file by two names stops instead of being joined twice.
        std::set<std::pair<dev_t, ino_t>> seen { fileId(key) };
        // The keys must outlive the cabinets and never move: libmspack keeps the pointers.
        for (mscabd_cabinet* cab = d->head; cab; cab = cab->next) {
            // Previous volumes, then the next ones, each joined to the end of the chain.
            mscabd_cabinet* first = cab;
            // The 500-volume cap bounds the walk for headers that chain volumes without end.
            while ((first->flags & MSCAB_HDR_PREVCAB) && !first->prevcab && d->volumeKeys.size() < 500) {
                std::string path = findVolume(folder, first->prevname);
                // Only the first volume that cannot be found or opened is recorded; a later
                // failure keeps that earlier name.
                if (path.empty() && d->missingVolume.empty() && first->prevname)
                    d->missingVolume = first->prevname;
                if (path.empty() || !seen.insert(fileId(path)).second)
                    break;
                d->volumeKeys.push_back(path);
                mscabd_cabinet* prev = d->cabd->open(d->cabd, d->volumeKeys.back().c_str());
                if (!prev) {
                    if (d->missingVolume.empty() && first->prevname)
                        d->missingVolume = first->prevname;
                    break;
                }
                // A volume that cannot be joined is closed here, since only joined volumes are
                // released with the head.
                if (d->cabd->prepend(d->cabd, first, prev) != MSPACK_ERR_OK) {
                    d->cabd->close(d->cabd, prev);
                    break;
                }
                first = prev;
            }
            mscabd_cabinet* last = cab;
            while ((last->flags & MSCAB_HDR_NEXTCAB) && !last->nextcab && d->volumeKeys.size() < 500) {
                std::string path = findVolume(folder, last->nextname);
                if (path.empty() && d->missingVolume.empty() && last->nextname)
                    d->missingVolume = last->nextname;
                if (path.empty() || !seen.insert(fileId(path)).second)
                    break;
                d->volumeKeys.push_back(path);
                mscabd_cabinet* next = d->cabd->open(d->cabd, d->volumeKeys.back().c_str());
                if (!next) {
                    if (d->missingVolume.empty() && last->nextname)
                        d->missingVolume = last->nextname;
                    break;
                }
                if (d->cabd->append(d->cabd, last, next) != MSPACK_ERR_OK) {
                    d->cabd->close(d->cabd, next);
                    break;
                }
                last = next;
            }
        }
    }

    // Every cabinet of a joined set shares one file list: list each set once.
    std::set<mscabd_file*> listed;
    // entries_ and d->files are pushed in step, so an entry's index also selects its mscabd_file
    // in extract.
    for (mscabd_cabinet* cab = d->head; cab; cab = cab->next) {
        if (!cab->files || listed.count(cab->files))
            continue;
        listed.insert(cab->files);
        for (mscabd_file* f = cab->files; f; f = f->next) {
            CabEntry e;
            e.rawName = f->filename ? f->filename : "";
            e.utf8Flag = (f->attribs & MSCAB_ATTRIB_UTF_NAME) != 0;
            e.size = f->length;
            e.attribs = f->attribs;
            e.year = f->date_y;
            e.month = f->date_m;
            e.day = f->date_d;
            e.hour = f->time_h;
            e.minute = f->time_m;
            e.second = f->time_s;
            e.displayName = CabNameToUtf8(e.rawName, e.utf8Flag);
            entries_.push_back(std::move(e));
            d->files.push_back(f);
        }
    }
    return true;
}

const std::string& CabReader::missingVolume() const
{
    return d->missingVolume;
}

bool CabReader::extract(size_t index, const Sink& sink, std::string* why)
{
    // d->cabd is null after a failed open or close; it is still set for an empty cabinet, where
    // files is empty.
    if (index >= d->files.size() || !d->cabd) {
        setWhy(why, "no such file in the cabinet");
        return false;
    }
    // The sink is only stored for this call and cleared right after, so a write-open outside
    // extract fails.
    d->sink = &sink;
    d->written = 0;
    d->sinkStopped = false;
    int err = d->cabd->extract(d->cabd, d->files[index],
        "\x01"
        "output");
    d->sink = nullptr;
    // The stop is checked before err because libmspack then reports a write error, and the sink's
    // refusal is the clearer reason.
    if (d->sinkStopped) {
        setWhy(why, entries_[index].displayName + ": output refused");
        return false;
    }
    if (err != MSPACK_ERR_OK) {
        setWhy(why, entries_[index].displayName + ": " + mspackErrorText(err));
        return false;
    }
    // Catches data that ends early without an error: a 1000-byte entry that yields 600 bytes is
    // reported as short.
    if (d->written != entries_[index].size) {
        setWhy(why, entries_[index].displayName + ": short data");
        return false;
    }
    return true;
}

std::time_t CabEntryTime(const CabEntry& e)
{
    // Month 0 or 13, or day 0, gives 0, and so does a date LocalTimeOf cannot convert.
    if (e.month < 1 || e.month > 12 || e.day < 1)
        return 0;
    DosDateTime when;
    when.year = e.year;
    when.month = e.month;
    when.day = e.day;
    when.hour = e.hour;
    when.minute = e.minute;
    when.second = e.second;
    const std::time_t t = LocalTimeOf(when);
    return t == static_cast<std::time_t>(-1) ? 0 : t;
}

bool CabReader::extractToFolder(const std::vector<size_t>& indexes, const std::string& destDir, std::string* why)
{
    std::vector<size_t> order(indexes);
    std::sort(order.begin(), order.end());
    // Sorting and dropping repeats writes each entry once, in index order: {3, 1, 3} becomes {1,
    // 3}.
    order.erase(std::unique(order.begin(), order.end()), order.end());
    bool ok = true;
    // Only the first failure sets why; later ones just clear ok, and the loop goes on to the
    // remaining entries.
    auto fail = [&](const std::string& reason) {
        if (ok)
            setWhy(why, reason);
        ok = false;
    };
    for (size_t index : order) {
        if (index >= entries_.size()) {
            fail("no such file in the cabinet");
            continue;
        }
        const CabEntry& e = entries_[index];
        auto name = SplitSafeName(e.displayName);
        if (!name || name->isFolder) {
            fail(e.displayName + ": unsafe name refused");
            continue;
        }
        std::string reason;
        auto out = SafeOutputFile::Create(destDir, name->parts, &reason);
        if (!out) {
            fail(e.displayName + ": " + reason);
            continue;
        }
        Sink sink = [&out](const uint8_t* data, size_t size) { return out->write(data, size); };
        if (!extract(index, sink, &reason)) {
            // The unfinished output is given up so a failed extraction leaves no partial file.
            out->abandon();
            fail(reason);
            continue;
        }
        // The time is set before commit; entries whose date gives 0 keep the time the write gives
        // them.
        if (const std::time_t t = CabEntryTime(e))
            out->setModificationTime(t);
        if (!out->commit(true, &reason))
            fail(e.displayName + ": " + reason);
    }
    return ok;
}

} // namespace quill::cab
