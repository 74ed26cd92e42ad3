/*
 * Decodes RAR 1.5-method entries into a 64 KiB ring window. start() resets the adaptive model, or
 * keeps it for a solid entry that follows a Done one, and preloads the first flags byte. next()
 * runs step() until a window's worth waits or the entry is complete, then returns contiguous spans
 * of the window. Each step uses flag bits to choose huffDecode, shortLz or longLz; these decode
 * through decodeNum, reorder the character sets, update running averages and write through copy().
 * Bits come from peek16 and drop, which pull chunks from the PackedInput on demand.
 */
#include "platform/unrar/unpack15.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace quill::rar
{

namespace
{

// The method's fixed decode tables: for each, the first code length, the upper bounds of the
// codes of each length (left-aligned in 16 bits) and where each length's values start.
struct Table {
    // Code length of the values below dec[0]; each later bound adds one bit.
    unsigned start;
    const unsigned* dec;
    size_t decCount;
    const unsigned* pos;
};

constexpr unsigned kDecL1[]
    = { 0x8000, 0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf200, 0xffff };
constexpr unsigned kPosL1[13] = { 0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32 };
constexpr unsigned kDecL2[] = { 0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf240, 0xffff };
constexpr unsigned kPosL2[13] = { 0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36 };
constexpr unsigned kDecHf0[] = { 0x8000, 0xc000, 0xe000, 0xf200, 0xf200, 0xf200, 0xf200, 0xf200, 0xffff };
constexpr unsigned kPosHf0[13] = { 0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33 };
constexpr unsigned kDecHf1[] = { 0x2000, 0xc000, 0xe000, 0xf000, 0xf200, 0xf200, 0xf7e0, 0xffff };
constexpr unsigned kPosHf1[13] = { 0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127 };
constexpr unsigned kDecHf2[] = { 0x1000, 0x2400, 0x8000, 0xc000, 0xfa00, 0xffff, 0xffff, 0xffff };
constexpr unsigned kPosHf2[13] = { 0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0 };
constexpr unsigned kDecHf3[] = { 0x800, 0x2400, 0xee00, 0xfe80, 0xffff, 0xffff, 0xffff };
constexpr unsigned kPosHf3[13] = { 0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0 };
constexpr unsigned kDecHf4[] = { 0xff00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff };
constexpr unsigned kPosHf4[13] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0 };

constexpr Table kL1 { 2, kDecL1, std::size(kDecL1), kPosL1 };
constexpr Table kL2 { 3, kDecL2, std::size(kDecL2), kPosL2 };
constexpr Table kHf0 { 4, kDecHf0, std::size(kDecHf0), kPosHf0 };
constexpr Table kHf1 { 5, kDecHf1, std::size(kDecHf1), kPosHf1 };
constexpr Table kHf2 { 5, kDecHf2, std::size(kDecHf2), kPosHf2 };
constexpr Table kHf3 { 6, kDecHf3, std::size(kDecHf3), kPosHf3 };
constexpr Table kHf4 { 8, kDecHf4, std::size(kDecHf4), kPosHf4 };

// Short match lengths: the prefix codes (left-aligned in a byte) and their sizes, one set for
// short average lengths and one for long; index 1 (resp. 3) has the switchable size.
constexpr unsigned kShortLen1[15] = { 1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4 };
constexpr unsigned kShortXor1[15]
    = { 0, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe, 0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0 };
constexpr unsigned kShortLen2[15] = { 2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4 };
constexpr unsigned kShortXor2[15]
    = { 0, 0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0 };

// Past the longest match, the window keeps this much room before output is handed out.
constexpr size_t kRoom = 0x200;

} // namespace

Unpack15::Unpack15()
    : window_(new uint8_t[kWindow]())
{
}

Unpack15::~Unpack15() = default;

bool Unpack15::fail(std::string why)
{
    state_ = State::Failed;
    error_ = std::move(why);
    return false;
}

// The low byte of a set entry is its counter and the high byte its symbol. Afterwards entries 0-31
// carry 7, 32-63 carry 6, and so on down to 224-255 with 0. place[g] then holds the first index of
// group g: place[7] = 0, place[6] = 32, place[0] = 224.
void Unpack15::correct(uint16_t* set, uint8_t* place)
{
    // Ranks the set in eight groups of 32 again and restarts the per-group counters.
    for (int group = 7; group >= 0; --group)
        for (int j = 0; j < 32; ++j, ++set)
            *set = uint16_t((*set & ~0xff) | group);
    std::memset(place, 0, 256);
    for (int i = 6; i >= 0; --i)
        place[i] = uint8_t((7 - i) * 32);
}

void Unpack15::resetModel()
{
    for (unsigned i = 0; i < 256; ++i) {
        chSet_[i] = chSetB_[i] = uint16_t(i << 8);
        chSetA_[i] = uint16_t(i);
        chSetC_[i] = uint16_t(((0x100 - i) & 0xff) << 8);
    }
    std::memset(place_, 0, sizeof place_);
    std::memset(placeB_, 0, sizeof placeB_);
    std::memset(placeC_, 0, sizeof placeC_);
    correct(chSetB_, placeB_);
    avrPlcB_ = avrLn1_ = avrLn2_ = avrLn3_ = numHuf_ = buf60_ = 0;
    // At 0x3500 the first literal uses kHf1, since 0x3500 is above 0x0dff but not above 0x35ff.
    avrPlc_ = 0x3500;
    maxDist3_ = 0x2001;
    // With equal scores, step() reads a first flag bit of 1 as a literal and a second flag bit of
    // 1 as a long match.
    nhfb_ = nlzb_ = 0x80;
    std::memset(oldDist_, 0, sizeof oldDist_);
    oldDistPtr_ = lastDist_ = lastLength_ = 0;
    std::memset(window_.get(), 0, kWindow);
    pos_ = written_ = 0;
}

void Unpack15::start(PackedInput& in, uint64_t packedSize, uint64_t unpSize, size_t, bool solid)
{
    // The model carries over only if the previous entry of the run ended Done.
    if (!solid || state_ != State::Done)
        resetModel();
    input_ = &in;
    in_ = inEnd_ = nullptr;
    bitBuf_ = 0;
    bitCount_ = 0;
    consumed_ = 0;
    totalBits_ = packedSize * 8;
    inputFailed_ = false;
    written_ = pos_;
    fileStart_ = pos_;
    unpSize_ = unpSize;
    flagsCnt_ = 0;
    flagBuf_ = 0;
    stMode_ = 0;
    lCount_ = 0;
    error_.clear();
    state_ = State::Running;
    if (unpSize_ > 0) {
        // The first flags byte is read ahead. Starting from 8, nextFlag's first call leaves 7 and
        // uses bit 7, and its ninth call reads the next byte.
        readFlags();
        flagsCnt_ = 8;
    }
}

uint32_t Unpack15::peek16()
{
    while (bitCount_ < 16) {
        uint64_t b = 0;
        // A zero return ends the input and a negative one also marks it failed. input_ is then
        // cleared, so later refills feed zero bytes that only consumed_ reveals.
        while (in_ == inEnd_ && input_ && !inputFailed_) {
            const uint8_t* p = nullptr;
            const long long n = input_->next(p);
            if (n <= 0) {
                inputFailed_ = n < 0;
                input_ = nullptr;
                break;
            }
            in_ = p;
            inEnd_ = p + n;
        }
        if (in_ < inEnd_)
            b = *in_++;
        bitBuf_ |= b << (56 - bitCount_);
        bitCount_ += 8;
    }
    return uint32_t(bitBuf_ >> 48);
}

void Unpack15::drop(unsigned n)
{
    // Refilling first keeps bitCount_ at 16 or more, which covers every drop made here.
    peek16();
    bitBuf_ <<= n;
    bitCount_ -= n;
    consumed_ += n;
}

// Trace for kL1 and field 0x9000: only dec[0] is not above it, so i is 1, the length is 3 bits and
// the value is ((0x9000 - 0x8000) >> 13) + pos[3] = 2. Lengths stop at 12, which stays within
// pos's 13 entries.
unsigned Unpack15::decodeNum(unsigned start, const unsigned* dec, size_t decCount, const unsigned* pos)
{
    const unsigned num = peek16() & 0xfff0;
    size_t i = 0;
    while (i < decCount && dec[i] <= num)
        ++i;
    const unsigned len = std::min<unsigned>(start + unsigned(i), 12);
    drop(len);
    return ((num - (i ? dec[i - 1] : 0)) >> (16 - len)) + pos[len];
}

void Unpack15::copy(unsigned distance, unsigned length)
{
    // Copies byte by byte, so a distance shorter than the length repeats fresh output: distance 1
    // with length 4 writes the previous byte four times.
    uint8_t* w = window_.get();
    for (; length; --length, ++pos_)
        w[pos_ & kMask] = w[(pos_ - distance) & kMask];
}

void Unpack15::readFlags()
{
    const unsigned place = decodeNum(kHf2.start, kHf2.dec, kHf2.decCount, kHf2.pos);
    // The table codes 257 values; the last never codes a flags byte.
    if (place >= 256)
        return;
    unsigned flags, newPlace;
    // The entry's high byte becomes the flags byte. Its counter is bumped and it swaps into the
    // slot placeC_ gives for its old counter. When the counter wraps to 0, the set is ranked again
    // and the step is retried.
    for (;;) {
        flags = chSetC_[place];
        flagBuf_ = flags >> 8;
        newPlace = placeC_[flags & 0xff]++;
        ++flags;
        if (flags & 0xff)
            break;
        correct(chSetC_, placeC_);
    }
    chSetC_[place] = chSetC_[newPlace];
    chSetC_[newPlace] = uint16_t(flags);
}

void Unpack15::huffDecode()
{
    const uint32_t field = peek16();
    const Table& t = avrPlc_ > 0x75ff ? kHf4
        : avrPlc_ > 0x5dff            ? kHf3
        : avrPlc_ > 0x35ff            ? kHf2
        : avrPlc_ > 0x0dff            ? kHf1
                                      : kHf0;
    unsigned bytePlace = decodeNum(t.start, t.dec, t.decCount, t.pos) & 0xff;
    if (stMode_) {
        // A masked place of 0 read from a field above 0xfff is taken as 0x100, which the decrement
        // below turns into place 0xff. Only other zeros are control codes.
        if (bytePlace == 0 && field > 0xfff)
            bytePlace = 0x100;
        if (bytePlace == 0) {
            // A control code: back to flags, or a short match inside the stored mode.
            const uint32_t f = peek16();
            drop(1);
            if (f & 0x8000) {
                numHuf_ = stMode_ = 0;
                return;
            }
            const unsigned length = (f & 0x4000) ? 4 : 3;
            drop(1);
            unsigned distance = decodeNum(kHf2.start, kHf2.dec, kHf2.decCount, kHf2.pos);
            // The distance is the decoded number shifted left by 5, with 5 raw bits below it.
            distance = (distance << 5) | (peek16() >> 11);
            drop(5);
            copy(distance, length);
            return;
        }
        --bytePlace;
    } else if (numHuf_++ >= 16 && flagsCnt_ == 0) {
        stMode_ = 1;
    }
    avrPlc_ += bytePlace;
    // avrPlc_ decays by 1/256 per literal. nhfb_ gains 16 and, once past 0xff, restarts at 0x90
    // and halves nlzb_, which longLz raises the same way.
    avrPlc_ -= avrPlc_ >> 8;
    nhfb_ += 16;
    if (nhfb_ > 0xff) {
        nhfb_ = 0x90;
        nlzb_ >>= 1;
    }
    window_[pos_ & kMask] = uint8_t(chSet_[bytePlace] >> 8);
    ++pos_;
    unsigned cur, newPlace;
    for (;;) {
        cur = chSet_[bytePlace];
        newPlace = place_[cur & 0xff]++;
        ++cur;
        // Literal counters climb to 0xa1 before the set is ranked again; the other sets wait until
        // the low byte wraps.
        if ((cur & 0xff) <= 0xa1)
            break;
        correct(chSet_, place_);
    }
    chSet_[bytePlace] = chSet_[newPlace];
    chSet_[newPlace] = uint16_t(cur);
}

void Unpack15::shortLz()
{
    numHuf_ = 0;
    uint32_t field = peek16();
    // After two repeats in a row, a set bit repeats the last match again. A clear bit is dropped
    // and decoding goes on.
    if (lCount_ == 2) {
        drop(1);
        if (field >= 0x8000) {
            copy(lastDist_, lastLength_);
            return;
        }
        field <<= 1;
        lCount_ = 0;
    }
    field = (field >> 8) & 0xff;
    const bool shortAvg = avrLn1_ < 37;
    const unsigned* lens = shortAvg ? kShortLen1 : kShortLen2;
    const unsigned* xors = shortAvg ? kShortXor1 : kShortXor2;
    const unsigned switchable = shortAvg ? 1 : 3;
    unsigned length = 0, size = 0;
    // The first pattern whose top size bits match the field wins. With a short average, buf60_ 0
    // and field 0xa5: index 0 fails on the top bit; index 1 takes 3 bits, and 0xa5 ^ 0xa0 = 0x05
    // leaves them clear, so length is 1.
    for (; length < 15; ++length) {
        size = length == switchable ? buf60_ + 3 : lens[length];
        if (((field ^ xors[length]) & (~(0xffu >> size) & 0xff)) == 0)
            break;
    }
    if (length == 15)
        size = 0;
    drop(size);

    if (length >= 9) {
        if (length == 9) {
            ++lCount_;
            copy(lastDist_, lastLength_);
            return;
        }
        if (length == 14) {
            lCount_ = 0;
            // Index 14 takes its length from kL2 plus 5, and a 15-bit distance with bit 15 set.
            length = decodeNum(kL2.start, kL2.dec, kL2.decCount, kL2.pos) + 5;
            const unsigned distance = (peek16() >> 1) | 0x8000;
            drop(15);
            lastLength_ = length;
            lastDist_ = distance;
            copy(distance, length);
            return;
        }
        lCount_ = 0;
        const unsigned saved = length;
        // Indices 10-13 reuse the distance 1 to 4 entries back in the ring of recent distances.
        const unsigned distance = oldDist_[(oldDistPtr_ - (length - 9)) & 3];
        length = decodeNum(kL1.start, kL1.dec, kL1.decCount, kL1.pos) + 2;
        // With index 10, this length makes no match; it only toggles buf60_, which switches the
        // switchable prefix between 3 and 4 bits.
        if (length == 0x101 && saved == 10) {
            buf60_ ^= 1;
            return;
        }
        if (distance > 256)
            ++length;
        if (distance >= maxDist3_)
            ++length;
        oldDist_[oldDistPtr_++] = distance;
        oldDistPtr_ &= 3;
        lastLength_ = length;
        lastDist_ = distance;
        copy(distance, length);
        return;
    }

    lCount_ = 0;
    avrLn1_ += length;
    avrLn1_ -= avrLn1_ >> 4;
    // For indices 0-8, the distance comes from chSetA_, whose entry moves one place forward, and
    // is stored plus 1. Lengths become 2 to 10.
    const unsigned place = decodeNum(kHf2.start, kHf2.dec, kHf2.decCount, kHf2.pos) & 0xff;
    unsigned distance = chSetA_[place];
    if (place > 0) {
        chSetA_[place] = chSetA_[place - 1];
        chSetA_[place - 1] = uint16_t(distance);
    }
    length += 2;
    oldDist_[oldDistPtr_++] = ++distance;
    oldDistPtr_ &= 3;
    lastLength_ = length;
    lastDist_ = distance;
    copy(distance, length);
}

void Unpack15::longLz()
{
    numHuf_ = 0;
    nlzb_ += 16;
    if (nlzb_ > 0xff) {
        nlzb_ = 0x90;
        nhfb_ >>= 1;
    }
    const unsigned oldAvr2 = avrLn2_;
    unsigned length;
    if (avrLn2_ >= 122) {
        length = decodeNum(kL2.start, kL2.dec, kL2.decCount, kL2.pos);
    } else if (avrLn2_ >= 64) {
        length = decodeNum(kL1.start, kL1.dec, kL1.decCount, kL1.pos);
    } else {
        const uint32_t field = peek16();
        // A field below 0x100 is a raw 16-bit length. Otherwise the length is the count of leading
        // zeros, and the one bit after them is dropped too: 0x2000 gives 2 and drops 3 bits.
        if (field < 0x100) {
            length = field;
            drop(16);
        } else {
            for (length = 0; ((field << length) & 0x8000) == 0; ++length) { }
            drop(length + 1);
        }
    }
    avrLn2_ += length;
    avrLn2_ -= avrLn2_ >> 5;

    const Table& t = avrPlcB_ > 0x28ff ? kHf2 : avrPlcB_ > 0x6ff ? kHf1 : kHf0;
    const unsigned place = decodeNum(t.start, t.dec, t.decCount, t.pos);
    avrPlcB_ += place;
    avrPlcB_ -= avrPlcB_ >> 8;
    unsigned distance, newPlace;
    for (;;) {
        distance = chSetB_[place & 0xff];
        newPlace = placeB_[distance & 0xff]++;
        ++distance;
        if (distance & 0xff)
            break;
        correct(chSetB_, placeB_);
    }
    chSetB_[place & 0xff] = chSetB_[newPlace];
    chSetB_[newPlace] = uint16_t(distance);
    // The upper bits come from the ranked entry's high byte and the next 8 stream bits go below,
    // then the value is shifted right once. For example, 0x03 with 0xa4 gives 0x3a4 >> 1 = 0x1d2,
    // using 7 bits.
    distance = (((distance & 0xff00) | (peek16() >> 8)) >> 1) & 0xffff;
    drop(7);

    const unsigned oldAvr3 = avrLn3_;
    if (length != 1 && length != 4) {
        if (length == 0 && distance <= maxDist3_) {
            ++avrLn3_;
            avrLn3_ -= avrLn3_ >> 8;
        } else if (avrLn3_ > 0) {
            --avrLn3_;
        }
    }
    length += 3;
    if (distance >= maxDist3_)
        ++length;
    if (distance <= 256)
        length += 8;
    // The threshold is chosen from the averages as they were before this match updated them.
    maxDist3_ = (oldAvr3 > 0xb0 || (avrPlc_ >= 0x2a00 && oldAvr2 < 0x40)) ? 0x7f00 : 0x2001;
    oldDist_[oldDistPtr_++] = distance;
    oldDistPtr_ &= 3;
    lastLength_ = length;
    lastDist_ = distance;
    copy(distance, length);
}

// The next bit of the flags byte, read in when used up.
bool Unpack15::nextFlag()
{
    if (--flagsCnt_ < 0) {
        readFlags();
        flagsCnt_ = 7;
    }
    const bool set = flagBuf_ & 0x80;
    flagBuf_ = (flagBuf_ << 1) & 0xff;
    return set;
}

// One flag-chosen step: a literal, a short or a long match. Which of the first two codes means
// a literal follows which of them has been more frequent.
void Unpack15::step()
{
    if (stMode_)
        huffDecode();
    else if (nextFlag())
        nlzb_ > nhfb_ ? longLz() : huffDecode();
    else if (nextFlag())
        nlzb_ > nhfb_ ? huffDecode() : longLz();
    else
        shortLz();
}

long long Unpack15::next(const uint8_t*& data)
{
    if (state_ == State::Failed)
        return -1;
    if (state_ != State::Running)
        return 0;
    const uint64_t end = unpSize_ > UINT64_MAX - fileStart_ ? UINT64_MAX : fileStart_ + unpSize_;
    // Decode until a window's worth waits or the entry is complete.
    while (pos_ < end && pos_ - written_ < kWindow - kRoom) {
        step();
        // Past the input's end, peek16 feeds zeros, so overreading shows only as consumed_
        // exceeding the entry's bits.
        if (consumed_ > totalBits_ || inputFailed_)
            return fail(inputFailed_ ? "the packed data cannot be read" : "the packed data ends early"), -1;
    }
    const uint64_t stop = std::min(pos_, end);
    if (written_ >= stop) {
        if (pos_ >= end) {
            written_ = pos_; // a match running past the entry's end is dropped, kept in the window
            state_ = State::Done;
        }
        return 0;
    }
    // Spans stop at the window's end, so output that wraps comes over two calls. Bytes past the
    // entry's end are never included.
    const size_t at = size_t(written_ & kMask);
    const size_t n = size_t(std::min<uint64_t>(stop - written_, kWindow - at));
    data = window_.get() + at;
    written_ += n;
    return (long long)n;
}

} // namespace quill::rar
