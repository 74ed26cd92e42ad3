#pragma once
// One node of the code tree of an HE2 stream: the encoder builds the tree from byte counts, the
// decoder rebuilds it from the stream's code table. A tree is a vector of nodes that owns them all;
// children are named by their index in that vector.

#include <cstdint>
#include <vector>

namespace quill
{

struct HuffmanNode {
    static constexpr int32_t None = -1;

    double weight = 0; // share of the input (the encoder's ordering key); the decoder leaves it 0
    bool leaf = false;
    uint8_t symbol = 0; // the leaf's byte value
    std::vector<uint8_t> code; // the leaf's code, one item (0 or 1) per bit, the bit nearest the root first
    int32_t one = None; // child for bit 1
    int32_t zero = None; // child for bit 0
};

// A node holding the initial value of every item.
inline HuffmanNode NewNode()
{
    return HuffmanNode {};
}

} // namespace quill
