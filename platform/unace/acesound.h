#pragma once
// The sound mode of ACE 2.0: up to three channels of 8-bit samples (16 and 32-bit audio are
// split into byte channels), each predicted from its last samples by a small adaptive filter;
// the stream codes the prediction errors with Huffman tables chosen by an adaptive model, and
// runs of zero errors by their length.

#include "platform/unace/acebits.h"
#include "platform/unace/acehuffman.h"
#include "platform/unace/acelz77.h"

#include <array>
#include <cstdint>

namespace quill::ace
{

class SoundDecoder
{
public:
    SoundDecoder();
    // Starts the mode (AceMode::Sound8 to Sound32B) afresh.
    void start(uint8_t mode);
    enum class Stop { Full, Mode, Corrupt };
    // Decodes up to want bytes (a multiple of 4) into out; stops early at a mode switch.
    Stop produce(BitReader& bits, size_t want, uint8_t* out, size_t& got, AceMode& next);

private:
    struct Channel {
        int predDifCount[2] = { 0, 0 };
        int lastPredDifCount[2] = { 0, 0 };
        int difCount[4] = { 0, 0, 0, 0 };
        int coeff[4] = { 0, 0, 0, 0 };
        int dif[9] = {};
        uint32_t byteCount = 0;
        int lastSample = 0; // signed
        int lastDelta = 0;
        int adaptCount = 0;
        int adaptUse = 0;
        int state = 0;
        int code = 0;
    };
    // The next error value of a channel, or -1 at a mode switch (next filled), -2 when damaged.
    int get(BitReader& bits, unsigned index, AceMode& next);
    int predicted(const Channel& c) const;
    int predict(const Channel& c) const;
    void adjust(Channel& c, int byte);

    std::array<uint8_t, 256> quantizer_ {};
    std::array<Channel, 3> channels_ {};
    std::array<HuffmanTable, 9> tables_ {};
    unsigned layout_ = 0; // 0 to 3: which channel each byte of a 4-byte group goes to
    uint32_t blockLeft_ = 0;
};

} // namespace quill::ace
