// Feeds outside bytes to the PPMd model. The first byte picks the range decoder:
//  - even: RAR's; the rest is a run of RAR 2.9 PPMd blocks (flags, memory, escape, coder bytes),
//    each ended by the escape character and 0 or 2, then the next block, as a solid stream goes;
//  - odd: 7z's; then the order, the memory, and a 7z PPMd stream (the seeds come from 7zz).
// Model memory is capped small so that runs are quick; every run must end without a fault.

#include "fuzz/ppmd/sevenzip_range.h"
#include "platform/unrar/ppmd.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace quill::rar;

namespace
{

class Source : public ByteSource
{
public:
    Source(std::vector<uint8_t>& bytes)
        : b_(bytes)
    {
    }
    uint8_t next() override
    {
        if (pos_ < b_.size())
            return b_[pos_++];
        over_ = true;
        return 0;
    }
    bool overrun() const override { return over_; }
    // A new model asks for at most 4 MiB here.
    void capMemory()
    {
        if (pos_ + 1 < b_.size() && (b_[pos_] & 0x20))
            b_[pos_ + 1] &= 3;
    }

private:
    std::vector<uint8_t>& b_;
    size_t pos_ = 0;
    bool over_ = false;
};

constexpr int kMaxOutput = 1 << 20;

void runRar(std::vector<uint8_t> bytes)
{
    Source src(bytes);
    PpmdDecoder d;
    int escape = 2;
    src.capMemory();
    if (!d.startBlock(src, escape))
        return;
    for (int out = 0; out < kMaxOutput && !src.overrun(); ++out) {
        const int c = d.decodeChar();
        if (c < 0)
            return;
        if (c != escape)
            continue;
        const int n = d.decodeChar();
        if (n < 0 || n == 3)
            return;
        if (n == 0 || n == 2) {
            src.capMemory();
            if (!d.startBlock(src, escape))
                return;
        } else if (n == 4) {
            for (int i = 0; i < 4; ++i)
                d.decodeChar();
        } else if (n == 5) {
            d.decodeChar();
        }
    }
}

void run7z(const uint8_t* data, size_t size)
{
    if (size < 3)
        return;
    const unsigned order = 2 + data[1] % 63;
    const uint32_t memory = (1u + data[2] % 16) << 16;
    PpmdModel m;
    if (!m.init(order, memory))
        return;
    SevenZipRange rc(data + 3, size - 3);
    rc.start();
    for (int out = 0; out < kMaxOutput && !rc.overrun(); ++out)
        if (m.decodeChar(rc) < 0)
            return;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!data || size == 0)
        return 0;
    if (data[0] & 1)
        run7z(data, size);
    else
        runRar(std::vector<uint8_t>(data + 1, data + size));
    return 0;
}
