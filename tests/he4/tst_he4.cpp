// The canonical Huffman stream HE4: the byte-exact streams of known inputs, round trips, and
// damaged or hostile streams, which must fail with a clear error and never allocate past the input.

#include "builders/he4/he4.h"
#include "common/error.h"

#include <QTest>
#include <random>

using namespace quill::he4;

namespace
{

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(uint8_t(b));
    return v;
}

std::vector<uint8_t> text(const char* s)
{
    return std::vector<uint8_t>(s, s + std::strlen(s));
}

QByteArray hex(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size())).toHex(' ');
}

std::vector<uint8_t> compressed(std::vector<uint8_t> v)
{
    const CompressStatus s = CompressHuffman(v);
    if (s != CompressStatus::Ok)
        qFatal("compression failed");
    return v;
}

// Byte counts that follow the Fibonacci numbers give a tree as deep as their number.
std::vector<uint8_t> fibonacciInput(int symbols)
{
    std::vector<uint8_t> v;
    uint64_t a = 1, b = 1;
    for (int s = 0; s < symbols; ++s) {
        v.insert(v.end(), size_t(a), uint8_t(s));
        const uint64_t c = a + b;
        a = b;
        b = c;
    }
    return v;
}

} // namespace

class TestHe4 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void knownStreams_data();
    void knownStreams();
    void refusedInputs_data();
    void refusedInputs();
    void decodingTables();
    void deepTreesAreLimited_data();
    void deepTreesAreLimited();
    void roundTrip_data();
    void roundTrip();
    void storedForm_data();
    void storedForm();
    void damagedStreams_data();
    void damagedStreams();
    void everyCutShortStreamFails();
    void everyFlippedByteIsCaughtOrDecodes();
};

void TestHe4::knownStreams_data()
{
    QTest::addColumn<std::vector<uint8_t>>("input");
    QTest::addColumn<std::vector<uint8_t>>("stream");
    QTest::newRow("abracadabra") << text("abracadabra")
                                 << bytes({ 0x48, 0x45, 0x34, 0x03, 0x01, 0x00, 0x04, 0x61, 0x62, 0x63, 0x64, 0x72,
                                        0x66, 0x31, 0x31, 0x0D, 0x4E, 0xAC, 0x9C });
    QTest::newRow("one byte is stored") << bytes({ 0x41 }) << bytes({ 0x48, 0x45, 0x30, 0x41 });
    QTest::newRow("one symbol") << text("AAAAA")
                                << bytes({ 0x48, 0x45, 0x34, 0x01, 0x01, 0x41, 0x41, 0x35, 0x0D, 0x00 });
    QTest::newRow("00 FF") << bytes({ 0x00, 0xFF })
                           << bytes({ 0x48, 0x45, 0x34, 0x01, 0x02, 0x00, 0xFF, 0xFF, 0x32, 0x0D, 0x40 });
    // The replacement rule, not the lowest index, settles equal weights: 62 and 63 merge first.
    QTest::newRow("ties") << text("aabbc")
                          << bytes({ 0x48, 0x45, 0x34, 0x02, 0x01, 0x02, 0x61, 0x62, 0x63, 0x63, 0x35, 0x0D, 0x2B });
}

void TestHe4::knownStreams()
{
    QFETCH(std::vector<uint8_t>, input);
    QFETCH(std::vector<uint8_t>, stream);
    std::vector<uint8_t> data = input;
    QCOMPARE(CompressHuffman(data), CompressStatus::Ok);
    QCOMPARE(hex(data), hex(stream));
    QCOMPARE(hex(DecompressHuffman(stream)), hex(input));
}

void TestHe4::refusedInputs_data()
{
    QTest::addColumn<std::vector<uint8_t>>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    std::vector<uint8_t> all;
    for (int r = 0; r < 3; ++r)
        for (int v = 0; v < 256; ++v)
            all.push_back(uint8_t(v));
    QTest::newRow("all 256 values equally")
        << all << int(CompressStatus::NotCompressible) << QStringLiteral("Ce code ne peut pas être compréssé");
    QTest::newRow("empty") << std::vector<uint8_t>() << int(CompressStatus::Empty)
                           << QStringLiteral("Le fichier est vide.");
}

void TestHe4::refusedInputs()
{
    QFETCH(std::vector<uint8_t>, input);
    QFETCH(int, status);
    QFETCH(QString, message);
    std::vector<uint8_t> data = input;
    const CompressStatus s = CompressHuffman(data);
    QCOMPARE(int(s), status);
    QCOMPARE(QString::fromStdString(CompressMessage(s)), message);
    QVERIFY(data == input);
}

void TestHe4::decodingTables()
{
    // abracadabra: a 0 (1 bit), b 100, c 101, d 110, r 111.
    const std::vector<uint8_t> header = bytes({ 0x03, 0x01, 0x00, 0x04, 0x61, 0x62, 0x63, 0x64, 0x72 });
    const BitPatterns enc = CreateBitPatterns(header, true);
    QCOMPARE(enc.BitCode.size(), size_t(256));
    QCOMPARE(enc.BitCode['a'], 0);
    QCOMPARE(enc.BitLen['a'], 1);
    QCOMPARE(enc.BitCode['r'], 7);
    QCOMPARE(enc.BitLen['r'], 3);
    QCOMPARE(enc.BitLen['z'], 0);
    const BitPatterns dec = CreateBitPatterns(header, false);
    QCOMPARE(dec.BitCode.size(), size_t(9)); // 0 to the largest value reached, 8
    QCOMPARE(dec.BitCode[0], int('a'));
    QCOMPARE(dec.BitCode[5], int('c'));
    QCOMPARE(dec.BitLen[6], 3);
    QCOMPARE(dec.BitLen[1], 0);

    // The 17-symbol Fibonacci input reaches the longest code the format holds.
    std::vector<uint8_t> deep = fibonacciInput(17);
    const std::vector<uint8_t> original = deep;
    QCOMPARE(CompressHuffman(deep), CompressStatus::Ok);
    QCOMPARE(int(deep[3]), 16);
    QVERIFY(DecompressHuffman(deep) == original);
}

// Text with a few bytes that occur once: the tree grows deeper than 16 levels.
std::vector<uint8_t> textWithRareBytes(size_t size)
{
    static const char* const words[] = { "le ", "de ", "archive ", "fichier ", "programme ", "les ", "une ", "\n",
        "entrée ", "dossier ", "taille ", "et ", "du ", "nom ", "(", ") ", "1", "2", "0", ", " };
    std::mt19937 rng(11);
    std::vector<uint8_t> v;
    while (v.size() < size) {
        // Zipf-like: the first words far more often than the last ones.
        const size_t w = size_t(std::min(19.0, std::floor(std::exp(std::uniform_real_distribution<>(0, 3)(rng))) - 1));
        v.insert(v.end(), words[w], words[w] + std::strlen(words[w]));
    }
    for (int b = 0; b < 12; ++b)
        v[size_t(b) * 997] = uint8_t(0x80 + b);
    return v;
}

void TestHe4::deepTreesAreLimited_data()
{
    QTest::addColumn<std::vector<uint8_t>>("input");
    // 18 Fibonacci counts make a tree 17 levels deep; 26 make one 25 deep.
    QTest::newRow("fibonacci 18") << fibonacciInput(18);
    QTest::newRow("fibonacci 26") << fibonacciInput(26);
    QTest::newRow("text with rare bytes") << textWithRareBytes(400000);
}

void TestHe4::deepTreesAreLimited()
{
    QFETCH(std::vector<uint8_t>, input);
    std::vector<uint8_t> data = input;
    QCOMPARE(CompressHuffman(data), CompressStatus::Ok);
    const unsigned m = data[3];
    QVERIFY(m >= 1 && m <= 16);
    // The lengths make a complete prefix code: the Kraft sum is exactly one.
    uint64_t kraft = 0;
    for (unsigned l = 1; l <= m; ++l)
        kraft += uint64_t(data[3 + l]) << (16 - l);
    QCOMPARE(kraft, uint64_t(1) << 16);
    QVERIFY(DecompressHuffman(data) == input);
}

void TestHe4::roundTrip_data()
{
    QTest::addColumn<std::vector<uint8_t>>("input");
    std::mt19937 rng(7);
    auto random = [&](size_t n, unsigned mask) {
        std::vector<uint8_t> v(n);
        for (uint8_t& b : v)
            b = uint8_t(rng() & mask);
        return v;
    };
    QTest::newRow("two bytes same") << text("zz");
    QTest::newRow("text") << text("Le vif renard brun saute par-dessus le chien paresseux, encore et encore.");
    QTest::newRow("random 128 values") << random(65536, 0x7F);
    QTest::newRow("few symbols 1 MiB") << random(1 << 20, 0x07);
    std::vector<uint8_t> skew = random(300000, 0xFF);
    for (size_t i = 0; i < skew.size(); i += 3)
        skew[i] = 0;
    QTest::newRow("skewed") << skew;
    QTest::newRow("one symbol 100000") << std::vector<uint8_t>(100000, 0x5A);
    std::vector<uint8_t> most(100000);
    for (uint8_t& b : most)
        b = uint8_t(rng() % 255);
    QTest::newRow("255 values") << most;
}

void TestHe4::roundTrip()
{
    QFETCH(std::vector<uint8_t>, input);
    std::vector<uint8_t> data = input;
    QCOMPARE(CompressHuffman(data), CompressStatus::Ok);
    uint8_t x = 0;
    for (uint8_t b : input)
        x ^= b;
    const uint8_t m = data[3];
    size_t symbols = 0;
    for (unsigned l = 1; l <= m; ++l)
        symbols += data[3 + l];
    QCOMPARE(data[4 + m + symbols], x); // the checksum field
    QVERIFY(DecompressHuffman(data) == input);
}

void TestHe4::storedForm_data()
{
    QTest::addColumn<std::vector<uint8_t>>("payload");
    QTest::addColumn<std::vector<uint8_t>>("decoded");
    QTest::newRow("one byte") << bytes({ 0x48, 0x45, 0x30, 0x41 }) << bytes({ 0x41 });
    QTest::newRow("nothing") << bytes({ 0x48, 0x45, 0x30 }) << std::vector<uint8_t>();
    QTest::newRow("several") << bytes({ 0x48, 0x45, 0x30, 0x00, 0x0D, 0xFF }) << bytes({ 0x00, 0x0D, 0xFF });
}

void TestHe4::storedForm()
{
    QFETCH(std::vector<uint8_t>, payload);
    QFETCH(std::vector<uint8_t>, decoded);
    QVERIFY(DecompressHuffman(payload) == decoded);
}

void TestHe4::damagedStreams_data()
{
    QTest::addColumn<std::vector<uint8_t>>("payload");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    const QString deadEnd = QString::fromUtf8(DeadEndMessage);
    const int n = ErrorNumber;
    const QString src = QStringLiteral("DecompressHuffman");
    const std::vector<uint8_t> good = compressed(text("abracadabra"));

    QTest::newRow("empty") << std::vector<uint8_t>() << 0 << src
                           << QStringLiteral("This is not a Huffman Compressed file");
    QTest::newRow("HX4") << text("HX4") << 0 << src << QStringLiteral("This is not a Huffman Compressed file");
    QTest::newRow("HE alone") << text("HE") << 0 << src << QStringLiteral("file corrupt or no Huffman compression");
    QTest::newRow("HE2") << text("HE2abc") << 0 << src << QStringLiteral("file corrupt or no Huffman compression");

    std::vector<uint8_t> sum = good;
    sum[12] ^= 1;
    QTest::newRow("checksum altered") << sum << n << QStringLiteral("Decompresshuffman")
                                      << QStringLiteral("Checksum is incorrect");
    QTest::newRow("M 0") << bytes({ 'H', 'E', '4', 0, 0x41, '1', 0x0D, 0x00 }) << n << src << deadEnd;
    QTest::newRow("M 17") << bytes({ 'H', 'E', '4', 17 }) << n << src << deadEnd;
    // Three codes of one bit cannot exist.
    QTest::newRow("over-full counts") << bytes({ 'H', 'E', '4', 1, 3, 'a', 'b', 'c', 0, '1', 0x0D, 0x00 }) << n << src
                                      << deadEnd;
    QTest::newRow("letters in the length")
        << bytes({ 'H', 'E', '4', 1, 1, 'A', 'A', '1', 'x', 0x0D, 0x00 }) << n << src << deadEnd;
    QTest::newRow("no length digits") << bytes({ 'H', 'E', '4', 1, 1, 'A', 'A', 0x0D, 0x00 }) << n << src << deadEnd;
    QTest::newRow("no carriage return") << bytes({ 'H', 'E', '4', 1, 1, 'A', 'A', '5' }) << n << src << deadEnd;
    // A length no stream of one byte can carry: refused before any allocation.
    QTest::newRow("huge length") << bytes({ 'H', 'E', '4', 1, 1, 'A', 'A', '9', '9', '9', '9', '9', '9', '9', '9', '9',
        '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9', 0x0D, 0x00 })
                                 << n << src << deadEnd;
    QTest::newRow("length past the bits")
        << bytes({ 'H', 'E', '4', 1, 1, 'A', 'A', '9', 0x0D, 0x00 }) << n << src << deadEnd;
    // One symbol with the code 0: a 1 bit matches no code.
    QTest::newRow("bits matching no code")
        << bytes({ 'H', 'E', '4', 1, 1, 'A', 'A', '2', 0x0D, 0x40 }) << n << src << deadEnd;
    // No symbol at all, yet one to decode.
    QTest::newRow("no symbols") << bytes({ 'H', 'E', '4', 2, 0, 0, 0, '1', 0x0D, 0x00 }) << n << src << deadEnd;
}

void TestHe4::damagedStreams()
{
    QFETCH(std::vector<uint8_t>, payload);
    QFETCH(int, number);
    QFETCH(QString, source);
    QFETCH(QString, message);
    try {
        DecompressHuffman(payload);
        QFAIL("decoded a damaged stream");
    } catch (const quill::Error& e) {
        QCOMPARE(int(e.number()), number);
        QCOMPARE(QString::fromStdString(e.source()), source);
        QCOMPARE(QString::fromStdString(e.description()), message);
    }
}

void TestHe4::everyCutShortStreamFails()
{
    std::vector<uint8_t> input(5000);
    std::mt19937 rng(3);
    for (uint8_t& b : input)
        b = uint8_t(rng() % 40);
    const std::vector<uint8_t> stream = compressed(input);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        const std::span<const uint8_t> part(stream.data(), cut);
        bool threw = false;
        try {
            DecompressHuffman(part);
        } catch (const quill::Error&) {
            threw = true;
        }
        QVERIFY2(threw, qPrintable(QStringLiteral("cut at %1 decoded").arg(cut)));
    }
}

void TestHe4::everyFlippedByteIsCaughtOrDecodes()
{
    // Damage anywhere gives an error or some output, never a crash; in the header it is caught.
    const std::vector<uint8_t> input = text("abracadabra abracadabra, the quick brown fox");
    const std::vector<uint8_t> stream = compressed(input);
    for (size_t at = 0; at < stream.size(); ++at)
        for (int bit = 0; bit < 8; ++bit) {
            std::vector<uint8_t> bad = stream;
            bad[at] ^= uint8_t(1 << bit);
            try {
                const std::vector<uint8_t> out = DecompressHuffman(bad);
                QVERIFY(out.size() <= bad.size() * 8);
            } catch (const quill::Error&) {
            }
        }
}

QTEST_APPLESS_MAIN(TestHe4)
#include "tst_he4.moc"
