// Listing a ZIP archive through the control: events, blank folder records, the walk over real
// and crafted archives, the text helpers.

#include "common/error.h"
#include "control/quillbox.h"
#include "zipbytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

class TestQuillboxRead : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void eventsAndCounts();
    void emptyAndMissingPaths();
    void unreadablePathsRaise_data();
    void unreadablePathsRaise();
    void readOnlyArchiveIsNotTouched();
    void folderEntriesAreBlank();
    void noEntries_data();
    void noEntries();
    void writersWithDescriptors_data();
    void writersWithDescriptors();
    void descriptorsWithoutCentralDirectory();
    void zip64LocalSizes();
    void cutArchives_data();
    void cutArchives();
    void entryDatesInFrench_data();
    void entryDatesInFrench();
    void getEntryOutOfRange();
    void manyDistinctDates();
    void recordsAreKeptAWhile();
    void earlierWalkOutlivesReRead();
    void pathHelpers_data();
    void pathHelpers();
    void byteStrings_data();
    void byteStrings();
    void corpus_data();
    void corpus();

private:
    QString write(const QString& name, const QByteArray& bytes);
    QTemporaryDir m_dir;
};

QString TestQuillboxRead::write(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    return path;
}

static RawEntry entry(const QByteArray& name, const QByteArray& data = "data")
{
    RawEntry e;
    e.name = name;
    e.data = data;
    return e;
}

static QStringList names(const Quillbox& box)
{
    QStringList out;
    for (int i = 1; i <= box.GetEntryNum(); ++i)
        out << box.GetEntry(i).Filename;
    return out;
}

void TestQuillboxRead::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
}

void TestQuillboxRead::eventsAndCounts()
{
    const QString path = write("three.zip", buildZip({ entry("one.txt"), entry("two.txt"), entry("three.txt") }));
    Quillbox box;
    QSignalSpy spy(&box, &Quillbox::OnArchiveUpdate);
    box.setFilename(path);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(box.GetEntryNum(), 3);
    QCOMPARE(box.Filename(), path);
    QCOMPARE(names(box), (QStringList { "one.txt", "two.txt", "three.txt" }));
    QCOMPARE(box.GetEntry(1).LocalHeaderOffset, quint64(0));
    // The same record each time: hosts get a reference to the stored entry.
    QCOMPARE(&box.GetEntry(2), &box.GetEntry(2));
}

void TestQuillboxRead::emptyAndMissingPaths()
{
    Quillbox box;
    box.setFilename(write("one.zip", buildZip({ entry("a") })));
    QCOMPARE(box.GetEntryNum(), 1);

    QSignalSpy spy(&box, &Quillbox::OnArchiveUpdate);
    box.setFilename(QString());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(box.GetEntryNum(), 0);
    QCOMPARE(box.Read(), 0);

    // A new archive's name: an empty list, the usual events, and no file made on disk.
    spy.clear();
    const QString missing = m_dir.filePath("new.zip");
    box.setFilename(missing);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(box.GetEntryNum(), 0);
    QVERIFY(!QFile::exists(missing));
}

void TestQuillboxRead::unreadablePathsRaise_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("number");
    QTest::newRow("a folder") << m_dir.path() << int(quill::err::PathFileAccess);
    QTest::newRow("missing folder") << m_dir.filePath("nowhere/x.zip") << int(quill::err::PathNotFound);
    // Neither may block the open waiting for a writer or read without end.
    const QString pipe = m_dir.filePath("pipe.zip");
    QFile::remove(pipe);
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QTest::newRow("a pipe") << pipe << int(quill::err::PathFileAccess);
    QTest::newRow("a device") << QStringLiteral("/dev/zero") << int(quill::err::PathFileAccess);
}

void TestQuillboxRead::unreadablePathsRaise()
{
    QFETCH(QString, path);
    QFETCH(int, number);
    Quillbox box;
    box.setFilename(write("one.zip", buildZip({ entry("a") })));
    QSignalSpy spy(&box, &Quillbox::OnArchiveUpdate);
    try {
        box.setFilename(path);
        QFAIL("no error raised");
    } catch (const quill::Error& e) {
        QCOMPARE(e.number(), long(number));
        QCOMPARE(QString::fromStdString(e.source()), QStringLiteral("Quillz_Control.Quillbox"));
    }
    // The list was already cleared; no event came.
    QCOMPARE(box.GetEntryNum(), 0);
    QCOMPARE(spy.count(), 0);
}

void TestQuillboxRead::readOnlyArchiveIsNotTouched()
{
    const QString path = write("ro.zip", buildZip({ entry("a"), entry("b") }));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QDateTime before = QFileInfo(path).lastModified();
    QTest::qWait(1100);
    Quillbox box;
    box.setFilename(path);
    QCOMPARE(box.GetEntryNum(), 2);
    QCOMPARE(QFileInfo(path).lastModified(), before);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

void TestQuillboxRead::folderEntriesAreBlank()
{
    const QString path = write("dirs.zip", buildZip({ entry("docs/", ""), entry("docs/a.txt"), entry("win\\", "") }));
    Quillbox box;
    box.setFilename(path);
    QCOMPARE(box.GetEntryNum(), 3);
    const ZipFileEntry& blank = box.GetEntry(1);
    QVERIFY(blank.Filename.isEmpty());
    QVERIFY(blank.FileDateTime.isEmpty());
    QCOMPARE(blank.Version + blank.Flag + blank.CompressionMethod + blank.CRC32 + blank.CompressedSize
            + blank.UncompressedSize + blank.FileNameLength + blank.ExtraFieldLength,
        0);
    QCOMPARE(blank.RawName, QByteArray("docs/"));
    QCOMPARE(box.GetEntry(2).Filename, QStringLiteral("docs/a.txt"));
    QCOMPARE(box.GetEntry(2).FileNameLength, qint16(10));
    QVERIFY(box.GetEntry(3).IsBlank());
}

void TestQuillboxRead::noEntries_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("notZip"); // reported as no ZIP archive at all
    QTest::newRow("zero bytes") << QByteArray() << false;
    QTest::newRow("first four bytes zero") << QByteArray(4, '\0') + buildZip({ entry("a") }) << false;
    QTest::newRow("plain text") << QByteArray("Ceci n'est pas une archive.\n") << true;
    QTest::newRow("only an end record") << buildZip({}) << false;
}

void TestQuillboxRead::noEntries()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, notZip);
    Quillbox box;
    try {
        box.setFilename(write("none.zip", bytes));
        QVERIFY2(!notZip, "random bytes listed as an empty archive");
    } catch (const quill::Error& e) {
        QVERIFY2(notZip, e.what());
        QVERIFY2(QString::fromStdString(e.description()).contains("n'est pas une archive ZIP"), e.what());
    }
    QCOMPARE(box.GetEntryNum(), 0);
}

void TestQuillboxRead::writersWithDescriptors_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("expected");
    const QStringList three { "zeros.bin", "a.txt", "b.txt" };
    QTest::newRow("zip -fd, stored") << "zip -q -0 -fd out.zip zeros.bin a.txt b.txt" << three;
    QTest::newRow("zip -fd, deflated") << "zip -q -9 -fd out.zip zeros.bin a.txt b.txt" << three;
    QTest::newRow("zip to a pipe") << "zip -q -0 - zeros.bin a.txt b.txt | cat > out.zip" << three;
    QTest::newRow("zip from a pipe") << "cat a.txt | zip -q - - | cat > out.zip" << QStringList { "-" };
    QTest::newRow("python zipfile to a stream") << "python3 -c \"import sys, zipfile\n"
                                                   "class S:\n"
                                                   "  def __init__(s): s.f = open('out.zip', 'wb')\n"
                                                   "  def write(s, b): return s.f.write(b)\n"
                                                   "  def flush(s): s.f.flush()\n"
                                                   "z = zipfile.ZipFile(S(), 'w', zipfile.ZIP_STORED)\n"
                                                   "for n in ['zeros.bin', 'a.txt', 'b.txt']: z.write(n)\n"
                                                   "z.close()\""
                                                << three;
}

void TestQuillboxRead::writersWithDescriptors()
{
    QFETCH(QString, command);
    QFETCH(QStringList, expected);
    QTemporaryDir work;
    // Stored zeros would end a walk that stepped through data looking for a signature.
    QFile zeros(work.filePath("zeros.bin"));
    QVERIFY(zeros.open(QIODevice::WriteOnly));
    zeros.write(QByteArray(10000, '\0'));
    zeros.close();
    for (const char* n : { "a.txt", "b.txt" }) {
        QFile f(work.filePath(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("contenu de ") + n + "\n");
    }
    QProcess sh;
    sh.setWorkingDirectory(work.path());
    sh.start("sh", { "-c", command });
    QVERIFY(sh.waitForFinished());
    QVERIFY2(sh.exitCode() == 0, sh.readAllStandardError().constData());

    Quillbox box;
    box.setFilename(work.filePath("out.zip"));
    QCOMPARE(names(box), expected);
    for (int i = 1; i <= box.GetEntryNum(); ++i) {
        const ZipFileEntry& e = box.GetEntry(i);
        const QString source = e.Filename == "-" ? "a.txt" : e.Filename;
        QCOMPARE(e.UncompressedSize64, quint64(QFileInfo(work.filePath(source)).size()));
        QVERIFY(e.CRC32 != 0);
    }
}

void TestQuillboxRead::descriptorsWithoutCentralDirectory()
{
    // Sizes neither in the local headers nor in a central directory: the walk finds the next
    // header by its signature and reads the sizes from the descriptor before it.
    QList<RawEntry> entries;
    for (int i = 0; i < 3; ++i) {
        RawEntry e = entry(QByteArray("f") + char('0' + i), QByteArray(4096 + i, '\0'));
        e.sizesInLocal = false;
        e.writeDescriptorSignature = i != 1;
        e.crc = 0xC0DE0000u + quint32(i);
        entries << e;
    }
    Quillbox box;
    box.setFilename(write("nocd.zip", buildZip(entries, false)));
    QCOMPARE(names(box), (QStringList { "f0", "f1", "f2" }));
    QCOMPARE(box.GetEntry(1).UncompressedSize, 4096);
    QCOMPARE(box.GetEntry(2).UncompressedSize, 4097);
    QCOMPARE(box.GetEntry(2).Crc, 0xC0DE0001u);
}

void TestQuillboxRead::zip64LocalSizes()
{
    RawEntry big = entry("big.bin", QByteArray(300, 'x'));
    big.zip64Local = true;
    Quillbox box;
    box.setFilename(write("z64.zip", buildZip({ big, entry("after.txt") })));
    QCOMPARE(names(box), (QStringList { "big.bin", "after.txt" }));
    QCOMPARE(box.GetEntry(1).UncompressedSize64, quint64(300));
    QCOMPARE(box.GetEntry(1).CompressedSize, 300);
}

void TestQuillboxRead::cutArchives_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("entries"); // -1: the read raises an error
    const QByteArray two = buildZip({ entry("first.txt", "hello"), entry("second.txt", "world") }, false);
    const int second = 30 + 9 + 5;
    QTest::newRow("second header cut") << two.left(second + 20) << 1;
    QTest::newRow("second name cut") << two.left(second + 33) << 1;
    QTest::newRow("second data cut") << two.left(two.size() - 2) << 1;
    QTest::newRow("first header cut") << two.left(12) << -1;
    QByteArray lying = two;
    lying[18] = char(0xF0); // compressed size 0xFFFFFFF0 in a small file
    lying[19] = lying[20] = lying[21] = char(0xFF);
    QTest::newRow("size past the end") << lying << -1;
    RawEntry huge = entry("huge", "x");
    huge.zip64Local = true;
    QByteArray z64 = buildZip({ huge }, false);
    z64[30 + 4 + 4 + 8 + 7] = char(0x7F); // ZIP64 compressed size near 2^63
    QTest::newRow("zip64 size past the end") << z64 << -1;
}

void TestQuillboxRead::cutArchives()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, entries);
    Quillbox box;
    const QString path = write("cut.zip", bytes);
    if (entries < 0) {
        QVERIFY_THROWS_EXCEPTION(quill::Error, box.setFilename(path));
        QCOMPARE(box.GetEntryNum(), 0);
    } else {
        box.setFilename(path);
        QCOMPARE(box.GetEntryNum(), entries);
    }
}

void TestQuillboxRead::entryDatesInFrench_data()
{
    QTest::addColumn<int>("date");
    QTest::addColumn<int>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("afternoon") << ((26 << 9) | (12 << 5) | 25) << ((13 << 11) | (45 << 5) | 15)
                               << "25/12/2006 13:45:30";
    QTest::newRow("midnight leaves the time out") << ((26 << 9) | (12 << 5) | 25) << 0 << "25/12/2006";
    QTest::newRow("one second past midnight rounds to two") << ((26 << 9) | (1 << 5) | 2) << 1 << "02/01/2006 00:00:02";
    QTest::newRow("invalid words") << 0 << 0 << "01/01/1601";
}

void TestQuillboxRead::entryDatesInFrench()
{
    QFETCH(int, date);
    QFETCH(int, time);
    QFETCH(QString, text);
    RawEntry e = entry("dated.txt");
    e.date = quint16(date);
    e.time = quint16(time);
    Quillbox box;
    box.setFilename(write("dated.zip", buildZip({ e })));
    QCOMPARE(box.GetEntry(1).FileDateTime, text);
}

void TestQuillboxRead::getEntryOutOfRange()
{
    Quillbox box;
    box.setFilename(write("two.zip", buildZip({ entry("a"), entry("b") })));
    for (int index : { 0, 3, -1 }) {
        try {
            box.GetEntry(index);
            QFAIL("no error raised");
        } catch (const quill::Error& e) {
            QCOMPARE(e.number(), quill::err::SubscriptOutOfRange);
        }
    }
}

// Dates and times that share the small tables of texts (thousands of distinct words): every
// entry still gets the text of its own words.
void TestQuillboxRead::manyDistinctDates()
{
    QList<RawEntry> entries;
    for (int i = 0; i < 3000; ++i) {
        RawEntry e = entry(QByteArray("f") + QByteArray::number(i));
        const int day = 1 + i % 28, month = 1 + (i / 28) % 12, year = (i / 336) % 40;
        e.date = quint16((year << 9) | (month << 5) | day);
        e.time = quint16(((i * 7) % 24) << 11 | ((i * 13) % 60) << 5 | (i % 30));
        entries << e;
    }
    Quillbox box;
    box.setFilename(write("dates.zip", buildZip(entries)));
    QCOMPARE(box.GetEntryNum(), 3000);
    // Twice round, so that texts made early were pushed out and made again.
    for (int round = 0; round < 2; ++round)
        for (int i = 1; i <= box.GetEntryNum(); ++i) {
            const ZipFileEntry& e = box.GetEntry(i);
            QCOMPARE(e.FileDateTime, Quillbox::FormatEntryDate(e.EntryDateTime()));
        }
}

// GetEntry hands out a stored record: the same one again while it is kept, one with the same
// contents once it was rebuilt, and references to recent records stay valid while more are
// asked for.
void TestQuillboxRead::recordsAreKeptAWhile()
{
    const int n = int(quill::EntryList::kKeptRecords) * 3;
    QList<RawEntry> entries;
    for (int i = 0; i < n; ++i)
        entries << entry(QByteArray("dossier/n") + QByteArray::number(i));
    Quillbox box;
    box.setFilename(write("many.zip", buildZip(entries)));
    const ZipFileEntry& first = box.GetEntry(1);
    for (int i = 2; i < int(quill::EntryList::kKeptRecords); ++i)
        QCOMPARE(box.GetEntry(i).Filename, QStringLiteral("dossier/n%1").arg(i - 1));
    QCOMPARE(&box.GetEntry(1), &first);
    QCOMPARE(first.Filename, QStringLiteral("dossier/n0"));
    for (int i = 1; i <= n; ++i)
        QCOMPARE(box.GetEntry(i).Filename, QStringLiteral("dossier/n%1").arg(i - 1));
    QCOMPARE(box.GetEntry(1).Filename, QStringLiteral("dossier/n0"));
    int count = 0;
    for (const ZipFileEntry& e : box.Entries())
        count += e.Filename.startsWith(QLatin1String("dossier/n")) ? 1 : 0;
    QCOMPARE(count, n);
}

// A list on screen keeps reading the walk it shows while the control reads the archive again,
// also when that read fails half-way.
void TestQuillboxRead::earlierWalkOutlivesReRead()
{
    Quillbox box;
    box.setFilename(write("first.zip", buildZip({ entry("un.txt"), entry("docs/"), entry("deux.txt") })));
    const std::shared_ptr<const quill::EntryList::Data> shown = box.Entries().data();
    box.setFilename(write("second.zip", buildZip({ entry("autre.txt") })));
    QCOMPARE(box.GetEntryNum(), 1);
    try {
        box.setFilename(m_dir.path()); // a folder: the read fails after clearing the list
        QFAIL("no error raised");
    } catch (const quill::Error&) {
    }
    QCOMPARE(box.GetEntryNum(), 0);
    QCOMPARE(shown->size(), size_t(3));
    QCOMPARE(shown->name(0), QStringLiteral("un.txt"));
    QVERIFY(shown->isBlank(1));
    QCOMPARE(shown->name(2), QStringLiteral("deux.txt"));
}

void TestQuillboxRead::pathHelpers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("windows path") << "Docs\\Sub\\File.TXT"
                                  << "docs\\sub\\"
                                  << "File.TXT";
    QTest::newRow("bare name") << "readme.txt"
                               << ""
                               << "readme.txt";
    QTest::newRow("mixed separators") << "A/B\\c"
                                      << "a/b\\"
                                      << "c";
    QTest::newRow("folder entry") << "docs/"
                                  << "docs/"
                                  << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestQuillboxRead::pathHelpers()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QCOMPARE(Quillbox::ParsePath(path), folder);
    QCOMPARE(Quillbox::ParseFilename(path), name);
}

void TestQuillboxRead::byteStrings_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    const QChar group(0x202F); // French thousands separator in Qt
    QTest::newRow("0") << qint64(0) << "0 bytes";
    QTest::newRow("100") << qint64(100) << "100 bytes";
    QTest::newRow("204") << qint64(204) << "204 bytes";
    QTest::newRow("205") << qint64(205) << "0,2KB";
    QTest::newRow("1024") << qint64(1024) << "1,0KB";
    QTest::newRow("just under 512 KB") << qint64(524287) << "512,0KB";
    QTest::newRow("1048576") << qint64(1048576) << "1,0MB";
    QTest::newRow("10 GB") << qint64(10) * 1024 * 1024 * 1024 << QString("10") + group + "240,0MB";
}

void TestQuillboxRead::byteStrings()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(Quillbox::ConvertBytesToString(bytes), text);
}

// Decodes the corpus README's \xNN escapes back to the stored bytes.
static QByteArray unescape(const QString& text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    for (int i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\\' && i + 3 < utf8.size() && utf8[i + 1] == 'x') {
            out.append(char(utf8.mid(i + 2, 2).toInt(nullptr, 16)));
            i += 3;
        } else {
            out.append(utf8[i]);
        }
    }
    return out;
}

void TestQuillboxRead::corpus_data()
{
    // Each row: file, then its entries as name/size/crc separated by ";" ("/0/0" for a folder
    // record, "-" as crc where the stored value is not the data's), or ERROR.
    // Listings follow the local headers: names are the local ones, and an entry whose local
    // header carries no folder mark is a 0-byte entry, not a folder.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("listing");
    const QList<QPair<const char*, const char*>> rows = {
        { "test_read_format_zip.zip", "/0/0;file1/18/3D66373A;file2/18/78787878" },
        { "test_read_format_zip_zip64a.zip", "-/6/FB32C645" },
        { "test_read_format_zip_length_at_end.zip", "hello.txt/6/363A3020" },
        { "test_read_format_zip_comment_stored_1.zip", "file0/0/00000000;build.sh/23/7DEA58EA" },
        { "test_read_format_zip_filename_utf8_jp.zip", "/0/0;表だよ/一覧表.txt/5/F7D18982;表だよ/漢字.txt/5/426F9DDC" },
        { "test_read_format_zip_filename_cp932.zip",
            "\\x95\\x5C\\x82\\xBE\\x82\\xE6/\\x88\\xEA\\x97\\x97\\x95\\x5C.txt/5/F7D18982;"
            "\\x95\\x5C\\x82\\xBE\\x82\\xE6/\\x8A\\xBF\\x8E\\x9A.txt/5/426F9DDC" },
        { "test_read_format_zip_7075_utf8_paths.zip",
            "File 1.txt/9/7095E962;File 2 - xx.txt/9/7095E962;File 3 - xx.txt/9/7095E962;File 4 - xx.txt/9/7095E962" },
        { "test_read_format_zip_malformed1.zip", "ERROR" },
        { "test_read_format_zip_sfx", "file0/0/00000000;build.sh/23/7DEA58EA" },
        { "test_read_format_zip_msdos.zip",
            "abc/0/00000000;def/0/00000000;def/foo/0/00000000;/0/0;jkl/0/00000000;/0/0" },
        { "test_read_format_zip_7z_lzma.zip",
            "/0/0;/0/0;/0/0;/0/0;_installdir/abc_tools/2000.9-beta11/bin/abc_measurement_analysis_sample/81/71F79FC4;"
            "/0/0;/0/0;/0/0;_installdir/abc_tools/2000.9-beta11/samples/abc_measurement_analysis_sample/src/"
            "abc_measurement_analysis_sample.py/250/97E3FE1A" },
        { "test_read_format_zip_with_invalid_traditional_eocd.zip", "test1.txt/0/00000000;test2.txt/0/00000000" },
        { "test_read_format_zip_traditional_encryption_data.zip", "bar.txt/495/A4D8FD47;foo.txt/495/B493C7EB" },
        { "test_read_format_zip_winzip_aes256.zip", "README/6818/-" },
        { "streamed.zip", "-/2/DDEAA107" },
        { "streamed-zip64.zip", "-/2/DDEAA107" },
        { "testfile-long-comment.zip", "testfile.txt/0/00000000" },
        { "testempty.zip", "" },
        { "test.zip", "test/5/3BB935C6;/0/0;testdir/test2/5/3BB935C6" },
        { "junk-at-start.zip", "test/5/3BB935C6;/0/0;testdir/test2/5/3BB935C6" },
        { "multidisk.zip", "testfile.txt/0/00000000" },
        { "testfile-truncated.zip", "testfile.txt/0/00000000" },
        { "incons-data.zip", "a/1/E8B7BE43" },
        { "filename_duplicate.zip", "test1/6/7C59371B;test1/6/577464D8" },
        { "bigzero-zip.zip", "bigzero.zip/4168377/AE158154" },
        { "encrypt.zip", "encrypted/4/7E3265A8;plain/4/7E3265A8" },
        { "broken.zip",
            "storedok/10240/B71A694C;storedcrcerror/10240/B71A694D;deflateok/43133/FDB799C9;"
            "deflatecrcerror/43133/FDB799CA;deflatezliberror/43133/FDB799C9;cryptok/43133/FDB799C9" },
    };
    for (const auto& [file, listing] : rows)
        QTest::newRow(file) << QString::fromUtf8(file) << QString::fromUtf8(listing);
}

void TestQuillboxRead::corpus()
{
    QFETCH(QString, file);
    QFETCH(QString, listing);
    const QString path = QStringLiteral(QUILL_CORPUS_DIR "/zip/") + file;
    if (!QFile::exists(path))
        QSKIP("corpus not present");
    Quillbox box;
    if (listing == "ERROR") {
        QVERIFY_THROWS_EXCEPTION(quill::Error, box.setFilename(path));
        return;
    }
    box.setFilename(path);
    const QStringList expected = listing.isEmpty() ? QStringList() : listing.split(';');
    QCOMPARE(box.GetEntryNum(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QString& row = expected[i];
        const int crcCut = row.lastIndexOf('/');
        const int sizeCut = row.lastIndexOf('/', crcCut - 1);
        const ZipFileEntry& e = box.GetEntry(i + 1);
        const QByteArray name = unescape(row.left(sizeCut));
        if (name.isEmpty()) {
            QVERIFY2(e.IsBlank(), qPrintable(QString("entry %1").arg(i + 1)));
            continue;
        }
        QCOMPARE(e.RawName, name);
        QCOMPARE(e.UncompressedSize64, row.mid(sizeCut + 1, crcCut - sizeCut - 1).toULongLong());
        const QString crc = row.mid(crcCut + 1);
        if (crc != "-")
            QCOMPARE(QString::asprintf("%08X", e.Crc), crc);
    }
}

QTEST_GUILESS_MAIN(TestQuillboxRead)
#include "tst_quillbox_read.moc"
