// The RAR engine on the shared corpus (archives written by other projects) and on hostile
// archives built here: listings, extraction checked by CRC, encryption refused, names checked.

#include "platform/unrar/rarcrypto.h"
#include "platform/unrar/rarscan.h"
#include "platform/unrar/unrar.h"
#include "rarbytes.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <openssl/evp.h>
#include <zlib.h>

using namespace quill::rar;

namespace
{

// Builds a path under the corpus folder that QUILL_CORPUS_DIR names; the literals are joined at
// compile time, so the macro must expand to a string literal.
QString Corpus(const QString& name)
{
    return QStringLiteral(QUILL_CORPUS_DIR "/rar/") + name;
}

// One expected entry as parsed from a row's text. A size of -1 means the size is not checked, and
// an empty crc means the CRC is not checked.
struct Expected {
    QChar kind; // f file, d folder, l symbolic link, h hard link (a copy of its target)
    QString name; // with "\" between folders
    qint64 size = -1;
    QString crc; // empty: none to check
};

// "kind|name|size|crc;..." with "/" in names, as the corpus README lists them.
QList<Expected> Parse(const QString& text)
{
    QList<Expected> out;
    for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList f = item.split(QLatin1Char('|'));
        Expected e;
        // Each item splits on '|'. For "f|testdir/test.txt|20|BEC8A242" this gives kind 'f', name
        // "testdir\test.txt", size 20 and CRC "BEC8A242". For "d|testdir", f.value returns empty
        // strings for the missing fields, so size stays -1 and crc stays empty.
        e.kind = f.at(0).at(0);
        e.name = f.at(1);
        // Slashes become backslashes so the name compares equal to FileName as the engine lists
        // it.
        e.name.replace(QLatin1Char('/'), QLatin1Char('\\'));
        e.size = f.value(2).isEmpty() ? -1 : f.value(2).toLongLong();
        e.crc = f.value(3);
        out.append(e);
    }
    return out;
}

// Everything one listing pass yields: the open and end codes, the comment state and text, and
// every header in order. endResult stays -1 when the open fails, because the header loop never
// runs.
struct Listed {
    int openResult = -1;
    int endResult = -1;
    int cmtState = 0;
    QString comment;
    QList<RarHeaderRecord> headers;
};

// Opens the archive and applies the password if one is given. It then reads headers until a
// nonzero code, skipping each entry's data so that the next read moves on.
Listed List(const QString& path, const std::string& password = {})
{
    Listed l;
    RarOpenRecord o;
    o.ArcName = QFile::encodeName(path).toStdString();
    // A 16 KiB comment buffer is handed to the engine with its size. Its text is taken only when
    // CmtState is 1.
    std::vector<char> buf(16384, ' ');
    o.CmtBuf = buf.data();
    o.CmtBufSize = unsigned(buf.size());
    RarHandle h = RAROpenArchive(o);
    l.openResult = o.OpenResult;
    l.cmtState = o.CmtState;
    if (o.CmtState == 1)
        l.comment = QString::fromUtf8(buf.data());
    if (o.OpenResult == 0) {
        if (!password.empty())
            RARSetPassword(h, password);
        RarHeaderRecord r;
        // The guard stops the loop after at most 99,999 appended headers. If it trips, endResult
        // is left at 0 instead of an end code, so the callers' comparisons with EndArchive fail.
        int guard = 0;
        while ((l.endResult = RARReadHeader(h, r)) == 0 && ++guard < 100000) {
            l.headers.append(r);
            // RAR_SKIP with empty paths passes over the entry's data without writing anything.
            RARProcessFile(h, RAR_SKIP, {}, {});
        }
    }
    // Called on every path, including a failed open.
    RARCloseArchive(h);
    return l;
}

// Extracts everything; the codes of the calls that failed, in order.
QList<int> ExtractAll(const QString& path, const QString& dest, const std::string& password = {})
{
    // An empty result means every entry was processed with 0 and the header loop ended on
    // EndArchive. A failed open yields only its own code.
    QList<int> failures;
    RarOpenRecord o;
    o.ArcName = QFile::encodeName(path).toStdString();
    RarHandle h = RAROpenArchive(o);
    if (o.OpenResult != 0) {
        RARCloseArchive(h);
        return { o.OpenResult };
    }
    if (!password.empty())
        RARSetPassword(h, password);
    RarHeaderRecord r;
    int rc = 0;
    while ((rc = RARReadHeader(h, r)) == 0) {
        // Each entry is processed right after its header. A failure is recorded and the loop goes
        // on to the next header instead of stopping.
        const int p = RARProcessFile(h, RAR_EXTRACT, QFile::encodeName(dest).toStdString(), {});
        if (p != 0)
            failures.append(p);
    }
    // The code that ended the loop counts as a failure only when it is not EndArchive.
    if (rc != EndArchive)
        failures.append(rc);
    RARCloseArchive(h);
    return failures;
}

// Extracts everything; each entry's name and the code of its extraction, then the code that
// ended the header reads under the name "end".
QList<QPair<QString, int>> ExtractEach(const QString& path, const QString& dest, const std::string& password = {})
{
    // The result holds one pair per header in archive order plus the final "end" pair. Index i
    // therefore matches the i-th entry, and the size is the entry count plus one. A failed open
    // returns a single "open" pair.
    QList<QPair<QString, int>> out;
    RarOpenRecord o;
    o.ArcName = QFile::encodeName(path).toStdString();
    RarHandle h = RAROpenArchive(o);
    if (o.OpenResult != 0) {
        RARCloseArchive(h);
        return { { QStringLiteral("open"), o.OpenResult } };
    }
    if (!password.empty())
        RARSetPassword(h, password);
    RarHeaderRecord r;
    int rc = 0;
    while ((rc = RARReadHeader(h, r)) == 0)
        out.append({ QString::fromStdString(r.FileName),
            RARProcessFile(h, RAR_EXTRACT, QFile::encodeName(dest).toStdString(), {}) });
    out.append({ QStringLiteral("end"), rc });
    RARCloseArchive(h);
    return out;
}

// Stored data encrypted as the 3.x format does: AES-128-CBC, key and IV from the password and
// salt, zero bytes up to a whole block.
QByteArray Encrypt3(const QByteArray& plain, const std::string& password, const QByteArray& salt)
{
    // The key and IV come from DeriveRar3Key applied to the password and the salt bytes.
    Rar3Key k;
    DeriveRar3Key(password, reinterpret_cast<const unsigned char*>(salt.constData()), size_t(salt.size()), k);
    QByteArray in = plain;
    // Pads with zeros to a multiple of 16. The outer % 16 adds nothing when the length is already
    // aligned: 315 bytes get 5 zeros to make 320, and 320 bytes get none.
    in.append(QByteArray((16 - in.size() % 16) % 16, '\0'));
    QByteArray out(in.size(), '\0');
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, k.key, k.iv);
    // Padding is off and the input is whole blocks, so Update emits every block and out keeps
    // exactly in.size() bytes without a final call.
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
        reinterpret_cast<const unsigned char*>(in.constData()), int(in.size()));
    EVP_CIPHER_CTX_free(c);
    return out;
}

QString FileCrc(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("missing");
    const QByteArray d = f.readAll();
    // Gives the zlib CRC-32 of the whole file as eight upper-case hex digits, left-padded with
    // zeros: 0xABCD becomes "ABCD" and then "0000ABCD". An unreadable file gives "missing", which
    // never equals a CRC string.
    return QString::number(crc32(0, reinterpret_cast<const Bytef*>(d.constData()), uInt(d.size())), 16)
        .toUpper()
        .rightJustified(8, QLatin1Char('0'));
}

// A corpus file's bytes and its first entry as the scanner reads it.
bool ReadFirstEntry(const QString& name, QByteArray& bytes, Entry& e)
{
    QFile f(Corpus(name));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    bytes = f.readAll();
    Scanner sc;
    // The scanner reads a copy of the bytes held in memory, and both open and the first next must
    // return Success. Callers then alter bytes at the offsets the entry reports.
    return sc.open(MemorySource(bytes.toStdString())) == Success && sc.next(e) == Success;
}

// Lists every entry below dir, folders included, as sorted relative paths with "/" separators,
// such as "sub" and "sub/also-empty". Hidden entries count too, so a leftover dot file shows up in
// comparisons.
QStringList FilesBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Returns the written path, or an empty string if the file could not be opened or fully written.
QString WriteBytes(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString p = dir.filePath(name);
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return p;
}

} // namespace

// One slot per scenario; each slot ending in _data fills the rows its partner runs once per row.
class TestUnrar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void corpus_data();
    void corpus();
    void encrypted_data();
    void encrypted();
    void twoPasswords();
    void madeEncrypted_data();
    void madeEncrypted();
    void volumeSet();
    void emptyEntries();
    void largeSolidStream();
    void damagedEntries();
    void decoderCrcMismatch();
    void manyHeaders();
    void multiVolume();
    void broken();
    void hostileNames_data();
    void hostileNames();
    void hostileLinks();
    void linkTargets_data();
    void linkTargets();
    void hardLinkThroughPlantedLink();
    void truncatedHeaders();
    void retryNeverWritesAnotherEntry();
    void volumeNames_data();
    void volumeNames();
};

void TestUnrar::corpus_data()
{
    // The rows give a corpus file, its entries in listing order in Parse's format, and a comment,
    // where an empty string means the comment is not checked.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("entries");
    QTest::addColumn<QString>("comment");

    // The "l" entries give a size but no CRC, because extraction checks links only by where they
    // point.
    QTest::newRow("rar4 stored, link, folders")
        << "test_read_format_rar.rar"
        << "f|test.txt|20|BEC8A242;l|testlink|8|;f|testdir/test.txt|20|BEC8A242;"
           "d|testdir;d|testemptydir"
        << "";
    QTest::newRow("rar4 compressed") << "test_read_format_rar_compress_normal.rar"
                                     << "f|LibarchiveAddingTest.html|20111|5E05A663;l|testlink|25|;"
                                        "f|testdir/test.txt|20|BEC8A242;"
                                        "f|testdir/LibarchiveAddingTest.html|20111|5E05A663;d|testdir;d|testemptydir"
                                     << "";
    QTest::newRow("rar4 unicode names")
        << "test_read_format_rar_unicode.rar"
        << "f|表だよ/新しいフォルダ/新規テキスト ドキュメント.txt|0|00000000;"
           "f|表だよ/漢字長いファイル名long-filename-in-漢字.txt|5|426F9DDC;d|表だよ/新しいフォルダ;d|表だよ;"
           "l|表だよ/ファイル|54|;f|abcdefghijklmnopqrsテスト.txt|16|15B6D005"
        << "";
    QTest::newRow("rar4 windows") << "test_read_format_rar_windows.rar"
                                  << "f|testdir/test.txt|16|97D612F1;f|test.txt|16|97D612F1;"
                                     "f|testshortcut.lnk|441|5B5CD737;d|testdir;d|testemptydir"
                                  << "";
    QTest::newRow("rar4 filters") << "test_read_format_rar_filter.rar"
                                  << "f|bsdcat.exe|204288|4DB10349"
                                  << "";
    QTest::newRow("rar4 self-extracting") << "test_read_format_rar_sfx.exe"
                                          << "f|test.txt|16|97D612F1;f|testshortcut.lnk|441|5B5CD737;"
                                             "f|testdir/test.txt|16|97D612F1;d|testdir;d|testemptydir"
                                          << "";
    QTest::newRow("rar4 subfolders") << "rar3-subdirs.rar"
                                     << "f|sub/dir2/file2.txt|6|C904A4C7;f|sub/with space/long fn.txt|8|71B7247D;"
                                        "f|sub/üȵĩöḋè/file.txt|5|2FEC89C1;f|sub/dir1/file1.txt|6|E229F704;"
                                        "d|sub/dir2;d|sub/with space;d|sub/empty;d|sub/üȵĩöḋè;d|sub/dir1;d|sub"
                                     << "";
    QTest::newRow("rar 2.0 with comments") << "rar202-comment-nopsw.rar"
                                           << "f|FILE1.TXT|7|7A197DBA;f|FILE2.TXT|7|785FC3E3"
                                           << "";
    QTest::newRow("rar4 solid") << "Rar.comment.rar"
                                << "f|тест.txt|15498|9BD160FA;f|exe/test.exe|45056|CFB109C8;"
                                   "f|jpg/test.jpg|40372|088814E3;d|Empty;d|exe;d|jpg"
                                << "This is a comment\n";
    QTest::newRow("rar4 solid ppmd") << "unicode.rar"
                                     << "f|уииоотивл.txt|2|6751FC53;f|𝐀𝐁𝐁𝐂.txt|2|6751FC53"
                                     << "";
    QTest::newRow("rar5 compressed") << "test_read_format_rar5_compressed.rar"
                                     << "f|test.bin|1200|7CCA70CD"
                                     << "";
    QTest::newRow("rar5 stored") << "test_read_format_rar5_stored.rar"
                                 << "f|helloworld.txt|29|95A043B4"
                                 << "";
    QTest::newRow("rar5 four files") << "test_read_format_rar5_multiple_files.rar"
                                     << "f|test1.bin|4096|7E13B2C6;f|test2.bin|4096|F166AFCB;"
                                        "f|test3.bin|4096|9FB123D9;f|test4.bin|4096|10C43ED4"
                                     << "";
    QTest::newRow("rar5 solid") << "test_read_format_rar5_solid.rar"
                                << "f|test.bin|1200|7CCA70CD;f|test1.bin|4096|7E13B2C6;f|test2.bin|4096|F166AFCB;"
                                   "f|test3.bin|4096|9FB123D9;f|test4.bin|4096|10C43ED4;"
                                   "f|test5.bin|4096|B9D155F2;f|test6.bin|4096|36A448FF"
                                << "";
    // "h" entries extract as copies of their targets and are checked by size and CRC after
    // extraction, just like files.
    QTest::newRow("rar5 unicode and links") << "test_read_format_rar5_unicode.rar"
                                            << "f|👋🌎.txt|13|EBE6C6E6;h|Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt|13|EBE6C6E6;"
                                               "l|𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt|0|"
                                            << "";
    QTest::newRow("rar5 symlinks") << "test_read_format_rar5_symlink.rar"
                                   << "f|file.txt|5|7D931721;l|symlink.txt|8|;l|dirlink|3|;d|dir"
                                   << "";
    QTest::newRow("rar5 arm filter") << "test_read_format_rar5_arm.rar"
                                     << "f|elf-Linux-ARMv7-ls|90808|886F91EB"
                                     << "";
    QTest::newRow("rar5 stored many") << "test_read_format_rar5_stored_manyfiles.rar"
                                      << "f|make_uue.tcl|405|49478ADC;f|cebula.txt|814|7E5EC49E;"
                                         "f|test.bin|1200|7CCA70CD"
                                      << "";
    QTest::newRow("rar5 hard links") << "rar5-hlink.rar"
                                     << "f|stest1.txt|2048|C5B7E6A2;h|stest2.txt|2048|C5B7E6A2;"
                                        "h|stest3.txt|2048|C5B7E6A2"
                                     << "";
}

void TestUnrar::corpus()
{
    QFETCH(QString, file);
    QFETCH(QString, entries);
    QFETCH(QString, comment);
    // The number of headers is compared first, so the per-index loop below cannot run past the end
    // of the list.
    const QList<Expected> expected = Parse(entries);
    const Listed l = List(Corpus(file));
    QCOMPARE(l.openResult, 0);
    if (!comment.isEmpty())
        QCOMPARE(l.comment, comment);
    // A pass that ended on anything but EndArchive, including the guard in List, fails here.
    QCOMPARE(l.endResult, int(EndArchive));
    QCOMPARE(l.headers.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const Expected& e = expected.at(i);
        const RarHeaderRecord& h = l.headers.at(i);
        QCOMPARE(QString::fromUtf8(h.FileName.c_str()), e.name);
        // Only 'd' entries may carry the directory flag; files and both kinds of link must not.
        QCOMPARE((h.Flags & RHDF_DIRECTORY) == RHDF_DIRECTORY, e.kind == QLatin1Char('d'));
        QVERIFY(!(h.Flags & RHDF_ENCRYPTED));
        if (e.size >= 0)
            QCOMPARE(qint64(h.UnpSize), e.size);
        // Header CRCs are compared only for plain files. Hard-link rows carry a CRC too, but it is
        // checked against the extracted copy.
        if (!e.crc.isEmpty() && e.kind == QLatin1Char('f'))
            QCOMPARE(QString::number(h.FileCRC, 16).toUpper().rightJustified(8, QLatin1Char('0')), e.crc);
    }

    // Extraction: every file compared by CRC, links made only as links.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    // The empty list means every entry extracted with code 0 and the archive ended normally.
    QCOMPARE(ExtractAll(Corpus(file), out.path()), QList<int>());
    for (const Expected& e : expected) {
        QString rel = e.name;
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QFileInfo fi(out.filePath(rel));
        if (e.kind == QLatin1Char('d')) {
            QVERIFY2(fi.isDir() && !fi.isSymLink(), qPrintable(rel));
        } else if (e.kind == QLatin1Char('l')) {
            QVERIFY2(fi.isSymLink(), qPrintable(rel));
            QVERIFY(!fi.symLinkTarget().isEmpty());
            // A link must point below the destination, taken in its canonical form, so none of the
            // corpus links may point outside.
            QVERIFY2(fi.symLinkTarget().startsWith(QFileInfo(out.path()).canonicalFilePath()), qPrintable(rel));
        } else {
            // This branch covers both 'f' and 'h' rows. Each must be a regular file, not a link,
            // with the listed size and CRC.
            QVERIFY2(fi.isFile() && !fi.isSymLink(), qPrintable(rel));
            QCOMPARE(fi.size(), e.size);
            QCOMPARE(FileCrc(fi.filePath()), e.crc);
        }
    }
    // Nothing but the entries: no temporary files left.
    const QStringList left = FilesBelow(out.path());
    for (const QString& f : left)
        QVERIFY2(!QFileInfo(f).fileName().startsWith(QLatin1Char('.')), qPrintable(f));
}

void TestUnrar::encrypted_data()
{
    // Each archive with its password; "headers" when nothing lists without it. CRCs are those
    // of the unpacked data (for keyed 5.0 checksums, what the data really has).
    QTest::addColumn<QString>("file");
    // The password is a byte array; it reaches the engine unchanged as a std::string.
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("headers");
    QTest::addColumn<QString>("entries");
    QTest::newRow("rar4 data") << "test_read_format_rar_encryption_data.rar" << QByteArray("12345678") << false
                               << "f|foo.txt|16|A6AD865C;f|bar.txt|16|CD90E2BE";
    QTest::newRow("rar4 empty files, comment")
        << "rar3-comment-psw.rar" << QByteArray("password") << false << "f|file1.txt|0|00000000;f|file2.txt|0|00000000";
    QTest::newRow("rar4 three files") << "Rar.encrypted_filesOnly.rar" << QByteArray("test") << false
                                      << "f|exe/test.exe|45056|CFB109C8;f|jpg/test.jpg|40372|088814E3;"
                                         "f|тест.txt|15498|9BD160FA;d|Empty;d|exe;d|jpg";
    QTest::newRow("rar4 headers") << "test_read_format_rar4_encrypted_filenames.rar" << QByteArray("password") << true
                                  << "f|a.txt|18|EE5A6E55;f|b.txt|18|A9FA1485;f|c.txt|18|949A3D35;"
                                     "f|d.txt|18|26BAE125";
    QTest::newRow("rar4 headers, empty files")
        << "rar3-comment-hpsw.rar" << QByteArray("password") << true << "f|file1.txt|0|00000000;f|file2.txt|0|00000000";
    QTest::newRow("rar5 keyed checksums")
        << "rar5-psw.rar" << QByteArray("password") << false << "f|stest1.txt|2048|C5B7E6A2;f|stest2.txt|2048|C5B7E6A2";
    QTest::newRow("rar5 headers") << "Rar5.encrypted_filesAndHeader.rar" << QByteArray("test") << true
                                  << "f|exe/test.exe|45056|CFB109C8;f|jpg/test.jpg|40372|088814E3;"
                                     "f|тест.txt|15498|9BD160FA;d|Empty;d|exe;d|jpg";
}

void TestUnrar::encrypted()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, password);
    QFETCH(bool, headers);
    QFETCH(QString, entries);
    const QList<Expected> expected = Parse(entries);

    // Without the password: encrypted headers list nothing and say so at the first read.
    const Listed bare = List(Corpus(file));
    QCOMPARE(bare.openResult, 0);
    if (headers) {
        QCOMPARE(bare.headers.size(), 0);
        QCOMPARE(bare.endResult, int(HeadersEncrypted));
        // A wrong password reads as no password: the caller asks again.
        const Listed wrong = List(Corpus(file), "not-the-password");
        QCOMPARE(wrong.headers.size(), 0);
        QCOMPARE(wrong.endResult, int(HeadersEncrypted));
    } else {
        // With only the data encrypted, every entry still lists without a password.
        QCOMPARE(bare.headers.size(), expected.size());
    }

    // With the right password the listing must now end normally and give every entry.
    const Listed l = List(Corpus(file), password.toStdString());
    QCOMPARE(l.endResult, int(EndArchive));
    QCOMPARE(l.headers.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const RarHeaderRecord& h = l.headers.at(i);
        QCOMPARE(QString::fromUtf8(h.FileName.c_str()), expected.at(i).name);
        if (expected.at(i).kind == QLatin1Char('f')) {
            // Every file row must carry RHDF_ENCRYPTED; folder rows are not checked for it.
            QVERIFY(h.Flags & RHDF_ENCRYPTED);
            // A listed CRC is the data's own, never a keyed one.
            if (h.HasCRC)
                QCOMPARE(
                    QString::number(h.FileCRC, 16).toUpper().rightJustified(8, QLatin1Char('0')), expected.at(i).crc);
        }
    }

    // Extraction with the password: byte-exact.
    QTemporaryDir out;
    // Extraction with the password must report no failures at all.
    QCOMPARE(ExtractAll(Corpus(file), out.path(), password.toStdString()), QList<int>());
    for (const Expected& e : expected) {
        QString rel = e.name;
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (e.kind == QLatin1Char('d')) {
            QVERIFY2(QFileInfo(out.filePath(rel)).isDir(), qPrintable(rel));
            continue;
        }
        QCOMPARE(QFileInfo(out.filePath(rel)).size(), e.size);
        QCOMPARE(FileCrc(out.filePath(rel)), e.crc);
    }

    // Without a password, or with a wrong one: never a file with data, never success.
    if (!headers) {
        QTemporaryDir none;
        // Both runs write to separate folders, so one run's leftovers cannot mask the other's.
        const auto noPw = ExtractEach(Corpus(file), none.path());
        QTemporaryDir bad;
        const auto badPw = ExtractEach(Corpus(file), bad.path(), "not-the-password");
        // Index i in noPw and badPw lines up with expected, because ExtractEach returns one pair
        // per header in order.
        for (int i = 0; i < expected.size(); ++i) {
            if (expected.at(i).kind != QLatin1Char('f'))
                continue;
            // Every file entry, empty or not, must ask for a password when none is given.
            QCOMPARE(noPw.at(i).second, int(MissingPassword));
            // Empty files carry nothing a password could be checked against.
            if (expected.at(i).size > 0) {
                QCOMPARE(badPw.at(i).second, int(BadPassword));
                QString rel = expected.at(i).name;
                rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
                // Non-empty files must be absent under both folders, not written as partial or
                // garbled data.
                QVERIFY(!QFileInfo::exists(bad.filePath(rel)));
                QVERIFY(!QFileInfo::exists(none.filePath(rel)));
            }
        }
        // After the wrong password, anything left in the folder may only be a folder or an empty
        // file.
        for (const QString& f : FilesBelow(bad.path()))
            QVERIFY2(QFileInfo(bad.filePath(f)).isDir() || QFileInfo(bad.filePath(f)).size() == 0, qPrintable(f));
    }
}

void TestUnrar::twoPasswords()
{
    // One archive, two passwords: a run with one of them extracts the plain entries and the
    // entry it fits; the other encrypted entry fails as a wrong password and is not written.
    const QString arc = Corpus(QStringLiteral("test_read_format_rar4_encrypted.rar"));
    // Each run lists the password to use, the encrypted entry it opens, and the encrypted entry
    // that must fail.
    const QList<QStringList> runs { { "password", "b.txt", "d.txt" }, { "password2", "d.txt", "b.txt" } };
    for (const QStringList& run : runs) {
        QTemporaryDir out;
        const auto r = ExtractEach(arc, out.path(), run.at(0).toStdString());
        // The archive holds four entries, and "end" makes five pairs.
        QCOMPARE(r.size(), 5);
        for (const auto& [name, code] : r) {
            if (name == run.at(2))
                QCOMPARE(code, int(BadPassword));
            else if (name == QLatin1String("end"))
                QCOMPARE(code, int(EndArchive));
            else
                QCOMPARE(code, 0);
        }
        // The expected files are the two plain entries, a.txt and c.txt, plus the entry the
        // password fits.
        QStringList want { "a.txt", run.at(1), "c.txt" };
        want.sort();
        QCOMPARE(FilesBelow(out.path()), want);
        for (const QString& name : want) {
            QFile f(out.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            // Each file holds "This is from " followed by its own name, so a file holding another
            // entry's data fails this comparison.
            QCOMPARE(f.readAll(), "This is from " + name.toUtf8());
        }
    }
}

void TestUnrar::madeEncrypted_data()
{
    // Archives written here: stored entries encrypted as the 3.x format does.
    QTest::addColumn<QByteArray>("writtenWith");
    QTest::addColumn<QByteArray>("givenPassword");
    QTest::addColumn<int>("cut"); // bytes cut from the end of the encrypted data
    QTest::addColumn<int>("expected");
    // The columns are the password the data was encrypted with, the password given to the engine,
    // the bytes cut from the end, and the code expected for the encrypted entry.
    QTest::newRow("right") << QByteArray("secret") << QByteArray("secret") << 0 << 0;
    QTest::newRow("wrong") << QByteArray("secret") << QByteArray("Secret") << 0 << int(BadPassword);
    QTest::newRow("none") << QByteArray("secret") << QByteArray() << 0 << int(MissingPassword);
    QTest::newRow("non-ascii") << QByteArray("pässwörd€𝐀") << QByteArray("pässwörd€𝐀") << 0 << 0;
    QTest::newRow("non-ascii, one letter differs")
        << QByteArray("pässwörd€𝐀") << QByteArray("passwörd€𝐀") << 0 << int(BadPassword);
    QTest::newRow("long, past one hash block") << QByteArray("a password of well over twenty-eight letters")
                                               << QByteArray("a password of well over twenty-eight letters") << 0 << 0;
    QTest::newRow("long, last letter differs")
        << QByteArray("a password of well over twenty-eight letters")
        << QByteArray("a password of well over twenty-eight letterz") << 0 << int(BadPassword);
    // The plain text is 315 bytes, so it is encrypted as 320. Cutting 5 leaves 315 bytes, which
    // are not whole blocks, and gives BadData. Cutting 16 leaves 304 bytes, which are whole
    // blocks, and this row expects BadPassword.
    QTest::newRow("cut inside a block") << QByteArray("secret") << QByteArray("secret") << 5 << int(BadData);
    QTest::newRow("cut a whole block") << QByteArray("secret") << QByteArray("secret") << 16 << int(BadPassword);
}

void TestUnrar::madeEncrypted()
{
    QFETCH(QByteArray, writtenWith);
    QFETCH(QByteArray, givenPassword);
    QFETCH(int, cut);
    QFETCH(int, expected);
    // The plain text is 45 bytes repeated 7 times, 315 in all, which is not a multiple of 16, so
    // Encrypt3 pads it to 320.
    const QByteArray plain = QByteArray("The quick brown fox jumps over the lazy dog. ").repeated(7);
    // The same 8-byte salt goes into the key derivation here and onto the entry's File record
    // below.
    const QByteArray salt("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    QByteArray enc = Encrypt3(plain, writtenWith.toStdString(), salt);
    // The cut applies only to the encrypted bytes; the entry's plain text stays whole.
    enc.chop(cut);
    rarbytes::File secret { "secret.txt", enc, 0x04 | 0x400 };
    secret.plain = plain;
    secret.salt = salt;
    QTemporaryDir tmp;
    // The built archive holds the encrypted entry, then a plain one, then the end block.
    const QString arc = WriteBytes(tmp, "enc.rar",
        rarbytes::Start() + rarbytes::FileBlock(secret) + rarbytes::FileBlock({ "after.txt", "still here" })
            + rarbytes::End());
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    const auto r = ExtractEach(arc, out, givenPassword.toStdString());
    // Two entries plus "end".
    QCOMPARE(r.size(), 3);
    QCOMPARE(r.at(0).second, expected);
    // The entry after it is not encrypted and extracts whatever happened before.
    QCOMPARE(r.at(1).second, 0);
    QCOMPARE(r.at(2).second, int(EndArchive));
    QFile f(out + "/secret.txt");
    // On success the file must match the plain text exactly. On any failure it must not exist at
    // all, not even empty.
    if (expected == 0) {
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), plain);
    } else {
        QVERIFY(!f.exists());
    }
    QCOMPARE(FilesBelow(out).contains(QStringLiteral("after.txt")), true);
}

void TestUnrar::volumeSet()
{
    // A solid set of four volumes written here (old naming): a stored entry split across three
    // of them, an encrypted one split across the last two, and whole entries around them.
    const QByteArray big = QByteArray("0123456789abcdef").repeated(300);
    // 800 bytes, which is 50 whole blocks, so Encrypt3 adds no padding. The encrypted data is
    // split into 32 and 768 bytes.
    const QByteArray secretPlain = QByteArray("split and encrypted ").repeated(40);
    const QByteArray salt("saltsalt", 8);
    const QByteArray enc = Encrypt3(secretPlain, "vol", salt);
    const unsigned mainFlags = 0x0001 | 0x0008; // volume, solid
    const auto wholeCrc = [](const QByteArray& d) {
        return qint64(crc32(0, reinterpret_cast<const Bytef*>(d.constData()), uInt(d.size())));
    };
    // Pieces before the last carry the CRC of their own bytes; the last, the whole entry's.
    const auto piece = [&](const QByteArray& name, const QByteArray& data, unsigned flags, const QByteArray& whole,
                           const QByteArray& salted = {}) {
        rarbytes::File f { name, data, flags };
        // Every piece reports the whole entry's unpacked size, not the size of its own piece.
        f.unpSizeOverride = whole.size();
        // Flag 0x02 decides which CRC a piece gets. Pieces with it carry the CRC of their own
        // bytes; the piece without it carries the CRC of the whole entry.
        f.crcOverride = (flags & 0x02) ? wholeCrc(data) : wholeCrc(whole);
        f.salt = salted;
        f.plain = whole;
        return rarbytes::FileBlock(f);
    };
    QTemporaryDir tmp;
    // set.rar is the first volume. The others follow the old scheme that volumeNames checks, where
    // .rar leads to .r00 and then .r01 and .r02.
    const QString v1 = WriteBytes(tmp, "set.rar",
        rarbytes::Start(mainFlags) + rarbytes::FileBlock({ "first.txt", "first" })
            + piece("big.bin", big.left(1000), 0x02, big) + rarbytes::End(0x0001));
    WriteBytes(tmp, "set.r00",
        rarbytes::Start(mainFlags) + piece("big.bin", big.mid(1000, 2000), 0x01 | 0x02 | 0x10, big)
            + rarbytes::End(0x0001));
    WriteBytes(tmp, "set.r01",
        rarbytes::Start(mainFlags) + piece("big.bin", big.mid(3000), 0x01 | 0x10, big)
            + piece("secret.txt", enc.left(32), 0x02 | 0x04 | 0x400 | 0x10, secretPlain, salt) + rarbytes::End(0x0001));
    WriteBytes(tmp, "set.r02",
        rarbytes::Start(mainFlags) + piece("secret.txt", enc.mid(32), 0x01 | 0x04 | 0x400 | 0x10, secretPlain, salt)
            + rarbytes::FileBlock({ "last.txt", "last", 0x10 }) + rarbytes::End());

    // The listing counts each entry once, whatever the number of its pieces.
    const Listed l = List(v1, "vol");
    QCOMPARE(l.endResult, int(EndArchive));
    int whole = 0;
    for (const RarHeaderRecord& h : l.headers)
        whole += (h.Flags & RHDF_SPLITBEFORE) ? 0 : 1;
    QCOMPARE(whole, 4);

    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    QStringList failed;
    // Only nonzero codes of entries are collected; the "end" pair is left out.
    for (const auto& [name, code] : ExtractEach(v1, out, "vol"))
        if (code != 0 && name != QLatin1String("end"))
            failed << name + QLatin1Char('=') + QString::number(code);
    QCOMPARE(failed, QStringList());
    // Each split entry must come out as one file under its own name.
    QCOMPARE(FilesBelow(out), QStringList({ "big.bin", "first.txt", "last.txt", "secret.txt" }));
    QFile b(out + "/big.bin");
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), big);
    QFile s(out + "/secret.txt");
    QVERIFY(s.open(QIODevice::ReadOnly));
    QCOMPARE(s.readAll(), secretPlain);

    // The last volume missing: the entry that needs it is not written; those before are.
    QVERIFY(QFile::remove(tmp.filePath("set.r02")));
    QTemporaryDir out2;
    // The same set is extracted again into a fresh folder after the last volume is removed.
    const auto r2 = ExtractEach(v1, out2.path(), "vol");
    QCOMPARE(FilesBelow(out2.path()), QStringList({ "big.bin", "first.txt" }));
    // The set must end early: either the final code is not EndArchive, or the last entry read
    // before it did not return 0.
    QVERIFY(r2.last().second != int(EndArchive) || r2.at(r2.size() - 2).second != 0);
}

void TestUnrar::emptyEntries()
{
    // Empty entries never reach a decoder, whatever method their header names; the entries
    // after them extract.
    for (const unsigned method : { 0x30u, 0x33u, 0x35u }) {
        rarbytes::File empty { "empty.txt", {} };
        empty.method = method;
        // The backslash in the name makes a folder "sub", which FilesBelow lists as its own entry.
        rarbytes::File empty2 { "sub\\also-empty", {} };
        empty2.method = method;
        QTemporaryDir tmp;
        const QString arc = WriteBytes(tmp, "empty.rar",
            rarbytes::Start() + rarbytes::FileBlock(empty) + rarbytes::FileBlock(empty2)
                + rarbytes::FileBlock({ "after.txt", "after" }) + rarbytes::End());
        const QString out = tmp.filePath("out");
        QDir().mkpath(out);
        // No failures at all: the empty entries extract as empty files, and after.txt follows
        // them.
        QCOMPARE(ExtractAll(arc, out), QList<int>());
        QCOMPARE(FilesBelow(out), QStringList({ "after.txt", "empty.txt", "sub", "sub/also-empty" }));
        QCOMPARE(QFileInfo(out + "/empty.txt").size(), 0);
    }
}

void TestUnrar::largeSolidStream()
{
    // 230 MiB of PPMd and LZ blocks in turn: tested by CRC as it streams, nothing written.
    RarOpenRecord o;
    // This corpus archive holds a single entry, as the end code after the first header shows.
    o.ArcName
        = QFile::encodeName(Corpus(QStringLiteral("test_read_format_rar_ppmd_lzss_conversion.rar"))).toStdString();
    RarHandle h = RAROpenArchive(o);
    QCOMPARE(o.OpenResult, 0);
    RarHeaderRecord r;
    QCOMPARE(RARReadHeader(h, r), 0);
    // 241,647,978 bytes, about 230 MiB.
    QCOMPARE(r.UnpSize, quint64(241647978));
    // RAR_TEST with no destination decodes the data and checks it without writing a file.
    QCOMPARE(RARProcessFile(h, RAR_TEST, {}, {}), 0);
    QCOMPARE(RARReadHeader(h, r), int(EndArchive));
    RARCloseArchive(h);
}

void TestUnrar::damagedEntries()
{
    // Not solid: a damaged entry fails alone, the next one extracts.
    QTemporaryDir tmp;
    rarbytes::File bad { "bad.txt", "garbled" };
    // The overridden CRC does not match the bytes "garbled", so the first entry must fail with
    // BadData.
    bad.crcOverride = 0x12345678;
    const QString arc = WriteBytes(tmp, "plain.rar",
        rarbytes::Start() + rarbytes::FileBlock(bad) + rarbytes::FileBlock({ "good.txt", "good" }) + rarbytes::End());
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    const auto r = ExtractEach(arc, out);
    QCOMPARE(r.at(0).second, int(BadData));
    QCOMPARE(r.at(1).second, 0);
    QCOMPARE(FilesBelow(out), QStringList({ "good.txt" }));

    // Solid: a byte changed in the first entry's packed data; that entry and every one after
    // it in the stream fail, none is written.
    QByteArray bytes;
    Entry e;
    QVERIFY(ReadFirstEntry(QStringLiteral("Rar.comment.rar"), bytes, e));
    // One byte halfway through the packed data is XORed with 0x55. With a packSize of 1000, the
    // byte at dataOffset + 500 changes.
    bytes[qsizetype(e.dataOffset + e.packSize / 2)] = char(bytes[qsizetype(e.dataOffset + e.packSize / 2)] ^ 0x55);
    const QString solid = WriteBytes(tmp, "solid.rar", bytes);
    const QString out2 = tmp.filePath("out2");
    QDir().mkpath(out2);
    const auto r2 = ExtractEach(solid, out2);
    // Six entries, three files and three folders as the corpus row lists them, plus "end".
    QCOMPARE(r2.size(), 7);
    // The first three pairs are the files, and each must report BadData.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(r2.at(i).second == int(BadData), qPrintable(r2.at(i).first));
    // Only folders may remain in the output.
    for (const QString& name : FilesBelow(out2))
        QVERIFY2(QFileInfo(out2 + "/" + name).isDir(), qPrintable(name));
}

void TestUnrar::decoderCrcMismatch()
{
    // A compressed entry whose stored CRC is wrong: the decoder's own check fails it as a CRC
    // error, nothing is written under its name, and the entries after it still extract.
    QByteArray bytes;
    Entry e;
    QVERIFY(ReadFirstEntry(QStringLiteral("test_read_format_rar_compress_normal.rar"), bytes, e));
    // The entry must be compressed (a method other than 0x30) and non-empty so that the decoder
    // runs.
    QVERIFY(e.method != 0x30 && e.unpSize > 0);
    const qsizetype at = qsizetype(e.headerOffset);
    // One bit is flipped at offset 16 of the entry's header.
    bytes[at + 16] = char(bytes[at + 16] ^ 0x01);
    // The header size is read as a little-endian 16-bit value at offsets 5 and 6.
    const quint16 headerSize = quint16(uchar(bytes[at + 5]) | (uchar(bytes[at + 6]) << 8));
    // CRC-32 over the header from offset 2 for headerSize - 2 bytes. Its low 16 bits are written
    // little-endian at offsets 0 and 1, so the header passes its own check and only the data check
    // can fail. A headerCrc of 0xA1B2C3D4 writes 0xD4 then 0xC3.
    const quint32 headerCrc
        = quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + at + 2), uInt(headerSize - 2)));
    bytes[at] = char(headerCrc & 0xff);
    bytes[at + 1] = char((headerCrc >> 8) & 0xff);
    QTemporaryDir tmp;
    const QString arc = WriteBytes(tmp, "crc.rar", bytes);
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);

    const auto r = ExtractEach(arc, out);
    QCOMPARE(r.first().second, int(BadData));
    // At least one entry must follow the first, plus "end".
    QVERIFY(r.size() > 2);
    // Every entry between the first and "end" must extract with 0.
    for (int i = 1; i < r.size() - 1; ++i)
        QCOMPARE(r.at(i).second, 0);
    // Told as a CRC error (the user reads "erreur CRC"), not as undecodable data.
    RarOpenRecord o { QFile::encodeName(arc).toStdString() };
    RarHandle h = RAROpenArchive(o);
    RarHeaderRecord header;
    QCOMPARE(RARReadHeader(h, header), 0);
    // RAR_TEST on the first header fails the same way that extraction did.
    QCOMPARE(RARProcessFile(h, RAR_TEST, {}, {}), int(BadData));
    const std::string why = RARLastError(h);
    RARCloseArchive(h);
    // The text RARLastError returns must mention CRC.
    QVERIFY2(why.find("CRC") != std::string::npos, why.c_str());
    // No file may be left under the failed entry's name.
    QVERIFY(!QFileInfo::exists(out + "/" + QString::fromStdString(e.name)));
    QVERIFY(QFileInfo::exists(out + "/testdir/test.txt"));
}

void TestUnrar::manyHeaders()
{
    // Thousands of headers of every length, with data of a few bytes to well past a read-ahead
    // window between them: every name, size and byte comes out as stored, and each file takes
    // the time of its header.
    QByteArray arc = rarbytes::Start();
    QList<QPair<QString, QByteArray>> files;
    for (int i = 0; i < 3000; ++i) {
        // For i = 1 the name is "d1\" followed by 38 'b' letters and then "1". The trailing number
        // keeps all 3000 names distinct across the seven folders d0 to d6.
        const QByteArray name = "d" + QByteArray::number(i % 7) + "\\"
            + QByteArray(1 + (i * 37) % 90, 'a' + char(i % 26)) + QByteArray::number(i);
        // For i = 1 the data is "1" repeated 14 times, 14 bytes.
        QByteArray data = QByteArray::number(i).repeated(1 + (i * 13) % 40);
        // This applies to i = 7, 407, …, 2807, eight entries. For i = 7 the 12 bytes
        // "777777777777" are repeated 5834 times, giving 70,008 bytes.
        if (i % 400 == 7)
            data = data.repeated(1 + (70000 / data.size()));
        arc += rarbytes::FileBlock({ name, data });
        // The expected path uses "/" so it can be joined to the output folder.
        files.append({ QString::fromLatin1(name).replace(QLatin1Char('\\'), QLatin1Char('/')), data });
    }
    arc += rarbytes::End();
    QTemporaryDir tmp;
    const QString path = WriteBytes(tmp, "many.rar", arc);
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    // No entry may fail, however long its name or data.
    QCOMPARE(ExtractAll(path, out), QList<int>());
    for (const auto& [name, data] : files) {
        QFile x(out + "/" + name);
        QVERIFY2(x.open(QIODevice::ReadOnly), qPrintable(name));
        QVERIFY2(x.readAll() == data, qPrintable(name));
    }
    // The first file's modification time must be the fixed time compared here, the time its header
    // carries.
    QCOMPARE(QFileInfo(out + "/" + files.first().first).lastModified(), QDateTime(QDate(2025, 4, 15), QTime(13, 24)));
}

void TestUnrar::multiVolume()
{
    const QString first = Corpus(QStringLiteral("test_read_format_rar5_multiarchive.part01.rar"));
    const Listed l = List(first);
    QCOMPARE(l.openResult, 0);
    QCOMPARE(l.endResult, int(EndArchive));
    int whole = 0;
    quint64 total = 0;
    for (const RarHeaderRecord& h : l.headers) {
        // Pieces with RHDF_SPLITBEFORE continue an entry already counted, so only the first piece
        // of each adds its size.
        if (!(h.Flags & RHDF_SPLITBEFORE)) {
            ++whole;
            total += h.UnpSize;
        }
    }
    QCOMPARE(whole, 2);
    // Two entries, of 144,608 and 365,672 bytes.
    QCOMPARE(total, quint64(144608 + 365672));
    // The last header names part08, so the listing walked through eight volumes starting from
    // part01.
    QCOMPARE(QString::fromStdString(l.headers.last().ArcName).section(QLatin1Char('/'), -1),
        QStringLiteral("test_read_format_rar5_multiarchive.part08.rar"));

    QTemporaryDir out;
    QCOMPARE(ExtractAll(first, out.path()), QList<int>());
    // The entries keep their stored folder path under the destination.
    const QString bin = out.filePath(QStringLiteral("home/antek/temp/build/unrar5/libarchive/bin/"));
    QCOMPARE(FileCrc(bin + "bsdcat_test"), QStringLiteral("35277473"));
    QCOMPARE(FileCrc(bin + "bsdtar_test"), QStringLiteral("E59665F8"));
}

void TestUnrar::broken()
{
    // Data cut short: the entry lists, its extraction fails and leaves no file.
    const Listed l = List(Corpus(QStringLiteral("test_read_format_rar_invalid1.rar")));
    QCOMPARE(l.headers.size(), 1);
    QCOMPARE(QString::fromStdString(l.headers.first().FileName), QStringLiteral("test"));
    QTemporaryDir out;
    // The only failure is the entry's BadData, so the header loop still ended on EndArchive.
    QCOMPARE(ExtractAll(Corpus(QStringLiteral("test_read_format_rar_invalid1.rar")), out.path()),
        QList<int>({ int(BadData) }));
    QCOMPARE(FilesBelow(out.path()), QStringList());

    // Headers encrypted: nothing lists, the first read says so.
    const Listed hp = List(Corpus(QStringLiteral("rar3-comment-hpsw.rar")));
    QCOMPARE(hp.openResult, 0);
    QCOMPARE(hp.headers.size(), 0);
    QCOMPARE(hp.endResult, int(HeadersEncrypted));

    // The 1.5 method (FILE1.TXT) and a stored entry: both extract, checked by their CRCs.
    QTemporaryDir out15;
    // Both entries extract with no failure, and only FILE1.TXT's CRC is compared.
    QCOMPARE(ExtractAll(Corpus(QStringLiteral("rar15-comment.rar")), out15.path()), QList<int>());
    QCOMPARE(FilesBelow(out15.path()), QStringList({ "FILE1.TXT", "FILE2.TXT" }));
    QCOMPARE(FileCrc(out15.filePath("FILE1.TXT")), QStringLiteral("E27F07A9"));

    // Not an archive at all, and a missing one.
    QTemporaryDir tmp;
    // 5000 'x' bytes open as BadArchive.
    QCOMPARE(List(WriteBytes(tmp, "junk.rar", QByteArray(5000, 'x'))).openResult, int(BadArchive));
    // A missing file and a folder both fail to open with EOpen.
    QCOMPARE(List(tmp.filePath("none.rar")).openResult, int(EOpen));
    QCOMPARE(List(tmp.path()).openResult, int(EOpen));
}

void TestUnrar::hostileNames_data()
{
    QTest::addColumn<QByteArray>("name");
    // Each row is a name the engine must refuse, given as raw bytes with backslashes as in stored
    // names.
    QTest::newRow("parent") << QByteArray("..\\evil.txt");
    QTest::newRow("parent inside") << QByteArray("a\\..\\..\\evil.txt");
    QTest::newRow("absolute") << QByteArray("/tmp/evil.txt");
    QTest::newRow("absolute backslash") << QByteArray("\\evil.txt");
    QTest::newRow("drive") << QByteArray("C:\\evil.txt");
    QTest::newRow("dot") << QByteArray(".");
    QTest::newRow("empty") << QByteArray("");
}

void TestUnrar::hostileNames()
{
    QFETCH(QByteArray, name);
    QTemporaryDir tmp;
    const QByteArray bytes = rarbytes::Start() + rarbytes::FileBlock({ name, "evil" })
        + rarbytes::FileBlock({ "good.txt", "good" }) + rarbytes::End();
    const QString arc = WriteBytes(tmp, "hostile.rar", bytes);
    // The destination sits two levels deep, so a name that climbs one or two folders would land
    // inside tmp, where FilesBelow sees it.
    QDir(tmp.path()).mkdir("out");
    const QString out = tmp.filePath("out/deep");
    QDir().mkpath(out);
    const QList<int> f = ExtractAll(arc, out);
    // Exactly one failure, ECreate for the refused name; good.txt extracts with 0.
    QCOMPARE(f, QList<int>({ int(ECreate) }));
    // Nothing written outside: the refused entry is skipped, the next one extracts.
    QCOMPARE(FilesBelow(tmp.path()), QStringList({ "hostile.rar", "out", "out/deep", "out/deep/good.txt" }));
    // /tmp/evil.txt may exist for other reasons, so only a 4-byte file, the size of "evil", counts
    // as written by this test.
    QVERIFY(!QFile::exists("/tmp/evil.txt") || QFileInfo("/tmp/evil.txt").size() != 4);
}

void TestUnrar::hostileLinks()
{
    QTemporaryDir tmp;
    // A link out of the destination, then a file written through the link's name.
    const QByteArray bytes = rarbytes::Start()
        + rarbytes::FileBlock({ "inside", "target.txt", 0, 3, 0xa1ff }) // fine: stays inside
        + rarbytes::FileBlock({ "esc", "../../outside", 0, 3, 0xa1ff }) + rarbytes::End();
    const QString arc = WriteBytes(tmp, "links.rar", bytes);
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    const QList<int> f = ExtractAll(arc, out);
    // The first failure must be ECreate from the link whose target climbs out.
    QCOMPARE(f.value(0), int(ECreate));
    QVERIFY(QFileInfo(out + "/inside").isSymLink());
    // There must be neither a file nor a dangling link named esc.
    QVERIFY(!QFileInfo::exists(out + "/esc") && !QFileInfo(out + "/esc").isSymLink());

    // A file named like an existing link is written in place of the link, never through it.
    QTemporaryDir tmp2;
    const QString out2 = tmp2.filePath("out");
    QDir().mkpath(out2);
    // out2/x points at victim, outside out2. The link is made before its target is written.
    QVERIFY(QFile::link(tmp2.filePath("victim"), out2 + "/x"));
    QFile victim(tmp2.filePath("victim"));
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("keep");
    victim.close();
    const QString arc2
        = WriteBytes(tmp2, "over.rar", rarbytes::Start() + rarbytes::FileBlock({ "x", "new!" }) + rarbytes::End());
    // The return codes are ignored; only the victim's content matters here.
    ExtractAll(arc2, out2);
    QFile check(tmp2.filePath("victim"));
    QVERIFY(check.open(QIODevice::ReadOnly));
    // The victim must still read "keep", so "new!" was not written through the link.
    QCOMPARE(check.readAll(), QByteArray("keep"));
}

void TestUnrar::linkTargets_data()
{
    // A first link that stays inside, then the link under test: its target may lean on the
    // first one, which the lexical check alone would take for a folder.
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<bool>("made");
    // The first link "dot" points at "." inside the destination, and these targets lean on it.
    QTest::newRow("plain") << QByteArray("dot/file") << true;
    QTest::newRow("up to the same folder") << QByteArray("sub/../x") << false;
    QTest::newRow("parent through a link to .") << QByteArray("dot/..") << false;
    QTest::newRow("parent through a link, deeper") << QByteArray("dot/../../x") << false;
    // The explicit length keeps the zero byte inside the target, with bytes after it in this row.
    QTest::newRow("zero byte hides the rest") << QByteArray("..\0x", 4) << false;
    QTest::newRow("zero byte at the end") << QByteArray("file\0", 5) << false;
}

void TestUnrar::linkTargets()
{
    QFETCH(QByteArray, target);
    QFETCH(bool, made);
    QTemporaryDir tmp;
    const QByteArray bytes = rarbytes::Start() + rarbytes::FileBlock({ "dot", ".", 0, 3, 0xa1ff })
        + rarbytes::FileBlock({ "l", target, 0, 3, 0xa1ff }) + rarbytes::End();
    const QString arc = WriteBytes(tmp, "links.rar", bytes);
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    const QList<int> f = ExtractAll(arc, out);
    QVERIFY(QFileInfo(out + "/dot").isSymLink());
    QCOMPARE(QFileInfo(out + "/l").isSymLink(), made);
    // A refused link leaves at least one failure code, and a link that is made leaves none.
    QCOMPARE(f.isEmpty(), made);
    if (made)
        QCOMPARE(
            QFileInfo(out + "/l").symLinkTarget(), QFileInfo(out + "/" + QString::fromUtf8(target)).absoluteFilePath());
}

void TestUnrar::hardLinkThroughPlantedLink()
{
    // A hard link copies an entry written before; its target name must not reach, through a
    // link already standing in the destination, a file outside it.
    QTemporaryDir tmp;
    QDir().mkpath(tmp.filePath("private"));
    QFile secret(tmp.filePath("private/secret.txt"));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    // out/planted points at the private folder outside out before extraction starts.
    QVERIFY(QFile::link(tmp.filePath("private"), out + "/planted"));
    // copy.txt and leak.txt name earlier paths as the entries they copy; leak.txt's path runs
    // through the planted link.
    const QByteArray bytes = rarbytes::v5::Start() + rarbytes::v5::FileBlock("a.txt", "abc")
        + rarbytes::v5::FileBlock("copy.txt", {}, 4, "a.txt")
        + rarbytes::v5::FileBlock("leak.txt", {}, 4, "planted/secret.txt") + rarbytes::v5::End();
    const QString arc = WriteBytes(tmp, "hl.rar", bytes);
    const QList<int> f = ExtractAll(arc, out);
    // The first failure must be EReference, while copy.txt still extracts with "abc".
    QCOMPARE(f.value(0), int(EReference));
    QFile copy(out + "/copy.txt");
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("abc"));
    QVERIFY(!QFileInfo::exists(out + "/leak.txt"));
}

void TestUnrar::truncatedHeaders()
{
    // Every cut of a good archive, and sizes far past the end: an error or an end, never a
    // crash or a read past the bytes.
    QFile f(Corpus(QStringLiteral("test_read_format_rar.rar")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    // Every prefix of the archive is tried, from 0 bytes up to one short of its full size.
    for (int cut = 0; cut < whole.size(); ++cut) {
        Scanner s;
        // A prefix that fails to open is acceptable; only the entries of prefixes that do open are
        // counted.
        if (s.open(MemorySource(whole.left(cut).toStdString())) != Success)
            continue;
        Entry e;
        int n = 0;
        while (s.next(e) == Success)
            QVERIFY(++n <= 5);
    }
    // The block's last field, 0x7fffffff, reaches far past the bytes that follow it.
    QByteArray huge = rarbytes::Start() + rarbytes::FileBlock({ "big", "abc", 0, 2, 0x20, 0x7fffffff });
    Scanner s;
    QCOMPARE(s.open(MemorySource(huge.toStdString())), int(Success));
    Entry e;
    QCOMPARE(s.next(e), int(Success));
    // The entry is still returned but flagged as truncated, and the next read reports the end.
    QVERIFY(e.truncated);
    QCOMPARE(s.next(e), int(EndArchive));
}

void TestUnrar::retryNeverWritesAnotherEntry()
{
    // A failed entry keeps failing for a caller that retries it: its name never receives the
    // next entry's data. Once the next header is read, that entry extracts under its own name.
    QTemporaryDir tmp;
    // secret.txt is built with flag 0x04 and no salt, and the engine answers it with
    // MissingPassword when no password is set.
    const QByteArray bytes = rarbytes::Start() + rarbytes::FileBlock({ "secret.txt", "xxxx", 0x04 })
        + rarbytes::FileBlock({ "plain.txt", "data" }) + rarbytes::End();
    const QString arc = WriteBytes(tmp, "mixed.rar", bytes);
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    RarOpenRecord o;
    o.ArcName = QFile::encodeName(arc).toStdString();
    RarHandle h = RAROpenArchive(o);
    QCOMPARE(o.OpenResult, 0);
    RarHeaderRecord r;
    QCOMPARE(RARReadHeader(h, r), 0);
    const std::string dest = QFile::encodeName(out).toStdString();
    // Each repeated call on the same header must fail the same way and never move on to
    // plain.txt's data.
    QCOMPARE(RARProcessFile(h, RAR_EXTRACT, dest, {}), int(MissingPassword));
    QCOMPARE(RARProcessFile(h, RAR_EXTRACT, dest, {}), int(MissingPassword));
    QCOMPARE(RARProcessFile(h, RAR_EXTRACT, dest, {}), int(MissingPassword));
    // Nothing may be written after the three failures, under any name.
    QCOMPARE(FilesBelow(out), QStringList());
    // Only reading the next header advances past the failed entry.
    QCOMPARE(RARReadHeader(h, r), 0);
    QCOMPARE(RARProcessFile(h, RAR_EXTRACT, dest, {}), 0);
    QCOMPARE(RARReadHeader(h, r), int(EndArchive));
    RARCloseArchive(h);
    // Only plain.txt may exist, under its own name.
    QCOMPARE(FilesBelow(out), QStringList({ "plain.txt" }));
}

void TestUnrar::volumeNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("newNaming");
    QTest::addColumn<QString>("next");
    // New naming keeps at least the digit count: part09 becomes part10, and part99 grows to
    // part100.
    QTest::newRow("part01") << "/a/x.part01.rar" << true << "/a/x.part02.rar";
    QTest::newRow("part09") << "/a/x.part09.rar" << true << "/a/x.part10.rar";
    QTest::newRow("part99") << "/a/x.part99.rar" << true << "/a/x.part100.rar";
    QTest::newRow("part1") << "x.part1.rar" << true << "x.part2.rar";
    // Old naming maps .rar to .r00, then counts up; r99 rolls over to s00.
    QTest::newRow("old first") << "/a/x.rar" << false << "/a/x.r00";
    QTest::newRow("old r09") << "/a/x.r09" << false << "/a/x.r10";
    QTest::newRow("old r99") << "/a/x.r99" << false << "/a/x.s00";
    // With no part number in the file name, the result is empty even though the folder name has a
    // digit.
    QTest::newRow("digits in folder only") << "/a1/x.rar" << true << "";
}

void TestUnrar::volumeNames()
{
    QFETCH(QString, path);
    QFETCH(bool, newNaming);
    QFETCH(QString, next);
    // The result is compared as a plain string with the path's folders kept as given.
    QCOMPARE(QString::fromStdString(NextVolumeName(path.toStdString(), newNaming)), next);
}

// Creates a QCoreApplication with no GUI and runs every slot of TestUnrar.
QTEST_GUILESS_MAIN(TestUnrar)
#include "tst_unrar.moc"
