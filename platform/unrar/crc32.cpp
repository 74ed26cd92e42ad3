#include "platform/unrar/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quill::rar
{

#if defined(__x86_64__)
namespace
{

// Folding constants of the reflected polynomial 0xedb88320: x^(4*128+32), x^(4*128-32) mod P for
// folding 512 bits; x^(128+32), x^(128-32) for 128 bits; x^64 for the last 64; then P and the
// Barrett quotient floor(x^64 / P).
constexpr uint64_t kFold512Lo = 0x154442bd4, kFold512Hi = 0x1c6e41596;
constexpr uint64_t kFold128Lo = 0x1751997d0, kFold128Hi = 0x0ccaa009e;
constexpr uint64_t kFold64 = 0x163cd6124;
constexpr uint64_t kPoly = 0x1db710641, kMu = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// The register (already inverted) after n bytes, n >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldRuns(uint32_t reg, const uint8_t* p, size_t n)
{
    auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(reg)));
    __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 = _mm_set_epi64x(int64_t(kFold512Hi), int64_t(kFold512Lo));
    while (n >= 64) {
        x1 = _mm_xor_si128(Fold(x1, k512), load(p));
        x2 = _mm_xor_si128(Fold(x2, k512), load(p + 16));
        x3 = _mm_xor_si128(Fold(x3, k512), load(p + 32));
        x4 = _mm_xor_si128(Fold(x4, k512), load(p + 48));
        p += 64;
        n -= 64;
    }
    const __m128i k128 = _mm_set_epi64x(int64_t(kFold128Hi), int64_t(kFold128Lo));
    x1 = _mm_xor_si128(Fold(x1, k128), x2);
    x1 = _mm_xor_si128(Fold(x1, k128), x3);
    x1 = _mm_xor_si128(Fold(x1, k128), x4);
    while (n >= 16) {
        x1 = _mm_xor_si128(Fold(x1, k128), load(p));
        p += 16;
        n -= 16;
    }
    // 128 bits to 64: the low half times x^(128-32), added to the high half.
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k128, 0x10), _mm_srli_si128(x1, 8));
    // 64 to 32.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), _mm_set_epi64x(0, int64_t(kFold64)), 0x00),
        _mm_srli_si128(x1, 4));
    // Barrett reduction to the 32-bit remainder.
    const __m128i pm = _mm_set_epi64x(int64_t(kMu), int64_t(kPoly));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), pm, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), pm, 0x00);
    return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

bool HasClmul()
{
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return has;
}

} // namespace
#endif

uint32_t Crc32(uint32_t crc, const void* data, size_t size)
{
    auto p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    if (size >= 64 && HasClmul()) {
        const size_t whole = size & ~size_t(15);
        crc = ~FoldRuns(~crc, p, whole);
        p += whole;
        size -= whole;
    }
#endif
    return uint32_t(crc32_z(crc, p, size));
}

} // namespace quill::rar
