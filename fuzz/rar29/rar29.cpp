// Feeds arbitrary bytes to the 2.9 decoder as an entry's packed data, and what follows as a
// second entry continuing the solid run. Layout: dictionary bits (low 3 bits; the high bits pick
// how the packed bytes are cut into runs), unpacked size (LE32, capped), size of the first
// entry's packed bytes (LE32), then the packed bytes. Every call must end with a result, never
// crash, hang or hand out more than the unpacked size; and the bytes fed in one piece or cut
// into runs must give the same result.

#include "fuzz/rarruns.h"
#include "platform/unrar/unpack29.h"

#include <cstddef>
#include <cstdint>

using quill::rar::PackedInput;
using quill::rar::Unpack29;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    // A small dictionary most of the time, so that the window wraps.
    const size_t dictionary = Unpack29::DictionaryOf(uint32_t(data[0] & 7) << 5);
    return quillfuzz::TwoEntries<Unpack29>(data, size, 8u << 20,
        [&](Unpack29& d, const uint8_t* p, size_t n, PackedInput& in, bool inRuns, uint64_t unpSize, bool solid) {
            if (inRuns)
                d.start(in, n, unpSize, dictionary, solid);
            else
                d.start(p, n, unpSize, dictionary, solid);
        });
}
