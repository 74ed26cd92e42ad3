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

    // Lengths past 16 bits have no place in the header: such an input is refused like one whose
    // count does not fit its byte.
    unsigned maxLength = 0;
    std::array<std::string, MaxCodeLength + 1> byLength;
    uint64_t totalBits = 0;
    for (size_t leaf = 0; leaf < leaves; ++leaf) {
        const unsigned l = lengthOf[leaf];
        if (l > MaxCodeLength)
            return CompressStatus::NotCompressible;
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

    // One lookup of M bits finds every code: entry = symbol | length << 8, length 0 for none.
    const unsigned m = h.maxLength;
    std::vector<uint16_t> lookup(size_t(1) << m, 0);
    for (size_t c = 0; c < table.BitLen.size(); ++c) {
        const unsigned len = unsigned(table.BitLen[c]);
        if (len == 0)
            continue;
        const size_t from = c << (m - len), to = (c + 1) << (m - len);
        for (size_t i = from; i < to; ++i)
            lookup[i] = uint16_t(uint32_t(table.BitCode[c]) | len << 8);
    }

    std::vector<uint8_t> out(static_cast<size_t>(n));
    uint64_t window = 0; // unread bits, the next one at bit 63
    unsigned held = 0;
    size_t next = 0;
    uint64_t used = 0;
    uint8_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) {
        while (held <= 56) {
            // Past the end the stream reads as zeros; the count of bits used catches a short stream.
            const uint64_t byte = next < bits.size() ? bits[next] : 0;
            ++next;
            window |= byte << (56 - held);
            held += 8;
        }
        const uint16_t e = lookup[size_t(window >> (64 - m))];
        const unsigned len = e >> 8;
        if (len == 0)
            deadEnd();
        used += len;
        if (used > limit)
            deadEnd();
        window <<= len;
        held -= len;
        out[size_t(i)] = uint8_t(e);
        sum ^= uint8_t(e);
    }
    if (sum != checksum)
        throw Error(ErrorNumber, ChecksumSource, ChecksumMessage);
    return out;
}

} // namespace quill::he4
