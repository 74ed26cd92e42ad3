// Speed and size of the HE4 codec (the compact self-extractor's), with zlib's Huffman-only deflate
// (raw, so no checksum) and its inflate as the reference in the same run. Each speed is the median
// of several runs, in megabytes (10^6 bytes) of uncompressed data per second. Sizes are set against
// the order-0 entropy bound (the sum over all bytes of -log2 of the byte's frequency), the whole
// stream counted: signature, table, checksum, length and bits.
//
// he4_bench [--text-dir DIR] [--binary FILE] [--runs N] [--size BYTES] [--max-text BYTES]

#include "builders/he4/he4.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace
{

Bytes readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The project's own text files, in name order, once.
Bytes textOnce(const fs::path& dir)
{
    static const std::vector<std::string> exts = { ".cpp", ".h", ".txt", ".md", ".cmake", ".sh", ".py" };
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        // Hidden folders and build trees inside the source folder are not sources.
        if (it->is_directory()
            && (it->path().filename().string().starts_with(".") || fs::exists(it->path() / "CMakeCache.txt"))) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && std::find(exts.begin(), exts.end(), it->path().extension().string()) != exts.end())
            files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    Bytes once;
    for (const auto& f : files) {
        const Bytes b = readFile(f);
        once.insert(once.end(), b.begin(), b.end());
    }
    return once;
}

// The first size bytes of the text repeated; a few bytes that occur once or twice (as in a
// document with the odd symbol) make the code tree deeper than 16 levels.
Bytes textOfSize(const Bytes& once, size_t size)
{
    Bytes out;
    out.reserve(size);
    while (out.size() < size)
        out.insert(out.end(), once.begin(), once.begin() + std::ptrdiff_t(std::min(once.size(), size - out.size())));
    for (size_t k = 0; k < 6 && k < out.size(); ++k)
        out[(k * 7919) % out.size()] = uint8_t(0xF0 + k);
    return out;
}

// Residual-like bytes: a two-sided geometric (Laplace-like) spread around 0, stored as signed bytes.
Bytes skewedInput(size_t size)
{
    std::mt19937_64 rng(2024);
    std::geometric_distribution<int> g(0.18);
    std::bernoulli_distribution sign(0.5);
    Bytes s(size);
    for (auto& c : s) {
        const int v = std::min(g(rng), 127);
        c = uint8_t(sign(rng) ? -v : v);
    }
    return s;
}

double entropyBytes(const Bytes& s)
{
    uint64_t counts[256] = {};
    for (uint8_t c : s)
        ++counts[c];
    double bits = 0;
    for (uint64_t c : counts)
        if (c)
            bits += double(c) * -std::log2(double(c) / double(s.size()));
    return bits / 8;
}

double medianSeconds(int runs, const std::function<void()>& f)
{
    f(); // warm-up
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        const auto b = std::chrono::steady_clock::now();
        t.push_back(std::chrono::duration<double>(b - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

Bytes zlibHuffman(const Bytes& in)
{
    z_stream z {};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK)
        std::abort();
    Bytes out(deflateBound(&z, uLong(in.size())));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

Bytes zlibInflate(const Bytes& in, size_t size)
{
    z_stream z {};
    if (inflateInit2(&z, -15) != Z_OK)
        std::abort();
    Bytes out(size);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

Bytes compressed(const Bytes& input)
{
    Bytes data = input;
    if (quill::he4::CompressHuffman(data) != quill::he4::CompressStatus::Ok) {
        std::fprintf(stderr, "HE4 refused an input of %zu bytes\n", input.size());
        std::exit(1);
    }
    return data;
}

struct Row {
    std::string name;
    size_t size = 0;
    double enc = 0, dec = 0, zenc = 0, zdec = 0;
};

Row measure(const std::string& name, const Bytes& input, int runs)
{
    Row r;
    r.name = name;
    r.size = input.size();
    const double mb = double(input.size()) / 1e6;
    Bytes stream;
    r.enc = mb / medianSeconds(runs, [&] { stream = compressed(input); });
    Bytes back;
    r.dec = mb / medianSeconds(runs, [&] { back = quill::he4::DecompressHuffman(stream); });
    if (back != input) {
        std::fprintf(stderr, "%s: HE4 round trip failed\n", name.c_str());
        std::exit(1);
    }
    Bytes z;
    r.zenc = mb / medianSeconds(runs, [&] { z = zlibHuffman(input); });
    Bytes zback;
    r.zdec = mb / medianSeconds(runs, [&] { zback = zlibInflate(z, input.size()); });
    if (zback != input) {
        std::fprintf(stderr, "%s: zlib round trip failed\n", name.c_str());
        std::exit(1);
    }
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path textDir = QUILL_SOURCE_DIR;
    fs::path binary = "/proc/self/exe";
    int runs = 9;
    size_t size = size_t(4) << 20;
    size_t maxText = size_t(100) * 1000 * 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--text-dir")
            textDir = argv[i + 1];
        else if (opt == "--binary")
            binary = argv[i + 1];
        else if (opt == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--size")
            size = size_t(std::max(1L, std::atol(argv[i + 1])));
        else if (opt == "--max-text")
            maxText = size_t(std::max(1L, std::atol(argv[i + 1])));
        else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }

    const Bytes once = textOnce(textDir);
    const Bytes elf = readFile(binary);
    if (once.empty() || elf.empty()) {
        std::fprintf(stderr, "no text under %s or no binary %s\n", textDir.c_str(), binary.c_str());
        return 2;
    }

    // Size: text of 100 KB to 100 MB, the whole stream against the entropy bound.
    std::printf("size: whole HE4 stream (table included) against the order-0 entropy bound\n");
    std::printf(
        "%-12s %12s %12s %12s %8s %6s  %s\n", "input", "bytes", "entropy", "HE4", "over", "M", "goal <= +1.00%");
    bool sizeMet = true;
    for (size_t n = 100'000; n <= maxText; n *= 10) {
        const Bytes t = textOfSize(once, n);
        const Bytes s = compressed(t);
        const double e = entropyBytes(t);
        const double over = (double(s.size()) / e - 1) * 100;
        const bool met = over <= 1.0;
        sizeMet = sizeMet && met;
        std::printf("text %-7s %12zu %12.0f %12zu %+7.2f%% %6u  %s\n",
            n >= 1'000'000 ? (std::to_string(n / 1'000'000) + "MB").c_str() : (std::to_string(n / 1000) + "KB").c_str(),
            t.size(), e, s.size(), over, unsigned(s[3]), met ? "met" : "missed");
    }

    std::printf("\nspeed: runs per figure: %d (median), MB = 10^6 bytes of uncompressed data\n", runs);
    std::printf("text: %zu bytes of source files under %s, repeated to %zu\n", once.size(), textDir.c_str(), size);
    std::printf("binary: %s (%zu bytes)\n", binary.c_str(), elf.size());
    std::printf("skewed: %zu bytes, two-sided geometric around 0 (p = 0.18)\n\n", size);
    const std::vector<Row> rows = { measure("text", textOfSize(once, size), runs), measure("binary", elf, runs),
        measure("skewed", skewedInput(size), runs) };
    std::printf("%-7s %9s | %9s %9s | %9s %9s | %6s %6s\n", "input", "bytes", "enc MB/s", "dec MB/s", "zlib enc",
        "zlib dec", "enc x", "dec x");
    bool decMet = true;
    for (const Row& r : rows) {
        const double decX = r.dec / r.zdec;
        std::printf("%-7s %9zu | %9.0f %9.0f | %9.0f %9.0f | %6.2f %6.2f\n", r.name.c_str(), r.size, r.enc, r.dec,
            r.zenc, r.zdec, r.enc / r.zenc, decX);
        decMet = decMet && decX >= 1.5;
    }
    std::printf(
        "\ndec x: HE4 decoding against zlib's Huffman-only inflate (goal >= 1.50): %s\n", decMet ? "met" : "missed");
    std::printf("size goal (<= +1.00%% on text of 100 KB to 100 MB): %s\n", sizeMet ? "met" : "missed");
    return 0;
}
