#include "platform/unace/acehuffman.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace quill::ace
{

namespace
{

constexpr unsigned WidthCodeWidth = 7; // the table that codes the code widths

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

bool HuffmanTable::read(BitReader& bits, unsigned width, unsigned numCodes)
{
    maxWidth = width;
    codes.assign(size_t(1) << width, 0);
    widths.assign(numCodes + 1, 0);
    size_t numWidths = bits.read(9) + 1;
    numWidths = std::min<size_t>(numWidths, numCodes + 1);
    const unsigned lower = bits.read(4);
    const unsigned upper = bits.read(4);
    std::vector<uint8_t> widthWidths(16, 0);
    for (unsigned i = 0; i <= upper; ++i)
        widthWidths[i] = uint8_t(bits.read(3));
    // The widths table shares the first entries of the lookup, as the writers' readers did.
    if (!makeCodes(WidthCodeWidth, upper + 1, widthWidths, codes))
        return false;
    size_t pos = 0;
    while (pos < numWidths) {
        const uint16_t code = codes[bits.peek(WidthCodeWidth)];
        bits.skip(widthWidths[code]);
        if (code < upper) {
            widths[pos++] = uint8_t(code);
        } else {
            unsigned run = bits.read(4) + 4;
            while (run > 0 && pos < numWidths) {
                widths[pos++] = 0;
                --run;
            }
        }
        if (bits.depleted())
            return false;
    }
    if (upper > 0) {
        for (size_t i = 1; i < numWidths; ++i)
            widths[i] = uint8_t((widths[i] + widths[i - 1]) % upper);
    }
    for (size_t i = 0; i < numWidths; ++i) {
        if (widths[i] > 0)
            widths[i] = uint8_t(widths[i] + lower);
    }
    return makeCodes(width, numWidths, widths, codes);
}

} // namespace quill::ace
