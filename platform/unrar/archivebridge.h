#pragma once
// libarchive over a 5.0 archive: its files in order (a volume set), or an archive held in memory.
// Entries are reached in order; the decoder never goes back.

#include <cstddef>
#include <string>
#include <vector>

struct archive;

namespace quill::rar
{

class ArchiveDecoder
{
public:
    ArchiveDecoder() = default;
    ~ArchiveDecoder();
    ArchiveDecoder(const ArchiveDecoder&) = delete;
    ArchiveDecoder& operator=(const ArchiveDecoder&) = delete;

    bool openFiles(const std::vector<std::string>& volumes);
    // The bytes must stay valid while the decoder lives.
    bool openMemory(const void* bytes, size_t size);
    // Moves to entry index (from 0, in the decoder's own order); false when it is behind or
    // missing. name: the entry's name as libarchive gives it, in UTF-8.
    bool seek(long long index, std::string* name = nullptr, std::string* symlink = nullptr);
    long long index() const { return index_; }
    // Bytes unpacked, 0 at the end of the entry, -1 when the data is bad.
    long long read(void* buf, size_t n);
    std::string error() const;

private:
    struct archive* a_ = nullptr;
    long long index_ = -1;
};

} // namespace quill::rar
