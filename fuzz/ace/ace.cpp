// The ACE header walk and the ACE 1.0 decoder on arbitrary bytes: every entry is tested (decoded,
// CRC checked) and extracted below a private folder; the same bytes also go straight into the
// decoder as packed data.

#include "platform/unace/acedecoder.h"
#include "platform/unace/unace.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace quill::unace;

namespace
{

const std::string& workFolder()
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/fuzz_ace_XXXXXX";
        const char* made = mkdtemp(tmpl);
        if (!made)
            std::abort();
        return std::string(made);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string archive = workFolder() + "/in.ace";
    const std::string dest = workFolder() + "/out/";
    std::filesystem::remove_all(dest);
    std::filesystem::create_directory(dest);
    if (std::FILE* f = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    AceOpenRecord open;
    open.ArcName = archive;
    if (AceHandle h = ACEOpenArchive(&open)) {
        AceHeaderRecord rec;
        int n = 0;
        while (ACEReadHeader(h, &rec) == ACE_OK && n < 1000)
            ACEProcessFile(h, (n++ % 2) ? ACE_TEST : ACE_EXTRACT, dest.c_str());
        ACECloseArchive(h);
    }

    // Raw packed data, output capped: both methods must stop when the bits run out. The first
    // byte picks the method and the dictionary.
    quill::ace::Decoder decoder;
    decoder.setDicBits(size > 0 ? data[0] & 15 : 0);
    quill::ace::MemorySource source(data, size);
    const bool blocked = size > 0 && (data[0] & 0x80);
    decoder.decode(source, 1u << 20, blocked, [](const uint8_t*, size_t) { return true; });
    return 0;
}
