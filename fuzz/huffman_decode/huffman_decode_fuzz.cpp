// Feeds outside bytes to the HE2 decoder. It must return or fail with its own errors, and agree
// with the plain bit-by-bit decoder on the result or on the error. The same bytes, taken as a
// file, must come back unchanged through the encoder and the decoder.

#include "builders/huffman_encode.h"
#include "common/error.h"
#include "stubs/huffman_decode.h"
#include "tests/huffman/huffman_reference.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "huffman_decode: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), data ? size : 0);
    const quill::reference::Outcome expected = quill::reference::decode(payload);
    try {
        const std::string out = quill::HuffmanDecode(payload);
        check(expected.ok, "decoded a stream the plain decoder refuses");
        check(out == expected.data, "result differs from the plain decoder");
    } catch (const quill::Error& e) {
        check(!expected.ok, "refused a stream the plain decoder accepts");
        check(e.source() == quill::HuffmanDecodeSource, "wrong error source");
        if (expected.cutShort)
            check(e.number() == quill::err::InvalidCall, "cut-short stream not reported as such");
        else
            check(e.number() == quill::HuffmanDecodeErrorNumber && e.description() == expected.message,
                "error differs from the plain decoder");
    }

    for (bool keep : { false, true }) {
        const std::string stream = quill::HuffmanEncode(payload, keep);
        check(quill::HuffmanDecode(stream) == payload, "round trip lost data");
    }
    return 0;
}
