#pragma once
// Entry names as stored in archives: UTF-8 when the archive says so (ZIP flag bit 11) or when the
// bytes are valid UTF-8, otherwise code page 437, the code page of old ZIP tools.

#include <cstdint>
#include <string>
#include <string_view>

namespace quill
{

constexpr uint16_t kZipFlagUtf8 = 0x0800;

bool IsValidUtf8(std::string_view bytes);
// Length of the valid UTF-8 sequence starting at bytes[i], or 0 when none starts there.
size_t Utf8SequenceLength(std::string_view bytes, size_t i);
void AppendUtf8(std::string& out, char32_t c);
std::string Cp437ToUtf8(std::string_view bytes);

// The entry name in UTF-8.
std::string DecodeZipName(std::string_view bytes, uint16_t flags);

} // namespace quill
