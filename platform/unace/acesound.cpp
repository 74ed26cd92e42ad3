#include "platform/unace/acesound.h"

#include <bit>
#include <cstdlib>

namespace quill::ace
{

namespace
{

constexpr unsigned RunLengthCodes = SoundDecoder::RunLengthCodes;
constexpr unsigned TypeCode = SoundDecoder::TypeCode;
constexpr unsigned NumCodes = SoundDecoder::NumCodes;
constexpr unsigned MaxCodeWidth = SoundDecoder::MaxCodeWidth;

// How many bits a difference takes, by its byte.
constexpr std::array<uint8_t, 256> makeQuantizer()
{
    std::array<uint8_t, 256> q {};
    for (unsigned i = 1; i < 129; ++i)
        q[i] = q[256 - i] = uint8_t(std::bit_width(i));
    return q;
}
constexpr std::array<uint8_t, 256> Quantizer = makeQuantizer();

// Samples are signed bytes inside the filter.
int toSigned(int v)
{
    return int(int8_t(uint8_t(v & 0xFF)));
}

} // namespace

void SoundDecoder::start(uint8_t mode)
{
    layout_ = unsigned(mode - AceMode::Sound8) & 3u;
    channels_.fill(SoundChannel {});
    blockLeft_ = 0;
}

int SoundDecoder::get(BitReader& bits, unsigned index, AceMode& next)
{
    SoundChannel& c = channels_[index];
    int value = 0;
    if (c.state != 2) {
        int model = c.state << 1;
        if (model == 0)
            model += c.adaptUse;
        model += int(3 * index);
        if (blockLeft_ == 0) {
            for (unsigned i = 0; i < NumChannels[layout_] * 3; ++i) {
                if (!tables_[i].read(bits, MaxCodeWidth, NumCodes))
                    return -2;
            }
            blockLeft_ = bits.read(15);
        }
        --blockLeft_;
        c.code = tables_[size_t(model)].symbol(bits);
        if (unsigned(c.code) == TypeCode) {
            next = AceMode::read(bits);
            return -1;
        }
    }
    if (c.state == 0) {
        if (unsigned(c.code) >= RunLengthCodes) {
            value = c.code - int(RunLengthCodes);
            c.adaptCount = ((c.adaptCount * 7) >> 3) + value;
            c.adaptUse = c.adaptCount > 40 ? 1 : 0;
        } else {
            c.state = 2;
        }
    } else if (c.state == 1) {
        value = c.code;
        c.state = 0;
    }
    if (c.state == 2) {
        if (c.code == 0)
            c.state = 1;
        else
            --c.code;
        value = 0;
    }
    return (value & 1) ? 255 - (value >> 1) : value >> 1;
}

int SoundChannel::predicted() const
{
    return ((8 * lastSample + coeff[0] * difCount[0] + coeff[1] * difCount[1] + coeff[2] * difCount[2]
                + coeff[3] * difCount[3])
               >> 3)
        & 0xFF;
}

int SoundChannel::predict() const
{
    return predDifCount[0] > predDifCount[1] ? lastSample : predicted();
}

void SoundChannel::adjust(int byte)
{
    SoundChannel& c = *this;
    const int sample = toSigned(byte);
    ++c.byteCount;
    const int predDif = toSigned(predicted() - sample) * 8;
    for (int i = 0; i < 4; ++i) {
        c.dif[2 * i] += std::abs(predDif - c.difCount[i]);
        c.dif[2 * i + 1] += std::abs(predDif + c.difCount[i]);
    }
    c.dif[8] += std::abs(predDif);
    c.lastDelta = toSigned(sample - c.lastSample);
    c.predDifCount[0] += Quantizer[size_t((predDif >> 3) & 0xFF)];
    c.predDifCount[1] += Quantizer[size_t((c.lastSample - sample) & 0xFF)];
    c.lastSample = sample;
    if ((c.byteCount & 0x1F) == 0) {
        int minDif = 0xFFFF;
        int minPos = 8;
        for (int i = 8; i >= 0; --i) {
            if (c.dif[i] <= minDif) {
                minDif = c.dif[i];
                minPos = i;
            }
            c.dif[i] = 0;
        }
        if (minPos != 8) {
            const int i = minPos >> 1;
            if ((minPos & 1) == 0) {
                if (c.coeff[i] >= -16)
                    --c.coeff[i];
            } else if (c.coeff[i] <= 16) {
                ++c.coeff[i];
            }
        }
        if ((c.byteCount & 0xFF) == 0) {
            for (int i = 0; i < 2; ++i) {
                c.predDifCount[i] -= c.lastPredDifCount[i];
                c.lastPredDifCount[i] = c.predDifCount[i];
            }
        }
    }
    c.difCount[3] = c.difCount[2];
    c.difCount[2] = c.difCount[1];
    c.difCount[1] = c.lastDelta - c.difCount[0];
    c.difCount[0] = c.lastDelta;
}

SoundDecoder::Stop SoundDecoder::produce(BitReader& bits, size_t want, uint8_t* out, size_t& got, AceMode& next)
{
    got = 0;
    want &= ~size_t(3);
    for (size_t i = 0; i < want; ++i) {
        const unsigned index = UseChannel[layout_][i & 3];
        const int value = get(bits, index, next);
        if (bits.depleted() || value == -2)
            return Stop::Corrupt;
        if (value == -1)
            return Stop::Mode;
        SoundChannel& c = channels_[index];
        const int sample = (value + c.predict()) & 0xFF;
        out[got++] = uint8_t(sample);
        c.adjust(sample);
    }
    return Stop::Full;
}

} // namespace quill::ace
