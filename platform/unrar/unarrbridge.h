#pragma once
// libunarr over an archive held in memory: the 2.0 and 2.9 methods (LZ, PPMd, the filters),
// solid streams included. libunarr finds an entry by its header's offset; for a solid entry it
// unpacks the entries before it again when they were not read in order.

#include <cstddef>
#include <cstdint>

struct ar_stream_s;
struct ar_archive_s;

namespace quill::rar
{

class UnarrDecoder
{
public:
    UnarrDecoder() = default;
    ~UnarrDecoder();
    UnarrDecoder(const UnarrDecoder&) = delete;
    UnarrDecoder& operator=(const UnarrDecoder&) = delete;

    // The bytes must stay valid while the decoder lives. False when they are no archive.
    bool open(const void* bytes, size_t size);
    bool isOpen() const { return archive_ != nullptr; }
    // Moves to the entry whose header starts at offset.
    bool seek(uint64_t offset);
    uint64_t size() const { return size_; }
    // Bytes unpacked, 0 at the end of the entry, -1 when the data is bad. libunarr compares the
    // entry's CRC with the read that ends it: that read fails when it differs.
    long long read(void* buf, size_t n);
    // The last failed read was the one that ends the entry.
    bool failedAtEnd() const { return failedAtEnd_; }

private:
    ar_stream_s* stream_ = nullptr;
    ar_archive_s* archive_ = nullptr;
    uint64_t size_ = 0;
    uint64_t left_ = 0;
    bool failedAtEnd_ = false;
};

} // namespace quill::rar
