// The PPMd (variant H) model of RAR 2.9 streams. 7z's PPMd method codes the very same model with
// another range coder, so streams 7zz writes check the model (allocator, restarts, every order)
// through a 7z range decoder written here; the corpus checks RAR's own range decoder and block
// header; damaged streams must end with -1 or a bounded run.

#include "fuzz/ppmd/sevenzip_range.h"
#include "platform/unrar/ppmd.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <zlib.h>

#include <cstring>
#include <functional>

using namespace quill::rar;

namespace
{

QString Corpus(const QString& name)
{
    return QStringLiteral(QUILL_CORPUS_DIR "/rar/") + name;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---- inputs, the same on every run

struct Rng {
    uint64_t s;
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 16);
    }
};

QByteArray MakeText(int size)
{
    static const char* const words[] = { "le", "la", "archive", "fichier", "dossier", "extraction", "de", "et", "une",
        "mot", "passe", "volume", "solide", "contexte", "symbole", "ordre", "modèle", "bloc", "mémoire", "texte",
        "entrée", "sortie", "quand", "chaque", "toujours", "avec", "sans" };
    Rng r { 0x1234567 };
    QByteArray out;
    out.reserve(size + 64);
    int line = 0;
    while (out.size() < size) {
        const char* w = words[r.next() % std::size(words)];
        out.append(w);
        if (++line % 12 == 0)
            out.append(r.next() % 5 == 0 ? ".\n" : ",\n");
        else
            out.append(' ');
        if (r.next() % 97 == 0)
            out.append(QByteArray::number(r.next() % 100000));
    }
    out.truncate(size);
    return out;
}

// Records of a made-up binary format: fixed tags, counters, small integers, floats and noise.
QByteArray MakeBinary(int size)
{
    Rng r { 0xBEEF };
    QByteArray out;
    out.reserve(size + 64);
    for (uint32_t n = 0; out.size() < size; ++n) {
        out.append("\x7F"
                   "REC",
            4);
        out.append(reinterpret_cast<const char*>(&n), 4);
        const uint16_t small = uint16_t(r.next() % 300);
        out.append(reinterpret_cast<const char*>(&small), 2);
        const float f = float(n) * 0.25f;
        out.append(reinterpret_cast<const char*>(&f), 4);
        for (int i = int(r.next() % 24); i > 0; --i)
            out.append(char(r.next() % 4 == 0 ? r.next() : 0));
    }
    out.truncate(size);
    return out;
}

QByteArray MakeRandom(int size)
{
    Rng r { 0xC0FFEE };
    QByteArray out(size, Qt::Uninitialized);
    for (char& c : out)
        c = char(r.next());
    return out;
}

QByteArray MakeData(const QString& kind, int size)
{
    if (kind == QLatin1String("text"))
        return MakeText(size);
    if (kind == QLatin1String("binary"))
        return MakeBinary(size);
    if (kind == QLatin1String("random"))
        return MakeRandom(size);
    return QByteArray(size, '\0');
}

// The packed stream of a one-file 7z archive written with an uncompressed header: it starts right
// after the 32-byte signature header and ends where the header begins ("next header offset").
QByteArray SevenZipStream(const QByteArray& archive)
{
    if (archive.size() < 32 || !archive.startsWith(QByteArray("7z\xBC\xAF\x27\x1C", 6)))
        return {};
    uint64_t next = 0;
    std::memcpy(&next, archive.constData() + 12, 8);
    if (next > uint64_t(archive.size() - 32))
        return {};
    return archive.mid(32, qsizetype(next));
}

// ---- RAR's side

class Bytes : public ByteSource
{
public:
    explicit Bytes(QByteArray data)
        : data_(std::move(data))
    {
    }
    uint8_t next() override
    {
        if (pos_ < data_.size())
            return uint8_t(data_.at(pos_++));
        overrun_ = true;
        return 0;
    }
    bool overrun() const override { return overrun_; }
    qsizetype pos() const { return pos_; }

private:
    QByteArray data_;
    qsizetype pos_ = 0;
    bool overrun_ = false;
};

// The packed data of each file of a RAR 1.5-4 archive, in order (headers read just enough).
QList<QByteArray> RarFileData(const QByteArray& a)
{
    QList<QByteArray> out;
    qsizetype p = a.indexOf(QByteArray("Rar!\x1A\x07\x00", 7));
    if (p < 0)
        return out;
    p += 7;
    auto u16 = [&](qsizetype at) { return uint32_t(uint8_t(a[at])) | uint32_t(uint8_t(a[at + 1])) << 8; };
    auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    while (p + 7 <= a.size()) {
        const uint32_t type = uint8_t(a[p + 2]);
        const uint32_t flags = u16(p + 3);
        const uint32_t size = u16(p + 5);
        if (size < 7 || type == 0x7B)
            break;
        uint32_t extra = 0;
        if (type == 0x74 || (flags & 0x8000))
            extra = u32(p + 7);
        if (type == 0x74)
            out.append(a.mid(p + size, extra));
        p += qsizetype(size) + extra;
    }
    return out;
}

// What the RAR 2.9 decoder does with a PPMd block's output: the escape character introduces
// the end of the block (0), the end of the file (2), a filter (3), matches (4, 5) or itself (else).
struct PpmdRun {
    QByteArray out;
    int stop = -9; // what ended it: the code after the escape, or -1
};

PpmdRun RunBlock(PpmdDecoder& d, int escape, qsizetype limit)
{
    PpmdRun r;
    while (r.out.size() < limit) {
        const int c = d.decodeChar();
        if (c < 0) {
            r.stop = -1;
            return r;
        }
        if (c == escape) {
            const int n = d.decodeChar();
            if (n < 0 || n == 0 || n == 2 || n == 3) {
                r.stop = n;
                return r;
            }
            if (n == 4 || n == 5) {
                uint32_t dist = 1, len = 0;
                if (n == 4) {
                    dist = 0;
                    for (int i = 0; i < 3; ++i)
                        dist = (dist << 8) | uint32_t(d.decodeChar() & 0xFF);
                    dist += 2;
                    len = uint32_t(d.decodeChar() & 0xFF) + 32;
                } else {
                    len = uint32_t(d.decodeChar() & 0xFF) + 4;
                }
                if (dist > uint32_t(r.out.size())) {
                    r.stop = -1;
                    return r;
                }
                for (uint32_t i = 0; i < len; ++i)
                    r.out.append(r.out.at(r.out.size() - dist));
                continue;
            }
        }
        r.out.append(char(c));
    }
    return r;
}

uint32_t Crc(const QByteArray& b)
{
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(b.constData()), uInt(b.size())));
}

} // namespace

class TestPpmd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        sevenZip_ = QStandardPaths::findExecutable(QStringLiteral("7zz"));
        QVERIFY(dir_.isValid());
    }

    void modelMatches7zStreams_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("order");
        QTest::addColumn<int>("memoryKiB");
        // 1 MiB models with inputs several times larger start over many times (allocator, gluing of
        // free blocks, units taken from the text area); 16 MiB ones never do.
        QTest::newRow("text o2 1M restarts") << "text" << 3'000'000 << 2 << 1024;
        QTest::newRow("text o6 16M") << "text" << 1'500'000 << 6 << 16384;
        QTest::newRow("text o16 1M restarts") << "text" << 3'000'000 << 16 << 1024;
        QTest::newRow("text o32 1M restarts") << "text" << 3'000'000 << 32 << 1024;
        QTest::newRow("text o32 64K tiny model") << "text" << 400'000 << 32 << 64;
        QTest::newRow("binary o6 1M restarts") << "binary" << 3'000'000 << 6 << 1024;
        QTest::newRow("binary o32 16M") << "binary" << 1'000'000 << 32 << 16384;
        QTest::newRow("random o2 1M") << "random" << 600'000 << 2 << 1024;
        QTest::newRow("random o16 1M") << "random" << 600'000 << 16 << 1024;
        QTest::newRow("zeros o6 1M") << "zeros" << 2'000'000 << 6 << 1024;
        QTest::newRow("zeros o32 1M") << "zeros" << 2'000'000 << 32 << 1024;
        QTest::newRow("one byte o6") << "text" << 1 << 6 << 1024;
    }

    void modelMatches7zStreams()
    {
        QFETCH(QString, kind);
        QFETCH(int, size);
        QFETCH(int, order);
        QFETCH(int, memoryKiB);
        if (sevenZip_.isEmpty())
            QSKIP("7zz is not installed");
        const QByteArray input = MakeData(kind, size);
        const QString in = dir_.filePath(QStringLiteral("input.bin"));
        const QString archive = dir_.filePath(QStringLiteral("t.7z"));
        QFile::remove(archive);
        {
            QFile f(in);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(input), input.size());
        }
        QProcess p;
        p.start(sevenZip_,
            { QStringLiteral("a"), QStringLiteral("-t7z"),
                QStringLiteral("-m0=PPMd:o=%1:mem=%2k").arg(order).arg(memoryKiB), QStringLiteral("-mhc=off"),
                QStringLiteral("-bd"), archive, in });
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray stream = SevenZipStream(ReadAll(archive));
        QVERIFY(!stream.isEmpty());

        SevenZipRange rc(reinterpret_cast<const uint8_t*>(stream.constData()), size_t(stream.size()));
        QVERIFY(rc.start());
        PpmdModel model;
        QVERIFY(model.init(unsigned(order), uint32_t(memoryKiB) << 10));
        for (qsizetype i = 0; i < input.size(); ++i) {
            const int c = model.decodeChar(rc);
            if (c != uint8_t(input.at(i)))
                QFAIL(qPrintable(QStringLiteral("byte %1: %2 in place of %3").arg(i).arg(c).arg(uint8_t(input.at(i)))));
        }
        // The whole stream and nothing past it (7z's coder flushes 4 bytes the decoder reads ahead).
        QVERIFY(!rc.overrun());
        QVERIFY(qsizetype(rc.consumed()) >= stream.size() - 4);
    }

    // The model refuses what it cannot run rather than allocating blindly.
    void modelLimits_data()
    {
        QTest::addColumn<unsigned>("order");
        QTest::addColumn<uint32_t>("memory");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("order 1") << 1u << (1u << 20) << false;
        QTest::newRow("order 2") << 2u << (1u << 20) << true;
        QTest::newRow("order 64") << 64u << (1u << 20) << true;
        QTest::newRow("order 65") << 65u << (1u << 20) << false;
        QTest::newRow("memory too small") << 6u << 1000u << false;
        QTest::newRow("memory 2 KiB") << 6u << 2048u << true;
        QTest::newRow("memory over 256 MiB") << 6u << (257u << 20) << false;
    }

    void modelLimits()
    {
        QFETCH(unsigned, order);
        QFETCH(uint32_t, memory);
        QFETCH(bool, accepted);
        PpmdModel m;
        QCOMPARE(m.init(order, memory), accepted);
        // A refused model decodes nothing.
        const uint8_t zeros[16] = {};
        SevenZipRange rc(zeros, sizeof zeros);
        if (!accepted)
            QCOMPARE(m.decodeChar(rc), -1);
    }

    // RAR's range decoder and block header on the corpus: the solid PPMd stream of two small files
    // (the second block continues the first one's model), and the first block of the large one.
    void rarSolidBlocks()
    {
        const QList<QByteArray> files = RarFileData(ReadAll(Corpus(QStringLiteral("unicode.rar"))));
        QCOMPARE(files.size(), 2);
        PpmdDecoder d;
        int escape = 2;
        for (const QByteArray& data : files) {
            Bytes src(data);
            QVERIFY(d.startBlock(src, escape));
            const PpmdRun r = RunBlock(d, escape, 1 << 20);
            QCOMPARE(r.stop, 2); // the end of the file
            QCOMPARE(r.out.size(), 2);
            QCOMPARE(Crc(r.out), 0x6751FC53u);
            QVERIFY(!src.overrun());
        }
    }

    void rarFirstBlockOfLargeFile()
    {
        const QList<QByteArray> files
            = RarFileData(ReadAll(Corpus(QStringLiteral("test_read_format_rar_ppmd_lzss_conversion.rar"))));
        QCOMPARE(files.size(), 1);
        Bytes src(files.at(0));
        PpmdDecoder d;
        int escape = 2;
        QVERIFY(d.startBlock(src, escape));
        const PpmdRun r = RunBlock(d, escape, 1 << 20);
        QCOMPARE(r.stop, 0); // LZ blocks follow
        QVERIFY(!src.overrun());
        QVERIFY(r.out.startsWith("<!DOCTYPE HTML"));
        // bsdtar decodes this first block right (it goes wrong later in the file).
        const QString bsdtar = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
        if (bsdtar.isEmpty())
            QSKIP("bsdtar is not installed");
        QProcess p;
        p.start(bsdtar,
            { QStringLiteral("-xOf"), Corpus(QStringLiteral("test_read_format_rar_ppmd_lzss_conversion.rar")) });
        QByteArray head;
        while (head.size() < r.out.size() && p.waitForReadyRead(30000))
            head += p.read(r.out.size() - head.size());
        p.kill();
        p.waitForFinished();
        QCOMPARE(head.size(), r.out.size());
        QVERIFY(head == r.out);
    }

    // Entries of one archive start models one after the other in the same (uncleared) memory: what a
    // model left there must not change the next one's output.
    void rarModelReusedAfterReset()
    {
        const QByteArray big
            = RarFileData(ReadAll(Corpus(QStringLiteral("test_read_format_rar_ppmd_lzss_conversion.rar")))).value(0);
        const QByteArray small = RarFileData(ReadAll(Corpus(QStringLiteral("unicode.rar")))).value(0);
        QVERIFY(!big.isEmpty() && !small.isEmpty());
        PpmdDecoder d;
        auto run = [&](const QByteArray& data) {
            d.reset();
            Bytes src(data);
            int escape = 2;
            return d.startBlock(src, escape) ? RunBlock(d, escape, 1 << 20) : PpmdRun();
        };
        const PpmdRun first = run(big);
        QCOMPARE(first.stop, 0);
        const PpmdRun two = run(small);
        QCOMPARE(two.stop, 2);
        QCOMPARE(Crc(two.out), 0x6751FC53u);
        const PpmdRun again = run(big);
        QCOMPARE(again.stop, 0);
        QVERIFY(again.out == first.out);
        // A continuation after the end of a run has no model to continue.
        Bytes cont(QByteArray("\x87\x00\x00\x00\x00", 5));
        int escape = 2;
        d.reset();
        QVERIFY(!d.startBlock(cont, escape));
    }

    // Block headers: what starts, what is refused, what the escape byte becomes.
    void rarBlockHeader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("fresh"); // a model exists before (made by a first good block)
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("escape");
        const QByteArray rc("\x00\x00\x00\x00", 4);
        QTest::newRow("new model, order 8, 1 MiB") << (QByteArray("\xA7\x00", 2) + rc) << true << true << 2;
        QTest::newRow("new model and escape") << (QByteArray("\xE7\x00\x07", 3) + rc) << true << true << 7;
        QTest::newRow("order 64, 256 MiB") << (QByteArray("\xBF\xFF", 2) + rc) << true << true << 2;
        QTest::newRow("order 1 refused") << (QByteArray("\xA0\x00", 2) + rc) << true << false << 2;
        QTest::newRow("continue without a model") << (QByteArray("\x87", 1) + rc) << true << false << 2;
        QTest::newRow("continue with a model, new escape") << (QByteArray("\xC7\x05", 2) + rc) << false << true << 5;
        QTest::newRow("cut in the memory byte") << QByteArray("\xA7", 1) << true << false << 2;
        QTest::newRow("cut in the range coder") << QByteArray("\xA7\x00\x00", 3) << true << false << 2;
        QTest::newRow("empty") << QByteArray() << true << false << 2;
    }

    void rarBlockHeader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, fresh);
        QFETCH(bool, started);
        QFETCH(int, escape);
        PpmdDecoder d;
        int esc = 2;
        if (!fresh) {
            Bytes first(QByteArray("\xA7\x00\x00\x00\x00\x00", 6));
            QVERIFY(d.startBlock(first, esc));
        }
        Bytes src(bytes);
        QCOMPARE(d.startBlock(src, esc), started);
        QCOMPARE(esc, escape);
        if (!started) {
            QCOMPARE(d.decodeChar(), -1);
        } else {
            // A started block reads only its header and the coder's four bytes.
            QCOMPARE(src.pos(), bytes.size());
            QVERIFY(d.decodeChar() >= 0);
        }
    }

    // Order 1 drops the model: a later block cannot continue it.
    void rarOrderOneDropsModel()
    {
        PpmdDecoder d;
        int esc = 2;
        Bytes good(QByteArray("\xA7\x00\x00\x00\x00\x00", 6));
        QVERIFY(d.startBlock(good, esc));
        Bytes one(QByteArray("\xA0\x00\x00\x00\x00\x00", 6));
        QVERIFY(!d.startBlock(one, esc));
        Bytes cont(QByteArray("\x87\x00\x00\x00\x00", 5));
        QVERIFY(!d.startBlock(cont, esc));
        d.reset();
        Bytes again(QByteArray("\xA7\x00\x00\x00\x00\x00", 6));
        QVERIFY(d.startBlock(again, esc));
    }

    // Damaged copies of the corpus block: cut, bytes flipped, noise after a valid header, an
    // all-ones stream. Each run ends with -1 or stays within a bound, never crashes.
    void rarDamagedStreams_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QList<QByteArray> files
            = RarFileData(ReadAll(Corpus(QStringLiteral("test_read_format_rar_ppmd_lzss_conversion.rar"))));
        QVERIFY(!files.isEmpty());
        const QByteArray block = files.at(0).left(8000);
        QTest::newRow("cut after 100 bytes") << block.left(100);
        QTest::newRow("cut after 3000 bytes") << block.left(3000);
        for (int at : { 6, 7, 40, 500, 2500, 5000 }) {
            QByteArray b = block;
            b[at] = char(b[at] ^ 0x5A);
            QTest::newRow(qPrintable(QStringLiteral("byte %1 flipped").arg(at))) << b;
        }
        QTest::newRow("noise after the header") << (block.left(2) + MakeRandom(20000));
        QTest::newRow("all ones") << (QByteArray("\xBF\x00", 2) + QByteArray(20000, '\xFF'));
        QTest::newRow("all zeros, order 64") << (QByteArray("\xBF\x00", 2) + QByteArray(20000, '\0'));
    }

    void rarDamagedStreams()
    {
        QFETCH(QByteArray, bytes);
        Bytes src(bytes);
        PpmdDecoder d;
        int esc = 2;
        QVERIFY(d.startBlock(src, esc));
        // A run past the end of the data only reads zeros; it stops at -1 or at the bound.
        qsizetype n = 0;
        for (; n < 4'000'000; ++n)
            if (d.decodeChar() < 0)
                break;
        if (n < 4'000'000)
            QCOMPARE(d.decodeChar(), -1); // and stays stopped
    }

private:
    QString sevenZip_;
    QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(TestPpmd)
#include "tst_ppmd.moc"
