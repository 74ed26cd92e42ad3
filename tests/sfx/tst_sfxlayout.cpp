// The self-extractor layout: the exact trailer bytes, the stubs' way of reading lines, and the
// checks that keep a hostile trailer from naming a file outside the destination or asking for
// more bytes than the program holds.

#include "common/error.h"
#include "common/sfxlayout.h"

#include <QTest>

#include <string>
#include <vector>

using namespace quill;
using namespace std::string_literals;

namespace
{

// A stub, the trailer lines as given (each ended by CR LF), then the payload bytes.
std::string program(const std::vector<std::string>& lines, const std::string& payloads = {},
    const std::string& stub = "\x7f"
                              "ELF stub bytes\r\nwith lines\rof its own\n"s)
{
    std::string out = stub + "\r\n";
    for (const std::string& l : lines)
        out += l + "\r\n";
    return out + payloads;
}

std::vector<std::string> trailerLines(
    const std::vector<std::string>& names, const std::vector<std::string>& sizes, const std::string& count = {})
{
    std::vector<std::string> l { "-=#NOOFFILES#=-", count.empty() ? std::to_string(names.size()) : count,
        "-=#FILNAME#=-" };
    l.insert(l.end(), names.begin(), names.end());
    l.push_back("-=#LOFS#=-");
    l.insert(l.end(), sizes.begin(), sizes.end());
    l.push_back("-=#SELFEXTRACT#=-");
    return l;
}

// The error number a call ends with, or 0.
template<class F> long errorOf(F&& f)
{
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

} // namespace

class TestSfxLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trailerBytes();
    void writerRefuses_data();
    void writerRefuses();
    void lines();
    void markerMustBeWholeLine();
    void roundTrip();
    void listingRefused_data();
    void listingRefused();
    void payloadsRefused_data();
    void payloadsRefused();
    void markerAsStoredName();
    void fileSource();
};

void TestSfxLayout::trailerBytes()
{
    const std::string t = SfxWriteTrailer({ "docs.zip" }, { 1004 });
    QCOMPARE(
        t, "\r\n-=#NOOFFILES#=-\r\n1\r\n-=#FILNAME#=-\r\ndocs.zip\r\n-=#LOFS#=-\r\n1004\r\n-=#SELFEXTRACT#=-\r\n"s);
    QCOMPARE(
        SfxWriteTrailer({}, {}), "\r\n-=#NOOFFILES#=-\r\n0\r\n-=#FILNAME#=-\r\n-=#LOFS#=-\r\n-=#SELFEXTRACT#=-\r\n"s);
}

void TestSfxLayout::writerRefuses_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("CR") << QByteArray("a\rb");
    QTest::newRow("LF") << QByteArray("a\nb");
    QTest::newRow("CR LF") << QByteArray("a.txt\r\n5");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("dot") << QByteArray(".");
    QTest::newRow("dot dot") << QByteArray("..");
    QTest::newRow("slash") << QByteArray("a/b");
    QTest::newRow("backslash") << QByteArray("a\\b");
    QTest::newRow("NUL") << QByteArray("a\0b", 3);
}

void TestSfxLayout::writerRefuses()
{
    QFETCH(QByteArray, name);
    const std::string n = name.toStdString();
    QVERIFY(!SfxNameIsSafe(n));
    QCOMPARE(errorOf([&] { SfxWriteTrailer({ "ok.txt", n }, { 1, 2 }); }), SfxBadTrailer);
}

void TestSfxLayout::lines()
{
    // CR ends a line, an LF right behind it goes with it, a lone LF stays in the line, and the
    // last line may end without CR.
    const std::string bytes = "one\r\ntwo\rthree\nstill\r\r\nlast";
    SfxMemorySource src(bytes);
    SfxLineReader r(src);
    std::vector<std::string> got;
    std::string line;
    while (r.next(line))
        got.push_back(line);
    QCOMPARE(got, (std::vector<std::string> { "one", "two", "three\nstill", "", "last" }));
    QCOMPARE(r.position(), uint64_t(bytes.size()));

    // A CR LF split across the reader's chunks is still one line end.
    std::string big(64 * 1024 - 1, 'x');
    big += "\r\nnext";
    SfxMemorySource src2(big);
    SfxLineReader r2(src2);
    bool longer = false;
    QVERIFY(r2.next(line, 10, &longer));
    QVERIFY(longer);
    QCOMPARE(line.size(), size_t(10));
    QVERIFY(r2.next(line, 10, &longer));
    QCOMPARE(line, "next"s);
    QVERIFY(!longer);
    QVERIFY(!r2.next(line));
}

void TestSfxLayout::markerMustBeWholeLine()
{
    // Markers inside other lines, in other letter case or followed by a NUL are not markers.
    const std::string stub = "xx-=#NOOFFILES#=-\r-=#noofFILES#=-\r-=#NOOFFILES#=-\0\r"s;
    const std::string bytes = program(trailerLines({ "a" }, { "4" }), "HE0\rZ", stub);
    SfxMemorySource src(bytes);
    const SfxListing l = SfxReadListing(src);
    QCOMPARE(l.names, std::vector<std::string> { "a" });
    QCOMPARE(errorOf([&] {
        SfxMemorySource s(stub);
        SfxReadListing(s);
    }),
        err::InputPastEnd);
}

void TestSfxLayout::roundTrip()
{
    const std::vector<std::string> names { "a.txt", "b b.bin", "é.txt" };
    const std::string payloads = "HE0\r"
                                 "HE0\rx"
                                 "HE0\ryz";
    const std::string bytes = "stub\r\n-=#LOFS#=-"s + SfxWriteTrailer(names, { 4, 5, 6 }) + payloads;
    SfxMemorySource src(bytes);
    const SfxListing l = SfxReadListing(src);
    QCOMPARE(l.names, names);
    QCOMPARE(l.sizeTexts, (std::vector<std::string> { "4", "5", "6" }));
    const auto p = SfxLocatePayloads(src, l);
    QCOMPARE(p.size(), size_t(3));
    QCOMPARE(bytes.substr(p[0].offset, p[0].size), "HE0\r"s);
    QCOMPARE(bytes.substr(p[1].offset, p[1].size), "HE0\rx"s);
    QCOMPARE(bytes.substr(p[2].offset, p[2].size), "HE0\ryz"s);
    QCOMPARE(p[2].offset + p[2].size, uint64_t(bytes.size()));
}

void TestSfxLayout::listingRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<long>("error");
    auto row = [](const char* tag, const std::vector<std::string>& lines, long error) {
        const std::string p = program(lines);
        QTest::newRow(tag) << QByteArray(p.data(), qsizetype(p.size())) << error;
    };
    row("bare stub", {}, err::InputPastEnd);
    row("no names marker", { "-=#NOOFFILES#=-", "1" }, err::InputPastEnd);
    row("count missing", { "-=#NOOFFILES#=-" }, err::InputPastEnd);
    row("names cut short", { "-=#NOOFFILES#=-", "3", "-=#FILNAME#=-", "a" }, err::InputPastEnd);
    row("no sizes marker", { "-=#NOOFFILES#=-", "1", "-=#FILNAME#=-", "a" }, err::InputPastEnd);
    row("sizes cut short", { "-=#NOOFFILES#=-", "2", "-=#FILNAME#=-", "a", "b", "-=#LOFS#=-", "1" }, err::InputPastEnd);
    row("count not a number", trailerLines({ "a" }, { "4" }, "un"), SfxBadTrailer);
    row("count negative", trailerLines({ "a" }, { "4" }, "-1"), SfxBadTrailer);
    row("count empty", { "-=#NOOFFILES#=-", "", "-=#FILNAME#=-", "-=#LOFS#=-", "-=#SELFEXTRACT#=-" }, SfxBadTrailer);
    row("count 32768", trailerLines({ "a" }, { "4" }, "32768"), SfxBadTrailer);
    row("count 10^9", trailerLines({ "a" }, { "4" }, "1000000000"), SfxBadTrailer);
    row("count 10^30", trailerLines({ "a" }, { "4" }, "1000000000000000000000000000000"), SfxBadTrailer);
    row("parent", trailerLines({ "../x" }, { "4" }), SfxBadTrailer);
    row("absolute", trailerLines({ "/etc/x" }, { "4" }), SfxBadTrailer);
    row("folder", trailerLines({ "a/b" }, { "4" }), SfxBadTrailer);
    row("backslash", trailerLines({ "a\\b" }, { "4" }), SfxBadTrailer);
    row("dot", trailerLines({ "." }, { "4" }), SfxBadTrailer);
    row("dot dot", trailerLines({ "ok", ".." }, { "4", "4" }), SfxBadTrailer);
    row("empty name", trailerLines({ "" }, { "4" }), SfxBadTrailer);
    row("NUL", trailerLines({ "a\0b"s }, { "4" }), SfxBadTrailer);
    row("long name", trailerLines({ std::string(SfxMaxLine + 1, 'n') }, { "4" }), SfxBadTrailer);
}

void TestSfxLayout::listingRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(long, error);
    SfxMemorySource src(std::string_view(bytes.constData(), size_t(bytes.size())));
    QCOMPARE(errorOf([&] { SfxReadListing(src); }), error);
}

void TestSfxLayout::payloadsRefused_data()
{
    QTest::addColumn<QStringList>("sizes");
    QTest::addColumn<QByteArray>("payloads");
    QTest::addColumn<long>("error");
    QTest::newRow("fits exactly") << QStringList { "4", "5" } << QByteArray("HE0\rHE0\rx") << 0L;
    QTest::newRow("one byte short") << QStringList { "4", "6" } << QByteArray("HE0\rHE0\rx") << long(err::InputPastEnd);
    QTest::newRow("10^12") << QStringList { "1000000000000", "1" } << QByteArray("HE0\rx") << long(err::InputPastEnd);
    QTest::newRow("sum overflows") << QStringList { "18446744073709551615", "18446744073709551615" }
                                   << QByteArray("HE0\r") << long(err::InputPastEnd);
    QTest::newRow("twenty digits") << QStringList { "99999999999999999999", "1" } << QByteArray("x")
                                   << long(err::InputPastEnd);
    QTest::newRow("not a number") << QStringList { "4", "cinq" } << QByteArray("HE0\rHE0\rx") << SfxTypeMismatch;
    QTest::newRow("sign") << QStringList { "+4", "5" } << QByteArray("HE0\rHE0\rx") << SfxTypeMismatch;
    QTest::newRow("empty") << QStringList { "", "5" } << QByteArray("HE0\rHE0\rx") << SfxTypeMismatch;
}

void TestSfxLayout::payloadsRefused()
{
    QFETCH(QStringList, sizes);
    QFETCH(QByteArray, payloads);
    QFETCH(long, error);
    std::vector<std::string> s;
    for (const QString& t : sizes)
        s.push_back(t.toStdString());
    const std::string bytes = program(trailerLines({ "a", "b" }, s), payloads.toStdString());
    SfxMemorySource src(bytes);
    const SfxListing l = SfxReadListing(src);
    QCOMPARE(errorOf([&] { SfxLocatePayloads(src, l); }), error);

    // Without the payload marker nothing is found either.
    const std::string noMarker = bytes.substr(0, bytes.find("-=#SELFEXTRACT#=-"));
    SfxMemorySource src2(noMarker);
    QCOMPARE(errorOf([&] { SfxLocatePayloads(src2, SfxReadListing(src2)); }), long(err::InputPastEnd));
}

void TestSfxLayout::markerAsStoredName()
{
    // A file stored under the payload marker's spelling does not move the payloads.
    const std::string bytes = program(trailerLines({ "-=#SELFEXTRACT#=-" }, { "5" }), "HE0\rz");
    SfxMemorySource src(bytes);
    const SfxListing l = SfxReadListing(src);
    QCOMPARE(l.names, std::vector<std::string> { "-=#SELFEXTRACT#=-" });
    const auto p = SfxLocatePayloads(src, l);
    QCOMPARE(bytes.substr(p[0].offset), "HE0\rz"s);
}

void TestSfxLayout::fileSource()
{
    QCOMPARE(errorOf([] { SfxFileSource s("/nonexistent/quill/sfx"); }), long(err::FileNotFound));
    QCOMPARE(errorOf([] { SfxFileSource s("/"); }), long(err::PathFileAccess));
}

QTEST_APPLESS_MAIN(TestSfxLayout)
#include "tst_sfxlayout.moc"
