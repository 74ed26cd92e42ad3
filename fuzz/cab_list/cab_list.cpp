// Lists a cabinet from memory, checks every name as an extraction would, and decompresses the
// files into nothing, with a budget so a tiny input cannot ask for gigabytes.

#include "common/safepath.h"
#include "platform/cabinet/cabreader.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quill::cab::CabReader reader;
    std::string why;
    if (!reader.openMemory(data, size, &why))
        return 0;
    uint64_t budget = uint64_t(16) << 20;
    size_t attempts = 0;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        const auto& e = reader.entries()[i];
        (void)quill::SplitSafeName(e.displayName);
        if (budget == 0 || ++attempts > 64)
            continue;
        reader.extract(
            i,
            [&budget](const uint8_t*, size_t n) {
                if (n > budget) {
                    budget = 0;
                    return false;
                }
                budget -= n;
                return true;
            },
            &why);
    }
    return 0;
}
