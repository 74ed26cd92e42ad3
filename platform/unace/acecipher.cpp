#include "platform/unace/acecipher.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string.h>

namespace quill::ace
{

namespace
{

constexpr size_t MaxPassword = 50; // longer passwords are cut, as the format's writers did
constexpr uint32_t Init[5] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0 };

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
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

AceBlowfish::AceBlowfish(const std::array<uint32_t, 5>& key)
{
    for (size_t i = 0; i < 18; ++i)
        p_[i] = AceBlowfishP[i] ^ key[i % 5];
    std::memcpy(s_, AceBlowfishS, sizeof s_);
    uint32_t l = 0;
    uint32_t r = 0;
    for (size_t i = 0; i < 18; i += 2) {
        encrypt(l, r);
        p_[i] = l;
        p_[i + 1] = r;
    }
    for (auto& box : s_) {
        for (size_t j = 0; j < 256; j += 2) {
            encrypt(l, r);
            box[j] = l;
            box[j + 1] = r;
        }
    }
}

AceBlowfish::~AceBlowfish()
{
    explicit_bzero(p_, sizeof p_);
    explicit_bzero(s_, sizeof s_);
}

void AceBlowfish::encrypt(uint32_t& l, uint32_t& r) const
{
    for (size_t i = 0; i < 16; i += 2) {
        l ^= p_[i];
        r ^= f(l);
        r ^= p_[i + 1];
        l ^= f(r);
    }
    l ^= p_[16];
    r ^= p_[17];
    std::swap(l, r);
}

void AceBlowfish::decrypt(uint32_t& l, uint32_t& r) const
{
    for (size_t i = 16; i > 0; i -= 2) {
        l ^= p_[i + 1];
        r ^= f(l);
        r ^= p_[i];
        l ^= f(r);
    }
    l ^= p_[1];
    r ^= p_[0];
    std::swap(l, r);
}

struct DecryptingSource::State {
    explicit State(const std::array<uint32_t, 5>& key)
        : cipher(key)
    {
    }
    AceBlowfish cipher;
    uint8_t prev[8] = {};
    uint8_t block[8] = {};
    size_t blockPos = 8; // bytes of block already handed out
};

DecryptingSource::DecryptingSource(ByteSource& inner, std::string_view password)
    : inner_(inner)
    , state_(std::make_unique<State>(AceKeyFromPassword(password)))
{
}

DecryptingSource::~DecryptingSource() = default;

namespace
{

// One block in place, chained to the ciphertext before it.
void decryptBlock(const AceBlowfish& cipher, uint8_t* p, uint8_t* prev)
{
    uint8_t c[8];
    std::memcpy(c, p, 8);
    uint32_t l = le32(p);
    uint32_t r = le32(p + 4);
    cipher.decrypt(l, r);
    for (int k = 0; k < 4; ++k) {
        p[k] = uint8_t(l >> (8 * k)) ^ prev[k];
        p[4 + k] = uint8_t(r >> (8 * k)) ^ prev[4 + k];
    }
    std::memcpy(prev, c, 8);
}

} // namespace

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
            for (size_t i = 0; i < got; i += 8)
                decryptBlock(s.cipher, data + done + i, s.prev);
            done += got;
            if (got < whole)
                break;
            continue;
        }
        if (inner_.read(s.block, 8) != 8)
            break;
        decryptBlock(s.cipher, s.block, s.prev);
        s.blockPos = 0;
    }
    return done;
}

} // namespace quill::ace
