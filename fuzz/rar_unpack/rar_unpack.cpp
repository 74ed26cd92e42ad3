// Unpacks every entry of a RAR archive through the engine, as a test run does (nothing is
// written): the stored path, libunarr (2.0 and 2.9, solid) and libarchive (5.0), with and
// without a password. Each call must end with a code, never crash or hang.

#include "platform/unrar/rarcrypto.h"
#include "platform/unrar/unrar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace
{

// One private file, rewritten for each input; named so that no volume name follows from it.
std::string Scratch()
{
    static std::string path;
    if (path.empty()) {
        char dir[] = "/tmp/quill-rar-fuzz-XXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        path = std::string(dir) + "/input.rar";
        static std::string folder = dir;
        std::atexit([] {
            ::unlink(path.c_str());
            ::rmdir(folder.c_str());
        });
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace quill::rar;
    SetRar5MaxLg2Count(6);
    const std::string path = Scratch();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != ssize_t(size) || ::close(fd) != 0)
        std::abort();
    for (const char* password : { "", "password" }) {
        RarOpenRecord o;
        o.ArcName = path;
        RarHandle h = RAROpenArchive(o);
        if (o.OpenResult == Success) {
            if (*password)
                RARSetPassword(h, password);
            RarHeaderRecord r;
            size_t n = 0;
            while (RARReadHeader(h, r) == Success) {
                if (++n > 5 * (size / 7 + 1))
                    std::abort();
                RARProcessFile(h, RAR_TEST, {}, {});
            }
        }
        RARCloseArchive(h);
    }
    return 0;
}
