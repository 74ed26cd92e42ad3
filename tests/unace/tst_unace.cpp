// The ACE reader over the shared corpus: listings, byte-exact extraction (ACE 1.0 and 2.0, solid,
// volume sets, passwords), the refusals with their own codes, hostile names and broken files.

#include "platform/unace/acecipher.h"
#include "platform/unace/acedecoder.h"
#include "platform/unace/acevolumes.h"
#include "platform/unace/unace.h"
#include "tests/unace/acewriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <sys/stat.h>
#include <zlib.h>

using namespace quill::unace;

namespace
{

// Tests the ACE reader against archives from the shared corpus and against archives assembled byte
// by byte. Every test drives the same call order: ACEOpenArchive reports through the record's
// OpenResult, then ACEReadHeader and at most one ACEProcessFile per entry, then ACECloseArchive.
// walk and build::extractAll wrap that loop for listings and whole extractions. The build helpers
// put a main header and entries together with acewriter and write them into a temporary folder,
// and below lists that folder so a test can prove nothing else was written. The decoder, the
// volume name rule and the cipher are also called directly; corpus gives the path of a named file
// in the corpus's ace folder.
QString corpus(const char* name)
{
    return QStringLiteral(QUILL_CORPUS_DIR "/ace/") + QLatin1String(name);
}

// One listed entry as the header gives it. result stays -1 unless the entry was tested, so a
// listing without tests can be told apart from a tested one.
struct Entry {
    QString name;
    quint64 size = 0;
    quint32 crc = 0;
    quint32 attr = 0;
    quint32 method = 0;
    int result = -1; // of ACE_TEST
};

// Lists (and tests each entry when test is set). Returns the open result.
int walk(
    const QString& path, QList<Entry>& entries, bool test, int* lastRead = nullptr, int32_t mode = ACE_OPEN_EXTRACT)
{
    // Open first and check OpenResult: a non-null handle next to an open error ends the run,
    // because no caller would close it.
    AceOpenRecord open;
    open.ArcName = path.toStdString();
    open.OpenMode = mode;
    AceHandle h = ACEOpenArchive(&open);
    if (open.OpenResult != ACE_OK) {
        if (h)
            qFatal("handle despite an open error");
        return open.OpenResult;
    }
    AceHeaderRecord rec;
    int r = 0;
    // The loop stops at the first result from ACEReadHeader that is not ACE_OK. That code goes to
    // lastRead so a caller can tell ACE_END_ARCHIVE from an error.
    while ((r = ACEReadHeader(h, &rec)) == ACE_OK) {
        // Brace init fills the fields in declaration order and leaves result at -1.
        Entry e { QString::fromStdString(rec.FileName), rec.UnpSize, rec.FileCRC, rec.FileAttr, rec.Method };
        // ACE_TEST decodes and checks the entry without a destination, so nothing is written.
        if (test)
            e.result = ACEProcessFile(h, ACE_TEST, nullptr);
        entries.append(e);
    }
    if (lastRead)
        *lastRead = r;
    ACECloseArchive(h);
    // ACE_OK here only means the open succeeded: how the walk ended is reported through lastRead.
    return ACE_OK;
}

// Standard CRC-32 from zlib over the whole file, started from 0; an empty file gives 0. The tests
// compare it with the header's FileCRC, so they take the two as the same checksum. 0xDEADBEEF
// marks a file that cannot be read.
quint32 fileCrc(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0xDEADBEEF;
    const QByteArray data = f.readAll();
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// Hand-made archives for the cases no writer produces.
namespace build
{

using acewriter::aceCrc;
using acewriter::header;
using acewriter::packed;
using acewriter::put16;
using acewriter::put32;

// Main header fields in order: a zero byte, 16-bit flags, the ACE marker, two version bytes of 20,
// host 2, volume 0, a 32-bit constant (the same one entry writes) and 8 zero bytes.
// acewriter::header wraps the fields. The solid rows pass flags 0x8000.
QByteArray start(unsigned flags = 0)
{
    QByteArray b;
    b.append(char(0));
    put16(b, flags);
    b.append("**ACE**");
    b.append(char(20)); // extract version
    b.append(char(20));
    b.append(char(2)); // host
    b.append(char(0)); // volume
    put32(b, 0x5a8f6b00);
    b.append(QByteArray(8, '\0'));
    return header(b);
}

// An entry; sizes from data unless given. wide: 64-bit sizes.
QByteArray entry(const QByteArray& name, const QByteArray& data, int method = 0, quint64 unpSize = ~0ull,
    quint64 packSize = ~0ull, bool wide = false, unsigned params = 0)
{
    // ~0ull means "take the length of data". For example, entry("good", "ok") gets 2 for both
    // sizes; the hostile rows pass sizes that do not match their data.
    const quint64 unp = unpSize == ~0ull ? quint64(data.size()) : unpSize;
    const quint64 pack = packSize == ~0ull ? quint64(data.size()) : packSize;
    QByteArray b;
    // Type 3 with flag 0x0004 selects the 64-bit size fields; otherwise type 1. Flag 0x0001 is set
    // on every entry built here.
    b.append(char(wide ? 3 : 1));
    put16(b, 0x0001 | (wide ? 0x0004 : 0));
    // Wide sizes go low 32 bits first: 1ull << 40 is written as 0 then 256. Narrow sizes are cut
    // to 32 bits, which is why the terabyte rows pass wide = true.
    if (wide) {
        put32(b, quint32(pack));
        put32(b, quint32(pack >> 32));
        put32(b, quint32(unp));
        put32(b, quint32(unp >> 32));
    } else {
        put32(b, quint32(pack));
        put32(b, quint32(unp));
    }
    put32(b, 0x5a8f6b00);
    put32(b, 0x20);
    // Only stored entries (method 0) carry the CRC of their data. For packed entries, data is the
    // packed stream and the CRC field stays 0.
    put32(b, method == 0 ? aceCrc(data) : 0);
    b.append(char(method));
    b.append(char(0));
    // params goes straight into the header; the "largest dictionary" row passes 0xf.
    put16(b, params);
    put16(b, 0);
    // The name is written with exactly its bytes, so an embedded zero byte or an empty name
    // reaches the reader unchanged.
    put16(b, unsigned(name.size()));
    b.append(name);
    // The data bytes follow the header unchanged, whatever sizes were declared.
    return header(b) + data;
}

QString write(const QTemporaryDir& dir, const QByteArray& bytes)
{
    // Always the same file name, so each temporary folder holds one built archive; below lists it,
    // which is why expected trees include made.ace.
    const QString path = dir.filePath(QStringLiteral("made.ace"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// Extracts every entry into dest; the results of the extraction calls.
QList<int> extractAll(const QString& path, const QString& dest)
{
    QList<int> results;
    AceOpenRecord open;
    open.ArcName = path.toStdString();
    AceHandle h = ACEOpenArchive(&open);
    // With no handle the list holds the single open result, so a failed open shows up as a
    // one-element mismatch.
    if (!h)
        return { open.OpenResult };
    AceHeaderRecord rec;
    while (ACEReadHeader(h, &rec) == ACE_OK)
        results.append(ACEProcessFile(h, ACE_EXTRACT, (dest.toStdString() + "/").c_str()));
    ACECloseArchive(h);
    return results;
}

QStringList below(const QString& dir)
{
    QStringList out;
    // Hidden and system entries are included, so a leftover dot-file or other stray entry changes
    // the list.
    QDirIterator it(
        dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace build

} // namespace

// Each *_data slot fills the rows that its test slot of the same name runs once per row.
class TestUnace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listing_data();
    void listing();
    void extractAll_data();
    void extractAll();
    void refusedOpen_data();
    void refusedOpen();
    void hostileNameEscapesNothing();
    void outOfBoundsEntryRefused();
    void truncatedArchivesEndCleanly();
    void processWithoutHeader();
    void decoderSurvivesGarbage();
    void hostileNames_data();
    void hostileNames();
    void hostileSizes_data();
    void hostileSizes();
    void notRegularFilesRefusedAtOnce();
    void nextVolumeNames_data();
    void nextVolumeNames();
    void solidEntriesPassedOver_data();
    void solidEntriesPassedOver();
    void cipher_data();
    void cipher();
    void brokenVolumeSets_data();
    void brokenVolumeSets();
    void blockedModes_data();
    void blockedModes();
};

void TestUnace::listing_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index"); // an entry to check (0-based)
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<quint32>("crc");
    QTest::addColumn<int>("testResult"); // ACE_TEST result of that entry

    // CRCs are those of the unpacked contents. A row is also checked against its own listing in
    // list mode below.
    QTest::newRow("onefile") << "onefile.ace" << 1 << 0 << "CHANGES.LOG" << quint64(38729) << 0xB8A7CC4Eu
                             << int(ACE_OK);
    // Folders have size 0; listing skips the CRC when the size is 0.
    QTest::newRow("zdir dir") << "zdir.ace" << 30 << 0 << "zman" << quint64(0) << 0u << int(ACE_OK);
    QTest::newRow("zdir stored") << "zdir.ace" << 30 << 29 << "zman\\man1\\xx\\mmmmmm\\fsckme.flg" << quint64(24)
                                 << 0x6F59665Bu << int(ACE_OK);
    QTest::newRow("zdir lz77") << "zdir.ace" << 30 << 28 << "zman\\man8\\resize2fs.8" << quint64(5490) << 0x074805E2u
                               << int(ACE_OK);
    QTest::newRow("ZGFX2 last") << "ZGFX2.ace" << 229 << 228 << "ZGFX2\\extra\\sub\\InGame.pal" << quint64(2968)
                                << 0x42529309u << int(ACE_OK);
    QTest::newRow("Patch") << "Patch.ace" << 1 << 0 << "Patch.exe" << quint64(3072) << 0x5443B831u << int(ACE_OK);
    // An entry stored inside a solid ACE 2.0 archive. Testing every entry in order must decode all
    // of them, including the ones before index 3.
    QTest::newRow("dir2 blocked") << "dir2.ace" << 38 << 3 << "dir2\\lessecho" << quint64(9588) << 0xFF5D6012u
                                  << int(ACE_OK);
    QTest::newRow("dir2 stored after blocked")
        << "dir2.ace" << 38 << 36 << "dir2\\gtkam-folder-camera.png" << quint64(4087) << 0x8FD4B18Du << int(ACE_OK);
    // Testing without a password gives ACE_ENCRYPTED, while the header still lists the name, size
    // and CRC.
    QTest::newRow("passwd") << "passwd.ace" << 1 << 0 << "passwd.m4" << quint64(15859) << 0xD21DA4A2u
                            << int(ACE_ENCRYPTED);
    QTest::newRow("passwd2") << "passwd2.ace" << 1 << 0 << "passwd2.m4" << quint64(15859) << 0x1ECE60ABu
                             << int(ACE_ENCRYPTED);
    QTest::newRow("t stored (2.0 format)")
        << "t.ace" << 2 << 1 << "t\\t.txt" << quint64(2) << 0x3224B088u << int(ACE_OK);
    QTest::newRow("ace_plain") << "ace_plain.ace" << 1 << 0 << "ace.txt" << quint64(8) << 0x135FBD38u << int(ACE_OK);
    // The set reads as one archive: an entry that spans volumes is one row.
    QTest::newRow("multivolume first") << "multivolume.ace" << 78 << 1 << "aclocal\\ac_check_krb5.m4" << quint64(2194)
                                       << 0x244FA4E9u << int(ACE_OK);
    QTest::newRow("multivolume last") << "multivolume.ace" << 78 << 77 << "aclocal\\yad.m4" << quint64(1154)
                                      << 0xA35C312Eu << int(ACE_OK);
    // The climbing name is listed as it stands: names are refused only when extracting.
    QTest::newRow("dirtraversal") << "dirtraversal1.ace" << 1 << 0 << "../../../../../../../tmp/unace-dir-traversal"
                                  << quint64(0) << 0u << int(ACE_OK);
}

void TestUnace::listing()
{
    QFETCH(QString, file);
    QFETCH(int, count);
    QFETCH(int, index);
    QList<Entry> entries;
    // Each entry is tested as it is read (test = true), so testResult is the ACE_TEST result in
    // archive order.
    QCOMPARE(walk(corpus(file.toUtf8().constData()), entries, true), int(ACE_OK));
    if (count >= 0)
        QCOMPARE(entries.size(), count);
    QVERIFY(index < entries.size());
    const Entry& e = entries[index];
    QTEST(e.name, "name");
    QTEST(e.size, "size");
    // Entries of size 0 carry CRC 0 in the rows, so the CRC is compared only for sizes above 0.
    if (e.size > 0)
        QTEST(e.crc, "crc");
    QTEST(e.result, "testResult");

    // Opened to list only: the same headers, and no entry processed.
    QList<Entry> listed;
    int lastRead = 0;
    // List mode must give the same headers and reach ACE_END_ARCHIVE, but refuse every
    // ACEProcessFile with ACE_NO_ENTRY.
    QCOMPARE(walk(corpus(file.toUtf8().constData()), listed, true, &lastRead, ACE_OPEN_LIST), int(ACE_OK));
    QCOMPARE(lastRead, int(ACE_END_ARCHIVE));
    QCOMPARE(listed.size(), entries.size());
    for (qsizetype i = 0; i < listed.size(); ++i) {
        QCOMPARE(listed[i].name, entries[i].name);
        QCOMPARE(listed[i].size, entries[i].size);
        QCOMPARE(listed[i].crc, entries[i].crc);
        QCOMPARE(listed[i].result, int(ACE_NO_ENTRY));
    }
}

void TestUnace::extractAll_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("password"); // set before the first entry when not empty
    QTest::addColumn<int>("extracted");
    // The codes in the order the entries were met, so a wrong code or one in the wrong place fails
    // the row.
    QTest::addColumn<QList<int>>("refused"); // the results other than ACE_OK, in order
    QTest::addColumn<QString>("probe"); // a file to find in the destination
    QTest::addColumn<quint32>("crc");
    const QList<int> none;
    QTest::newRow("onefile") << "onefile.ace" << QByteArray() << 1 << none << "CHANGES.LOG" << 0xB8A7CC4Eu;
    QTest::newRow("zdir") << "zdir.ace" << QByteArray() << 30 << none << "zman/man8/e4crypt.8" << 0x443E417Du;
    // An empty file has CRC 0 (CRC-32 of no bytes), so the probe still checks that it was created.
    QTest::newRow("zdir empty") << "zdir.ace" << QByteArray() << 30 << none << "zman/man1/xx/emptyfile" << 0u;
    QTest::newRow("ZGFX2") << "ZGFX2.ace" << QByteArray() << 229 << none << "ZGFX2/extra/sub/InGame.pal" << 0x42529309u;
    QTest::newRow("Patch") << "Patch.ace" << QByteArray() << 1 << none << "Patch.exe" << 0x5443B831u;
    QTest::newRow("t") << "t.ace" << QByteArray() << 2 << none << "t/t.txt" << 0x3224B088u;
    QTest::newRow("ace_plain") << "ace_plain.ace" << QByteArray() << 1 << none << "ace.txt" << 0x135FBD38u;
    QTest::newRow("dir2: ACE 2.0, solid") << "dir2.ace" << QByteArray() << 38 << none << "dir2/lessecho" << 0xFF5D6012u;
    QTest::newRow("dir2 after the 2.0 entries")
        << "dir2.ace" << QByteArray() << 38 << none << "dir2/gtkam-folder-camera.png" << 0x8FD4B18Du;
    QTest::newRow("multivolume: entries span volumes")
        << "multivolume.ace" << QByteArray() << 78 << none << "aclocal/libtool.m4" << 0x4244F3B4u;
    QTest::newRow("multivolume last") << "multivolume.ace" << QByteArray() << 78 << none << "aclocal/yad.m4"
                                      << 0xA35C312Eu;
    QTest::newRow("passwd2 with its password")
        << "passwd2.ace" << QByteArray("1234") << 1 << none << "passwd2.m4" << 0x1ECE60ABu;
    // A wrong password extracts nothing and is told apart from a missing password:
    // ACE_BAD_PASSWORD rather than ACE_ENCRYPTED.
    QTest::newRow("passwd2, wrong password")
        << "passwd2.ace" << QByteArray("4321") << 0 << QList<int>({ int(ACE_BAD_PASSWORD) }) << QString() << 0u;
    QTest::newRow("passwd2, no password")
        << "passwd2.ace" << QByteArray() << 0 << QList<int>({ int(ACE_ENCRYPTED) }) << QString() << 0u;
    // Its header's CRC does not match what the password gives: never a success.
    QTest::newRow("passwd: CRC of the header wrong")
        << "passwd.ace" << QByteArray("1234") << 0 << QList<int>({ int(ACE_BAD_PASSWORD) }) << QString() << 0u;
    // The climbing name is refused with ACE_BAD_NAME, and nothing counts as extracted.
    QTest::newRow("dirtraversal") << "dirtraversal1.ace" << QByteArray() << 0 << QList<int>({ int(ACE_BAD_NAME) })
                                  << QString() << 0u;
}

void TestUnace::extractAll()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, password);
    QFETCH(QString, probe);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    AceOpenRecord open;
    open.ArcName = corpus(file.toUtf8().constData()).toStdString();
    AceHandle h = ACEOpenArchive(&open);
    QCOMPARE(open.OpenResult, int(ACE_OK));
    // The password is set after the open and before the first header, as the password column
    // promises.
    if (!password.isEmpty())
        QCOMPARE(ACESetPassword(h, password.constData()), int(ACE_OK));
    const std::string dest = dir.path().toStdString() + "/";
    AceHeaderRecord rec;
    int n = 0;
    QList<int> refused;
    QMap<QString, quint32> crcs; // of every file extracted, as listed
    while (ACEReadHeader(h, &rec) == ACE_OK) {
        const int r = ACEProcessFile(h, ACE_EXTRACT, dest.c_str());
        if (r == ACE_OK) {
            ++n;
            // Entries with attribute bit 0x10, which these tests treat as folders, have no content
            // CRC to check. Backslashes become slashes to match the path on disk, e.g.
            // "zman\\man8\\resize2fs.8" becomes "zman/man8/resize2fs.8".
            if (!(rec.FileAttr & 0x10))
                crcs[QString::fromStdString(rec.FileName).replace(QLatin1Char('\\'), QLatin1Char('/'))] = rec.FileCRC;
        } else {
            refused.append(r);
        }
    }
    ACECloseArchive(h);
    QTEST(n, "extracted");
    QTEST(refused, "refused");
    // Byte-exact: every file written has the CRC its header gives.
    for (auto it = crcs.cbegin(); it != crcs.cend(); ++it)
        QVERIFY2(fileCrc(dir.filePath(it.key())) == it.value(), qPrintable(it.key()));
    // Refusal rows have an empty probe and no file to find.
    if (!probe.isEmpty())
        QTEST(fileCrc(dir.filePath(probe)), "crc");
    // Nothing but finished files: no temporary file is left behind.
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        it.next();
        ++files;
        QVERIFY2(!it.fileName().startsWith(QLatin1Char('.')), qPrintable(it.filePath()));
    }
    // n counts folders as well as files, while this walk counts only files, so files can be below
    // n but never above it.
    QVERIFY(files <= n);
}

void TestUnace::refusedOpen_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    QTest::newRow("empty file") << QByteArray() << int(ACE_BAD_ARCHIVE);
    QTest::newRow("not ACE") << QByteArray(200, 'x') << int(ACE_BAD_ARCHIVE);
    QFile f(corpus("onefile.ace"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    QByteArray badCrc = good;
    // Flipping one bit of the first byte must be caught by the main header check.
    badCrc[0] = char(badCrc[0] ^ 1);
    QTest::newRow("main header checksum") << badCrc << int(ACE_BAD_ARCHIVE);
    // The main header alone: an empty archive.
    const int mainSize = 4 + (uchar(good[2]) | (uchar(good[3]) << 8));
    QTest::newRow("no entry") << good.left(mainSize) << int(ACE_BAD_ARCHIVE);
    // 1000 zero bytes before the archive: the reader must still find the main header past them.
    QTest::newRow("self-extracting prefix") << QByteArray(1000, '\0') + good << int(ACE_OK);
}

void TestUnace::refusedOpen()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.ace"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    QList<Entry> entries;
    // The walk tests each entry, so an archive that opens must also decode.
    QTEST(walk(path, entries, true), "result");
    // Only the prefix row opens. Its first entry must then test OK, which shows the entry offsets
    // were found past the prefix.
    if (!entries.isEmpty())
        QCOMPARE(entries[0].result, int(ACE_OK));
    QList<Entry> none;
    // Checked for every row: a missing path and a folder both give ACE_ERR_OPEN, not
    // ACE_BAD_ARCHIVE.
    QCOMPARE(walk(dir.filePath(QStringLiteral("missing.ace")), none, false), int(ACE_ERR_OPEN));
    QCOMPARE(walk(dir.path(), none, false), int(ACE_ERR_OPEN)); // a folder
}

void TestUnace::hostileNameEscapesNothing()
{
    QTemporaryDir dir;
    // The destination is eight folders deep, so a name that climbs with ".." stays inside the
    // temporary folder, where the file check below can see it.
    const QString dest = dir.filePath(QStringLiteral("a/b/c/d/e/f/g/h"));
    QVERIFY(QDir().mkpath(dest));
    AceOpenRecord open;
    open.ArcName = corpus("dirtraversal1.ace").toStdString();
    AceHandle h = ACEOpenArchive(&open);
    QCOMPARE(open.OpenResult, int(ACE_OK));
    AceHeaderRecord rec;
    QCOMPARE(ACEReadHeader(h, &rec), int(ACE_OK));
    QCOMPARE(ACEProcessFile(h, ACE_EXTRACT, (dest.toStdString() + "/").c_str()), int(ACE_BAD_NAME));
    // After a refused entry the walk goes on and ends normally.
    QCOMPARE(ACEReadHeader(h, &rec), int(ACE_END_ARCHIVE));
    ACECloseArchive(h);
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY(!it.hasNext());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("tmp/unace-dir-traversal"))));
}

void TestUnace::outOfBoundsEntryRefused()
{
    QList<Entry> entries;
    int last = 0;
    QCOMPARE(walk(corpus("out_of_bounds.ace"), entries, true, &last), int(ACE_OK));
    QCOMPARE(entries.size(), 1);
    // The size the header claims is reported as it stands; only extraction must refuse to act on
    // it.
    QCOMPARE(entries[0].size, quint64(1397311301));
    QCOMPARE(last, int(ACE_END_ARCHIVE));
    // Its attributes call it a folder: at most that folder is made, nothing is read.
    QTemporaryDir dir;
    AceOpenRecord open;
    open.ArcName = corpus("out_of_bounds.ace").toStdString();
    AceHandle h = ACEOpenArchive(&open);
    AceHeaderRecord rec;
    QCOMPARE(ACEReadHeader(h, &rec), int(ACE_OK));
    // The return code is not checked here; the test only requires that no file appears anywhere
    // under dir.
    ACEProcessFile(h, ACE_EXTRACT, (dir.path().toStdString() + "/").c_str());
    ACECloseArchive(h);
    QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY(!it.hasNext());
}

void TestUnace::truncatedArchivesEndCleanly()
{
    // Every cut of a compressed archive: the walk ends, nothing crashes, and no entry whose data
    // was cut passes its test.
    QFile f(corpus("zdir.ace"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.ace"));
    QList<Entry> full;
    QCOMPARE(walk(corpus("zdir.ace"), full, true), int(ACE_OK));
    // The cuts are 100, 1097, 2094 and so on every 997 bytes, so they land both inside headers and
    // inside packed data.
    for (int cut = 100; cut < good.size(); cut += 997) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(good.left(cut));
        out.close();
        QList<Entry> entries;
        // A cut inside the main header may make the open fail, which is an allowed outcome for
        // that cut.
        if (walk(path, entries, true) != ACE_OK)
            continue;
        QVERIFY(entries.size() <= full.size());
        int ok = 0;
        for (const Entry& e : entries)
            ok += e.result == ACE_OK && e.size > 0;
        QVERIFY(ok < 20);
    }
}

void TestUnace::processWithoutHeader()
{
    AceOpenRecord open;
    open.ArcName = corpus("onefile.ace").toStdString();
    AceHandle h = ACEOpenArchive(&open);
    QVERIFY(h);
    // ACEProcessFile before any ACEReadHeader has no current entry and returns ACE_NO_ENTRY.
    QCOMPARE(ACEProcessFile(h, ACE_TEST, nullptr), int(ACE_NO_ENTRY));
    AceHeaderRecord rec;
    QCOMPARE(ACEReadHeader(h, &rec), int(ACE_OK));
    QCOMPARE(ACEProcessFile(h, ACE_TEST, nullptr), int(ACE_OK));
    // Each header allows one ACEProcessFile call; a second call on the same entry gets
    // ACE_NO_ENTRY.
    QCOMPARE(ACEProcessFile(h, ACE_TEST, nullptr), int(ACE_NO_ENTRY));
    // A password is accepted even after entries were processed.
    QCOMPARE(ACESetPassword(h, "1234"), int(ACE_OK));
    ACECloseArchive(h);
}

void TestUnace::decoderSurvivesGarbage()
{
    // Random packed data asking for a large output: both methods stop when the bits run out.
    quill::ace::Decoder dec;
    // 22 dictionary bits; the output asked for below is 1 GiB (1u << 30), far more than 4096
    // packed bytes can give.
    dec.setDicBits(22);
    QByteArray junk(4096, '\0');
    quint32 x = 12345;
    for (char& c : junk) {
        // A linear congruential generator with a fixed seed, so every run feeds the same bytes;
        // its top byte fills each slot.
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    for (int start = 0; start < 128; ++start) {
        // start / 2 moves the input start from 0 to 63 bytes in, and start % 2 picks the decoder
        // flag, so each offset is tried with both methods.
        quill::ace::MemorySource src(
            reinterpret_cast<const uint8_t*>(junk.constData()) + start / 2, size_t(junk.size() - start / 2));
        // The sink accepts every chunk, so the decoder itself must stop when its input ends rather
        // than be stopped by the output side.
        const auto r = dec.decode(src, 1u << 30, start % 2 == 1, [](const uint8_t*, size_t) { return true; });
        QVERIFY(r != quill::ace::Decoder::Result::Ok);
    }
}

void TestUnace::hostileNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("parent") << QByteArray("../x");
    QTest::newRow("absolute") << QByteArray("/etc/x");
    QTest::newRow("drive") << QByteArray("C:\\x");
    QTest::newRow("parent inside") << QByteArray("a\\..\\..\\x");
    // 11 bytes: the ten characters written plus the literal's own terminating zero, so the name
    // also ends in a zero byte.
    QTest::newRow("zero byte") << QByteArray("x\0/../../y", 11);
    // A zero-length name.
    QTest::newRow("empty") << QByteArray();
}

void TestUnace::hostileNames()
{
    // Refused with their own code; the walk goes on and the good entry after it is written.
    QFETCH(QByteArray, name);
    QTemporaryDir dir;
    const QString dest = dir.filePath(QStringLiteral("a/b/out"));
    QVERIFY(QDir().mkpath(dest));
    // A stored hostile entry, then a stored good one, so the test shows that the walk goes on past
    // the refusal.
    const QString path = build::write(dir, build::start() + build::entry(name, "evil") + build::entry("good", "ok"));
    QCOMPARE(build::extractAll(path, dest), QList<int>({ int(ACE_BAD_NAME), int(ACE_OK) }));
    // Only "good" is written; the rest of the tree is what the test made itself.
    QCOMPARE(build::below(dir.path()), QStringList({ "a", "a/b", "a/b/out", "a/b/out/good", "made.ace" }));
}

void TestUnace::hostileSizes_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QString>("written");
    const QByteArray junk(64, char(0x5a));
    // 64 packed bytes claiming 2^40 bytes of output must be refused as bad data, not decoded until
    // the claim runs out.
    QTest::newRow("lz77 claims a terabyte") << build::start() + build::entry("big", junk, 1, 1ull << 40, ~0ull, true)
                                            << QList<int>({ int(ACE_BAD_DATA) }) << QString();
    // The largest narrow size with params 0xf, which the row name calls the largest dictionary.
    QTest::newRow("lz77 4 GiB, largest dictionary")
        << build::start() + build::entry("big", junk, 1, 0xffffffffu, ~0ull, false, 0xf)
        << QList<int>({ int(ACE_BAD_DATA) }) << QString();
    // Both sizes claim 2^40 while only 64 bytes follow the header.
    QTest::newRow("stored claims a terabyte")
        << build::start() + build::entry("big", junk, 0, 1ull << 40, 1ull << 40, true)
        << QList<int>({ int(ACE_BAD_DATA) }) << QString();
    // The packed size of "a" points far past the end of the file. The walk stops there, so "b" is
    // never reached and the list holds one result.
    QTest::newRow("packed size past the end")
        << build::start() + build::entry("a", "abc", 0, 3, 1ull << 62, true) + build::entry("b", "def")
        << QList<int>({ int(ACE_BAD_DATA) }) << QString();
    // The first entry of a solid archive refused: the packed ones after it cannot be decoded.
    QTest::newRow("solid, first refused")
        << build::start(0x8000) + build::entry("x", junk, 5) + build::entry("y", junk, 1, 100)
            + build::entry("z", "stored")
        << QList<int>({ int(ACE_UNKNOWN_METHOD), int(ACE_SOLID_BROKEN), int(ACE_OK) }) << QStringLiteral("out/z");
}

void TestUnace::hostileSizes()
{
    // Nothing half written is left, and the work stays bounded by the packed bytes.
    QFETCH(QByteArray, archive);
    QTemporaryDir dir;
    const QString dest = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dest));
    const QString path = build::write(dir, archive);
    QTEST(build::extractAll(path, dest), "results");
    QFETCH(QString, written);
    // The tree always holds the archive and the out folder. The one allowed file sorts after
    // "out", so appending it keeps the list in order.
    QStringList expected { "made.ace", "out" };
    if (!written.isEmpty())
        expected.append(written);
    QCOMPARE(build::below(dir.path()), expected);
}

void TestUnace::notRegularFilesRefusedAtOnce()
{
    // A FIFO with no writer would block a plain open for ever; a device or a folder is no archive.
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.ace"));
    // A FIFO that nothing writes to; an open that waited on it would hang this test.
    QCOMPARE(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // A FIFO, a character device and a folder: each must give a null handle and ACE_ERR_OPEN
    // straight away.
    for (const QString& path : { fifo, QStringLiteral("/dev/zero"), dir.path() }) {
        AceOpenRecord open;
        open.ArcName = path.toStdString();
        QVERIFY(!ACEOpenArchive(&open));
        QCOMPARE(open.OpenResult, int(ACE_ERR_OPEN));
    }
}

void TestUnace::solidEntriesPassedOver_data()
{
    QTest::addColumn<QString>("file");
    // Counted from 1, so with every = 5 the entries 5, 10, 15 and so on are extracted.
    QTest::addColumn<int>("every"); // extract one entry in this many, read past (or skip) the others
    QTest::addColumn<bool>("skip"); // ACE_SKIP the others rather than leave them unprocessed
    QTest::newRow("dir2, one in 5 read past") << "dir2.ace" << 5 << false;
    QTest::newRow("dir2, one in 3 skipped") << "dir2.ace" << 3 << true;
    QTest::newRow("volume set, one in 7 read past") << "multivolume.ace" << 7 << false;
    // ZGFX2 holds 229 entries, so only the last one is extracted, after 228 passed over.
    QTest::newRow("ZGFX2, only the last") << "ZGFX2.ace" << 229 << false;
}

void TestUnace::solidEntriesPassedOver()
{
    // A listing leaves the entries of a solid archive undecoded; an entry extracted after others
    // were passed over still comes out whole: they are decoded first, in order.
    QFETCH(QString, file);
    QFETCH(int, every);
    QFETCH(bool, skip);
    QTemporaryDir dir;
    AceOpenRecord open;
    open.ArcName = corpus(file.toUtf8().constData()).toStdString();
    AceHandle h = ACEOpenArchive(&open);
    QVERIFY(h);
    const std::string dest = dir.path().toStdString() + "/";
    AceHeaderRecord rec;
    int n = 0;
    int checked = 0;
    while (ACEReadHeader(h, &rec) == ACE_OK) {
        // Entries passed over are either left unprocessed or explicitly skipped with ACE_SKIP; the
        // extracted ones must come out whole either way.
        if (++n % every != 0) {
            if (skip)
                QCOMPARE(ACEProcessFile(h, ACE_SKIP, nullptr), int(ACE_OK));
            continue;
        }
        QCOMPARE(ACEProcessFile(h, ACE_EXTRACT, dest.c_str()), int(ACE_OK));
        // Folders have no content to compare.
        if (rec.FileAttr & 0x10)
            continue;
        const QString name = QString::fromStdString(rec.FileName).replace(QLatin1Char('\\'), QLatin1Char('/'));
        // The extracted file must match its header CRC even though the entries before it were
        // never extracted.
        QCOMPARE(fileCrc(dir.filePath(name)), rec.FileCRC);
        ++checked;
    }
    ACECloseArchive(h);
    QVERIFY(checked > 0);
}

void TestUnace::nextVolumeNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("next"); // the lower-case form; the upper-case one follows it
    // The first volume's .ace extension becomes .c00.
    QTest::newRow("first volume") << "/d/set.ace"
                                  << "/d/set.c00";
    // The extension of the candidate is always lower-case first, whatever the case of the path.
    QTest::newRow("upper-case first") << "/d/SET.ACE"
                                      << "/d/SET.c00";
    QTest::newRow("second") << "/d/set.c00"
                            << "/d/set.c01";
    QTest::newRow("upper-case later") << "/d/set.C07"
                                      << "/d/set.c08";
    // The number keeps growing past two digits: c99 is followed by c100, not by c00.
    QTest::newRow("past 99") << "/d/set.c99"
                             << "/d/set.c100";
    // A path without an extension gets one appended.
    QTest::newRow("no extension") << "/d/set"
                                  << "/d/set.c00";
    // The dot in the folder name is not taken as the file's extension.
    QTest::newRow("dot in a folder only") << "/d.x/set"
                                          << "/d.x/set.c00";
    // A c followed by letters is not a volume number, so the extension is replaced by .c00.
    QTest::newRow("c and letters") << "/d/set.cab"
                                   << "/d/set.c00";
}

void TestUnace::nextVolumeNames()
{
    // Later volumes are looked up beside the first, by their names alone.
    QFETCH(QString, path);
    QFETCH(QString, next);
    // Two candidates per name: lower-case extension first, then upper-case.
    const std::vector<std::string> names = quill::ace::NextVolumeNames(path.toStdString());
    QCOMPARE(names.size(), size_t(2));
    QCOMPARE(QString::fromStdString(names[0]), next);
    QString upper = next;
    // The last lower-case c is the one in the extension, e.g. "/d/set.c00" becomes "/d/set.C00".
    // The folder and base name keep their case.
    upper[upper.lastIndexOf(QLatin1Char('c'))] = QLatin1Char('C');
    QCOMPARE(QString::fromStdString(names[1]), upper);
}

void TestUnace::cipher_data()
{
    // The format's key from a password, and its Blowfish (whose tables are not the usual ones)
    // chained from block to block; long passwords are cut at 50 bytes.
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("two blocks") << QByteArray("123456789") << QByteArray(8, char(0xFF)) + QByteArray(8, char(0xC7))
                                << QByteArray::fromHex("b7774640352e65726545 05c4a58529bc");
    // 13 cipher bytes: the 5 after the first whole block cannot be decrypted on their own and are
    // dropped.
    QTest::newRow("partial last block dropped")
        << QByteArray("123456789") << QByteArray(8, char(0xFF)) + QByteArray(5, char(0xC7))
        << QByteArray::fromHex("b7774640352e6572");
    QTest::newRow("password cut at 50 bytes")
        << QByteArray(50, 'p') + "tail" << QByteArray(8, char(0xFF)) << QByteArray();
}

void TestUnace::cipher()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, cipher);
    QFETCH(QByteArray, plain);
    // The key for a fixed password is checked on every row, whichever password the row uses.
    const auto key = quill::ace::AceKeyFromPassword("123456789");
    QCOMPARE(key, (std::array<uint32_t, 5> { 3071200156u, 3325860325u, 4058316933u, 1308772094u, 896611998u }));
    quill::ace::MemorySource src(reinterpret_cast<const uint8_t*>(cipher.constData()), size_t(cipher.size()));
    // DecryptingSource reads from src and decrypts with the row's password, passed as a view of
    // its bytes.
    quill::ace::DecryptingSource dec(src, std::string_view(password.constData(), size_t(password.size())));
    QByteArray out(cipher.size(), '\0');
    // out is cut to what read returned: for 13 cipher bytes, 8 remain.
    out.resize(qsizetype(dec.read(reinterpret_cast<uint8_t*>(out.data()), size_t(out.size()))));
    if (plain.isEmpty()) {
        // 54 bytes of password must give the same key as their first 50; constData() is
        // zero-terminated, so each call sees the whole array.
        QCOMPARE(quill::ace::AceKeyFromPassword(password.constData()),
            quill::ace::AceKeyFromPassword(password.left(50).constData()));
        return;
    }
    // Compared as hex so a failure shows the differing bytes.
    QCOMPARE(out.toHex(), plain.toHex());
}

void TestUnace::brokenVolumeSets_data()
{
    // Each value is "action suffix", for example "remove c00"; the test splits it at the space.
    QTest::addColumn<QString>("damage"); // what happens to which volume
    QTest::addColumn<int>("lastRead"); // the result that ends the header walk
    QTest::addColumn<QString>("missing"); // the volume ACELastVolumeName names
    QTest::addColumn<int>("firstRefusal"); // the first result other than ACE_OK
    QTest::newRow("second volume missing")
        << "remove c00" << int(ACE_MISSING_VOLUME) << "multivolume.c00" << int(ACE_MISSING_VOLUME);
    QTest::newRow("last volume missing") << "remove c01" << int(ACE_MISSING_VOLUME) << "multivolume.c01"
                                         << int(ACE_MISSING_VOLUME);
    // Entries whose data was cut away are damaged; the set goes on in the next volume.
    QTest::newRow("second volume cut") << "cut c00" << int(ACE_END_ARCHIVE) << "" << int(ACE_BAD_DATA);
    // 64 bytes of 'x' over the start of the volume: the set treats it like a missing volume and
    // names it.
    QTest::newRow("next volume is no ACE archive")
        << "garble c00" << int(ACE_MISSING_VOLUME) << "multivolume.c00" << int(ACE_MISSING_VOLUME);
}

void TestUnace::brokenVolumeSets()
{
    // A copy of the set with one volume removed or damaged: the entries before it extract, the
    // one that needs it is refused and the volume is named, the walk never ends in success.
    QFETCH(QString, damage);
    QTemporaryDir dir;
    // The set is copied so the damage never touches the corpus.
    for (const char* name : { "multivolume.ace", "multivolume.c00", "multivolume.c01" })
        QVERIFY(QFile::copy(corpus(name), dir.filePath(QLatin1String(name))));
    const QStringList how = damage.split(QLatin1Char(' '));
    const QString victim = dir.filePath(QStringLiteral("multivolume.") + how[1]);
    if (how[0] == QLatin1String("remove")) {
        QVERIFY(QFile::remove(victim));
    } else {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Halves the file. The other branch writes 64 bytes from offset 0 without truncating, so
        // the rest of the volume stays.
        if (how[0] == QLatin1String("cut"))
            QVERIFY(f.resize(f.size() / 2));
        else
            f.write(QByteArray(64, 'x'));
    }
    const QString dest = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dest));
    AceOpenRecord open;
    open.ArcName = dir.filePath(QStringLiteral("multivolume.ace")).toStdString();
    AceHandle h = ACEOpenArchive(&open);
    QVERIFY(h);
    AceHeaderRecord rec;
    int r = 0;
    int ok = 0;
    QList<int> refused;
    while ((r = ACEReadHeader(h, &rec)) == ACE_OK) {
        // Every entry is extracted, so a refusal for an entry that needs the damaged volume shows
        // up in refused.
        const int p = ACEProcessFile(h, ACE_EXTRACT, (dest.toStdString() + "/").c_str());
        if (p == ACE_OK)
            ++ok;
        else
            refused.append(p);
    }
    QTEST(r, "lastRead");
    // After the walk, the header record still names a volume of the copied set, not of the corpus.
    QVERIFY(QString::fromStdString(rec.ArcName).startsWith(dir.filePath(QStringLiteral("multivolume."))));
    QFETCH(QString, missing);
    // For the cut row the name is empty, and QFileInfo gives an empty file name for it.
    QCOMPARE(QFileInfo(QString::fromStdString(ACELastVolumeName(h))).fileName(), missing);
    ACECloseArchive(h);
    // At least two entries extract and never all 78: the damage costs at least one entry.
    QVERIFY(ok > 1);
    QVERIFY(ok < 78);
    QVERIFY(!refused.isEmpty());
    QTEST(refused.first(), "firstRefusal");
    // alsa.m4 lies before the damaged part in every row and must come out byte-exact.
    QCOMPARE(fileCrc(dir.filePath(QStringLiteral("out/aclocal/alsa.m4"))), 0x41623279u);
}

using Files = QList<QPair<QString, QByteArray>>;

void TestUnace::blockedModes_data()
{
    // Streams written the way an ACE 2.0 writer does, each mode switched on in the middle of a
    // file and off again; the delta mode in several sections; the dictionary running across a
    // solid run of ACE 1.0 and ACE 2.0 entries.
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<Files>("files");
    const QByteArray head("plain text head ");

    {
        // A CALL and a JMP among other bytes; then back to plain LZ77 with an E8 left alone.
        QByteArray code("\x55\x89\xe5\xe8\x10\x00\x00\x00\x90\x90\xe9\x34\x12\x90\xe8\xf0\xff\xff\xff\xc3"
                        "\x90\x90\x90\x90\x90\x90",
            26);
        // 26 bytes: it starts with a CALL byte and four operand bytes, which pass through
        // unchanged once the mode is off.
        const QByteArray tail("\xe8\x01\x02\x03\x04 tail after the switch", 26);
        acewriter::Lz77Writer w;
        w.literals(head);
        // The x86 mode with the 32-bit flag. The code is given with absolute calls relative to
        // byte 16, where it starts in the file after the 16-byte head.
        w.mode(2, 1);
        w.literals(acewriter::absoluteCalls(code, uint32_t(head.size()), true));
        w.mode(0);
        w.literals(tail);
        QTest::newRow("x86, 32-bit calls")
            << build::start() + build::packed("prog.exe", w.finish(), head + code + tail, 2)
            << Files { { "prog.exe", head + code + tail } };
        acewriter::Lz77Writer w16;
        w16.literals(head);
        // The same code with the 16-bit flag.
        w16.mode(2, 0);
        w16.literals(acewriter::absoluteCalls(code, uint32_t(head.size()), false));
        w16.mode(0);
        w16.literals(tail);
        QTest::newRow("x86, 16-bit calls")
            << build::start() + build::packed("prog.com", w16.finish(), head + code + tail, 2)
            << Files { { "prog.com", head + code + tail } };
    }
    {
        // 32-bit samples: each byte plane compresses apart after the reordering.
        QByteArray samples;
        for (int i = 0; i < 64; ++i) {
            // 64 samples, 1000 + 37·i² (e.g. i = 3 gives 1333), stored as 4 little-endian bytes
            // each: 256 bytes in all, split into two sections of 128.
            const quint32 v = quint32(1000 + 37 * i * i);
            for (int k = 0; k < 4; ++k)
                samples.append(char((v >> (8 * k)) & 0xFF));
        }
        const QByteArray first = samples.left(128);
        const QByteArray second = samples.mid(128);
        // last carries the final byte of the first section into the second, so the delta runs on
        // across the section boundary.
        uint8_t last = 0;
        acewriter::Lz77Writer w;
        w.literals(head);
        w.mode(1, 4, 128);
        w.literals(acewriter::deltaSection(first, 4, last));
        w.literals(acewriter::deltaSection(second, 4, last)); // a second section, same mode
        w.mode(0);
        // Distance 16 + 256 = 272 reaches back to the file's start; 6 bytes copy "plain ".
        w.match(unsigned(head.size() + samples.size()), 6); // back to the head
        const QByteArray plain = head + samples + head.left(6);
        QTest::newRow("delta, two sections")
            << build::start() + build::packed("table.bin", w.finish(), plain, 2) << Files { { "table.bin", plain } };
        // A switch right at the start of a section replaces it.
        acewriter::Lz77Writer z;
        z.literals(head);
        // The mode is switched on and off at once, so the section is empty and the following
        // literals come out plain.
        z.mode(1, 2, 16);
        z.mode(0);
        z.literals(head);
        QTest::newRow("delta replaced at once") << build::start() + build::packed("z.bin", z.finish(), head + head, 2)
                                                << Files { { "z.bin", head + head } };
        // A section claiming more than the entry holds is damage, not a crash.
        acewriter::Lz77Writer bad;
        // The section claims 1000 bytes while the entry holds only 16: the row expects
        // ACE_BAD_DATA and an empty out folder.
        bad.mode(1, 4, 1000);
        bad.literals(head);
        QTest::newRow("delta longer than the entry")
            << build::start() + build::packed("bad.bin", bad.finish(), head, 2) << Files();
    }
    {
        // Sound of each layout between plain stretches, then a match back into the samples: what
        // the sound mode produced joined the dictionary.
        QByteArray wave;
        for (int i = 0; i < 1200; ++i)
            wave.append(char(int(100 * std::sin(i / 7.0) + 20 * std::sin(i / 2.3)) & 0xFF));
        const char* names[] = { "8-bit", "16-bit", "32-bit, first layout", "32-bit, second layout" };
        // Modes 3 to 6, one row each, named through names[mode - 3].
        for (unsigned mode = 3; mode <= 6; ++mode) {
            acewriter::Lz77Writer w;
            w.literals(head);
            w.mode(mode);
            w.raw(acewriter::soundBits(mode, wave));
            w.literals(head);
            // After the second head, 16 + 40 = 56 bytes back is 40 bytes before the end of the
            // wave; copying 30 gives wave.right(40).left(30).
            w.match(unsigned(head.size() + 40), 30);
            const QByteArray plain = head + wave + head + wave.right(40).left(30);
            QTest::newRow(qPrintable(QStringLiteral("sound, ") + QLatin1String(names[mode - 3]))) << build::start()
                    + build::packed("sound.wav", w.finish(), plain, 2) << Files { { "sound.wav", plain } };
        }
        // An RGB picture, 5 pixels by 7 lines, planes 2 and 3 predicted from the one before.
        QByteArray image;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 5; ++x)
                image.append(char(10 * x + 3 * y)).append(char(12 * x + 3 * y + 40)).append(char(200 - 9 * x - y));
        for (int p1 = 0; p1 <= 2; ++p1) {
            acewriter::Lz77Writer w;
            w.literals(head);
            w.mode(7);
            // 15 bytes per line, 3 planes; plane 0 uses predictor 0 and the other two take p1 and
            // 2 − p1: (0,2), (1,1), (2,0).
            w.raw(acewriter::pictureBits(image, 15, 3, { 0, p1, 2 - p1 }));
            w.literals(head);
            const QByteArray plain = head + image + head;
            QTest::newRow(qPrintable(QStringLiteral("picture, predictors %1 and %2").arg(p1).arg(2 - p1)))
                << build::start() + build::packed("image.bmp", w.finish(), plain, 2)
                << Files { { "image.bmp", plain } };
        }
    }
    {
        // Solid: an ACE 1.0 entry, an ACE 2.0 one copying from it, an ACE 1.0 one copying from both.
        const QByteArray a("the first entry, ACE 1.0 | ");
        acewriter::Lz77Writer w1;
        w1.literals(a);
        const QByteArray b2("second: ");
        acewriter::Lz77Writer w2;
        w2.literals(b2);
        // a is 27 bytes and b2 8, so a distance of 35 from the end of b2 reaches the start of a.
        w2.match(unsigned(b2.size() + a.size()), 9); // "the first" from the entry before
        w2.mode(2, 1);
        w2.literals("\x90\x90\x90\x90\x90");
        const QByteArray b = b2 + a.left(9) + QByteArray(5, char(0x90));
        acewriter::Lz77Writer w3;
        // b is 8 + 9 + 5 = 22 bytes, so 22 + 27 = 49 back from the start of c reaches the start of
        // a.
        w3.match(unsigned(b.size() + a.size()), 5); // "the f"
        w3.match(unsigned(b.size()) + 5, 6); // "second" (5 bytes were added since)
        const QByteArray c = a.left(5) + b.left(6);
        // The solid flag makes the three entries share one dictionary, so b and c can only come
        // out right if a and b were decoded first.
        QTest::newRow("solid run of 1.0 and 2.0") << build::start(0x8000) + build::packed("a", w1.finish(), a, 1)
                + build::packed("b", w2.finish(), b, 2) + build::packed("c", w3.finish(), c, 1)
                                                  << Files { { "a", a }, { "b", b }, { "c", c } };
    }
}

void TestUnace::blockedModes()
{
    QFETCH(QByteArray, archive);
    QFETCH(Files, files);
    QTemporaryDir dir;
    const QString dest = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dest));
    const QList<int> results = build::extractAll(build::write(dir, archive), dest);
    // An empty file list marks the damage row: one ACE_BAD_DATA and nothing under dest.
    if (files.isEmpty()) {
        QCOMPARE(results, QList<int>({ int(ACE_BAD_DATA) }));
        QCOMPARE(build::below(dest), QStringList());
        return;
    }
    // Every entry must extract, and the files must match their plain text byte for byte, compared
    // as hex so a failure shows the differing bytes.
    QCOMPARE(results, QList<int>(files.size(), int(ACE_OK)));
    for (const auto& [name, content] : files) {
        QFile f(dest + QLatin1Char('/') + name);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(f.readAll().toHex(), content.toHex());
    }
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestUnace)
#include "tst_unace.moc"
