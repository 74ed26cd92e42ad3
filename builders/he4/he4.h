#pragma once
// The canonical Huffman stream "HE4" that carries the file of a compact self-extracting program,
// and its stored form "HE0". Coded form, fields back to back:
//
//   "HE4", M (longest code length, 1..16), M length counts (one byte each, lengths 1..M),
//   the symbols by length then ascending byte value, the XOR of all input bytes,
//   the input length n in decimal digits, CR, then the codes of the n input bytes, most
//   significant bit first, packed from the high bit of each byte; the last byte padded with 0.
//
// Stored form: "HE0" followed by the input bytes (written for a one-byte input only).
// Only the code lengths travel: the codes follow by the canonical rule (RFC 1951, 3.2.2).
// Plain C++: the main program and the extractor program both link it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quill::he4
{

inline constexpr unsigned MaxCodeLength = 16;

// Raised by DecompressHuffman.
inline constexpr long ErrorNumber = 10;
inline constexpr const char* DeadEndSource = "DecompressHuffman";
inline constexpr const char* DeadEndMessage
    = "We zijn de boom tot op een dood punt genaderd, waarschijnlijk is de header beschadigd";
inline constexpr const char* ChecksumSource = "Decompresshuffman";
inline constexpr const char* ChecksumMessage = "Checksum is incorrect";
// The two signature failures carry these texts under their own number, so the extractor can show
// them alone, without a number.
inline constexpr long SignatureErrorNumber = 0;
inline constexpr const char* NotHuffmanMessage = "This is not a Huffman Compressed file";
inline constexpr const char* UnknownFormMessage = "file corrupt or no Huffman compression";

// What CompressHuffman reports.
enum class CompressStatus {
    Ok,
    BadBitPattern, // a parent link that does not name its child (never with the tree built here)
    NotCompressible, // a length count that a byte cannot hold, or a code longer than 16 bits
    Empty, // nothing to compress
};

// The text shown for a failure (empty for Ok).
std::string CompressMessage(CompressStatus status);

// The module-wide code tables of the compressor: by byte value (encoding form) or by code value
// (decoding form). Length 0 marks a byte value or code value without a code.
struct BitPatterns {
    std::vector<int32_t> BitCode;
    std::vector<int32_t> BitLen;
};

// Replaces data with its stream; on failure data is left unchanged.
CompressStatus CompressHuffman(std::vector<uint8_t>& data);

// Writes bytes after position (the index of the last byte written, -1 before the first) and
// advances position. out must already hold room for them.
void AppendStringBytes(std::vector<uint8_t>& out, int64_t& position, std::string_view bytes);

// Builds the code tables from a header (M, the counts, the symbols). encoding: by byte value;
// else by code value (entry c: the symbol whose code value is c, and that code's length).
// Throws quill::Error (the dead-end error) for a header that is cut short, has M outside 1..16,
// or more codes of a length than the length can hold.
BitPatterns CreateBitPatterns(std::span<const uint8_t> header, bool encoding);

// Decodes one payload (coded or stored form). Throws quill::Error on any fault: the signature
// errors (SignatureErrorNumber with one of the two texts), a damaged header or stream (the dead
// end), a checksum that does not match. Never allocates beyond what the payload can produce.
std::vector<uint8_t> DecompressHuffman(std::span<const uint8_t> payload);

} // namespace quill::he4
