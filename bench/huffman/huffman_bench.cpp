// Speed and size of the HE2 codec, with zlib's Huffman-only deflate (raw, so no checksum) and its
// inflate as the reference in the same run, on random data drawn from real distributions (text
// made of Zipf-distributed words, residual-like skewed bytes, a binary-like byte mix) and on the
// project's own sources, each at 1, 16 and 256 MB. Each figure is the median of several runs, in
// processor time of the benchmark's thread (page faults included); speeds are megabytes (10^6
// bytes) of uncompressed data per second. The size is set against the
// order-0 entropy bound, the sum over all bytes of -log2 of the byte's frequency.
//
// huffman_bench [--text-dir DIR] [--runs N] [--sizes MB,MB,...]

#include "builders/huffman_encode.h"
#include "stubs/huffman_decode.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <sys/mman.h>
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

// Random prose: words of a made-up vocabulary drawn with Zipf weights (s = 1), letters drawn with
// English-like frequencies, spaces, commas, full stops and line breaks.
std::string textInput(size_t size)
{
    std::mt19937_64 rng(1789);
    static const char letters[]
        = "eeeeeeeeeeeetttttttttaaaaaaaaoooooooiiiiiiinnnnnnnssssssrrrrrrhhhhhldddcccuuummfgpwybvkxjqz";
    std::uniform_int_distribution<size_t> letter(0, sizeof(letters) - 2);
    std::uniform_int_distribution<int> length(1, 10);
    std::vector<std::string> vocabulary(20000);
    std::vector<double> weights(vocabulary.size());
    for (size_t i = 0; i < vocabulary.size(); ++i) {
        for (int n = length(rng); n > 0; --n)
            vocabulary[i] += letters[letter(rng)];
        weights[i] = 1.0 / double(i + 1);
    }
    std::discrete_distribution<size_t> word(weights.begin(), weights.end());
    std::uniform_int_distribution<int> punct(0, 99);
    std::string s;
    s.reserve(size + 16);
    bool capital = true;
    while (s.size() < size) {
        std::string w = vocabulary[word(rng)];
        if (capital)
            w[0] = char(w[0] - 'a' + 'A');
        s += w;
        const int p = punct(rng);
        capital = p < 6;
        s += p < 4 ? ".\n" : p < 6 ? ". " : p < 14 ? ", " : " ";
    }
    s.resize(size);
    return s;
}

// Binary-like bytes: a fixed random distribution over all 256 values with a heavy zero byte and
// a long tail (weights drawn once from a log-normal law), as in executables and object files.
std::string binaryInput(size_t size)
{
    std::mt19937_64 rng(4242);
    std::lognormal_distribution<double> spread(0.0, 1.5);
    std::vector<double> weights(256);
    for (auto& w : weights)
        w = spread(rng);
    weights[0] = 60;
    weights[0xFF] = 12;
    std::discrete_distribution<int> byte(weights.begin(), weights.end());
    std::string s(size, '\0');
    for (auto& c : s)
        c = char(uint8_t(byte(rng)));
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

// The processor time of this thread, not the wall clock: on a machine shared with other builds
// the wall clock mostly measures the waits for a processor, which fall on either side at random.
double threadSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double medianSeconds(int runs, const std::function<void()>& f)
{
    f(); // warm-up
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const double a = threadSeconds();
        f();
        t.push_back(threadSeconds() - a);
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

// The reference's output buffer is set up as the HE2 decoder sets up its own: a large one in 2 MB
// pages, so that both sides pay the same page faults and the figures compare the decoding.
std::string outputBuffer(size_t size)
{
    std::string out;
    out.reserve(size);
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (size >= 2 * kHuge) {
        const auto begin = reinterpret_cast<uintptr_t>(out.data());
        const uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t to = (begin + size) & ~(kHuge - 1);
        if (to > from)
            madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
    out.resize(size);
    return out;
}

std::string zlibInflate(const std::string& in, size_t size)
{
    z_stream z {};
    if (inflateInit2(&z, -15) != Z_OK)
        std::abort();
    std::string out = outputBuffer(size);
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

// The inputs cost time to draw: the largest one is drawn once, smaller ones are its prefixes.
std::string prefix(const std::string& s, size_t size)
{
    return s.substr(0, std::min(size, s.size()));
}

} // namespace

int main(int argc, char** argv)
{
    fs::path textDir = QUILL_SOURCE_DIR;
    int runs = 7;
    std::vector<size_t> sizes = { 1, 16, 256 };
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--text-dir") {
            textDir = argv[i + 1];
        } else if (opt == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (opt == "--sizes") {
            sizes.clear();
            std::string list = argv[i + 1];
            for (size_t at = 0; at < list.size();) {
                size_t comma = list.find(',', at);
                if (comma == std::string::npos)
                    comma = list.size();
                sizes.push_back(size_t(std::max(1L, std::atol(list.substr(at, comma - at).c_str()))));
                at = comma + 1;
            }
        } else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    const size_t largest = *std::max_element(sizes.begin(), sizes.end()) * 1000000;

    size_t distinct = 0;
    const std::string sources = textCorpus(textDir, largest, distinct);
    if (sources.empty()) {
        std::fprintf(stderr, "no text under %s\n", textDir.c_str());
        return 2;
    }
    const std::string text = textInput(largest);
    const std::string skewed = skewedInput(largest);
    const std::string binary = binaryInput(largest);

    std::printf("runs per figure: %d (median; 5 at most from 64 MB on), thread processor time, MB = 10^6 bytes of "
                "uncompressed data\n",
        runs);
    std::printf("text: random words, Zipf-distributed vocabulary of 20,000, English-like letters\n");
    std::printf("skewed: two-sided geometric around 0 (p = 0.18)\n");
    std::printf("binary: fixed random log-normal weights over 256 values, heavy zero byte\n");
    std::printf("sources: %zu bytes of the project's own files, repeated\n\n", distinct);
    std::vector<Row> rows;
    for (size_t mb : sizes) {
        const size_t size = mb * 1000000;
        const int n = mb >= 64 ? std::min(runs, 5) : runs;
        const std::string suffix = " " + std::to_string(mb) + "MB";
        rows.push_back(measure("text" + suffix, prefix(text, size), n));
        rows.push_back(measure("skewed" + suffix, prefix(skewed, size), n));
        rows.push_back(measure("binary" + suffix, prefix(binary, size), n));
        rows.push_back(measure("sources" + suffix, prefix(sources, size), n));
    }

    std::printf("%-14s %10s | %9s %9s | %9s %9s | %6s %6s | %11s %11s %7s %8s %11s\n", "input", "bytes", "enc MB/s",
        "dec MB/s", "zlib enc", "zlib dec", "enc x", "dec x", "entropy", "HE2", "header", "payload", "zlib");
    bool encMet = true, decMet = true;
    for (const Row& r : rows) {
        const double encX = r.enc / r.zenc;
        const double decX = r.dec / r.zdec;
        const double payloadOver = (double(r.stream - r.header) / r.entropy - 1) * 100;
        std::printf("%-14s %10zu | %9.0f %9.0f | %9.0f %9.0f | %6.2f %6.2f | %11.0f %11zu %7zu %+7.2f%% %11zu\n",
            r.name.c_str(), r.size, r.enc, r.dec, r.zenc, r.zdec, encX, decX, r.entropy, r.stream, r.header,
            payloadOver, r.zsize);
        encMet = encMet && encX >= 1.5;
        decMet = decMet && decX >= 2.0;
    }
    std::printf("\nenc x: encoding speed against zlib Huffman-only deflate (goal >= 1.50)\n");
    std::printf("dec x: decoding speed against zlib inflate of the same data (goal >= 2.00)\n");
    std::printf("payload: bit stream against the entropy bound (goal <= +1%% beyond the header and table)\n");
    for (const Row& r : rows) {
        const bool within = double(r.stream) <= r.entropy * 1.01 + double(r.header);
        std::printf("%-14s size goal %s: %zu <= 1.01 x %.0f + %zu\n", r.name.c_str(), within ? "met" : "missed",
            r.stream, r.entropy, r.header);
    }
    std::printf(
        "encoding speed goal %s, decoding speed goal %s\n", encMet ? "met" : "missed", decMet ? "met" : "missed");
    std::printf("(figures from a machine shared with other developers' builds unless said otherwise)\n");
    return 0;
}
