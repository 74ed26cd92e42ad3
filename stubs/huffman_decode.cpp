#include "stubs/huffman_decode.h"

#include "builders/huffman_node.h"
#include "common/error.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <sys/mman.h>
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

uint8_t foldXor(uint64_t x)
{
    x ^= x >> 32;
    x ^= x >> 16;
    x ^= x >> 8;
    return uint8_t(x);
}

uint64_t xorWords(const uint8_t* p, size_t size)
{
    uint64_t x = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8)
        x ^= load64(p + i);
    for (; i < size; ++i)
        x ^= p[i];
    return x;
}

// The decoded symbols go through a small buffer that stays in the first-level cache: the result is
// written once, as a stream, and the checksum is taken while the bytes are still at hand.
class Output
{
public:
    // Room for a whole round of the fast loop past kChunk.
    static constexpr size_t kChunk = 16384;
    static constexpr size_t kSlack = 16;

    explicit Output(size_t reserve)
    {
        result_.reserve(reserve);
        // A large result is written once from start to end: in 2 MB pages it takes a page fault
        // per 2 MB instead of one per 4 KB, which on a virtual machine costs more than the decoding.
        constexpr uintptr_t kHuge = uintptr_t(2) << 20;
        if (reserve >= 2 * kHuge) {
            const auto begin = reinterpret_cast<uintptr_t>(result_.data());
            const uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
            const uintptr_t to = (begin + reserve) & ~(kHuge - 1);
            if (to > from)
                madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
        }
    }

    uint8_t* data() { return buffer_; }
    void flush(size_t count)
    {
        xor_ ^= xorWords(buffer_, count);
        result_.append(reinterpret_cast<const char*>(buffer_), count);
    }
    size_t size() const { return result_.size(); }
    uint8_t checksum() const { return foldXor(xor_); }
    std::string take() { return std::move(result_); }

private:
    std::string result_;
    uint64_t xor_ = 0;
    alignas(64) uint8_t buffer_[kChunk + kSlack];
};

// Decodes n symbols from the stream of size bytes into out; bitsRead tells how far it read.
void decodeSymbols(const CodeTree& tree, const uint8_t* s, size_t size, uint32_t n, uint64_t& bitsRead, Output& out)
{
    const uint64_t totalBits = uint64_t(size) * 8;
    const HuffmanNode* nodes = tree.nodes();
    const uint32_t* root = tree.rootTable();
    const uint32_t* sub = tree.subTables();
    uint8_t* buf = out.data();
    size_t count = 0; // symbols in buf
    uint64_t at = 0;

    // The fast loop keeps a bit buffer of at least 56 bits after each refill, enough for four root
    // lookups; it reloads from a pointer that moves whole bytes, so the next load never waits on the
    // last lookup. It runs while 16 whole bytes are left past the load pointer (a code that leaves
    // the root table is then read from the stream itself, whose next 8 bytes are all there) and 16
    // symbols are due (four entries of up to three symbols, stored 4 bytes at a time). Every symbol
    // uses a bit, so the symbols decoded never outrun the stream.
    for (;;) {
        if (count >= Output::kChunk) {
            out.flush(count);
            count = 0;
        }
        // The first load takes 7 bytes, and the loop needs 16 more behind them to run at all.
        if (n - out.size() - count < 16 || (at >> 3) + 7 + 16 > size)
            break;
        const uint8_t* p = s + (at >> 3);
        const uint8_t* const stop = s + size - 16;
        uint64_t bits = (load64(p) & ((uint64_t(1) << 56) - 1)) >> (at & 7);
        unsigned avail = 56 - unsigned(at & 7);
        p += 7;
        uint32_t e = 0;
        const size_t due = n - out.size();
        while (count < Output::kChunk && due - count >= 16 && p <= stop) {
            bits |= load64(p) << avail;
            p += (63 - avail) >> 3;
            avail |= 56;
#define QUILL_HE2_STEP                                                                                                 \
    e = root[bits & kRootMask];                                                                                        \
    if (!(e & kCountMask)) [[unlikely]]                                                                                \
        goto special;                                                                                                  \
    store32(buf + count, e >> 8);                                                                                      \
    count += e >> 6 & 3;                                                                                               \
    bits >>= e & 63;                                                                                                   \
    avail -= e & 15;
            QUILL_HE2_STEP
            QUILL_HE2_STEP
            QUILL_HE2_STEP
            QUILL_HE2_STEP
#undef QUILL_HE2_STEP
        }
        at = uint64_t(p - s) * 8 - avail;
        continue;

    special:
        // A code that goes on below the root table, or bits that lead nowhere.
        at = uint64_t(p - s) * 8 - avail;
        if (e & kMissing)
            fail(HuffmanMessage::BadHeader); // every bit up to the missing child is in the stream
        {
            const uint64_t w = load64(s + (at >> 3)) >> (at & 7) >> kRootBits;
            at += kRootBits;
            const uint32_t e2 = sub[(e >> 8 << kSubBits) | (w & kSubMask)];
            if (e2 & kCountMask) {
                buf[count++] = uint8_t(e2 >> 8);
                at += e2 & 15;
            } else if (e2 & kMissing) {
                fail(HuffmanMessage::BadHeader);
            } else {
                const Step step = walkFrom(nodes, int32_t(e2 >> 8), s, totalBits, at + kSubBits);
                buf[count++] = step.symbol;
                at = step.at;
            }
        }
    }
    // The last bytes of the stream and the last few symbols, bit by bit.
    while (out.size() + count < n) {
        if (count >= Output::kChunk) {
            out.flush(count);
            count = 0;
        }
        const Step step = walkFrom(nodes, 0, s, totalBits, at);
        buf[count++] = step.symbol;
        at = step.at;
    }
    out.flush(count);
    bitsRead = at;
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
    // Every symbol takes at least one bit, so the stream's own size bounds the output.
    auto out = std::make_unique<Output>(size_t(std::min<uint64_t>(length, uint64_t(rest.size()) * 8)));
    decodeSymbols(tree, reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), length, bitsRead, *out);

    // Bytes are taken whole, so a partly used last byte counts as read.
    if ((bitsRead + 7) / 8 < rest.size())
        fail(HuffmanMessage::StreamLong);
    if (out->size() != length)
        fail(HuffmanMessage::BadData);
    if (out->checksum() != checksum)
        fail(HuffmanMessage::BadData);
    return out->take();
}

std::string HuffmanDecode(std::span<const uint8_t> payload)
{
    return HuffmanDecode(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

} // namespace quill
