// Feeds outside bytes to the HE4 decoder and to the compact program reader (tags, stored name,
// payload). Both must return or fail with their own errors. The same bytes, taken as a file, must
// come back unchanged through the compressor and the decoder.

#include "builders/extractor/extraction.h"
#include "builders/he4/he4.h"
#include "common/error.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace
{

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "he4_decode: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, data ? size : 0);
    try {
        const std::vector<uint8_t> out = quill::he4::DecompressHuffman(input);
        // Every decoded byte costs at least one bit of the stream.
        check(out.size() <= input.size() * 8, "more bytes than the stream can carry");
    } catch (const quill::Error&) {
    }
    try {
        const extractor::Extracted file = extractor::ReadCompactProgram(input);
        check(!file.name.empty() && file.name.find('/') == std::string::npos, "unsafe stored name");
    } catch (const quill::Error&) {
    }
    std::vector<uint8_t> copy(input.begin(), input.end());
    if (quill::he4::CompressHuffman(copy) == quill::he4::CompressStatus::Ok)
        check(quill::he4::DecompressHuffman(copy) == std::vector<uint8_t>(input.begin(), input.end()),
            "round trip changed the bytes");
    return 0;
}
