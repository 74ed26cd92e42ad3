#pragma once
// Where packed bytes come from, and the bit reader every ACE method decodes from: 32-bit
// little-endian words read most significant bit first. Reads are buffered: a source is asked
// for large chunks, never for a word at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quill::ace
{

// A stream of bytes. read returns fewer bytes than asked only at the end.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual size_t read(uint8_t* data, size_t size) = 0;
};

// A ByteSource over memory (tests, fuzzing).
class MemorySource : public ByteSource
{
public:
    MemorySource(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size)
    {
    }
    size_t read(uint8_t* data, size_t size) override;

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// After the data come 32 bits of zeros; reading beyond them marks the stream depleted (and
// gives zeros), so every loop over it ends.
class BitReader
{
public:
    explicit BitReader(ByteSource& source);
    uint32_t peek(unsigned n) // n <= 32
    {
        if (n == 0)
            return 0;
        if (bits_ < n)
            fill();
        return uint32_t(acc_ >> (64 - n));
    }
    void skip(unsigned n)
    {
        if (n == 0)
            return;
        if (bits_ < n)
            fill();
        acc_ <<= n;
        bits_ -= n;
        consumed_ += n;
    }
    uint32_t read(unsigned n)
    {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // A Golomb-Rice code: r low bits, then the quotient in unary (ones ended by a zero). The
    // quotient is capped: a run beyond any real value marks the stream damaged.
    uint64_t readGolombRice(unsigned r);
    int64_t readSignedGolombRice(unsigned r)
    {
        const uint64_t v = readGolombRice(r);
        return (v & 1) ? -int64_t(v >> 1) - 1 : int64_t(v >> 1);
    }
    bool depleted() const { return damaged_ || consumed_ > available_ + 32; }

private:
    void fill();
    bool refill();

    ByteSource& source_;
    std::vector<uint8_t> buf_;
    size_t bufPos_ = 0;
    size_t bufEnd_ = 0;
    uint64_t acc_ = 0; // valid bits at the top
    unsigned bits_ = 0;
    uint64_t consumed_ = 0;
    uint64_t available_ = 0; // bits of real data (whole words)
    bool ended_ = false;
    bool damaged_ = false;
};

} // namespace quill::ace
