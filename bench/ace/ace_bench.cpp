// Writes one file as an ACE 1.0 archive and as an ACE 2.0 one (x86 mode on), with a greedy
// LZ77 and flat Huffman tables (no ACE writer exists here), then times their decoding through
// the reader (ACE_TEST: decode and CRC, nothing written).
//   ace_bench --make CONTENT OUTDIR     writes OUTDIR/v10.ace and OUTDIR/v20.ace
//   ace_bench --decode ARCHIVE          decodes once, prints the seconds taken

#include "platform/unace/aceheaders.h"
#include "platform/unace/unace.h"
#include "tests/unace/acewriter.h"

#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

using acewriter::put16;
using acewriter::put32;

QByteArray archive(const QByteArray& stream, const QByteArray& plain, int method)
{
    QByteArray m;
    m.append(char(0));
    put16(m, 0);
    m.append("**ACE**");
    m.append(char(20));
    m.append(char(20));
    m.append(char(2));
    m.append(char(0));
    put32(m, 0x5a8f6b00);
    m.append(QByteArray(8, '\0'));
    return acewriter::header(m) + acewriter::packed("data", stream, plain, method, 12); // a 4 MiB dictionary
}

// Greedy LZ77 over data: the longest match of the last candidates of a 3-byte hash.
void compress(const QByteArray& data, acewriter::Lz77Writer& w)
{
    const auto* d = reinterpret_cast<const uint8_t*>(data.constData());
    const size_t n = size_t(data.size());
    constexpr size_t HashBits = 16;
    constexpr size_t Window = size_t(1) << 22;
    std::vector<int64_t> head(size_t(1) << HashBits, -1);
    std::vector<int64_t> prev(n, -1);
    auto hash = [&](size_t i) { return ((d[i] << 16 | d[i + 1] << 8 | d[i + 2]) * 2654435761u) >> (32 - HashBits); };
    size_t i = 0;
    auto insert = [&](size_t k) {
        if (k + 2 < n) {
            const size_t h = hash(k);
            prev[k] = head[h];
            head[h] = int64_t(k);
        }
    };
    while (i < n) {
        size_t bestLen = 0;
        size_t bestDist = 0;
        if (i + 2 < n) {
            int64_t c = head[hash(i)];
            for (int tries = 0; c >= 0 && tries < 16 && i - size_t(c) < Window; ++tries, c = prev[size_t(c)]) {
                size_t len = 0;
                const size_t maxLen = std::min<size_t>(n - i, 254 + 2);
                while (len < maxLen && d[size_t(c) + len] == d[i + len])
                    ++len;
                const size_t dist = i - size_t(c);
                const size_t minLen = dist - 1 <= 255 ? 2 : dist - 1 <= 8191 ? 3 : 4;
                if (len >= std::max<size_t>(minLen, 3) && len > bestLen) {
                    bestLen = std::min(len, 254 + minLen);
                    bestDist = dist;
                }
            }
        }
        if (bestLen > 0) {
            w.match(unsigned(bestDist), unsigned(bestLen));
            for (size_t k = 0; k < bestLen; ++k)
                insert(i + k);
            i += bestLen;
        } else {
            w.literal(d[i]);
            insert(i);
            ++i;
        }
    }
}

bool save(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
        QFile in(QString::fromLocal8Bit(argv[2]));
        if (!in.open(QIODevice::ReadOnly))
            return 2;
        const QByteArray data = in.readAll();
        const QString dir = QString::fromLocal8Bit(argv[3]);
        acewriter::Lz77Writer v10;
        compress(data, v10);
        acewriter::Lz77Writer v20;
        v20.mode(2, 1);
        compress(acewriter::absoluteCalls(data, 0, true), v20);
        if (!save(dir + "/v10.ace", archive(v10.finish(), data, 1))
            || !save(dir + "/v20.ace", archive(v20.finish(), data, 2)))
            return 3;
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) {
        using namespace quill::unace;
        const auto start = std::chrono::steady_clock::now();
        AceOpenRecord open;
        open.ArcName = argv[2];
        AceHandle h = ACEOpenArchive(&open);
        if (!h)
            return 4;
        AceHeaderRecord rec;
        int bad = 0;
        while (ACEReadHeader(h, &rec) == ACE_OK)
            bad += ACEProcessFile(h, ACE_TEST, nullptr) != ACE_OK;
        ACECloseArchive(h);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.6f\n", s);
        return bad == 0 ? 0 : 5;
    }
    std::fprintf(stderr, "usage: ace_bench --make CONTENT OUTDIR | --decode ARCHIVE\n");
    return 1;
}
