#include "platform/unace/acelz77.h"

#include <algorithm>

namespace quill::ace
{

namespace
{

constexpr unsigned MaxCodeWidth = 11;
constexpr unsigned NumMainCodes = 260 + 22 + 2; // literals, 4 repeats, 23 distance classes, type code
constexpr unsigned NumLenCodes = 255;
constexpr uint16_t TypeCode = 260 + 22 + 1;
constexpr uint64_t MaxDicSize = uint64_t(1) << 22;

} // namespace

AceMode AceMode::read(BitReader& bits)
{
    AceMode m;
    m.mode = uint8_t(bits.read(8));
    if (m.mode == Delta) {
        m.deltaDist = uint8_t(bits.read(8));
        m.deltaLen = bits.read(17);
    } else if (m.mode == Exe) {
        m.exeMode = uint8_t(bits.read(8));
    }
    return m;
}

void Lz77::setDicBits(unsigned bits)
{
    const uint64_t size = bits >= 22 ? MaxDicSize : uint64_t(1) << bits;
    dicSize_ = std::min(std::max(size, dicSize_), MaxDicSize);
}

void Lz77::reserve(uint64_t more)
{
    const uint64_t need = more >= dicSize_ ? dicSize_ : std::min(dicSize_, total_ + more);
    uint64_t want = 1024;
    while (want < need && want < dicSize_)
        want <<= 1;
    want = std::min(want, dicSize_);
    if (want <= ring_.size())
        return;
    std::vector<uint8_t> grown(size_t(want), 0);
    const size_t newMask = size_t(want) - 1;
    const uint64_t keep = std::min<uint64_t>(total_, ring_.size());
    for (uint64_t k = total_ - keep; k < total_; ++k)
        grown[size_t(k) & newMask] = ring_[size_t(k) & mask_];
    ring_ = std::move(grown);
    mask_ = newMask;
}

void Lz77::addHistory(const uint8_t* data, size_t size)
{
    reserve(size);
    // Only the last dictionary's worth can ever be referred to.
    if (size > ring_.size()) {
        total_ += size - ring_.size();
        data += size - ring_.size();
        size = ring_.size();
    }
    for (size_t i = 0; i < size; ++i)
        ring_[size_t(total_ + i) & mask_] = data[i];
    total_ += size;
}

void Lz77::startEntry()
{
    blockLeft_ = 0;
    std::fill(std::begin(history_), std::end(history_), 0);
    pendingLen_ = 0;
    pendingFrom_ = 0;
}

void Lz77::copy(uint64_t from, size_t n, uint8_t* out)
{
    if (ring_.empty())
        reserve(n);
    size_t i = 0;
    // Before the first byte the dictionary reads as zeros.
    for (; i < n && from > total_; ++i) {
        ring_[size_t(total_) & mask_] = 0;
        ++total_;
        out[i] = 0;
    }
    size_t src = size_t(total_ - from) & mask_;
    size_t dst = size_t(total_) & mask_;
    total_ += n - i;
    for (; i < n; ++i) {
        const uint8_t b = ring_[src];
        ring_[dst] = b;
        out[i] = b;
        src = (src + 1) & mask_;
        dst = (dst + 1) & mask_;
    }
}

bool Lz77::readTables(BitReader& bits)
{
    if (!main_.read(bits, MaxCodeWidth, NumMainCodes) || !lengths_.read(bits, MaxCodeWidth, NumLenCodes))
        return false;
    blockLeft_ = bits.read(15);
    return !bits.depleted();
}

Lz77::Stop Lz77::produce(BitReader& bits, size_t want, uint8_t* out, size_t& got, AceMode& mode)
{
    got = 0;
    if (ring_.empty())
        reserve(want);
    while (got < want) {
        if (pendingLen_ > 0) {
            const size_t n = std::min(pendingLen_, want - got);
            copy(pendingFrom_, n, out + got);
            got += n;
            pendingLen_ -= n;
            continue;
        }
        if (blockLeft_ == 0) {
            if (!readTables(bits))
                return Stop::Corrupt;
            continue;
        }
        --blockLeft_;
        const uint16_t symbol = main_.symbol(bits);
        if (symbol < 256) {
            ring_[size_t(total_) & mask_] = uint8_t(symbol);
            ++total_;
            out[got++] = uint8_t(symbol);
        } else if (symbol == TypeCode) {
            mode = AceMode::read(bits);
            return bits.depleted() ? Stop::Corrupt : Stop::Mode;
        } else {
            uint64_t distance = 0;
            size_t length = 0;
            if (symbol > 259) {
                const unsigned width = symbol - 260; // its top bit is implied
                distance = width < 2 ? width : bits.read(width - 1) + (uint64_t(1) << (width - 1));
                history_[0] = history_[1];
                history_[1] = history_[2];
                history_[2] = history_[3];
                history_[3] = distance;
                length = lengths_.symbol(bits);
                length += distance <= 255 ? 2 : distance <= 8191 ? 3 : 4;
            } else {
                const unsigned back = symbol - 256;
                const unsigned index = 3 - back;
                distance = history_[index];
                for (unsigned i = index; i < 3; ++i)
                    history_[i] = history_[i + 1];
                history_[3] = distance;
                length = size_t(lengths_.symbol(bits)) + (back > 1 ? 3 : 2);
            }
            pendingFrom_ = distance + 1;
            pendingLen_ = length;
        }
        if (bits.depleted())
            return Stop::Corrupt;
    }
    return Stop::Full;
}

} // namespace quill::ace
