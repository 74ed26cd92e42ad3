// The cabinet controls: listing and extracting real cabinets, building cabinets that other tools
// read back, and keeping hostile or broken input from writing anything it should not.

#include "cabbytes.h"
#include "common/error.h"
#include "platform/cabinet/cabreader.h"
#include "platform/cabinet/eccompress.h"
#include "platform/cabinet/ecextract.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <zlib.h>

namespace
{

QString corpus(const QString& name)
{
    return QStringLiteral(QUILL_CORPUS_DIR "/cab/") + name;
}

quint32 crcOf(const QByteArray& bytes)
{
    return static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Every file below root, relative, sorted.
QStringList filesBelow(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

QStringList namesOf(const ecExtract& ex)
{
    QStringList out;
    for (qint32 i = 1; i <= ex.CabFileList().Count(); ++i)
        out << ex.CabFileList().ItemAt(i).CabItemName();
    return out;
}

QList<qint64> sizesOf(const ecExtract& ex)
{
    QList<qint64> out;
    for (qint32 i = 1; i <= ex.CabFileList().Count(); ++i)
        out << ex.CabFileList().ItemAt(i).CabItemSize();
    return out;
}

// A payload that compresses, but not to nothing.
QByteArray textOf(int size, int seed)
{
    QByteArray out;
    QRandomGenerator rng(static_cast<quint32>(seed));
    while (out.size() < size)
        out += "line " + QByteArray::number(rng.bounded(1000)) + " of the sample text\n";
    out.truncate(size);
    return out;
}

} // namespace

class TestCabinet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void corpusListing_data();
    void corpusListing();
    void corpusRawNames();
    void corpusRejected_data();
    void corpusRejected();
    void corpusExtraction_data();
    void corpusExtraction();
    void corruptDataLeavesNothing_data();
    void corruptDataLeavesNothing();

    void buildAndReadBack_data();
    void buildAndReadBack();
    void onlyMarkedFilesAreWritten();
    void progressPerFile();
    void duplicateRowsAreDropped();
    void cabinetIsNeverPackedIntoItself();
    void failedBuildLeavesNothing_data();
    void failedBuildLeavesNothing();

    void hostileNamesStayInside_data();
    void hostileNamesStayInside();
    void linksInTheDestinationAreNotFollowed();
    void hostileCabinets_data();
    void hostileCabinets();
    void specialFilesAreNoCabinets_data();
    void specialFilesAreNoCabinets();
    void volumesAreFoundBesideOnly();
    void buildDestinations_data();
    void buildDestinations();
    void sourcesChangingDuringTheBuild_data();
    void sourcesChangingDuringTheBuild();
    void brokenBytesAreRefused_data();
    void brokenBytesAreRefused();
    void cutCabinets();
    void emptyCabinetListsNothing();
    void manyFilesAreListed();
    void positionsOutOfRange();

private:
    QString buildCabinet(const QString& name, const QStringList& files, const QStringList& folders, bool compress);
    QTemporaryDir m_dir;
    bool m_haveCabextract = false;
};

void TestCabinet::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo::exists(corpus("test-mszip.cab")), "corpus missing");
    m_haveCabextract = !QStandardPaths::findExecutable("cabextract").isEmpty();
}

void TestCabinet::corpusListing_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<qint64>>("sizes");

    QTest::newRow("three methods") << "mszip_lzx_qtm.cab" << QStringList { "mszip.txt", "lzx.txt", "qtm.txt" }
                                   << QList<qint64> { 57, 187, 59 };
    QTest::newRow("stored folder") << "normal_2files_1folder.cab" << QStringList { "hello.c", "welcome.c" }
                                   << QList<qint64> { 77, 74 };
    QTest::newRow("255-character name") << "normal_255c_filename.cab"
                                        << QStringList { QString("Hello").repeated(50) + "!.txt" }
                                        << QList<qint64> { 7 };
    QTest::newRow("two cabinets in one file")
        << "search_basic.cab" << QStringList { "hello.c", "welcome.c", "hello.c", "welcome.c" }
        << QList<qint64> { 77, 74, 77, 74 };
    QTest::newRow("folder names") << "dir.cab" << QStringList { "plain.c", "1/2/3/4.c" } << QList<qint64> { 77, 74 };
    QTest::newRow("utf-8 names") << "case-utf8.cab"
                                 << QStringList { "latin1/upper/ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ",
                                        "latin1/lower/àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþ",
                                        "greek/upper/ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ", "greek/lower/αβγδεζηθικλμνξοπρςστυφχψ",
                                        "cyrillic/upper/АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
                                        "cyrillic/lower/абвгдежзийклмнопрстуфхцчшщъыьэюя" }
                                 << QList<qint64> { 0, 0, 0, 0, 0, 0 };
    QTest::newRow("spanning set") << "split-1.cab"
                                  << QStringList { "small1.bin", "small2.bin", "medium1.bin", "medium2.bin",
                                         "small3.bin", "medium3.bin" }
                                  << QList<qint64> { 2000, 8000, 40000, 50000, 128, 40000 };
    QTest::newRow("spanning set opened at a middle volume")
        << "split-3.cab"
        << QStringList { "small1.bin", "small2.bin", "medium1.bin", "medium2.bin", "small3.bin", "medium3.bin" }
        << QList<qint64> { 2000, 8000, 40000, 50000, 128, 40000 };
    QTest::newRow("made by gcab") << "test-mszip.cab" << QStringList { "test.sh", "test.txt" }
                                  << QList<qint64> { 9, 5 };
    QTest::newRow("bad mszip data lists")
        << "cve-2015-4470-mszip-over-read.cab" << QStringList { "limerick" } << QList<qint64> { 191 };
    QTest::newRow("bad lzx data lists") << "lzx-premature-matches.cab" << QStringList { "file.txt" }
                                        << QList<qint64> { 2 };
}

void TestCabinet::corpusListing()
{
    QFETCH(QString, file);
    QFETCH(QStringList, names);
    QFETCH(QList<qint64>, sizes);
    ecExtract ex;
    ex.setCabinetPath(corpus(file));
    QCOMPARE(namesOf(ex), names);
    QCOMPARE(sizesOf(ex), sizes);
    for (qint32 i = 1; i <= ex.CabFileList().Count(); ++i)
        QCOMPARE(ex.CabFileList().ItemAt(i).Index(), i);
}

void TestCabinet::corpusRawNames()
{
    // Names without the UTF-8 attribute keep their bytes; the text shown never loses a file.
    quill::cab::CabReader reader;
    std::string why;
    QVERIFY(reader.openFile(corpus("encoding-sjis.cab").toStdString(), &why));
    QCOMPARE(reader.entries().size(), size_t(6));
    QCOMPARE(QByteArray::fromStdString(reader.entries()[0].rawName),
        QByteArray("\x89\x8E\x82\xE0\x96\xD8\x82\xA9\x82\xE7\x97\x8E\x82\xBF\x82\xE9"));
    QVERIFY(!reader.entries()[0].utf8Flag);

    QVERIFY(reader.openFile(corpus("utf8-stresstest.cab").toStdString(), &why));
    QCOMPARE(reader.entries().size(), size_t(79));
    QCOMPARE(
        QString::fromStdString(reader.entries()[0].displayName), QString::fromUtf8("\u03BA\u1F79\u03C3\u03BC\u03B5"));
    QCOMPARE(QByteArray::fromStdString(reader.entries()[4].rawName), QByteArray("\xF8\x88\x80\x80\x80"));
    for (const auto& e : reader.entries()) {
        QVERIFY(e.utf8Flag);
        QVERIFY(!e.displayName.empty());
    }
}

void TestCabinet::corpusRejected_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("bad signature") << "bad_signature.cab";
    QTest::newRow("cut inside the file entries") << "partial_shortfile1.cab";
    QTest::newRow("overflowing data blocks") << "test-ncbytes-overflow.cab";
    QTest::newRow("missing file") << "no-such-file.cab";
}

void TestCabinet::corpusRejected()
{
    QFETCH(QString, file);
    ecExtract ex;
    ex.setCabinetPath(corpus("test-mszip.cab"));
    QCOMPARE(ex.CabFileList().Count(), 2);
    try {
        ex.setCabinetPath(corpus(file));
        QFAIL("no error raised");
    } catch (const quill::Error& e) {
        QCOMPARE(e.number(), quill::cab::kErrNotCabinet);
        QCOMPARE(e.source(), std::string("ecExtract"));
    }
    // The earlier cabinet's files are gone with the failed binding.
    QCOMPARE(ex.CabFileList().Count(), 0);
    QCOMPARE(ex.CabinetPath(), corpus(file));
}

void TestCabinet::corpusExtraction_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<quint32>>("crcs");
    QTest::newRow("mszip, lzx, quantum") << "mszip_lzx_qtm.cab"
                                         << QList<quint32> { 0x23AE717C, 0x1B19678C, 0xE4CF865D };
    QTest::newRow("spanning set") << "split-1.cab"
                                  << QList<quint32> { 0x12D67CBD, 0x7AE7CAC3, 0x6194FA6F, 0xC761E509, 0xB224FEB2,
                                         0x18844346 };
    QTest::newRow("folder names") << "dir.cab" << QList<quint32> { 0x7CCF384B, 0x5559FA01 };
    QTest::newRow("made by gcab") << "test-mszip.cab" << QList<quint32> { 0x901881FD, 0x482E2DD4 };
}

void TestCabinet::corpusExtraction()
{
    QFETCH(QString, file);
    QFETCH(QList<quint32>, crcs);
    ecExtract ex;
    ex.setCabinetPath(corpus(file));
    QCOMPARE(ex.CabFileList().Count(), crcs.size());
    QTemporaryDir out;
    for (qint32 i = 1; i <= ex.CabFileList().Count(); ++i)
        ex.CabFileList().ItemAt(i).setExtractMark(true);
    ex.ExtractMarked(out.path());
    for (qint32 i = 1; i <= ex.CabFileList().Count(); ++i) {
        const QString name = ex.CabFileList().ItemAt(i).CabItemName();
        const QByteArray bytes = readAll(out.filePath(name));
        QCOMPARE(bytes.size(), ex.CabFileList().ItemAt(i).CabItemSize());
        QCOMPARE(crcOf(bytes), crcs.at(i - 1));
    }
    QCOMPARE(filesBelow(out.path()).size(), crcs.size());
}

void TestCabinet::corruptDataLeavesNothing_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("mszip over-read") << "cve-2015-4470-mszip-over-read.cab";
    QTest::newRow("lzx premature matches") << "lzx-premature-matches.cab";
}

void TestCabinet::corruptDataLeavesNothing()
{
    QFETCH(QString, file);
    ecExtract ex;
    ex.setCabinetPath(corpus(file));
    ex.CabFileList().ItemAt(1).setExtractMark(true);
    QTemporaryDir out;
    try {
        ex.ExtractMarked(out.path());
        QFAIL("no error raised");
    } catch (const quill::Error& e) {
        QCOMPARE(e.number(), quill::cab::kErrExtract);
    }
    QCOMPARE(filesBelow(out.path()), QStringList()); // no partial file, no temporary file
}

QString TestCabinet::buildCabinet(
    const QString& name, const QStringList& files, const QStringList& folders, bool compress)
{
    ecCompress cc;
    cc.setCabinetPath(m_dir.filePath(name));
    cc.setUseCompression(compress);
    for (const auto& f : folders)
        cc.CabSourceList().AddFolderEntry(f, true);
    for (const auto& f : files)
        cc.CabSourceList().AddFileEntry(f, QString());
    cc.BuildCabinet();
    return cc.CabinetPath();
}

void TestCabinet::buildAndReadBack_data()
{
    QTest::addColumn<bool>("compress");
    QTest::addColumn<bool>("recurse");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("compressed, nested folders") << true << true
                                                << QStringList { "src/a.txt", "src/big.bin", "src/sub/b.txt",
                                                       "src/sub/deeper/c.txt", "src/été.txt", "top.txt" };
    QTest::newRow("stored, nested folders") << false << true
                                            << QStringList { "src/a.txt", "src/big.bin", "src/sub/b.txt",
                                                   "src/sub/deeper/c.txt", "src/été.txt", "top.txt" };
    QTest::newRow("compressed, folder without sub-folders")
        << true << false << QStringList { "src/a.txt", "src/big.bin", "src/été.txt", "top.txt" };
}

void TestCabinet::buildAndReadBack()
{
    QFETCH(bool, compress);
    QFETCH(bool, recurse);
    QFETCH(QStringList, expected);

    QTemporaryDir src;
    QMap<QString, QByteArray> content;
    content["src/a.txt"] = textOf(1000, 1);
    content["src/big.bin"] = textOf(200000, 2); // several data blocks
    content["src/sub/b.txt"] = textOf(10, 3);
    content["src/sub/deeper/c.txt"] = QByteArray();
    content["src/été.txt"] = "accents";
    content["top.txt"] = textOf(70000, 4);
    for (auto it = content.cbegin(); it != content.cend(); ++it)
        QVERIFY(writeFile(src.filePath(it.key()), it.value()));
    QDir(src.path()).mkpath("src/empty");

    const QString cab = m_dir.filePath(QStringLiteral("built-%1.cab").arg(QTest::currentDataTag()).replace(' ', '_'));
    ecCompress cc;
    cc.setCabinetPath(cab);
    cc.setUseCompression(compress);
    cc.CabSourceList().AddFolderEntry(src.filePath("src"), recurse);
    cc.CabSourceList().AddFileEntry(src.filePath("top.txt"), QString());
    cc.BuildCabinet();
    QVERIFY(QFileInfo(cab).isFile());
    QCOMPARE(filesBelow(m_dir.path()).filter(".part-"), QStringList());

    if (m_haveCabextract) {
        QProcess p;
        p.start("cabextract", { "-t", cab });
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardOutput() + p.readAllStandardError());
    }

    ecExtract ex;
    ex.setCabinetPath(cab);
    QCOMPARE(namesOf(ex), expected);
    QList<qint64> sizes;
    for (const auto& n : expected)
        sizes << content.value(n).size();
    QCOMPARE(sizesOf(ex), sizes);

    // Stored data is in the file as it is; compressed data is not.
    const QByteArray raw = readAll(cab);
    QCOMPARE(raw.contains(content["src/a.txt"]), !compress);
    if (compress)
        QVERIFY(raw.size() < content["src/big.bin"].size());

    QTemporaryDir out;
    for (qint32 i = 1; i <= ex.CabFileList().Count(); ++i)
        ex.CabFileList().ItemAt(i).setExtractMark(true);
    ex.ExtractMarked(out.path());
    QCOMPARE(filesBelow(out.path()), expected);
    for (const auto& n : expected)
        QCOMPARE(readAll(out.filePath(n)), content.value(n));
}

void TestCabinet::onlyMarkedFilesAreWritten()
{
    QTemporaryDir src;
    QStringList paths;
    for (int i = 0; i < 5; ++i) {
        paths << src.filePath(QStringLiteral("f%1.txt").arg(i));
        QVERIFY(writeFile(paths.last(), textOf(100 + i, i)));
    }
    const QString cab = buildCabinet("marks.cab", paths, {}, true);
    ecExtract ex;
    ex.setCabinetPath(cab);
    QCOMPARE(ex.CabFileList().Count(), 5);

    // Marks, cleared, then others: only what is marked at the call is written.
    ex.CabFileList().ItemAt(1).setExtractMark(true);
    ex.CabFileList().ClearMarks();
    ex.CabFileList().ItemAt(2).setExtractMark(true);
    ex.CabFileList().ItemAt(5).setExtractMark(true);
    QTemporaryDir out;
    ex.ExtractMarked(out.path());
    QCOMPARE(filesBelow(out.path()), (QStringList { "f1.txt", "f4.txt" }));
    QCOMPARE(readAll(out.filePath("f4.txt")), textOf(104, 4));

    // Extracting again replaces the files written before.
    QVERIFY(writeFile(out.filePath("f1.txt"), "stale"));
    ex.ExtractMarked(out.path());
    QCOMPARE(readAll(out.filePath("f1.txt")), textOf(101, 1));

    ex.CabFileList().ClearMarks();
    QTemporaryDir none;
    ex.ExtractMarked(none.path());
    QCOMPARE(filesBelow(none.path()), QStringList());
}

void TestCabinet::progressPerFile()
{
    QTemporaryDir src;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << src.filePath(QStringLiteral("p%1.txt").arg(i));
        QVERIFY(writeFile(paths.last(), textOf(5000, i)));
    }
    ecCompress cc;
    cc.setCabinetPath(m_dir.filePath("progress.cab"));
    for (const auto& p : paths)
        cc.CabSourceList().AddFileEntry(p, QString());
    QSignalSpy spy(&cc, &ecCompress::CabProgress);
    cc.BuildCabinet();
    QList<int> seen;
    for (const auto& args : spy)
        seen << args.at(0).value<qint16>();
    QCOMPARE(seen, (QList<int> { 0, 25, 50, 75, 100 }));
}

void TestCabinet::duplicateRowsAreDropped()
{
    QTemporaryDir src;
    QVERIFY(writeFile(src.filePath("dup/one.txt"), "one"));
    QVERIFY(writeFile(src.filePath("two.txt"), "two"));
    ecCompress cc;
    cc.setCabinetPath(m_dir.filePath("dups.cab"));
    cc.CabSourceList().AddFileEntry(src.filePath("two.txt"), QString());
    cc.CabSourceList().AddFolderEntry(src.filePath("dup"), true);
    cc.CabSourceList().AddFileEntry(src.filePath("two.txt"), QString());
    cc.CabSourceList().AddFolderEntry(src.filePath("dup") + "/", true);
    cc.CabSourceList().AddFileEntry(src.filePath("./two.txt"), QString());
    cc.BuildCabinet();
    ecExtract ex;
    ex.setCabinetPath(cc.CabinetPath());
    QCOMPARE(namesOf(ex), (QStringList { "two.txt", "dup/one.txt" }));

    // Two different files under one name cannot both go in: a clear error, no cabinet.
    QVERIFY(writeFile(src.filePath("other/two.txt"), "another two"));
    ecCompress clash;
    clash.setCabinetPath(m_dir.filePath("clash.cab"));
    clash.CabSourceList().AddFileEntry(src.filePath("two.txt"), QString());
    clash.CabSourceList().AddFileEntry(src.filePath("other/two.txt"), QString());
    QVERIFY_THROWS_EXCEPTION(quill::Error, clash.BuildCabinet());
    QVERIFY(!QFileInfo::exists(clash.CabinetPath()));
}

void TestCabinet::cabinetIsNeverPackedIntoItself()
{
    QTemporaryDir src;
    QVERIFY(writeFile(src.filePath("data/a.txt"), textOf(3000, 9)));
    const QString cab = src.filePath("data/self.cab");
    for (int round = 0; round < 2; ++round) { // the second round finds the first cabinet there
        ecCompress cc;
        cc.setCabinetPath(cab);
        cc.CabSourceList().AddFolderEntry(src.filePath("data"), true);
        cc.BuildCabinet();
        ecExtract ex;
        ex.setCabinetPath(cab);
        QCOMPARE(namesOf(ex), QStringList { "data/a.txt" });
    }
    QCOMPARE(filesBelow(src.filePath("data")), (QStringList { "a.txt", "self.cab" }));

    // A row naming the cabinet itself is left out too.
    ecCompress cc;
    cc.setCabinetPath(cab);
    cc.CabSourceList().AddFileEntry(cab, QString());
    cc.CabSourceList().AddFileEntry(src.filePath("data/a.txt"), QString());
    cc.BuildCabinet();
    ecExtract ex;
    ex.setCabinetPath(cab);
    QCOMPARE(namesOf(ex), QStringList { "a.txt" });
}

void TestCabinet::failedBuildLeavesNothing_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("asFolder");
    QTest::addColumn<bool>("withGoodFile");
    QTest::addColumn<bool>("existing");
    QTest::newRow("missing file, new cabinet") << "missing.txt" << false << true << false;
    QTest::newRow("missing file, existing cabinet") << "missing.txt" << false << true << true;
    QTest::newRow("folder pattern row") << "*.*" << false << true << true;
    QTest::newRow("only an empty folder") << "empty" << true << false << false;
    QTest::newRow("file given as folder") << "real.txt" << true << true << true;
}

void TestCabinet::failedBuildLeavesNothing()
{
    QFETCH(QString, source);
    QFETCH(bool, asFolder);
    QFETCH(bool, withGoodFile);
    QFETCH(bool, existing);
    QTemporaryDir src;
    QVERIFY(writeFile(src.filePath("real.txt"), "real"));
    QVERIFY(QDir(src.path()).mkpath("empty"));
    QTemporaryDir target;
    const QString cab = target.filePath("out.cab");
    if (existing)
        QVERIFY(writeFile(cab, "the old cabinet"));

    ecCompress cc;
    cc.setCabinetPath(cab);
    if (withGoodFile)
        cc.CabSourceList().AddFileEntry(src.filePath("real.txt"), QString());
    if (asFolder)
        cc.CabSourceList().AddFolderEntry(src.filePath(source), true);
    else
        cc.CabSourceList().AddFileEntry(src.filePath(source), QString());
    try {
        cc.BuildCabinet();
        QFAIL("no error raised");
    } catch (const quill::Error& e) {
        QCOMPARE(e.number(), quill::cab::kErrBuild);
        QVERIFY(!e.description().empty());
    }
    QCOMPARE(filesBelow(target.path()), existing ? QStringList { "out.cab" } : QStringList());
    if (existing)
        QCOMPARE(readAll(cab), QByteArray("the old cabinet"));
}

void TestCabinet::hostileNamesStayInside_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("parent parts") << QByteArray("..\\..\\evil");
    QTest::newRow("parent parts, slashes") << QByteArray("../../evil");
    QTest::newRow("leading backslash") << QByteArray("\\evil");
    QTest::newRow("leading slash") << QByteArray("/evil");
    QTest::newRow("drive prefix") << QByteArray("C:\\evil");
    QTest::newRow("parent in the middle") << QByteArray("ok\\..\\..\\evil");
    QTest::newRow("folder only") << QByteArray("evil\\");
}

void TestCabinet::hostileNamesStayInside()
{
    QFETCH(QByteArray, name);
    QTemporaryDir root;
    const QString dest = root.filePath("a/b/dest");
    QVERIFY(QDir().mkpath(dest));
    const QString cab = root.filePath("hostile.cab");
    QVERIFY(writeFile(cab, makeStoredCabinet({ { "good.txt", "good" }, { name, "evil" }, { "last.txt", "last" } })));

    ecExtract ex;
    ex.setCabinetPath(cab);
    QCOMPARE(ex.CabFileList().Count(), 3);
    for (qint32 i = 1; i <= 3; ++i)
        ex.CabFileList().ItemAt(i).setExtractMark(true);
    QVERIFY_THROWS_EXCEPTION(quill::Error, ex.ExtractMarked(dest));
    // The files with sound names are still written; nothing lands anywhere else.
    QCOMPARE(filesBelow(root.path()), (QStringList { "a/b/dest/good.txt", "a/b/dest/last.txt", "hostile.cab" }));
}

void TestCabinet::linksInTheDestinationAreNotFollowed()
{
    // A link at a file's name is replaced, never written through; a link at a folder part is
    // not entered.
    QTemporaryDir root;
    QVERIFY(writeFile(root.filePath("outside/victim.txt"), "victim"));
    const QString dest = root.filePath("dest");
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(QFile::link(root.filePath("outside/victim.txt"), dest + "/file.txt"));
    QVERIFY(QFile::link(root.filePath("outside"), dest + "/sub"));
    const QString cab = root.filePath("links.cab");
    QVERIFY(writeFile(cab, makeStoredCabinet({ { "file.txt", "new" }, { "sub\\victim.txt", "evil" } })));
    ecExtract ex;
    ex.setCabinetPath(cab);
    for (qint32 i = 1; i <= 2; ++i)
        ex.CabFileList().ItemAt(i).setExtractMark(true);
    QVERIFY_THROWS_EXCEPTION(quill::Error, ex.ExtractMarked(dest));
    QCOMPARE(readAll(root.filePath("outside/victim.txt")), QByteArray("victim"));
    QVERIFY(!QFileInfo(dest + "/file.txt").isSymLink());
    QCOMPARE(readAll(dest + "/file.txt"), QByteArray("new"));
    QCOMPARE(filesBelow(root.filePath("outside")), QStringList { "victim.txt" });
}

void TestCabinet::hostileCabinets_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("listed"); // names in order, with their sizes below
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QStringList>("written"); // files after extracting every file
    QTest::addColumn<QList<QByteArray>>("contents");
    QTest::addColumn<bool>("extractFails");

    CabBytesFile huge { "huge.bin", "a" };
    huge.declaredSize = 0xFFFFFFFF;
    QTest::newRow("4 GiB claimed, one byte stored")
        << makeStoredCabinet({ huge, { "after.txt", "after" } }) << QStringList { "huge.bin", "after.txt" }
        << QList<qint64> { 0xFFFFFFFFll, 5 } << QStringList { "after.txt" } << QList<QByteArray> { "after" } << true;

    CabBytesFile shortClaim { "short.txt", "abcdefgh" };
    shortClaim.declaredSize = 2;
    QTest::newRow("data longer than claimed")
        << makeStoredCabinet({ shortClaim, { "next.txt", "xyz" } }) << QStringList { "short.txt", "next.txt" }
        << QList<qint64> { 2, 3 } << QStringList { "next.txt", "short.txt" } << QList<QByteArray> { "xyz", "ab" }
        << false;

    QTest::newRow("empty files") << makeStoredCabinet({ { "vide", "" }, { "sous\\vide", "" } })
                                 << QStringList { "vide", "sous/vide" } << QList<qint64> { 0, 0 }
                                 << QStringList { "sous/vide", "vide" } << QList<QByteArray> { "", "" } << false;

    const QByteArray longest(255, 'L');
    QTest::newRow("name of 255 bytes") << makeStoredCabinet({ { longest, "long" } }) << QStringList { QString(longest) }
                                       << QList<qint64> { 4 } << QStringList { QString(longest) }
                                       << QList<QByteArray> { "long" } << false;

    // Longer names break the format: the cabinet is refused as a whole.
    QTest::newRow("name of 300 bytes") << makeStoredCabinet({ { QByteArray(300, 'L'), "long" } }) << QStringList()
                                       << QList<qint64>() << QStringList() << QList<QByteArray>() << true;
    QTest::newRow("empty name") << makeStoredCabinet({ { "", "x" } }) << QStringList() << QList<qint64>()
                                << QStringList() << QList<QByteArray>() << true;

    // A file, then the same name as a folder: the second cannot be written, the first stays.
    QTest::newRow("file then folder of that name")
        << makeStoredCabinet({ { "d", "1" }, { "d\\x", "2" } }) << QStringList { "d", "d/x" } << QList<qint64> { 1, 1 }
        << QStringList { "d" } << QList<QByteArray> { "1" } << true;
}

void TestCabinet::hostileCabinets()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, listed);
    QFETCH(QList<qint64>, sizes);
    QFETCH(QStringList, written);
    QFETCH(QList<QByteArray>, contents);
    QFETCH(bool, extractFails);

    QTemporaryDir root;
    const QString cab = root.filePath("hostile.cab");
    QVERIFY(writeFile(cab, bytes));
    const QString dest = root.filePath("a/b/dest");
    QVERIFY(QDir().mkpath(dest));
    ecExtract ex;
    if (listed.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(quill::Error, ex.setCabinetPath(cab));
        QCOMPARE(ex.CabFileList().Count(), 0);
        return;
    }
    ex.setCabinetPath(cab);
    QCOMPARE(namesOf(ex), listed);
    QCOMPARE(sizesOf(ex), sizes);

    for (qint32 i = 1; i <= ex.CabFileList().Count(); ++i)
        ex.CabFileList().ItemAt(i).setExtractMark(true);
    bool failed = false;
    try {
        ex.ExtractMarked(dest);
    } catch (const quill::Error& e) {
        QCOMPARE(e.number(), quill::cab::kErrExtract);
        failed = true;
    }
    QCOMPARE(failed, extractFails);
    // Whole files only, nothing beside the destination, no temporary file.
    QStringList expected { "hostile.cab" };
    for (const auto& w : written)
        expected << "a/b/dest/" + w;
    expected.sort();
    QCOMPARE(filesBelow(root.path()), expected);
    for (int i = 0; i < written.size(); ++i)
        QCOMPARE(readAll(QDir(dest).filePath(written.at(i))), contents.at(i));
}

void TestCabinet::specialFilesAreNoCabinets_data()
{
    // Each of these would block or mislead a reader that opened it blindly.
    QTest::addColumn<QString>("kind");
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("link to a pipe") << "link";
    QTest::newRow("folder") << "folder";
    QTest::newRow("device") << "device";
}

void TestCabinet::specialFilesAreNoCabinets()
{
    QFETCH(QString, kind);
    QTemporaryDir root;
    QString path = root.filePath("special.cab");
    if (kind == "pipe" || kind == "link") {
        QCOMPARE(::mkfifo(QFile::encodeName(root.filePath("pipe.cab")).constData(), 0600), 0);
        path = root.filePath("pipe.cab");
        if (kind == "link") {
            QVERIFY(QFile::link(path, root.filePath("link.cab")));
            path = root.filePath("link.cab");
        }
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else {
        path = "/dev/zero";
    }
    ecExtract ex;
    try {
        ex.setCabinetPath(path);
        QFAIL("no error raised");
    } catch (const quill::Error& e) {
        QCOMPARE(e.number(), quill::cab::kErrNotCabinet);
    }
    QCOMPARE(ex.CabFileList().Count(), 0);
}

void TestCabinet::volumesAreFoundBesideOnly()
{
    // A volume claims its next one with a path: only the name's last part is looked up, in the
    // cabinet's own folder.
    QTemporaryDir root;
    const QString main = root.filePath("sub/main.cab");
    QVERIFY(writeFile(main, makeStoredCabinet({ { "own.txt", "own" } }, { {}, "..\\next.cab", 7, 0 })));
    const QByteArray next = makeStoredCabinet({ { "other.txt", "other" } }, { "main.cab", {}, 7, 1 });
    QVERIFY(writeFile(root.filePath("next.cab"), next));
    ecExtract ex;
    ex.setCabinetPath(main);
    QCOMPARE(namesOf(ex), QStringList { "own.txt" });

    QVERIFY(writeFile(root.filePath("sub/NEXT.CAB"), next)); // beside it, in another case
    ex.setCabinetPath(main);
    QCOMPARE(namesOf(ex), (QStringList { "own.txt", "other.txt" }));
    for (qint32 i = 1; i <= 2; ++i)
        ex.CabFileList().ItemAt(i).setExtractMark(true);
    QTemporaryDir out;
    ex.ExtractMarked(out.path());
    QCOMPARE(readAll(out.filePath("other.txt")), QByteArray("other"));

    // A volume naming itself, or an absolute path to it, is not joined twice.
    QVERIFY(writeFile(main, makeStoredCabinet({ { "own.txt", "own" } }, { {}, "/x/y/MAIN.cab", 7, 0 })));
    ex.setCabinetPath(main);
    QCOMPARE(namesOf(ex), QStringList { "own.txt" });
}

void TestCabinet::buildDestinations_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("link to another file") << "link";
    QTest::newRow("missing folder") << "missing";
}

void TestCabinet::buildDestinations()
{
    QFETCH(QString, kind);
    QTemporaryDir src;
    QVERIFY(writeFile(src.filePath("a.txt"), textOf(500, 5)));
    QTemporaryDir target;
    ecCompress cc;
    cc.CabSourceList().AddFileEntry(src.filePath("a.txt"), QString());
    if (kind == "link") {
        // The cabinet replaces the link; the file it pointed at is not written through.
        QVERIFY(writeFile(target.filePath("precious.txt"), "precious"));
        QVERIFY(QFile::link(target.filePath("precious.txt"), target.filePath("out.cab")));
        cc.setCabinetPath(target.filePath("out.cab"));
        cc.BuildCabinet();
        QCOMPARE(readAll(target.filePath("precious.txt")), QByteArray("precious"));
        QVERIFY(!QFileInfo(target.filePath("out.cab")).isSymLink());
        ecExtract ex;
        ex.setCabinetPath(cc.CabinetPath());
        QCOMPARE(namesOf(ex), QStringList { "a.txt" });
        QCOMPARE(filesBelow(target.path()), (QStringList { "out.cab", "precious.txt" }));
    } else {
        cc.setCabinetPath(target.filePath("nowhere/out.cab"));
        QVERIFY_THROWS_EXCEPTION(quill::Error, cc.BuildCabinet());
        QVERIFY(QDir(target.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }
}

void TestCabinet::sourcesChangingDuringTheBuild_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("compress");
    QTest::newRow("removed, compressed") << "remove" << true;
    QTest::newRow("removed, stored") << "remove" << false;
    QTest::newRow("cut short, compressed") << "cut" << true;
    QTest::newRow("cut short, stored") << "cut" << false;
}

void TestCabinet::sourcesChangingDuringTheBuild()
{
    // The last source changes once the build has started: the build fails and the cabinet that
    // was there stays as it was.
    QFETCH(QString, change);
    QFETCH(bool, compress);
    QTemporaryDir src;
    QVERIFY(writeFile(src.filePath("first.txt"), textOf(70000, 1)));
    QVERIFY(writeFile(src.filePath("last.txt"), textOf(70000, 2)));
    QTemporaryDir target;
    const QString cab = target.filePath("out.cab");
    QVERIFY(writeFile(cab, "the old cabinet"));
    ecCompress cc;
    cc.setCabinetPath(cab);
    cc.setUseCompression(compress);
    cc.CabSourceList().AddFileEntry(src.filePath("first.txt"), QString());
    cc.CabSourceList().AddFileEntry(src.filePath("last.txt"), QString());
    bool changed = false;
    connect(&cc, &ecCompress::CabProgress, this, [&] {
        if (changed)
            return;
        changed = true;
        if (change == "remove")
            QFile::remove(src.filePath("last.txt"));
        else
            QFile::resize(src.filePath("last.txt"), 100);
    });
    try {
        cc.BuildCabinet();
        QFAIL("no error raised");
    } catch (const quill::Error& e) {
        QCOMPARE(e.number(), quill::cab::kErrBuild);
    }
    QVERIFY(changed);
    QCOMPARE(filesBelow(target.path()), QStringList { "out.cab" });
    QCOMPARE(readAll(cab), QByteArray("the old cabinet"));
}

void TestCabinet::brokenBytesAreRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("signature only") << QByteArray("MSCF");
    QByteArray random(4096, '\0');
    QRandomGenerator rng(42);
    for (auto& c : random)
        c = static_cast<char>(rng.bounded(256));
    QTest::newRow("random bytes") << random;
    QTest::newRow("random bytes after a signature") << QByteArray("MSCF") + random;
    QTest::newRow("text") << QByteArray("this is not a cabinet\n").repeated(50);
}

void TestCabinet::brokenBytesAreRefused()
{
    QFETCH(QByteArray, bytes);
    const QString path = m_dir.filePath("broken.cab");
    QVERIFY(writeFile(path, bytes));
    ecExtract ex;
    QVERIFY_THROWS_EXCEPTION(quill::Error, ex.setCabinetPath(path));
    QCOMPARE(ex.CabFileList().Count(), 0);
}

void TestCabinet::cutCabinets()
{
    // A good cabinet cut anywhere: the listing is refused, or the files whose data is gone
    // fail to extract. Nothing crashes and no partial file stays.
    QTemporaryDir src;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << src.filePath(QStringLiteral("c%1.txt").arg(i));
        QVERIFY(writeFile(paths.last(), textOf(40000, 20 + i)));
    }
    const QByteArray whole = readAll(buildCabinet("whole.cab", paths, {}, true));
    QVERIFY(whole.size() > 200);
    const QString cut = m_dir.filePath("cut.cab");
    for (qsizetype length : { qsizetype(10), qsizetype(36), qsizetype(44), qsizetype(60), qsizetype(100),
             whole.size() / 3, whole.size() / 2, whole.size() - 9, whole.size() - 1 }) {
        QVERIFY(writeFile(cut, whole.left(length)));
        ecExtract ex;
        try {
            ex.setCabinetPath(cut);
        } catch (const quill::Error&) {
            QCOMPARE(ex.CabFileList().Count(), 0);
            continue;
        }
        for (qint32 i = 1; i <= ex.CabFileList().Count(); ++i)
            ex.CabFileList().ItemAt(i).setExtractMark(true);
        QTemporaryDir out;
        QVERIFY_THROWS_EXCEPTION(quill::Error, ex.ExtractMarked(out.path()));
        for (const auto& f : filesBelow(out.path())) {
            QVERIFY2(!f.contains(".part-"), qPrintable(f));
            QCOMPARE(readAll(out.filePath(f)), readAll(src.filePath(f)));
        }
    }
}

void TestCabinet::emptyCabinetListsNothing()
{
    const QString path = m_dir.filePath("empty.cab");
    QVERIFY(writeFile(path, makeStoredCabinet({})));
    ecExtract ex;
    ex.setCabinetPath(path);
    QCOMPARE(ex.CabFileList().Count(), 0);
    QTemporaryDir out;
    ex.ExtractMarked(out.path());
    QCOMPARE(filesBelow(out.path()), QStringList());
}

void TestCabinet::manyFilesAreListed()
{
    // More files than a 16-bit position reaches: every one is listed and reachable.
    QList<CabBytesFile> files;
    const int count = 40000;
    for (int i = 0; i < count; ++i)
        files.append({ "f" + QByteArray::number(i), i % 1000 == 0 ? QByteArray::number(i) : QByteArray() });
    const QString path = m_dir.filePath("many.cab");
    QVERIFY(writeFile(path, makeStoredCabinet(files)));
    ecExtract ex;
    ex.setCabinetPath(path);
    QCOMPARE(ex.CabFileList().Count(), count);
    QCOMPARE(ex.CabFileList().ItemAt(32768).CabItemName(), QString("f32767"));
    QCOMPARE(ex.CabFileList().ItemAt(count).CabItemName(), QString("f39999"));
    QCOMPARE(ex.CabFileList().ItemAt(39001).CabItemSize(), qint64(5));

    ex.CabFileList().ItemAt(39001).setExtractMark(true);
    QTemporaryDir out;
    ex.ExtractMarked(out.path());
    QCOMPARE(filesBelow(out.path()), QStringList { "f39000" });
    QCOMPARE(readAll(out.filePath("f39000")), QByteArray("39000"));
}

void TestCabinet::positionsOutOfRange()
{
    ecExtract ex;
    ex.setCabinetPath(corpus("test-mszip.cab"));
    for (qint32 p : { 0, -1, 3, 40000 }) {
        try {
            ex.CabFileList().ItemAt(p);
            QFAIL("no error raised");
        } catch (const quill::Error& e) {
            QCOMPARE(e.number(), quill::err::SubscriptOutOfRange);
        }
    }
}

QTEST_GUILESS_MAIN(TestCabinet)
#include "tst_cabinet.moc"
