#pragma once
// The PPMd (variant H) model of RAR 2.9 streams, with RAR's own range decoder. The LZ decoder
// hands a block over when its flags say PPMd and takes the stream back when the escape
// character announces the end of the block.

#include <cstdint>
#include <memory>

namespace quill::rar
{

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
    // Frees the model (the end of a run); startBlock with a new model allocates again.
    void reset();

private:
    struct Model;
    std::unique_ptr<Model> m_;
};

} // namespace quill::rar
