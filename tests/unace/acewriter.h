#pragma once
// A small writer of ACE 1.0 and 2.0 streams for the tests: literals, matches and mode switches
// coded with flat Huffman tables, and the delta and x86 modes applied the way a writer does. No
// ACE writer exists here; the decoder reads back what this writes, and the tests compare with
// the data that went in.

#include "platform/unace/acebits.h"
#include "platform/unace/aceheaders.h"
#include "platform/unace/acehuffman.h"
#include "platform/unace/acepic.h"
#include "platform/unace/acesound.h"

#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace acewriter
{

inline void put16(QByteArray& b, unsigned v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

inline void put32(QByteArray& b, quint32 v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

inline quint32 aceCrc(const QByteArray& d)
{
    return quill::ace::AceCrc32(d.constData(), size_t(d.size()));
}

// A header: its checksum and size, then its body.
inline QByteArray header(const QByteArray& body)
{
    QByteArray h;
    put16(h, aceCrc(body) & 0xffff);
    put16(h, unsigned(body.size()));
    return h + body;
}

// An entry packed with method 1 or 2: stream holds the packed bytes, plain what they give.
inline QByteArray packed(
    const QByteArray& name, const QByteArray& stream, const QByteArray& plain, int method, unsigned params = 0x0a)
{
    QByteArray b;
    b.append(char(1));
    put16(b, 0x0001);
    put32(b, quint32(stream.size()));
    put32(b, quint32(plain.size()));
    put32(b, 0x5a8f6b00);
    put32(b, 0x20);
    put32(b, aceCrc(plain));
    b.append(char(method));
    b.append(char(3));
    put16(b, params);
    put16(b, 0);
    put16(b, unsigned(name.size()));
    b.append(name);
    return header(b) + stream;
}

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

// One entry's stream, in blocks of at most 32767 symbols (the most a block can count).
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
    // Bits of another mode's coder, after the mode switch that starts it.
    void raw(std::vector<std::pair<unsigned, uint32_t>> bits)
    {
        syms_.push_back({ Raw, unsigned(raws_.size()), 0, 0 });
        raws_.push_back(std::move(bits));
    }

    QByteArray finish()
    {
        BitWriter w;
        size_t left = size_t(std::count_if(syms_.begin(), syms_.end(), [](const Sym& s) { return s.symbol != Raw; }));
        size_t count = 0;
        for (const Sym& s : syms_) {
            if (s.symbol == Raw) {
                for (const auto& [n, v] : raws_[s.a])
                    w.put(n, v);
                continue;
            }
            if (count++ % 32767 == 0) {
                putFlatTable(w, MainCodes, 9);
                putFlatTable(w, LenCodes, 8);
                w.put(15, uint32_t(std::min<size_t>(32767, left)));
            }
            --left;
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
    static constexpr uint16_t Raw = 0xFFFF;
    struct Sym {
        uint16_t symbol;
        unsigned a, b, c;
    };
    std::vector<uint32_t> main_;
    std::vector<uint32_t> lengths_;
    std::vector<Sym> syms_;
    std::vector<std::vector<std::pair<unsigned, uint32_t>>> raws_;
};

using Bits = std::vector<std::pair<unsigned, uint32_t>>;

inline void putFlatTable(Bits& out, unsigned n, unsigned w)
{
    out.push_back({ 9, n - 1 });
    out.push_back({ 4, w - 1 });
    out.push_back({ 4, 2 });
    out.push_back({ 3, 1 });
    out.push_back({ 3, 1 });
    out.push_back({ 3, 0 });
    out.push_back({ 1, 0 });
    for (unsigned i = 1; i < n; ++i)
        out.push_back({ 1, 1 });
}

// The sound mode over samples (a multiple of 4 bytes), every error coded as a literal, then a
// switch back to LZ77. mode: AceMode::Sound8 to Sound32B.
inline Bits soundBits(unsigned mode, const QByteArray& samples)
{
    using quill::ace::SoundDecoder;
    const unsigned layout = mode - 3;
    const unsigned models = SoundDecoder::NumChannels[layout] * 3;
    const std::vector<uint32_t> codes = flatCodes(SoundDecoder::NumCodes, 9, SoundDecoder::MaxCodeWidth);
    quill::ace::SoundChannel channels[3];
    Bits out;
    unsigned symbols = 0;
    const unsigned total = unsigned(samples.size()) + 1;
    auto symbol = [&](unsigned code) {
        if (symbols++ % 32767 == 0) {
            for (unsigned m = 0; m < models; ++m)
                putFlatTable(out, SoundDecoder::NumCodes, 9);
            out.push_back({ 15, std::min(32767u, total - symbols + 1) });
        }
        out.push_back({ 9, codes[code] });
    };
    for (int i = 0; i < samples.size(); ++i) {
        quill::ace::SoundChannel& c = channels[SoundDecoder::UseChannel[layout][i & 3]];
        const int x = uint8_t(samples[i]);
        const int e = (x - c.predict()) & 0xFF;
        const unsigned v = e <= 127 ? unsigned(2 * e) : unsigned(2 * (255 - e) + 1);
        symbol(SoundDecoder::RunLengthCodes + v);
        c.adjust(x);
    }
    symbol(SoundDecoder::TypeCode);
    out.push_back({ 8, 0 });
    return out;
}

inline void putRice(Bits& out, unsigned r, uint64_t v)
{
    if (r > 0)
        out.push_back({ r, uint32_t(v & ((uint64_t(1) << r) - 1)) });
    for (uint64_t q = v >> r; q > 0; --q)
        out.push_back({ 1, 1 });
    out.push_back({ 1, 0 });
}

// The picture mode over lines of width bytes in planes; the planes after the first predicted
// from the one before with the predictor given for each; then a switch back to LZ77.
inline Bits pictureBits(const QByteArray& image, size_t width, size_t planes, const std::vector<int>& predictors)
{
    quill::ace::PictureModel model;
    model.start(width, planes);
    Bits out;
    putRice(out, 12, width);
    putRice(out, 2, planes);
    for (int at = 0; at + int(width) <= image.size(); at += int(width)) {
        out.push_back({ 1, 1 });
        model.beginLine();
        for (size_t plane = 0; plane < planes; ++plane) {
            const int predictor = plane == 0 ? 0 : predictors[plane];
            if (plane > 0)
                out.push_back({ 2, uint32_t(predictor) });
            model.beginPlane(plane, predictor);
            for (size_t col = plane; col < width; col += planes) {
                auto& c = model.enter(col);
                const unsigned r = model.errorWidth(c);
                const int64_t e = model.errorFor(c, col, uint8_t(image[at + int(col)]));
                putRice(out, r, e >= 0 ? uint64_t(2 * e) : uint64_t(-2 * e - 1));
                model.take(c, col, e);
            }
        }
        model.endLine();
    }
    out.push_back({ 1, 0 });
    out.push_back({ 8, 0 });
    return out;
}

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
