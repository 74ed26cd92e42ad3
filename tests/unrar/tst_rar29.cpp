// Our decoders of the RAR 2.9 and 1.5 methods through the engine: the corpus archives take their
// route and extract byte-exact (the engine checks each CRC), solid runs in order and entries
// picked out of them, solid entries split across volumes, and damaged streams (real ones cut or
// flipped, and small streams written bit by bit here) that must fail with no file left behind.

#include "platform/unrar/crc32.h"
#include "platform/unrar/rarscan.h"
#include "platform/unrar/unpack15.h"
#include "platform/unrar/unrar.h"
#include "rarbytes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <random>
#include <utility>
#include <zlib.h>

using namespace quill::rar;

namespace
{

QString Corpus(const QString& name)
{
    return QStringLiteral(QUILL_CORPUS_DIR "/rar/") + name;
}

struct Outcome {
    QString name;
    int code = -1;
    QString decoder;
    QString error;
};

// Extracts the entries whose position (pieces continued from before left out) is in pick, or
// all when pick is empty, and skips the others.
QList<Outcome> Extract(
    const QString& path, const QString& dest, const std::string& password = {}, const QList<int>& pick = {})
{
    QList<Outcome> out;
    RarOpenRecord o;
    o.ArcName = path.toStdString();
    RarHandle h = RAROpenArchive(o);
    if (o.OpenResult != Success) {
        RARCloseArchive(h);
        return { { QStringLiteral("open"), o.OpenResult, {}, {} } };
    }
    if (!password.empty())
        RARSetPassword(h, password);
    RarHeaderRecord r;
    int index = -1;
    int code;
    while ((code = RARReadHeader(h, r)) == Success) {
        if (!(r.Flags & RHDF_SPLITBEFORE))
            ++index;
        const bool want = pick.isEmpty() || pick.contains(index);
        const int c = RARProcessFile(h, want ? RAR_EXTRACT : RAR_SKIP, dest.toStdString(), {});
        if (want && !(r.Flags & RHDF_SPLITBEFORE))
            out.append({ QString::fromStdString(r.FileName), c, QString::fromStdString(RARLastDecoder(h)),
                QString::fromStdString(RARLastError(h)) });
    }
    out.append({ QStringLiteral("end"), code, {}, {} });
    RARCloseArchive(h);
    return out;
}

QStringList FilesBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString WriteBytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString p = dir.filePath(name);
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return p;
}

// A compressed entry of a corpus file: its packed bytes, header flags and unpacked bytes (the
// engine's own extraction, checked by the archive's CRC).
struct Packed {
    QByteArray data;
    unsigned flags = 0;
    QByteArray plain; // when asked for
    quint32 unpSize = 0;
    quint32 crc = 0;
};

QList<Packed> PackedEntries(const QString& file, bool unpack = true)
{
    QList<Packed> out;
    QFile f(Corpus(file));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray bytes = f.readAll();
    QTemporaryDir tmp;
    if (unpack)
        Extract(Corpus(file), tmp.path());
    Scanner sc;
    if (sc.open(MemorySource(bytes.toStdString())) != Success)
        return out;
    Entry e;
    while (sc.next(e) == Success) {
        if (e.directory || e.method == 0x30 || e.encrypted)
            continue;
        QString name = QString::fromStdString(e.name);
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        out.append({ bytes.mid(qsizetype(e.dataOffset), qsizetype(e.packSize)), e.rawFlags,
            unpack ? ReadAll(tmp.path() + QLatin1Char('/') + name) : QByteArray(), quint32(e.unpSize), e.crc });
    }
    return out;
}

QByteArray Crc(const QByteArray& d)
{
    return QByteArray::number(quint32(crc32(0, reinterpret_cast<const Bytef*>(d.constData()), uInt(d.size()))), 16);
}

// A one-entry archive holding a compressed stream of the 2.9 method.
QByteArray OneEntry(const QByteArray& stream, const QByteArray& plain, unsigned flags = 0x80)
{
    rarbytes::File f { "data.bin", stream, flags & 0xe0 };
    f.method = 0x33;
    f.plain = plain;
    f.unpSizeOverride = plain.size();
    return rarbytes::Start() + rarbytes::FileBlock(f) + rarbytes::End();
}

// Writes a 2.9 stream bit by bit, most significant first, with fixed complete tables: in each,
// the first symbols take the short length and the rest one bit more (canonical order).
class StreamWriter
{
public:
    void bits(quint32 v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((v >> i) & 1);
            if (++n_ == 8) {
                out_.append(char(acc_));
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    void tables()
    {
        bits(0, 1); // LZ
        bits(0, 1); // no lengths kept from before
        for (int i = 0; i < 20; ++i)
            bits(i < kPre.shorter ? kPre.len : kPre.len + 1, 4);
        for (const Table& t : { kMain, kDist, kLow, kRep })
            for (int i = 0; i < t.size; ++i)
                symbol(kPre, i < t.shorter ? t.len : t.len + 1);
    }
    void literal(char c) { symbol(kMain, quint8(c)); }
    // A match of 3 bytes at distance 1 to 4 (slots without extra bits).
    void match3(int distance)
    {
        symbol(kMain, 271);
        symbol(kDist, distance - 1);
    }
    void filter(const QByteArray& code, quint8 head)
    {
        symbol(kMain, 257);
        if (code.size() <= 6) {
            bits(head | quint8(code.size() - 1), 8);
        } else {
            bits(head | 6, 8);
            bits(quint32(code.size() - 7), 8);
        }
        for (char c : code)
            bits(quint8(c), 8);
    }
    void end()
    {
        symbol(kMain, 256);
        bits(0, 2); // the entry ends, no new tables
    }
    QByteArray done()
    {
        while (n_)
            bits(0, 1);
        return out_;
    }

private:
    struct Table {
        int size, shorter, len; // symbols, how many take len bits (the others len + 1)
    };
    static constexpr Table kPre { 20, 12, 4 }, kMain { 299, 213, 8 }, kDist { 60, 4, 5 }, kLow { 17, 15, 4 },
        kRep { 28, 4, 4 };
    void symbol(const Table& t, int s)
    {
        if (s < t.shorter)
            bits(quint32(s), t.len);
        else
            bits(quint32((t.shorter << 1) + (s - t.shorter)), t.len + 1);
    }
    QByteArray out_;
    quint32 acc_ = 0;
    int n_ = 0;
};

// The numbers inside a filter's code.
class CodeWriter
{
public:
    void number(quint32 v)
    {
        if (v < 16) {
            put(0, 2);
            put(v, 4);
        } else if (v < 256 && (v >> 4)) {
            put(1, 2);
            put(v, 8);
        } else if (v < 0x10000) {
            put(2, 2);
            put(v, 16);
        } else {
            put(3, 2);
            put(v >> 16, 16);
            put(v & 0xffff, 16);
        }
    }
    void bytes(const QByteArray& b)
    {
        for (char c : b)
            put(quint8(c), 8);
    }
    void raw(quint32 v, int n) { put(v, n); }
    QByteArray done()
    {
        while (n_ % 8)
            put(0, 1);
        return out_;
    }

private:
    void put(quint32 v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((v >> i) & 1);
            if (++n_ % 8 == 0) {
                out_.append(char(acc_));
                acc_ = 0;
            }
        }
    }
    QByteArray out_;
    quint32 acc_ = 0;
    int n_ = 0;
};

// A new filter at the current position with the given block length and a program that passes
// the code's check byte but is none of the standard ones.
QByteArray FilterCode(quint32 blockLength)
{
    CodeWriter c;
    c.number(1); // filter 0, new
    c.number(0); // the block starts here
    c.number(blockLength);
    c.number(3);
    c.bytes(QByteArray("\x03\x01\x02", 3)); // check byte: 1 ^ 2
    return c.done();
}

// A program of the given length and CRC whose first byte is the XOR of the others: how the
// format recognises its standard filters (their real code is not needed). The last four bytes
// are solved for the CRC, and the first byte retried until the XOR holds.
QByteArray ForgeProgram(int length, quint32 crc)
{
    quint32 table[256];
    quint8 byTop[256];
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
        byTop[c >> 24] = quint8(i);
    }
    std::mt19937 rnd(length);
    QByteArray p(length, '\0');
    for (int i = 1; i < length - 4; ++i)
        p[i] = char(rnd());
    for (int attempt = 0; attempt < 0x10000; ++attempt) {
        p[0] = char(attempt & 0xff);
        p[1] = char(attempt >> 8);
        // The register after the free bytes, then the table rows that lead to the wanted one.
        quint32 reg = 0xffffffffu;
        for (int i = 0; i < length - 4; ++i)
            reg = table[(reg ^ quint8(p[i])) & 0xff] ^ (reg >> 8);
        quint32 want = crc ^ 0xffffffffu;
        quint8 rows[4];
        for (int k = 3; k >= 0; --k) {
            rows[k] = byTop[want >> 24];
            want = (want ^ table[rows[k]]) << 8;
        }
        for (int k = 0; k < 4; ++k) {
            p[length - 4 + k] = char((reg ^ rows[k]) & 0xff);
            reg = table[rows[k]] ^ (reg >> 8);
        }
        quint8 x = 0;
        for (int i = 1; i < length; ++i)
            x ^= quint8(p[i]);
        if (x == quint8(p[0]))
            return p;
    }
    return {};
}

// Extracts a solid set of three entries whole, then its last entry alone, then its middle one
// alone: each through the given decoder and byte-exact.
void ExtractPicks(
    const QString& firstVolume, const QStringList& names, const QList<QByteArray>& plain, const QString& decoder)
{
    const QList<QList<int>> picks { {}, { 2 }, { 1 } };
    for (const QList<int>& pick : picks) {
        QTemporaryDir out;
        const auto r = Extract(firstVolume, out.path(), {}, pick);
        for (const Outcome& o : r.mid(0, r.size() - 1)) {
            QVERIFY2(o.code == Success, qPrintable(o.name + QLatin1String(": ") + o.error));
            QCOMPARE(o.decoder, decoder);
        }
        QCOMPARE(r.last().code, int(EndArchive));
        for (int i = 0; i < 3; ++i)
            if (pick.isEmpty() || pick.contains(i))
                QCOMPARE(ReadAll(out.filePath(names[i])), plain[i]);
    }
}

QByteArray Written(const std::function<void(StreamWriter&)>& body)
{
    StreamWriter w;
    w.tables();
    body(w);
    return w.done();
}

} // namespace

class TestRar29 : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void corpusRoute_data();
    void corpusRoute();
    void solidPicked_data();
    void solidPicked();
    void solidAcrossVolumes();
    void solidGroups_data();
    void solidGroups();
    void encryptedAcrossVolumes_data();
    void encryptedAcrossVolumes();
    void written_data();
    void written();
    void standardFilters_data();
    void standardFilters();
    void damaged_data();
    void damaged();
    void crc_data();
    void crc();
    void method15Corpus();
    void method15Damaged_data();
    void method15Damaged();
    void method15SolidAcrossVolumes();
};

void TestRar29::corpusRoute_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("ours"); // the compressed entries, all taken by our decoder
    QTest::newRow("normal") << "test_read_format_rar_compress_normal.rar" << QByteArray() << 3;
    QTest::newRow("filters") << "test_read_format_rar_filter.rar" << QByteArray() << 1;
    QTest::newRow("solid") << "Rar.comment.rar" << QByteArray() << 3;
    QTest::newRow("self-extracting") << "test_read_format_rar_sfx.exe" << QByteArray() << 1;
    QTest::newRow("unicode names") << "test_read_format_rar_unicode.rar" << QByteArray() << 1;
    QTest::newRow("encrypted entries") << "Rar.encrypted_filesOnly.rar" << QByteArray("test") << 3;
    QTest::newRow("encrypted headers") << "test_read_format_rar4_encrypted_filenames.rar" << QByteArray("password")
                                       << 4;
    // PPMd blocks, in a solid run and switching with LZ blocks.
    QTest::newRow("ppmd solid") << "unicode.rar" << QByteArray() << 2;
    QTest::newRow("ppmd and lz") << "test_read_format_rar_ppmd_lzss_conversion.rar" << QByteArray() << 1;
}

void TestRar29::corpusRoute()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, password);
    QFETCH(int, ours);
    QTemporaryDir out;
    const auto r = Extract(Corpus(file), out.path(), password.toStdString());
    QVERIFY(!r.isEmpty());
    QCOMPARE(r.last().code, int(EndArchive));
    int taken = 0;
    for (const Outcome& o : r.mid(0, r.size() - 1)) {
        QVERIFY2(o.code == Success, qPrintable(o.name + QLatin1String(": ") + o.error));
        taken += o.decoder == QLatin1String("rar29") ? 1 : 0;
        QVERIFY2(o.decoder != QLatin1String("libunarr"), qPrintable(o.name));
    }
    QCOMPARE(taken, ours);
}

void TestRar29::solidPicked_data()
{
    QTest::addColumn<QList<int>>("pick");
    QTest::newRow("in order") << QList<int> { 0, 1, 2 };
    QTest::newRow("the last alone") << QList<int> { 2 };
    QTest::newRow("second and third") << QList<int> { 1, 2 };
    QTest::newRow("first and third") << QList<int> { 0, 2 };
}

void TestRar29::solidPicked()
{
    QFETCH(QList<int>, pick);
    // Entries 0-2 are the solid run's compressed files (the folders come after them).
    QTemporaryDir all;
    const auto full = Extract(Corpus("Rar.comment.rar"), all.path());
    QCOMPARE(full.last().code, int(EndArchive));
    QTemporaryDir some;
    const auto r = Extract(Corpus("Rar.comment.rar"), some.path(), {}, pick);
    QCOMPARE(r.size(), pick.size() + 1);
    for (int i = 0; i < pick.size(); ++i) {
        QVERIFY2(r.at(i).code == Success, qPrintable(r.at(i).error));
        QCOMPARE(r.at(i).decoder, QStringLiteral("rar29"));
        QString name = r.at(i).name;
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QByteArray got = ReadAll(some.path() + QLatin1Char('/') + name);
        QVERIFY(!got.isEmpty());
        QCOMPARE(got, ReadAll(all.path() + QLatin1Char('/') + name));
    }
}

void TestRar29::solidAcrossVolumes()
{
    // The three compressed entries of a real solid run, rewritten as a set of two volumes: the
    // second entry's packed bytes split between them.
    const QList<Packed> p = PackedEntries("Rar.comment.rar");
    QCOMPARE(p.size(), 3);
    for (const Packed& e : p)
        QVERIFY(!e.plain.isEmpty());
    const unsigned dict = p[0].flags & 0xe0;
    const unsigned mainFlags = 0x0001 | 0x0008; // volume, solid
    const auto entry = [&](const QByteArray& name, const Packed& e, const QByteArray& data, unsigned flags) {
        rarbytes::File f { name, data, flags | dict };
        f.method = 0x33;
        f.plain = e.plain;
        f.unpSizeOverride = e.plain.size();
        // A piece with another after it carries the CRC of its own packed bytes.
        if (flags & 0x02)
            f.crcOverride = qint64(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        return rarbytes::FileBlock(f);
    };
    const qsizetype half = p[1].data.size() / 2;
    QTemporaryDir tmp;
    const QString v1 = WriteBytes(tmp, "set.rar",
        rarbytes::Start(mainFlags) + entry("one.txt", p[0], p[0].data, 0)
            + entry("two.exe", p[1], p[1].data.left(half), 0x10 | 0x02) + rarbytes::End(0x0001));
    WriteBytes(tmp, "set.r00",
        rarbytes::Start(mainFlags) + entry("two.exe", p[1], p[1].data.mid(half), 0x10 | 0x01)
            + entry("three.jpg", p[2], p[2].data, 0x10) + rarbytes::End());
    ExtractPicks(
        v1, { "one.txt", "two.exe", "three.jpg" }, { p[0].plain, p[1].plain, p[2].plain }, QStringLiteral("rar29"));
}

void TestRar29::solidGroups_data()
{
    QTest::addColumn<QList<int>>("pick");
    QTest::newRow("all") << QList<int> {};
    QTest::newRow("the second group's solid entry alone") << QList<int> { 3 };
    QTest::newRow("one of each group") << QList<int> { 1, 3 };
    QTest::newRow("each group's first") << QList<int> { 0, 2 };
}

void TestRar29::solidGroups()
{
    QFETCH(QList<int>, pick);
    // A solid archive in two groups: an entry that is not solid starts the second one afresh,
    // with the same two streams as the first.
    const QList<Packed> p = PackedEntries("Rar.comment.rar");
    QCOMPARE(p.size(), 3);
    const unsigned dict = p[0].flags & 0xe0;
    const auto entry = [&](const QByteArray& name, const Packed& e, unsigned flags) {
        rarbytes::File f { name, e.data, flags | dict };
        f.method = 0x33;
        f.plain = e.plain;
        return rarbytes::FileBlock(f);
    };
    QTemporaryDir tmp;
    const QString arc = WriteBytes(tmp, "groups.rar",
        rarbytes::Start(0x0008) + entry("a1.txt", p[0], 0) + entry("a2.exe", p[1], 0x10) + entry("b1.txt", p[0], 0)
            + entry("b2.exe", p[1], 0x10) + rarbytes::End());
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    const auto r = Extract(arc, out, {}, pick);
    QCOMPARE(r.last().code, int(EndArchive));
    const QStringList names { "a1.txt", "a2.exe", "b1.txt", "b2.exe" };
    for (const Outcome& o : r.mid(0, r.size() - 1)) {
        QVERIFY2(o.code == Success, qPrintable(o.name + QLatin1String(": ") + o.error));
        QCOMPARE(o.decoder, QStringLiteral("rar29"));
        const int i = int(names.indexOf(o.name));
        QCOMPARE(Crc(ReadAll(out + QLatin1Char('/') + o.name)), Crc(p[i % 2].plain));
    }
    QCOMPARE(r.size() - 1, pick.isEmpty() ? 4 : int(pick.size()));
}

void TestRar29::encryptedAcrossVolumes_data()
{
    // Where the encrypted bytes are cut: inside a cipher block, so that a volume ends mid-block.
    QTest::addColumn<int>("cut");
    QTest::newRow("after 1 byte") << 1;
    QTest::newRow("mid block") << 1007;
    QTest::newRow("5 bytes before the end") << -5;
}

void TestRar29::encryptedAcrossVolumes()
{
    QFETCH(int, cut);
    // A compressed, encrypted entry of a real archive, rewritten as two volumes.
    QFile f(Corpus("Rar.encrypted_filesOnly.rar"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    Scanner sc;
    QCOMPARE(sc.open(MemorySource(bytes.toStdString())), int(Success));
    Entry e;
    QCOMPARE(sc.next(e), int(Success));
    QVERIFY(e.encrypted && e.crypt.saltLen == 8 && e.method != 0x30);
    const QByteArray enc = bytes.mid(qsizetype(e.dataOffset), qsizetype(e.packSize));
    const QByteArray salt(reinterpret_cast<const char*>(e.crypt.salt), 8);
    const qsizetype at = cut < 0 ? enc.size() + cut : cut;
    const auto piece = [&](const QByteArray& data, unsigned flags) {
        rarbytes::File p { "test.exe", data, flags | 0x04 | 0x400 | (e.rawFlags & 0xe0) };
        p.method = 0x33;
        p.salt = salt;
        p.unpSizeOverride = qint64(e.unpSize);
        p.crcOverride = (flags & 0x02) ? 0 : qint64(e.crc);
        return rarbytes::FileBlock(p);
    };
    QTemporaryDir tmp;
    const QString v1
        = WriteBytes(tmp, "enc.rar", rarbytes::Start(0x0001) + piece(enc.left(at), 0x02) + rarbytes::End(0x0001));
    WriteBytes(tmp, "enc.r00", rarbytes::Start(0x0001) + piece(enc.mid(at), 0x01) + rarbytes::End());
    for (const char* password : { "test", "wrong" }) {
        const QString out = tmp.filePath(QLatin1String("out-") + QLatin1String(password));
        QDir().mkpath(out);
        const auto r = Extract(v1, out, password);
        QCOMPARE(r.size(), 2);
        if (QByteArray(password) == "test") {
            QVERIFY2(r.at(0).code == Success, qPrintable(r.at(0).error));
            QCOMPARE(r.at(0).decoder, QStringLiteral("rar29"));
            QCOMPARE(ReadAll(out + "/test.exe").size(), qsizetype(e.unpSize));
        } else {
            QCOMPARE(r.at(0).code, int(BadPassword));
            QCOMPARE(FilesBelow(out), QStringList());
        }
    }
}

void TestRar29::written_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("why"); // a piece of the engine's reason when it fails

    QTest::newRow("literals and a match") << Written([](StreamWriter& w) {
        w.literal('a');
        w.literal('b');
        w.match3(2);
        w.end();
    }) << QByteArray("ababa") << int(Success)
                                          << QString();
    QTest::newRow("no end marker") << Written([](StreamWriter& w) {
        for (char c : QByteArray("abc"))
            w.literal(c);
        w.match3(3);
    }) << QByteArray("abcabc") << int(Success)
                                   << QString();
    QTest::newRow("distance before the start") << Written([](StreamWriter& w) {
        w.literal('a');
        w.literal('b');
        w.match3(4);
        w.end();
    }) << QByteArray("ababa") << int(BadData) << "before the start";
    QTest::newRow("ends early") << Written([](StreamWriter& w) {
        w.literal('a');
        w.end();
    }) << QByteArray("ab") << int(BadData)
                                << "";
    QTest::newRow("filter not standard") << Written([](StreamWriter& w) {
        w.filter(FilterCode(4), 0x80 | 0x20);
        for (char c : QByteArray("abcd"))
            w.literal(c);
        w.end();
    }) << QByteArray("abcd") << int(BadData)
                                         << "standard";
    QTest::newRow("filter block too long") << Written([](StreamWriter& w) {
        w.filter(FilterCode(0x100000), 0x80 | 0x20);
        w.literal('a');
        w.end();
    }) << QByteArray("a") << int(BadData) << "too long";
    QTest::newRow("filter number out of range") << Written([](StreamWriter& w) {
        CodeWriter c;
        c.number(5);
        w.filter(c.done(), 0x80);
        w.literal('a');
        w.end();
    }) << QByteArray("a") << int(BadData) << "filter number";
    {
        // The code of the lengths repeats a length before any was given.
        StreamWriter w;
        w.bits(0, 2);
        for (int i = 0; i < 20; ++i)
            w.bits(5, 4);
        w.bits(16, 5);
        w.bits(0, 3);
        QTest::newRow("table repeats first") << w.done() << QByteArray("a") << int(BadData) << "repeats";
    }
    {
        // Lengths that claim more codes than there are.
        StreamWriter w;
        w.bits(0, 2);
        for (int i = 0; i < 20; ++i)
            w.bits(1, 4);
        QTest::newRow("oversubscribed code") << w.done() << QByteArray("a") << int(BadData) << "bad table code";
    }
}

void TestRar29::written()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, plain);
    QFETCH(int, code);
    QFETCH(QString, why);
    QTemporaryDir tmp;
    const QString arc = WriteBytes(tmp, "w.rar", OneEntry(stream, plain));
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    const auto r = Extract(arc, out);
    QCOMPARE(r.size(), 2);
    QVERIFY2(r.at(0).code == code, qPrintable(r.at(0).error));
    QCOMPARE(r.at(0).decoder, QStringLiteral("rar29"));
    QVERIFY2(r.at(0).error.contains(why), qPrintable(r.at(0).error));
    if (code == Success)
        QCOMPARE(ReadAll(out + "/data.bin"), plain);
    else
        QCOMPARE(FilesBelow(out), QStringList());
}

void TestRar29::standardFilters_data()
{
    QTest::addColumn<int>("length"); // of the program
    QTest::addColumn<quint32>("crc");
    QTest::addColumn<QList<quint32>>("registers"); // r0, r1
    QTest::addColumn<QByteArray>("block"); // as packed
    QTest::addColumn<QByteArray>("plain"); // once filtered
    // A call 16 bytes ahead of the byte after it (offset 1 in the file) is stored absolute; a
    // negative address that stays inside the file gets the file size (16 MiB) added back.
    const QByteArray calls("\xe8\x10\x00\x00\x00\xe8\xfe\xff\xff\xff\xe9\x10\x00\x00\x00....", 19);
    QTest::newRow("e8") << 53 << 0xad576887u << QList<quint32> {} << calls
                        << QByteArray("\xe8\x0f\x00\x00\x00\xe8\xfe\xff\xff\x00\xe9\x10\x00\x00\x00....", 19);
    QTest::newRow("e8e9") << 57 << 0x3cd7e57eu << QList<quint32> {} << calls
                          << QByteArray("\xe8\x0f\x00\x00\x00\xe8\xfe\xff\xff\x00\xe9\x05\x00\x00\x00....", 19);
    // Delta: each byte is the one before it less the stored one, per channel; the channels are
    // stored one after the other.
    QTest::newRow("delta, 1 channel") << 29 << 0x0e06077du << QList<quint32> { 1 } << QByteArray(8, char(0xff))
                                      << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    QTest::newRow("delta, 2 channels") << 29 << 0x0e06077du << QList<quint32> { 2 }
                                       << QByteArray("\xff\xff\xff\xfe\xfe\xfe", 6)
                                       << QByteArray("\x01\x02\x02\x04\x03\x06", 6);
}

void TestRar29::standardFilters()
{
    QFETCH(int, length);
    QFETCH(quint32, crc);
    QFETCH(QList<quint32>, registers);
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, plain);
    const QByteArray program = ForgeProgram(length, crc);
    QCOMPARE(program.size(), length);
    CodeWriter code;
    code.number(1); // filter 0, new
    code.number(0); // its block starts at the next byte
    code.number(quint32(block.size()));
    quint8 flags = 0x80 | 0x20;
    if (!registers.isEmpty()) {
        flags |= 0x10;
        code.raw(registers.size() == 1 ? 1 : 3, 7); // which registers follow
        for (quint32 r : registers)
            code.number(r);
    }
    code.number(quint32(program.size()));
    code.bytes(program);
    const QByteArray stream = Written([&](StreamWriter& w) {
        w.filter(code.done(), flags);
        for (char b : block)
            w.literal(b);
        w.end();
    });
    QTemporaryDir tmp;
    const QString arc = WriteBytes(tmp, "f.rar", OneEntry(stream, plain));
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    const auto r = Extract(arc, out);
    QCOMPARE(r.size(), 2);
    QVERIFY2(r.at(0).code == Success, qPrintable(r.at(0).error));
    QCOMPARE(r.at(0).decoder, QStringLiteral("rar29"));
    QCOMPARE(ReadAll(out + "/data.bin"), plain);
}

void TestRar29::damaged_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("cut"); // bytes kept, -1 all
    QTest::addColumn<int>("flip"); // byte inverted, -1 none
    // PPMd: cut inside the model's first bytes and further on.
    QTest::newRow("ppmd cut in its header") << "test_read_format_rar_ppmd_lzss_conversion.rar" << 2 << -1;
    QTest::newRow("ppmd cut in the data") << "test_read_format_rar_ppmd_lzss_conversion.rar" << 3000 << -1;
    for (const char* file : { "test_read_format_rar_compress_normal.rar", "test_read_format_rar_filter.rar" }) {
        const QByteArray tag = QByteArray(file).contains("filter") ? "filters" : "lz";
        QTest::newRow((tag + " cut to 1 byte").constData()) << file << 1 << -1;
        QTest::newRow((tag + " cut in the tables").constData()) << file << 40 << -1;
        QTest::newRow((tag + " cut in half").constData()) << file << -2 << -1;
        QTest::newRow((tag + " cut before the end").constData()) << file << -3 << -1;
        QTest::newRow((tag + " table byte flipped").constData()) << file << -1 << 5;
        QTest::newRow((tag + " data byte flipped").constData()) << file << -1 << -2;
    }
}

void TestRar29::damaged()
{
    QFETCH(QString, file);
    QFETCH(int, cut);
    QFETCH(int, flip);
    const QList<Packed> p = PackedEntries(file, false);
    QVERIFY(!p.isEmpty());
    QByteArray data = p[0].data;
    const qsizetype n = data.size();
    if (cut == -2)
        data.truncate(n / 2);
    else if (cut == -3)
        data.truncate(n - 64);
    else if (cut >= 0)
        data.truncate(cut);
    const qsizetype at = flip == -2 ? n / 2 : flip;
    if (flip != -1)
        data[at] = char(~data[at]);
    QTemporaryDir tmp;
    rarbytes::File f { "data.bin", data, p[0].flags & 0xe0 };
    f.method = 0x33;
    f.unpSizeOverride = p[0].unpSize;
    f.crcOverride = p[0].crc;
    const QString arc = WriteBytes(tmp, "d.rar", rarbytes::Start() + rarbytes::FileBlock(f) + rarbytes::End());
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    const auto r = Extract(arc, out);
    QCOMPARE(r.size(), 2);
    QCOMPARE(r.at(0).code, int(BadData));
    // A PPMd block that fails gets a second opinion from libunarr; LZ streams stay with ours.
    if (!file.contains(QLatin1String("ppmd")))
        QCOMPARE(r.at(0).decoder, QStringLiteral("rar29"));
    QCOMPARE(FilesBelow(out), QStringList());
    QCOMPARE(r.at(1).code, int(EndArchive));
}

void TestRar29::crc_data()
{
    // The folded route takes whole 16-byte runs from 64 bytes on; zlib the rest.
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("offset");
    QTest::addColumn<quint32>("start");
    for (int size : { 0, 1, 63, 64, 65, 79, 80, 128, 1000, 65537 })
        for (int offset : { 0, 3 })
            QTest::addRow("%d bytes at %d", size, offset) << size << offset << quint32(size % 2 ? 0x12345678 : 0);
}

void TestRar29::crc()
{
    QFETCH(int, size);
    QFETCH(int, offset);
    QFETCH(quint32, start);
    QByteArray d(size + offset, '\0');
    std::mt19937 rnd { quint32(size) };
    for (char& c : d)
        c = char(rnd());
    const auto* p = reinterpret_cast<const Bytef*>(d.constData() + offset);
    QCOMPARE(Crc32(start, p, size_t(size)), quint32(crc32_z(start, p, size_t(size))));
}

void TestRar29::method15Corpus()
{
    // FILE1.TXT is packed with the 1.5 method, FILE2.TXT stored; the archive comment is packed
    // with the 1.5 method too.
    const QString arc = Corpus(QStringLiteral("rar15-comment.rar"));
    QTemporaryDir tmp;
    const auto r = Extract(arc, tmp.path());
    QCOMPARE(r.size(), 3);
    QCOMPARE(r.at(0).name, QStringLiteral("FILE1.TXT"));
    QVERIFY2(r.at(0).code == Success, qPrintable(r.at(0).error));
    QCOMPARE(r.at(0).decoder, QStringLiteral("rar15"));
    QCOMPARE(Crc(ReadAll(tmp.filePath("FILE1.TXT"))), QByteArray("e27f07a9"));
    QCOMPARE(r.at(1).code, int(Success));
    QCOMPARE(ReadAll(tmp.filePath("FILE2.TXT")), QByteArray("baaaar\r\n"));
    QCOMPARE(r.at(2).code, int(EndArchive));

    char comment[256] = {};
    RarOpenRecord o;
    o.ArcName = arc.toStdString();
    o.CmtBuf = comment;
    o.CmtBufSize = sizeof comment;
    RarHandle h = RAROpenArchive(o);
    RARCloseArchive(h);
    QCOMPARE(o.OpenResult, int(Success));
    QCOMPARE(o.CmtState, 1);
    QCOMPARE(QByteArray(comment), QByteArray("RARcomment -----"));
}

void TestRar29::method15Damaged_data()
{
    // The 7 packed bytes of the corpus entry, cut at each byte and with each byte inverted or
    // its top bit flipped (the last byte's low bit is padding, so that one is left alone).
    QTest::addColumn<int>("cut"); // bytes kept, -1 all
    QTest::addColumn<int>("flip"); // byte changed, -1 none
    QTest::addColumn<int>("mask");
    for (int cut = 0; cut < 7; ++cut)
        QTest::addRow("cut to %d", cut) << cut << -1 << 0;
    for (int at = 0; at < 7; ++at)
        for (int mask : { 0xff, 0x80 })
            QTest::addRow("byte %d xor %02x", at, mask) << -1 << at << mask;
}

void TestRar29::method15Damaged()
{
    QFETCH(int, cut);
    QFETCH(int, flip);
    QFETCH(int, mask);
    const QList<Packed> p = PackedEntries(QStringLiteral("rar15-comment.rar"), false);
    QCOMPARE(p.size(), 1); // FILE1.TXT; FILE2.TXT is stored
    QByteArray data = p[0].data;
    QCOMPARE(data.size(), 7);
    if (cut >= 0)
        data.truncate(cut);
    if (flip >= 0)
        data[flip] = char(data[flip] ^ mask);
    rarbytes::File entry { "data.bin", data, 0 };
    entry.method = 0x33;
    entry.unpVer = 15;
    entry.unpSizeOverride = p[0].unpSize;
    entry.crcOverride = p[0].crc;
    QTemporaryDir tmp;
    const QString arc = WriteBytes(tmp, "d.rar", rarbytes::Start() + rarbytes::FileBlock(entry) + rarbytes::End());
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    const auto r = Extract(arc, out);
    QCOMPARE(r.size(), 2);
    QCOMPARE(r.at(0).code, int(BadData));
    QCOMPARE(r.at(0).decoder, QStringLiteral("rar15"));
    QCOMPARE(FilesBelow(out), QStringList());
    QCOMPARE(r.at(1).code, int(EndArchive));
}

void TestRar29::method15SolidAcrossVolumes()
{
    // The corpus entry's 1.5 stream three times in one solid run, the second split between two
    // volumes: each later entry decodes from the state the earlier ones left (so its bytes
    // differ from the first's), whether the run is extracted whole or an entry is picked alone.
    // The expected bytes come from the decoder run straight through the three streams.
    const QList<Packed> p = PackedEntries(QStringLiteral("rar15-comment.rar"), false);
    QCOMPARE(p.size(), 1);
    const QByteArray stream = p[0].data;
    QList<QByteArray> plain;
    {
        struct Once final : PackedInput {
            QByteArray d;
            bool given = false;
            long long next(const uint8_t*& data) override
            {
                if (std::exchange(given, true))
                    return 0;
                data = reinterpret_cast<const uint8_t*>(d.constData());
                return d.size();
            }
        };
        Unpack15 d;
        for (int i = 0; i < 3; ++i) {
            Once in;
            in.d = stream;
            d.start(in, quint64(stream.size()), p[0].unpSize, 0, i > 0);
            QByteArray out;
            const uint8_t* run = nullptr;
            long long got;
            while ((got = d.next(run)) > 0)
                out.append(reinterpret_cast<const char*>(run), qsizetype(got));
            QCOMPARE(got, 0LL);
            plain.append(out);
        }
    }
    QCOMPARE(Crc(plain[0]), QByteArray("e27f07a9"));
    QVERIFY(plain[1] != plain[0]);

    const unsigned mainFlags = 0x0001 | 0x0008; // volume, solid
    const auto entry = [&](const QByteArray& name, int i, const QByteArray& data, unsigned flags) {
        rarbytes::File fb { name, data, flags };
        fb.method = 0x33;
        fb.unpVer = 15;
        fb.plain = plain[i];
        fb.unpSizeOverride = plain[i].size();
        if (flags & 0x02)
            fb.crcOverride = qint64(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        return rarbytes::FileBlock(fb);
    };
    QTemporaryDir tmp;
    const QString v1 = WriteBytes(tmp, "set.rar",
        rarbytes::Start(mainFlags) + entry("one.txt", 0, stream, 0) + entry("two.txt", 1, stream.left(3), 0x10 | 0x02)
            + rarbytes::End(0x0001));
    WriteBytes(tmp, "set.r00",
        rarbytes::Start(mainFlags) + entry("two.txt", 1, stream.mid(3), 0x10 | 0x01)
            + entry("three.txt", 2, stream, 0x10) + rarbytes::End());
    ExtractPicks(v1, { "one.txt", "two.txt", "three.txt" }, plain, QStringLiteral("rar15"));
}

QTEST_GUILESS_MAIN(TestRar29)
#include "tst_rar29.moc"
