// Feeds outside bytes, taken as a whole self-extracting program, to the trailer reader the stubs
// use. It must return or fail with its own errors; what it returns must name only safe files and
// payloads that lie inside the program, one after the other, the last ending the program.

#include "common/error.h"
#include "common/sfxlayout.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace
{

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "sfx_trailer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    quill::SfxMemorySource source(bytes);
    quill::SfxListing listing;
    try {
        listing = quill::SfxReadListing(source);
    } catch (const quill::Error& e) {
        check(e.number() == quill::err::InputPastEnd || e.number() == quill::SfxBadTrailer, "unexpected listing error");
        return 0;
    }
    check(listing.names.size() <= quill::SfxMaxFiles, "too many files");
    check(listing.names.size() == listing.sizeTexts.size(), "names and sizes differ in number");
    check(listing.end <= bytes.size(), "listing ends past the data");
    for (const std::string& name : listing.names)
        check(quill::SfxNameIsSafe(name) && name.size() <= quill::SfxMaxLine, "unsafe name accepted");

    try {
        const auto payloads = quill::SfxLocatePayloads(source, listing);
        check(payloads.size() == listing.names.size(), "payload count differs");
        uint64_t next = payloads.empty() ? 0 : payloads.front().offset;
        for (const quill::SfxPayload& p : payloads) {
            check(p.offset == next, "payloads not back to back");
            check(p.offset <= bytes.size() && p.size <= bytes.size() - p.offset, "payload past the end");
            next = p.offset + p.size;
        }
        check(payloads.empty() || next == bytes.size(), "payloads stop short of the end");
    } catch (const quill::Error& e) {
        check(e.number() == quill::err::InputPastEnd || e.number() == quill::SfxTypeMismatch
                || e.number() == quill::SfxBadTrailer,
            "unexpected payload error");
    }
    return 0;
}
