#include "builders/he4/he4.h"

#include "common/error.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace quill::he4
{

namespace
{

constexpr uint8_t kCR = 0x0D;

[[noreturn]] void deadEnd()
{
    throw Error(ErrorNumber, DeadEndSource, DeadEndMessage);
}

struct Header {
    unsigned maxLength = 0;
    std::array<unsigned, MaxCodeLength + 1> counts {};
    size_t symbolsAt = 0; // index of the first symbol in the header
    size_t symbolCount = 0;
    size_t length = 0; // bytes of M, the counts and the symbols
};

// Reads and checks M and the counts; every count must fit the codes its length can hold.
Header readHeader(std::span<const uint8_t> header)
{
    Header h;
    if (header.empty())
        deadEnd();
    h.maxLength = header[0];
    if (h.maxLength < 1 || h.maxLength > MaxCodeLength || header.size() < 1 + size_t(h.maxLength))
        deadEnd();
    for (unsigned l = 1; l <= h.maxLength; ++l) {
        h.counts[l] = header[l];
        h.symbolCount += header[l];
    }
    h.symbolsAt = 1 + h.maxLength;
    h.length = h.symbolsAt + h.symbolCount;
    if (header.size() < h.length)
        deadEnd();
    return h;
}

// Number of decimal digits of n.
std::string decimal(uint64_t n)
{
    return std::to_string(n);
}

// Decoding tables. The first rootBits bits of the stream find up to three whole codes at once:
// bits 0-4 of an entry are the bits those codes use, bits 5-6 how many there are, bits 8-31 the
// symbols in stream order. An entry with no symbol is either a link (kLink set, bits 8-31 the start
// of a table of subBits bits that the following bits index, its entries symbol | length << 8 with
// the code's whole length) or a bit sequence that begins no code.
constexpr uint32_t kBitsMask = 0x1F;
constexpr unsigned kCountShift = 5;
constexpr uint32_t kCountMask = 3u << kCountShift;
constexpr uint32_t kLink = 0x80;

struct DecodeTables {
    unsigned rootBits = 0;
    unsigned subBits = 0;
    std::vector<uint32_t> root;
    std::vector<uint8_t> firstLength; // length of the first code of each root entry
    std::vector<uint32_t> sub;

    DecodeTables(unsigned maxLength, const BitPatterns& byCode)
    {
        rootBits = std::min(maxLength, 11u);
        subBits = maxLength - rootBits;
        const size_t size = size_t(1) << rootBits;
        // One code per entry first: codes no longer than the root are spread over every entry
        // that they begin; longer ones get a table below the entry of their first rootBits bits.
        std::vector<uint16_t> single(size, 0); // symbol | length << 8
        root.assign(size, 0);
        firstLength.assign(size, 0);
        for (size_t c = 0; c < byCode.BitLen.size(); ++c) {
            const unsigned len = unsigned(byCode.BitLen[c]);
            if (len == 0)
                continue;
            const uint16_t entry = uint16_t(uint32_t(byCode.BitCode[c]) | len << 8);
            if (len <= rootBits) {
                const size_t from = c << (rootBits - len), to = (c + 1) << (rootBits - len);
                for (size_t k = from; k < to; ++k)
                    single[k] = entry;
                continue;
            }
            const size_t prefix = c >> (len - rootBits);
            if (!(root[prefix] & kLink)) {
                root[prefix] = kLink | uint32_t(sub.size()) << 8;
                sub.resize(sub.size() + (size_t(1) << subBits), 0);
            }
            const size_t base = root[prefix] >> 8;
            const size_t low = c & ((size_t(1) << (len - rootBits)) - 1);
            const size_t from = low << (maxLength - len), to = (low + 1) << (maxLength - len);
            for (size_t k = from; k < to; ++k)
                sub[base + k] = entry;
        }
        // Then as many following codes as fit in the same rootBits bits.
        const size_t mask = size - 1;
        for (size_t x = 0; x < size; ++x) {
            if (single[x] == 0)
                continue;
            unsigned usedBits = 0, count = 0;
            uint32_t symbols = 0;
            while (count < 3) {
                const uint16_t e = single[(x << usedBits) & mask];
                const unsigned len = e >> 8;
                if (len == 0 || usedBits + len > rootBits)
                    break;
                symbols |= uint32_t(e & 0xFF) << (8 * count);
                usedBits += len;
                ++count;
            }
            root[x] = usedBits | count << kCountShift | symbols << 8;
            firstLength[x] = uint8_t(single[x] >> 8);
        }
    }
};

// Optimal code lengths of at most limit bits for weights (at least two, all above 0), by
// package-merge: each level's list is the leaves merged with the pairs of the level below; the
// first 2S - 2 items of the top list name every leaf once per bit of its code.
std::vector<unsigned> limitedLengths(const std::vector<uint64_t>& weights, unsigned limit)
{
    struct Item {
        uint64_t weight;
        int32_t leaf; // -1 for a package
        int32_t left, right; // items of the level below that a package pairs
    };
    const size_t count = weights.size();
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weights[a] < weights[b]; });

    std::vector<Item> pool;
    pool.reserve(size_t(limit) * 2 * count);
    std::vector<int32_t> level;
    for (size_t i : order) {
        level.push_back(int32_t(pool.size()));
        pool.push_back({ weights[i], int32_t(i), -1, -1 });
    }
    for (unsigned depth = 1; depth < limit; ++depth) {
        std::vector<int32_t> merged;
        merged.reserve(2 * count);
        size_t leaf = 0, pair = 0;
        while (leaf < count || pair + 1 < level.size()) {
            const bool takeLeaf = pair + 1 >= level.size()
                || (leaf < count
                    && weights[order[leaf]] <= pool[size_t(level[pair])].weight + pool[size_t(level[pair + 1])].weight);
            if (takeLeaf) {
                merged.push_back(int32_t(pool.size()));
                pool.push_back({ weights[order[leaf]], int32_t(order[leaf]), -1, -1 });
                ++leaf;
            } else {
                const Item& a = pool[size_t(level[pair])];
                const Item& b = pool[size_t(level[pair + 1])];
                merged.push_back(int32_t(pool.size()));
                pool.push_back({ a.weight + b.weight, -1, level[pair], level[pair + 1] });
                pair += 2;
            }
        }
        level = std::move(merged);
    }

    std::vector<unsigned> lengths(count, 0);
    std::vector<int32_t> stack(level.begin(), level.begin() + std::ptrdiff_t(2 * count - 2));
    while (!stack.empty()) {
        const Item& item = pool[size_t(stack.back())];
        stack.pop_back();
        if (item.leaf >= 0) {
            ++lengths[size_t(item.leaf)];
        } else {
            stack.push_back(item.left);
            stack.push_back(item.right);
        }
    }
    return lengths;
}

} // namespace

std::string CompressMessage(CompressStatus status)
{
    switch (status) {
    case CompressStatus::Ok:
        return {};
    case CompressStatus::BadBitPattern:
        return "Erreur de création bitpatern";
    case CompressStatus::NotCompressible:
        return "Ce code ne peut pas être compréssé";
    case CompressStatus::Empty:
        return "Le fichier est vide.";
    }
    return {};
}

void AppendStringBytes(std::vector<uint8_t>& out, int64_t& position, std::string_view bytes)
{
    if (!bytes.empty())
        std::memcpy(out.data() + (position + 1), bytes.data(), bytes.size());
    position += int64_t(bytes.size());
}

BitPatterns CreateBitPatterns(std::span<const uint8_t> header, bool encoding)
{
    const Header h = readHeader(header);
    // first(L) by the canonical rule; a length whose codes would pass 2^L is a damaged header.
    std::array<uint32_t, MaxCodeLength + 2> next {};
    uint32_t first = 0;
    for (unsigned l = 1; l <= h.maxLength; ++l) {
        first = (first + (l >= 2 ? h.counts[l - 1] : 0)) * 2;
        if (first + h.counts[l] > (1u << l))
            deadEnd();
        next[l] = first;
    }
    // Codes in header order; the largest value reached after the increments sizes the decoding form.
    std::vector<uint32_t> codes(h.symbolCount);
    std::vector<uint8_t> lengths(h.symbolCount);
    uint32_t largest = 0;
    size_t k = 0;
    for (unsigned l = 1; l <= h.maxLength; ++l)
        for (unsigned i = 0; i < h.counts[l]; ++i, ++k) {
            codes[k] = next[l]++;
            lengths[k] = uint8_t(l);
            largest = std::max(largest, next[l]);
        }

    BitPatterns p;
    if (encoding) {
        p.BitCode.assign(256, 0);
        p.BitLen.assign(256, 0);
        for (size_t i = 0; i < h.symbolCount; ++i) {
            const uint8_t symbol = header[h.symbolsAt + i];
            p.BitCode[symbol] = int32_t(codes[i]);
            p.BitLen[symbol] = lengths[i];
        }
    } else {
        p.BitCode.assign(size_t(largest) + 1, 0);
        p.BitLen.assign(size_t(largest) + 1, 0);
        for (size_t i = 0; i < h.symbolCount; ++i) {
            p.BitCode[codes[i]] = header[h.symbolsAt + i];
            p.BitLen[codes[i]] = lengths[i];
        }
    }
    return p;
}

CompressStatus CompressHuffman(std::vector<uint8_t>& data)
{
    const size_t n = data.size();
    if (n == 0)
        return CompressStatus::Empty;
    if (n == 1) {
        data = { 'H', 'E', '0', data[0] };
        return CompressStatus::Ok;
    }

    std::array<uint64_t, 256> counts {};
    uint8_t checksum = 0;
    for (uint8_t b : data) {
        ++counts[b];
        checksum ^= b;
    }

    // The node table: leaves in ascending byte value, then the inner nodes as they are made.
    // Weights are 64-bit so that a file past 2 GiB cannot overflow them.
    struct Node {
        uint64_t weight;
        int32_t symbol, first, second, parent;
    };
    std::vector<Node> nodes;
    nodes.reserve(511);
    for (unsigned v = 0; v < 256; ++v)
        if (counts[v] > 0)
            nodes.push_back({ counts[v], int32_t(v), -1, -1, -1 });
    const size_t leaves = nodes.size();

    std::array<unsigned, 256> lengthOf {};
    if (leaves == 1) {
        lengthOf[0] = 1;
    } else {
        // Each pass joins two parentless nodes of least weight; the scan order and the replacement
        // rule settle ties, and with them the code lengths the stream records.
        for (size_t parentless = leaves; parentless > 1; --parentless) {
            uint64_t aWeight = 2 * uint64_t(n), bWeight = 2 * uint64_t(n);
            int32_t a = -1, b = -1;
            for (size_t i = 0; i < nodes.size(); ++i) {
                if (nodes[i].parent != -1)
                    continue;
                const uint64_t w = nodes[i].weight;
                if (w < aWeight || w < bWeight) {
                    if (aWeight > bWeight) {
                        aWeight = w;
                        a = int32_t(i);
                    } else {
                        bWeight = w;
                        b = int32_t(i);
                    }
                }
            }
            const int32_t made = int32_t(nodes.size());
            nodes.push_back({ aWeight + bWeight, -1, b, a, -1 });
            nodes[size_t(a)].parent = made;
            nodes[size_t(b)].parent = made;
        }
        for (size_t leaf = 0; leaf < leaves; ++leaf) {
            unsigned depth = 0;
            for (int32_t at = int32_t(leaf); nodes[size_t(at)].parent != -1;) {
                const Node& up = nodes[size_t(nodes[size_t(at)].parent)];
                if (up.first != at && up.second != at)
                    return CompressStatus::BadBitPattern;
                at = nodes[size_t(at)].parent;
                ++depth;
            }
            lengthOf[leaf] = depth;
        }
    }

    // Lengths past 16 bits have no place in the header: a deeper tree gives way to the best code
    // whose lengths stay within 16 (skewed counts in a large file get there, ordinary text too).
    if (*std::max_element(lengthOf.begin(), lengthOf.begin() + std::ptrdiff_t(leaves)) > MaxCodeLength) {
        std::vector<uint64_t> weights(leaves);
        for (size_t leaf = 0; leaf < leaves; ++leaf)
            weights[leaf] = nodes[leaf].weight;
        const std::vector<unsigned> limited = limitedLengths(weights, MaxCodeLength);
        std::copy(limited.begin(), limited.end(), lengthOf.begin());
    }
    unsigned maxLength = 0;
    std::array<std::string, MaxCodeLength + 1> byLength;
    uint64_t totalBits = 0;
    for (size_t leaf = 0; leaf < leaves; ++leaf) {
        const unsigned l = lengthOf[leaf];
        byLength[l] += char(nodes[leaf].symbol);
        maxLength = std::max(maxLength, l);
        totalBits += nodes[leaf].weight * l;
    }
    std::string header(1, char(maxLength));
    for (unsigned l = 1; l <= maxLength; ++l) {
        if (byLength[l].size() == 256)
            return CompressStatus::NotCompressible;
        header += char(byLength[l].size());
    }
    for (unsigned l = 1; l <= maxLength; ++l)
        header += byLength[l];

    const BitPatterns codes = CreateBitPatterns(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header.data()), header.size()), true);

    const std::string digits = decimal(n);
    const size_t streamBytes = size_t((totalBits + 7) / 8);
    std::vector<uint8_t> out(3 + header.size() + 1 + digits.size() + 1 + streamBytes);
    int64_t position = -1;
    AppendStringBytes(out, position, "HE4");
    AppendStringBytes(out, position, header);
    AppendStringBytes(out, position, std::string_view(reinterpret_cast<const char*>(&checksum), 1));
    AppendStringBytes(out, position, digits);
    AppendStringBytes(out, position, "\r");

    // Codes are at most 16 bits: gather them in a 64-bit accumulator, high bits first, and store
    // whole bytes as they fill.
    uint8_t* dst = out.data() + (position + 1);
    uint64_t acc = 0;
    unsigned held = 0;
    for (uint8_t b : data) {
        const unsigned len = unsigned(codes.BitLen[b]);
        acc = acc << len | uint32_t(codes.BitCode[b]);
        held += len;
        while (held >= 8) {
            held -= 8;
            *dst++ = uint8_t(acc >> held);
        }
    }
    if (held > 0)
        *dst++ = uint8_t(acc << (8 - held));
    out.resize(size_t(dst - out.data()));
    data = std::move(out);
    return CompressStatus::Ok;
}

std::vector<uint8_t> DecompressHuffman(std::span<const uint8_t> payload)
{
    if (payload.size() < 2 || payload[0] != 'H' || payload[1] != 'E')
        throw Error(SignatureErrorNumber, DeadEndSource, NotHuffmanMessage);
    if (payload.size() < 3 || (payload[2] != '0' && payload[2] != '4'))
        throw Error(SignatureErrorNumber, DeadEndSource, UnknownFormMessage);
    if (payload[2] == '0')
        return std::vector<uint8_t>(payload.begin() + 3, payload.end());

    const std::span<const uint8_t> rest = payload.subspan(3);
    const Header h = readHeader(rest);
    const BitPatterns table = CreateBitPatterns(rest, false);
    size_t at = h.length;
    if (at >= rest.size())
        deadEnd();
    const uint8_t checksum = rest[at++];

    // The length: digits up to CR. Every code takes at least one bit, so a length above the bits
    // that follow is a damaged stream, refused before anything is allocated.
    const size_t cr = size_t(std::find(rest.begin() + std::ptrdiff_t(at), rest.end(), kCR) - rest.begin());
    if (cr == at || cr >= rest.size())
        deadEnd();
    const std::span<const uint8_t> bits = rest.subspan(cr + 1);
    const uint64_t limit = uint64_t(bits.size()) * 8;
    uint64_t n = 0;
    for (size_t i = at; i < cr; ++i) {
        if (rest[i] < '0' || rest[i] > '9')
            deadEnd();
        n = n * 10 + unsigned(rest[i] - '0');
        if (n > limit)
            deadEnd();
    }

    const DecodeTables tables(h.maxLength, table);
    const uint32_t* root = tables.root.data();
    const uint32_t* sub = tables.sub.data();
    const unsigned rootBits = tables.rootBits;
    const unsigned subBits = tables.subBits;

    std::vector<uint8_t> out(static_cast<size_t>(n));
    uint8_t* dst = out.data();
    uint64_t window = 0; // unread bits, the next one at bit 63
    unsigned held = 0;
    size_t next = 0;
    uint64_t i = 0;

    // While eight whole bytes remain, refill them at once: the bits all lie inside the stream, so
    // no count of bits used is needed here. Each root lookup gives up to three symbols; a refill
    // leaves at least 56 bits, enough for three lookups of at most 16 bits.
    const uint8_t* src = bits.data();
    while (next + 8 <= bits.size() && i + 9 <= n) {
        uint64_t word;
        std::memcpy(&word, src + next, 8);
        window |= __builtin_bswap64(word) >> held;
        next += (63 - held) >> 3;
        held |= 56;
        for (int k = 0; k < 3; ++k) {
            uint32_t e = root[window >> (64 - rootBits)];
            if (e & kCountMask) {
                const unsigned used = e & kBitsMask;
                dst[i] = uint8_t(e >> 8);
                dst[i + 1] = uint8_t(e >> 16);
                dst[i + 2] = uint8_t(e >> 24);
                i += (e & kCountMask) >> kCountShift;
                window <<= used;
                held -= used;
            } else {
                if (!(e & kLink))
                    deadEnd();
                e = sub[(e >> 8) + size_t((window << rootBits) >> (64 - subBits))];
                const unsigned len = e >> 8;
                if (len == 0)
                    deadEnd();
                dst[i++] = uint8_t(e);
                window <<= len;
                held -= len;
            }
        }
    }

    // The last bytes one code at a time: past the end the stream reads as zeros, and the count of
    // bits used catches a stream cut short.
    uint64_t used = (uint64_t(next) * 8) - held;
    for (; i < n; ++i) {
        while (held <= 56) {
            const uint64_t byte = next < bits.size() ? bits[next] : 0;
            ++next;
            window |= byte << (56 - held);
            held += 8;
        }
        uint32_t e = root[window >> (64 - rootBits)];
        unsigned len;
        uint8_t symbol;
        if (e & kCountMask) {
            symbol = uint8_t(e >> 8);
            len = tables.firstLength[window >> (64 - rootBits)];
        } else {
            if (!(e & kLink))
                deadEnd();
            e = sub[(e >> 8) + size_t((window << rootBits) >> (64 - subBits))];
            len = e >> 8;
            if (len == 0)
                deadEnd();
            symbol = uint8_t(e);
        }
        used += len;
        if (used > limit)
            deadEnd();
        window <<= len;
        held -= len;
        dst[i] = symbol;
    }
    uint8_t sum = 0;
    for (uint8_t b : out)
        sum ^= b;
    if (sum != checksum)
        throw Error(ErrorNumber, ChecksumSource, ChecksumMessage);
    return out;
}

} // namespace quill::he4
