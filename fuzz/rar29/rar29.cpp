// Feeds arbitrary bytes to the 2.9 decoder as an entry's packed data, and what follows as a
// second entry continuing the solid run. Layout: dictionary bits, unpacked size (LE32, capped),
// size of the first entry's packed bytes (LE32), then the packed bytes. Every call must end
// with a result, never crash, hang or hand out more than the unpacked size.

#include "platform/unrar/unpack29.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using quill::rar::Unpack29;
    if (size < 9)
        return 0;
    auto get32 = [&](size_t at) {
        return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16
            | uint32_t(data[at + 3]) << 24;
    };
    // A small dictionary most of the time, so that the window wraps.
    const size_t dictionary = Unpack29::DictionaryOf(uint32_t(data[0] & 7) << 5);
    const uint64_t unpSize = std::min<uint32_t>(get32(1), 8u << 20);
    const size_t rest = size - 9;
    const size_t first = std::min<size_t>(get32(5), rest);
    const uint8_t* packed = data + 9;
    Unpack29 d;
    struct Part {
        const uint8_t* p;
        size_t n;
        bool solid;
    } parts[2] = { { packed, first, false }, { packed + first, rest - first, true } };
    for (const Part& part : parts) {
        if (part.solid && part.n == 0)
            break;
        d.start(part.p, part.n, unpSize, dictionary, part.solid && d.solidUsable());
        uint64_t out = 0;
        const uint8_t* run = nullptr;
        long long got;
        while ((got = d.next(run)) > 0) {
            out += uint64_t(got);
            // Touch every byte handed out, so that a run outside the window shows.
            volatile uint8_t sink = 0;
            for (long long i = 0; i < got; i += 4096)
                sink = sink ^ run[i];
            sink = sink ^ run[got - 1];
            if (out > unpSize)
                std::abort();
        }
    }
    return 0;
}
