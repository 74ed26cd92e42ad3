// Reads every header of a RAR archive from memory, as the listing does: the walk must end with
// a code, never hang or read past the bytes, and every name must be one the path check can judge.

#include "common/safepath.h"
#include "platform/unrar/rarscan.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    quill::rar::Scanner scanner;
    // The same bytes as every further volume: a set whose volumes repeat must still end.
    unsigned opened = 0;
    const int r = scanner.open(quill::rar::MemorySource(bytes), [&](unsigned) -> std::unique_ptr<quill::rar::Source> {
        if (++opened > 8)
            return nullptr;
        return quill::rar::MemorySource(bytes);
    });
    if (r != quill::rar::Success)
        return 0;
    quill::rar::Entry e;
    size_t entries = 0;
    while (scanner.next(e) == quill::rar::Success) {
        // Each entry costs header bytes, in each of the (at most 9) volumes.
        if (++entries > 9 * (size / 7 + 1))
            std::abort();
        if (e.truncated && e.dataOffset > size)
            std::abort();
        (void)quill::SplitSafeName(e.name);
    }
    return 0;
}
