#pragma once
// Encoder of the HE2 Huffman stream that carries each file of a self-extracting program.
//
// Coded form: "HE2" CR, the decimal length of the code table, CR, the table (per byte value that
// occurs, ascending: the value, the code length, the code bits packed low bit first), the XOR of
// all input bytes, the decimal input length, CR, then the codes of the input bytes packed low bit
// first. Stored form: "HE0" CR and the input unchanged, used when coding would make it longer.
//
// The output is byte for byte the one the stubs expect, including the order in which equal
// weights are merged; the stub's decoder is stubs/huffman_decode.h.

#include "builders/huffman_node.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill
{

// The stream stores the input length as a signed 32-bit number; longer inputs are refused
// (quill::Error, err::Overflow).
inline constexpr uint64_t HuffmanMaxInput = 0x7FFFFFFF;

// The whole input in memory. keepCoded keeps the coded form even when it is longer than the input
// (the builders pass false). An empty input is always "HE0" CR.
std::string HuffmanEncode(std::string_view input, bool keepCoded = false);
std::string HuffmanEncode(std::span<const uint8_t> input, bool keepCoded = false);

// The same stream, written to out, reading the input in two passes (count, then code) so that a
// large file is never held in memory. in must be seekable; it is read from its current position to
// its end. If the input changes between the passes the encoding is refused with an error (what was
// written to out by then is to be thrown away). Returns the number of bytes written.
uint64_t HuffmanEncodeStream(std::istream& in, std::ostream& out, bool keepCoded = false);
uint64_t HuffmanEncodeFile(const std::filesystem::path& source, std::ostream& out, bool keepCoded = false);

// ---- Building blocks, also used by the tests and the benchmark ----

// One code per byte value: length 0 for a value that does not occur. Bit i of a code (i = 0 is the
// bit nearest the root, the first written) is bit i % 64 of bits[i / 64].
struct HuffmanCodeBook {
    std::array<uint8_t, 256> length {};
    std::array<std::array<uint64_t, 4>, 256> bits {};
};

// Builds the tree of counts (weights count / total, merged in the stream's fixed order) and returns
// the code of every byte value that occurs.
HuffmanCodeBook HuffmanBuildCodes(const std::array<uint32_t, 256>& counts);

// Gives every leaf below node its code (the path from the root; code is what leads to node) and puts
// the leaf's index into the slot of its symbol. Does nothing for HuffmanNode::None.
void AssignCodes(
    std::array<int32_t, 256>& slots, std::vector<HuffmanNode>& tree, int32_t node, std::vector<uint8_t> code);

// The table form of a code: its length as one byte, then its bits, eight to a byte, low bit first.
std::string PackCodeBits(const std::vector<uint8_t>& code);

// Writes the coded form of input with the given codes, whatever its length. Every byte of input
// must have a code (else quill::Error, err::InvalidCall). Codes may be up to 255 bits long.
std::string HuffmanWriteCoded(std::string_view input, const HuffmanCodeBook& codes);

// Length of the coded form for these counts and codes, header included.
uint64_t HuffmanCodedSize(const std::array<uint32_t, 256>& counts, const HuffmanCodeBook& codes);

} // namespace quill
