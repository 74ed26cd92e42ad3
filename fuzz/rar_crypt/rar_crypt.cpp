// Reads a RAR archive from memory with a password, as an extraction does before any decoder
// runs: encrypted header blocks, salts, check values, the encrypted entries' data joined and
// decrypted, and the plain archives rebuilt for the decoders. Every step must end with a code.

#include "platform/unrar/rarcrypto.h"
#include "platform/unrar/rarimage.h"
#include "platform/unrar/rarscan.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quill::rar;
    // Real archives use up to 2^24 rounds; the fuzzer keeps each input fast.
    SetRar5MaxLg2Count(6);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    KeyCache keys;
    keys.setPassword("password");
    Scanner scanner;
    scanner.setKeys(&keys);
    unsigned opened = 0;
    if (scanner.open(MemorySource(bytes),
            [&](unsigned) -> std::unique_ptr<Source> {
                if (++opened > 4)
                    return nullptr;
                return MemorySource(bytes);
            })
        != Success)
        return 0;
    ItemWalker walker(scanner);
    Item item;
    size_t items = 0;
    while (walker.next(item) == Success) {
        if (++items > 5 * (size / 7 + 1))
            std::abort();
        if (item.e.directory)
            continue;
        std::string plain;
        const int r = ItemData(scanner, item, keys, plain);
        if (r == Success && plain.size() != item.packTotal)
            std::abort();
        if (r == Success)
            (void)Rar5PackedEnd(reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
        Image image;
        const std::vector<const Item*> one { &item };
        const int b = scanner.isRar5() ? BuildImage5(scanner, one, false, keys, image)
                                       : BuildImage4(scanner, one, false, keys, image);
        if (b == Success && image.headerOffsets.size() != 1)
            std::abort();
        // The image must read back as the entry it was built from.
        if (b == Success) {
            Scanner again;
            if (again.open(MemorySource(image.bytes)) != Success)
                std::abort();
            Entry e;
            if (again.next(e) != Success || e.unpSize != item.e.unpSize || e.encrypted)
                std::abort();
        }
    }
    return 0;
}
