#include "platform/unrar/archivebridge.h"

#include "common/namecodec.h"

#include <archive.h>
#include <archive_entry.h>

namespace quill::rar
{

namespace
{

std::string Utf8Name(struct archive_entry* e)
{
    if (const wchar_t* w = archive_entry_pathname_w(e)) {
        std::string out;
        for (; *w; ++w)
            AppendUtf8(out, char32_t(*w));
        return out;
    }
    const char* n = archive_entry_pathname_utf8(e);
    if (!n)
        n = archive_entry_pathname(e);
    return n ? n : "";
}

} // namespace

ArchiveDecoder::~ArchiveDecoder()
{
    if (a_)
        archive_read_free(a_);
}

bool ArchiveDecoder::openFiles(const std::vector<std::string>& volumes)
{
    std::vector<const char*> ptrs;
    for (const auto& v : volumes)
        ptrs.push_back(v.c_str());
    ptrs.push_back(nullptr);
    a_ = archive_read_new();
    archive_read_support_format_rar(a_);
    archive_read_support_format_rar5(a_);
    return archive_read_open_filenames(a_, ptrs.data(), 65536) == ARCHIVE_OK;
}

bool ArchiveDecoder::openMemory(const void* bytes, size_t size)
{
    a_ = archive_read_new();
    archive_read_support_format_rar5(a_);
    return archive_read_open_memory(a_, bytes, size) == ARCHIVE_OK;
}

bool ArchiveDecoder::seek(long long index, std::string* name, std::string* symlink)
{
    if (!a_ || index < index_)
        return false;
    struct archive_entry* e = nullptr;
    while (index_ < index) {
        const int r = archive_read_next_header(a_, &e);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return false;
        ++index_;
    }
    if (!e)
        return false;
    if (name)
        *name = Utf8Name(e);
    if (symlink) {
        const char* t = archive_entry_symlink_utf8(e);
        if (!t)
            t = archive_entry_symlink(e);
        *symlink = t ? t : "";
    }
    return true;
}

long long ArchiveDecoder::read(void* buf, size_t n)
{
    const la_ssize_t got = archive_read_data(a_, buf, n);
    return got < 0 ? -1 : (long long)got;
}

std::string ArchiveDecoder::error() const
{
    const char* m = a_ ? archive_error_string(a_) : nullptr;
    return m ? m : "bad data";
}

} // namespace quill::rar
