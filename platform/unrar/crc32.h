#pragma once
// CRC-32 (the ZIP and RAR one) over large runs of unpacked data: carry-less multiplication folds
// 64 bytes per step on processors that have it, zlib's routine takes the rest. Same value as
// zlib's crc32(crc, data, size).

#include <cstddef>
#include <cstdint>

namespace quill::rar
{

uint32_t Crc32(uint32_t crc, const void* data, size_t size);

} // namespace quill::rar
