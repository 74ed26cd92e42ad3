// Feeds arbitrary bytes to the 1.5 decoder as an entry's packed data, and what follows as a
// second entry continuing the solid run. Layout: a seed byte (how the packed bytes are cut into
// runs), unpacked size (LE32, capped), size of the first entry's packed bytes (LE32), then the
// packed bytes. Every call must end with a result, never crash, hang or hand out more than the
// unpacked size; and the bytes fed in one piece or cut into runs must give the same result.

#include "platform/unrar/unpack15.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <zlib.h>

namespace
{

using quill::rar::PackedInput;
using quill::rar::Unpack15;

// Runs of 1 to 64 bytes, sizes drawn from a seed; or the whole at once (seed 0).
class Cut final : public PackedInput
{
public:
    Cut(const uint8_t* p, size_t n, uint32_t seed)
        : p_(p)
        , n_(n)
        , seed_(seed)
    {
    }
    long long next(const uint8_t*& data) override
    {
        size_t k = n_ - at_;
        if (seed_) {
            seed_ = seed_ * 1103515245u + 12345u;
            k = std::min<size_t>(k, 1 + (seed_ >> 16) % 64);
        }
        data = p_ + at_;
        at_ += k;
        return (long long)k;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    uint32_t seed_;
};

struct Result {
    long long last = 0;
    uint64_t size = 0;
    uLong crc = 0;
    bool operator==(const Result& o) const { return last == o.last && size == o.size && crc == o.crc; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    auto get32 = [&](size_t at) {
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16
            | uint32_t(data[at + 3]) << 24;
    };
    // Past the window's size now and then, so that it wraps.
    const uint64_t unpSize = std::min<uint32_t>(get32(1), 1u << 18);
    const size_t rest = size - 9;
    const size_t first = std::min<size_t>(get32(5), rest);
    const uint8_t* packed = data + 9;
    struct Part {
        const uint8_t* p;
        size_t n;
        bool solid;
    } parts[2] = { { packed, first, false }, { packed + first, rest - first, true } };
    std::vector<Result> seen[2];
    for (int pass = 0; pass < 2; ++pass) {
        Unpack15 d;
        for (const Part& part : parts) {
            if (part.solid && part.n == 0)
                break;
            Cut cut(part.p, part.n, pass == 0 ? 0 : (uint32_t(data[0]) << 8 | uint32_t(part.n)) | 1);
            d.start(cut, part.n, unpSize, 0, part.solid && d.solidUsable());
            Result r;
            r.crc = crc32(0, nullptr, 0);
            const uint8_t* run = nullptr;
            while ((r.last = d.next(run)) > 0) {
                r.size += uint64_t(r.last);
                r.crc = crc32_z(r.crc, run, size_t(r.last));
                if (r.size > unpSize)
                    std::abort();
            }
            seen[pass].push_back(r);
        }
    }
    if (!(seen[0] == seen[1]))
        std::abort();
    return 0;
}
