#pragma once
// The encryption of ACE entries: Blowfish in CBC mode (zero IV, 32-bit words little-endian),
// keyed by a 160-bit digest of the password (SHA-1 rounds over the password in little-endian
// words, with the format's own padding). Each entry starts the chain afresh.

#include "platform/unace/acebits.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quill::ace
{

// The key the format derives from a password (at most 59 bytes are used).
std::array<uint32_t, 5> AceKeyFromPassword(std::string_view password);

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
