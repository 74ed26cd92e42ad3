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
constexpr size_t NumContexts = 365;
} // namespace

PictureModel::PictureModel()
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

void PictureModel::start(size_t width, size_t planes)
{
    width_ = width;
    planes_ = planes;
    last_.assign(width_ + planes_, 0);
    data_.assign(width_ + planes_, 0);
    models_.assign(2 * NumContexts, Context {});
    a_ = b_ = c_ = d_ = x_ = 0;
}

int PictureModel::predictWith(int predictor) const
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

void PictureModel::beginLine()
{
    std::fill(data_.begin(), data_.end(), 0);
}

void PictureModel::beginPlane(size_t plane, int predictor)
{
    plane_ = plane;
    predictor_ = predictor;
    const int prevLast = last_[plane == 0 ? last_.size() - 1 : plane - 1];
    if (predictor == 0) {
        a_ = b_ = c_ = x_ = 0;
        d_ = last_[plane];
    } else {
        a_ = b_ = c_ = x_ = 128;
        const int shift = predictor == 1 ? prevLast : (prevLast * 11) >> 4;
        d_ = (last_[plane] - (shift - 128)) & 0xFF;
    }
}

PictureModel::Context& PictureModel::enter(size_t col)
{
    c_ = a_;
    a_ = d_;
    b_ = x_;
    const int val = last_[planes_ + col];
    const int prev = last_[planes_ + col - 1];
    d_ = val;
    if (predictor_ == 1)
        d_ -= prev - 128;
    else if (predictor_ == 2)
        d_ -= ((prev * 11) >> 4) - 128;
    d_ &= 0xFF;
    const int ctx = std::abs(
        81 * quant_[size_t(255 + d_ - a_)] + 9 * quant_[size_t(255 + a_ - c_)] + quant_[size_t(255 + c_ - b_)]);
    return models_[(plane_ == 0 ? 0 : NumContexts) + size_t(ctx)];
}

unsigned PictureModel::errorWidth(Context& c)
{
    ++c.used;
    return unsigned(std::bit_width(unsigned(c.average / c.used)));
}

int64_t PictureModel::errorFor(const Context& c, size_t col, uint8_t wanted) const
{
    int x = wanted;
    if (predictor_ == 1)
        x = (wanted - before(col) + 128) & 0xFF;
    else if (predictor_ == 2)
        x = (wanted - ((before(col) * 11) >> 4) + 128) & 0xFF;
    return ((x - predictWith(c.predictor) + 128) & 0xFF) - 128;
}

void PictureModel::take(Context& c, size_t col, int64_t epsilon)
{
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
    x_ = x;
    if (predictor_ == 0)
        data_[col] = uint8_t(x);
    else if (predictor_ == 1)
        data_[col] = uint8_t((x + before(col) - 128) & 0xFF);
    else
        data_[col] = uint8_t((x + ((before(col) * 11) >> 4) - 128) & 0xFF);
}

const std::vector<uint8_t>& PictureModel::endLine()
{
    last_ = data_;
    return last_;
}

bool PictureDecoder::start(BitReader& bits, uint64_t maxWidth)
{
    const uint64_t width = bits.readGolombRice(12);
    const uint64_t planes = bits.readGolombRice(2);
    // A line wider than what is left of the entry, or than a dictionary, is no real image.
    if (bits.depleted() || width > std::max<uint64_t>(maxWidth, 1) || width > (uint64_t(1) << 22) || planes > width)
        return false;
    model_.start(size_t(width), size_t(planes));
    line_ = nullptr;
    leftPos_ = leftEnd_ = 0;
    return true;
}

bool PictureDecoder::line(BitReader& bits)
{
    model_.beginLine();
    for (size_t plane = 0; plane < model_.planes(); ++plane) {
        const int predictor = plane == 0 ? 0 : int(bits.read(2));
        if (predictor == 3)
            return false; // no writer uses it: no way to undo it
        model_.beginPlane(plane, predictor);
        for (size_t col = plane; col < model_.width(); col += model_.planes()) {
            PictureModel::Context& c = model_.enter(col);
            const unsigned r = model_.errorWidth(c);
            model_.take(c, col, bits.readSignedGolombRice(r));
        }
        if (bits.depleted())
            return false;
    }
    line_ = &model_.endLine();
    return true;
}

PictureDecoder::Stop PictureDecoder::produce(BitReader& bits, size_t want, uint8_t* out, size_t& got, AceMode& next)
{
    got = 0;
    while (got < want) {
        if (leftPos_ < leftEnd_) {
            const size_t n = std::min(want - got, leftEnd_ - leftPos_);
            std::copy_n(line_->begin() + ptrdiff_t(leftPos_), n, out + got);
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
        leftEnd_ = model_.width();
    }
    return Stop::Full;
}

} // namespace quill::ace
