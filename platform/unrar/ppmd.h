#pragma once
// The PPMd (variant H) model of RAR 2.9 streams, with RAR's own range decoder. The LZ decoder
// hands a block over when its flags say PPMd and takes the stream back when the escape
// character announces the end of the block.

#include <cstdint>
#include <memory>

namespace quill::rar
{

class PpmdCore;

// Where a PPMd block takes its bytes: the packed stream at the byte the RAR bit reader reached.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual uint8_t next() = 0; // the next packed byte; 0 once the data is exhausted (and overrun() then says so)
    virtual bool overrun() const = 0;
};

class PpmdDecoder
{
public:
    PpmdDecoder();
    ~PpmdDecoder();
    PpmdDecoder(const PpmdDecoder&) = delete;
    PpmdDecoder& operator=(const PpmdDecoder&) = delete;

    // Starts a PPMd block at src's current byte, as the RAR 2.9 stream lays it out: the flags byte (new model:
    // order in the low 5 bits, the model's memory in the next byte when bit 0x20 is set; a new escape character
    // in the next byte when bit 0x40 is set), then the range decoder's first bytes. `escape` is updated when the
    // block carries a new one. A block without bit 0x20 continues the current model (solid runs). False when the
    // block is damaged (no model to continue, memory refused, bad order).
    bool startBlock(ByteSource& src, int& escape);
    // The next decoded byte (0..255), or -1 when the data is damaged.
    int decodeChar();
    // Ends the model (the end of a run): only a block with a new model starts again. The model's
    // memory stays for that new model while the decoder lives (allocated again if its size differs).
    void reset();

private:
    struct Model;
    std::unique_ptr<Model> m_;
};

// The same model behind another range decoder. 7z streams code this very model with their own
// coder, so the tests check the model against another tool's output through this seam.
class PpmdRangeDecoder
{
public:
    virtual ~PpmdRangeDecoder() = default;
    // Divides the range by `total` and gives the count that falls in it; false when total
    // exceeds the range (damaged data).
    virtual bool threshold(uint32_t total, uint32_t& count) = 0;
    // Narrows to [start, start + size) of the divided range.
    virtual void decode(uint32_t start, uint32_t size) = 0;
    // One decision where `prob0` out of 1 << 14 is the chance of 0.
    virtual int decodeBit(uint32_t prob0) = 0;
};

class PpmdModel
{
public:
    PpmdModel();
    ~PpmdModel();
    PpmdModel(const PpmdModel&) = delete;
    PpmdModel& operator=(const PpmdModel&) = delete;

    // A fresh model: order 2..64, memory from 2 KiB to 256 MiB. False when refused.
    bool init(unsigned order, uint32_t memoryBytes);
    // The next byte, or -1 at an end mark or on damaged data.
    int decodeChar(PpmdRangeDecoder& rc);

private:
    std::unique_ptr<PpmdCore> core_;
};

} // namespace quill::rar
