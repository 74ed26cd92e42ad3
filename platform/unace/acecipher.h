#pragma once
// The encryption of ACE entries: Blowfish in CBC mode (zero IV, 32-bit words little-endian),
// keyed by a 160-bit digest of the password (SHA-1 rounds over the password in little-endian
// words, with the format's own padding). Each entry starts the chain afresh. The format's
// Blowfish starts from tables that differ from the usual ones in three words, so no library's
// Blowfish fits: it is written here.

#include "platform/unace/acebits.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quill::ace
{

// The key the format derives from a password (at most 50 bytes are used).
std::array<uint32_t, 5> AceKeyFromPassword(std::string_view password);

extern const uint32_t AceBlowfishP[18];
extern const uint32_t AceBlowfishS[4][256];

// Blowfish keyed with the format's 160-bit key, over its own initial tables.
class AceBlowfish
{
public:
    explicit AceBlowfish(const std::array<uint32_t, 5>& key);
    ~AceBlowfish();
    void encrypt(uint32_t& l, uint32_t& r) const;
    void decrypt(uint32_t& l, uint32_t& r) const;

private:
    uint32_t f(uint32_t x) const
    {
        return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
    }
    uint32_t p_[18];
    uint32_t s_[4][256];
};

// Decrypts what inner delivers. The packed size of an encrypted entry is a multiple of 8; a
// last partial block is dropped.
class DecryptingSource : public ByteSource
{
public:
    DecryptingSource(ByteSource& inner, std::string_view password);
    ~DecryptingSource() override;
    size_t read(uint8_t* data, size_t size) override;

private:
    struct State;
    ByteSource& inner_;
    std::unique_ptr<State> state_;
};

} // namespace quill::ace
