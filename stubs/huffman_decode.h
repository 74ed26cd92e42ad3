#pragma once
// Decoder of the HE2 Huffman stream (and its stored form HE0) that carries each file of a
// self-extracting program; the layout is described in builders/huffman_encode.h.
//
// Every check happens in the order the stubs have always made them, and a bad stream fails with
// quill::Error, number HuffmanDecodeErrorNumber, source "HuffmanDecode()" and one of the five
// messages below. A stream cut short inside its header or table fails with the general error
// err::InvalidCall (same source). Nothing else escapes: no field is trusted for an allocation.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quill
{

inline constexpr long HuffmanDecodeErrorNumber = -2147221504; // 0x80040000
inline constexpr const char* HuffmanDecodeSource = "HuffmanDecode()";

namespace HuffmanMessage
{
inline constexpr const char* NotHuffman = "Ce fichier n'a pas été compressé avec Quillz ou fichier invalide !";
inline constexpr const char* BadHeader = "L'entête du fichier est invalide !";
inline constexpr const char* StreamShort = "D'autres données en cours...";
inline constexpr const char* StreamLong = "Autres données trouvées dans la chaîne...";
inline constexpr const char* BadData = "Données du fichier invalides !";
} // namespace HuffmanMessage

// The most a code table can hold: 256 entries of a symbol, a length and 32 code bytes.
inline constexpr uint32_t HuffmanMaxTableLength = 256 * 34;

std::string HuffmanDecode(std::string_view payload);
std::string HuffmanDecode(std::span<const uint8_t> payload);

} // namespace quill
