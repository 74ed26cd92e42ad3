#pragma once
// 7z's range decoder, the one its PPMd method codes with: the tests and the fuzz target run the
// PPMd model through it on streams 7zz writes.

#include "platform/unrar/ppmd.h"

#include <cstddef>
#include <cstdint>

namespace quill::rar
{

class SevenZipRange : public PpmdRangeDecoder
{
public:
    SevenZipRange(const uint8_t* p, size_t n)
        : begin_(p)
        , p_(p)
        , end_(p + n)
    {
    }

    // The stream opens with a zero byte and the first four bytes of the code.
    bool start()
    {
        if (byte() != 0)
            return false;
        for (int i = 0; i < 4; ++i)
            code_ = (code_ << 8) | byte();
        return code_ != 0xFFFFFFFF;
    }

    bool threshold(uint32_t total, uint32_t& count) override
    {
        if (total > range_)
            return false;
        range_ /= total;
        count = code_ / range_;
        return true;
    }

    void decode(uint32_t start, uint32_t size) override
    {
        code_ -= start * range_;
        range_ *= size;
        normalize();
    }

    int decodeBit(uint32_t prob0) override
    {
        const uint32_t bound = (range_ >> 14) * prob0;
        int bit = 0;
        if (code_ < bound) {
            range_ = bound;
        } else {
            code_ -= bound;
            range_ -= bound;
            bit = 1;
        }
        normalize();
        return bit;
    }

    size_t consumed() const { return size_t(p_ - begin_); }
    bool overrun() const { return overrun_; }

private:
    uint8_t byte()
    {
        if (p_ < end_)
            return *p_++;
        overrun_ = true;
        return 0;
    }

    void normalize()
    {
        while (range_ < (1u << 24)) {
            code_ = (code_ << 8) | byte();
            range_ <<= 8;
        }
    }

    const uint8_t* begin_;
    const uint8_t* p_;
    const uint8_t* end_;
    uint32_t range_ = 0xFFFFFFFF;
    uint32_t code_ = 0;
    bool overrun_ = false;
};

} // namespace quill::rar
