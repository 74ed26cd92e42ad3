// The libzip engine behind the control: archives that unzip and zipinfo read back, the actions,
// levels and names, hostile archives, deletion that keeps what it should.

#include "common/error.h"
#include "control/quillbox.h"
#include "platform/zipit/zipengine.h"
#include "tests/zipops/rawzip.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

namespace
{

// Result of one child process: the exit code, or -1 when the process did not end normally, plus
// everything it wrote to standard output.
struct Run {
    int code = -1;
    QByteArray out;
};

// Starts the program and blocks for up to a minute. Only a normal exit passes its code through, so
// a crashed oracle reads as -1 and fails any comparison against 0.
Run run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput() };
}

// The entry names, as zipinfo lists them.
QStringList zipNames(const QString& archive)
{
    // With -1, zipinfo prints one bare entry name per line. Empty pieces are skipped, so the
    // trailing newline adds no name. The order is the central directory's order, which the tests
    // compare against.
    return QString::fromUtf8(run("zipinfo", { "-1", archive }).out).split('\n', Qt::SkipEmptyParts);
}

// The method column of zipinfo's line for the entry.
QString zipMethod(const QString& archive, const QString& entry)
{
    // Scans zipinfo's long listing. Each entry row holds permissions, version, system, size, type,
    // method, date, time and name, so the method is column 5 when counting from zero.
    for (const QString& line : QString::fromUtf8(run("zipinfo", { archive }).out).split('\n')) {
        // simplified() collapses runs of blanks to one space, so split(' ') gives one column per
        // field. Rows with fewer than nine fields are header or summary lines.
        const QStringList cols = line.simplified().split(' ');
        // A row belongs to the entry when its text ends with a space and then the entry name. The
        // method column then reads, for example, "stor", "defN", "defX" or "defF".
        if (cols.size() >= 9 && line.endsWith(" " + entry))
            return cols.at(5);
    }
    // An empty string means no row names the entry, and it differs from every real method.
    return QString();
}

bool unzipTestPasses(const QString& archive)
{
    // -t checks every entry's data and CRC without writing files, and -q keeps the output short.
    // Exit code 0 means every entry tested good.
    return run("unzip", { "-tq", archive }).code == 0;
}

QByteArray unzipContent(const QString& archive, const QString& entry)
{
    // -p sends the entry's data to standard output, so the content can be compared without
    // touching the disk.
    return run("unzip", { "-p", archive, entry }).out;
}

// Creates the parent folders, then truncates and writes the file. An mtime of 0 keeps the time of
// writing. Any other value is set as both the access and modification time, so the date tests can
// make a file older or newer than an archived entry.
void writeFile(const QString& path, const QByteArray& data, qint64 mtime = 0)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    if (mtime) {
        // utime takes access time first and modification time second. Both get the same seconds
        // since the epoch.
        struct utimbuf t {
            static_cast<time_t>(mtime), static_cast<time_t>(mtime)
        };
        QCOMPARE(utime(QFile::encodeName(path).constData(), &t), 0);
    }
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing file reads as the marker "<missing>". A file that was never written can then be
    // told apart from an empty one, and extractActions expects this marker for freshen with
    // nothing present.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

qint64 epoch(int y, int mo, int d, int h = 12, int mi = 0)
{
    // Builds the date in local time, at noon by default. The same local clock is used when
    // extracted file times are compared later.
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toSecsSinceEpoch();
}

// Everything below a folder, links not followed: path -> kind and content.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    // Maps each path, relative to root, to "dir", "link:" plus its target, or "file:" plus its
    // bytes. Two snapshots compare equal only if nothing was added, removed, retargeted or
    // rewritten.
    QMap<QString, QByteArray> out;
    // Hidden and System also bring in dot files and broken links. Without FollowSymlinks the walk
    // does not descend through a link into the folder it points at.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        // The link test comes first because isDir() follows links. A link to a folder must be
        // recorded as a link, not as "dir".
        QByteArray what = info.isSymLink() ? "link:" + QFile::encodeName(info.symLinkTarget())
            : info.isDir()                 ? QByteArray("dir")
                                           : "file:" + readFile(path);
        out.insert(QDir(root).relativeFilePath(path), what);
    }
    return out;
}

// Raw deflate of data at a level, with the memory level libzip asks zlib for.
qint64 deflatedSize(const QByteArray& data, int level)
{
    // Negative window bits give a raw deflate stream with no zlib header or trailer. That is the
    // form a ZIP entry stores, so total_out can be compared directly with an entry's compressed
    // size.
    z_stream z {};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        return -1;
    // deflateBound gives room for the worst case. One Z_FINISH call can then compress everything
    // in a single pass.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    // Z_FINISH with all input given and enough room returns Z_STREAM_END. Any other code means the
    // stream did not finish.
    const int rc = deflate(&z, Z_FINISH);
    // -1 marks a failure and cannot match any real compressed size, so a failed reference makes
    // the comparison fail.
    const qint64 size = rc == Z_STREAM_END ? qint64(z.total_out) : -1;
    deflateEnd(&z);
    return size;
}

// Text whose deflated size differs from one level to the next.
QByteArray levelSensitiveText(unsigned seed)
{
    // Ten words, some repeated and some not, give text that deflate compresses differently at each
    // level. Because the generator is seeded, one seed always yields the same bytes.
    static const char* const words[]
        = { "archive ", "fichier ", "le ", "de ", "niveau ", "compression ", "\n", "12345 ", "dossier ", "taille " };
    std::mt19937 rng(seed);
    QByteArray out;
    // Appends words until the text reaches 120000 bytes. It may go a few bytes over, since the
    // last word is added whole.
    while (out.size() < 120000)
        out += words[rng() % 10];
    return out;
}

// The real engine, whose long steps (adding a file, finding an entry to delete, writing the
// archive) each wait until the window's thread has turned its event loop a few times: run on
// that thread, they would wait in vain.
class TurnWaitingEngine : public quill::ZipEngine
{
public:
    // Keeps only a reference to the counter, so the counter must live at least as long as the
    // engine. The test declares the counter first for that reason.
    explicit TurnWaitingEngine(const std::atomic<int>& ticks)
        : ticks_(ticks)
    {
    }
    // Stays true only while every wait saw three more turns before its deadline. A wait that timed
    // out shows a long step that ran on the thread it was waiting for.
    bool allTurned = true;

    // BeginBatch, AbandonBatch, ArchiveError, AddFile, ExtractFile and DeleteFile pass straight
    // through. Only CommitBatch, AddEntry and DeleteEntry wait first.
    void BeginBatch(const std::string& archive) override { real_->BeginBatch(archive); }
    bool CommitBatch(std::string* why) override
    {
        waitForTurns();
        return real_->CommitBatch(why);
    }
    void AbandonBatch() override { real_->AbandonBatch(); }
    std::string ArchiveError() const override { return real_->ArchiveError(); }
    int16_t AddFile(const std::string& archive, const std::string& file, int32_t storePathInfo, int32_t useDos83,
        int32_t action, int32_t level) override
    {
        return real_->AddFile(archive, file, storePathInfo, useDos83, action, level);
    }
    int16_t ExtractFile(const std::string& archive, const std::string& entryName, const std::string& destFolder,
        int32_t usePathInfo, int32_t overwrite, int32_t action, int32_t occurrence) override
    {
        return real_->ExtractFile(archive, entryName, destFolder, usePathInfo, overwrite, action, occurrence);
    }
    int16_t DeleteFile(const std::string& archive, const std::string& entryName, int32_t occurrence) override
    {
        return real_->DeleteFile(archive, entryName, occurrence);
    }
    quill::ZipResult AddEntry(const std::string& archive, const std::string& file, bool storePath, bool dos83,
        int32_t action, int32_t level) override
    {
        waitForTurns();
        return real_->AddEntry(archive, file, storePath, dos83, action, level);
    }
    quill::ZipResult DeleteEntry(const std::string& archive, const quill::EntryRef& entry) override
    {
        waitForTurns();
        return real_->DeleteEntry(archive, entry);
    }

private:
    // Takes the counter's value, then polls every millisecond until it has risen by three or 20 s
    // have passed. The counter rises only when the window's timer fires, so the wait can succeed
    // only if this runs on another thread.
    void waitForTurns()
    {
        const int from = ticks_.load();
        QDeadlineTimer deadline(20000);
        while (ticks_.load() < from + 3 && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Records whether this wait succeeded. A timeout does not throw: the real step still runs,
        // and the test reads allTurned afterwards.
        allTurned = allTurned && ticks_.load() >= from + 3;
    }

    const std::atomic<int>& ticks_;
    // The libzip engine that does the real work. It is created with this object and deleted with
    // it.
    std::unique_ptr<quill::ZipEngine> real_ = quill::CreateLibzipEngine();
};

} // namespace

// Runs each test slot against the Quillbox control. Results are checked through the unzip and
// zipinfo tools, through bytes written by rawZip, and through snapshots of the file system.
class TestZipit : public QObject
{
    Q_OBJECT

private:
    // 20000 entries, so a deletion's directory handling runs far past a handful of records.
    static constexpr qint32 kScaleEntries = 20000;
    // One temporary folder holds every test's files and is removed when the test object goes away.
    // init() gives each test and data row its own subfolder of it.
    QTemporaryDir tmp;
    QString root;

    // Joins a relative name onto the current test's folder.
    QString path(const QString& rel) const { return root + "/" + rel; }

    // Writes the bytes rawZip builds for the entries to a file under the current test's folder and
    // returns its path.
    QString makeArchive(const QString& name, const QList<RawEntry>& entries)
    {
        const QString p = path(name);
        writeFile(p, rawZip(entries));
        return p;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Without a temporary folder no test could write its files.
        QVERIFY(tmp.isValid());
        // A QSKIP in initTestCase skips every test, because the oracles are what the expectations
        // are checked against.
        if (QStandardPaths::findExecutable("unzip").isEmpty() || QStandardPaths::findExecutable("zipinfo").isEmpty())
            QSKIP("unzip and zipinfo are needed as oracles");
    }
    void init()
    {
        // Names the folder after the function and the data tag, with every character outside A-Z,
        // a-z and 0-9 turned into '_'. For example, the row "1 add, newer" of addActions gives
        // "addActions-1_add__newer".
        root = tmp.filePath(QTest::currentTestFunction() + QStringLiteral("-")
            + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]"), "_"));
        // Clears whatever an earlier run left there, so each test starts in an empty folder.
        QDir(root).removeRecursively();
        QVERIFY(QDir().mkpath(root));
    }

    void shortNames_data()
    {
        // Each row pairs a long name with the 8.3 form ShortName83 must return. Rows that needed a
        // change end in ~1, while names that already fit are only upper-cased.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("fits") << "readme.txt"
                              << "README.TXT";
        QTest::newRow("no extension") << "Makefile"
                                      << "MAKEFILE";
        // "LongFileName" is cut to six characters so that "~1" fits in the eight.
        QTest::newRow("long base") << "LongFileName.txt"
                                   << "LONGFI~1.TXT";
        // An extension longer than three characters is cut to "HTM", and the name still takes the
        // ~1 tail.
        QTest::newRow("long extension") << "index.html"
                                        << "INDEX~1.HTM";
        // The blank is dropped rather than replaced. "MYFILE" plus "~1" makes the eight
        // characters.
        QTest::newRow("blank") << "my file.txt"
                               << "MYFILE~1.TXT";
        // Only the last dot starts the extension, so "archive.tar" is the base and "GZ" the
        // extension.
        QTest::newRow("two dots") << "archive.tar.gz"
                                  << "ARCHIV~1.GZ";
        // The leading dot is dropped, and no extension is left.
        QTest::newRow("leading dot") << ".profile"
                                     << "PROFIL~1";
        // The '+' becomes '_', and the name is marked as changed with ~1.
        QTest::newRow("forbidden characters") << "a+b.c"
                                              << "A_B~1.C";
        // Each of the two "é" characters becomes a single '_', not one per UTF-8 byte, giving
        // "_T_".
        QTest::newRow("non-ASCII, one mark per character") << "été.txt"
                                                           << "_T_~1.TXT";
        // Underscore, hyphen, '!' and '$' are kept as they are, and a name that fits needs no
        // tail.
        QTest::newRow("specials kept") << "a_b-c!.$$$"
                                       << "A_B-C!.$$$";
    }
    void shortNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(quill::ShortName83(name.toStdString())), expected);
    }

    void shortNameVariants_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        // The variant swaps the number in the tail: ~1 becomes ~2.
        QTest::newRow("numbered on") << "LONGFI~1.TXT" << 2 << "LONGFI~2.TXT";
        // Two digits make the tail "~10", so the base shrinks to five characters to keep eight in
        // all.
        QTest::newRow("two digits cut the base") << "LONGFI~1.TXT" << 10 << "LONGF~10.TXT";
        QTest::newRow("a name that fitted") << "README.TXT" << 2 << "README~2.TXT";
        // A name that never had a tail gets one appended to its base.
        QTest::newRow("short base, no extension") << "AB" << 3 << "AB~3";
    }
    void shortNameVariants()
    {
        QFETCH(QString, name);
        QFETCH(int, n);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(quill::ShortNameVariant(name.toStdString(), n)), expected);
    }

    void shortNamesNeverReplaceEachOther()
    {
        // Names whose 8.3 forms are the same must not replace each other in the archive (the
        // count said 4 while the archive held 2). Each gets its form by its place among the
        // folder's names, so adding one of them again later replaces its own entry only.
        for (const char* f : { "src/LongFileName1.txt", "src/LongFileName2.txt", "src/readme.txt", "src/README.TXT",
                 "src/Long Folder A/x.txt", "src/Long Folder B/x.txt" })
            writeFile(path(f), f);
        const QString archive = path("dos.zip");
        Quillbox box;
        box.setFilename(archive);
        // The fifth argument turns 8.3 naming on, and the third, storing paths, is off. The count
        // of 4 shows that all four files landed as separate entries, although they fold to two
        // short forms.
        QCOMPARE(box.Add({ path("src/*.*") }, zipDefault, false, false, true, zipNormal), 4);
        // In byte order "README.TXT" sorts before "readme.txt", so the upper-case file keeps the
        // plain form and the lower-case one becomes README~2, as its content shows.
        QCOMPARE(zipNames(archive), QStringList({ "LONGFI~1.TXT", "LONGFI~2.TXT", "README.TXT", "README~2.TXT" }));
        QCOMPARE(unzipContent(archive, "LONGFI~2.TXT"), QByteArray("src/LongFileName2.txt"));
        QCOMPARE(unzipContent(archive, "README~2.TXT"), QByteArray("src/readme.txt"));

        // Changing the second long file and adding it alone must reuse LONGFI~2.TXT. The number of
        // entries stays four, and LONGFI~1 keeps its content.
        writeFile(path("src/LongFileName2.txt"), "again");
        QCOMPARE(box.Add({ path("src/LongFileName2.txt") }, zipDefault, false, false, true, zipNormal), 1);
        QCOMPARE(zipNames(archive).size(), 4);
        QCOMPARE(unzipContent(archive, "LONGFI~1.TXT"), QByteArray("src/LongFileName1.txt"));
        QCOMPARE(unzipContent(archive, "LONGFI~2.TXT"), QByteArray("again"));

        // Folders with the same short form keep apart as well.
        QCOMPARE(box.Add({ path("src/Long Folder A/x.txt"), path("src/Long Folder B/x.txt") }, zipDefault, true, false,
                     true, zipNormal),
            2);
        // With paths stored, every folder part gets its own 8.3 form. The two "Long Folder" names
        // fold to LONGFO~1 and LONGFO~2, so both x.txt files survive.
        const QStringList names = zipNames(archive);
        QCOMPARE(names.filter(QRegularExpression("/LONGFO~1/X\\.TXT$")).size(), 1);
        QCOMPARE(names.filter(QRegularExpression("/LONGFO~2/X\\.TXT$")).size(), 1);
        QVERIFY(unzipTestPasses(archive));
    }

    void specialArchivePaths()
    {
        // A pipe, a device or a folder named as the archive: every operation refuses it at once
        // (an open of a pipe would wait for a writer for ever), and nothing is written.
        writeFile(path("src/a.txt"), "a");
        const QString pipe = path("pipe.zip");
        // mkfifo makes a named pipe. A plain open for reading would block until some process
        // opened it for writing.
        QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        QDir().mkpath(path("folder.zip"));
        QDir().mkpath(path("dest"));
        // /dev/null is a character device: it exists and can be opened, yet it is not a regular
        // file.
        for (const QString& archive : { pipe, path("folder.zip"), QStringLiteral("/dev/null") }) {
            Quillbox box;
            QVERIFY_THROWS_EXCEPTION(quill::Error, box.setFilename(archive));
            // Adding cannot even start: that is an error, not "nothing to add".
            QVERIFY_THROWS_EXCEPTION(
                quill::Error, box.Add({ path("src/a.txt") }, zipDefault, false, false, false, zipNormal));
            // Extract and Delete on a control whose name was refused return 0 instead of throwing,
            // unlike Add.
            QCOMPARE(box.Extract({ "*" }, zipDefault, true, true, path("dest")), 0);
            QCOMPARE(box.Delete({ "*" }), 0);
        }
        // The pipe still exists and is still not a regular file, so nothing replaced it.
        QVERIFY(QFileInfo(pipe).isFile() == false && QFileInfo::exists(pipe));
        QCOMPARE(QDir(path("folder.zip")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0);
        QCOMPARE(QDir(path("dest")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0);

        // A link to an archive: the archive it points at changes, the link stays a link.
        const QString real = makeArchive("real.zip", { RawEntry { "one.txt", "1" } });
        const QString link = path("link.zip");
        // The archive is reached through the link for reading, adding and deleting. The checks
        // then look at the link and at the real file separately.
        QVERIFY(QFile::link(real, link));
        Quillbox box;
        box.setFilename(link);
        QCOMPARE(box.GetEntryNum(), 1);
        QCOMPARE(box.Add({ path("src/a.txt") }, zipDefault, false, false, false, zipNormal), 1);
        QVERIFY(QFileInfo(link).isSymLink());
        // The added file follows the existing entry in the directory.
        QCOMPARE(zipNames(real), QStringList({ "one.txt", "a.txt" }));
        QCOMPARE(box.GetEntryNum(), 2);
        // DeleteEntries takes 1-based list rows, so row 1 is "one.txt".
        QCOMPARE(box.DeleteEntries({ 1 }), 1);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(zipNames(real), QStringList({ "a.txt" }));

        // A link to nothing names no archive yet: the new archive takes the link's place and
        // nothing is written where it pointed.
        const QString dangling = path("dangling.zip");
        // The link points into a folder that does not exist.
        QVERIFY(QFile::link(path("elsewhere/none.zip"), dangling));
        box.setFilename(dangling);
        QCOMPARE(box.Add({ path("src/a.txt") }, zipDefault, false, false, false, zipNormal), 1);
        QVERIFY(!QFileInfo(dangling).isSymLink());
        QCOMPARE(zipNames(dangling), QStringList({ "a.txt" }));
        // The folder the link pointed into was not created.
        QVERIFY(!QFileInfo::exists(path("elsewhere")));
    }

    void entryNames_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("storePath");
        QTest::addColumn<bool>("dos83");
        QTest::addColumn<QString>("expected");
        // Storing the path drops the leading slash. An absolute path would make unzip write
        // outside its target folder.
        QTest::newRow("path without its leading slash") << "/home/u/docs/a.txt" << true << false << "home/u/docs/a.txt";
        QTest::newRow("name only") << "/home/u/docs/a.txt" << false << false << "a.txt";
        // "." parts vanish and ".." removes the part before it, so "/x/./y/../z.txt" becomes
        // "x/z.txt".
        QTest::newRow("dot parts resolved") << "/x/./y/../z.txt" << true << false << "x/z.txt";
        // ".." parts that would climb above the top are dropped, not kept.
        QTest::newRow("never above the root") << "../../a.txt" << true << false << "a.txt";
        // Each path part is shortened on its own: "home" becomes "HOME", and "Long Name.text"
        // becomes "LONGNA~1.TEX".
        QTest::newRow("8.3 in every part") << "/home/user/Long Name.text" << true << true << "HOME/USER/LONGNA~1.TEX";
    }
    void entryNames()
    {
        QFETCH(QString, file);
        QFETCH(bool, storePath);
        QFETCH(bool, dos83);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(quill::EntryNameForFile(file.toStdString(), storePath, dos83)), expected);
    }

    void addLevelsAndNames_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("storePath");
        QTest::addColumn<bool>("dos83");
        QTest::addColumn<QString>("method");
        // zipinfo's method column reads "stor" for stored data. Deflated entries show defX, defN
        // or defF for maximum, normal or fast compression.
        QTest::newRow("stored, names only") << 0 << false << false << "stor";
        QTest::newRow("maximum, with paths") << 9 << true << false << "defX";
        QTest::newRow("normal, 8.3 names") << 5 << false << true << "defN";
        QTest::newRow("fastest, 8.3 paths") << 1 << true << true << "defF";
    }
    void addLevelsAndNames()
    {
        QFETCH(int, level);
        QFETCH(bool, storePath);
        QFETCH(bool, dos83);
        QFETCH(QString, method);
        const QByteArray text = QByteArray("Quillpak compresses this line well. ").repeated(200);
        writeFile(path("src/Long File Name.text"), text);
        writeFile(path("src/b.txt"), "short");
        Quillbox box;
        const QString archive = path("out.zip");
        box.setFilename(archive);
        QSignalSpy updates(&box, &Quillbox::OnArchiveUpdate);
        // The level values cast to ZipLevel as the numbers 0, 1, 5 and 9. Two matching files give
        // a count of 2.
        QCOMPARE(box.Add({ path("src/*.*") }, zipDefault, storePath, true, dos83, static_cast<ZipLevel>(level)), 2);
        // A successful Add raises OnArchiveUpdate twice, as the other change tests also expect.
        QCOMPARE(updates.count(), 2);
        QCOMPARE(box.GetEntryNum(), 2);
        QVERIFY(unzipTestPasses(archive));

        // The stored folder is the test folder without its leading slash, as entryNames shows.
        QString folder = root.mid(1) + "/src/";
        if (dos83) {
            // The folders above the test's own are the machine's (their 8.3 numbers depend on
            // their neighbours): take them as the engine names them, and check ours literally.
            const QString named
                = QString::fromStdString(quill::ShortNameTable().Assign(path("src/b.txt").toStdString(), true));
            folder = named.left(named.lastIndexOf('/') + 1);
            QVERIFY2(folder.endsWith("/SRC/"), qPrintable(folder));
        }
        // Builds the expected names from the row's flags. Only the test's own part, "LONGFI~1.TEX"
        // or "B.TXT", is checked literally.
        const QString longName = (storePath ? folder : QString()) + (dos83 ? "LONGFI~1.TEX" : "Long File Name.text");
        const QString shortName = (storePath ? folder : QString()) + (dos83 ? "B.TXT" : "b.txt");
        QCOMPARE(zipNames(archive), QStringList({ longName, shortName }));
        QCOMPARE(zipMethod(archive, shortName), level == 0 ? QString("stor") : method);
        QCOMPARE(zipMethod(archive, longName), method);
        QCOMPARE(unzipContent(archive, longName), text);
        // Row 1 of the control's list is the long-named file, the same first entry zipinfo
        // reports.
        QCOMPARE(box.GetEntry(1).Filename, longName);
    }

    void addActions_data()
    {
        // Action codes as ZipAction casts them. 1 adds everything. 2, freshen, only replaces
        // existing entries that are older than the file. 3, update, replaces older entries and
        // adds new files. 0 behaves like 1.
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("fileNewer");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("oldContent");
        QTest::addColumn<bool>("newAdded");
        QTest::newRow("1 add, newer") << 1 << true << 2 << QByteArray("v2") << true;
        QTest::newRow("1 add, older") << 1 << false << 2 << QByteArray("v2") << true;
        QTest::newRow("2 freshen, newer") << 2 << true << 1 << QByteArray("v2") << false;
        // Freshen with an older file changes nothing and never adds new.txt, so the count is 0 and
        // old.txt keeps v1.
        QTest::newRow("2 freshen, older") << 2 << false << 0 << QByteArray("v1") << false;
        QTest::newRow("3 update, newer") << 3 << true << 2 << QByteArray("v2") << true;
        // Update skips old.txt, whose file is older than its entry, yet adds new.txt, so the count
        // is 1.
        QTest::newRow("3 update, older") << 3 << false << 1 << QByteArray("v1") << true;
        QTest::newRow("0 adds") << 0 << false << 2 << QByteArray("v2") << true;
    }
    void addActions()
    {
        QFETCH(int, action);
        QFETCH(bool, fileNewer);
        QFETCH(int, count);
        QFETCH(QByteArray, oldContent);
        QFETCH(bool, newAdded);
        const QString archive = path("a.zip");
        // The first archived copy is dated 5 May 2010, between the two dates the second write can
        // get.
        writeFile(path("src/old.txt"), "v1", epoch(2010, 5, 5));
        Quillbox box;
        box.setFilename(archive);
        QCOMPARE(box.Add({ path("src/old.txt") }, zipDefault, false, false, false, zipNormal), 1);
        // 2020 makes the file newer than its entry, and 2001 makes it older. The content changes
        // to v2 either way.
        writeFile(path("src/old.txt"), "v2", fileNewer ? epoch(2020, 1, 1) : epoch(2001, 1, 1));
        writeFile(path("src/new.txt"), "n");
        QSignalSpy updates(&box, &Quillbox::OnArchiveUpdate);
        QCOMPARE(box.Add({ path("src/old.txt"), path("src/new.txt") }, static_cast<ZipAction>(action), false, false,
                     false, zipNormal),
            count);
        // Any real change raises two updates. A call that changes nothing raises none.
        QCOMPARE(updates.count(), count > 0 ? 2 : 0);
        QCOMPARE(unzipContent(archive, "old.txt"), oldContent);
        QCOMPARE(zipNames(archive).contains("new.txt"), newAdded);
        QVERIFY(unzipTestPasses(archive));
        // Updating again with the same files finds nothing newer.
        if (action == 3)
            QCOMPARE(
                box.Add({ path("src/old.txt"), path("src/new.txt") }, zipUpdate, false, false, false, zipNormal), 0);
    }

    // The level chosen lands in the archive also when an entry is replaced (freshen and update
    // replace too): the entry's compressed size is zlib's at that level.
    void replaceKeepsTheLevel_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("firstLevel");
        QTest::addColumn<int>("level");
        // Every pairing of action, first level and new level: 27 rows, and each new level differs
        // from zlib's defaults in the same way, so a lost level shows as a size mismatch.
        for (int action : { 1, 2, 3 })
            for (int first : { 9, 0, 1 })
                for (int level : { 1, 5, 9 })
                    QTest::addRow("action %d, from level %d to %d", action, first, level) << action << first << level;
        // Replacing an entry deflated at level 6 with a stored copy must switch the method to
        // "stor".
        QTest::newRow("deflated entry stored") << 1 << 6 << 0;
    }
    void replaceKeepsTheLevel()
    {
        QFETCH(int, action);
        QFETCH(int, firstLevel);
        QFETCH(int, level);
        const QString archive = path("levels.zip");
        // Two seeds give two different texts, so a replaced entry cannot pass by keeping its old
        // data.
        const QByteArray v1 = levelSensitiveText(1), v2 = levelSensitiveText(2);
        writeFile(path("src/t.txt"), v1, epoch(2010, 5, 5));
        // n.txt is never touched again. It shows that an entry left alone keeps the bytes from the
        // first Add.
        writeFile(path("src/n.txt"), v1, epoch(2010, 5, 5));
        Quillbox box;
        box.setFilename(archive);
        QCOMPARE(box.Add({ path("src/t.txt"), path("src/n.txt") }, zipDefault, false, false, false,
                     static_cast<ZipLevel>(firstLevel)),
            2);
        // The newer date lets freshen and update replace t.txt as well as add.
        writeFile(path("src/t.txt"), v2, epoch(2020, 1, 1));
        QCOMPARE(box.Add({ path("src/t.txt") }, static_cast<ZipAction>(action), false, false, false,
                     static_cast<ZipLevel>(level)),
            1);
        QCOMPARE(box.GetEntryNum(), 2);
        const ZipFileEntry& e = box.GetEntry(1);
        QCOMPARE(e.Filename, QStringLiteral("t.txt"));
        // Stored data takes exactly the text's length. Deflated data takes exactly what raw zlib
        // gives at the chosen level, which pins the level down.
        QCOMPARE(qint64(e.CompressedSize64), level == 0 ? qint64(v2.size()) : deflatedSize(v2, level));
        if (level == 0)
            QCOMPARE(zipMethod(archive, "t.txt"), QString("stor"));
        QCOMPARE(unzipContent(archive, "t.txt"), v2);
        // The entry left alone keeps its own data.
        QCOMPARE(qint64(box.GetEntry(2).CompressedSize64),
            firstLevel == 0 ? qint64(v1.size()) : deflatedSize(v1, firstLevel));
        QVERIFY(unzipTestPasses(archive));
    }

    void addKeepsArchiveWhole()
    {
        // A file that is not a ZIP archive is never replaced.
        const QString notZip = path("notes.zip");
        writeFile(notZip, "these are my notes, not an archive");
        writeFile(path("src/a.txt"), "a");
        Quillbox box;
        // Opening it says it is no ZIP archive.
        QVERIFY_THROWS_EXCEPTION(quill::Error, box.setFilename(notZip));
        // And adding to it says so: it is an error, not "nothing to add".
        QSignalSpy completed(&box, &Quillbox::OnZipComplete);
        try {
            box.Add({ path("src/a.txt") }, zipDefault, false, false, false, zipNormal);
            QFAIL("no error raised");
        } catch (const quill::Error& e) {
            // The error text is in French. The check asks only that it contains the phrase saying
            // the file is not a valid ZIP archive.
            QVERIFY2(QString::fromStdString(e.description()).contains("n'est pas une archive ZIP valide"),
                e.description().c_str());
        }
        // OnZipComplete is raised once, with a count of 0, even when Add throws.
        QCOMPARE(completed.count(), 1);
        QCOMPARE(completed.at(0).at(0).toInt(), 0);
        QCOMPARE(readFile(notZip), QByteArray("these are my notes, not an archive"));

        // A file that cannot be read is left out; the others go in whole.
        QVERIFY(mkfifo(QFile::encodeName(path("src/pipe")).constData(), 0600) == 0);
        writeFile(path("src/b.txt"), "b");
        const QString archive = path("ok.zip");
        box.setFilename(archive);
        // The list holds four paths, but only a.txt and b.txt go in. The pipe is left out, and so
        // is the archive itself.
        QCOMPARE(box.Add({ path("src/a.txt"), path("src/pipe"), path("src/b.txt"), archive }, zipDefault, false, false,
                     false, zipNormal),
            2);
        QCOMPARE(zipNames(archive), QStringList({ "a.txt", "b.txt" }));
        QVERIFY(unzipTestPasses(archive));
        // The archive is not added into itself.
        QCOMPARE(box.Add({ path("*.zip") }, zipDefault, false, false, false, zipNormal), 1);
        QCOMPARE(zipNames(archive), QStringList({ "a.txt", "b.txt", "notes.zip" }));

        // When the archive cannot be written, nothing is counted and nothing is left.
        Quillbox lost;
        // Naming an archive in a missing folder may already throw here. The error is ignored,
        // because the check that matters is the one Add makes.
        try {
            lost.setFilename(path("gone/x.zip"));
        } catch (const quill::Error&) {
        }
        QSignalSpy done(&lost, &Quillbox::OnZipComplete);
        QVERIFY_THROWS_EXCEPTION(
            quill::Error, lost.Add({ path("src/a.txt") }, zipDefault, false, false, false, zipNormal));
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toInt(), 0);
        // The folder named in the path was not created by the failed Add.
        QVERIFY(!QFileInfo::exists(path("gone")));
    }

    void changesLetTheEventLoopRun_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::newRow("delete one entry") << false;
        QTest::newRow("add one file") << true;
    }
    void changesLetTheEventLoopRun()
    {
        // A change of a large archive keeps the window's event loop turning through its long
        // steps, raises its events in their order on the window's thread, and refuses whatever
        // a turn of the loop starts on the same control meanwhile.
        QFETCH(bool, adding);
        const int count = 60000; // within the 16-bit counts of the plain end record
        QList<RawEntry> entries;
        entries.reserve(count);
        for (int i = 0; i < count; ++i)
            entries << RawEntry { "d/e" + QByteArray::number(i) + ".txt", QByteArray::number(i) };
        const QString archive = makeArchive("large.zip", entries);
        writeFile(path("src/new.txt"), "nouveau");
        Quillbox box;
        box.setFilename(archive);
        QCOMPARE(box.GetEntryNum(), count);

        // Raised only by the timer on this thread. Each increment proves one turn of the event
        // loop.
        std::atomic<int> ticks { 0 };
        TurnWaitingEngine engine(ticks);
        // The control uses the waiting engine for the change. The engine is detached again before
        // it goes out of scope at the end of the test.
        box.setEngine(&engine);
        QStringList events;
        bool running = false;
        const QThread* window = QThread::currentThread();
        // Appends " (autre fil)" to events raised on another thread, so a signal from a worker
        // makes the list comparison fail.
        auto record = [&](const QString& what) {
            events << (QThread::currentThread() == window ? what : what + " (autre fil)");
        };
        connect(&box, &Quillbox::OnZipProgress, this,
            [&](qint16 p, const QString& f) { record(QString("progression %1 %2").arg(p).arg(f)); });
        connect(&box, &Quillbox::OnDeleteProgress, this,
            [&](qint16 p, const QString& f) { record(QString("progression %1 %2").arg(p).arg(f)); });
        connect(&box, &Quillbox::OnZipComplete, this, [&](qint32 n) { record(QString("fin %1").arg(n)); });
        connect(&box, &Quillbox::OnDeleteComplete, this, [&](qint32 n) { record(QString("fin %1").arg(n)); });
        connect(&box, &Quillbox::OnArchiveUpdate, this, [&] { record("liste"); });

        QStringList refusals;
        QTimer timer;
        timer.setInterval(1);
        // Fires on every loop turn the change lets through. Each turn counts a tick, and the first
        // turn during the change tries five calls on the same control.
        connect(&timer, &QTimer::timeout, this, [&] {
            ++ticks;
            // Once refusals holds results, later turns only count ticks, so each nested call is
            // tried exactly once.
            if (!running || !refusals.isEmpty())
                return;
            const std::vector<std::pair<QString, std::function<void()>>> nested {
                { "Read", [&] { box.Read(); } },
                { "setFilename", [&] { box.setFilename(path("other.zip")); } },
                { "DeleteEntries", [&] { box.DeleteEntries({ 1 }); } },
                { "Add", [&] { box.Add({ path("src/new.txt") }, zipDefault, false, false, false, zipNormal); } },
                { "Extract", [&] { box.Extract({ "*" }, zipDefault, false, true, path("out")); } },
            };
            for (const auto& [name, call] : nested) {
                try {
                    call();
                    refusals << name + " accepted";
                } catch (const quill::Error& e) {
                    // A Busy error counts as a refusal. Any other error, or no error at all, shows
                    // up in the comparison as a wrong outcome.
                    refusals << name + (e.number() == quill::err::Busy ? " busy" : " other error");
                }
            }
        });
        timer.start();
        // The flag is set after the timer starts. The timer can fire only once Add or
        // DeleteEntries lets the loop turn.
        running = true;
        const qint32 done = adding ? box.Add({ path("src/new.txt") }, zipDefault, false, false, false, zipNormal)
                                   : box.DeleteEntries({ 2 });
        running = false;
        timer.stop();
        box.setEngine(nullptr);

        QCOMPARE(done, 1);
        QVERIFY(engine.allTurned);
        // Events arrive in this order, all on the window's thread: one progress at 100 with the
        // entry's name without its folder, the completion with 1, and two list updates.
        QCOMPARE(events,
            QStringList({ adding ? "progression 100 new.txt" : "progression 100 e1.txt", "fin 1", "liste", "liste" }));
        QCOMPARE(refusals,
            QStringList({ "Read busy", "setFilename busy", "DeleteEntries busy", "Add busy", "Extract busy" }));
        // The nested setFilename was refused, so the control still names the large archive.
        QCOMPARE(box.Filename(), archive);
        QCOMPARE(box.GetEntryNum(), adding ? count + 1 : count - 1);
        const QStringList names = zipNames(archive);
        QCOMPARE(names.size(), adding ? count + 1 : count - 1);
        QCOMPARE(names.contains("d/e1.txt"), adding);
        QVERIFY(unzipTestPasses(archive));
        // Neither the refused setFilename nor the refused Extract left a file or folder behind.
        QVERIFY(!QFileInfo::exists(path("other.zip")));
        QVERIFY(!QFileInfo::exists(path("out")));
    }

    void failedCommitLeavesArchiveAsItWas()
    {
        // The central directory gives the second entry more data than the file holds: the
        // rewrite fails there, and the archive must come out of Add and Delete untouched.
        QByteArray bytes = rawZip({ RawEntry { "one.txt", "1" }, RawEntry { "two.txt", "2" } });
        // Each local record is a 30-byte header, the 7-byte name and 1 byte of data: 38 bytes,
        // twice, is 76. The first central record adds its 46-byte header and 7-byte name, so the
        // second central record starts at 129.
        const int secondCentral = 2 * (30 + 7 + 1) + 46 + 7;
        // Offset 20 in a central header holds the compressed size. Making it 100000 claims far
        // more data than the small file holds.
        qToLittleEndian<quint32>(100000, bytes.data() + secondCentral + 20);
        const QString archive = path("damaged.zip");
        writeFile(archive, bytes);
        writeFile(path("src/new.txt"), "new");
        Quillbox box;
        box.setFilename(archive);
        QSignalSpy added(&box, &Quillbox::OnZipComplete);
        QSignalSpy deleted(&box, &Quillbox::OnDeleteComplete);
        QSignalSpy updates(&box, &Quillbox::OnArchiveUpdate);
        QVERIFY_THROWS_EXCEPTION(
            quill::Error, box.Add({ path("src/new.txt") }, zipDefault, false, false, false, zipNormal));
        QVERIFY_THROWS_EXCEPTION(quill::Error, box.DeleteEntries({ 1 }));
        QCOMPARE(added.count(), 1);
        QCOMPARE(added.at(0).at(0).toInt(), 0);
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(deleted.at(0).at(0).toInt(), 0);
        // A failed change raises no list update, and both completions report 0.
        QCOMPARE(updates.count(), 0);
        QCOMPARE(readFile(archive), bytes);
        // Only the damaged archive remains in the folder, so no working copy survived the failure.
        QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList({ "damaged.zip" }));
    }

    void interruptedAddLeavesArchiveAsItWas()
    {
        const QString archive = makeArchive("kept.zip", { RawEntry { "one.txt", "1" } });
        const QByteArray bytes = readFile(archive);
        for (int i = 0; i < 5; ++i)
            writeFile(path(QStringLiteral("src/f%1.txt").arg(i)), "data");
        // A process killed in the middle of an Add: the files staged so far never reach the archive.
        const pid_t pid = fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            Quillbox box;
            box.setFilename(archive);
            QObject::connect(&box, &Quillbox::OnZipProgress, [](qint16 percent, const QString&) {
                // At 60 % some files are already staged. SIGKILL cannot be caught, so no cleanup
                // code runs.
                if (percent >= 60)
                    raise(SIGKILL);
            });
            box.Add({ path("src/*.*") }, zipDefault, false, false, false, zipNormal);
            // _exit ends the child at once, without exit handlers, so the copied test run does not
            // carry on in the child.
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(pid, &status, 0), pid);
        // WIFSIGNALED shows that the child died from the signal rather than finishing the Add.
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(readFile(archive), bytes);
        // The archive is unchanged, and no staging file is left beside it.
        QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden), QStringList({ "kept.zip" }));
    }

    void extractActions_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("overwrite");
        QTest::addColumn<QString>("existing"); // "none", "older", "newer"
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("count");
        const QByteArray fromZip = "from zip";
        // Actions 0 and 1 with overwrite on write the entry whatever the existing file's date.
        for (int action : { 0, 1 }) {
            const QByteArray a = QByteArray::number(action);
            QTest::newRow(a + " none") << action << true << "none" << fromZip << 1;
            QTest::newRow(a + " older") << action << true << "older" << fromZip << 1;
            QTest::newRow(a + " newer") << action << true << "newer" << fromZip << 1;
        }
        QTest::newRow("0 no overwrite, none") << 0 << false << "none" << fromZip << 1;
        // Without overwrite, action 0 leaves an existing file alone and counts nothing.
        QTest::newRow("0 no overwrite, older") << 0 << false << "older" << QByteArray("older") << 0;
        // Actions -1 and 3 skip only when the existing file is newer than the entry.
        for (int action : { -1, 3 }) {
            const QByteArray a = QByteArray::number(action);
            QTest::newRow(a + " skip older: none") << action << true << "none" << fromZip << 1;
            QTest::newRow(a + " skip older: older") << action << true << "older" << fromZip << 1;
            QTest::newRow(a + " skip older: newer") << action << true << "newer" << QByteArray("newer") << 0;
        }
        // Freshen writes only over a file that is already there. With none present the file stays
        // "<missing>".
        QTest::newRow("2 freshen: none") << 2 << true << "none" << QByteArray("<missing>") << 0;
        QTest::newRow("2 freshen: older") << 2 << true << "older" << fromZip << 1;
        QTest::newRow("2 freshen: newer") << 2 << true << "newer" << QByteArray("newer") << 0;
        QTest::newRow("2 freshen, no overwrite: older") << 2 << false << "older" << QByteArray("older") << 0;
    }
    void extractActions()
    {
        QFETCH(int, action);
        QFETCH(bool, overwrite);
        QFETCH(QString, existing);
        QFETCH(QByteArray, content);
        QFETCH(int, count);
        const QString archive = makeArchive("e.zip", { RawEntry { "e.txt", "from zip" } });
        const QString dest = path("dest");
        QDir().mkpath(dest);
        if (existing == "older")
            writeFile(dest + "/e.txt", "older", epoch(2001, 1, 1));
        else if (existing == "newer")
            writeFile(dest + "/e.txt", "newer", epoch(2030, 1, 1));
        Quillbox box;
        box.setFilename(archive);
        // The third argument, paths, is off, so the file lands directly in dest whatever the
        // entry's folders.
        QCOMPARE(box.Extract({ "e.txt" }, static_cast<ZipAction>(action), false, overwrite, dest), count);
        QCOMPARE(readFile(dest + "/e.txt"), content);
        if (count)
            QCOMPARE(QFileInfo(dest + "/e.txt").lastModified(), QDateTime(QDate(2024, 6, 15), QTime(12, 30)));
        // The destination holds one item, unless nothing was there and nothing was written.
        QCOMPARE(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
            existing == "none" && count == 0 ? 0 : 1);
    }

    void extractPaths()
    {
        const QString archive = makeArchive("p.zip",
            { RawEntry { "dir/" }, RawEntry { "dir/sub/f.txt", "f" }, RawEntry { "g.txt", "g" },
                RawEntry { "x\\y.txt", "backslash" } });
        Quillbox box;
        box.setFilename(archive);
        QDir().mkpath(path("with"));
        QDir().mkpath(path("without"));
        // With paths, the folder entry counts as one of the four, since it creates dir/.
        QCOMPARE(box.Extract({ "*" }, zipDefault, true, false, path("with")), 4);
        QCOMPARE(readFile(path("with/dir/sub/f.txt")), QByteArray("f"));
        QCOMPARE(readFile(path("with/x/y.txt")), QByteArray("backslash"));
        // Without paths the folder entry has nothing to write.
        QCOMPARE(box.Extract({ "*" }, zipDefault, false, false, path("without")), 3);
        QCOMPARE(QDir(path("without")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList({ "f.txt", "g.txt", "y.txt" }));
    }

    void hostileArchives_data()
    {
        QTest::addColumn<QList<RawEntry>>("entries");
        QTest::addColumn<QString>("setup"); // what the destination holds beforehand
        // The harmless files each mode may write (below the destination), with their content.
        QTest::addColumn<QStringList>("withPaths");
        QTest::addColumn<QStringList>("withoutPaths");
        RawEntry link { "link", "../outside/planted" };
        // 0120777 is the Unix symbolic link type with 0777 permissions. The entry's data,
        // "../outside/planted", is the link target.
        link.unixMode = 0120777;
        RawEntry broken { "keep.txt", "bad data" };
        // A wrong CRC must not replace the existing keep.txt, whether the CRC sits in the header
        // or in a data descriptor.
        broken.badCrc = true;
        RawEntry brokenDescriptor { "keep.txt", "bad data" };
        brokenDescriptor.badCrc = true;
        brokenDescriptor.descriptor = true;
        const QStringList none;
        // Each hostile row expects nothing written anywhere, in both modes.
        QTest::newRow("parent") << QList<RawEntry> { { "../planted", "x" } } << "" << none << none;
        // "/ABSOLUTE" is swapped for the test folder, so a written file would land in box/outside,
        // which the snapshot covers.
        QTest::newRow("absolute") << QList<RawEntry> { { "/ABSOLUTE/box/outside/planted", "x" } } << "" << none << none;
        QTest::newRow("drive") << QList<RawEntry> { { "C:\\planted", "x" }, { "c:planted", "x" } } << "" << none
                               << none;
        QTest::newRow("backslash climb") << QList<RawEntry> { { "a\\..\\..\\planted", "x" }, { "..\\planted", "x" } }
                                         << "" << none << none;
        // "a/./b.txt" and "a//b.txt" are refused in both modes.
        QTest::newRow("dot parts") << QList<RawEntry> { { "a/./b.txt", "x" }, { "a//b.txt", "x" } } << "" << none
                                   << none;
        QTest::newRow("link entry") << QList<RawEntry> { link } << "" << none << none;
        // Without paths only the name is used, which is harmless; with them the link is not followed.
        QTest::newRow("link to a folder in the destination")
            << QList<RawEntry> { { "evil/planted", "x" } } << "dirlink" << none << QStringList { "planted=x" };
        QTest::newRow("link to a file in the destination")
            << QList<RawEntry> { { "evil", "x" } } << "filelink" << none << none;
        QTest::newRow("CRC broken") << QList<RawEntry> { broken } << "keep" << none << none;
        QTest::newRow("CRC broken, descriptor") << QList<RawEntry> { brokenDescriptor } << "keep" << none << none;
        // One hostile entry does not stop a harmless neighbour. With paths, "sub=" is the folder
        // and "sub/fine.txt=ok" its file.
        QTest::newRow("harmless neighbour")
            << QList<RawEntry> { { "../planted", "x" }, { "sub/fine.txt", "ok" } } << ""
            << QStringList { "sub=", "sub/fine.txt=ok" } << QStringList { "fine.txt=ok" };
    }
    void hostileArchives()
    {
        QFETCH(QList<RawEntry>, entries);
        QFETCH(QString, setup);
        QFETCH(QStringList, withPaths);
        QFETCH(QStringList, withoutPaths);
        // Only the "absolute" row contains the placeholder, so only it points into the test's own
        // box folder.
        for (RawEntry& e : entries)
            e.name.replace("/ABSOLUTE", QFile::encodeName(root));
        const QString box = path("box");
        const QString dest = box + "/dest";
        QDir().mkpath(dest);
        QDir().mkpath(box + "/outside");
        writeFile(box + "/outside/victim.txt", "victim");
        if (setup == "dirlink")
            QVERIFY(QFile::link(box + "/outside", dest + "/evil"));
        if (setup == "filelink")
            QVERIFY(QFile::link(box + "/outside/victim.txt", dest + "/evil"));
        if (setup == "keep")
            writeFile(dest + "/keep.txt", "old file");
        const QString archive = path("hostile.zip");
        writeFile(archive, rawZip(entries));
        // The snapshot covers dest and outside, so a write on either side of the boundary shows
        // up.
        const QMap<QString, QByteArray> before = snapshot(box);

        Quillbox ctl;
        ctl.setFilename(archive);
        for (bool usePath : { true, false }) {
            const QStringList written = usePath ? withPaths : withoutPaths;
            qsizetype files = 0;
            // Entries ending in '=' are folders and add nothing to the file count Extract returns.
            for (const QString& w : written)
                files += w.endsWith('=') ? 0 : 1;
            QCOMPARE(ctl.Extract({ "*" }, zipDefault, usePath, true, dest), files);
            // The first entry alone: the hostile one, unless it is the only one and harmless here.
            QCOMPARE(ctl.ExtractEntries({ 1 }, zipDefault, usePath, true, dest), entries.size() == 1 && files ? 1 : 0);
            QMap<QString, QByteArray> after = snapshot(box);
            for (const QString& w : written) {
                const QString name = "dest/" + w.section('=', 0, 0);
                const QByteArray content = w.section('=', 1).toUtf8();
                // take() removes each item that was allowed to appear and checks its kind and
                // content. Whatever is left must equal the snapshot from before.
                QCOMPARE(after.take(name), content.isEmpty() ? QByteArray("dir") : "file:" + content);
            }
            QCOMPARE(after, before);
            // Removes the allowed items so the next mode starts from the same state. sub can go
            // only after its file.
            for (const QString& w : written)
                QDir(dest).remove(w.section('=', 0, 0));
            QDir(dest).rmdir("sub");
        }
    }

    void corpusBrokenCrc()
    {
        // QUILL_CORPUS_DIR is set by the build. Without the corpus the test is skipped rather than
        // failed.
        const QString corpus = QStringLiteral(QUILL_CORPUS_DIR) + "/zip/test_read_format_zip.zip";
        if (!QFileInfo::exists(corpus))
            QSKIP("corpus not found");
        const QString archive = path("copy.zip");
        QVERIFY(QFile::copy(corpus, archive));
        Quillbox box;
        box.setFilename(archive);
        QCOMPARE(box.Extract({ "*" }, zipDefault, true, true, root), 2); // dir/ and file1
        QVERIFY(QFileInfo(path("dir")).isDir());
        QCOMPARE(QFileInfo(path("file1")).size(), 18);
        // file2 must not be written, and no file with ".part" in its name may be left in the
        // folder.
        QVERIFY(!QFileInfo::exists(path("file2")));
        QCOMPARE(QDir(root).entryList(QDir::Hidden | QDir::Files).filter(".part").size(), 0);
    }

    void deleteSelectedKeepsNamesake()
    {
        const QString archive = makeArchive("d.zip",
            { RawEntry { "a/readme.txt", "A" }, RawEntry { "b/readme.txt", "B" }, RawEntry { "a[1].txt", "C" } });
        Quillbox box;
        box.setFilename(archive);
        QSignalSpy updates(&box, &Quillbox::OnArchiveUpdate);
        // Deleting row 1 removes only a/readme.txt, and the list is renumbered at once.
        QCOMPARE(box.DeleteEntries({ 1 }), 1);
        QCOMPARE(updates.count(), 2);
        QCOMPARE(zipNames(archive), QStringList({ "b/readme.txt", "a[1].txt" }));
        QCOMPARE(box.GetEntryNum(), 2);
        QCOMPARE(box.GetEntry(1).Filename, QString("b/readme.txt"));
        // After the first deletion, row 2 is "a[1].txt".
        QCOMPARE(box.DeleteEntries({ 2 }), 1);
        QCOMPARE(zipNames(archive), QStringList({ "b/readme.txt" }));
        QVERIFY(unzipTestPasses(archive));
        QCOMPARE(unzipContent(archive, "b/readme.txt"), QByteArray("B"));
    }

    // Deleting from a large archive (its directory read back a megabyte at a time, more records than
    // libzip is handed whole) leaves every other entry's bytes as they were, in order, followed by
    // the new directory; readers find exactly the kept names, and the list is the new archive's.
    // Among namesakes only the chosen one goes.
    void deleteAtScaleKeepsTheRest_data()
    {
        QTest::addColumn<QList<qint32>>("chosen"); // 1-based list indexes
        QList<qint32> spread;
        // Rows 1, 98, 195 and so on up to 19304: 200 rows, all within the 20000 entries.
        for (qint32 i = 0; i < 200; ++i)
            spread << 1 + i * 97;
        QTest::newRow("the first") << QList<qint32> { 1 };
        QTest::newRow("the last") << QList<qint32> { kScaleEntries };
        QTest::newRow("200 spread out") << spread;
        // Entries 8, 1008, 2008... share one name.
        QTest::newRow("the second namesake") << QList<qint32> { 1008 };
        // Rows 5 to 8 are adjacent, 8 and 3008 are namesakes, and the last row ends the local data
        // just before the directory.
        QTest::newRow("neighbours, namesakes and the last") << QList<qint32> { 5, 6, 7, 8, 3008, kScaleEntries };
    }
    void deleteAtScaleKeepsTheRest()
    {
        QFETCH(QList<qint32>, chosen);
        QList<RawEntry> entries;
        for (int i = 0; i < kScaleEntries; ++i) {
            // Every thousandth entry, starting at index 7, is named "commun/meme.txt". The others
            // are spread over 300 folders, and their contents repeat one to four times so the
            // sizes vary.
            const QByteArray name = i % 1000 == 7 ? QByteArray("commun/meme.txt")
                                                  : QStringLiteral("d%1/f%2.txt").arg(i % 300).arg(i).toUtf8();
            entries << RawEntry { name, QByteArray("contenu ").append(QByteArray::number(i)).repeated(1 + i % 4) };
        }
        const QString archive = makeArchive("scale.zip", entries);
        const QByteArray before = readFile(archive);
        // The end record is 22 bytes when there is no comment, and its offset 16 holds the
        // directory's start.
        const quint64 directory = qFromLittleEndian<quint32>(before.constData() + before.size() - 22 + 16);

        Quillbox box;
        box.setFilename(archive);
        QCOMPARE(box.GetEntryNum(), kScaleEntries);
        const std::set<qint32> gone(chosen.begin(), chosen.end());
        QByteArray kept;
        QStringList names;
        // Copies each kept entry's bytes, from its local header to the next header, or to the
        // directory for the last entry. The result is what the new file must begin with.
        for (int i = 0; i < kScaleEntries; ++i) {
            if (gone.count(i + 1))
                continue;
            const quint64 from = box.Entries().headerOffset(size_t(i));
            const quint64 to = i + 1 < kScaleEntries ? box.Entries().headerOffset(size_t(i) + 1) : directory;
            kept += before.mid(qsizetype(from), qsizetype(to - from));
            names << box.Entries().name(size_t(i));
        }
        QCOMPARE(box.DeleteEntries(chosen), chosen.size());

        const QByteArray after = readFile(archive);
        QVERIFY(after.startsWith(kept));
        // "PK\x01\x02" is a central header's signature. The new directory starts right after the
        // kept bytes, with nothing in between.
        QCOMPARE(after.mid(kept.size(), 4), QByteArray("PK\x01\x02", 4));
        QVERIFY(unzipTestPasses(archive));
        QCOMPARE(zipNames(archive), names);
        QCOMPARE(box.GetEntryNum(), names.size());
        QStringList listed;
        for (size_t i = 0; i < box.Entries().size(); ++i)
            listed << box.Entries().name(i);
        QCOMPARE(listed, names);
        Quillbox fresh;
        fresh.setFilename(archive);
        // The control's entry data, kept after the deletion, must equal what a new control reads
        // from the file.
        QVERIFY(*box.Entries().data() == *fresh.Entries().data());
    }

    // After a deletion the list is the new archive's, field for field, whether it was made from
    // the list before or read again: the same as a fresh read of the file.
    void listAfterDeletionIsTheArchives_data()
    {
        QTest::addColumn<QList<RawEntry>>("entries");
        QTest::addColumn<bool>("reverseCentral");
        QTest::addColumn<QList<qint32>>("chosen"); // 1-based list indexes
        QList<RawEntry> plain;
        for (int i = 0; i < 6; ++i)
            plain << RawEntry { QByteArray("f") + QByteArray::number(i) + ".txt", QByteArray("x").repeated(i * 7) };
        QList<RawEntry> descriptors = plain;
        for (RawEntry& e : descriptors)
            e.descriptor = true;
        QList<RawEntry> junk = plain;
        // junkAfter puts bytes that belong to no entry after an entry's data.
        junk[1].junkAfter = "junk";
        junk[2].junkAfter = "more junk bytes!";
        QList<RawEntry> cut = plain;
        // gapAfter ends the local walk after the fourth entry, so the list is shorter than the
        // directory.
        cut[3].gapAfter = true;
        QTest::newRow("plain, middle ones") << plain << false << QList<qint32> { 2, 4 };
        QTest::newRow("plain, first and last") << plain << false << QList<qint32> { 1, 6 };
        QTest::newRow("data descriptors") << descriptors << false << QList<qint32> { 1, 3, 5 };
        QTest::newRow("bytes of no entry between entries") << junk << false << QList<qint32> { 2, 5 };
        QTest::newRow("bytes of no entry after a deleted one") << junk << false << QList<qint32> { 3 };
        QTest::newRow("directory in reverse order") << plain << true << QList<qint32> { 2, 6 };
        QTest::newRow("list cut short") << cut << false << QList<qint32> { 2 };
    }
    // The file was replaced after it was listed, by one of the same names and sizes but other
    // dates: the list after a deletion is read from the file, not made from the list before.
    void listAfterDeletionOfReplacedArchive()
    {
        QList<RawEntry> entries { RawEntry { "a.txt", "alpha" }, RawEntry { "b.txt", "bravo" },
            RawEntry { "c.txt", "charlie" } };
        const QString archive = path("replaced.zip");
        writeFile(archive, rawZip(entries));
        Quillbox box;
        box.setFilename(archive);
        for (RawEntry& e : entries)
            e.dosDate = (40 << 9) | (1 << 5) | 2; // 2 January 2020
        writeFile(path("other.zip"), rawZip(entries));
        // rename swaps the file under the open control in one step. The names and sizes match, and
        // only the dates differ.
        QVERIFY(
            ::rename(QFile::encodeName(path("other.zip")).constData(), QFile::encodeName(archive).constData()) == 0);
        QCOMPARE(box.DeleteEntries({ 2 }), 1);
        Quillbox fresh;
        fresh.setFilename(archive);
        QVERIFY(*box.Entries().data() == *fresh.Entries().data());
        // The date after the deletion comes from the replaced file, not from the list read before.
        QCOMPARE(box.GetEntry(1).EntryDateTime().date(), QDate(2020, 1, 2));
    }

    void listAfterDeletionIsTheArchives()
    {
        QFETCH(QList<RawEntry>, entries);
        QFETCH(bool, reverseCentral);
        QFETCH(QList<qint32>, chosen);
        const QString archive = path("list.zip");
        writeFile(archive, rawZip(entries, reverseCentral));
        Quillbox box;
        box.setFilename(archive);
        QSignalSpy updates(&box, &Quillbox::OnArchiveUpdate);
        QCOMPARE(box.DeleteEntries(chosen), chosen.size());
        // A deletion raises two list updates, like an Add.
        QCOMPARE(updates.count(), 2);
        QVERIFY(unzipTestPasses(archive));
        Quillbox fresh;
        fresh.setFilename(archive);
        QCOMPARE(box.GetEntryNum(), fresh.GetEntryNum());
        QVERIFY(*box.Entries().data() == *fresh.Entries().data());
        // A second deletion follows the archive written by the first.
        QCOMPARE(box.DeleteEntries({ 1 }), 1);
        fresh.setFilename(archive);
        QVERIFY(*box.Entries().data() == *fresh.Entries().data());
    }

    // A stop asked for in the middle of a deletion writes the deletions done before it and only
    // those: the other entries stay whole, and the list is the archive's.
    void deleteStoppedMidway()
    {
        const QString archive = makeArchive("stop.zip",
            { RawEntry { "a.txt", "A" }, RawEntry { "b.txt", "B" }, RawEntry { "c.txt", "C" },
                RawEntry { "d.txt", "D" }, RawEntry { "e.txt", "E" } });
        Quillbox box;
        box.setFilename(archive);
        int asked = 0;
        box.setStopCheck([&] { return ++asked > 3; }); // asked before each entry: the fourth stops
        // The stop check returns true on its fourth call, so a, b and c go and d and e stay.
        QCOMPARE(box.Delete({ "*.txt" }), 3);
        QCOMPARE(box.LastWorked(), size_t(3));
        QCOMPARE(box.LastResults().size(), size_t(3));
        QCOMPARE(zipNames(archive), QStringList({ "d.txt", "e.txt" }));
        QVERIFY(unzipTestPasses(archive));
        QCOMPARE(unzipContent(archive, "e.txt"), QByteArray("E"));
        QCOMPARE(box.GetEntryNum(), 2);
        QCOMPARE(box.GetEntry(1).Filename, QString("d.txt"));
    }

    void deleteEverythingRemovesFile()
    {
        const QString archive = makeArchive(
            "all.zip", { RawEntry { "docs/" }, RawEntry { "docs/a.txt", "a" }, RawEntry { "b.txt", "b" } });
        Quillbox box;
        box.setFilename(archive);
        QSignalSpy updates(&box, &Quillbox::OnArchiveUpdate);
        // The pattern "*" matches the folder entry and both files, so all three go.
        QCOMPARE(box.Delete({ "*" }), 3);
        // An archive left with no entries is removed from disk rather than kept as an empty file.
        QVERIFY(!QFileInfo::exists(archive));
        QCOMPARE(box.GetEntryNum(), 0);
        QCOMPARE(updates.count(), 2);
        // The name can take a new archive afterwards.
        writeFile(path("src/c.txt"), "c");
        // Adding to the name again creates a new archive holding only c.txt.
        QCOMPARE(box.Add({ path("src/c.txt") }, zipDefault, false, false, false, zipNormal), 1);
        QCOMPARE(zipNames(archive), QStringList({ "c.txt" }));
    }

    void deleteKeepsUnlistedEntries()
    {
        // The local walk stops at the zero bytes after the first entry; the central directory
        // still names the two entries behind them, written with data descriptors.
        RawEntry first { "first.txt", "1" };
        first.gapAfter = true;
        RawEntry second { "second.txt", QByteArray("2").repeated(100) };
        second.descriptor = true;
        RawEntry third { "third.txt", "3" };
        third.descriptor = true;
        const QString archive = makeArchive("dd.zip", { first, second, third });
        Quillbox box;
        box.setFilename(archive);
        // Only first.txt is listed, because the walk stopped at the gap.
        QCOMPARE(box.GetEntryNum(), 1);
        // "*" deletes only the one listed entry, and the two behind the gap stay in the file.
        QCOMPARE(box.Delete({ "*" }), 1);
        QVERIFY(QFileInfo::exists(archive));
        QCOMPARE(zipNames(archive), QStringList({ "second.txt", "third.txt" }));
        QVERIFY(unzipTestPasses(archive));
        // The list is read again from the new file, so it now shows both entries the directory
        // names.
        QCOMPARE(box.GetEntryNum(), 2);

        // A listed descriptor entry goes alone as well.
        QCOMPARE(box.DeleteEntries({ 2 }), 1);
        QCOMPARE(zipNames(archive), QStringList({ "second.txt" }));
        QCOMPARE(unzipContent(archive, "second.txt"), QByteArray("2").repeated(100));
    }

    void duplicateNames()
    {
        const QString archive = makeArchive("dup.zip",
            { RawEntry { "same.txt", "first" }, RawEntry { "other.txt", "o" }, RawEntry { "same.txt", "second" } });
        Quillbox box;
        box.setFilename(archive);
        QDir().mkpath(path("out"));
        // Row 3 is the second "same.txt", whose content is "second".
        QCOMPARE(box.ExtractEntries({ 3 }, zipDefault, false, true, path("out")), 1);
        QCOMPARE(readFile(path("out/same.txt")), QByteArray("second"));
        // Deleting row 1 removes the first "same.txt", so row 2 is now the one with "second".
        QCOMPARE(box.DeleteEntries({ 1 }), 1);
        QCOMPARE(box.GetEntryNum(), 2);
        QCOMPARE(box.ExtractEntries({ 2 }, zipDefault, false, true, path("out")), 1);
        QCOMPARE(readFile(path("out/same.txt")), QByteArray("second"));

        // The directory may list them in another order than the local headers: the rows still
        // name their own entry.
        const QString crafted = path("reversed.zip");
        writeFile(crafted,
            rawZip(
                { RawEntry { "same.txt", "first" }, RawEntry { "other.txt", "o" }, RawEntry { "same.txt", "second" } },
                true));
        Quillbox rev;
        rev.setFilename(crafted);
        // With the directory in reverse, row 1 still extracts "first".
        QCOMPARE(rev.ExtractEntries({ 1 }, zipDefault, false, true, path("out")), 1);
        QCOMPARE(readFile(path("out/same.txt")), QByteArray("first"));
        // Deleting row 3 removes the "second" namesake. What remains keeps "first" at row 1.
        QCOMPARE(rev.DeleteEntries({ 3 }), 1);
        QCOMPARE(rev.GetEntryNum(), 2);
        QCOMPARE(rev.ExtractEntries({ 1 }, zipDefault, false, true, path("out")), 1);
        QCOMPARE(readFile(path("out/same.txt")), QByteArray("first"));
    }
};

// Creates a QCoreApplication without a GUI, so timers, queued signals and QProcess have an event
// loop.
QTEST_GUILESS_MAIN(TestZipit)
#include "tst_zipit.moc"
