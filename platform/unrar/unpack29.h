#pragma once
// Our decoder of the RAR 2.9 method (archives of RAR 3.x and 4.x, unpack versions 29 and 36):
// LZ blocks with their four Huffman tables, the standard filters of the format's virtual
// machine (recognised by length and CRC, run natively; any other program is refused, never
// run), and solid runs, where the window, tables, distances and filter definitions carry over
// from one entry to the next.
//
// PPMd blocks go to PpmdDecoder (ppmd.h) and come back at its escape codes. When it refuses a
// block or fails inside one, the entry stops with NeedsPpmd and the caller hands it to another
// decoder for a second opinion (libunarr), which also covers builds whose PPMd model is missing.
//
// Every field taken from the stream is checked: a damaged stream ends with Damaged (never a
// read before the window's start, an overlong write or unbounded memory), and no more than the
// entry's unpacked size is ever handed out.

#include "platform/unrar/ppmd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quill::rar
{

// Where an entry's packed bytes come from, run after run (joined across volumes, decrypted).
class PackedInput
{
public:
    virtual ~PackedInput() = default;
    // The next run (valid until the next call): its length, 0 at the end, -1 when it cannot be
    // read.
    virtual long long next(const uint8_t*& data) = 0;
};

// What the routing needs of a decoder of the 1.5-4.x methods.
class RarDecoder
{
public:
    virtual ~RarDecoder() = default;
    // Starts an entry whose packed bytes (packedSize in all) are read from in as they are
    // needed; in stays valid until the entry ends. solid: continue the run of the entry decoded
    // before (false after a failure).
    virtual void start(PackedInput& in, uint64_t packedSize, uint64_t unpSize, size_t dictionary, bool solid) = 0;
    // The next run of unpacked bytes (valid until the next call): its length, 0 once the entry
    // is complete, or a negative status.
    virtual long long next(const uint8_t*& data) = 0;
    // Decodes the rest of the entry without handing it out: the way to an entry later in a
    // solid run. Success as true.
    bool skip()
    {
        const uint8_t* data = nullptr;
        long long r;
        while ((r = next(data)) > 0) { }
        return r == 0;
    }
    // Why the last entry failed, in English.
    virtual const std::string& error() const = 0;
    // Whether a solid run can continue after the entry decoded last.
    virtual bool solidUsable() const = 0;
};

class Unpack29 final : public RarDecoder
{
public:
    enum Status : int { Damaged = -1, NeedsPpmd = -2 };

    Unpack29();
    ~Unpack29() override;
    Unpack29(const Unpack29&) = delete;
    Unpack29& operator=(const Unpack29&) = delete;

    // The dictionary of an entry from the flags of its 1.5-4.x file header (64 KiB to 4 MiB).
    static size_t DictionaryOf(uint32_t headerFlags) { return size_t(0x10000) << ((headerFlags >> 5) & 7); }

    // Starts an entry whose packed bytes are [packed, packed + size); they stay valid until the
    // entry ends. solid: continue the run of the entry decoded before (false after a failure).
    void start(const uint8_t* packed, size_t size, uint64_t unpSize, size_t dictionary, bool solid);
    void start(PackedInput& in, uint64_t packedSize, uint64_t unpSize, size_t dictionary, bool solid) override;

    // Negative results are a Status.
    long long next(const uint8_t*& data) override;

    const std::string& error() const override { return error_; }
    bool solidUsable() const override { return state_ == State::Done; }

private:
    struct Huffman;
    struct Filter;
    struct FilterDef;
    enum class State { Idle, Running, Done, Failed };

    bool fail(std::string why);
    bool readTables();
    bool endOfBlock(bool& endOfFile);
    bool readFilter();
    bool addFilter(uint32_t head, const uint8_t* code, size_t size);
    bool runFilter(Filter& f, uint8_t*& out);
    // Decodes symbols until enough output waits or the entry's data ends.
    bool decode();
    bool decodeLz(uint64_t stop);
    bool decodePpm(uint64_t stop);
    bool ppmFailed();
    void finishLz();
    void finishPpm();
    void tailTables();
    bool readFilterPpm();
    int takeSpan(const uint8_t*& data, size_t& size);
    void setWindow(size_t size, bool keep);
    bool copyMatch(uint32_t length, uint64_t distance);
    void insertDistance(uint64_t d);

    // Bit input over the entry's packed bytes, most significant bit first.
    uint32_t peek16();
    uint32_t bits(unsigned n); // n <= 16
    void drop(unsigned n);
    void refill();
    bool nextRun(); // moves the input to its next run; false at its end
    uint8_t nextByte(); // a whole byte from the aligned bit input (the PPMd side reads so)
    uint64_t bitPosition() const;
    bool exhausted() const;
    void alignByte();

    // A run in memory, as an input.
    struct Memory final : PackedInput {
        const uint8_t* p = nullptr;
        size_t n = 0;
        long long next(const uint8_t*& data) override
        {
            data = p;
            const size_t k = n;
            n = 0;
            return (long long)k;
        }
    };
    Memory memory_;
    PackedInput* input_ = nullptr;
    bool inputFailed_ = false;
    uint64_t total_ = 0; // packed bytes of the entry
    uint64_t base_ = 0; // where the current run starts among them
    const uint8_t* in_ = nullptr;
    const uint8_t* inEnd_ = nullptr;
    const uint8_t* inStart_ = nullptr;
    uint64_t bitBuf_ = 0;
    unsigned bitCount_ = 0;
    uint64_t overrunBits_ = 0;

    std::unique_ptr<uint8_t[]> window_;
    size_t winSize_ = 0;
    size_t winMask_ = 0;
    uint64_t pos_ = 0; // total bytes decoded in the run
    uint64_t written_ = 0; // total bytes handed out (or dropped past an entry's end)
    uint64_t fileStart_ = 0; // where the current entry starts in the run
    uint64_t unpSize_ = 0;

    std::unique_ptr<Huffman> main_, dist_, lowDist_, rep_;
    uint8_t oldLengths_[404] {};
    bool tablesRead_ = false;
    uint64_t oldDist_[4] {};
    uint32_t lastLength_ = 0;
    unsigned prevLowDist_ = 0;
    unsigned lowDistRepeat_ = 0;

    std::vector<FilterDef> defs_;
    std::vector<Filter> pending_;
    size_t lastFilter_ = 0;
    std::vector<uint8_t> vm_; // the filters' memory
    bool endOfData_ = false; // the entry's data ended (marker or input)

    // The PPMd side reads whole bytes where the bit input stands.
    struct Bytes final : ByteSource {
        Unpack29* u = nullptr;
        uint8_t next() override { return u->nextByte(); }
        bool overrun() const override { return u->overrunBits_ > 0; }
    };
    Bytes src_;
    std::unique_ptr<PpmdDecoder> ppmd_;
    bool ppm_ = false; // the current block is PPMd
    int escape_ = 2;
    bool lzReady_ = false; // LZ tables were read
    bool needTables_ = false; // the entry starts with a table read

    State state_ = State::Idle;
    bool needsPpmd_ = false;
    std::string error_;
};

} // namespace quill::rar
