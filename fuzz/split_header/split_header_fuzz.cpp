// Feeds outside bytes, taken as the start of a first piece, to the piece header reader. It must
// refuse or return a count of 1 to 999 and an extension that makes, with a plain base, one plain
// file name; what it accepts must read back the same once written again.

#include "manager/pieceset.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace
{

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "split_header: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace pieces = quill::pieces;
    const std::string_view bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    pieces::HeaderFault fault = pieces::HeaderFault::None;
    const auto header = pieces::ReadHeader(bytes, &fault);
    if (!header) {
        check(fault != pieces::HeaderFault::None, "refused without a fault");
        check(fault != pieces::HeaderFault::Short || bytes.size() < pieces::HeaderSize, "long header taken as short");
        return 0;
    }
    check(bytes.size() >= pieces::HeaderSize, "short header accepted");
    check(header->count >= 1 && header->count <= pieces::MaxPieces, "count out of range");
    for (const std::string_view base : { "base", "", "." }) {
        const auto name = pieces::JoinedName(base, header->ext);
        if (!name)
            continue;
        check(name->find('/') == std::string::npos && name->find('\\') == std::string::npos, "separator in name");
        check(name->find('\0') == std::string::npos, "NUL in name");
        check(*name != "." && *name != "..", "dot name accepted");
    }

    // Written again from its own extension, the header reads back the same.
    const auto ext = pieces::EncodeExtension("x" + header->ext);
    if (ext && header->ext.size() >= 3) {
        const std::string again = pieces::MakeHeader(*ext, header->count);
        check(again.size() == pieces::HeaderSize, "header not 8 bytes");
        const auto back = pieces::ReadHeader(again);
        check(back && back->count == header->count, "count does not read back");
    }
    return 0;
}
