// The shared build of a self-extracting program, without a window: the exact bytes it writes, its
// private temporary folder, and what it leaves when it fails.

#include "builders/selfpak/sfxbuild.h"
#include "common/error.h"
#include "stubs/huffman_decode.h"
#include "tests/sfx/sfxfixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace quill;
using namespace sfxtest;

namespace
{

std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace

class TestSfxBuild : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void layout_data();
    void layout();
    void replacesOutput();
    void refusedBeforeWork_data();
    void refusedBeforeWork();
    void failureLeavesNothing_data();
    void failureLeavesNothing();
    void statusLine();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QTemporaryDir> tmp_; // TMPDIR during the test
    QByteArray oldTmp_;
    QString stub_;

    QString path(const QString& name) const { return dir_->filePath(name); }
};

void TestSfxBuild::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid() && tmp_->isValid());
    oldTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp_->path()));
    QVERIFY(QDir(dir_->path()).mkdir("src"));
    QVERIFY(QDir(dir_->path()).mkdir("out"));
    stub_ = path("Unpakker.Dat");
    QVERIFY(writeAll(stub_,
        QByteArray("\x7f"
                   "ELF-stub\r\nsome\rlines\n",
            23)
            + randomBytes(3000, 1)));
}

void TestSfxBuild::cleanup()
{
    // The private temporary folder is gone, whichever way the build ended.
    QCOMPARE(entries(tmp_->path()), QStringList());
    // Nothing was left beside the sources or the output.
    for (const QString& name : entries(path("src")))
        QVERIFY2(!name.endsWith('_') && !name.startsWith('.'), qPrintable(name));
    for (const QString& name : entries(path("out")))
        QVERIFY2(!name.startsWith('.'), qPrintable(name));
    if (oldTmp_.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp_);
}

void TestSfxBuild::layout_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("contents");
    QTest::addColumn<QStringList>("forms"); // the payload's signature, per file
    QTest::newRow("one archive") << QStringList { "docs.zip" } << QList<QByteArray> { randomBytes(1000, 2) }
                                 << QStringList { "HE0" };
    QTest::newRow("four files") << QStringList { "vide", "un", "aleatoire.bin", "texte.txt" }
                                << QList<QByteArray> { {}, "a", randomBytes(100000, 3), text(30000) }
                                << QStringList { "HE0", "HE0", "HE0", "HE2" };
    QTest::newRow("empty only") << QStringList { "vide" } << QList<QByteArray> { QByteArray() }
                                << QStringList { "HE0" };
}

void TestSfxBuild::layout()
{
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, contents);
    QFETCH(QStringList, forms);

    std::vector<SfxSourceFile> files;
    std::vector<std::string> storedNames;
    std::vector<uint64_t> sizes;
    std::string payloads;
    uint64_t total = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString source = path("src/" + names[i]);
        QVERIFY(writeAll(source, contents[i]));
        files.push_back({ native(source), names[i].toStdString() });
        storedNames.push_back(names[i].toStdString());
        const std::string p = HuffmanEncode(str(contents[i]));
        QCOMPARE(QByteArray::fromStdString(p.substr(0, 3)), forms[i].toLatin1());
        sizes.push_back(p.size());
        payloads += p;
        total += uint64_t(contents[i].size());
    }
    const QString output = path("out/setup.EXE");
    const SfxBuildResult r = SfxBuild(files, native(stub_), native(output));

    const QByteArray got = readAll(output);
    QCOMPARE(got, readAll(stub_) + bytes(SfxWriteTrailer(storedNames, sizes)) + bytes(payloads));
    QCOMPARE(r.totalSize, total);
    QCOMPARE(r.outputLength, uint64_t(got.size()));

    // A program: runnable.
    struct stat st;
    QCOMPARE(::stat(native(output).c_str(), &st), 0);
    QVERIFY(st.st_mode & S_IXUSR);

    // What the stubs read back is what went in.
    SfxMemorySource src(std::string_view(got.constData(), size_t(got.size())));
    const SfxListing l = SfxReadListing(src);
    QCOMPARE(l.names, storedNames);
    const auto where = SfxLocatePayloads(src, l);
    for (size_t i = 0; i < where.size(); ++i)
        QCOMPARE(bytes(HuffmanDecode(std::string_view(got.constData() + where[i].offset, where[i].size))),
            contents[qsizetype(i)]);
}

void TestSfxBuild::replacesOutput()
{
    const QString source = path("src/docs.zip");
    QVERIFY(writeAll(source, text(100)));
    // A leftover file under the old temporary name beside the source is neither used nor touched.
    QVERIFY(writeAll(path("src/docs.zip_"), "old stream"));
    const QString output = path("out/docs.EXE");
    QVERIFY(writeAll(output, randomBytes(50000, 4)));
    SfxBuild({ { native(source), "docs.zip" } }, native(stub_), native(output));
    const QByteArray got = readAll(output);
    QCOMPARE(got, readAll(stub_) + bytes(SfxWriteTrailer({ "docs.zip" }, { 104 })) + "HE0\r" + text(100));
    QCOMPARE(readAll(path("src/docs.zip_")), QByteArray("old stream"));
    QVERIFY(QFile::remove(path("src/docs.zip_")));
}

void TestSfxBuild::refusedBeforeWork_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("count");
    QTest::newRow("CR") << QByteArray("a\r.zip") << 1;
    QTest::newRow("LF") << QByteArray("a\n.zip") << 1;
    QTest::newRow("folder") << QByteArray("d/a.zip") << 1;
    QTest::newRow("backslash") << QByteArray("a\\b.zip") << 1;
    QTest::newRow("dot dot") << QByteArray("..") << 1;
    QTest::newRow("32768 files") << QByteArray("a.zip") << 32768;
}

void TestSfxBuild::refusedBeforeWork()
{
    QFETCH(QByteArray, name);
    QFETCH(int, count);
    const QString source = path("src/a.zip");
    QVERIFY(writeAll(source, "abc"));
    std::vector<SfxSourceFile> files(size_t(count), { native(source), str(name) });
    int statuses = 0;
    SfxBuildObserver o;
    o.status = [&](const std::string&) { ++statuses; };
    const QString output = path("out/a.EXE");
    try {
        SfxBuild(files, native(stub_), native(output), o);
        QFAIL("built");
    } catch (const Error& e) {
        QCOMPARE(e.number(), long(SfxBadTrailer));
    }
    QCOMPARE(statuses, 0);
    QVERIFY(!QFile::exists(output));
}

void TestSfxBuild::failureLeavesNothing_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<long>("error");
    QTest::newRow("stub missing") << "stub" << long(err::FileNotFound);
    QTest::newRow("source missing") << "source" << long(err::FileNotFound);
    QTest::newRow("source is a folder") << "sourcefolder" << long(err::FileNotFound);
    QTest::newRow("output folder missing") << "outfolder" << long(err::PathFileAccess);
    QTest::newRow("output is a folder") << "outisfolder" << long(err::PathFileAccess);
}

void TestSfxBuild::failureLeavesNothing()
{
    QFETCH(QString, what);
    QFETCH(long, error);
    QString source = path("src/docs.zip");
    QVERIFY(writeAll(source, text(5000)));
    QString output = path("out/docs.EXE");
    const QByteArray before = "an older program";
    QVERIFY(writeAll(output, before));
    QString stub = stub_;
    if (what == "stub")
        stub = path("UnpakkerZIP.Dat");
    else if (what == "source")
        source = path("src/gone.zip");
    else if (what == "sourcefolder")
        source = path("src");
    else if (what == "outfolder")
        output = path("out/missing/docs.EXE");
    else if (what == "outisfolder") {
        output = path("out/dir.EXE");
        QVERIFY(QDir(path("out")).mkdir("dir.EXE"));
    }
    try {
        SfxBuild({ { native(source), "docs.zip" } }, native(stub), native(output));
        QFAIL("built");
    } catch (const Error& e) {
        QCOMPARE(e.number(), error);
        QCOMPARE(e.source(), std::string("Selfpak"));
    }
    // The program that was there is untouched.
    QCOMPARE(readAll(path("out/docs.EXE")), before);
}

void TestSfxBuild::statusLine()
{
    const QString a = path("src/a.cab");
    const QString b = path("src/b.cab");
    QVERIFY(writeAll(a, text(12000)));
    QVERIFY(writeAll(b, "b"));
    QStringList seen;
    int yields = 0;
    QList<quint64> maxima;
    SfxBuildObserver o;
    o.status = [&](const std::string& s) { seen << QString::fromStdString(s); };
    o.yield = [&] {
        ++yields;
        seen << "<yield>";
    };
    o.progressShow = [&](uint64_t m) { maxima << m; };
    const QString output = path("out/x.EXE");
    SfxBuild({ { native(a), "a.cab" }, { native(b), "b.cab" } }, native(stub_), native(output), o);
    QCOMPARE(yields, 2);
    QCOMPARE(seen,
        (QStringList { "Compression de " + a, "<yield>", a + " a été compressé avec succès.", "Compression de " + b,
            "<yield>", b + " a été compressé avec succès.", "Ajout de " + a + "...", "Ajout de " + b + "...",
            output + " a été crée avec succès !" }));
    QCOMPARE(maxima, (QList<quint64> { quint64(HuffmanEncode(str(text(12000))).size()), 5 }));
}

QTEST_GUILESS_MAIN(TestSfxBuild)
#include "tst_sfxbuild.moc"
