#include "platform/unace/acepic.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace quill::ace
{

namespace
{
constexpr int N0 = 128;
constexpr int S1 = 3;
constexpr int S2 = 7;
constexpr int S3 = 21;
} // namespace

PictureDecoder::PictureDecoder()
{
    for (int i = 0; i < 128; ++i)
        difWidth_[size_t(i)] = uint8_t(std::bit_width(unsigned(2 * i)));
    for (int i = -128; i < 0; ++i)
        difWidth_[size_t(256 + i)] = uint8_t(std::bit_width(unsigned(-2 * i - 1)));
    for (int i = -255; i < 256; ++i) {
        int q = 0;
        if (i <= -S3)
            q = -4;
        else if (i <= -S2)
            q = -3;
        else if (i <= -S1)
            q = -2;
        else if (i <= -1)
            q = -1;
        else if (i == 0)
            q = 0;
        else if (i < S1)
            q = 1;
        else if (i < S2)
            q = 2;
        else if (i < S3)
            q = 3;
        else
            q = 4;
        quant_[size_t(255 + i)] = q;
    }
}

bool PictureDecoder::start(BitReader& bits, uint64_t maxWidth)
{
    const uint64_t width = bits.readGolombRice(12);
    const uint64_t planes = bits.readGolombRice(2);
    // A line wider than what is left of the entry, or than a dictionary, is no real image.
    if (bits.depleted() || width > std::max<uint64_t>(maxWidth, 1) || width > (uint64_t(1) << 22) || planes > width)
        return false;
    width_ = size_t(width);
    planes_ = size_t(planes);
    last_.assign(width_ + planes_, 0);
    data_.assign(width_ + planes_, 0);
    leftPos_ = leftEnd_ = 0;
    models_.assign(2 * NumContexts, Context {});
    a_ = b_ = c_ = d_ = x_ = 0;
    return true;
}

int PictureDecoder::predictWith(int predictor) const
{
    switch (predictor) {
    case 0:
        return a_;
    case 1:
        return b_;
    case 2:
        return (a_ + b_) >> 1;
    default:
        return (a_ + b_ - c_) & 0xFF;
    }
}

int PictureDecoder::pixel(BitReader& bits, Context& c)
{
    ++c.used;
    const int r = c.average / c.used;
    const int64_t epsilon = bits.readSignedGolombRice(unsigned(std::bit_width(unsigned(r))));
    const int x = int((predictWith(c.predictor) + epsilon) & 0xFF);
    int best = 0;
    bool halve = false;
    for (int i = 0; i < 4; ++i) {
        c.errors[i] += difWidth_[size_t((x - predictWith(i)) & 0xFF)];
        if (i == 0 || c.errors[i] < c.errors[best])
            best = i;
        halve = halve || c.errors[i] > 0x7F;
    }
    if (halve) {
        for (int& e : c.errors)
            e >>= 1;
    }
    c.predictor = best;
    c.average += int(std::min<int64_t>(std::llabs(epsilon), 1 << 20));
    if (c.used == N0) {
        c.used >>= 1;
        c.average >>= 1;
    }
    return x;
}

bool PictureDecoder::line(BitReader& bits)
{
    std::fill(data_.begin(), data_.end(), 0);
    const size_t span = width_ + planes_;
    for (size_t plane = 0; plane < planes_; ++plane) {
        size_t model = 0;
        int predictor = 0;
        if (plane > 0) {
            model = 1;
            predictor = int(bits.read(2));
            if (predictor == 3)
                return false; // no writer uses it: no way to undo it
        }
        const int prevLast = last_[plane == 0 ? span - 1 : plane - 1];
        if (predictor == 0) {
            a_ = b_ = c_ = x_ = 0;
            d_ = last_[plane];
        } else {
            a_ = b_ = c_ = x_ = 128;
            const int shift = predictor == 1 ? prevLast : (prevLast * 11) >> 4;
            d_ = (last_[plane] - (shift - 128)) & 0xFF;
        }
        for (size_t col = plane; col < width_; col += planes_) {
            c_ = a_;
            a_ = d_;
            b_ = x_;
            const int val = last_[planes_ + col];
            const int prev = last_[planes_ + col - 1];
            d_ = val;
            if (predictor == 1)
                d_ -= prev - 128;
            else if (predictor == 2)
                d_ -= ((prev * 11) >> 4) - 128;
            d_ &= 0xFF;
            const int ctx = std::abs(
                81 * quant_[size_t(255 + d_ - a_)] + 9 * quant_[size_t(255 + a_ - c_)] + quant_[size_t(255 + c_ - b_)]);
            x_ = pixel(bits, models_[model * NumContexts + size_t(ctx)]);
            const int before = data_[col == 0 ? span - 1 : col - 1];
            if (predictor == 0)
                data_[col] = uint8_t(x_);
            else if (predictor == 1)
                data_[col] = uint8_t((x_ + before - 128) & 0xFF);
            else
                data_[col] = uint8_t((x_ + ((before * 11) >> 4) - 128) & 0xFF);
        }
        if (bits.depleted())
            return false;
    }
    last_ = data_;
    return true;
}

PictureDecoder::Stop PictureDecoder::produce(BitReader& bits, size_t want, uint8_t* out, size_t& got, AceMode& next)
{
    got = 0;
    while (got < want) {
        if (leftPos_ < leftEnd_) {
            const size_t n = std::min(want - got, leftEnd_ - leftPos_);
            std::copy_n(last_.begin() + ptrdiff_t(leftPos_), n, out + got);
            got += n;
            leftPos_ += n;
            continue;
        }
        if (bits.read(1) == 0) {
            next = AceMode::read(bits);
            return bits.depleted() ? Stop::Corrupt : Stop::Mode;
        }
        if (!line(bits) || bits.depleted())
            return Stop::Corrupt;
        leftPos_ = 0;
        leftEnd_ = width_;
    }
    return Stop::Full;
}

} // namespace quill::ace
