/*
 * Decodes RAR 2.9-method entries into a power-of-two window. start() sets up bit input over a
 * PackedInput, capped at the entry's packed size, and resets the model unless a solid run
 * continues after a Done entry. next() loops: takeSpan hands out decoded bytes up to the next
 * pending filter block, or a block's filtered result once it is complete. Otherwise decode() fills
 * the window in bounded steps, either with decodeLz over four Huffman tables that readTables
 * builds or with decodePpm through PpmdDecoder. Filter records are accepted only when their
 * program matches a known standard filter, which runFilter carries out in its own memory.
 */
#include "platform/unrar/unpack29.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace quill::rar
{

namespace
{

constexpr unsigned kMainSize = 299;
constexpr unsigned kDistSize = 60;
constexpr unsigned kLowDistSize = 17;
constexpr unsigned kRepSize = 28;
// readTables reads the lengths of all four tables as one run of 404 values and splits it in this
// order.
constexpr unsigned kTableSize = kMainSize + kDistSize + kLowDistSize + kRepSize;

// Lengths of the long and repeated matches: base and extra bits by slot.
constexpr uint8_t kLengthBase[28]
    = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224 };
constexpr uint8_t kLengthBits[28]
    = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5 };
// The short distances of symbols 263-270.
constexpr uint8_t kShortBase[8] = { 0, 4, 8, 16, 32, 64, 128, 192 };
constexpr uint8_t kShortBits[8] = { 2, 2, 3, 4, 5, 6, 6, 6 };

struct DistanceSlots {
    uint32_t base[kDistSize];
    uint8_t bits[kDistSize];
    // Trace: four slots with 0 extra bits give bases 0-3, then pairs with 1, 2 and 3 bits give 4,
    // 6, 8, 12, 16, 24. The per-width counts add up to the 60 distance slots.
    constexpr DistanceSlots()
        : base()
        , bits()
    {
        // How many slots have 0, 1, 2 ... extra bits.
        constexpr uint8_t perWidth[19] = { 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12 };
        uint32_t d = 0;
        unsigned slot = 0;
        for (unsigned width = 0; width < 19; ++width)
            for (unsigned j = 0; j < perWidth[width]; ++j, ++slot, d += 1u << width) {
                base[slot] = d;
                bits[slot] = uint8_t(width);
            }
    }
};
constexpr DistanceSlots kDist;

// The memory the format's filters work in: a block is at most this long.
constexpr uint32_t kFilterMemory = 0x40000;
// Caps both the filter numbers defined and the filters waiting on their blocks.
constexpr size_t kMaxFilters = 8192;
// Room kept free in the window past what waits to be handed out: more than the longest match.
constexpr size_t kWindowSlack = 1024;

enum FilterType : uint8_t { FNone, FE8, FE8E9, FItanium, FDelta, FRgb, FAudio };

// Reads 32 bits little-endian; Put32 writes in the same order.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Bits of a filter's code, most significant first; zeros past the end, which over() tells.
class CodeBits
{
public:
    CodeBits(const uint8_t* p, size_t n)
        : p_(p)
        , n_(n)
    {
    }
    // Reads the three bytes starting at the one that holds bit_ and shifts bit_ to the top. At bit
    // 3 of bytes ab cd ef, v = 0xabcdef, shifted right by 5 and masked, gives 0x5e6f.
    uint32_t peek16() const
    {
        uint32_t v = 0;
        const size_t at = bit_ >> 3;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (at + k < n_ ? p_[at + k] : 0u);
        return (v >> (8 - (bit_ & 7))) & 0xffff;
    }
    void skip(unsigned n) { bit_ += n; }
    // Ending exactly on the last bit does not count as over.
    bool over() const { return bit_ > n_ * 8; }
    size_t bytePos() const { return bit_ >> 3; }
    // The format's variable-length number.
    uint32_t number()
    {
        uint32_t v = peek16();
        // The top two bits pick the width. 00 gives 4 bits: 0x1400 yields 5, using 6 bits. 01
        // gives 8 bits, unless their top four are zero; then the 8 bits after those fill the low
        // byte of a value whose upper 24 bits are set. 10 gives 16 bits and 11 gives 32, each
        // after the 2-bit tag.
        switch (v & 0xc000) {
        case 0:
            skip(6);
            return (v >> 10) & 0xf;
        case 0x4000:
            if ((v & 0x3c00) == 0) {
                skip(14);
                return 0xffffff00u | ((v >> 2) & 0xff);
            }
            skip(10);
            return (v >> 6) & 0xff;
        case 0x8000:
            skip(2);
            v = peek16();
            skip(16);
            return v;
        default:
            skip(2);
            v = peek16() << 16;
            skip(16);
            v |= peek16();
            skip(16);
            return v;
        }
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t bit_ = 0;
};

FilterType Identify(const uint8_t* code, size_t n)
{
    // A program is accepted only when its first byte equals the XOR of the rest and its size and
    // zlib CRC-32 match one of the six known entries. Anything else is FNone.
    uint8_t x = 0;
    for (size_t i = 1; i < n; ++i)
        x ^= code[i];
    if (n == 0 || x != code[0])
        return FNone;
    const uint32_t crc = uint32_t(crc32(0, code, uInt(n)));
    static constexpr struct {
        size_t size;
        uint32_t crc;
        FilterType type;
    } known[] = { { 53, 0xad576887u, FE8 }, { 57, 0x3cd7e57eu, FE8E9 }, { 120, 0x3769893fu, FItanium },
        { 29, 0x0e06077du, FDelta }, { 149, 0x1c2c5dc8u, FRgb }, { 216, 0xbc85e701u, FAudio } };
    for (const auto& k : known)
        if (k.size == n && k.crc == crc)
            return k.type;
    return FNone;
}

uint32_t ItaniumBits(const uint8_t* d, unsigned pos, unsigned count)
{
    // Bits are taken least significant first from a little-endian word at byte pos / 8. count is 4
    // or 20 here, so pos & 7 plus count fits in 32 bits.
    const uint32_t v = Get32(d + pos / 8) >> (pos & 7);
    return v & (0xffffffffu >> (32 - count));
}

void ItaniumSet(uint8_t* d, uint32_t v, unsigned pos, unsigned count)
{
    uint8_t* p = d + pos / 8;
    const unsigned shift = pos & 7;
    // keep holds ones outside the field. Each byte step moves it down and fills the top with ones,
    // so bytes past the field stay intact.
    uint32_t keep = ~((0xffffffffu >> (32 - count)) << shift);
    v <<= shift;
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t((p[i] & keep) | v);
        keep = (keep >> 8) | 0xff000000u;
        v >>= 8;
    }
}

} // namespace

// A canonical Huffman code: codes ordered by length, then by symbol.
struct Unpack29::Huffman {
    static constexpr unsigned kQuickBits = 10;
    uint32_t limit[16] {}; // codes of length <= L are below limit[L] (left-justified to 16 bits)
    // first[L] is the first left-justified code of length L, and offset[L] is the index in syms of
    // the first symbol of that length. A length with no codes repeats the previous limit.
    uint32_t first[16] {};
    uint16_t offset[16] {};
    uint16_t syms[kTableSize] {};
    uint16_t quick[1u << kQuickBits] {};
    uint8_t quickLen[1u << kQuickBits] {}; // 0: longer than the quick table

    // False when the lengths oversubscribe the code space.
    bool build(const uint8_t* lens, unsigned n)
    {
        // Trace for lengths {1, 2, 2}: length 1 gets code 0 and limit 0x8000, and length 2 starts
        // at 0x8000 and reaches 0x10000, filling the space. Looking up 0xc000 stops at length 2
        // and takes syms[offset[2] + (0x4000 >> 14)], which is symbol 2. Length 0 marks an unused
        // symbol. A code that leaves space unfilled is allowed, and its gaps look up as -1.
        unsigned count[16] {};
        for (unsigned i = 0; i < n; ++i)
            ++count[lens[i] & 15];
        uint32_t code = 0;
        unsigned idx = 0;
        limit[0] = 0;
        for (unsigned len = 1; len < 16; ++len) {
            first[len] = code;
            offset[len] = uint16_t(idx);
            code += count[len] << (16 - len);
            if (code > 0x10000)
                return false;
            limit[len] = code;
            idx += count[len];
        }
        uint16_t at[16];
        std::copy(std::begin(offset), std::end(offset), at);
        for (unsigned i = 0; i < n; ++i)
            if (lens[i] & 15)
                syms[at[lens[i] & 15]++] = uint16_t(i);
        // Every 10-bit prefix whose code is 10 bits or shorter maps straight to its symbol; longer
        // codes fall through to the search in lookup.
        for (uint32_t q = 0; q < (1u << kQuickBits); ++q) {
            const uint32_t b = q << (16 - kQuickBits);
            unsigned len = 1;
            while (len <= kQuickBits && b >= limit[len])
                ++len;
            if (len <= kQuickBits) {
                quick[q] = syms[offset[len] + ((b - first[len]) >> (16 - len))];
                quickLen[q] = uint8_t(len);
            } else {
                quickLen[q] = 0;
            }
        }
        return true;
    }

    // The symbol whose code starts the 16 bits b, and its length; -1 for no code.
    int lookup(uint32_t b, unsigned& len) const
    {
        const uint32_t q = b >> (16 - kQuickBits);
        if (quickLen[q]) {
            len = quickLen[q];
            return quick[q];
        }
        // Lengths 11 to 15 are found by comparing against the limits.
        for (unsigned l = kQuickBits + 1; l < 16; ++l)
            if (b < limit[l]) {
                len = l;
                return syms[offset[l] + ((b - first[l]) >> (16 - l))];
            }
        return -1;
    }
};

// State kept per filter number across a solid run: the recognised type, the block length reused
// when a header omits one, and the count of later uses, passed on in r[5].
struct Unpack29::FilterDef {
    FilterType type = FNone;
    uint32_t lastLength = 0;
    uint32_t execCount = 0;
};

// A filter waiting for its block. start is a window position in the run, and r holds the registers
// that addFilter fills.
struct Unpack29::Filter {
    uint64_t start = 0; // in the run
    uint32_t length = 0;
    FilterType type = FNone;
    uint32_t r[7] {};
};

Unpack29::Unpack29()
    : main_(std::make_unique<Huffman>())
    , dist_(std::make_unique<Huffman>())
    , lowDist_(std::make_unique<Huffman>())
    , rep_(std::make_unique<Huffman>())
{
}

Unpack29::~Unpack29() = default;

// Only the first error is kept; later failures leave the state Failed.
bool Unpack29::fail(std::string why)
{
    if (state_ != State::Failed)
        error_ = std::move(why);
    state_ = State::Failed;
    return false;
}

// ---- bit input

void Unpack29::refill()
{
    // With eight bytes at hand, loads them big-endian below the counted bits and advances by whole
    // bytes only. With 10 bits counted, 6 bytes are taken, leaving 58.
    if (inEnd_ - in_ >= 8) {
        uint64_t v;
        std::memcpy(&v, in_, 8);
        v = __builtin_bswap64(v);
        // Bits past the ones counted are the next bytes themselves: the next refill ORs the
        // same values into the same places.
        bitBuf_ |= v >> bitCount_;
        const unsigned take = (63 - bitCount_) >> 3;
        in_ += take;
        bitCount_ += take * 8;
        return;
    }
    // Near the end of a run, bytes come one at a time across runs. Past the packed data, zeros are
    // fed and counted in overrunBits_.
    while (bitCount_ <= 56) {
        uint64_t b = 0;
        if (in_ < inEnd_ || nextRun())
            b = *in_++;
        else
            overrunBits_ += 8;
        bitBuf_ |= b << (56 - bitCount_);
        bitCount_ += 8;
    }
}

inline uint32_t Unpack29::peek16()
{
    if (bitCount_ < 16)
        refill();
    return uint32_t(bitBuf_ >> 48);
}

inline void Unpack29::drop(unsigned n)
{
    bitBuf_ <<= n;
    bitCount_ -= n;
}

// n is at most 16; for n of 0, nothing is read.
inline uint32_t Unpack29::bits(unsigned n)
{
    if (n == 0)
        return 0;
    const uint32_t v = peek16() >> (16 - n);
    drop(n);
    return v;
}

bool Unpack29::nextRun()
{
    // Bits loaded ahead never reach past the run they came from, so a new run starts clean.
    const uint8_t* data = nullptr;
    long long n;
    // base_ is the packed offset of the current run's first byte. Runs are cut at total_. An input
    // failure or early end sets total_ to what was actually read, so exhausted() and bitPosition()
    // agree on the end.
    while (!inputFailed_ && base_ + uint64_t(inEnd_ - inStart_) < total_) {
        base_ += uint64_t(inEnd_ - inStart_);
        in_ = inStart_ = inEnd_ = nullptr;
        n = input_->next(data);
        if (n < 0 || (n == 0 && base_ < total_)) {
            inputFailed_ = n < 0;
            total_ = base_; // the data ends here
            return false;
        }
        n = (long long)std::min<uint64_t>(uint64_t(n), total_ - base_);
        in_ = inStart_ = data;
        inEnd_ = data + n;
        if (n > 0)
            return true;
    }
    return false;
}

// Takes a whole byte from the bit buffer while one is counted there; otherwise reads straight from
// the runs, returning 0 past the end.
uint8_t Unpack29::nextByte()
{
    if (bitCount_ >= 8) {
        const auto b = uint8_t(bitBuf_ >> 56);
        drop(8);
        return b;
    }
    // Nothing counted is left in the bit buffer: what it holds past that is stale.
    bitBuf_ = 0;
    bitCount_ = 0;
    if (in_ < inEnd_ || nextRun())
        return *in_++;
    overrunBits_ += 8;
    return 0;
}

uint64_t Unpack29::bitPosition() const
{
    // Bytes fetched times 8, plus zero bits fed past the end, minus bits loaded but not yet used.
    // For example, 10 bytes fetched with 21 bits waiting puts the position at bit 59.
    return (base_ + uint64_t(in_ - inStart_)) * 8 + overrunBits_ - bitCount_;
}

bool Unpack29::exhausted() const
{
    return bitPosition() > total_ * 8;
}

void Unpack29::alignByte()
{
    // Input is loaded in whole bytes, so the counted bits modulo 8 are those left in the current
    // byte: with 21 counted, 5 are dropped.
    drop(bitCount_ & 7);
}

// ---- window

void Unpack29::setWindow(size_t size, bool keep)
{
    // Left uninitialised: a match never reaches before the start of the run, so only pages
    // written are ever touched. The slack after the end lets a match copy whole words.
    std::unique_ptr<uint8_t[]> w(new uint8_t[size + 16]);
    // When keeping, the last min(pos_, old size) bytes are copied to where the new mask puts them.
    // Because size - 1 serves as the mask, sizes must be powers of two.
    if (keep && window_) {
        const uint64_t have = std::min<uint64_t>(pos_, winSize_);
        for (uint64_t p = pos_ - have; p < pos_; ++p)
            w[p & (size - 1)] = window_[p & winMask_];
    }
    window_ = std::move(w);
    winSize_ = size;
    winMask_ = size - 1;
}

void Unpack29::start(const uint8_t* packed, size_t size, uint64_t unpSize, size_t dictionary, bool solid)
{
    // memory_ adapts the buffer to PackedInput, so both must outlive the decode.
    memory_.p = packed;
    memory_.n = size;
    start(memory_, size, unpSize, dictionary, solid);
}

void Unpack29::start(PackedInput& in, uint64_t packedSize, uint64_t unpSize, size_t dictionary, bool solid)
{
    input_ = &in;
    inputFailed_ = false;
    total_ = packedSize;
    base_ = 0;
    in_ = inStart_ = inEnd_ = nullptr;
    bitBuf_ = 0;
    bitCount_ = 0;
    overrunBits_ = 0;
    unpSize_ = std::min<uint64_t>(unpSize, uint64_t(1) << 62); // an unknown size stays unknown
    endOfData_ = false;
    needsPpmd_ = false;
    error_.clear();
    // A solid entry continues only when the previous one ended Done with a window in place.
    const bool continuing = solid && state_ == State::Done && window_;
    if (!continuing) {
        // A small entry needs no more window than twice its size (room for what waits behind a
        // filter); a page never written costs nothing, but a smaller window keeps it so.
        size_t want = dictionary;
        if (unpSize < dictionary / 2) {
            // Trace: with a 4 MiB dictionary and 100000 bytes unpacked, 0x10000 doubles to 0x40000
            // (262144). That is the first power of two of at least 200000, so the window is 256
            // KiB.
            size_t p = 0x10000;
            while (p < unpSize * 2)
                p <<= 1;
            want = std::min(dictionary, p);
        }
        if (!window_ || winSize_ < want) // a larger window from before serves as well
            setWindow(want, false);
        pos_ = 0;
        std::memset(oldLengths_, 0, sizeof oldLengths_);
        tablesRead_ = false;
        std::fill(std::begin(oldDist_), std::end(oldDist_), 0);
        lastLength_ = 0;
        prevLowDist_ = lowDistRepeat_ = 0;
        defs_.clear();
        lastFilter_ = 0;
        ppm_ = false;
        lzReady_ = false;
        escape_ = 2;
        if (ppmd_)
            ppmd_->reset();
    } else if (dictionary > winSize_) {
        setWindow(dictionary, true);
    }
    src_.u = this;
    // Tables are read at the first decode(), unless a continuing entry already has them from its
    // predecessor.
    needTables_ = !continuing || !tablesRead_;
    // Filters never span two entries; their definitions carry over in a solid run.
    pending_.clear();
    fileStart_ = written_ = pos_;
    state_ = State::Running;
}

void Unpack29::insertDistance(uint64_t d)
{
    oldDist_[3] = oldDist_[2];
    oldDist_[2] = oldDist_[1];
    oldDist_[1] = oldDist_[0];
    oldDist_[0] = d;
}

bool Unpack29::copyMatch(uint32_t length, uint64_t distance)
{
    // Rejects distance 0, and any distance that reaches before the run's start or further back
    // than the window holds.
    if (distance == 0 || distance > pos_ || distance > winSize_)
        return fail("a match reaches before the start of the data");
    uint8_t* const w = window_.get();
    const size_t di = size_t(pos_ & winMask_);
    const size_t si = size_t((pos_ - distance) & winMask_);
    pos_ += length;
    // Fast paths apply when neither side wraps. Without overlap the copy is done at once;
    // distances of 8 or more copy whole words; distance 1 is a fill; shorter distances replicate
    // byte by byte.
    if (di + length <= winSize_ && si + length <= winSize_) {
        uint8_t* d = w + di;
        const uint8_t* s = w + si;
        if (distance >= length) {
            std::memmove(d, s, length);
        } else if (distance >= 8) {
            // Each word read lies wholly before the one written.
            uint32_t k = 0;
            for (; k + 8 <= length; k += 8) {
                uint64_t v;
                std::memcpy(&v, s + k, 8);
                std::memcpy(d + k, &v, 8);
            }
            for (; k < length; ++k)
                d[k] = s[k];
        } else if (distance == 1) {
            std::memset(d, *s, length);
        } else {
            for (uint32_t k = 0; k < length; ++k)
                d[k] = s[k];
        }
        return true;
    }
    // One side wraps, so the copy goes byte by byte through the mask.
    for (uint32_t k = 0; k < length; ++k)
        w[(di + k) & winMask_] = w[(si + k) & winMask_];
    return true;
}

// ---- tables

bool Unpack29::readTables()
{
    alignByte();
    const uint32_t head = peek16();
    if (head & 0x8000) {
        // The block's bytes start here, with the flags byte whose top bit was just seen.
        if (!ppmd_)
            ppmd_ = std::make_unique<PpmdDecoder>();
        if (!ppmd_->startBlock(src_, escape_))
            return ppmFailed();
        ppm_ = true;
        return true;
    }
    ppm_ = false;
    // Without 0x4000 the new lengths are absolute: the old lengths are zeroed, so the deltas add
    // nothing.
    if (!(head & 0x4000))
        std::memset(oldLengths_, 0, sizeof oldLengths_);
    drop(2);
    prevLowDist_ = lowDistRepeat_ = 0;
    uint8_t pre[20];
    // Reads twenty 4-bit pre-code lengths. A 15 is followed by 4 bits: 0 there means a real 15,
    // and n gives n + 2 zero lengths, so 3 gives 5.
    for (unsigned i = 0; i < 20;) {
        const unsigned len = bits(4);
        if (len == 15) {
            unsigned zeros = bits(4);
            if (zeros == 0) {
                pre[i++] = 15;
            } else {
                zeros += 2;
                while (zeros-- > 0 && i < 20)
                    pre[i++] = 0;
            }
        } else {
            pre[i++] = uint8_t(len);
        }
    }
    Huffman preCode;
    if (!preCode.build(pre, 20))
        return fail("bad table code");
    uint8_t t[kTableSize];
    for (unsigned i = 0; i < kTableSize;) {
        if (exhausted())
            return fail("the data ends inside a table");
        unsigned len = 0;
        const int s = preCode.lookup(peek16(), len);
        if (s < 0)
            return fail("bad table code");
        drop(len);
        // Symbols 0-15 add to the previous table's length modulo 16: old 5 plus 13 gives 2.
        // Symbols 16 and 17 repeat the last length 3-10 or 11-138 times, and 18 and 19 write as
        // many zeros.
        if (s < 16) {
            t[i] = uint8_t((s + oldLengths_[i]) & 15);
            ++i;
        } else if (s < 18) {
            if (i == 0)
                return fail("a table repeats before its first length");
            unsigned n = s == 16 ? bits(3) + 3 : bits(7) + 11;
            for (; n > 0 && i < kTableSize; --n, ++i)
                t[i] = t[i - 1];
        } else {
            unsigned n = s == 18 ? bits(3) + 3 : bits(7) + 11;
            for (; n > 0 && i < kTableSize; --n)
                t[i++] = 0;
        }
    }
    if (exhausted())
        return fail("the data ends inside a table");
    if (!main_->build(t, kMainSize) || !dist_->build(t + kMainSize, kDistSize)
        || !lowDist_->build(t + kMainSize + kDistSize, kLowDistSize)
        || !rep_->build(t + kMainSize + kDistSize + kLowDistSize, kRepSize))
        return fail("bad table");
    // Kept as the base for the next table's deltas.
    std::memcpy(oldLengths_, t, sizeof t);
    tablesRead_ = true;
    lzReady_ = true;
    return true;
}

// After symbol 256: "1" a new table follows here; "00" the entry ends; "01" it ends and the
// next entry of the run starts with new tables.
bool Unpack29::endOfBlock(bool& endOfFile)
{
    const uint32_t b = peek16();
    bool newTable;
    endOfFile = !(b & 0x8000);
    if (!endOfFile) {
        newTable = true;
        drop(1);
    } else {
        newTable = (b & 0x4000) != 0;
        drop(2);
    }
    // When false, the next entry of a solid run reads tables first. readTables sets it again when
    // tables follow here.
    tablesRead_ = !newTable;
    if (endOfFile) {
        endOfData_ = true;
        return true;
    }
    return readTables();
}

// ---- filters

bool Unpack29::readFilter()
{
    const uint32_t head = bits(8);
    // The code length is the low 3 bits plus 1. A value of 7 takes another byte plus 7, and 8
    // takes a 16-bit count.
    uint32_t n = (head & 7) + 1;
    if (n == 7)
        n = bits(8) + 7;
    else if (n == 8)
        n = bits(16);
    if (n == 0)
        return fail("an empty filter");
    std::vector<uint8_t> code(n);
    for (uint32_t i = 0; i < n; ++i)
        code[i] = uint8_t(bits(8));
    if (exhausted())
        return fail("the data ends inside a filter");
    return addFilter(head, code.data(), code.size());
}

bool Unpack29::addFilter(uint32_t head, const uint8_t* code, size_t size)
{
    CodeBits c(code, size);
    size_t at = lastFilter_;
    // Head flags: 0x80 names the filter number, where 0 clears all definitions and pending
    // filters; without it, the last number is reused. 0x40 adds 258 to the start, 0x20 gives a new
    // length, 0x10 brings register values, and 8 brings extra data.
    if (head & 0x80) {
        const uint32_t v = c.number();
        if (v == 0) {
            defs_.clear();
            pending_.clear();
            at = 0;
        } else {
            at = v - 1;
        }
    }
    // A number may name an existing definition or the next free one. A new definition must bring
    // its program.
    if (at > defs_.size() || at >= kMaxFilters || pending_.size() >= kMaxFilters)
        return fail("bad filter number");
    lastFilter_ = at;
    const bool fresh = at == defs_.size();
    if (fresh)
        defs_.push_back({});
    else
        ++defs_[at].execCount;
    FilterDef& def = defs_[at];
    Filter f;
    uint32_t blockStart = c.number();
    if (head & 0x40)
        blockStart += 258;
    // The start is counted from the current window position.
    f.start = pos_ + blockStart;
    if (head & 0x20) {
        f.length = c.number();
        def.lastLength = f.length;
    } else {
        f.length = def.lastLength;
    }
    f.r[3] = 0x3c000;
    f.r[4] = f.length;
    f.r[5] = def.execCount;
    if (head & 0x10) {
        // A 7-bit mask picks which of r[0]-r[6] are overwritten with numbers, bit 0 for r[0].
        const uint32_t mask = c.peek16() >> 9;
        c.skip(7);
        for (unsigned i = 0; i < 7; ++i)
            if (mask & (1u << i))
                f.r[i] = c.number();
    }
    if (fresh) {
        const uint32_t n = c.number();
        if (n == 0 || n >= 0x10000 || c.bytePos() + n > size)
            return fail("bad filter program size");
        std::vector<uint8_t> prog(n);
        for (uint32_t i = 0; i < n; ++i) {
            prog[i] = uint8_t(c.peek16() >> 8);
            c.skip(8);
        }
        def.type = Identify(prog.data(), prog.size());
    }
    if (head & 8) {
        const uint32_t n = c.number();
        if (n > 0x2000 - 0x40)
            return fail("bad filter data size");
        c.skip(n * 8); // the standard filters read no data of their own
    }
    if (c.over())
        return fail("a filter's fields run past its code");
    // The block must fit in the filter memory and leave the window slack free.
    if (f.length > kFilterMemory || f.length + kWindowSlack >= winSize_)
        return fail("a filter's block is too long");
    if (def.type == FNone)
        return fail("a filter program that is not one of the format's standard ones");
    f.type = def.type;
    pending_.push_back(f);
    return true;
}

// Runs f over the filter memory, which holds its block; out: where its result lies.
bool Unpack29::runFilter(Filter& f, uint8_t*& out)
{
    uint8_t* m = vm_.data();
    const uint32_t n = f.length;
    out = m;
    switch (f.type) {
    case FE8:
    case FE8E9: {
        if (n < 4)
            return fail("bad filter block");
        const uint8_t second = f.type == FE8E9 ? 0xe9 : 0xe8;
        const uint32_t fileOffset = uint32_t(f.start - fileStart_);
        constexpr uint32_t kFileSize = 0x1000000;
        // Each 0xe8 byte (and each 0xe9 for FE8E9) is followed by a 32-bit address and an offset,
        // the position of the byte after it. Addresses in [0, kFileSize) lose the offset: at
        // offset 0x100 a stored 0x180 becomes 0x80. Negative addresses whose sum with the offset
        // is not negative gain kFileSize.
        for (uint32_t cur = 0; cur < n - 4;) {
            const uint8_t b = m[cur++];
            if (b != 0xe8 && b != second)
                continue;
            const uint32_t offset = cur + fileOffset;
            const uint32_t addr = Get32(m + cur);
            if (addr & 0x80000000u) {
                if (((addr + offset) & 0x80000000u) == 0)
                    Put32(m + cur, addr + kFileSize);
            } else if ((addr - kFileSize) & 0x80000000u) {
                Put32(m + cur, addr - offset);
            }
            cur += 4;
        }
        return true;
    }
    case FItanium: {
        if (n < 21)
            return fail("bad filter block");
        uint32_t fileOffset = uint32_t(f.start - fileStart_) >> 4;
        static constexpr uint8_t masks[16] = { 4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0 };
        // Processes bundles of 16 bytes. The low 5 bits of the first byte, minus 0x10, select
        // which of three 41-bit slots to patch. In a chosen slot whose 4-bit field at bit 37 is 5,
        // the bundle index is subtracted from the 20-bit field at bit 13.
        for (uint32_t cur = 0; cur < n - 21; cur += 16, ++fileOffset) {
            uint8_t* d = m + cur;
            const int b = (d[0] & 0x1f) - 0x10;
            if (b < 0 || masks[b] == 0)
                continue;
            for (unsigned i = 0; i <= 2; ++i) {
                if (!(masks[b] & (1u << i)))
                    continue;
                const unsigned startPos = i * 41 + 5;
                if (ItaniumBits(d, startPos + 37, 4) == 5) {
                    const uint32_t offset = ItaniumBits(d, startPos + 13, 20);
                    ItaniumSet(d, (offset - fileOffset) & 0xfffff, startPos + 13, 20);
                }
            }
        }
        return true;
    }
    case FDelta: {
        const uint32_t channels = f.r[0];
        if (n > kFilterMemory / 2 || channels == 0 || channels > 1024)
            return fail("bad filter block");
        uint32_t src = 0;
        for (uint32_t ch = 0; ch < channels; ++ch) {
            uint8_t prev = 0;
            // Input is the first n bytes and output goes to the second n, channel by channel. Each
            // output is the channel's previous output minus the input, so inputs 3 and 1 give 0xfd
            // and 0xfc.
            for (uint32_t d = n + ch; d < 2 * n; d += channels)
                m[d] = prev = uint8_t(prev - m[src++]);
        }
        out = m + n;
        return true;
    }
    case FRgb: {
        // width is r[0] - 3 as unsigned, so an r[0] below 3 wraps past n and is refused.
        const uint32_t width = f.r[0] - 3, posR = f.r[1];
        if (n > kFilterMemory / 2 || n < 3 || width > n || posR > 2)
            return fail("bad filter block");
        const uint8_t* src = m;
        uint8_t* dst = m + n;
        for (uint32_t ch = 0; ch < 3; ++ch) {
            uint32_t prev = 0;
            for (uint32_t i = ch; i < n; i += 3) {
                uint32_t predicted = prev;
                // From the second row on, the prediction is whichever of left, up and up-left is
                // nearest to left + up - up-left, with ties going in that order.
                if (i >= width + 3) {
                    const uint8_t* upper = dst + i - width;
                    const uint32_t up = upper[0], upLeft = *(upper - 3);
                    predicted = prev + up - upLeft;
                    const int pa = std::abs(int(predicted - prev)), pb = std::abs(int(predicted - up)),
                              pc = std::abs(int(predicted - upLeft));
                    if (pa <= pb && pa <= pc)
                        predicted = prev;
                    else if (pb <= pc)
                        predicted = up;
                    else
                        predicted = upLeft;
                }
                prev = uint8_t(predicted - *src++);
                dst[i] = uint8_t(prev);
            }
        }
        // Starting at posR, the middle byte of each triple is added to the bytes on both sides of
        // it.
        for (uint32_t i = posR; i + 2 < n; i += 3) {
            const uint8_t g = dst[i + 1];
            dst[i] = uint8_t(dst[i] + g);
            dst[i + 2] = uint8_t(dst[i + 2] + g);
        }
        out = dst;
        return true;
    }
    case FAudio: {
        const uint32_t channels = f.r[0];
        if (n > kFilterMemory / 2 || channels == 0 || channels > 128)
            return fail("bad filter block");
        const uint8_t* src = m;
        uint8_t* dst = m + n;
        for (uint32_t ch = 0; ch < channels; ++ch) {
            uint32_t prev = 0, prevDelta = 0, dif[7] {};
            int d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
            // Per channel, a linear predictor works over the last three deltas with weights k1-k3,
            // and dif sums the error that each ±1 weight change would have had. Every 32 samples,
            // counting from the first, the weight with the least sum moves one step within -17 to
            // 16; when dif[0] (no change) is least, nothing moves.
            for (uint32_t i = ch, count = 0; i < n; i += channels, ++count) {
                d3 = d2;
                d2 = int(prevDelta) - d1;
                d1 = int(prevDelta);
                uint32_t predicted = 8 * prev + uint32_t(k1 * d1 + k2 * d2 + k3 * d3);
                predicted = (predicted >> 3) & 0xff;
                const uint32_t cur = *src++;
                predicted -= cur;
                dst[i] = uint8_t(predicted);
                prevDelta = uint32_t(int8_t(uint8_t(predicted - prev)));
                prev = uint8_t(predicted);
                const int d = int(int8_t(uint8_t(cur))) * 8;
                dif[0] += uint32_t(std::abs(d));
                dif[1] += uint32_t(std::abs(d - d1));
                dif[2] += uint32_t(std::abs(d + d1));
                dif[3] += uint32_t(std::abs(d - d2));
                dif[4] += uint32_t(std::abs(d + d2));
                dif[5] += uint32_t(std::abs(d - d3));
                dif[6] += uint32_t(std::abs(d + d3));
                if ((count & 0x1f) == 0) {
                    uint32_t minDif = dif[0], which = 0;
                    dif[0] = 0;
                    for (uint32_t j = 1; j < 7; ++j) {
                        if (dif[j] < minDif) {
                            minDif = dif[j];
                            which = j;
                        }
                        dif[j] = 0;
                    }
                    switch (which) {
                    case 1:
                        if (k1 >= -16)
                            --k1;
                        break;
                    case 2:
                        if (k1 < 16)
                            ++k1;
                        break;
                    case 3:
                        if (k2 >= -16)
                            --k2;
                        break;
                    case 4:
                        if (k2 < 16)
                            ++k2;
                        break;
                    case 5:
                        if (k3 >= -16)
                            --k3;
                        break;
                    case 6:
                        if (k3 < 16)
                            ++k3;
                        break;
                    default:
                        break;
                    }
                }
            }
        }
        out = dst;
        return true;
    }
    default:
        return fail("unknown filter");
    }
}

// ---- decoding

bool Unpack29::ppmFailed()
{
    // next() then reports NeedsPpmd rather than Damaged.
    needsPpmd_ = true;
    return fail("the PPMd block cannot be decoded here");
}

bool Unpack29::decode()
{
    // An entry with no packed bytes has no tables to read.
    if (needTables_) {
        needTables_ = false;
        if (total_ > 0 && !readTables())
            return false;
    }
    // Each call decodes at most half the window or 1 MiB. It never goes further than the window
    // minus the slack past what waits to be handed out, so undelivered bytes are not overwritten.
    // With a 4 MiB window and nothing waiting, that is 1 MiB.
    const uint64_t stop
        = std::min<uint64_t>(pos_ + std::min<size_t>(winSize_ / 2, 1 << 20), written_ + winSize_ - kWindowSlack);
    while (pos_ < stop && !endOfData_ && state_ == State::Running) {
        if (pos_ - fileStart_ >= unpSize_) {
            // All the entry's bytes are out: only what ends it may follow (in a solid run it
            // tells how the next entry starts). Anything else ends it too.
            endOfData_ = true;
            if (ppm_)
                finishPpm();
            else
                finishLz();
            return true;
        }
        if (!(ppm_ ? decodePpm(stop) : decodeLz(stop)))
            return false;
    }
    return state_ == State::Running;
}

void Unpack29::finishLz()
{
    // Acts only when LZ tables exist and two bits remain. A following symbol 256 is consumed, and
    // its next bits say whether new tables follow now or the next entry needs them.
    if (!lzReady_ || bitPosition() + 2 > total_ * 8)
        return;
    unsigned len = 0;
    if (main_->lookup(peek16(), len) != 256)
        return;
    drop(len);
    const uint32_t b = peek16();
    if (b & 0x8000) {
        drop(1);
        tailTables();
    } else {
        tablesRead_ = !(b & 0x4000);
    }
}

void Unpack29::finishPpm()
{
    // The escape that ends the entry still moves the model on.
    if (overrunBits_ > 0 || ppmd_->decodeChar() != escape_)
        return;
    if (ppmd_->decodeChar() == 0)
        tailTables();
}

// Tables announced after the entry's last byte belong to the next entry of a solid run. They
// are read as the stream has them; a fault there is the next entry's, which then starts clean
// and fails on its own.
void Unpack29::tailTables()
{
    // On failure the entry itself stays good: its state is restored, and the next entry starts by
    // reading tables.
    if (readTables())
        return;
    state_ = State::Running;
    needsPpmd_ = false;
    error_.clear();
    tablesRead_ = false;
    lzReady_ = false;
    ppm_ = false;
}

bool Unpack29::readFilterPpm()
{
    // Uses the same header layout as readFilter, but its bytes are PPMd characters.
    const int head = ppmd_->decodeChar();
    if (head < 0)
        return ppmFailed();
    uint32_t n = uint32_t(head & 7) + 1;
    if (n == 7) {
        const int b = ppmd_->decodeChar();
        if (b < 0)
            return ppmFailed();
        n = uint32_t(b) + 7;
    } else if (n == 8) {
        const int b1 = ppmd_->decodeChar();
        const int b2 = b1 < 0 ? -1 : ppmd_->decodeChar();
        if (b2 < 0)
            return ppmFailed();
        n = uint32_t(b1) << 8 | uint32_t(b2);
    }
    if (n == 0)
        return fail("an empty filter");
    std::vector<uint8_t> code(n);
    for (uint32_t i = 0; i < n; ++i) {
        const int c = ppmd_->decodeChar();
        if (c < 0)
            return ppmFailed();
        code[i] = uint8_t(c);
    }
    return addFilter(uint32_t(head), code.data(), code.size());
}

bool Unpack29::decodePpm(uint64_t stop)
{
    uint8_t* const w = window_.get();
    const uint64_t end = std::min(stop, fileStart_ + unpSize_);
    while (pos_ < end) {
        // The range decoder reads a few bytes ahead of what it decodes: only a longer run past
        // the end means the data is over.
        if (overrunBits_ > 64) {
            endOfData_ = true;
            return true;
        }
        const int c = ppmd_->decodeChar();
        if (c < 0)
            return ppmFailed();
        if (c == escape_) {
            const int code = ppmd_->decodeChar();
            if (code < 0)
                return ppmFailed();
            // After the escape, 0 ends the block and 2 ends the entry. 3 brings a filter, 4 a
            // match with a 3-byte distance plus 2 and a length plus 32, and 5 a run of the
            // previous byte with a length plus 4.
            switch (code) {
            case 0:
                // The block ends; the bit input goes on after the bytes the PPMd block used.
                return readTables();
            case 2:
                endOfData_ = true;
                return true;
            case 3:
                if (!readFilterPpm())
                    return false;
                continue;
            case 4: {
                uint32_t distance = 0;
                for (int i = 0; i < 3; ++i) {
                    const int b = ppmd_->decodeChar();
                    if (b < 0)
                        return ppmFailed();
                    distance = distance << 8 | uint32_t(b);
                }
                const int len = ppmd_->decodeChar();
                if (len < 0)
                    return ppmFailed();
                // For example, bytes 0x00, 0x01, 0x00 and length 5 give distance 258 and length
                // 37.
                if (!copyMatch(uint32_t(len) + 32, uint64_t(distance) + 2))
                    return false;
                continue;
            }
            case 5: {
                const int len = ppmd_->decodeChar();
                if (len < 0)
                    return ppmFailed();
                if (!copyMatch(uint32_t(len) + 4, 1))
                    return false;
                continue;
            }
            default:
                break; // the escape character itself
            }
        }
        w[pos_ & winMask_] = uint8_t(c);
        ++pos_;
    }
    return true;
}

bool Unpack29::decodeLz(uint64_t stop)
{
    uint8_t* const w = window_.get();
    const uint64_t end = std::min(stop, fileStart_ + unpSize_);
    while (pos_ < end) {
        // Stops only once zeros are being fed and the position has passed the packed size; next()
        // then reports whether enough was decoded.
        if (overrunBits_ && exhausted()) {
            endOfData_ = true;
            return true;
        }
        unsigned len = 0;
        const int s = main_->lookup(peek16(), len);
        if (s < 0)
            return fail("bad code");
        drop(len);
        if (s < 256) {
            w[pos_ & winMask_] = uint8_t(s);
            ++pos_;
            continue;
        }
        // Symbols 271 and up carry a length slot, then a distance slot. For example, 279 is slot
        // 8, giving 8 + 3 plus one extra bit.
        if (s >= 271) {
            const unsigned slot = unsigned(s) - 271;
            uint32_t length = kLengthBase[slot] + 3u + bits(kLengthBits[slot]);
            const int ds = dist_->lookup(peek16(), len);
            if (ds < 0)
                return fail("bad distance code");
            drop(len);
            uint64_t distance = kDist.base[ds] + 1u;
            const unsigned nb = kDist.bits[ds];
            if (nb > 0) {
                // For slots above 9, bits beyond the low four come raw, and the low four come from
                // lowDist_. Its symbol 16 reuses the previous low part for this distance and the
                // next 15 such distances. Slot 12 gives base 64 plus 1, then 1 raw bit shifted by
                // 4, then the low part.
                if (ds > 9) {
                    if (nb > 4)
                        distance += uint64_t(bits(nb - 4)) << 4;
                    if (lowDistRepeat_ > 0) {
                        --lowDistRepeat_;
                        distance += prevLowDist_;
                    } else {
                        const int low = lowDist_->lookup(peek16(), len);
                        if (low < 0)
                            return fail("bad distance code");
                        drop(len);
                        if (low == 16) {
                            lowDistRepeat_ = 15;
                            distance += prevLowDist_;
                        } else {
                            distance += unsigned(low);
                            prevLowDist_ = unsigned(low);
                        }
                    }
                } else {
                    distance += bits(nb);
                }
            }
            // Distances from 0x2000 add one to the length, and distances from 0x40000 add one
            // more.
            if (distance >= 0x2000) {
                ++length;
                if (distance >= 0x40000)
                    ++length;
            }
            insertDistance(distance);
            lastLength_ = length;
            if (!copyMatch(length, distance))
                return false;
            continue;
        }
        if (s == 256) {
            bool endOfFile = false;
            if (!endOfBlock(endOfFile))
                return false;
            if (endOfFile || ppm_)
                return true;
            continue;
        }
        if (s == 257) {
            if (!readFilter())
                return false;
            continue;
        }
        if (s == 258) {
            // Symbol 258 repeats the last match; before any match, it does nothing.
            if (lastLength_ != 0 && !copyMatch(lastLength_, oldDist_[0]))
                return false;
            continue;
        }
        if (s < 263) {
            // Symbols 259-262 take the recent distance k back, move it to the front, and read a
            // length from rep_ plus 2.
            const unsigned k = unsigned(s) - 259;
            const uint64_t distance = oldDist_[k];
            for (unsigned i = k; i > 0; --i)
                oldDist_[i] = oldDist_[i - 1];
            oldDist_[0] = distance;
            const int ls = rep_->lookup(peek16(), len);
            if (ls < 0)
                return fail("bad length code");
            drop(len);
            const uint32_t length = kLengthBase[ls] + 2u + bits(kLengthBits[ls]);
            lastLength_ = length;
            if (!copyMatch(length, distance))
                return false;
            continue;
        }
        // Symbols 263-270 give length 2 at a short distance: kShortBase plus 1 plus raw bits.
        const unsigned k = unsigned(s) - 263;
        const uint64_t distance = kShortBase[k] + 1u + bits(kShortBits[k]);
        insertDistance(distance);
        lastLength_ = 2;
        if (!copyMatch(2, distance))
            return false;
    }
    return true;
}

// 1: a span is ready (size may be 0 for bytes past the entry's end, dropped); 0: none until
// more is decoded; -1: a filter failed.
int Unpack29::takeSpan(const uint8_t*& data, size_t& size)
{
    if (written_ >= pos_)
        return 0;
    uint64_t to = pos_;
    // Filters whose start was already handed out are dropped, and ones starting past pos_ wait. A
    // filter starting between written_ and pos_ caps the span at its start. One starting at
    // written_ needs its whole block decoded before anything goes out.
    for (size_t i = 0; i < pending_.size();) {
        Filter& f = pending_[i];
        if (f.start < written_) {
            pending_.erase(pending_.begin() + ptrdiff_t(i)); // passed over: its block is gone
            continue;
        }
        if (f.start >= pos_) {
            ++i;
            continue;
        }
        if (f.start > written_) {
            to = f.start;
            break;
        }
        if (f.start + f.length > pos_)
            return 0;
        // The whole block is here: copy it out of the window and run the filter, then any
        // filter that follows on the same block.
        if (vm_.size() < kFilterMemory + 16)
            vm_.assign(kFilterMemory + 16, 0);
        // The block is copied in pieces split at the window's wrap.
        for (uint32_t k = 0; k < f.length;) {
            const size_t wi = size_t((f.start + k) & winMask_);
            const size_t n = std::min<size_t>(f.length - k, winSize_ - wi);
            std::memcpy(vm_.data() + k, window_.get() + wi, n);
            k += uint32_t(n);
        }
        uint8_t* out = nullptr;
        if (!runFilter(f, out))
            return -1;
        size_t last = i;
        // Filters on the same block with the same length run in turn; each first moves the
        // previous output to the start of the filter memory.
        while (last + 1 < pending_.size() && pending_[last + 1].start == f.start
            && pending_[last + 1].length == f.length) {
            ++last;
            if (out != vm_.data())
                std::memmove(vm_.data(), out, f.length);
            if (!runFilter(pending_[last], out))
                return -1;
        }
        const uint64_t from = f.start;
        const uint32_t length = f.length;
        pending_.erase(pending_.begin() + ptrdiff_t(i), pending_.begin() + ptrdiff_t(last + 1));
        const uint64_t end = fileStart_ + unpSize_;
        // written_ moves past the whole block. Output past the entry's end gives size 0, which the
        // caller skips.
        written_ = from + length;
        data = out;
        size = from >= end ? 0 : size_t(std::min<uint64_t>(length, end - from));
        return 1;
    }
    // Plain output stops at the window's wrap and at the next filter's start.
    const size_t wi = size_t(written_ & winMask_);
    const size_t n = size_t(std::min<uint64_t>(to - written_, winSize_ - wi));
    const uint64_t end = fileStart_ + unpSize_;
    data = window_.get() + wi;
    size = written_ >= end ? 0 : size_t(std::min<uint64_t>(n, end - written_));
    written_ += n;
    return 1;
}

long long Unpack29::next(const uint8_t*& data)
{
    // Loops until it has a non-empty span, the end or a failure. Spans of size 0 are skipped, and
    // decode() runs only when nothing can be handed out.
    for (;;) {
        if (state_ == State::Failed)
            return needsPpmd_ ? NeedsPpmd : Damaged;
        if (state_ != State::Running)
            return 0;
        size_t size = 0;
        const int r = takeSpan(data, size);
        if (r < 0)
            return Damaged;
        if (r > 0) {
            if (size > 0)
                return (long long)size;
            continue;
        }
        // Once decoding has ended, the entry is Done only if all its bytes went out and the input
        // held.
        if (endOfData_) {
            if (inputFailed_)
                fail("the packed data cannot be read");
            else if (written_ < pos_)
                fail("a filter's block runs past the end of the data");
            else if (pos_ - fileStart_ < unpSize_)
                fail("the data ends before the entry does");
            else
                state_ = State::Done;
            continue;
        }
        // Bytes held behind a filter fill the window, and decoding more would overwrite them.
        if (pos_ - written_ + kWindowSlack >= winSize_) {
            fail("a filter's block does not fit the window");
            continue;
        }
        decode();
    }
}

} // namespace quill::rar
