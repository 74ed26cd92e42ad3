// Add, Extract and Delete of the control against a recording engine: which calls, in which
// order, with which arguments, and which events and counts follow.

#include "common/error.h"
#include "control/quillbox.h"
#include "tests/zipops/rawzip.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

namespace
{

// One recorded engine call. For an add, a to d hold storePathInfo, useDos83, action and level. For
// an extract, they hold usePathInfo, overwrite, action and occurrence. A delete fills only a, with
// its occurrence.
struct Call {
    QString kind; // "add", "extract", "delete"
    std::string archive;
    std::string name; // file path or stored entry name
    std::string dest;
    int a = 0, b = 0, c = 0, d = 0; // the numeric arguments in order
};

// Stands in for the real engine. It keeps every call and every batch step in order, and answers
// through accept, so a test can decide call by call whether the engine reports success.
class FakeEngine : public quill::ZipEngine
{
public:
    std::vector<Call> calls;
    // Each entry is "begin <archive>", "commit", "abandon" or a call's kind. Tests compare the
    // whole list to check that one batch wraps the calls.
    QStringList log; // begin / commit / abandon and the calls, in order
    // Decides each call's return value: true gives 1 and false gives 0. By default every call is
    // accepted.
    std::function<bool(const Call&)> accept = [](const Call&) { return true; };
    // Runs inside each call, after it is recorded and before accept. It can block, look at files,
    // or throw to act like a failing engine.
    std::function<void(const Call&)> onCall;
    // When false, CommitBatch fails and fills in a reason. The test checks that this reason
    // reaches the thrown error's description.
    bool commitResult = true;

    void BeginBatch(const std::string& archive) override { log << "begin " + QString::fromStdString(archive); }
    bool CommitBatch(std::string* why) override
    {
        log << "commit";
        if (!commitResult && why)
            *why = "disk full";
        return commitResult;
    }
    void AbandonBatch() override { log << "abandon"; }

    // Ignores the real arguments' meaning and only records them, so each test can check exactly
    // what the control passed through.
    int16_t AddFile(const std::string& archive, const std::string& file, int32_t storePathInfo, int32_t useDos83,
        int32_t action, int32_t level) override
    {
        return record({ "add", archive, file, {}, storePathInfo, useDos83, action, level });
    }
    int16_t ExtractFile(const std::string& archive, const std::string& entryName, const std::string& destFolder,
        int32_t usePathInfo, int32_t overwrite, int32_t action, int32_t occurrence) override
    {
        return record({ "extract", archive, entryName, destFolder, usePathInfo, overwrite, action, occurrence });
    }
    int16_t DeleteFile(const std::string& archive, const std::string& entryName, int32_t occurrence) override
    {
        return record({ "delete", archive, entryName, {}, occurrence });
    }

    // Returns the name field of each recorded call, in order: the file path for adds and the
    // stored entry name for extracts and deletes.
    QStringList names() const
    {
        QStringList out;
        for (const Call& c : calls)
            out << QString::fromStdString(c.name);
        return out;
    }

private:
    // Pushes the call before running onCall. So inside onCall, calls.size() already counts the
    // current call, and a call whose onCall throws is still recorded.
    int16_t record(const Call& c)
    {
        calls.push_back(c);
        log << c.kind;
        if (onCall)
            onCall(c);
        return accept(c) ? 1 : 0;
    }
};

// Every event of the control as one line, in order.
class EventLog : public QObject
{
public:
    QStringList lines;
    explicit EventLog(Quillbox& box)
    {
        connect(&box, &Quillbox::OnArchiveUpdate, this, [this] { lines << "update"; });
        connect(&box, &Quillbox::OnZipProgress, this,
            [this](qint16 p, const QString& f) { lines << QStringLiteral("zip %1 %2").arg(p).arg(f); });
        connect(
            &box, &Quillbox::OnZipComplete, this, [this](qint32 n) { lines << QStringLiteral("zipdone %1").arg(n); });
        connect(&box, &Quillbox::OnUnzipProgress, this,
            [this](qint16 p, const QString& f) { lines << QStringLiteral("unzip %1 %2").arg(p).arg(f); });
        connect(&box, &Quillbox::OnUnzipComplete, this,
            [this](qint32 n) { lines << QStringLiteral("unzipdone %1").arg(n); });
        connect(&box, &Quillbox::OnDeleteProgress, this,
            [this](qint16 p, const QString& f) { lines << QStringLiteral("del %1 %2").arg(p).arg(f); });
        connect(&box, &Quillbox::OnDeleteComplete, this,
            [this](qint32 n) { lines << QStringLiteral("deldone %1").arg(n); });
    }
    // Pulls the percentage, which is the second space-separated field, out of every progress line
    // of any kind, and skips update and done lines.
    QList<int> percentages() const
    {
        QList<int> out;
        for (const QString& l : lines)
            if (l.startsWith("zip ") || l.startsWith("unzip ") || l.startsWith("del "))
                out << l.section(' ', 1, 1).toInt();
        return out;
    }
};

// Creates any missing parent folders first, so one call can place a file deep in a new tree. The
// default content is one byte.
void writeFile(const QString& path, const QByteArray& data = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Turns a path into the local 8-bit file name encoding. The engine receives archive and
// destination paths in this form.
std::string native(const QString& p)
{
    return QFile::encodeName(p).toStdString();
}

} // namespace

class TestZipOps : public QObject
{
    Q_OBJECT

private:
    // The same temporary folder serves every test function. init empties it, so each test starts
    // with no files.
    QTemporaryDir tmp;
    QString archive;
    // The control holds only a raw pointer to the engine, given through setEngine.
    std::unique_ptr<Quillbox> box;
    std::unique_ptr<FakeEngine> engine;

    // An archive whose entries are exactly these (list order = file order).
    void openArchive(const QList<RawEntry>& entries)
    {
        QFile f(archive);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(rawZip(entries));
        f.close();
        box->setFilename(archive);
    }
    // The six entries, by 1-based index: 1 docs/, 2 docs/a.txt, 3 b.TXT, 4 other/a.txt, 5
    // a[1].txt, 6 c.dat. Tests refer to entries by these numbers.
    QList<RawEntry> sampleEntries()
    {
        QList<RawEntry> e;
        e << RawEntry { "docs/" } << RawEntry { "docs/a.txt", "1" } << RawEntry { "b.TXT", "2" }
          << RawEntry { "other/a.txt", "3" } << RawEntry { "a[1].txt", "4" } << RawEntry { "c.dat", "5" };
        return e;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(tmp.isValid());
        // Clears whatever the previous test left behind. mkpath then recreates the root, so later
        // writes and the archive path work.
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        archive = tmp.filePath("test.zip");
        box = std::make_unique<Quillbox>();
        engine = std::make_unique<FakeEngine>();
        box->setEngine(engine.get());
    }
    void cleanup()
    {
        // The control is destroyed before the engine, so it never holds a pointer to a freed
        // engine.
        box.reset();
        engine.reset();
    }

    void percentages_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("one") << 1 << QList<int> { 100 };
        QTest::newRow("three") << 3 << QList<int> { 33, 67, 100 };
        QTest::newRow("five") << 5 << QList<int> { 20, 40, 60, 80, 100 };
        // 12.5, 37.5, 62.5 and 87.5 go to the even neighbour.
        QTest::newRow("eight") << 8 << QList<int> { 12, 25, 38, 50, 62, 75, 88, 100 };
        // An empty expected list means only the first and last values are checked. One file in
        // forty is 2.5 percent, which rounds to the even neighbour 2.
        QTest::newRow("forty: 2.5 -> 2") << 40 << QList<int> {};
    }
    void percentages()
    {
        QFETCH(int, files);
        QFETCH(QList<int>, expected);
        const QString folder = tmp.filePath("src");
        // Files are named f000, f001 and so on. Zero padding keeps name order the same as number
        // order.
        for (int i = 0; i < files; ++i)
            writeFile(folder + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        box->setFilename(archive);
        EventLog events(*box);
        // The call returns the number of accepted files. Every file is accepted here, so it equals
        // the file count.
        QCOMPARE(box->Add({ folder + "/*.*" }, zipDefault, false, true, false, zipNormal), files);
        const QList<int> got = events.percentages();
        // There is exactly one progress event per file, whatever the count.
        QCOMPARE(got.size(), files);
        if (!expected.isEmpty())
            QCOMPARE(got, expected);
        else
            QCOMPARE(got.first(), 2);
        QCOMPARE(got.last(), 100);
    }

    void addEventsAndArguments()
    {
        const QString folder = tmp.filePath("Src Folder");
        writeFile(folder + "/one.txt");
        writeFile(folder + "/two.txt");
        writeFile(folder + "/three.txt");
        box->setFilename(archive);
        EventLog events(*box);
        // The engine turns the second file down: only the two others count.
        engine->accept = [](const Call& c) { return c.name.find("three") == std::string::npos; };
        // The action 7 and level 12 are outside their enumerations on purpose, to show the values
        // reach the engine as they are.
        const qint32 n
            = box->Add({ folder + "/*.*" }, static_cast<ZipAction>(7), true, false, false, static_cast<ZipLevel>(12));
        QCOMPARE(n, 2);
        QCOMPARE(events.lines,
            QStringList({ "zip 33 one.txt", "zip 67 three.txt", "zip 100 two.txt", "zipdone 2", "update", "update" }));
        // A single batch encloses all three adds: begin before the first and commit after the
        // last, even though one add was refused.
        QCOMPARE(engine->log,
            QStringList({ "begin " + QString::fromStdString(native(archive)), "add", "add", "add", "commit" }));
        // The folder keeps its case; the values outside the enumerations pass unchanged.
        QCOMPARE(engine->names(), QStringList({ folder + "/one.txt", folder + "/three.txt", folder + "/two.txt" }));
        for (const Call& c : engine->calls) {
            QCOMPARE(c.archive, native(archive));
            // The first bool reaches the engine as -1 for true, and the third as 0 for false.
            QCOMPARE(c.a, -1);
            QCOMPARE(c.b, 0);
            QCOMPARE(c.c, 7);
            QCOMPARE(c.d, 12);
        }
    }

    void addNothingAccepted()
    {
        writeFile(tmp.filePath("src/a.txt"));
        box->setFilename(archive);
        EventLog events(*box);
        engine->accept = [](const Call&) { return false; };
        // No file is accepted, so the done event reports 0 and no update event follows.
        QCOMPARE(box->Add({ tmp.filePath("src/a.txt") }, zipUpdate, false, false, true, zipStore), 0);
        QCOMPARE(events.lines, QStringList({ "zip 100 a.txt", "zipdone 0" }));
        // Here the third bool is true, and it arrives as the useDos83 argument with the value -1.
        QCOMPARE(engine->calls.at(0).b, -1);
    }

    void emptyLists()
    {
        openArchive(sampleEntries());
        EventLog events(*box);
        QDir().mkpath(tmp.filePath("empty"));
        // An empty folder, a pattern matching no entry, and an empty index list each still raise
        // their done event with a count of 0.
        QCOMPARE(box->Add({ tmp.filePath("empty/*.*") }, zipDefault, false, false, false, zipNormal), 0);
        QCOMPARE(box->Extract({ "nothing*" }, zipDefault, false, false, tmp.path()), 0);
        QCOMPARE(box->Delete({ "nothing*" }), 0);
        QCOMPARE(box->DeleteEntries({}), 0);
        QCOMPARE(events.lines, QStringList({ "zipdone 0", "unzipdone 0", "deldone 0", "deldone 0" }));
        // With nothing to do, no batch is begun or committed.
        QVERIFY(engine->log.isEmpty());
    }

    void expandFileList_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("expected"); // relative to the temporary folder
        // This list leaves out MiXed/.hidden and the Sub folder, which expandFileList writes.
        // Folder matching is therefore neither hidden-inclusive nor recursive.
        const QStringList all { "MiXed/A.TXT", "MiXed/a[1].txt", "MiXed/b.txt", "MiXed/c.dat", "MiXed/noext" };
        QTest::newRow("star dot star takes every name, no folders, no . or ..") << QStringList { "MiXed/*.*" } << all;
        QTest::newRow("last part without regard to case")
            << QStringList { "MiXed/*.TxT" } << QStringList { "MiXed/A.TXT", "MiXed/a[1].txt", "MiXed/b.txt" };
        QTest::newRow("question mark") << QStringList { "MiXed/?.txt" } << QStringList { "MiXed/A.TXT", "MiXed/b.txt" };
        QTest::newRow("brackets are plain in a search")
            << QStringList { "MiXed/a[1]*" } << QStringList { "MiXed/a[1].txt" };
        QTest::newRow("a dropped folder adds its files") << QStringList { "MiXed" } << all;
        QTest::newRow("a folder with its separator") << QStringList { "MiXed/" } << all;
        QTest::newRow("a file named directly") << QStringList { "MiXed/a[1].txt" } << QStringList { "MiXed/a[1].txt" };
        QTest::newRow("a missing file is still asked for, to report why")
            << QStringList { "MiXed/none.txt" } << QStringList { "MiXed/none.txt" };
        QTest::newRow("items in order, twice is twice") << QStringList { "MiXed/c.dat", "MiXed/b.txt", "MiXed/c.dat" }
                                                        << QStringList { "MiXed/c.dat", "MiXed/b.txt", "MiXed/c.dat" };
        // Unlike MiXed/.hidden, a dot file inside a folder that is itself hidden is listed.
        QTest::newRow("a hidden folder shows its hidden files")
            << QStringList { ".hid/*.*" } << QStringList { ".hid/.dot", ".hid/plain" };
        QTest::newRow("backslash separates too") << QStringList { "MiXed\\*.dat" } << QStringList { "MiXed/c.dat" };
    }
    void expandFileList()
    {
        QFETCH(QStringList, items);
        QFETCH(QStringList, expected);
        for (const char* f : { "MiXed/A.TXT", "MiXed/b.txt", "MiXed/c.dat", "MiXed/noext", "MiXed/a[1].txt",
                 "MiXed/.hidden", "MiXed/Sub/deep.txt", ".hid/.dot", ".hid/plain" })
            writeFile(tmp.filePath(f));
        box->setFilename(archive);
        QStringList full;
        for (const QString& i : items)
            full << tmp.path() + "/" + i;
        // The return value is ignored here. Only the sequence of names given to the engine
        // matters.
        box->Add(full, zipDefault, false, true, false, zipNormal);
        QStringList want;
        for (const QString& e : expected)
            want << tmp.path() + "/" + e;
        QCOMPARE(engine->names(), want);
    }

    void missingFolderBeforeAnyEvent()
    {
        writeFile(tmp.filePath("src/a.txt"));
        box->setFilename(archive);
        EventLog events(*box);
        // The valid first item comes before the missing folder. The whole list is checked before
        // anything happens, so neither an event nor an engine call occurs.
        try {
            box->Add(
                { tmp.filePath("src/a.txt"), tmp.filePath("gone/*.*") }, zipDefault, false, false, false, zipNormal);
            QFAIL("no error");
        } catch (const quill::Error& e) {
            QCOMPARE(e.number(), quill::err::PathNotFound);
        }
        QVERIFY(events.lines.isEmpty());
        QVERIFY(engine->log.isEmpty());
        // The same for a destination folder that does not exist.
        openArchive(sampleEntries());
        events.lines.clear();
        // A destination folder that does not exist is refused the same way, before any progress.
        QVERIFY_THROWS_EXCEPTION(quill::Error, box->Extract({ "*" }, zipDefault, true, true, tmp.filePath("nowhere")));
        QVERIFY(events.lines.isEmpty());
        QVERIFY(engine->log.isEmpty());
    }

    void zeroByteArchiveRemovedFirst()
    {
        writeFile(tmp.filePath("src/a.txt"));
        writeFile(archive, QByteArray());
        box->setFilename(archive);
        // A zero-byte file reads as an archive with no entries, without an error.
        QCOMPARE(box->GetEntryNum(), 0);
        bool existedAtCall = true;
        // Records whether the archive file still exists at the moment the engine is called.
        engine->onCall = [&](const Call&) { existedAtCall = QFileInfo::exists(archive); };
        box->Add({ tmp.filePath("src/a.txt") }, zipDefault, false, false, false, zipNormal);
        QVERIFY(!existedAtCall);

        // A link named like the archive is left alone, whatever it points at.
        const QString target = tmp.filePath("target.zip");
        writeFile(target, QByteArray());
        const QString link = tmp.filePath("link.zip");
        // The link points at an empty file. The add must leave both the link and its target in
        // place.
        QVERIFY(QFile::link(target, link));
        box->setFilename(link);
        box->Add({ tmp.filePath("src/a.txt") }, zipDefault, false, false, false, zipNormal);
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(target));
    }

    void matchEntries_data()
    {
        QTest::addColumn<QStringList>("patterns");
        QTest::addColumn<QStringList>("extracted");
        QTest::addColumn<QStringList>("deleted");
        QTest::newRow("any case, every folder")
            << QStringList { "*.TXT" } << QStringList { "docs/a.txt", "b.TXT", "other/a.txt", "a[1].txt" }
            << QStringList { "docs/a.txt", "b.TXT", "other/a.txt", "a[1].txt" };
        QTest::newRow("a bare name reaches every folder")
            << QStringList { "a.txt" } << QStringList { "docs/a.txt", "other/a.txt" }
            << QStringList { "docs/a.txt", "other/a.txt" };
        // The brackets form a character list, so the pattern stands for a1.txt and does not match
        // the stored name with literal brackets.
        QTest::newRow("brackets form a list") << QStringList { "a[1].txt" } << QStringList {} << QStringList {};
        QTest::newRow("a lone star takes the folder entry too")
            << QStringList { "*" } << QStringList { "docs/", "docs/a.txt", "b.TXT", "other/a.txt", "a[1].txt", "c.dat" }
            << QStringList { "docs/", "docs/a.txt", "b.TXT", "other/a.txt", "a[1].txt", "c.dat" };
        // Extraction calls the engine once per pattern match, so c.dat is extracted twice.
        // Deletion merges the matches, so c.dat is deleted once.
        QTest::newRow("several patterns: extraction repeats, deletion does not")
            << QStringList { "c.dat", "*.dat" } << QStringList { "c.dat", "c.dat" } << QStringList { "c.dat" };
        // The first pattern matches a, then [, then the digit 1, then ]. The second needs a
        // leading digit, and no entry starts with one.
        QTest::newRow("digit sign") << QStringList { "a?#?.txt", "#*" } << QStringList { "a[1].txt" }
                                    << QStringList { "a[1].txt" };
    }
    void matchEntries()
    {
        QFETCH(QStringList, patterns);
        QFETCH(QStringList, extracted);
        QFETCH(QStringList, deleted);
        openArchive(sampleEntries());
        // The first bool is true, but pattern matching still looks at base names across all
        // folders.
        box->Extract(patterns, zipDefault, true, false, tmp.path());
        QCOMPARE(engine->names(), extracted);
        engine->calls.clear();
        box->Delete(patterns);
        QCOMPARE(engine->names(), deleted);
    }

    void extractEventsAndArguments()
    {
        openArchive(sampleEntries());
        EventLog events(*box);
        engine->accept = [](const Call& c) { return c.name != "other/a.txt"; };
        const QString dest = tmp.filePath("out");
        QDir().mkpath(dest);
        // Action -1 passes unchanged. "a.txt" matches entries 2 and 4, and "b.txt" matches b.TXT
        // ignoring case. Entry 4 is refused, which leaves a count of 2.
        QCOMPARE(box->Extract({ "a.txt", "b.txt" }, static_cast<ZipAction>(-1), true, false, dest), 2);
        // Progress events give the base name of each entry, not its stored path.
        QCOMPARE(events.lines, QStringList({ "unzip 33 a.txt", "unzip 67 a.txt", "unzip 100 b.TXT", "unzipdone 2" }));
        for (const Call& c : engine->calls) {
            QCOMPARE(c.dest, native(dest));
            QCOMPARE(c.a, -1);
            QCOMPARE(c.b, 0);
            QCOMPARE(c.c, -1);
        }
        // An extraction leaves the archive unchanged, so the entry count stays the six read when
        // it was opened.
        QCOMPARE(box->GetEntryNum(), 6); // never re-read
    }

    void selectedEntries()
    {
        QList<RawEntry> entries = sampleEntries();
        // Becomes entry 7, a second docs/a.txt that the engine can tell apart only by its
        // occurrence.
        entries << RawEntry { "docs/a.txt", "again" }; // a second entry under the same name
        openArchive(entries);
        EventLog events(*box);
        // Exactly the chosen entries, each once, by their stored bytes.
        QCOMPARE(box->DeleteEntries({ 5, 2, 5, 7 }), 3);
        QCOMPARE(engine->names(), QStringList({ "a[1].txt", "docs/a.txt", "docs/a.txt" }));
        // Entries 2 and 7 share one stored name, so their occurrence ranks are 0 and 1.
        QCOMPARE(engine->calls[1].a, 0); // first of its name
        QCOMPARE(engine->calls[2].a, 1); // second of its name
        QCOMPARE(events.lines,
            QStringList({ "del 33 a[1].txt", "del 67 a.txt", "del 100 a.txt", "deldone 3", "update", "update" }));
        engine->calls.clear();
        events.lines.clear();
        // The fake engine changed nothing on disk, so index 4 is still other/a.txt.
        QCOMPARE(box->ExtractEntries({ 4 }, zipDefault, false, true, tmp.path()), 1);
        QCOMPARE(engine->names(), QStringList({ "other/a.txt" }));
        QCOMPARE(events.lines, QStringList({ "unzip 100 a.txt", "unzipdone 1" }));

        engine->calls.clear();
        events.lines.clear();
        // Zero and -1 fall below the 1-based range, and 8 is past the seven entries. One bad index
        // rejects the whole list, even next to the valid 1.
        for (qint32 bad : { 0, 8, -1 }) {
            QVERIFY_THROWS_EXCEPTION(quill::Error, box->DeleteEntries({ 1, bad }));
            QVERIFY_THROWS_EXCEPTION(quill::Error, box->ExtractEntries({ bad }, zipDefault, false, false, tmp.path()));
        }
        QVERIFY(events.lines.isEmpty());
        QVERIFY(engine->calls.empty());
    }

    // The rank of each chosen entry among the entries stored under the same name, as an engine
    // that works by name is given it: namesakes anywhere in the list, chosen in any order, next
    // to names of the same length and names the others only end with.
    void namesakeRanks_data()
    {
        QTest::addColumn<QList<qint32>>("chosen"); // 1-based, in the order given
        QTest::addColumn<QList<int>>("ranks"); // of the engine's calls, in that order
        // Entry 7 is the fourth x.txt, after entries 1, 3 and 5, so its rank is 3.
        QTest::newRow("the last of four") << QList<qint32> { 7 } << QList<int> { 3 };
        QTest::newRow("all four, backwards") << QList<qint32> { 7, 5, 3, 1 } << QList<int> { 3, 2, 1, 0 };
        QTest::newRow("two names of one length") << QList<qint32> { 4, 3 } << QList<int> { 0, 1 };
        // a/x.txt is a different name from x.txt, so it gets rank 0. Entry 5 is still the third
        // x.txt, rank 2.
        QTest::newRow("the same name in a folder") << QList<qint32> { 2, 5 } << QList<int> { 0, 2 };
        // .txt is a suffix of x.txt but not the same name, so each gets rank 0 among its own
        // namesakes.
        QTest::newRow("a name others end with") << QList<qint32> { 6, 1 } << QList<int> { 0, 0 };
    }
    void namesakeRanks()
    {
        QFETCH(QList<qint32>, chosen);
        QFETCH(QList<int>, ranks);
        openArchive({ RawEntry { "x.txt", "1" }, RawEntry { "a/x.txt", "2" }, RawEntry { "x.txt", "3" },
            RawEntry { "y.txt", "4" }, RawEntry { "x.txt", "5" }, RawEntry { ".txt", "6" },
            RawEntry { "x.txt", "7" } });
        // Every chosen index is distinct and accepted, so the count equals the list size.
        QCOMPARE(box->DeleteEntries(chosen), chosen.size());
        QList<int> got;
        for (const Call& c : engine->calls)
            got << c.a;
        QCOMPARE(got, ranks);
    }

    void deleteNeverRemovesTheFileItself()
    {
        openArchive({ RawEntry { "only.txt", "1" } });
        EventLog events(*box);
        engine->accept = [](const Call&) { return false; }; // the engine could not remove it
        // Even when the only entry is selected, the control goes through the engine's delete
        // rather than removing the archive file.
        QCOMPARE(box->Delete({ "*" }), 0);
        QVERIFY(QFileInfo::exists(archive));
        QCOMPARE(events.lines, QStringList({ "del 100 only.txt", "deldone 0" }));
        QCOMPARE(engine->names(), QStringList({ "only.txt" }));
    }

    void nestedOperationRefused()
    {
        openArchive(sampleEntries());
        QStringList refused;
        // Runs on each progress event of the extraction and tries to start a delete while the
        // extraction is still in progress.
        connect(box.get(), &Quillbox::OnUnzipProgress, this, [&] {
            try {
                box->Delete({ "*" });
            } catch (const quill::Error& e) {
                refused << QString::number(e.number());
            }
        });
        // *.txt matches four entries, so there are four progress events and four refused deletes.
        QCOMPARE(box->Extract({ "*.txt" }, zipDefault, false, false, tmp.path()), 4);
        QCOMPARE(refused, QStringList(4, QString::number(quill::err::Busy)));
        // No delete reached the engine, and the control is free again.
        for (const Call& c : engine->calls)
            QCOMPARE(c.kind, QString("extract"));
        // Removes the handler, so the final delete checks only that the control accepts work
        // again.
        box->disconnect(this);
        QCOMPARE(box->Delete({ "c.dat" }), 1);
    }

    void yieldsBeforeEachEngineCall()
    {
        openArchive(sampleEntries());
        int posted = 0;
        int ranBeforeCall = 0;
        // Each progress event posts a zero-delay callback that raises posted once it runs.
        connect(box.get(), &Quillbox::OnUnzipProgress, this, [&] { QTimer::singleShot(0, this, [&] { ++posted; }); });
        // calls.size() already includes the current call. So the two counts match only if the
        // callback posted for this entry's progress ran before the engine was called, which means
        // the control let pending events run in between.
        engine->onCall = [&](const Call&) { ranBeforeCall += posted == int(engine->calls.size()) ? 1 : 0; };
        box->Extract({ "*" }, zipDefault, false, false, tmp.path());
        // All six entries passed, so there was a turn of the loop before each call.
        QCOMPARE(ranBeforeCall, 6);
    }

    // A large entry is unpacked on the worker while the window's event loop turns; a small one on
    // the window's thread. The engine waits for turns of the loop: were the entry unpacked on the
    // window's thread, none would come.
    void largeEntryUnpackedWhileTheLoopTurns()
    {
        openArchive({ RawEntry { "small.txt", "s" }, RawEntry { "big.bin", QByteArray(300 * 1024, 'b') },
            RawEntry { "last.txt", "l" } });
        std::atomic<int> turns { 0 };
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++turns; });
        // A 1 ms timer on the window's thread. Its ticks are counted only while that thread's
        // event loop is running.
        ticker.start(1);
        QStringList threads;
        bool turnedDuringBigEntry = false;
        engine->onCall = [&](const Call& c) {
            const bool onWindowThread = QThread::currentThread() == qApp->thread();
            threads << QString::fromStdString(c.name) + (onWindowThread ? " window" : " worker");
            if (c.name != "big.bin" || onWindowThread)
                return;
            // The worker waits, up to 20 seconds, for three more ticks. If the extraction were
            // blocking the window's thread, no tick could arrive.
            const int before = turns;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (turns < before + 3 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            turnedDuringBigEntry = turns >= before + 3;
        };
        EventLog events(*box);
        QCOMPARE(box->Extract({ "*" }, zipDefault, false, false, tmp.path()), 3);
        // Only the 300 KiB entry goes to the worker. The one-byte entries on either side of it
        // stay on the window's thread.
        QCOMPARE(threads, QStringList({ "small.txt window", "big.bin worker", "last.txt window" }));
        QVERIFY(turnedDuringBigEntry);
        // Events stay in order on the window's thread.
        QCOMPARE(events.lines,
            QStringList({ "unzip 33 small.txt", "unzip 67 big.bin", "unzip 100 last.txt", "unzipdone 3" }));
    }

    // While a large entry is unpacked aside, events of the window may try to start another
    // operation or read: each is refused as busy, and the extraction ends as asked.
    void nestedOperationRefusedDuringLargeEntry()
    {
        openArchive({ RawEntry { "big.bin", QByteArray(300 * 1024, 'b') }, RawEntry { "c.dat", "5" } });
        QStringList refused;
        std::atomic<bool> tried { false };
        const auto tryOthers = [&] {
            const auto attempt = [&](const std::function<void()>& f) {
                try {
                    f();
                } catch (const quill::Error& e) {
                    refused << QString::number(e.number());
                }
            };
            attempt([&] { box->Delete({ "*" }); });
            attempt([&] { box->Extract({ "*" }, zipDefault, false, false, tmp.path()); });
            attempt([&] { box->Read(); });
            tried = true;
        };
        engine->onCall = [&](const Call& c) {
            if (c.name != "big.bin")
                return;
            // Handled by the window's thread while this entry is being unpacked.
            QMetaObject::invokeMethod(this, tryOthers, Qt::QueuedConnection);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Keeps the engine call open until the attempts have run, so they are guaranteed to
            // happen during the large entry.
            while (!tried && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        QCOMPARE(box->Extract({ "*" }, zipDefault, false, false, tmp.path()), 2);
        QVERIFY(tried);
        // Delete, Extract and Read are each refused as busy. None of them reached the engine or
        // changed the entry count.
        QCOMPARE(refused, QStringList(3, QString::number(quill::err::Busy)));
        QCOMPARE(engine->names(), QStringList({ "big.bin", "c.dat" }));
        QCOMPARE(box->GetEntryNum(), 2);
    }

    // A stop asked for while a large entry is unpacked takes effect before the next entry: that
    // entry ends, the others are left out and have no result; the count says what was done.
    void stopAskedDuringLargeEntry()
    {
        openArchive({ RawEntry { "big.bin", QByteArray(300 * 1024, 'b') }, RawEntry { "a.txt", "1" },
            RawEntry { "b.txt", "2" } });
        std::atomic<bool> stop { false };
        // The control consults this check to know whether a stop was requested.
        box->setStopCheck([&] { return bool(stop); });
        engine->onCall = [&](const Call& c) {
            // The stop is queued to the window's thread, and the worker's engine call waits until
            // it is set. So the stop lands exactly during the large entry.
            if (c.name == "big.bin") // the user's stop, handled by the window's thread meanwhile
                QMetaObject::invokeMethod(
                    this, [&] { stop = true; }, Qt::QueuedConnection);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (c.name == "big.bin" && !stop && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        EventLog events(*box);
        // Only big.bin was attempted and accepted. The two small entries get no progress event and
        // no engine call.
        QCOMPARE(box->Extract({ "*" }, zipDefault, false, false, tmp.path()), 1);
        QCOMPARE(engine->names(), QStringList({ "big.bin" }));
        QCOMPARE(events.lines, QStringList({ "unzip 33 big.bin", "unzipdone 1" }));
        QCOMPARE(box->LastWorked(), size_t(1));
        // The skipped entries are counted in LastWorked but add nothing to LastResults.
        QVERIFY(box->LastResults().empty());
        // Clears the check, whose lambda refers to the local stop flag, before that flag goes out
        // of scope.
        box->setStopCheck({});
    }

    // An extraction keeps what it did not do, entry by entry, and counts the rest.
    void extractionKeepsWhatWasNotDone()
    {
        openArchive(sampleEntries());
        engine->accept = [](const Call& c) { return c.name != "b.TXT" && c.name != "c.dat"; };
        // Six entries match and two are refused, giving a count of 4. LastWorked still counts all
        // six that were tried.
        QCOMPARE(box->Extract({ "*" }, zipDefault, true, false, tmp.path()), 4);
        QCOMPARE(box->LastWorked(), size_t(6));
        QList<qint32> notDone;
        for (const Quillbox::EntryOutcome& o : box->LastResults())
            notDone << o.Index;
        // LastResults keeps only the refused entries, by their 1-based index: b.TXT is 3 and c.dat
        // is 6.
        QCOMPARE(notDone, QList<qint32>({ 3, 6 }));
    }

    void commitFailure()
    {
        writeFile(tmp.filePath("src/a.txt"));
        openArchive(sampleEntries());
        EventLog events(*box);
        // Every call is accepted, but committing the batch fails.
        engine->commitResult = false;
        try {
            box->Add({ tmp.filePath("src/a.txt") }, zipDefault, false, false, false, zipNormal);
            QFAIL("no error");
        } catch (const quill::Error& e) {
            QVERIFY(QString::fromStdString(e.description()).contains("disk full"));
        }
        // The file's progress event still appears, but the done count is 0 because the commit
        // failed.
        QCOMPARE(events.lines, QStringList({ "zip 100 a.txt", "zipdone 0" }));
        events.lines.clear();
        // A delete whose commit fails also throws and reports 0 done.
        QVERIFY_THROWS_EXCEPTION(quill::Error, box->Delete({ "c.dat" }));
        QCOMPARE(events.lines, QStringList({ "del 100 c.dat", "deldone 0" }));
    }

    void engineErrorStillCompletes()
    {
        openArchive(sampleEntries());
        EventLog events(*box);
        engine->onCall = [&](const Call&) {
            // calls.size() includes the current call, so the second engine call throws: b.TXT, the
            // second of the four *.txt matches.
            if (engine->calls.size() == 2)
                throw quill::Error(quill::err::FileNotFound, "zipit", "engine gone");
        };
        QVERIFY_THROWS_EXCEPTION(quill::Error, box->Extract({ "*.txt" }, zipDefault, false, false, tmp.path()));
        // Progress steps are 25 percent for four matches. The first call succeeded, so the done
        // event reports 1 even though the operation throws.
        QCOMPARE(events.lines, QStringList({ "unzip 25 a.txt", "unzip 50 b.TXT", "unzipdone 1" }));
        // After the failure the batch is abandoned rather than committed.
        QCOMPARE(engine->log.last(), QString("abandon"));
        events.lines.clear();
        engine->calls.clear();
        // The calls were cleared, so the second delete call throws again. The delete ends with a
        // count of 0.
        QVERIFY_THROWS_EXCEPTION(quill::Error, box->Delete({ "*.txt" }));
        QCOMPARE(events.lines.last(), QString("deldone 0"));
        // Free again afterwards.
        engine->onCall = nullptr;
        // With the throwing handler gone, a new operation runs, which shows the failure left the
        // control free.
        QCOMPARE(box->Delete({ "c.dat" }), 1);
    }
};

QTEST_GUILESS_MAIN(TestZipOps)
#include "tst_zipops.moc"
