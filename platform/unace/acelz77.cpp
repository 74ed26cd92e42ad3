#include "platform/unace/acelz77.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace quill::ace
{

namespace
{

constexpr unsigned MaxCodeWidth = 11;
constexpr unsigned WidthCodeWidth = 7; // the table that codes the code widths
constexpr unsigned NumMainCodes = 260 + 22 + 2; // literals, 4 repeats, 23 distance classes, type code
constexpr unsigned NumLenCodes = 255;
constexpr uint16_t TypeCode = 260 + 22 + 1; // a mode switch: only ACE 2.0 streams carry one
constexpr uint64_t MaxDicSize = uint64_t(1) << 22;
constexpr size_t FlushSize = 64 * 1024;

// Sorts keys in descending order, moving values along. Equal keys end in the order this very
// partition scheme leaves them, which decides which symbol gets which code: the writers used it.
void sortDescending(std::vector<uint8_t>& keys, std::vector<uint16_t>& values, int left, int right)
{
    auto swapAt = [&](int a, int b) {
        std::swap(keys[size_t(a)], keys[size_t(b)]);
        std::swap(values[size_t(a)], values[size_t(b)]);
    };
    int l = left;
    int r = right;
    const uint8_t pivot = keys[size_t(right)];
    for (;;) {
        while (l < right && keys[size_t(l)] > pivot)
            ++l;
        while (r > left && keys[size_t(r)] < pivot)
            --r;
        if (l <= r) {
            swapAt(l, r);
            ++l;
            --r;
        }
        if (l >= r)
            break;
    }
    if (left < r) {
        if (left < r - 1)
            sortDescending(keys, values, left, r);
        else if (keys[size_t(left)] < keys[size_t(r)])
            swapAt(left, r);
    }
    if (right > l) {
        if (l < right - 1)
            sortDescending(keys, values, l, right);
        else if (keys[size_t(l)] < keys[size_t(right)])
            swapAt(l, right);
    }
}

// Fills codes (a lookup by the next maxWidth bits) from the widths of the first count symbols:
// the shortest codes first. A single used symbol (or none) gets a 1-bit code.
bool makeCodes(unsigned maxWidth, size_t count, std::vector<uint8_t>& widths, std::vector<uint16_t>& codes)
{
    std::vector<uint8_t> sorted(widths);
    std::vector<uint16_t> symbols(widths.size());
    std::iota(symbols.begin(), symbols.end(), uint16_t(0));
    if (count > 0)
        sortDescending(sorted, symbols, 0, int(count) - 1);
    size_t used = 0;
    while (used < sorted.size() && sorted[used] != 0)
        ++used;
    if (used < 2) {
        widths[symbols[0]] = 1;
        if (used == 0)
            used = 1;
    }
    const size_t maxPos = size_t(1) << maxWidth;
    size_t pos = 0;
    for (size_t i = used; i-- > 0 && pos < maxPos;) {
        if (sorted[i] > maxWidth)
            return false;
        const size_t n = size_t(1) << (maxWidth - sorted[i]);
        if (pos + n > maxPos)
            return false;
        std::fill(codes.begin() + ptrdiff_t(pos), codes.begin() + ptrdiff_t(pos + n), symbols[i]);
        pos += n;
    }
    return true;
}

} // namespace

size_t MemorySource::read(uint8_t* data, size_t size)
{
    const size_t n = std::min(size, size_ - pos_);
    if (n > 0)
        std::memcpy(data, data_ + pos_, n);
    pos_ += n;
    return n;
}

void BitReader::fill()
{
    while (bits_ <= 32) {
        uint8_t b[4] = { 0, 0, 0, 0 };
        const size_t got = ended_ ? 0 : source_.read(b, 4);
        if (got < 4)
            ended_ = true;
        if (got > 0)
            available_ += 32;
        const uint32_t word = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        acc_ |= uint64_t(word) << (32 - bits_);
        bits_ += 32;
    }
}

uint32_t BitReader::peek(unsigned n)
{
    if (n == 0)
        return 0;
    if (bits_ < n)
        fill();
    return uint32_t(acc_ >> (64 - n));
}

void BitReader::skip(unsigned n)
{
    if (n == 0)
        return;
    if (bits_ < n)
        fill();
    acc_ <<= n;
    bits_ -= n;
    consumed_ += n;
}

void Lz77Decoder::setDicBits(unsigned bits)
{
    const uint64_t size = bits >= 22 ? MaxDicSize : uint64_t(1) << bits;
    dicSize_ = std::min(std::max(size, dicSize_), MaxDicSize);
}

void Lz77Decoder::reserve(uint64_t more)
{
    const uint64_t need = more >= dicSize_ ? dicSize_ : std::min(dicSize_, total_ + more);
    uint64_t want = 1024;
    while (want < need && want < dicSize_)
        want <<= 1;
    want = std::min(want, dicSize_);
    if (want <= ring_.size())
        return;
    std::vector<uint8_t> grown(size_t(want), 0);
    const size_t newMask = size_t(want) - 1;
    const uint64_t keep = std::min<uint64_t>(total_, ring_.size());
    for (uint64_t k = total_ - keep; k < total_; ++k)
        grown[size_t(k) & newMask] = ring_[size_t(k) & mask_];
    ring_ = std::move(grown);
    mask_ = newMask;
}

uint8_t Lz77Decoder::at(uint64_t distance) const
{
    // Before the first byte the dictionary reads as zeros.
    if (distance > total_)
        return 0;
    return ring_[size_t(total_ - distance) & mask_];
}

void Lz77Decoder::addHistory(const uint8_t* data, size_t size)
{
    reserve(size);
    for (size_t i = 0; i < size; ++i)
        put(data[i]);
}

bool Lz77Decoder::readTable(BitReader& bits, unsigned maxWidth, unsigned numCodes, Table& table)
{
    table.maxWidth = maxWidth;
    table.codes.assign(size_t(1) << maxWidth, 0);
    table.widths.assign(numCodes + 1, 0);
    size_t numWidths = bits.read(9) + 1;
    numWidths = std::min<size_t>(numWidths, numCodes + 1);
    const unsigned lower = bits.read(4);
    const unsigned upper = bits.read(4);
    std::vector<uint8_t> widthWidths(16, 0);
    for (unsigned i = 0; i <= upper; ++i)
        widthWidths[i] = uint8_t(bits.read(3));
    // The widths table shares the first entries of the lookup, as the writers' readers did.
    if (!makeCodes(WidthCodeWidth, upper + 1, widthWidths, table.codes))
        return false;
    size_t pos = 0;
    while (pos < numWidths) {
        const uint16_t code = table.codes[bits.peek(WidthCodeWidth)];
        bits.skip(widthWidths[code]);
        if (code < upper) {
            table.widths[pos++] = uint8_t(code);
        } else {
            unsigned run = bits.read(4) + 4;
            while (run > 0 && pos < numWidths) {
                table.widths[pos++] = 0;
                --run;
            }
        }
        if (bits.depleted())
            return false;
    }
    if (upper > 0) {
        for (size_t i = 1; i < numWidths; ++i)
            table.widths[i] = uint8_t((table.widths[i] + table.widths[i - 1]) % upper);
    }
    for (size_t i = 0; i < numWidths; ++i) {
        if (table.widths[i] > 0)
            table.widths[i] = uint8_t(table.widths[i] + lower);
    }
    return makeCodes(maxWidth, numWidths, table.widths, table.codes);
}

uint16_t Lz77Decoder::readSymbol(BitReader& bits, const Table& table)
{
    const uint16_t symbol = table.codes[bits.peek(table.maxWidth)];
    bits.skip(table.widths[symbol]);
    return symbol;
}

Lz77Decoder::Result Lz77Decoder::decode(ByteSource& in, uint64_t size, const Sink& sink)
{
    reserve(size);
    BitReader bits(in);
    Table mainTable;
    Table lenTable;
    uint32_t blockLeft = 0;
    uint64_t history[4] = { 0, 0, 0, 0 }; // recent distances, the latest last
    std::vector<uint8_t> out;
    out.reserve(size_t(std::min<uint64_t>(size, FlushSize)));
    uint64_t produced = 0;
    bool sinkOk = true;
    auto emit = [&](uint8_t byte) {
        put(byte);
        out.push_back(byte);
        ++produced;
        if (out.size() >= FlushSize) {
            sinkOk = sinkOk && sink(out.data(), out.size());
            out.clear();
        }
    };

    while (produced < size) {
        if (!sinkOk)
            return Result::SinkFailed;
        if (blockLeft == 0) {
            if (!readTable(bits, MaxCodeWidth, NumMainCodes, mainTable)
                || !readTable(bits, MaxCodeWidth, NumLenCodes, lenTable))
                return Result::Corrupt;
            blockLeft = bits.read(15);
            if (bits.depleted())
                return Result::Corrupt;
            continue;
        }
        --blockLeft;
        const uint16_t symbol = readSymbol(bits, mainTable);
        if (symbol < 256) {
            emit(uint8_t(symbol));
        } else if (symbol == TypeCode) {
            return Result::Corrupt;
        } else {
            uint64_t distance = 0;
            unsigned length = 0;
            if (symbol > 259) {
                const unsigned width = symbol - 260; // its top bit is implied
                distance = width < 2 ? width : bits.read(width - 1) + (uint64_t(1) << (width - 1));
                history[0] = history[1];
                history[1] = history[2];
                history[2] = history[3];
                history[3] = distance;
                length = readSymbol(bits, lenTable);
                length += distance <= 255 ? 2 : distance <= 8191 ? 3 : 4;
            } else {
                const unsigned back = symbol - 256;
                const unsigned index = 3 - back;
                distance = history[index];
                for (unsigned i = index; i < 3; ++i)
                    history[i] = history[i + 1];
                history[3] = distance;
                length = readSymbol(bits, lenTable) + (back > 1 ? 3 : 2);
            }
            const uint64_t from = distance + 1;
            const uint64_t n = std::min<uint64_t>(length, size - produced);
            for (uint64_t i = 0; i < n; ++i)
                emit(at(from));
        }
        if (bits.depleted())
            return Result::Corrupt;
    }
    if (!sinkOk || (!out.empty() && !sink(out.data(), out.size())))
        return Result::SinkFailed;
    return Result::Ok;
}

} // namespace quill::ace
