// rar_extract ARCHIVE DEST [PASSWORD-FILE]: extracts every entry through the engine; exit 1
// when any entry failed. rar_extract --aes MB: decrypts MB megabytes with AES-256-CBC and
// AES-128-CBC and prints MB/s for each. The password comes from a file, never the command line.

#include "platform/unrar/rarcrypto.h"
#include "platform/unrar/unrar.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace quill::rar;

static int Aes(size_t megabytes)
{
    std::vector<unsigned char> buf(size_t(1) << 20, 0x5a);
    const unsigned char key[32] = { 1, 2, 3 };
    const unsigned char iv[16] = { 4, 5, 6 };
    for (unsigned bits : { 256u, 128u }) {
        CbcDecryptor d(key, bits, iv);
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < megabytes; ++i)
            if (!d.decrypt(buf.data(), buf.data(), buf.size()))
                return 1;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("AES-%u-CBC: %.0f MB/s\n", bits, double(megabytes) / s);
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--aes")
        return Aes(size_t(std::atoi(argv[2])));
    if (argc < 3) {
        std::fprintf(stderr, "usage: rar_extract ARCHIVE DEST [PASSWORD-FILE] | --aes MB\n");
        return 2;
    }
    RarOpenRecord o;
    o.ArcName = argv[1];
    RarHandle h = RAROpenArchive(o);
    if (o.OpenResult != 0) {
        RARCloseArchive(h);
        return 1;
    }
    if (argc > 3) {
        std::ifstream f(argv[3]);
        Secret pw;
        std::string line;
        std::getline(f, line);
        pw.assign(line);
        Wipe(line.data(), line.size());
        RARSetPassword(h, pw.str());
    }
    RarHeaderRecord r;
    int failed = 0;
    while (RARReadHeader(h, r) == 0)
        if (RARProcessFile(h, RAR_EXTRACT, argv[2], {}) != 0)
            ++failed;
    RARCloseArchive(h);
    return failed ? 1 : 0;
}
