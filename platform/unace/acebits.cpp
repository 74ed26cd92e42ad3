#include "platform/unace/acebits.h"

#include <algorithm>
#include <cstring>

namespace quill::ace
{

namespace
{
constexpr size_t BufferSize = 64 * 1024;
constexpr uint64_t MaxQuotient = 1u << 16;
} // namespace

size_t MemorySource::read(uint8_t* data, size_t size)
{
    const size_t n = std::min(size, size_ - pos_);
    if (n > 0)
        std::memcpy(data, data_ + pos_, n);
    pos_ += n;
    return n;
}

BitReader::BitReader(ByteSource& source)
    : source_(source)
    , buf_(BufferSize)
{
}

bool BitReader::refill()
{
    // Keeps the bytes of a partial word, then tops the buffer up.
    const size_t keep = bufEnd_ - bufPos_;
    std::memmove(buf_.data(), buf_.data() + bufPos_, keep);
    bufPos_ = 0;
    bufEnd_ = keep;
    while (!ended_ && bufEnd_ < buf_.size()) {
        const size_t got = source_.read(buf_.data() + bufEnd_, buf_.size() - bufEnd_);
        if (got == 0)
            ended_ = true;
        bufEnd_ += got;
    }
    return bufEnd_ - bufPos_ >= 4;
}

void BitReader::fill()
{
    while (bits_ <= 32) {
        uint8_t b[4] = { 0, 0, 0, 0 };
        if (bufEnd_ - bufPos_ >= 4 || (!ended_ && refill())) {
            std::memcpy(b, buf_.data() + bufPos_, 4);
            bufPos_ += 4;
            available_ += 32;
        } else {
            // A partial last word counts as data; it is read padded with zeros.
            const size_t rest = bufEnd_ - bufPos_;
            if (rest > 0) {
                std::memcpy(b, buf_.data() + bufPos_, rest);
                bufPos_ = bufEnd_;
                available_ += 32;
            }
        }
        const uint32_t word = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        acc_ |= uint64_t(word) << (32 - bits_);
        bits_ += 32;
    }
}

uint64_t BitReader::readGolombRice(unsigned r)
{
    uint64_t value = r == 0 ? 0 : read(std::min(r, 32u));
    uint64_t quotient = 0;
    while (read(1) == 1) {
        if (++quotient > MaxQuotient || depleted()) {
            damaged_ = true;
            return 0;
        }
    }
    return value + (quotient << std::min(r, 32u));
}

} // namespace quill::ace
