// The HE2 codec: exact bytes of the known streams, every error of the decoder in its order,
// the decoder against a plain bit-by-bit one, and round trips of many kinds and sizes.

#include "builders/huffman_encode.h"
#include "common/error.h"
#include "stubs/huffman_decode.h"
#include "tests/huffman/huffman_reference.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <streambuf>
#include <sys/mman.h>

using namespace quill;

namespace
{

std::string fromBytes(const QByteArray& b)
{
    return std::string(b.constData(), size_t(b.size()));
}

QByteArray toBytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The decoder's outcome in one comparable form: "ok" + data, "cut" or the message.
struct Result {
    bool ok = false;
    std::string data;
    std::string error; // "cut" for the general error of a field that ends early
};

Result decodeCaught(std::string_view payload)
{
    Result r;
    try {
        r.data = HuffmanDecode(payload);
        r.ok = true;
    } catch (const Error& e) {
        if (e.number() == err::InvalidCall && e.source() == HuffmanDecodeSource)
            r.error = "cut";
        else if (e.number() == HuffmanDecodeErrorNumber && e.source() == HuffmanDecodeSource)
            r.error = e.description();
        else
            r.error = "unexpected error " + std::to_string(e.number()) + " " + e.source();
    }
    return r;
}

Result referenceResult(std::string_view payload)
{
    const reference::Outcome o = reference::decode(payload);
    Result r;
    r.ok = o.ok;
    r.data = o.data;
    r.error = o.ok ? "" : (o.cutShort ? "cut" : o.message);
    return r;
}

void compareWithReference(std::string_view payload)
{
    const Result fast = decodeCaught(payload);
    const Result slow = referenceResult(payload);
    QCOMPARE(QString::fromStdString(fast.error), QString::fromStdString(slow.error));
    QCOMPARE(fast.ok, slow.ok);
    QVERIFY(fast.data == slow.data);
}

// Inputs of a few kinds, the same on every run.
std::string makeInput(const QString& kind, size_t size)
{
    std::mt19937 rng(12345);
    std::string s;
    s.reserve(size);
    if (kind == "text") {
        static const char* words[] = { "le", "fichier", "archive", "de", "la", "compression", "et", "un", "dossier",
            "Extraire", "données", "les", "ZIP", "taille", "Octets", "nom", "est", "invalide", "à", "pour" };
        std::uniform_int_distribution<int> w(0, 19);
        std::uniform_int_distribution<int> punct(0, 15);
        while (s.size() < size) {
            s += words[w(rng)];
            const int p = punct(rng);
            s += p == 0 ? ".\n" : p == 1 ? ", " : " ";
        }
        s.resize(size);
    } else if (kind == "binary") {
        static const std::string elf = [] {
            QFile self(QCoreApplication::applicationFilePath());
            return self.open(QIODevice::ReadOnly) ? fromBytes(self.readAll()) : std::string();
        }();
        if (elf.empty())
            return {};
        while (s.size() < size)
            s.append(elf, 0, std::min(elf.size(), size - s.size()));
    } else if (kind == "random") {
        std::uniform_int_distribution<int> b(0, 255);
        for (size_t i = 0; i < size; ++i)
            s.push_back(char(b(rng)));
    } else if (kind == "single") {
        s.assign(size, 'Z');
    } else if (kind == "all256") {
        for (size_t i = 0; i < size; ++i)
            s.push_back(char(i * 7 % 256));
    } else if (kind == "skewed") {
        std::geometric_distribution<int> g(0.3);
        for (size_t i = 0; i < size; ++i)
            s.push_back(char(std::min(g(rng), 255)));
    }
    return s;
}

// A prefix code as deep as wanted: symbol i is i ones and a zero, the last symbol all ones.
HuffmanCodeBook chainCodes(int symbols)
{
    HuffmanCodeBook book;
    for (int i = 0; i < symbols; ++i) {
        const int length = i == symbols - 1 ? symbols - 1 : i + 1;
        book.length[i] = uint8_t(std::max(length, 1));
        for (int b = 0; b < std::min(i, length); ++b)
            book.bits[i][b / 64] |= uint64_t(1) << (b % 64);
    }
    if (symbols == 1)
        book.bits[0][0] = 1;
    return book;
}

// A seekable stream over one text that hands out another text once it has been rewound, as a
// file that changes between the encoder's two passes.
class ChangingBuf : public std::streambuf
{
public:
    ChangingBuf(std::string first, std::string second)
        : first_(std::move(first))
        , second_(std::move(second))
    {
        show(first_);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        const off_type base = dir == std::ios_base::beg ? 0
            : dir == std::ios_base::cur                 ? gptr() - eback()
                                                        : egptr() - eback();
        return seekpos(pos_type(base + off), std::ios_base::in);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        if (pos == pos_type(0) && reachedEnd_ && !switched_) {
            show(second_);
            switched_ = true;
        }
        if (off_type(pos) > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + off_type(pos), egptr());
        return pos;
    }

    int_type underflow() override
    {
        reachedEnd_ = true;
        return traits_type::eof();
    }

private:
    void show(std::string& s) { setg(s.data(), s.data(), s.data() + s.size()); }
    bool reachedEnd_ = false;
    bool switched_ = false;
    std::string first_;
    std::string second_;
};

// A stream that claims a size it never has to produce.
class HugeBuf : public std::streambuf
{
public:
    explicit HugeBuf(uint64_t size)
        : size_(size)
    {
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        at_ = dir == std::ios_base::end ? size_ + off : dir == std::ios_base::cur ? at_ + off : off;
        return pos_type(off_type(at_));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override
    {
        at_ = uint64_t(off_type(pos));
        return pos;
    }
    int_type underflow() override
    {
        ++reads_;
        return traits_type::eof();
    }

public:
    int reads_ = 0;

private:
    uint64_t size_;
    uint64_t at_ = 0;
};

} // namespace

class TestHuffman : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodeVectors_data();
    void encodeVectors();
    void decodeVectors_data();
    void decodeVectors();
    void decodeErrors_data();
    void decodeErrors();
    void cutAndAltered_data();
    void cutAndAltered();
    void roundTrip_data();
    void roundTrip();
    void deepCodes_data();
    void deepCodes();
    void deepestRealCodes();
    void blockEdges_data();
    void blockEdges();
    void streamChangesBetweenPasses();
    void oversizeRefused();
    void missingFile();
};

void TestHuffman::encodeVectors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("keepCoded");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray abra("abracadabra");
    QTest::newRow("empty") << QByteArray() << false << QByteArray::fromHex("4845300D");
    QTest::newRow("empty, kept") << QByteArray() << true << QByteArray::fromHex("4845300D");
    QTest::newRow("one byte") << QByteArray("a") << false << QByteArray::fromHex("4845300D61");
    QTest::newRow("one byte, kept") << QByteArray("a") << true << QByteArray::fromHex("4845320D330D61010161310D01");
    QTest::newRow("aaaa") << QByteArray("aaaa") << false << QByteArray::fromHex("4845300D61616161");
    QTest::newRow("aaaa, kept") << QByteArray("aaaa") << true << QByteArray::fromHex("4845320D330D61010100340D0F");
    QTest::newRow("ab, kept") << QByteArray("ab") << true << QByteArray::fromHex("4845320D360D61010062010103320D02");
    QTest::newRow("abracadabra, kept") << abra << true
                                       << QByteArray::fromHex(
                                              "4845320D 31350D 610100 620303 630301 640305 720307 66 31310D 76513B");
    QTest::newRow("abracadabra") << abra << false << QByteArray("HE0\rabracadabra");
    QTest::newRow("abracadabra x4") << abra.repeated(4) << false
                                    << QByteArray::fromHex(
                                           "4845320D 31350D 610100 620303 630301 640305 720307 00 34340D"
                                           "76513BBBA89D5DD4CE2E6A07");
    // 15 bytes coded in exactly 15: kept coded; 14 bytes would take 15: stored.
    QTest::newRow("coded as long as input")
        << QByteArray(15, 'a') << false << QByteArray::fromHex("4845320D330D610101 61 31350D FF7F");
    QTest::newRow("coded one byte longer") << QByteArray(14, 'a') << false << "HE0\r" + QByteArray(14, 'a');
    // 2/14 + 3/14 comes out one unit below 5/14 in double precision, so the merged node goes behind
    // the leaf of weight 5/14 instead of in front of it, and the codes follow.
    QTest::newRow("double-precision tie") << QByteArray("aaaabbbcccccdd") << true
                                          << QByteArray::fromHex("4845320D 31320D 610201 620307 630100 640303 01"
                                                                 "31340D 55FFC106");
}

void TestHuffman::encodeVectors()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, keepCoded);
    QFETCH(QByteArray, expected);
    const std::string in = fromBytes(input);
    QCOMPARE(toBytes(HuffmanEncode(in, keepCoded)).toHex(' '), expected.toHex(' '));

    // The two-pass stream encoder writes the same bytes.
    std::istringstream source(in);
    std::ostringstream sink;
    const uint64_t written = HuffmanEncodeStream(source, sink, keepCoded);
    QCOMPARE(toBytes(sink.str()).toHex(' '), expected.toHex(' '));
    QCOMPARE(written, uint64_t(expected.size()));

    QCOMPARE(toBytes(HuffmanDecode(fromBytes(expected))), input);
}

void TestHuffman::decodeVectors_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("two symbols") << QByteArray::fromHex("4845320D360D61010062010103320D02") << QByteArray("ab");
    QTest::newRow("stored, empty") << QByteArray("HE0\r") << QByteArray();
    QTest::newRow("stored, looks coded") << QByteArray("HE0\rHE2\r6\r") << QByteArray("HE2\r6\r");
    QTest::newRow("stored, binary") << QByteArray::fromHex("4845300D00FF0D0A") << QByteArray::fromHex("00FF0D0A");
    QTest::newRow("one symbol, high bits unread")
        << QByteArray::fromHex("4845320D330D61010100340D0F") << QByteArray("aaaa");
    QTest::newRow("one symbol, high bits set")
        << QByteArray::fromHex("4845320D330D61010100340DFF") << QByteArray("aaaa");
    QTest::newRow("length 0, codes ignored") << QByteArray::fromHex("4845320D360D61010062010100300D") << QByteArray();
    QTest::newRow("empty table, length 0") << QByteArray::fromHex("4845320D300D00300D") << QByteArray();
    QTest::newRow("leading zeros") << QByteArray::fromHex("4845320D 30360D 610100620101 03 3032 0D 02")
                                   << QByteArray("ab");
    // Checksum byte that is a carriage return or a digit is taken by position.
    QTest::newRow("checksum is CR") << QByteArray::fromHex("4845320D330D0D0101 0D 310D01") << QByteArray("\r");
    QTest::newRow("checksum is digit") << QByteArray::fromHex("4845320D330D310101 31 310D01") << QByteArray("1");
    // Tables the encoder never writes, taken as they come: a symbol given twice ...
    QTest::newRow("symbol twice") << QByteArray::fromHex("4845320D390D610100620101610100 00 340D0A")
                                  << QByteArray("abab");
    // ... a code through another symbol's leaf (the walk stops at the first leaf) ...
    QTest::newRow("code through a leaf") << QByteArray::fromHex("4845320D390D610100 620101 630203 61 330D06")
                                         << QByteArray("abb");
    // ... a later code for the same path replaces the symbol ...
    QTest::newRow("same code twice") << QByteArray::fromHex("4845320D390D610100 620101 630101 02 320D02")
                                     << QByteArray("ac");
    // ... and a root that is a leaf itself still has children to walk.
    QTest::newRow("root leaf with children")
        << QByteArray::fromHex("4845320D380D7A00 610100 620101 03 320D02") << QByteArray("ab");
}

void TestHuffman::decodeVectors()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);
    const std::string p = fromBytes(payload);
    QCOMPARE(toBytes(HuffmanDecode(p)), expected);
    compareWithReference(p);
}

void TestHuffman::decodeErrors_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("expected"); // a message, or "cut" for the general error

    const QString notHuffman = HuffmanMessage::NotHuffman;
    const QString header = HuffmanMessage::BadHeader;
    const QString shortStream = HuffmanMessage::StreamShort;
    const QString longStream = HuffmanMessage::StreamLong;
    const QString badData = HuffmanMessage::BadData;
    const QByteArray ab = QByteArray::fromHex("4845320D360D61010062010103320D02");
    auto withCount = [](const QByteArray& count) {
        return QByteArray::fromHex("4845320D360D610100620101 03") + count + "\r" + QByteArray::fromHex("02");
    };
    auto withTableLength
        = [](const QByteArray& t) { return "HE2\r" + t + "\r" + QByteArray::fromHex("610100620101 03 320D02"); };

    QTest::newRow("empty") << QByteArray() << notHuffman;
    QTest::newRow("three bytes") << QByteArray("HE2") << notHuffman;
    QTest::newRow("HE2 without CR") << QByteArray("HE2\n6\r") << notHuffman;
    QTest::newRow("lower case") << QByteArray("he0\rabc") << notHuffman;
    QTest::newRow("other signature") << QByteArray("HE4\r6\r") << notHuffman;
    QTest::newRow("no CR after signature") << QByteArray("HE2\r6") << notHuffman;
    QTest::newRow("HE2 CR alone") << QByteArray("HE2\r") << notHuffman;

    QTest::newRow("table length empty") << withTableLength("") << header;
    QTest::newRow("table length letters") << withTableLength("six") << header;
    QTest::newRow("table length signed") << withTableLength("+6") << header;
    QTest::newRow("table length negative") << withTableLength("-6") << header;
    QTest::newRow("table length blank") << withTableLength(" 6") << header;
    QTest::newRow("table length fraction") << withTableLength("6.0") << header;
    QTest::newRow("table length 2^31") << withTableLength("2147483648") << header;
    QTest::newRow("table length 20 digits") << withTableLength("99999999999999999999") << header;
    QTest::newRow("table length above 256 entries") << withTableLength("8705") << header;
    {
        // 257 entries of one-byte codes: more than the encoder can write.
        QByteArray table;
        for (int i = 0; i < 257; ++i)
            table += QByteArray::fromHex("610100");
        QTest::newRow("257 entries") << "HE2\r" + QByteArray::number(table.size()) + "\r" + table + QByteArray(1, '\0')
                + "0\r" << header;
        QByteArray full;
        for (int i = 0; i < 256; ++i)
            full += QByteArray::fromHex("610100");
        QTest::newRow("256 entries, cut after table")
            << "HE2\r" + QByteArray::number(full.size()) + "\r" + full << "cut";
    }

    QTest::newRow("count empty") << withCount("") << header;
    QTest::newRow("count letters") << withCount("two") << header;
    QTest::newRow("count negative") << withCount("-2") << header;
    QTest::newRow("count 2^31") << withCount("2147483648") << header;
    QTest::newRow("no CR after checksum") << QByteArray::fromHex("4845320D360D61010062010103 32") << header;
    QTest::newRow("count huge, stream tiny") << withCount("2147483647") << shortStream;

    QTest::newRow("one byte extra") << ab + QByteArray(1, '\0') << longStream;
    QTest::newRow("one byte missing") << ab.left(ab.size() - 1) << shortStream;
    QTest::newRow("checksum changed") << QByteArray::fromHex("4845320D360D61010062010104320D02") << badData;
    // Extra bytes are found before the checksum is looked at.
    QTest::newRow("extra byte and bad checksum")
        << QByteArray::fromHex("4845320D360D61010062010104320D0200") << longStream;

    // Root that is only a leaf: the first bit finds no child.
    QTest::newRow("root leaf, no children") << QByteArray::fromHex("4845320D320D6100 61 310D01") << header;
    QTest::newRow("empty table, one symbol") << QByteArray::fromHex("4845320D300D 61 310D01") << header;
    QTest::newRow("empty table, no stream") << QByteArray::fromHex("4845320D300D 61 310D") << shortStream;
    // Only the code 0 exists: a 1 bit has no child, found in the last byte before the stream ends.
    QTest::newRow("missing child in last byte") << QByteArray::fromHex("4845320D330D610100 61 31300D 0002") << header;
    // ... while running out of bits comes first when the bad bit lies beyond the stream.
    QTest::newRow("stream ends before the bad bit")
        << QByteArray::fromHex("4845320D330D610100 61 31300D 00") << shortStream;
    QTest::newRow("empty stream, count 0, checksum 1") << QByteArray::fromHex("4845320D300D01300D") << badData;
    QTest::newRow("empty table, count 0, stream byte") << QByteArray::fromHex("4845320D300D00300D00") << longStream;

    // Fields that end early.
    QTest::newRow("table longer than payload") << QByteArray::fromHex("4845320D360D610100") << "cut";
    QTest::newRow("entry without length") << QByteArray::fromHex("4845320D310D61 00300D") << "cut";
    QTest::newRow("entry without code byte") << QByteArray::fromHex("4845320D320D6101 00300D") << "cut";
    QTest::newRow("long code cut") << QByteArray::fromHex("4845320D330D6109FF 00300D") << "cut";
    QTest::newRow("no checksum byte") << QByteArray::fromHex("4845320D360D610100620101") << "cut";
}

void TestHuffman::decodeErrors()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, expected);
    const std::string p = fromBytes(payload);
    const Result r = decodeCaught(p);
    QVERIFY(!r.ok);
    QCOMPARE(QString::fromStdString(r.error), expected);
    compareWithReference(p);
}

void TestHuffman::cutAndAltered_data()
{
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("abracadabra") << toBytes(HuffmanEncode(std::string("abracadabra"), true));
    QTest::newRow("text") << toBytes(HuffmanEncode(makeInput("text", 700), true));
    QTest::newRow("skewed") << toBytes(HuffmanEncode(makeInput("skewed", 900), true));
    QTest::newRow("deep codes") << toBytes(
        HuffmanWriteCoded(std::string("\x00\x05\x09\x0b\x01\x0a\x00\x0b", 8), chainCodes(12)));
    QTest::newRow("one symbol") << toBytes(HuffmanEncode(std::string(40, 'q'), true));
}

// Every prefix and every one-byte change of a valid stream decodes, or fails exactly as the plain
// decoder does: one of the five messages or the general error, never anything else.
void TestHuffman::cutAndAltered()
{
    QFETCH(QByteArray, payload);
    const std::string full = fromBytes(payload);
    for (size_t len = 0; len <= full.size(); ++len)
        compareWithReference(std::string_view(full).substr(0, len));
    std::mt19937 rng(7);
    for (size_t i = 0; i < full.size(); ++i) {
        std::string changed = full;
        for (int k = 0; k < 3; ++k) {
            changed[i] = char(rng());
            compareWithReference(changed);
        }
    }
}

void TestHuffman::roundTrip_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("keepCoded");

    const char* kinds[] = { "text", "binary", "random", "single", "all256", "skewed" };
    const int sizes[] = { 0, 1, 2, 7, 8, 9, 63, 255, 1000, 4099, 65537, 1 << 20, 3 << 20 };
    for (const char* kind : kinds)
        for (int size : sizes)
            for (bool keep : { false, true })
                QTest::addRow("%s %d%s", kind, size, keep ? " kept" : "") << QString(kind) << size << keep;
}

void TestHuffman::roundTrip()
{
    QFETCH(QString, kind);
    QFETCH(int, size);
    QFETCH(bool, keepCoded);
    const std::string input = makeInput(kind, size_t(size));
    QCOMPARE(input.size(), size_t(size));

    const std::string stream = HuffmanEncode(input, keepCoded);
    QVERIFY(HuffmanDecode(stream) == input);
    const bool stored = stream.compare(0, 4, "HE0\r") == 0;
    if (size == 0)
        QVERIFY(stream == "HE0\r");
    else if (keepCoded)
        QVERIFY(!stored);
    else
        QVERIFY(stream.size() <= input.size() + 4);
    if (kind == "random" && size >= 65537)
        QVERIFY(stored || keepCoded); // random bytes never shrink

    std::istringstream source(input);
    std::ostringstream sink;
    HuffmanEncodeStream(source, sink, keepCoded);
    QVERIFY(sink.str() == stream);

    if (size <= 65537)
        compareWithReference(stream);
}

void TestHuffman::deepCodes_data()
{
    QTest::addColumn<int>("symbols");
    QTest::addColumn<int>("length");
    for (int s : { 1, 2, 15, 29, 30, 56, 57, 58, 65, 100, 255, 256 })
        QTest::addRow("%d symbols", s) << s << 3000;
    // Long codes met again and again across the decoder's output blocks.
    for (int s : { 14, 24, 40 })
        QTest::addRow("%d symbols, 40000 long", s) << s << 40000;
}

// Codes longer than the encoder's 56-bit fast path and than both decoder tables, up to 255 bits.
void TestHuffman::deepCodes()
{
    QFETCH(int, symbols);
    QFETCH(int, length);
    const HuffmanCodeBook codes = chainCodes(symbols);
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> pick(0, symbols - 1);
    std::string input;
    for (int i = 0; i < length; ++i)
        input.push_back(char(pick(rng)));
    input.push_back(char(symbols - 1)); // the longest code at the very end of the stream
    const std::string stream = HuffmanWriteCoded(input, codes);
    QVERIFY(HuffmanDecode(stream) == input);
    compareWithReference(stream);

    std::string cut = stream;
    cut.pop_back();
    QCOMPARE(QString::fromStdString(decodeCaught(cut).error), QString(HuffmanMessage::StreamShort));
}

// Fibonacci counts give the deepest tree an input below 2^31 bytes can have: 44 byte values, codes
// past the encoder's two-codes-per-flush width. The code must stay complete (Kraft sum 1).
void TestHuffman::deepestRealCodes()
{
    std::array<uint32_t, 256> counts {};
    uint64_t a = 1, b = 1, total = 0;
    for (int v = 0; v < 44; ++v) {
        counts[v] = uint32_t(a);
        total += a;
        const uint64_t next = a + b;
        a = b;
        b = next;
    }
    QVERIFY(total <= HuffmanMaxInput);
    const HuffmanCodeBook codes = HuffmanBuildCodes(counts);
    int longest = 0;
    double kraft = 0;
    for (int v = 0; v < 256; ++v) {
        QCOMPARE(codes.length[v] > 0, v < 44);
        longest = std::max<int>(longest, codes.length[v]);
        if (codes.length[v])
            kraft += std::ldexp(1.0, -codes.length[v]);
    }
    QVERIFY(longest > 28);
    QCOMPARE(kraft, 1.0);

    std::string sample;
    for (int i = 0; i < 5000; ++i)
        sample.push_back(char(i * 31 % 44));
    const std::string stream = HuffmanWriteCoded(sample, codes);
    QVERIFY(HuffmanDecode(stream) == sample);
    compareWithReference(stream);
}

void TestHuffman::blockEdges_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("size");
    for (const char* kind : { "text", "skewed" })
        for (int size : { 16383, 16384, 16385, 16400, 32768, 50001 })
            QTest::addRow("%s %d", kind, size) << QString(kind) << size;
}

// Sizes around the decoder's output blocks: the whole input comes back, and a checksum or a
// length that does not match is still caught past the first block.
void TestHuffman::blockEdges()
{
    QFETCH(QString, kind);
    QFETCH(int, size);
    const std::string input = makeInput(kind, size_t(size));
    const std::string stream = HuffmanEncode(input, true);
    QVERIFY(HuffmanDecode(stream) == input);

    // The checksum byte follows the table; the length line follows the checksum.
    const size_t cr = stream.find('\r', 4);
    const size_t table = std::stoul(stream.substr(4, cr - 4));
    const size_t checksumAt = cr + 1 + table;
    std::string altered = stream;
    altered[checksumAt] = char(altered[checksumAt] ^ 0x40);
    QCOMPARE(QString::fromStdString(decodeCaught(altered).error), QString(HuffmanMessage::BadData));
    compareWithReference(altered);

    // One symbol fewer than coded: the stream is left with bits over.
    const size_t lengthEnd = stream.find('\r', checksumAt + 1);
    std::string shorter = stream.substr(0, checksumAt + 1) + std::to_string(size - 1) + stream.substr(lengthEnd);
    compareWithReference(shorter);
}

void TestHuffman::streamChangesBetweenPasses()
{
    // Same length, a byte value the first pass never saw.
    {
        ChangingBuf buf("abracadabra", "abracadabrz");
        std::istream in(&buf);
        std::ostringstream out;
        QVERIFY_THROWS_EXCEPTION(Error, HuffmanEncodeStream(in, out, true));
    }
    // Grown by one byte.
    {
        ChangingBuf buf("abracadabra", "abracadabraa");
        std::istream in(&buf);
        std::ostringstream out;
        QVERIFY_THROWS_EXCEPTION(Error, HuffmanEncodeStream(in, out, false));
    }
    // Same bytes in another order: the header still fits, the stream is consistent.
    {
        ChangingBuf buf("abracadabra", "arbadacarba");
        std::istream in(&buf);
        std::ostringstream out;
        HuffmanEncodeStream(in, out, true);
        QCOMPARE(HuffmanDecode(out.str()), std::string("arbadacarba"));
    }
}

void TestHuffman::oversizeRefused()
{
    // The stream reports 2^31 bytes: refused before anything is read or written.
    HugeBuf buf(uint64_t(1) << 31);
    std::istream in(&buf);
    std::ostringstream out;
    try {
        HuffmanEncodeStream(in, out, false);
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.number(), err::Overflow);
    }
    QCOMPARE(buf.reads_, 0);
    QVERIFY(out.str().empty());

    // In memory: 2^31 bytes of untouched, unbacked pages.
    const size_t size = size_t(1) << 31;
    void* pages = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pages == MAP_FAILED)
        QSKIP("cannot reserve 2 GiB of address space");
    const std::string_view huge(static_cast<const char*>(pages), size);
    try {
        HuffmanEncode(huge, false);
        munmap(pages, size);
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.number(), err::Overflow);
    }
    QVERIFY_THROWS_EXCEPTION(Error, HuffmanWriteCoded(huge, chainCodes(2)));
    munmap(pages, size);
}

void TestHuffman::missingFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::ostringstream out;
    try {
        HuffmanEncodeFile((dir.path() + "/absent").toStdString(), out, false);
        QFAIL("no error");
    } catch (const Error& e) {
        QCOMPARE(e.number(), err::FileNotFound);
    }

    // And a real file gives the in-memory bytes.
    const std::string input = makeInput("text", 200000);
    const std::string path = (dir.path() + "/text").toStdString();
    std::ofstream(path, std::ios::binary) << input;
    std::ostringstream sink;
    HuffmanEncodeFile(path, sink, false);
    QVERIFY(sink.str() == HuffmanEncode(input, false));
}

QTEST_GUILESS_MAIN(TestHuffman)
#include "tst_huffman.moc"
