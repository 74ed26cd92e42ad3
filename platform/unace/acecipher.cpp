#include "platform/unace/acecipher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <nettle/blowfish.h>

namespace quill::ace
{

namespace
{

constexpr size_t MaxPassword = 59; // what fits one 64-byte block beside the padding and length
constexpr uint32_t Init[5] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0 };

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Blowfish as usually defined reads big-endian words; ACE keeps them little-endian.
void swapWords(uint8_t* p, size_t n)
{
    for (size_t i = 0; i + 4 <= n; i += 4) {
        std::swap(p[i], p[i + 3]);
        std::swap(p[i + 1], p[i + 2]);
    }
}

} // namespace

std::array<uint32_t, 5> AceKeyFromPassword(std::string_view password)
{
    const size_t len = std::min(password.size(), MaxPassword);
    uint8_t block[64] = {};
    std::memcpy(block, password.data(), len);
    block[len] = 0x80;
    uint32_t w[80];
    for (int i = 0; i < 15; ++i)
        w[i] = le32(block + 4 * i);
    w[15] = uint32_t(len) << 3;
    // The message schedule without the rotation of standard SHA-1: the format's own.
    for (int i = 16; i < 80; ++i)
        w[i] = w[i - 16] ^ w[i - 14] ^ w[i - 8] ^ w[i - 3];
    uint32_t a = Init[0], b = Init[1], c = Init[2], d = Init[3], e = Init[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f = 0;
        uint32_t k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        const uint32_t t = std::rotl(a, 5) + f + e + w[i] + k;
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = t;
    }
    return { a + Init[0], b + Init[1], c + Init[2], d + Init[3], e + Init[4] };
}

struct DecryptingSource::State {
    blowfish_ctx ctx {};
    uint8_t prev[8] = {};
    uint8_t block[8] = {};
    size_t blockPos = 8; // bytes of block already handed out
};

DecryptingSource::DecryptingSource(ByteSource& inner, std::string_view password)
    : inner_(inner)
    , state_(std::make_unique<State>())
{
    const std::array<uint32_t, 5> key = AceKeyFromPassword(password);
    uint8_t bytes[20];
    for (size_t i = 0; i < 5; ++i) {
        bytes[4 * i] = uint8_t(key[i] >> 24);
        bytes[4 * i + 1] = uint8_t(key[i] >> 16);
        bytes[4 * i + 2] = uint8_t(key[i] >> 8);
        bytes[4 * i + 3] = uint8_t(key[i]);
    }
    // A key nettle calls weak is still set up in full; the format has no say in it.
    (void)blowfish_set_key(&state_->ctx, sizeof bytes, bytes);
}

DecryptingSource::~DecryptingSource() = default;

size_t DecryptingSource::read(uint8_t* data, size_t size)
{
    State& s = *state_;
    size_t done = 0;
    while (done < size) {
        if (s.blockPos < 8) {
            const size_t n = std::min(size - done, 8 - s.blockPos);
            std::memcpy(data + done, s.block + s.blockPos, n);
            s.blockPos += n;
            done += n;
            continue;
        }
        const size_t whole = (size - done) & ~size_t(7);
        if (whole > 0) {
            // Whole blocks straight into the caller's buffer.
            const size_t got = inner_.read(data + done, whole) & ~size_t(7);
            for (size_t i = 0; i < got; i += 8) {
                uint8_t* p = data + done + i;
                uint8_t cipher[8];
                std::memcpy(cipher, p, 8);
                swapWords(p, 8);
                blowfish_decrypt(&s.ctx, 8, p, p);
                swapWords(p, 8);
                for (int j = 0; j < 8; ++j)
                    p[j] ^= s.prev[j];
                std::memcpy(s.prev, cipher, 8);
            }
            done += got;
            if (got < whole)
                break;
            continue;
        }
        uint8_t cipher[8];
        if (inner_.read(cipher, 8) != 8)
            break;
        std::memcpy(s.block, cipher, 8);
        swapWords(s.block, 8);
        blowfish_decrypt(&s.ctx, 8, s.block, s.block);
        swapWords(s.block, 8);
        for (int j = 0; j < 8; ++j)
            s.block[j] ^= s.prev[j];
        std::memcpy(s.prev, cipher, 8);
        s.blockPos = 0;
    }
    return done;
}

} // namespace quill::ace
