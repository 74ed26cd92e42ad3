#pragma once
// RAR encryption: the key derivations of the 3.x and 5.0 formats, AES-CBC decryption, the 5.0
// password check value and the keyed checksums of encrypted 5.0 entries. On nettle.
//
// Keys and passwords live in buffers that are wiped when they go (Secret).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quill::rar
{

// Bytes wiped on destruction.
class Secret
{
public:
    Secret() = default;
    explicit Secret(std::string s)
        : s_(std::move(s))
    {
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& o) noexcept;
    Secret& operator=(Secret&& o) noexcept;
    ~Secret();
    void assign(const std::string& s);
    void clear();
    const std::string& str() const { return s_; }
    bool empty() const { return s_.empty(); }

private:
    std::string s_;
};

void Wipe(void* p, size_t n);

// 3.x: AES-128 key and IV from the password (UTF-8 here, UTF-16LE in the hash) and the 8-byte
// salt of the header (saltLen 0: none). 0x40000 rounds of SHA-1.
struct Rar3Key {
    unsigned char key[16];
    unsigned char iv[16];
    ~Rar3Key() { Wipe(this, sizeof(*this)); }
};
void DeriveRar3Key(const std::string& passwordUtf8, const unsigned char* salt, size_t saltLen, Rar3Key& out);

// 5.0: PBKDF2-HMAC-SHA256 with 2^lg2Count rounds gives the AES-256 key; 16 and 32 rounds more
// give the key of the checksums and the password check value.
constexpr unsigned kRar5MaxLg2Count = 24;
struct Rar5Key {
    unsigned char key[32];
    unsigned char hashKey[32];
    unsigned char check[8];
    ~Rar5Key() { Wipe(this, sizeof(*this)); }
};
// The largest count accepted, kRar5MaxLg2Count unless lowered (fuzzing keeps it small).
void SetRar5MaxLg2Count(unsigned lg2Count);
// False when lg2Count is out of range.
bool DeriveRar5Key(const std::string& passwordUtf8, const unsigned char salt[16], unsigned lg2Count, Rar5Key& out);
// The stored check value: 8 bytes then the first 4 bytes of their SHA-256. False when the
// stored value is damaged (its own checksum fails): it then says nothing of the password.
bool Rar5CheckValueIntact(const unsigned char stored[12]);
bool Rar5CheckValueMatches(const Rar5Key& k, const unsigned char stored[12]);
// The CRC32 as an encrypted entry stores it: folded HMAC-SHA256 of its 4 bytes.
uint32_t Rar5TweakCrc(const Rar5Key& k, uint32_t crc);

// AES-CBC decryption of whole 16-byte blocks, no padding. keyBits 128 or 256.
class CbcDecryptor
{
public:
    CbcDecryptor(const unsigned char* key, unsigned keyBits, const unsigned char iv[16]);
    ~CbcDecryptor();
    CbcDecryptor(const CbcDecryptor&) = delete;
    CbcDecryptor& operator=(const CbcDecryptor&) = delete;
    bool ok() const { return ctx_ != nullptr; }
    // n a multiple of 16; out may equal in.
    bool decrypt(const unsigned char* in, unsigned char* out, size_t n);

private:
    struct State;
    std::unique_ptr<State> ctx_;
};

// Keys derived once per salt for the run: a header-encrypted archive often shares one salt
// between every block. Holds the password; wiped when it goes.
class KeyCache
{
public:
    KeyCache();
    ~KeyCache();
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;
    void setPassword(const std::string& utf8);
    bool hasPassword() const { return !password_.empty(); }
    const Rar3Key& rar3(const unsigned char* salt, size_t saltLen);
    // nullptr when lg2Count is out of range.
    const Rar5Key* rar5(const unsigned char salt[16], unsigned lg2Count);

private:
    struct Impl;
    Secret password_;
    std::unique_ptr<Impl> d_;
};

// The password as UTF-16LE bytes, cut to the 127 characters the format hashes.
std::string PasswordUtf16(const std::string& utf8);

} // namespace quill::rar
