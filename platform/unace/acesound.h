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

// One channel's predictor: the next sample from the last ones, its filter adapted as samples
// come. (Public so that a writer can mirror it.)
class SoundChannel
{
public:
    int predict() const;
    void adjust(int byte);

    // Where the channel's reader stands: its model, and a run of zero errors in progress.
    int adaptCount = 0;
    int adaptUse = 0;
    int state = 0;
    int code = 0;

private:
    int predicted() const;
    int predDifCount[2] = { 0, 0 };
    int lastPredDifCount[2] = { 0, 0 };
    int difCount[4] = { 0, 0, 0, 0 };
    int coeff[4] = { 0, 0, 0, 0 };
    int dif[9] = {};
    uint32_t byteCount = 0;
    int lastSample = 0; // signed
    int lastDelta = 0;
};

class SoundDecoder
{
public:
    // Starts the mode (AceMode::Sound8 to Sound32B) afresh.
    void start(uint8_t mode);
    enum class Stop { Full, Mode, Corrupt };
    // Decodes up to want bytes (a multiple of 4) into out; stops early at a mode switch.
    Stop produce(BitReader& bits, size_t want, uint8_t* out, size_t& got, AceMode& next);

    static constexpr unsigned RunLengthCodes = 32;
    static constexpr unsigned TypeCode = 256 + RunLengthCodes;
    static constexpr unsigned NumCodes = 256 + RunLengthCodes + 1;
    static constexpr unsigned MaxCodeWidth = 10;
    // The channels of each mode, and which channel each byte of a group of 4 goes to.
    static constexpr unsigned NumChannels[4] = { 1, 2, 3, 3 };
    static constexpr unsigned UseChannel[4][4] = { { 0, 0, 0, 0 }, { 0, 1, 0, 1 }, { 0, 1, 0, 2 }, { 1, 0, 2, 0 } };

private:
    // The next error value of a channel, or -1 at a mode switch (next filled), -2 when damaged.
    int get(BitReader& bits, unsigned index, AceMode& next);

    std::array<SoundChannel, 3> channels_ {};
    std::array<HuffmanTable, 9> tables_ {};
    unsigned layout_ = 0; // 0 to 3: which channel each byte of a 4-byte group goes to
    uint32_t blockLeft_ = 0;
};

} // namespace quill::ace
