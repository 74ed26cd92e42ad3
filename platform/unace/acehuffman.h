#pragma once
// The Huffman tables of the ACE methods: each carries its code widths, themselves coded by a
// small table of widths and runs of zeros. A table is a lookup by the next maxWidth bits.

#include "platform/unace/acebits.h"

#include <cstdint>
#include <vector>

namespace quill::ace
{

struct HuffmanTable {
    std::vector<uint16_t> codes;
    std::vector<uint8_t> widths;
    unsigned maxWidth = 0;

    // Reads a table of numCodes symbols; false when the widths do not form a code.
    bool read(BitReader& bits, unsigned maxWidth, unsigned numCodes);
    uint16_t symbol(BitReader& bits) const
    {
        const uint16_t s = codes[bits.peek(maxWidth)];
        bits.skip(widths[s]);
        return s;
    }
    // The next symbol without taking it.
    uint16_t peekSymbol(BitReader& bits) const { return codes[bits.peek(maxWidth)]; }
};

} // namespace quill::ace
