// The ACE header walk, the ACE 1.0 and 2.0 decoders, decryption and volume sets on arbitrary
// bytes: every entry is tested (decoded, CRC checked) and extracted below a private folder, with
// a password set, so encrypted entries are decrypted. Bytes after a line "--c00--" become the
// next volume (in.c00) of the archive. The same bytes also go straight into the decoder as
// packed data.

#include "fuzz/workfolder.h"
#include "platform/unace/acedecoder.h"
#include "platform/unace/unace.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace quill::unace;

namespace
{

const std::string& workFolder()
{
    static const std::string dir = quillfuzz::WorkFolder("ace").string();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string archive = workFolder() + "/in.ace";
    const std::string next = workFolder() + "/in.c00";
    const std::string dest = workFolder() + "/out/";
    std::filesystem::remove_all(dest);
    std::filesystem::remove(next);
    std::filesystem::create_directory(dest);
    static const std::string marker = "\n--c00--\n";
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find(marker);
    const std::string_view first = all.substr(0, cut);
    if (std::FILE* f = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(first.data(), 1, first.size(), f);
        std::fclose(f);
    }
    if (cut != std::string_view::npos) {
        const std::string_view second = all.substr(cut + marker.size());
        if (std::FILE* f = std::fopen(next.c_str(), "wb")) {
            std::fwrite(second.data(), 1, second.size(), f);
            std::fclose(f);
        }
    }
    AceOpenRecord open;
    open.ArcName = archive;
    if (AceHandle h = ACEOpenArchive(&open)) {
        ACESetPassword(h, "1234");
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
