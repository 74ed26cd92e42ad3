#include "stubs/huffman_decode.h"

#include "builders/huffman_node.h"
#include "common/error.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace quill
{

namespace
{

// Lookup tables. The first kRootBits bits of the stream find up to three whole codes at once;
// a code longer than that goes on through a table of kSubBits bits hung below its node at depth
// kRootBits, and codes longer than both (never written for real files) finish bit by bit.
constexpr unsigned kRootBits = 12;
constexpr unsigned kSubBits = 8;
constexpr uint32_t kRootMask = (1u << kRootBits) - 1;
constexpr uint32_t kSubMask = (1u << kSubBits) - 1;

// A table entry. Bits 0-3: the bits it uses; bits 6-7: how many symbols it holds (1 to 3), or 0
// for a special entry; bits 8-31: the symbols, the first in the low byte. A special entry is either
// a missing child (kMissing, and bits 0-3 count the bits up to and including the one that has no
// child) or a link: bits 8-31 name the second-level table (in the root table) or the node where the
// walk goes on bit by bit (in a second-level table). Bits 4-5 of a symbol entry stay 0, so the entry
// itself can be the count of a 64-bit shift.
constexpr uint32_t kCountMask = 0xC0;
constexpr uint32_t kMissing = 0x20;

inline uint32_t symbolEntry(uint32_t symbols, unsigned count, unsigned bits)
{
    return symbols << 8 | count << 6 | bits;
}

[[noreturn]] void fail(const char* message)
{
    throw Error(HuffmanDecodeErrorNumber, HuffmanDecodeSource, message);
}

// A header or table that ends before its fields do.
[[noreturn]] void failCutShort()
{
    throw Error(err::InvalidCall, HuffmanDecodeSource, "Argument ou appel de procédure incorrect");
}

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

// Decimal digits only, nothing else, and no more than the signed 32-bit range.
bool parseNumber(std::string_view text, uint32_t& value)
{
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + unsigned(c - '0');
        if (v > 0x7FFFFFFF)
            return false;
    }
    value = uint32_t(v);
    return true;
}

// Reads one code at pos in the table (its length byte, then its bits low bit first) and leaves pos
// just past it.
std::vector<uint8_t> ReadCodeBits(size_t& pos, std::string_view table)
{
    if (pos >= table.size())
        failCutShort();
    const unsigned length = uint8_t(table[pos++]);
    std::vector<uint8_t> code(length);
    uint8_t byte = 0;
    for (unsigned i = 0; i < length; ++i) {
        if (i % 8 == 0) {
            if (pos >= table.size())
                failCutShort();
            byte = uint8_t(table[pos++]);
        }
        code[i] = (byte >> (i % 8)) & 1;
    }
    return code;
}

class CodeTree
{
public:
    // nodes[0] is the root. Codes go in as they come: a repeated symbol, or a code that runs
    // through another symbol's leaf, is kept; the walk simply stops at the first leaf below the root.
    void build(std::string_view table)
    {
        nodes_.push_back(NewNode());
        size_t pos = 0;
        unsigned entries = 0;
        while (pos < table.size()) {
            // The encoder writes one entry per byte value; more would only cost memory.
            if (++entries > 256)
                fail(HuffmanMessage::BadHeader);
            const uint8_t symbol = uint8_t(table[pos++]);
            std::vector<uint8_t> code = ReadCodeBits(pos, table);
            int32_t at = 0;
            for (uint8_t bit : code) {
                int32_t next = bit ? nodes_[at].one : nodes_[at].zero;
                if (next == HuffmanNode::None) {
                    nodes_.push_back(NewNode());
                    next = int32_t(nodes_.size() - 1);
                    (bit ? nodes_[at].one : nodes_[at].zero) = next;
                }
                at = next;
            }
            nodes_[at].leaf = true;
            nodes_[at].symbol = symbol;
            nodes_[at].code = std::move(code);
        }
        buildTables();
    }

    const HuffmanNode* nodes() const { return nodes_.data(); }
    const uint32_t* rootTable() const { return root_.data(); }
    const uint32_t* subTables() const { return sub_.data(); }

private:
    static void spread(uint32_t* table, unsigned width, uint32_t prefix, unsigned depth, uint32_t entry)
    {
        for (uint32_t i = prefix; i < (1u << width); i += 1u << depth)
            table[i] = entry;
    }

    // Fills every entry of a table of width bits whose low depth bits are prefix, for the walk that
    // reached node after those bits. The node a table starts from (depth 0) is never taken as a
    // leaf: the walk always moves before it looks. Nodes still inner after width bits become links:
    // to a new second-level table from the root table, to the node itself from a second-level one.
    void fill(uint32_t* table, unsigned width, int32_t node, unsigned depth, uint32_t prefix)
    {
        const HuffmanNode& n = nodes_[node];
        if (depth > 0 && n.leaf) {
            spread(table, width, prefix, depth, symbolEntry(n.symbol, 1, depth));
            return;
        }
        if (depth == width) {
            if (width == kRootBits) {
                table[prefix] = uint32_t(links_.size()) << 8;
                links_.push_back(node);
            } else {
                table[prefix] = uint32_t(node) << 8;
            }
            return;
        }
        for (uint32_t bit = 0; bit < 2; ++bit) {
            const int32_t child = bit ? n.one : n.zero;
            const uint32_t p = prefix | bit << depth;
            if (child == HuffmanNode::None)
                spread(table, width, p, depth + 1, kMissing | (depth + 1));
            else
                fill(table, width, child, depth + 1, p);
        }
    }

    void buildTables()
    {
        // One code per entry first, then up to two more codes that fit in the bits left: the code
        // behind the first d bits of index is the single entry of index >> d, whole if it is no
        // longer than the bits left.
        std::vector<uint32_t> single(size_t(1) << kRootBits, 0);
        fill(single.data(), kRootBits, 0, 0, 0);
        root_.assign(single.size(), 0);
        for (uint32_t index = 0; index < single.size(); ++index) {
            const uint32_t first = single[index];
            if (!(first & kCountMask)) {
                root_[index] = first;
                continue;
            }
            uint32_t symbols = (first >> 8) & 0xFF;
            unsigned count = 1;
            unsigned used = first & 15;
            while (count < 3 && used < kRootBits) {
                const uint32_t next = single[index >> used];
                if (!(next & kCountMask) || (next & 15) > kRootBits - used)
                    break;
                symbols |= ((next >> 8) & 0xFF) << (8 * count);
                ++count;
                used += next & 15;
            }
            root_[index] = symbolEntry(symbols, count, used);
        }
        // At most one node per root entry reaches depth kRootBits without a leaf, and each code
        // passes through one of them at most, so there are at most 256 second-level tables.
        sub_.assign(links_.size() << kSubBits, 0);
        for (size_t i = 0; i < links_.size(); ++i)
            fill(sub_.data() + (i << kSubBits), kSubBits, links_[i], 0, 0);
    }

    std::vector<HuffmanNode> nodes_;
    std::vector<uint32_t> root_;
    std::vector<uint32_t> sub_;
    std::vector<int32_t> links_;
};

struct Step {
    uint64_t at;
    uint8_t symbol;
};

// The walk bit by bit, from node on, that fails exactly where the stubs always have: at a bit past
// the end of the stream, or at a bit whose child is missing.
[[gnu::noinline]] Step walkFrom(
    const HuffmanNode* nodes, int32_t node, const uint8_t* s, uint64_t totalBits, uint64_t at)
{
    for (;;) {
        if (at >= totalBits)
            fail(HuffmanMessage::StreamShort);
        const unsigned bit = (s[at >> 3] >> (at & 7)) & 1;
        ++at;
        const int32_t child = bit ? nodes[node].one : nodes[node].zero;
        if (child == HuffmanNode::None)
            fail(HuffmanMessage::BadHeader);
        node = child;
        if (nodes[node].leaf)
            return { at, nodes[node].symbol };
    }
}

inline void store32(uint8_t* p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Decodes n symbols from the stream of size bytes; bitsRead tells how far it read.
std::string decodeSymbols(const CodeTree& tree, const uint8_t* s, size_t size, uint32_t n, uint64_t& bitsRead)
{
    const uint64_t totalBits = uint64_t(size) * 8;
    // Every symbol takes at least one bit, so the stream's own size bounds the output.
    std::string result(size_t(std::min<uint64_t>(n, totalBits)), '\0');
    uint8_t* out = reinterpret_cast<uint8_t*>(result.data());
    const HuffmanNode* nodes = tree.nodes();
    const uint32_t* root = tree.rootTable();
    const uint32_t* sub = tree.subTables();
    size_t count = 0;
    uint64_t at = 0;

    if (size >= 8) {
        // While 8 whole bytes are left one load gives at least 57 bits: four root entries, or one
        // code through both table levels. Every symbol uses a bit, so count stays below at and the
        // 4-byte stores (up to 13 bytes past count) stay inside the output while 16 symbols are due.
        const uint64_t lastLoad = size - 8;
        while (n - count >= 16 && (at >> 3) <= lastLoad) {
            uint64_t w = load64(s + (at >> 3)) >> (at & 7);
            uint32_t e = root[w & kRootMask];
            if (!(e & kCountMask)) {
                if (e & kMissing)
                    fail(HuffmanMessage::BadHeader); // every bit up to the missing child is in the stream
                w >>= kRootBits;
                at += kRootBits;
                const uint32_t e2 = sub[(e >> 8 << kSubBits) | (w & kSubMask)];
                if (e2 & kCountMask) {
                    out[count++] = uint8_t(e2 >> 8);
                    at += e2 & 15;
                } else if (e2 & kMissing) {
                    fail(HuffmanMessage::BadHeader);
                } else {
                    const Step step = walkFrom(nodes, int32_t(e2 >> 8), s, totalBits, at + kSubBits);
                    out[count++] = step.symbol;
                    at = step.at;
                }
                continue;
            }
            // The next lookup waits only on the table load and one shift.
            store32(out + count, e >> 8);
            count += e >> 6 & 3;
            at += e & 15;
            w >>= e & 63;
            for (int k = 0; k < 3; ++k) {
                e = root[w & kRootMask];
                if (!(e & kCountMask))
                    break;
                store32(out + count, e >> 8);
                count += e >> 6 & 3;
                at += e & 15;
                w >>= e & 63;
            }
        }
    }
    // The last bytes of the stream and the last few symbols, bit by bit.
    while (count < n) {
        const Step step = walkFrom(nodes, 0, s, totalBits, at);
        out[count++] = step.symbol;
        at = step.at;
    }

    bitsRead = at;
    result.resize(count);
    return result;
}

uint8_t xorAll(std::string_view data)
{
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    uint64_t x = 0;
    size_t i = 0;
    for (; i + 8 <= data.size(); i += 8)
        x ^= load64(p + i);
    for (; i < data.size(); ++i)
        x ^= p[i];
    x ^= x >> 32;
    x ^= x >> 16;
    x ^= x >> 8;
    return uint8_t(x);
}

} // namespace

std::string HuffmanDecode(std::string_view payload)
{
    if (payload.size() >= 4 && payload.substr(0, 4) == std::string_view("HE0\r", 4))
        return std::string(payload.substr(4));
    if (payload.size() < 4 || payload.substr(0, 4) != std::string_view("HE2\r", 4))
        fail(HuffmanMessage::NotHuffman);
    std::string_view rest = payload.substr(4);

    size_t cr = rest.find('\r');
    if (cr == std::string_view::npos)
        fail(HuffmanMessage::NotHuffman);
    uint32_t tableLength = 0;
    if (!parseNumber(rest.substr(0, cr), tableLength) || tableLength > HuffmanMaxTableLength)
        fail(HuffmanMessage::BadHeader);
    rest.remove_prefix(cr + 1);

    if (tableLength > rest.size())
        failCutShort();
    CodeTree tree;
    tree.build(rest.substr(0, tableLength));
    rest.remove_prefix(tableLength);

    if (rest.empty())
        failCutShort();
    const uint8_t checksum = uint8_t(rest[0]);
    rest.remove_prefix(1);

    cr = rest.find('\r');
    if (cr == std::string_view::npos)
        fail(HuffmanMessage::BadHeader);
    uint32_t length = 0;
    if (!parseNumber(rest.substr(0, cr), length))
        fail(HuffmanMessage::BadHeader);
    rest.remove_prefix(cr + 1);

    uint64_t bitsRead = 0;
    std::string result
        = decodeSymbols(tree, reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), length, bitsRead);

    // Bytes are taken whole, so a partly used last byte counts as read.
    if ((bitsRead + 7) / 8 < rest.size())
        fail(HuffmanMessage::StreamLong);
    if (result.size() != length)
        fail(HuffmanMessage::BadData);
    if (xorAll(result) != checksum)
        fail(HuffmanMessage::BadData);
    return result;
}

std::string HuffmanDecode(std::span<const uint8_t> payload)
{
    return HuffmanDecode(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

} // namespace quill
