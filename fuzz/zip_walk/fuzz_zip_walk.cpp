// The local-header walk over arbitrary bytes: it must end, stay inside the input and never
// claim more data than there is.
#include "common/dosdate.h"
#include "common/namecodec.h"
#include "platform/zipit/localwalk.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quill::MemorySource source(data, size);
    quill::WalkResult result = quill::WalkLocalHeaders(source);
    uint64_t last = 0;
    bool first = true;
    for (const quill::LocalEntry& e : result.entries) {
        // Entries come in file order, each header inside the input.
        if ((!first && e.headerOffset <= last) || e.headerOffset + 30 + e.nameLength > size)
            std::abort();
        if (e.name.size() != e.nameLength)
            std::abort();
        first = false;
        last = e.headerOffset;
        (void)quill::DecodeZipName(e.name, e.flag);
        (void)quill::DecodeDosDateTime(e.dosDate, e.dosTime);
    }
    return 0;
}
