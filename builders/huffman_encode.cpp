#include "builders/huffman_encode.h"

#include <cerrno>
#include <cstring>

#include "common/error.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>

namespace quill
{

namespace
{

const char* const kSource = "HuffmanEncode()";

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

inline void store64(uint8_t* p, uint64_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

[[noreturn]] void refuseLength()
{
    throw Error(err::Overflow, kSource, "Dépassement de capacité");
}

// Byte counts and XOR of everything seen so far.
struct Tally {
    std::array<uint64_t, 256> counts {};
    uint64_t total = 0;
    uint8_t checksum = 0;

    void add(const uint8_t* p, size_t len)
    {
        // Four tables so that runs of one byte value do not stall on the same counter.
        uint32_t c[4][256] = {};
        uint64_t x = 0;
        size_t i = 0;
        while (i < len) {
            // Keep each table below 2^32 counts per round.
            const size_t stop = i + std::min<size_t>(len - i, size_t(1) << 31);
            for (; i + 8 <= stop; i += 8) {
                const uint64_t w = load64(p + i);
                x ^= w;
                ++c[0][w & 0xFF];
                ++c[1][(w >> 8) & 0xFF];
                ++c[2][(w >> 16) & 0xFF];
                ++c[3][(w >> 24) & 0xFF];
                ++c[0][(w >> 32) & 0xFF];
                ++c[1][(w >> 40) & 0xFF];
                ++c[2][(w >> 48) & 0xFF];
                ++c[3][w >> 56];
            }
            for (; i < stop; ++i) {
                x ^= p[i];
                ++c[0][p[i]];
            }
            for (int v = 0; v < 256; ++v) {
                counts[v] += uint64_t(c[0][v]) + c[1][v] + c[2][v] + c[3][v];
                c[0][v] = c[1][v] = c[2][v] = c[3][v] = 0;
            }
        }
        x ^= x >> 32;
        x ^= x >> 16;
        x ^= x >> 8;
        checksum ^= uint8_t(x);
        total += len;
    }
};

// Packs codes into bytes, low bit first. After every flush at most 7 bits wait in acc, so up to
// 56 more bits fit before the next flush.
struct Packer {
    uint64_t acc = 0;
    unsigned fill = 0;

    static inline uint8_t* flush(uint8_t* o, uint64_t& acc, unsigned& fill)
    {
        store64(o, acc); // needs 8 writable bytes at o
        o += fill >> 3;
        acc >>= (fill & 56);
        fill &= 7;
        return o;
    }

    // Codes of at most 56 bits, G of them between two flushes (G * longest code <= 56).
    template<int G> uint8_t* packShort(const uint8_t* in, size_t len, const uint64_t* table, uint8_t* o)
    {
        uint64_t a = acc;
        unsigned f = fill;
        size_t i = 0;
        if constexpr (G > 1) {
            for (; i + G <= len; i += G) {
                for (int g = 0; g < G; ++g) {
                    const uint64_t e = table[in[i + g]];
                    a |= (e >> 8) << f;
                    f += unsigned(e & 0xFF);
                }
                o = flush(o, a, f);
            }
        }
        for (; i < len; ++i) {
            const uint64_t e = table[in[i]];
            a |= (e >> 8) << f;
            f += unsigned(e & 0xFF);
            o = flush(o, a, f);
        }
        acc = a;
        fill = f;
        return o;
    }

    // Any code up to 255 bits, in pieces of 32.
    uint8_t* packLong(const uint8_t* in, size_t len, const HuffmanCodeBook& codes, uint8_t* o)
    {
        for (size_t i = 0; i < len; ++i) {
            const uint8_t s = in[i];
            unsigned left = codes.length[s];
            for (unsigned at = 0; left > 0; at += 32) {
                const unsigned piece = std::min(left, 32u);
                const uint64_t word = codes.bits[s][at / 64] >> (at % 64);
                acc |= (word & ((uint64_t(1) << piece) - 1)) << fill;
                fill += piece;
                left -= piece;
                o = flush(o, acc, fill);
            }
        }
        return o;
    }

    uint8_t* finish(uint8_t* o)
    {
        if (fill > 0)
            *o++ = uint8_t(acc);
        acc = 0;
        fill = 0;
        return o;
    }
};

// The codes in the form the packer wants, chosen once per stream.
struct PackPlan {
    std::array<uint64_t, 256> table {}; // code << 8 | length, for codes of at most 56 bits
    unsigned longest = 0;
    const HuffmanCodeBook* codes = nullptr;

    explicit PackPlan(const HuffmanCodeBook& book)
        : codes(&book)
    {
        for (int v = 0; v < 256; ++v) {
            longest = std::max<unsigned>(longest, book.length[v]);
            if (book.length[v] <= 56)
                table[v] = (book.bits[v][0] << 8) | book.length[v];
        }
    }

    // Worst case output of len input bytes, plus the packer's 8-byte overhang.
    size_t bound(size_t len) const { return len * ((longest + 7) / 8) + 16; }

    uint8_t* pack(Packer& p, const uint8_t* in, size_t len, uint8_t* o) const
    {
        if (longest <= 14)
            return p.packShort<4>(in, len, table.data(), o);
        if (longest <= 18)
            return p.packShort<3>(in, len, table.data(), o);
        if (longest <= 28)
            return p.packShort<2>(in, len, table.data(), o);
        if (longest <= 56)
            return p.packShort<1>(in, len, table.data(), o);
        return p.packLong(in, len, *codes, o);
    }
};

std::string codeOf(const HuffmanCodeBook& codes, int v)
{
    std::vector<uint8_t> code(codes.length[v]);
    for (size_t i = 0; i < code.size(); ++i)
        code[i] = uint8_t((codes.bits[v][i / 64] >> (i % 64)) & 1);
    return PackCodeBits(code);
}

// Everything in front of the bit stream.
std::string codedHeader(const HuffmanCodeBook& codes, uint8_t checksum, uint64_t n)
{
    std::string table;
    for (int v = 0; v < 256; ++v) {
        if (codes.length[v] == 0)
            continue;
        table.push_back(char(v));
        table += codeOf(codes, v);
    }
    std::string head = "HE2\r";
    head += std::to_string(table.size());
    head.push_back('\r');
    head += table;
    head.push_back(char(checksum));
    head += std::to_string(n);
    head.push_back('\r');
    return head;
}

uint64_t streamBits(const std::array<uint64_t, 256>& counts, const HuffmanCodeBook& codes)
{
    uint64_t bits = 0;
    for (int v = 0; v < 256; ++v)
        bits += counts[v] * codes.length[v];
    return bits;
}

uint64_t decimalDigits(uint64_t v)
{
    return std::to_string(v).size();
}

uint64_t codedSize(const std::array<uint64_t, 256>& counts, const HuffmanCodeBook& codes)
{
    uint64_t table = 0;
    uint64_t n = 0;
    for (int v = 0; v < 256; ++v) {
        n += counts[v];
        if (codes.length[v] > 0)
            table += 2 + (codes.length[v] + 7) / 8;
    }
    return 4 + decimalDigits(table) + 1 + table + 1 + decimalDigits(n) + 1 + (streamBits(counts, codes) + 7) / 8;
}

void requireCodes(const Tally& t, const HuffmanCodeBook& codes)
{
    for (int v = 0; v < 256; ++v)
        if (t.counts[v] > 0 && codes.length[v] == 0)
            throw Error(err::InvalidCall, kSource, "Argument ou appel de procédure incorrect");
}

std::string writeCoded(std::string_view input, const HuffmanCodeBook& codes, const Tally& t)
{
    const std::string head = codedHeader(codes, t.checksum, t.total);
    const uint64_t payload = (streamBits(t.counts, codes) + 7) / 8;
    std::string out;
    out.resize(head.size() + payload + 8);
    std::memcpy(out.data(), head.data(), head.size());
    const PackPlan plan(codes);
    Packer packer;
    uint8_t* start = reinterpret_cast<uint8_t*>(out.data()) + head.size();
    uint8_t* o = plan.pack(packer, reinterpret_cast<const uint8_t*>(input.data()), input.size(), start);
    o = packer.finish(o);
    out.resize(head.size() + size_t(o - start));
    return out;
}

std::string stored(std::string_view input)
{
    std::string out;
    out.reserve(4 + input.size());
    out = "HE0\r";
    out.append(input);
    return out;
}

std::array<uint32_t, 256> narrow(const std::array<uint64_t, 256>& counts)
{
    std::array<uint32_t, 256> out {};
    for (int v = 0; v < 256; ++v)
        out[v] = uint32_t(counts[v]);
    return out;
}

// Streams keep no reason of their own: the system's, from the call that failed, is added when set.
[[noreturn]] void accessError()
{
    const int e = errno;
    throw Error(err::PathFileAccess, kSource,
        std::string("Erreur d'accès au chemin/fichier") + (e ? std::string(" (") + std::strerror(e) + ")" : ""));
}

} // namespace

std::string PackCodeBits(const std::vector<uint8_t>& code)
{
    std::string out;
    out.push_back(char(uint8_t(code.size())));
    uint8_t byte = 0;
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i])
            byte |= uint8_t(1u << (i % 8));
        if (i % 8 == 7) {
            out.push_back(char(byte));
            byte = 0;
        }
    }
    if (code.size() % 8 != 0)
        out.push_back(char(byte));
    return out;
}

void AssignCodes(
    std::array<int32_t, 256>& slots, std::vector<HuffmanNode>& tree, int32_t node, std::vector<uint8_t> code)
{
    if (node == HuffmanNode::None)
        return;
    if (tree[node].leaf) {
        tree[node].code = code;
        slots[tree[node].symbol] = node;
        return;
    }
    std::vector<uint8_t> withOne = code;
    withOne.push_back(1);
    AssignCodes(slots, tree, tree[node].one, std::move(withOne));
    code.push_back(0);
    AssignCodes(slots, tree, tree[node].zero, std::move(code));
}

HuffmanCodeBook HuffmanBuildCodes(const std::array<uint32_t, 256>& counts)
{
    HuffmanCodeBook book;
    uint64_t n = 0;
    for (uint32_t c : counts)
        n += c;
    if (n == 0)
        return book;

    std::vector<HuffmanNode> tree;
    tree.reserve(512);
    // Heaviest first; a new node goes in front of the first node that weighs no more than it, so
    // among equal weights the newest stands in front and the oldest is merged first.
    std::vector<int32_t> list;
    list.reserve(256);
    auto insert = [&](int32_t idx) {
        const double w = tree[idx].weight;
        auto at = std::find_if(list.begin(), list.end(), [&](int32_t j) { return tree[j].weight <= w; });
        list.insert(at, idx);
    };

    for (int v = 0; v < 256; ++v) {
        if (counts[v] == 0)
            continue;
        HuffmanNode leaf = NewNode();
        leaf.symbol = uint8_t(v);
        leaf.weight = double(counts[v]) / double(n);
        leaf.leaf = true;
        tree.push_back(std::move(leaf));
        insert(int32_t(tree.size() - 1));
    }

    if (list.size() == 1) {
        // A lone byte value still needs one bit per byte: the code "1".
        HuffmanNode root = NewNode();
        root.one = list[0];
        root.weight = 1;
        tree.push_back(std::move(root));
        list.assign(1, int32_t(tree.size() - 1));
    } else {
        while (list.size() > 1) {
            HuffmanNode inner = NewNode();
            inner.zero = list.back();
            list.pop_back();
            inner.one = list.back();
            list.pop_back();
            inner.weight = tree[inner.zero].weight + tree[inner.one].weight;
            tree.push_back(std::move(inner));
            insert(int32_t(tree.size() - 1));
        }
    }

    std::array<int32_t, 256> slots;
    slots.fill(HuffmanNode::None);
    AssignCodes(slots, tree, list[0], {});

    for (int v = 0; v < 256; ++v) {
        if (slots[v] == HuffmanNode::None)
            continue;
        const std::vector<uint8_t>& code = tree[slots[v]].code;
        book.length[v] = uint8_t(code.size()); // at most 255: 256 leaves give a depth of at most 255
        for (size_t i = 0; i < code.size(); ++i)
            if (code[i])
                book.bits[v][i / 64] |= uint64_t(1) << (i % 64);
    }
    return book;
}

uint64_t HuffmanCodedSize(const std::array<uint32_t, 256>& counts, const HuffmanCodeBook& codes)
{
    std::array<uint64_t, 256> wide {};
    for (int v = 0; v < 256; ++v)
        wide[v] = counts[v];
    return codedSize(wide, codes);
}

std::string HuffmanWriteCoded(std::string_view input, const HuffmanCodeBook& codes)
{
    if (input.size() > HuffmanMaxInput)
        refuseLength();
    Tally t;
    t.add(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    requireCodes(t, codes);
    return writeCoded(input, codes, t);
}

std::string HuffmanEncode(std::string_view input, bool keepCoded)
{
    if (input.empty())
        return "HE0\r";
    if (input.size() > HuffmanMaxInput)
        refuseLength();
    Tally t;
    t.add(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    const HuffmanCodeBook codes = HuffmanBuildCodes(narrow(t.counts));
    // A coded form as long as the input is still kept; only a longer one falls back.
    if (!keepCoded && codedSize(t.counts, codes) > input.size())
        return stored(input);
    return writeCoded(input, codes, t);
}

std::string HuffmanEncode(std::span<const uint8_t> input, bool keepCoded)
{
    return HuffmanEncode(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), keepCoded);
}

uint64_t HuffmanEncodeStream(std::istream& in, std::ostream& out, bool keepCoded)
{
    constexpr size_t kChunk = size_t(1) << 18;
    errno = 0;
    const std::istream::pos_type start = in.tellg();
    if (start == std::istream::pos_type(-1))
        accessError();
    // Refuse an oversized input before reading it when its size is known.
    if (in.seekg(0, std::ios::end)) {
        const std::istream::pos_type end = in.tellg();
        if (end != std::istream::pos_type(-1) && end >= start && uint64_t(end - start) > HuffmanMaxInput)
            refuseLength();
    }
    in.clear();
    if (!in.seekg(start))
        accessError();

    std::vector<char> buf(kChunk);
    auto readChunk = [&]() -> size_t {
        in.read(buf.data(), std::streamsize(buf.size()));
        const size_t got = size_t(in.gcount());
        if (in.bad())
            accessError();
        return got;
    };

    Tally first;
    for (size_t got; (got = readChunk()) > 0;) {
        first.add(reinterpret_cast<const uint8_t*>(buf.data()), got);
        if (first.total > HuffmanMaxInput)
            refuseLength();
    }

    auto put = [&](const char* data, size_t len) {
        if (!out.write(data, std::streamsize(len)))
            accessError();
    };

    if (first.total == 0) {
        put("HE0\r", 4);
        return 4;
    }

    const HuffmanCodeBook codes = HuffmanBuildCodes(narrow(first.counts));
    const uint64_t size = codedSize(first.counts, codes);
    const bool coded = keepCoded || size <= first.total;

    in.clear();
    if (!in.seekg(start))
        accessError();

    Tally second;
    uint64_t written = 0;
    if (!coded) {
        put("HE0\r", 4);
        written = 4;
        for (size_t got; (got = readChunk()) > 0;) {
            second.add(reinterpret_cast<const uint8_t*>(buf.data()), got);
            if (second.total > first.total)
                accessError();
            put(buf.data(), got);
            written += got;
        }
    } else {
        const std::string head = codedHeader(codes, first.checksum, first.total);
        put(head.data(), head.size());
        written = head.size();
        const PackPlan plan(codes);
        std::vector<uint8_t> packed(plan.bound(kChunk));
        Packer packer;
        for (size_t got; (got = readChunk()) > 0;) {
            const auto* data = reinterpret_cast<const uint8_t*>(buf.data());
            second.add(data, got);
            if (second.total > first.total)
                accessError();
            uint8_t* o = plan.pack(packer, data, got, packed.data());
            put(reinterpret_cast<const char*>(packed.data()), size_t(o - packed.data()));
            written += uint64_t(o - packed.data());
        }
        uint8_t* o = packer.finish(packed.data());
        put(reinterpret_cast<const char*>(packed.data()), size_t(o - packed.data()));
        written += uint64_t(o - packed.data());
    }
    // Same counts in both passes means the header written from the first pass fits the bytes coded
    // in the second.
    if (second.counts != first.counts)
        accessError();
    return written;
}

uint64_t HuffmanEncodeFile(const std::filesystem::path& source, std::ostream& out, bool keepCoded)
{
    std::ifstream in(source, std::ios::binary);
    if (!in)
        throw Error(err::FileNotFound, kSource, "Fichier introuvable");
    return HuffmanEncodeStream(in, out, keepCoded);
}

} // namespace quill
