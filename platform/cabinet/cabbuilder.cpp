#include "platform/cabinet/cabbuilder.h"

#include "common/namecodec.h"
#include "common/safepath.h"
#include "platform/cabinet/cabreader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <libgcab.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

// --- A seekable output stream over a descriptor we do not own ---------------------------------
// libgcab fills in the header last, so it needs a seekable stream; GIO's own descriptor streams
// cannot seek. Writes are buffered: libgcab writes the header area byte by byte.

struct QuillFdStream {
    GOutputStream parent_instance;
    int fd;
    char* buffer;
    gsize used;
    goffset bufferStart; // file offset of buffer[0]
    gboolean failed; // a write failed, perhaps inside a close nobody checked
};

struct QuillFdStreamClass {
    GOutputStreamClass parent_class;
};

static void quill_fd_stream_seekable_init(GSeekableIface* iface);

G_DEFINE_TYPE_WITH_CODE(QuillFdStream, quill_fd_stream, G_TYPE_OUTPUT_STREAM,
    G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, quill_fd_stream_seekable_init))

namespace
{

constexpr gsize kStreamBuffer = 1 << 16;

QuillFdStream* asFdStream(gpointer p)
{
    return G_TYPE_CHECK_INSTANCE_CAST(p, quill_fd_stream_get_type(), QuillFdStream);
}

gboolean writeAt(QuillFdStream* s, const char* data, gsize size, goffset at, GError** error)
{
    while (size > 0) {
        ssize_t n = pwrite(s->fd, data, size, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            s->failed = TRUE;
            g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(e), std::strerror(e));
            return FALSE;
        }
        data += n;
        size -= static_cast<gsize>(n);
        at += n;
    }
    return TRUE;
}

gboolean flushBuffer(QuillFdStream* s, GError** error)
{
    if (s->used == 0)
        return TRUE;
    if (!writeAt(s, s->buffer, s->used, s->bufferStart, error))
        return FALSE;
    s->bufferStart += static_cast<goffset>(s->used);
    s->used = 0;
    return TRUE;
}

gssize streamWrite(GOutputStream* stream, const void* data, gsize count, GCancellable*, GError** error)
{
    QuillFdStream* s = asFdStream(stream);
    if (s->used + count > kStreamBuffer && !flushBuffer(s, error))
        return -1;
    if (count >= kStreamBuffer) {
        if (!writeAt(s, static_cast<const char*>(data), count, s->bufferStart, error))
            return -1;
        s->bufferStart += static_cast<goffset>(count);
        return static_cast<gssize>(count);
    }
    std::memcpy(s->buffer + s->used, data, count);
    s->used += count;
    return static_cast<gssize>(count);
}

gboolean streamFlush(GOutputStream* stream, GCancellable*, GError** error)
{
    return flushBuffer(asFdStream(stream), error);
}

gboolean streamClose(GOutputStream* stream, GCancellable*, GError** error)
{
    // The descriptor stays open: its owner commits or drops the file.
    return flushBuffer(asFdStream(stream), error);
}

goffset streamTell(GSeekable* seekable)
{
    QuillFdStream* s = asFdStream(seekable);
    return s->bufferStart + static_cast<goffset>(s->used);
}

gboolean streamCanSeek(GSeekable*)
{
    return TRUE;
}

gboolean streamSeek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*, GError** error)
{
    QuillFdStream* s = asFdStream(seekable);
    if (!flushBuffer(s, error))
        return FALSE;
    goffset base = 0;
    if (type == G_SEEK_CUR) {
        base = s->bufferStart;
    } else if (type == G_SEEK_END) {
        struct stat st;
        if (fstat(s->fd, &st) != 0) {
            g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(errno), std::strerror(errno));
            return FALSE;
        }
        base = st.st_size;
    }
    if (base + offset < 0) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "seek before the start");
        return FALSE;
    }
    s->bufferStart = base + offset;
    return TRUE;
}

gboolean streamCanTruncate(GSeekable*)
{
    return FALSE;
}

gboolean streamTruncate(GSeekable*, goffset, GCancellable*, GError** error)
{
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "truncate not supported");
    return FALSE;
}

} // namespace

static void quill_fd_stream_seekable_init(GSeekableIface* iface)
{
    iface->tell = streamTell;
    iface->can_seek = streamCanSeek;
    iface->seek = streamSeek;
    iface->can_truncate = streamCanTruncate;
    iface->truncate_fn = streamTruncate;
}

static void quill_fd_stream_finalize(GObject* object)
{
    g_free(asFdStream(object)->buffer);
    G_OBJECT_CLASS(quill_fd_stream_parent_class)->finalize(object);
}

static void quill_fd_stream_class_init(QuillFdStreamClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = quill_fd_stream_finalize;
    GOutputStreamClass* out = G_OUTPUT_STREAM_CLASS(klass);
    out->write_fn = streamWrite;
    out->flush = streamFlush;
    out->close_fn = streamClose;
}

static void quill_fd_stream_init(QuillFdStream* s)
{
    s->fd = -1;
    s->buffer = static_cast<char*>(g_malloc(kStreamBuffer));
    s->used = 0;
    s->bufferStart = 0;
    s->failed = FALSE;
}

// --- The builder ----------------------------------------------------------------------------

namespace quill::cab
{

namespace
{

// Limits of the format with one folder: 65535 files, 65535 data blocks of 32 KiB.
constexpr size_t kMaxFiles = 0xFFFF;
constexpr uint64_t kMaxFolderBytes = 0x7FFF8000ull;
constexpr size_t kMaxNameBytes = 255;

void setWhy(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
}

std::string cleanPath(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

std::string baseName(const std::string& p)
{
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Names in a cabinet are UTF-8 text; a name of the disk that is not UTF-8 is taken as Latin-1.
std::string toUtf8(const std::string& bytes)
{
    if (IsValidUtf8(bytes))
        return bytes;
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

using FileId = std::pair<dev_t, ino_t>;

struct Found {
    std::string path;
    std::string name;
    FileId id;
    uint64_t size;
};

bool walkFolder(const std::string& folder, const std::string& prefix, bool recurse, std::set<FileId>& visited,
    std::vector<Found>& out, std::string* why)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        setWhy(why, folder + ": " + std::strerror(errno));
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        std::string path = folder == "/" ? "/" + n : folder + "/" + n;
        std::string name = prefix.empty() ? toUtf8(n) : prefix + "\\" + toUtf8(n);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue; // gone meanwhile
        // Links, devices and pipes are not taken from a folder: a pipe would block the build
        // and a link to a folder could loop.
        if (S_ISREG(st.st_mode)) {
            out.push_back({ path, name, { st.st_dev, st.st_ino }, static_cast<uint64_t>(st.st_size) });
        } else if (S_ISDIR(st.st_mode) && recurse) {
            if (!visited.insert({ st.st_dev, st.st_ino }).second)
                continue;
            if (!walkFolder(path, name, recurse, visited, out, why))
                return false;
        }
    }
    return true;
}

struct WriteContext {
    const std::function<void(int)>* progress;
    size_t done;
    size_t total;
};

gboolean onFile(GCabFile*, gpointer data)
{
    auto ctx = static_cast<WriteContext*>(data);
    if (ctx->progress && *ctx->progress)
        (*ctx->progress)(static_cast<int>(ctx->done * 100 / std::max<size_t>(ctx->total, 1)));
    ++ctx->done;
    return TRUE;
}

std::string takeError(GError*& err)
{
    std::string text = err && err->message ? err->message : "unknown error";
    g_clear_error(&err);
    return text;
}

} // namespace

void CabBuilder::addFolder(const std::string& path, bool recurse)
{
    sources_.push_back({ path, true, recurse, {} });
}

void CabBuilder::addFile(const std::string& path, const std::string& storedName)
{
    sources_.push_back({ path, false, false, storedName });
}

bool CabBuilder::collect(const std::string& cabPath, std::vector<CabMember>* members, std::string* why) const
{
    members->clear();
    std::set<FileId> excluded;
    struct stat st;
    if (::stat(cabPath.c_str(), &st) == 0)
        excluded.insert({ st.st_dev, st.st_ino });

    // Rows that repeat an earlier row add nothing.
    std::vector<CabSource> rows;
    for (const auto& s : sources_) {
        CabSource c = s;
        c.path = cleanPath(c.path);
        bool seen = std::any_of(rows.begin(), rows.end(), [&](const CabSource& r) {
            return r.path == c.path && r.isFolder == c.isFolder && r.recurse == c.recurse
                && r.storedName == c.storedName;
        });
        if (!seen)
            rows.push_back(std::move(c));
    }

    std::vector<Found> found;
    for (const auto& row : rows) {
        if (::stat(row.path.c_str(), &st) != 0) {
            setWhy(why, row.path + ": " + std::strerror(errno));
            return false;
        }
        if (row.isFolder) {
            if (!S_ISDIR(st.st_mode)) {
                setWhy(why, row.path + ": not a folder");
                return false;
            }
            std::set<FileId> visited { { st.st_dev, st.st_ino } };
            std::string prefix = row.path == "/" ? std::string() : toUtf8(baseName(row.path));
            if (!walkFolder(row.path, prefix, row.recurse, visited, found, why))
                return false;
        } else {
            if (!S_ISREG(st.st_mode)) {
                setWhy(why, row.path + ": not a file");
                return false;
            }
            std::string name = row.storedName.empty() ? toUtf8(baseName(row.path)) : toUtf8(row.storedName);
            std::replace(name.begin(), name.end(), '/', '\\');
            found.push_back({ row.path, name, { st.st_dev, st.st_ino }, static_cast<uint64_t>(st.st_size) });
        }
    }

    std::map<std::string, FileId> byName;
    uint64_t total = 0;
    for (const auto& f : found) {
        if (excluded.count(f.id))
            continue; // never pack the cabinet into itself
        auto [it, inserted] = byName.emplace(f.name, f.id);
        if (!inserted) {
            if (it->second == f.id)
                continue; // the same file under the same name again
            setWhy(why, f.name + ": two different files would have this name");
            return false;
        }
        if (f.name.empty() || f.name.size() > kMaxNameBytes) {
            setWhy(why, f.path + ": name too long for a cabinet");
            return false;
        }
        total += f.size;
        if (total > kMaxFolderBytes) {
            setWhy(why, "too much data for one cabinet (2 GiB at most)");
            return false;
        }
        members->push_back({ f.path, f.name, f.size });
    }
    if (members->empty()) {
        setWhy(why, "no file to store");
        return false;
    }
    if (members->size() > kMaxFiles) {
        setWhy(why, "too many files for one cabinet (65535 at most)");
        return false;
    }
    return true;
}

bool CabBuilder::build(const std::string& cabPath, const std::function<void(int)>& progress, std::string* why)
{
    std::vector<CabMember> members;
    if (!collect(cabPath, &members, why))
        return false;

    std::string reason;
    auto out = SafeOutputFile::CreateAt(cabPath, &reason);
    if (!out) {
        setWhy(why, reason);
        return false;
    }

    GError* err = nullptr;
    GCabCabinet* cabinet = gcab_cabinet_new();
    GCabFolder* folder = gcab_folder_new(compress_ ? GCAB_COMPRESSION_MSZIP : GCAB_COMPRESSION_NONE);
    bool ok = true;
    for (const auto& m : members) {
        GFile* file = g_file_new_for_path(m.path.c_str());
        GCabFile* cabFile = gcab_file_new_with_file(m.storedName.c_str(), file);
        if (!gcab_folder_add_file(folder, cabFile, FALSE, nullptr, &err)) {
            setWhy(why, m.path + ": " + takeError(err));
            ok = false;
        }
        g_object_unref(cabFile);
        g_object_unref(file);
        if (!ok)
            break;
    }
    if (ok && !gcab_cabinet_add_folder(cabinet, folder, &err)) {
        setWhy(why, takeError(err));
        ok = false;
    }
    if (ok) {
        auto stream = asFdStream(g_object_new(quill_fd_stream_get_type(), nullptr));
        stream->fd = out->fd();
        WriteContext ctx { &progress, 0, members.size() };
        if (!gcab_cabinet_write(cabinet, G_OUTPUT_STREAM(stream), onFile, nullptr, &ctx, nullptr, &err)) {
            setWhy(why, takeError(err));
            ok = false;
        }
        if (!g_output_stream_is_closed(G_OUTPUT_STREAM(stream))
            && !g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, &err)) {
            if (ok)
                setWhy(why, takeError(err));
            g_clear_error(&err);
            ok = false;
        }
        if (ok && stream->failed) {
            setWhy(why, "write error");
            ok = false;
        }
        g_object_unref(stream);
    }
    g_object_unref(folder);
    g_object_unref(cabinet);

    // Read the result back before it replaces anything: every member, under its name, with its
    // full length.
    if (ok) {
        CabReader check;
        if (!check.openDescriptor(out->fd(), &reason)) {
            setWhy(why, "the written cabinet does not read back: " + reason);
            ok = false;
        } else if (check.entries().size() != members.size()) {
            setWhy(why, "the written cabinet does not list every file");
            ok = false;
        } else {
            for (size_t i = 0; ok && i < members.size(); ++i) {
                const CabEntry& e = check.entries()[i];
                if (e.rawName != members[i].storedName || e.size != members[i].size) {
                    setWhy(why, members[i].path + ": changed while the cabinet was built");
                    ok = false;
                    break;
                }
                if (!check.extract(
                        i, [](const uint8_t*, size_t) { return true; }, &reason)) {
                    setWhy(why, "the written cabinet does not read back: " + reason);
                    ok = false;
                }
            }
        }
    }
    if (!ok) {
        out->abandon();
        return false;
    }
    if (!out->commit(true, &reason)) {
        setWhy(why, reason);
        return false;
    }
    if (progress)
        progress(100);
    return true;
}

} // namespace quill::cab
