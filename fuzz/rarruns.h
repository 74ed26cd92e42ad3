#pragma once
// Shared by the targets of the RAR decoders: packed bytes handed out in runs of 1 to 64 bytes
// (sizes drawn from a seed) or whole (seed 0), and two entries of a solid run decoded both ways.

#include "platform/unrar/unpack29.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include <zlib.h>

namespace quillfuzz
{

class Runs final : public quill::rar::PackedInput
{
public:
    Runs(const uint8_t* p, size_t n, uint32_t seed)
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

// Input layout: a seed byte, the unpacked size (LE32, capped at cap), the size of the first
// entry's packed bytes (LE32), then the packed bytes; what follows the first entry's is a second
// entry continuing the solid run. Fresh decoders take them once whole and once cut into runs
// (start is told which); every entry must end with a result, hand out no more than the unpacked
// size, and give the same result both ways (else the run aborts). size is at least 9.
template<class Decoder, class Start> int TwoEntries(const uint8_t* data, size_t size, uint32_t cap, Start start)
{
    auto get32 = [&](size_t at) {
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16
            | uint32_t(data[at + 3]) << 24;
    };
    const uint64_t unpSize = std::min<uint32_t>(get32(1), cap);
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
        Decoder d;
        for (const Part& part : parts) {
            if (part.solid && part.n == 0)
                break;
            Runs whole(part.p, part.n, 0);
            Runs cut(part.p, part.n, (uint32_t(data[0]) << 8 | uint32_t(part.n)) | 1);
            const bool inRuns = pass == 1;
            start(d, part.p, part.n, inRuns ? cut : whole, inRuns, unpSize, part.solid && d.solidUsable());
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

} // namespace quillfuzz
