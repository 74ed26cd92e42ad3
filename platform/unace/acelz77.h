#pragma once
// The ACE 1.0 method: LZ77 over a dictionary of up to 4 MiB, with its matches and literals coded by
// two Huffman tables that each block carries. In a solid archive the dictionary runs on from one
// entry to the next; everything else starts afresh with each entry.
//
// The decoder never reads or writes outside its buffers whatever the input holds, allocates at
// most the dictionary size (and never more than the output asked for), and stops with Corrupt
// once the packed data runs out.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quill::ace
{

// Where the packed bytes come from. read returns fewer bytes than asked only at the end.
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

// Bits in 32-bit little-endian words, most significant bit first. After the data come 32 bits of
// zeros; reading beyond them marks the stream depleted (and gives zeros).
class BitReader
{
public:
    explicit BitReader(ByteSource& source)
        : source_(source)
    {
    }
    uint32_t peek(unsigned n); // n <= 32
    void skip(unsigned n);
    uint32_t read(unsigned n)
    {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    bool depleted() const { return consumed_ > available_ + 32; }

private:
    void fill();

    ByteSource& source_;
    uint64_t acc_ = 0; // valid bits at the top
    unsigned bits_ = 0;
    uint64_t consumed_ = 0;
    uint64_t available_ = 0; // bits of real data (whole words)
    bool ended_ = false;
};

class Lz77Decoder
{
public:
    // Receives the output as it is produced; false stops the decoding.
    using Sink = std::function<bool(const uint8_t* data, size_t size)>;
    enum class Result { Ok, Corrupt, SinkFailed };

    // The entry's dictionary parameter (low 4 bits + 10 = bits); the dictionary only grows.
    void setDicBits(unsigned bits);
    // Bytes of an entry stored as they are: they join the dictionary of a solid archive.
    void addHistory(const uint8_t* data, size_t size);
    // Decodes exactly size bytes of one entry.
    Result decode(ByteSource& in, uint64_t size, const Sink& sink);

private:
    struct Table {
        std::vector<uint16_t> codes;
        std::vector<uint8_t> widths;
        unsigned maxWidth = 0;
    };
    static bool readTable(BitReader& bits, unsigned maxWidth, unsigned numCodes, Table& table);
    static uint16_t readSymbol(BitReader& bits, const Table& table);
    void reserve(uint64_t more);
    uint8_t at(uint64_t distance) const;
    void put(uint8_t byte)
    {
        ring_[size_t(total_) & mask_] = byte;
        ++total_;
    }

    std::vector<uint8_t> ring_;
    size_t mask_ = 0;
    uint64_t total_ = 0; // bytes that went through the dictionary
    uint64_t dicSize_ = 1u << 10;
};

} // namespace quill::ace
