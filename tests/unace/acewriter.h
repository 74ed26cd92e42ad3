#pragma once
// A small writer of ACE 1.0 and 2.0 streams for the tests: literals, matches and mode switches
// coded with flat Huffman tables, and the delta and x86 modes applied the way a writer does. No
// ACE writer exists here; the decoder reads back what this writes, and the tests compare with
// the data that went in.

#include "platform/unace/acebits.h"
#include "platform/unace/acehuffman.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace acewriter
{

class BitWriter
{
public:
    void put(unsigned n, uint32_t v)
    {
        for (unsigned i = n; i-- > 0;) {
            word_ = (word_ << 1) | ((v >> i) & 1u);
            if (++bits_ == 32)
                flush();
        }
    }
    QByteArray finish()
    {
        while (bits_ != 0)
            put(1, 0);
        put(32, 0);
        return out_;
    }

private:
    void flush()
    {
        for (int k = 0; k < 4; ++k)
            out_.append(char((word_ >> (8 * k)) & 0xFF));
        word_ = 0;
        bits_ = 0;
    }
    QByteArray out_;
    uint32_t word_ = 0;
    unsigned bits_ = 0;
};

// A table where each of n symbols has width w: widths coded as one first step and no change.
inline void putFlatTable(BitWriter& b, unsigned n, unsigned w)
{
    b.put(9, n - 1);
    b.put(4, w - 1); // lower width
    b.put(4, 2); // upper width: codes 0 and 1 are steps, 2 a run of zeros
    b.put(3, 1);
    b.put(3, 1);
    b.put(3, 0);
    b.put(1, 0); // step 1 (the second of the two 1-bit codes)
    for (unsigned i = 1; i < n; ++i)
        b.put(1, 1); // step 0
}

// The code of each symbol of such a table, as the reader builds it.
inline std::vector<uint32_t> flatCodes(unsigned n, unsigned w, unsigned maxWidth)
{
    BitWriter b;
    putFlatTable(b, n, w);
    const QByteArray bytes = b.finish();
    quill::ace::MemorySource src(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    quill::ace::BitReader bits(src);
    quill::ace::HuffmanTable t;
    std::vector<uint32_t> codes(n, 0);
    if (!t.read(bits, maxWidth, n))
        return codes;
    for (size_t i = t.codes.size(); i-- > 0;)
        codes[t.codes[i]] = uint32_t(i >> (maxWidth - w));
    return codes;
}

// One entry's stream: one block with every symbol.
class Lz77Writer
{
public:
    Lz77Writer()
        : main_(flatCodes(MainCodes, 9, 11))
        , lengths_(flatCodes(LenCodes, 8, 11))
    {
    }
    void literal(uint8_t c) { syms_.push_back({ c, 0, 0, 0 }); }
    void literals(const QByteArray& d)
    {
        for (char c : d)
            literal(uint8_t(c));
    }
    // Copies length bytes from distance bytes back (1 = the last byte).
    void match(unsigned distance, unsigned length)
    {
        const unsigned d = distance - 1;
        const unsigned width = d < 2 ? d : unsigned(32 - __builtin_clz(d));
        const unsigned minLen = d <= 255 ? 2 : d <= 8191 ? 3 : 4;
        syms_.push_back({ uint16_t(260 + width), d, width, length - minLen });
    }
    void mode(unsigned m, unsigned a = 0, unsigned b = 0) { syms_.push_back({ TypeCode, m, a, b }); }

    QByteArray finish()
    {
        BitWriter w;
        putFlatTable(w, MainCodes, 9);
        putFlatTable(w, LenCodes, 8);
        w.put(15, uint32_t(syms_.size()));
        for (const Sym& s : syms_) {
            w.put(9, main_[s.symbol]);
            if (s.symbol == TypeCode) {
                w.put(8, s.a);
                if (s.a == 1) {
                    w.put(8, s.b);
                    w.put(17, s.c);
                } else if (s.a == 2) {
                    w.put(8, s.b);
                }
            } else if (s.symbol >= 260) {
                if (s.b >= 2)
                    w.put(s.b - 1, s.a - (1u << (s.b - 1)));
                w.put(8, lengths_[s.c]);
            }
        }
        return w.finish();
    }

private:
    static constexpr unsigned MainCodes = 284;
    static constexpr unsigned LenCodes = 255;
    static constexpr uint16_t TypeCode = 283;
    struct Sym {
        uint16_t symbol;
        unsigned a, b, c;
    };
    std::vector<uint32_t> main_;
    std::vector<uint32_t> lengths_;
    std::vector<Sym> syms_;
};

// The delta mode's section: laid out plane by plane, then as differences. last carries the
// running byte from section to section.
inline QByteArray deltaSection(const QByteArray& d, unsigned dist, uint8_t& last)
{
    const int n = d.size();
    const int planeSize = n / int(dist);
    QByteArray s(n, '\0');
    for (int pos = 0; pos < planeSize; ++pos)
        for (int j = 0; j < int(dist); ++j)
            s[j * planeSize + pos] = d[pos * int(dist) + j];
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i) {
        out[i] = char(uint8_t(uint8_t(s[i]) - last));
        last = uint8_t(s[i]);
    }
    return out;
}

// The x86 mode: call and jump targets made absolute, base being the entry offset of d[0].
inline QByteArray absoluteCalls(QByteArray d, uint32_t base, bool calls32)
{
    int i = 0;
    while (i + 4 < d.size()) {
        const uint8_t op = uint8_t(d[i]);
        if (op != 0xE8 && op != 0xE9) {
            ++i;
            continue;
        }
        const uint32_t pos = base + uint32_t(i);
        if (op == 0xE8 && calls32) {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k)
                v |= uint32_t(uint8_t(d[i + 1 + k])) << (8 * k);
            v += pos;
            for (int k = 0; k < 4; ++k)
                d[i + 1 + k] = char((v >> (8 * k)) & 0xFF);
            i += 5;
        } else {
            uint16_t v = uint16_t(uint8_t(d[i + 1]) | (uint8_t(d[i + 2]) << 8));
            v = uint16_t(v + pos);
            d[i + 1] = char(v & 0xFF);
            d[i + 2] = char(v >> 8);
            i += 3;
        }
    }
    return d;
}

} // namespace acewriter
