// Feeds arbitrary bytes to the 1.5 decoder as an entry's packed data, and what follows as a
// second entry continuing the solid run. Layout: a seed byte (how the packed bytes are cut into
// runs), unpacked size (LE32, capped), size of the first entry's packed bytes (LE32), then the
// packed bytes. Every call must end with a result, never crash, hang or hand out more than the
// unpacked size; and the bytes fed in one piece or cut into runs must give the same result.

#include "fuzz/rarruns.h"
#include "platform/unrar/unpack15.h"

#include <cstddef>
#include <cstdint>

using quill::rar::PackedInput;
using quill::rar::Unpack15;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    // Past the window's size now and then, so that it wraps.
    return quillfuzz::TwoEntries<Unpack15>(data, size, 1u << 18,
        [](Unpack15& d, const uint8_t*, size_t n, PackedInput& in, bool, uint64_t unpSize, bool solid) {
            d.start(in, n, unpSize, 0, solid);
        });
}
