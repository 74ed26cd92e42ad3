/*
 * Wraps libunarr's memory stream and RAR reader. open() builds both over the caller's bytes,
 * seek() selects one entry by its header offset and records its size, and read() unpacks that
 * entry in caller-sized pieces while counting the bytes left.
 */
#include "platform/unrar/unarrbridge.h"

#include <algorithm>
#include <unarr.h>

namespace quill::rar
{

UnarrDecoder::~UnarrDecoder()
{
    if (archive_)
        ar_close_archive(archive_);
    if (stream_)
        ar_close(stream_);
}

bool UnarrDecoder::open(const void* bytes, size_t size)
{
    stream_ = ar_open_memory(bytes, size);
    if (!stream_)
        return false;
    archive_ = ar_open_rar_archive(stream_);
    return archive_ != nullptr;
}

bool UnarrDecoder::seek(uint64_t offset)
{
    size_ = left_ = 0;
    failedAtEnd_ = false;
    if (!archive_ || !ar_parse_entry_at(archive_, off64_t(offset)))
        return false;
    // An entry found at any other offset is refused, so reads never return another entry's bytes.
    if (uint64_t(ar_entry_get_offset(archive_)) != offset)
        return false;
    size_ = left_ = ar_entry_get_size(archive_);
    return true;
}

long long UnarrDecoder::read(void* buf, size_t n)
{
    const size_t k = size_t(std::min<uint64_t>(n, left_));
    if (k == 0)
        return 0;
    if (!ar_entry_uncompress(archive_, buf, k)) {
        failedAtEnd_ = k == left_;
        return -1;
    }
    left_ -= k;
    return (long long)k;
}

} // namespace quill::rar
