/*
 * Turns a UTF-8 password into RAR 3.x and RAR 5 keys, checks RAR 5 password check values, tweaks
 * CRCs with the RAR 5 hash key and runs AES-CBC decryption. Both derivations first convert the
 * password to UTF-16, cut to 127 units. RAR 3.x hashes the UTF-16LE bytes plus salt through SHA-1
 * rounds, and RAR 5 runs PBKDF2-HMAC-SHA256 over the re-encoded UTF-8. KeyCache holds the password
 * in a Secret and keeps derived keys per salt until setPassword replaces them. CbcDecryptor keeps
 * the chain value between calls, so successive decrypt calls continue one CBC stream.
 */
#include "platform/unrar/rarcrypto.h"

#include "common/namecodec.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <nettle/aes.h>
#include <nettle/cbc.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <string.h>

namespace quill::rar
{

namespace
{

constexpr size_t kMaxPasswordChars = 127;
// Shared limit on the RAR 5 iteration exponent, checked by both DeriveRar5Key and KeyCache::rar5;
// SetRar5MaxLg2Count can only set it at or below kRar5MaxLg2Count.
unsigned gMaxLg2Count = kRar5MaxLg2Count;

// UTF-8 to UTF-16 code units; bad bytes become U+FFFD.
std::u16string ToUtf16(const std::string& s)
{
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            len = 4;
        }
        i += len;
        // A code point above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp > 0xFFFF ? 0xFFFD : cp));
        }
    }
    // Cut after surrogate expansion, so the limit counts UTF-16 units, not characters.
    if (out.size() > kMaxPasswordChars)
        out.resize(kMaxPasswordChars);
    return out;
}

std::string Utf16ToUtf8(const std::u16string& w)
{
    std::string out;
    for (size_t k = 0; k < w.size(); ++k) {
        char32_t c = w[k];
        // Only a high surrogate followed directly by a low one is joined; any other unit goes to
        // AppendUtf8 alone.
        if (c >= 0xD800 && c < 0xDC00 && k + 1 < w.size() && w[k + 1] >= 0xDC00 && w[k + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[k + 1] - 0xDC00);
            ++k;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// HMAC-SHA256 keyed once, for the many rounds of PBKDF2: each digest leaves it ready for the
// next message.
class HmacSha256
{
public:
    explicit HmacSha256(const std::string& key)
    {
        hmac_sha256_set_key(&ctx_, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    }
    ~HmacSha256() { Wipe(&ctx_, sizeof ctx_); }
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    // Nettle's digest re-primes the context with the key, so calls can repeat; out may be msg,
    // because update has read it before digest writes, which DeriveRar5Key uses with mac(u, 32,
    // u).
    void mac(const unsigned char* msg, size_t n, unsigned char out[32])
    {
        hmac_sha256_update(&ctx_, n, msg);
        hmac_sha256_digest(&ctx_, 32, out);
    }

private:
    hmac_sha256_ctx ctx_;
};

// Adapters with the function signature cbc_decrypt takes, casting the opaque context back to the
// AES context.
void Aes128Decrypt(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src)
{
    aes128_decrypt(static_cast<const aes128_ctx*>(ctx), n, dst, src);
}

void Aes256Decrypt(const void* ctx, size_t n, uint8_t* dst, const uint8_t* src)
{
    aes256_decrypt(static_cast<const aes256_ctx*>(ctx), n, dst, src);
}

} // namespace

void Wipe(void* p, size_t n)
{
    // Null or zero length does nothing; explicit_bzero keeps the compiler from dropping the store.
    if (p && n)
        explicit_bzero(p, n);
}

// The source string is copied, then wiped and emptied, so the moved-from Secret keeps no bytes.
Secret::Secret(Secret&& o) noexcept
    : s_(o.s_)
{
    o.clear();
}

Secret& Secret::operator=(Secret&& o) noexcept
{
    if (this != &o) {
        assign(o.s_);
        o.clear();
    }
    return *this;
}

Secret::~Secret()
{
    clear();
}

void Secret::assign(const std::string& s)
{
    // Wiping first clears the old value before assignment reuses or replaces the buffer.
    clear();
    s_ = s;
}

void Secret::clear()
{
    // The whole capacity: a shorter value may have left older bytes behind it.
    if (s_.capacity())
        Wipe(s_.data(), s_.capacity());
    s_.clear();
}

std::string PasswordUtf16(const std::string& utf8)
{
    std::u16string w = ToUtf16(utf8);
    std::string out;
    out.reserve(w.size() * 2);
    for (char16_t c : w) {
        // Each unit becomes two bytes, low byte first: "A" gives 41 00.
        out.push_back(char(c & 0xff));
        out.push_back(char(c >> 8));
    }
    Wipe(w.data(), w.size() * sizeof(char16_t));
    return out;
}

// The original 3.x writer hashed with a SHA-1 that, for each whole 64-byte block it took
// straight from the caller's buffer, left the expanded message words in that buffer. With a
// seed longer than 64 bytes (passwords over 28 characters) later rounds hash those words: the
// key depends on it, so it is done again here.
static void ScrambleBlock(unsigned char* p)
{
    // Loads the 64 bytes as big-endian words, as SHA-1 reads them.
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8)
            | p[4 * i + 3];
    // The 64 expansion steps run in a 16-word ring, so each slot ends with the last word computed
    // for it.
    for (int i = 16; i < 80; ++i) {
        const uint32_t x = w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[(i - 16) & 15];
        w[i & 15] = (x << 1) | (x >> 31);
    }
    // Written back in little-endian byte order.
    for (int i = 0; i < 16; ++i) {
        p[4 * i] = static_cast<unsigned char>(w[i]);
        p[4 * i + 1] = static_cast<unsigned char>(w[i] >> 8);
        p[4 * i + 2] = static_cast<unsigned char>(w[i] >> 16);
        p[4 * i + 3] = static_cast<unsigned char>(w[i] >> 24);
    }
    Wipe(w, sizeof w);
}

void DeriveRar3Key(const std::string& passwordUtf8, const unsigned char* salt, size_t saltLen, Rar3Key& out)
{
    // Every round hashes password bytes plus salt, then a 3-byte little-endian round counter.
    Secret seed(PasswordUtf16(passwordUtf8));
    std::string s = seed.str();
    s.append(reinterpret_cast<const char*>(salt), saltLen);
    Secret seedSalt(std::move(s));
    std::string buf = seedSalt.str();
    sha1_ctx h;
    sha1_init(&h);
    unsigned char digest[SHA1_DIGEST_SIZE];
    constexpr unsigned kRounds = 0x40000;
    uint64_t hashed = 0;
    for (unsigned i = 0; i < kRounds; ++i) {
        const unsigned char counter[3] = { static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
            static_cast<unsigned char>(i >> 16) };
        sha1_update(&h, buf.size(), reinterpret_cast<const uint8_t*>(buf.data()));
        if (buf.size() > 64) {
            // The hash buffers a partial block; hashed counts all bytes fed so far, so the first
            // 64 - inBlock bytes of buf complete that block and only whole blocks after it are
            // scrambled. With buf at 128 bytes: round 0 scrambles 64..127; hashed becomes 131, so
            // round 1 scrambles 61..124.
            const size_t inBlock = size_t(hashed & 63);
            for (size_t at = 64 - inBlock; at + 64 <= buf.size(); at += 64)
                ScrambleBlock(reinterpret_cast<unsigned char*>(buf.data()) + at);
        }
        // The counter's three bytes also shift the block position.
        hashed += buf.size() + 3;
        sha1_update(&h, 3, counter);
        // Sixteen times (i = 0, 0x4000, ...) a copy of the running state is finished and its last
        // byte becomes the next IV byte; the main hash keeps going.
        if (i % (kRounds / 16) == 0) {
            sha1_ctx tmp = h;
            sha1_digest(&tmp, SHA1_DIGEST_SIZE, digest);
            Wipe(&tmp, sizeof tmp);
            out.iv[i / (kRounds / 16)] = digest[19];
        }
    }
    Wipe(buf.data(), buf.size());
    sha1_digest(&h, SHA1_DIGEST_SIZE, digest);
    Wipe(&h, sizeof h);
    // The key is the digest's first four words, each taken little-endian.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b)
            out.key[w * 4 + b] = digest[w * 4 + 3 - b];
    Wipe(digest, sizeof digest);
}

void SetRar5MaxLg2Count(unsigned lg2Count)
{
    // Clamped so no call can raise the limit above kRar5MaxLg2Count.
    gMaxLg2Count = std::min(lg2Count, kRar5MaxLg2Count);
}

bool DeriveRar5Key(const std::string& passwordUtf8, const unsigned char salt[16], unsigned lg2Count, Rar5Key& out)
{
    // A refused count costs no hashing, and the caller gets false with out untouched.
    if (lg2Count > gMaxLg2Count)
        return false;
    // The UTF-16 round trip applies the 127-unit cut and U+FFFD replacement before the password
    // keys the HMAC.
    std::u16string w = ToUtf16(passwordUtf8);
    Secret pw(Utf16ToUtf8(w));
    Wipe(w.data(), w.size() * sizeof(char16_t));
    HmacSha256 mac(pw.str());
    // PBKDF2's first block: salt followed by the big-endian block index 1.
    unsigned char block[20];
    std::memcpy(block, salt, 16);
    block[16] = 0;
    block[17] = 0;
    block[18] = 0;
    block[19] = 1;
    unsigned char u[32], acc[32];
    mac.mac(block, sizeof block, u);
    std::memcpy(acc, u, 32);
    // Rounds go on from one value to the next: the key, then 16 more, then 16 more.
    const uint64_t counts[3] = { (uint64_t(1) << lg2Count) - 1, 16, 16 };
    unsigned char* dest[3] = { out.key, out.hashKey, nullptr };
    unsigned char value[32];
    for (int stage = 0; stage < 3; ++stage) {
        for (uint64_t r = 0; r < counts[stage]; ++r) {
            mac.mac(u, 32, u);
            for (int i = 0; i < 32; ++i)
                acc[i] ^= u[i];
        }
        // The third stage has no destination in out, so it lands in value.
        std::memcpy(dest[stage] ? dest[stage] : value, acc, 32);
    }
    std::memset(out.check, 0, sizeof out.check);
    // Folds 32 bytes to 8: check[j] is value[j] ^ value[j+8] ^ value[j+16] ^ value[j+24].
    for (int i = 0; i < 32; ++i)
        out.check[i % 8] ^= value[i];
    Wipe(u, sizeof u);
    Wipe(acc, sizeof acc);
    Wipe(value, sizeof value);
    return true;
}

// Stored is 8 check bytes then the first 4 bytes of their SHA-256, so damage shows without the
// password.
bool Rar5CheckValueIntact(const unsigned char stored[12])
{
    sha256_ctx c;
    sha256_init(&c);
    sha256_update(&c, 8, stored);
    unsigned char d[SHA256_DIGEST_SIZE];
    sha256_digest(&c, SHA256_DIGEST_SIZE, d);
    return std::memcmp(d, stored + 8, 4) == 0;
}

bool Rar5CheckValueMatches(const Rar5Key& k, const unsigned char stored[12])
{
    // memeql_sec's time does not depend on where the bytes differ.
    return memeql_sec(k.check, stored, 8) != 0;
}

uint32_t Rar5TweakCrc(const Rar5Key& k, uint32_t crc)
{
    // The CRC goes in little-endian; the 32-byte HMAC comes back folded by XORing each 4-byte
    // group as a little-endian word.
    const unsigned char raw[4] = { static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
        static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24) };
    hmac_sha256_ctx c;
    hmac_sha256_set_key(&c, 32, k.hashKey);
    hmac_sha256_update(&c, 4, raw);
    unsigned char d[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&c, SHA256_DIGEST_SIZE, d);
    Wipe(&c, sizeof c);
    uint32_t out = 0;
    for (int i = 0; i < 32; ++i)
        out ^= uint32_t(d[i]) << ((i & 3) * 8);
    return out;
}

// Both contexts exist, and wide picks which is used; iv is the running chain value nettle updates.
struct CbcDecryptor::State {
    aes128_ctx a128;
    aes256_ctx a256;
    bool wide = false;
    uint8_t iv[16];
};

CbcDecryptor::CbcDecryptor(const unsigned char* key, unsigned keyBits, const unsigned char iv[16])
{
    // Other sizes leave ctx_ empty, so every decrypt returns false.
    if (keyBits != 128 && keyBits != 256)
        return;
    auto st = std::make_unique<State>();
    st->wide = keyBits == 256;
    if (st->wide)
        aes256_set_decrypt_key(&st->a256, key);
    else
        aes128_set_decrypt_key(&st->a128, key);
    std::memcpy(st->iv, iv, 16);
    ctx_ = std::move(st);
}

CbcDecryptor::~CbcDecryptor()
{
    // Round keys and chain value are wiped before the unique_ptr frees the state.
    if (ctx_)
        Wipe(ctx_.get(), sizeof(State));
}

bool CbcDecryptor::decrypt(const unsigned char* in, unsigned char* out, size_t n)
{
    // Only whole 16-byte blocks; cbc_decrypt leaves the last ciphertext block in st.iv for the
    // next call.
    if (!ctx_ || n % 16)
        return false;
    State& st = *ctx_;
    if (st.wide)
        cbc_decrypt(&st.a256, Aes256Decrypt, AES_BLOCK_SIZE, st.iv, n, out, in);
    else
        cbc_decrypt(&st.a128, Aes128Decrypt, AES_BLOCK_SIZE, st.iv, n, out, in);
    return true;
}

struct KeyCache::Impl {
    // Keys sit behind unique_ptr, so references handed out stay valid until setPassword clears the
    // maps.
    std::map<std::string, std::unique_ptr<Rar3Key>> r3;
    std::map<std::string, std::unique_ptr<Rar5Key>> r5;
};

KeyCache::KeyCache()
    : d_(std::make_unique<Impl>())
{
}

KeyCache::~KeyCache() = default;

void KeyCache::setPassword(const std::string& utf8)
{
    // Every cached key depends on the password, so all are dropped.
    password_.assign(utf8);
    d_->r3.clear();
    d_->r5.clear();
}

const Rar3Key& KeyCache::rar3(const unsigned char* salt, size_t saltLen)
{
    // Raw salt bytes are the map key, so salts of different lengths are separate entries.
    std::string id(reinterpret_cast<const char*>(salt), saltLen);
    // operator[] makes an empty slot on a miss, filled at once below.
    auto& slot = d_->r3[id];
    if (!slot) {
        slot = std::make_unique<Rar3Key>();
        DeriveRar3Key(password_.str(), salt, saltLen, *slot);
    }
    return *slot;
}

const Rar5Key* KeyCache::rar5(const unsigned char salt[16], unsigned lg2Count)
{
    if (lg2Count > gMaxLg2Count)
        return nullptr;
    std::string id(reinterpret_cast<const char*>(salt), 16);
    // The count byte keeps one salt under different counts as separate keys.
    id.push_back(char(lg2Count));
    auto& slot = d_->r5[id];
    if (!slot) {
        auto k = std::make_unique<Rar5Key>();
        // On failure the slot stays null in the map, and a later call tries again.
        if (!DeriveRar5Key(password_.str(), salt, lg2Count, *k))
            return nullptr;
        slot = std::move(k);
    }
    return slot.get();
}

} // namespace quill::rar
