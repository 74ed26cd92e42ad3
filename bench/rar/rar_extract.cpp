// rar_extract ARCHIVE DEST [PASSWORD-FILE]: extracts every entry through the engine; exit 1
// when any entry failed; prints on stderr the decoders that unpacked the entries. rar_extract --aes MB: decrypts MB
// megabytes with AES-256-CBC and AES-128-CBC and prints MB/s for each. The password comes from a file, never the
// command line. rar_extract --unarr ARCHIVE DEST: libunarr alone, with no engine around it, writes each entry as
// DEST/1, DEST/2...: the decoder's own cost, for comparison.

#include "platform/unrar/rarcrypto.h"
#include "platform/unrar/unrar.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unarr.h>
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

static int UnarrAlone(const char* archive, const std::string& dest)
{
    ar_stream* stream = ar_open_file(archive);
    ar_archive* ar = stream ? ar_open_rar_archive(stream) : nullptr;
    int failed = ar ? 0 : 1;
    std::vector<char> buf(size_t(1) << 16);
    for (int n = 1; ar && ar_parse_entry(ar); ++n) {
        std::FILE* out = std::fopen((dest + "/" + std::to_string(n)).c_str(), "wb");
        if (!out)
            return 1;
        for (size_t left = ar_entry_get_size(ar); left > 0;) {
            const size_t k = std::min(left, buf.size());
            if (!ar_entry_uncompress(ar, buf.data(), k)) {
                ++failed;
                break;
            }
            std::fwrite(buf.data(), 1, k, out);
            left -= k;
        }
        std::fclose(out);
    }
    if (ar)
        ar_close_archive(ar);
    if (stream)
        ar_close(stream);
    return failed ? 1 : 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--aes")
        return Aes(size_t(std::atoi(argv[2])));
    if (argc == 4 && std::string(argv[1]) == "--unarr")
        return UnarrAlone(argv[2], argv[3]);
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
    std::string route; // the decoders that unpacked entries, in order of first use
    while (RARReadHeader(h, r) == 0) {
        if (RARProcessFile(h, RAR_EXTRACT, argv[2], {}) != 0)
            ++failed;
        const std::string d = RARLastDecoder(h);
        if (!d.empty() && (" " + route + " ").find(" " + d + " ") == std::string::npos)
            route += route.empty() ? d : " " + d;
    }
    RARCloseArchive(h);
    std::fprintf(stderr, "decoders: %s\n", route.empty() ? "none" : route.c_str());
    return failed ? 1 : 0;
}
