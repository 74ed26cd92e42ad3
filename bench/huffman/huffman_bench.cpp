// Speed and size of the HE2 codec, with zlib's Huffman-only deflate (raw, so no checksum) and its
// inflate as the reference in the same run. Each figure is the median of several runs; speeds are
// megabytes (10^6 bytes) of uncompressed data per second. The size is set against the order-0
// entropy bound, the sum over all bytes of -log2 of the byte's frequency.
//
// huffman_bench [--text-dir DIR] [--binary FILE] [--runs N] [--size BYTES]

#include "builders/huffman_encode.h"
#include "stubs/huffman_decode.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The project's own text files, in name order, repeated up to the wanted size.
std::string textCorpus(const fs::path& dir, size_t size, size_t& distinct)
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
    std::string once;
    for (const auto& f : files)
        once += readFile(f);
    distinct = once.size();
    if (once.empty())
        return {};
    std::string out;
    while (out.size() < size)
        out.append(once, 0, std::min(once.size(), size - out.size()));
    return out;
}

// Residual-like bytes: a two-sided geometric (Laplace-like) spread around 0, stored as signed bytes.
std::string skewedInput(size_t size)
{
    std::mt19937_64 rng(2024);
    std::geometric_distribution<int> g(0.18);
    std::bernoulli_distribution sign(0.5);
    std::string s(size, '\0');
    for (auto& c : s) {
        const int v = std::min(g(rng), 127);
        c = char(uint8_t(sign(rng) ? -v : v));
    }
    return s;
}

double entropyBytes(const std::string& s)
{
    uint64_t counts[256] = {};
    for (unsigned char c : s)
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

std::string zlibHuffman(const std::string& in)
{
    z_stream z {};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_HUFFMAN_ONLY) != Z_OK)
        std::abort();
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string zlibInflate(const std::string& in, size_t size)
{
    z_stream z {};
    if (inflateInit2(&z, -15) != Z_OK)
        std::abort();
    std::string out(size, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Bytes in front of the bit stream: signature, table length, table, checksum, input length.
size_t headerSize(const std::string& stream)
{
    size_t cr = stream.find('\r', 4);
    const size_t table = std::stoul(stream.substr(4, cr - 4));
    const size_t afterTable = cr + 1 + table + 1;
    return stream.find('\r', afterTable) + 1;
}

struct Row {
    std::string name;
    size_t size = 0;
    double enc = 0, dec = 0, zenc = 0, zdec = 0;
    double entropy = 0;
    size_t stream = 0, header = 0, zsize = 0;
};

Row measure(const std::string& name, const std::string& input, int runs)
{
    Row r;
    r.name = name;
    r.size = input.size();
    const double mb = double(input.size()) / 1e6;

    std::string stream;
    r.enc = mb / medianSeconds(runs, [&] { stream = quill::HuffmanEncode(input, false); });
    std::string back;
    r.dec = mb / medianSeconds(runs, [&] { back = quill::HuffmanDecode(stream); });
    if (back != input || stream.compare(0, 4, "HE2\r") != 0) {
        std::fprintf(stderr, "%s: HE2 round trip failed\n", name.c_str());
        std::exit(1);
    }
    std::string z;
    r.zenc = mb / medianSeconds(runs, [&] { z = zlibHuffman(input); });
    std::string zback;
    r.zdec = mb / medianSeconds(runs, [&] { zback = zlibInflate(z, input.size()); });
    if (zback != input) {
        std::fprintf(stderr, "%s: zlib round trip failed\n", name.c_str());
        std::exit(1);
    }
    r.entropy = entropyBytes(input);
    r.stream = stream.size();
    r.header = headerSize(stream);
    r.zsize = z.size();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    fs::path textDir = QUILL_SOURCE_DIR;
    fs::path binary = "/proc/self/exe";
    int runs = 9;
    size_t size = size_t(4) << 20;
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
        else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }

    size_t distinct = 0;
    const std::string text = textCorpus(textDir, size, distinct);
    std::string elf = readFile(binary);
    if (text.empty() || elf.empty()) {
        std::fprintf(stderr, "no text under %s or no binary %s\n", textDir.c_str(), binary.c_str());
        return 2;
    }
    const std::string skewed = skewedInput(size);

    std::printf("runs per figure: %d (median), MB = 10^6 bytes of uncompressed data\n", runs);
    std::printf("text: %zu bytes of source files under %s, repeated to %zu\n", distinct, textDir.c_str(), text.size());
    std::printf("binary: %s (%zu bytes)\n", binary.c_str(), elf.size());
    std::printf("skewed: %zu bytes, two-sided geometric around 0 (p = 0.18)\n\n", skewed.size());
    std::vector<Row> rows
        = { measure("text", text, runs), measure("binary", elf, runs), measure("skewed", skewed, runs) };

    std::printf("%-7s %9s | %9s %9s | %9s %9s | %6s %6s | %10s %10s %7s %8s %9s\n", "input", "bytes", "enc MB/s",
        "dec MB/s", "zlib enc", "zlib dec", "enc x", "dec x", "entropy", "HE2", "header", "payload", "zlib");
    bool met = true;
    for (const Row& r : rows) {
        const double encX = r.enc / r.zenc;
        const double decX = r.dec / r.zdec;
        const double payloadOver = (double(r.stream - r.header) / r.entropy - 1) * 100;
        std::printf("%-7s %9zu | %9.0f %9.0f | %9.0f %9.0f | %6.2f %6.2f | %10.0f %10zu %7zu %+7.2f%% %9zu\n",
            r.name.c_str(), r.size, r.enc, r.dec, r.zenc, r.zdec, encX, decX, r.entropy, r.stream, r.header,
            payloadOver, r.zsize);
        met = met && encX >= 1.5 && decX >= 1.5;
    }
    std::printf("\nenc x, dec x: speed against zlib Huffman-only (goal >= 1.50 each)\n");
    std::printf("payload: bit stream against the entropy bound (goal <= +1%% beyond the header and table)\n");
    for (const Row& r : rows) {
        const bool within = double(r.stream) <= r.entropy * 1.01 + double(r.header);
        std::printf("%-7s size goal %s: %zu <= 1.01 x %.0f + %zu\n", r.name.c_str(), within ? "met" : "missed",
            r.stream, r.entropy, r.header);
    }
    std::printf("speed goals %s\n", met ? "met" : "missed");
    return 0;
}
