// Decoding speed of the PPMd (variant H) model. 7z's PPMd method codes the same model, so 7zz
// writes the streams and its own decoder (`7zz t`, a whole process) is the reference in the same
// run; ours decodes the same stream through 7z's range decoder. Inputs: text made of
// Zipf-distributed words and a binary-like mix, at orders 4, 8 and 16 with a 64 MiB model. Each
// figure is the median of several runs in wall time. Then, with no reference, the speed of the
// first PPMd block of the corpus's large RAR file through RAR's own block header and range decoder.
//
// ppmd_bench [--runs N] [--size MB] [--corpus DIR]

#include "fuzz/ppmd/sevenzip_range.h"
#include "platform/unrar/ppmd.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Declared so posix_spawnp can pass this process's environment on to the spawned 7zz.
extern char** environ;

namespace fs = std::filesystem;
using namespace quill::rar;

namespace
{

using Clock = std::chrono::steady_clock;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Seed 42 makes the text the same on every run, so each order decodes the same input. Word i gets
// weight 1/(i+1), so word 0 comes up twice as often as word 1 and three times as often as word 2.
std::string makeText(size_t size)
{
    std::mt19937 rng(42);
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) {
        std::string w;
        // Word lengths run from 2 to 9 letters.
        for (int n = 2 + int(rng() % 8); n > 0; --n)
            w += char('a' + rng() % 26);
        words.push_back(w);
    }
    std::vector<double> weights;
    for (size_t i = 0; i < words.size(); ++i)
        weights.push_back(1.0 / double(i + 1));
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    std::string out;
    // The reserve covers the overshoot of the last word and its separator, at most 9 + 2 bytes
    // past size.
    out.reserve(size + 16);
    while (out.size() < size) {
        out += words[pick(rng)];
        // About one separator in 14 ends a sentence.
        out += rng() % 14 == 0 ? ".\n" : " ";
    }
    // Cuts the last word so the output is exactly size bytes.
    out.resize(size);
    return out;
}

// Builds records of a 4-byte marker, a counter, a float and 0 to 23 padding bytes. Seed 7 keeps
// the input fixed across runs.
std::string makeBinary(size_t size)
{
    std::mt19937 rng(7);
    std::string out;
    out.reserve(size + 64);
    for (uint32_t n = 0; out.size() < size; ++n) {
        out.append("\x7F"
                   "REC",
            4);
        // The counter and float are written in host byte order.
        out.append(reinterpret_cast<const char*>(&n), 4);
        const float f = float(n) * 0.5f;
        out.append(reinterpret_cast<const char*>(&f), 4);
        // In the padding, about two bytes in three are zero and the rest take the low byte of a
        // random value.
        for (int i = int(rng() % 24); i > 0; --i)
            out += char(rng() % 3 == 0 ? rng() : 0);
    }
    // May cut the last record short.
    out.resize(size);
    return out;
}

// Runs a program with its output discarded; its exit code.
int runQuiet(const std::vector<std::string>& args)
{
    // The pointers point into args, which must outlive the spawn. The nullptr terminates the list.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only stdout and stderr are discarded; stdin is inherited.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // argv[0] is looked up on PATH. A spawn failure returns -1 without waiting.
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes the upper middle for an even count, so four values give index 2. The vector must not be
// empty; runs is at least 1.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Once the buffer is exhausted, next() returns 0 and the overrun flag stays set.
class Bytes : public ByteSource
{
public:
    Bytes(const uint8_t* p, size_t n)
        : p_(p)
        , end_(p + n)
    {
    }
    uint8_t next() override
    {
        if (p_ < end_)
            return *p_++;
        over_ = true;
        return 0;
    }
    bool overrun() const override { return over_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool over_ = false;
};

// The packed data of the first file of a RAR 1.5-4 archive.
std::string firstRarFileData(const std::string& a)
{
    // The 7-byte marker ends in a NUL, hence the explicit length.
    size_t p = a.find(std::string("Rar!\x1A\x07\x00", 7));
    if (p == std::string::npos)
        return {};
    p += 7;
    // Reads a little-endian 16-bit field.
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(a[at])) | uint32_t(uint8_t(a[at + 1])) << 8; };
    // 11 bytes cover the type, flags and size fields and the 4-byte data size at +7.
    while (p + 11 <= a.size()) {
        const uint32_t type = uint8_t(a[p + 2]), flags = u16(p + 3), size = u16(p + 5);
        // A size under 7 would stop p from advancing, so parsing ends.
        if (size < 7)
            break;
        // File headers and blocks flagged 0x8000 carry a 32-bit data size, low half first.
        const uint32_t extra = (type == 0x74 || (flags & 0x8000)) ? (u16(p + 7) | u16(p + 9) << 16) : 0;
        if (type == 0x74)
            return a.substr(p + size, extra);
        // Skips the header and the data it announces.
        p += size + extra;
    }
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering makes each result appear as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 5;
    size_t sizeMb = 8;
    std::string corpus;
    // Options come in pairs. A trailing key without a value and any unknown key are ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (k == "--size")
            sizeMb = size_t(std::max(1, std::atoi(argv[i + 1])));
        else if (k == "--corpus")
            corpus = argv[i + 1];
    }
    // The pid in the name keeps concurrent runs apart.
    const fs::path dir = fs::temp_directory_path() / ("quill-ppmd-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // 64 << 20 = 67108864 bytes, matching mem=64m given to 7zz.
    const uint32_t memory = 64u << 20;
    std::printf("PPMd decoding, %zu MB inputs, 64 MiB model, median of %d runs (wall time)\n", sizeMb, runs);
    double oursAll = 0, refAll = 0;
    for (const char* kind : { "text", "binary" }) {
        const std::string input = std::string(kind) == "text" ? makeText(sizeMb << 20) : makeBinary(sizeMb << 20);
        const fs::path in = dir / kind;
        std::ofstream(in, std::ios::binary).write(input.data(), std::streamsize(input.size()));
        for (unsigned order : { 4u, 8u, 16u }) {
            const fs::path arc = dir / (std::string(kind) + std::to_string(order) + ".7z");
            // Without this, 7zz a would add to an archive left by an earlier run.
            fs::remove(arc);
            if (runQuiet({ "7zz", "a", "-t7z", "-m0=PPMd:o=" + std::to_string(order) + ":mem=64m", "-mhc=off", "-bd",
                    arc.string(), in.string() })
                != 0) {
                std::fprintf(stderr, "7zz could not write %s\n", arc.c_str());
                return 1;
            }
            const std::string a = readFile(arc);
            uint64_t next = 0;
            // The little-endian next-header offset (bytes 12 to 19) is relative to byte 32. With
            // header compression off, it equals the length of the packed stream that starts at 32.
            std::memcpy(&next, a.data() + 12, 8);
            const auto* stream = reinterpret_cast<const uint8_t*>(a.data() + 32);
            std::vector<double> ours, ref;
            // A single wrong byte in any run marks the result WRONG OUTPUT.
            bool same = true;
            for (int r = 0; r < runs; ++r) {
                auto t0 = Clock::now();
                // Decoder and model are rebuilt in every run, so each timing includes their setup.
                SevenZipRange rc(stream, size_t(next));
                rc.start();
                PpmdModel model;
                model.init(order, memory);
                // Decodes exactly as many symbols as the input has bytes.
                for (size_t i = 0; i < input.size(); ++i)
                    if (model.decodeChar(rc) != uint8_t(input[i]))
                        same = false;
                ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                t0 = Clock::now();
                // The reference time includes process start and file reading; its exit code is
                // ignored.
                runQuiet({ "7zz", "t", "-bd", arc.string() });
                ref.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            }
            // A ratio below 1 means our decoder was faster.
            const double mo = median(ours), mr = median(ref);
            oursAll += mo;
            refAll += mr;
            std::printf("%-6s order %2u: ours %7.1f ms (%5.1f MB/s)   7zz t %7.1f ms   ratio %.2f%s\n", kind, order,
                mo * 1000, double(input.size()) / mo / 1e6, mr * 1000, mo / mr, same ? "" : "   WRONG OUTPUT");
        }
    }
    // The overall ratio divides sums of medians, so larger inputs weigh more.
    std::printf("all: ours %.1f ms   7zz t %.1f ms   ratio %.2f (goal <= 1.2)\n", oursAll * 1000, refAll * 1000,
        oursAll / refAll);

    // With no corpus, or no such file, rar is empty and the RAR part is skipped.
    const std::string rar = corpus.empty()
        ? std::string()
        : firstRarFileData(readFile(fs::path(corpus) / "test_read_format_rar_ppmd_lzss_conversion.rar"));
    if (!rar.empty()) {
        std::vector<double> t;
        size_t symbols = 0;
        // This short block gets four times as many runs, e.g. 20 for --runs 5.
        for (int r = 0; r < runs * 4; ++r) {
            const auto t0 = Clock::now();
            Bytes src(reinterpret_cast<const uint8_t*>(rar.data()), rar.size());
            PpmdDecoder d;
            int esc = 2;
            // Reset each run; every run decodes the same block, so the last count serves.
            symbols = 0;
            // Until the escape character and 0 (LZ blocks follow); a match (4, 5) brings its length
            // and distance bytes.
            if (d.startBlock(src, esc))
                for (int c; (c = d.decodeChar()) >= 0; ++symbols) {
                    if (c != esc)
                        continue;
                    const int n = d.decodeChar();
                    // 0 ends the PPM block; a negative value is the end of data.
                    if (n <= 0)
                        break;
                    // The follow-up bytes of a match are not counted, so a match counts as one
                    // symbol.
                    for (int k = n == 4 ? 4 : n == 5 ? 1 : 0; k > 0; --k)
                        d.decodeChar();
                }
            t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        const double m = median(t);
        std::printf("corpus RAR PPMd block (new 25 MiB model, order 8): %zu symbols in %.2f ms, %.0f ns per symbol\n",
            symbols, m * 1000, m * 1e9 / double(symbols));
    }
    // Removes the inputs and archives; the early return after a 7zz failure leaves them.
    fs::remove_all(dir);
    return 0;
}
