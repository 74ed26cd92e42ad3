// RAR and ACE archives through the archive layer: one small archive per outcome, the outcome of
// every entry and the words the user reads in the report box; and reports of jobs over many
// entries (cabinets too), which list only what was not done.

#include "archive/ace.h"
#include "archive/kinds.h"
#include "archive/rar.h"
#include "archive/reporttext.h"
#include "tests/archive/acebytes.h"
#include "tests/cabinet/cabbytes.h"
#include "tests/unrar/rarbytes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace quill::archive;

Q_DECLARE_METATYPE(Outcome)

namespace
{

// The window's side, scripted: stops after a number of entries, answers the password question.
class ScriptedObserver : public Observer
{
public:
    // Negative means the job is never stopped; a value n asks to stop once n entries have started.
    // The rows show that the entry already started is still finished.
    int stopAfter = -1;
    // Returned from every password question; left empty, it stands for a user who gave no
    // password.
    std::optional<std::string> answer;
    // Counts entryStarted calls, and stopRequested compares this count with stopAfter.
    int started = 0;
    // Counts password questions so the tests can require exactly one, or none.
    int asked = 0;

    void entryStarted(size_t, size_t, const std::string&) override { ++started; }
    // With stopAfter = 1, the first entryStarted makes started 1, so from then on every poll
    // answers true. The rows expect the first entry Done and all later ones Stopped.
    bool stopRequested() override { return stopAfter >= 0 && started >= stopAfter; }
    std::optional<std::string> askPassword(const std::string&) override
    {
        ++asked;
        return answer;
    }
};

// Joins the RAR start bytes, one file block per File and the end block. Passing end = false leaves
// the end block off, which gives the cut archives whose last bytes are entry data.
QByteArray Rar(std::initializer_list<rarbytes::File> files, bool end = true)
{
    QByteArray b = rarbytes::Start();
    for (const rarbytes::File& f : files)
        b += rarbytes::FileBlock(f);
    return end ? b + rarbytes::End() : b;
}

// A RAR 4 entry whose method byte names no known method (the header CRC made right).
QByteArray RarUnknownMethod()
{
    // The payload "abcdef" is six bytes, so the block's last six bytes are data and everything
    // before them is header.
    QByteArray block = rarbytes::FileBlock({ "odd.bin", "abcdef" });
    // Overwrites the byte that, per the comment above, holds the method. The stored header CRC is
    // now stale and is recomputed below, so the entry fails on its method and not on its checksum.
    block[25] = char(0x3a);
    // Covers the header after the two CRC bytes and drops the six data bytes: a length of size − 2
    // − 6 starting at offset 2.
    const QByteArray body = block.mid(2, block.size() - 2 - 6);
    // zlib's crc32 over the header body, keeping only the low 16 bits, which is all the two-byte
    // field at the block's start can hold.
    const quint32 crc = crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size())) & 0xffff;
    // Stored low byte first, then high byte.
    block[0] = char(crc & 0xff);
    block[1] = char(crc >> 8);
    return rarbytes::Start() + block + rarbytes::End();
}

// Unlike Rar, no closing block is appended. An ACE archive here is simply its start bytes followed
// by the entries.
QByteArray Ace(std::initializer_list<acebytes::File> files)
{
    QByteArray b = acebytes::Start();
    for (const acebytes::File& f : files)
        b += acebytes::Entry(f);
    return b;
}

// The bytes with the last byte of needle's first occurrence flipped (data that no longer matches
// its CRC).
QByteArray Spoil(QByteArray bytes, const QByteArray& needle)
{
    // lastIndexOf searches from the end, so the match taken is the one nearest the end of the
    // archive. When the needle is absent, the bytes come back unchanged.
    const qsizetype at = bytes.lastIndexOf(needle);
    if (at >= 0)
        bytes[at + needle.size() - 1] = char(bytes[at + needle.size() - 1] ^ 0x55);
    return bytes;
}

// Builds "name=N" with N the outcome's integer value. Whole lists of entries then compare with one
// QCOMPARE, and a failure prints names and outcomes side by side.
QString Expected(const QString& name, Outcome o)
{
    return name + QLatin1Char('=') + QString::number(int(o));
}

// Walks the folder recursively, including hidden and system entries, and returns every file and
// folder path relative to it, sorted. Comparisons are therefore independent of the order of the
// directory walk.
QStringList Below(const QString& dir)
{
    QStringList out;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

} // namespace

// Each slot builds its archives in a fresh QTemporaryDir and runs the archive layer on them. It
// then checks the Report, the text from ReportText and what landed on disk.
class TestRarAceOutcomes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void outcomes_data();
    void outcomes();
    void missingVolume();
    void aceCorpus_data();
    void aceCorpus();
    void listingOfDamagedArchive_data();
    void listingOfDamagedArchive();
    void selectionByIndex();
    void acePasswordCodePage_data();
    void acePasswordCodePage();
    void manyEntries_data();
    void manyEntries();
    void cabinetInTheListsOrder();
};

// A row is one small archive plus the outcome of every entry, Done ones included. outcomes()
// splits them, because a Report lists only the entries not done.
void TestRarAceOutcomes::outcomes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("before"); // "file:NAME" (a file already there) or empty
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("password"); // given with the job
    QTest::addColumn<int>("stopAfter");
    QTest::addColumn<QStringList>("expected"); // name=outcome, in order
    QTest::addColumn<QString>("detail"); // a word every not-done entry's reason holds, or empty

    using rarbytes::File;
    // The expectation shared by the rows where the single entry a.txt is written.
    const QStringList doneA { Expected("a.txt", Outcome::Done) };

    // RAR
    QTest::newRow("rar done") << "rar" << Rar({ File { "a.txt", "hello" } }) << "" << false << "" << -1 << doneA << "";
    QTest::newRow("rar kept") << "rar" << Rar({ File { "a.txt", "hello" } }) << "file:a.txt" << false << "" << -1
                              << QStringList { Expected("a.txt", Outcome::Kept) } << "";
    QTest::newRow("rar replaced when chosen")
        << "rar" << Rar({ File { "a.txt", "hello" } }) << "file:a.txt" << true << "" << -1 << doneA << "";
    // The name is stored with a backslash but reported as "../evil.txt", so the layer turns
    // backslashes into folders before refusing a name that climbs out of the destination.
    QTest::newRow("rar refused name") << "rar" << Rar({ File { "..\\evil.txt", "x" } }) << "" << false << "" << -1
                                      << QStringList { Expected("../evil.txt", Outcome::RefusedName) } << "";
    // A RAR 5 entry named "link" whose target "../../outside" points out of the destination; it
    // must be refused rather than created.
    QTest::newRow("rar refused link") << "rar"
                                      << rarbytes::v5::Start() + rarbytes::v5::FileBlock("link", "", 1, "../../outside")
            + rarbytes::v5::End() << ""
                                      << false << "" << -1 << QStringList { Expected("link", Outcome::RefusedLink) }
                                      << "";
    // Sixteen bytes that no password turns back into "secret": the CRC tells a wrong one.
    File locked { "secret.txt", "0123456789abcdef", 0x04 };
    locked.plain = "secret";
    // The job carries no password and the observer has no answer, so the question is asked once
    // and the entry ends as NoPassword.
    QTest::newRow("rar no password") << "rar" << Rar({ locked }) << "" << false << "" << -1
                                     << QStringList { Expected("secret.txt", Outcome::NoPassword) } << "";
    // A password given with the job is tried without asking; the CRC check rejects it as
    // WrongPassword.
    QTest::newRow("rar wrong password") << "rar" << Rar({ locked }) << "" << false << "guess" << -1
                                        << QStringList { Expected("secret.txt", Outcome::WrongPassword) } << "";
    // Spoil flips the last byte of "hello" inside the data. Only this row and the next require
    // "CRC" in the reason.
    QTest::newRow("rar crc mismatch") << "rar" << Spoil(Rar({ File { "a.txt", "hello" } }), "hello") << "" << false
                                      << "" << -1 << QStringList { Expected("a.txt", Outcome::Damaged) } << "CRC";
    // Only b.txt is spoiled: the entries before and after it are still written, so one bad entry
    // does not end the job.
    QTest::newRow("rar one bad entry, the next ones extracted")
        << "rar"
        << Spoil(Rar({ File { "a.txt", "hello" }, File { "b.txt", "bravo" }, File { "c.txt", "charlie" } }), "bravo")
        << "" << false << "" << -1
        << QStringList { Expected("a.txt", Outcome::Done), Expected("b.txt", Outcome::Damaged),
               Expected("c.txt", Outcome::Done) }
        << "CRC";
    // A plain file "sub" already stands where the folder "sub" has to be created, so writing
    // sub/x.txt fails with IoError.
    QTest::newRow("rar io error") << "rar" << Rar({ File { "sub\\x.txt", "x" } }) << "file:sub" << false << "" << -1
                                  << QStringList { Expected("sub/x.txt", Outcome::IoError) } << "";
    // With stopAfter 1, a.txt finishes and both later entries are reported Stopped.
    QTest::newRow("rar stopped") << "rar"
                                 << Rar({ File { "a.txt", "1" }, File { "b.txt", "2" }, File { "c.txt", "3" } }) << ""
                                 << false << "" << 1
                                 << QStringList { Expected("a.txt", Outcome::Done), Expected("b.txt", Outcome::Stopped),
                                        Expected("c.txt", Outcome::Stopped) }
                                 << "";
    // No end block, so the archive's last 400 bytes are b.txt's data.
    QByteArray cut = Rar({ File { "a.txt", "hello" }, File { "b.txt", QByteArray(400, 'b') } }, false);
    // Removing 100 bytes therefore lands inside that data: example 400 − 100 leaves 300 of b.txt's
    // bytes, and a.txt is untouched.
    cut.chop(100);
    // Cut inside the last entry's data: that entry is damaged, never "done".
    QTest::newRow("rar truncated") << "rar" << cut << "" << false << "" << -1
                                   << QStringList { Expected("a.txt", Outcome::Done),
                                          Expected("b.txt", Outcome::Damaged) }
                                   << "tronquée";
    QTest::newRow("rar unknown method") << "rar" << RarUnknownMethod() << "" << false << "" << -1
                                        << QStringList { Expected("odd.bin", Outcome::Unsupported) } << "";

    // ACE
    QTest::newRow("ace done") << "ace" << Ace({ acebytes::File { "a.txt", "hello" } }) << "" << false << "" << -1
                              << doneA << "";
    QTest::newRow("ace kept") << "ace" << Ace({ acebytes::File { "a.txt", "hello" } }) << "file:a.txt" << false << ""
                              << -1 << QStringList { Expected("a.txt", Outcome::Kept) } << "";
    QTest::newRow("ace refused name") << "ace" << Ace({ acebytes::File { "..\\evil.txt", "x" } }) << "" << false << ""
                                      << -1 << QStringList { Expected("../evil.txt", Outcome::RefusedName) } << "";
    // The flag value marks the entry as protected, per the row's expected NoPassword.
    QTest::newRow("ace no password") << "ace" << Ace({ acebytes::File { "secret.txt", "0123456789", 0x4001 } }) << ""
                                     << false << "" << -1 << QStringList { Expected("secret.txt", Outcome::NoPassword) }
                                     << "";
    QTest::newRow("ace unknown method") << "ace" << Ace({ acebytes::File { "odd.bin", "abcdef", 0x0001, 9 } }) << ""
                                        << false << "" << -1
                                        << QStringList { Expected("odd.bin", Outcome::Unsupported) } << "";
    // The reason word is left empty here, so outcomes() checks the outcome only.
    QTest::newRow("ace crc mismatch") << "ace" << Spoil(Ace({ acebytes::File { "a.txt", "hello" } }), "hello") << ""
                                      << false << "" << -1 << QStringList { Expected("a.txt", Outcome::Damaged) } << "";
    QTest::newRow("ace one bad entry, the next ones extracted")
        << "ace"
        << Spoil(Ace({ acebytes::File { "a.txt", "hello" }, acebytes::File { "b.txt", "bravo" },
                     acebytes::File { "c.txt", "charlie" } }),
               "bravo")
        << "" << false << "" << -1
        << QStringList { Expected("a.txt", Outcome::Done), Expected("b.txt", Outcome::Damaged),
               Expected("c.txt", Outcome::Done) }
        << "";
    QTest::newRow("ace io error") << "ace" << Ace({ acebytes::File { "sub\\x.txt", "x" } }) << "file:sub" << false << ""
                                  << -1 << QStringList { Expected("sub/x.txt", Outcome::IoError) } << "";
    QTest::newRow("ace stopped") << "ace" << Ace({ acebytes::File { "a.txt", "1" }, acebytes::File { "b.txt", "2" } })
                                 << "" << false << "" << 1
                                 << QStringList { Expected("a.txt", Outcome::Done),
                                        Expected("b.txt", Outcome::Stopped) }
                                 << "";
    // Built without any end block, so chopping 12 bytes cuts into b.txt's entry.
    QByteArray aceCut = Ace({ acebytes::File { "a.txt", "hello" }, acebytes::File { "b.txt", "bravo" } });
    // For ACE the damaged row carries the archive's own file name, "cut.ace", not b.txt;
    // outcomes() names truncated archives cut.<kind> so that name is predictable.
    aceCut.chop(12);
    QTest::newRow("ace truncated") << "ace" << aceCut << "" << false << "" << -1
                                   << QStringList { Expected("a.txt", Outcome::Done),
                                          Expected("cut.ace", Outcome::Damaged) }
                                   << "";
}

// Writes the row's archive and any file already standing, extracts every entry, and checks the
// report, its text, the password question and the disk.
void TestRarAceOutcomes::outcomes()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, before);
    QFETCH(bool, overwrite);
    QFETCH(QString, password);
    QFETCH(int, stopAfter);
    QFETCH(QStringList, expected);
    QFETCH(QString, detail);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Tags containing "truncated" get the name cut.<kind>, which the ACE truncated row expects as
    // the damaged entry's name. Every other row uses t.<kind>.
    const QString archivePath = dir.filePath(
        QString::fromLatin1(QTest::currentDataTag()).contains("truncated") ? "cut." + kind : "t." + kind);
    {
        QFile f(archivePath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString dest = dir.filePath("out");
    QVERIFY(QDir().mkpath(dest));
    // "file:a.txt" writes dest/a.txt holding "old", which the checks below read back to tell Kept
    // from replaced.
    if (before.startsWith("file:")) {
        QFile f(dest + "/" + before.mid(5));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    }

    auto archive = kind == "rar" ? OpenRar(QFile::encodeName(archivePath).toStdString())
                                 : OpenAce(QFile::encodeName(archivePath).toStdString());
    QVERIFY(archive);
    ExtractOptions options;
    options.destination = QFile::encodeName(dest).toStdString();
    options.overwrite = overwrite;
    options.password = password.toStdString();
    ScriptedObserver observer;
    observer.stopAfter = stopAfter;
    // An empty selection extracts every entry, which is why total() must equal the number of
    // expected rows.
    const Report report = archive->extract({}, options, observer);

    // Entries done are counted; every other one is listed, in the order met.
    const QString doneMark = QLatin1Char('=') + QString::number(int(Outcome::Done));
    QStringList done;
    QStringList notDone;
    for (const QString& e : expected)
        (e.endsWith(doneMark) ? done : notDone) << e;
    QStringList got;
    for (const EntryResult& r : report.results)
        got << Expected(QString::fromStdString(r.name), r.outcome);
    // Report results hold only the entries not done, in the order they were met; Done ones appear
    // only in done().
    QCOMPARE(got, notDone);
    QCOMPARE(report.done(), size_t(done.size()));
    QCOMPARE(report.total(), size_t(expected.size()));

    // The box: complete only when everything was done; else every entry not done with its reason.
    const bool allDone = notDone.isEmpty();
    QCOMPARE(report.complete(), allDone);
    const QString text = ReportText(report);
    QCOMPARE(text.isEmpty(), allDone);
    for (const EntryResult& r : report.results) {
        if (r.outcome == Outcome::Done)
            continue;
        // Named as the RAR and ACE lists show it: folders after "\".
        QString shown = QString::fromStdString(r.name);
        shown.replace('/', '\\');
        const QString line = shown + " : " + OutcomeText(r.outcome, r.detail);
        QVERIFY2(text.contains(line), qPrintable(text));
        if (r.name.find('/') != std::string::npos)
            QVERIFY2(!text.contains(QString::fromStdString(r.name)), qPrintable(text));
        // The reason word is checked only for Damaged entries whose name has a dot and is not the
        // archive itself. For the ACE truncated row, the "cut.ace" entry is skipped.
        if (!detail.isEmpty() && r.outcome == Outcome::Damaged && r.name.find('.') != std::string::npos
            && QString::fromStdString(r.name) != QFileInfo(archivePath).fileName())
            QVERIFY2(QString::fromStdString(r.detail).contains(detail), r.detail.c_str());
    }
    // The heading the user reads whenever something was not done.
    if (!allDone)
        QVERIFY(text.contains(QStringLiteral(" fichiers n'ont pas été traités")));

    // What is on disk agrees with the outcomes; nothing lands outside the destination.
    for (const QString& e : done) {
        // Strips the "=N" suffix to get the entry's path below the destination.
        const QString at = dest + "/" + e.chopped(doneMark.size());
        QVERIFY2(QFileInfo(at).isFile(), qPrintable(at));
    }
    for (const EntryResult& r : report.results) {
        const QString at = dest + "/" + QString::fromStdString(r.name);
        // A Kept entry must still hold the "old" bytes written before the job.
        if (r.outcome == Outcome::Kept) {
            QFile f(at);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("old"));
        }
        // Any other outcome must leave no file behind, unless the file is the one placed before
        // the job, as with a.txt in the kept row.
        if (r.outcome != Outcome::Done && r.outcome != Outcome::Kept)
            QVERIFY2(!QFileInfo(at).isFile() || before == "file:" + QString::fromStdString(r.name), qPrintable(at));
    }
    // Only out, t.* and cut.* may exist beside the archive. For example, "../evil.txt" written for
    // real would appear as "evil.txt", match none of the three and fail the comparison.
    QCOMPARE(Below(dir.path()).filter(QRegularExpression("^(?!out|t\\.|cut\\.)")), QStringList());
    // Only the "replaced when chosen" row overwrites; a.txt must then hold the archive's "hello"
    // instead of "old".
    if (overwrite) {
        QFile f(dest + "/a.txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("hello"));
    }
    // The password is asked once, at the first protected entry met without one.
    const bool locked = QString::fromLatin1(QTest::currentDataTag()).contains("password");
    // Rows tagged "password" with no password given must ask exactly once. Given a password, or
    // with no protected entry, nothing is asked.
    QCOMPARE(observer.asked, locked && password.isEmpty() ? 1 : 0);
}

// The first RAR 5 volume is copied under a new name with no second volume beside it. The layer
// must report the missing volume by the name it would look for.
void TestRarAceOutcomes::missingVolume()
{
    // The first volume of a set whose second volume is gone.
    QTemporaryDir dir;
    const QString first = dir.filePath("set.part01.rar");
    QVERIFY(QFile::copy(QStringLiteral(QUILL_CORPUS_DIR "/rar/test_read_format_rar5_multiarchive.part01.rar"), first));
    QVERIFY(QDir().mkpath(dir.filePath("out")));
    auto archive = OpenRar(QFile::encodeName(first).toStdString());
    ScriptedObserver observer;
    ExtractOptions options;
    options.destination = QFile::encodeName(dir.filePath("out")).toStdString();
    const Report report = archive->extract({}, options, observer);
    QVERIFY(!report.complete());
    const auto missing = std::find_if(report.results.begin(), report.results.end(),
        [](const EntryResult& r) { return r.outcome == Outcome::MissingVolume; });
    QVERIFY(missing != report.results.end());
    // The expected name follows the copy's name, so the next volume's name comes from the file
    // that was opened, not from the corpus name.
    QCOMPARE(QString::fromStdString(missing->detail), QStringLiteral("set.part02.rar"));
    QVERIFY(ReportText(report).contains(QStringLiteral("volume manquant : set.part02.rar")));
}

// Archives from the corpus folder that QUILL_CORPUS_DIR names, copied beside each other so volume
// lookups see only the listed files.
void TestRarAceOutcomes::aceCorpus_data()
{
    QTest::addColumn<QStringList>("files"); // copied beside each other; the first is opened
    QTest::addColumn<QString>("answer"); // to the password question
    QTest::addColumn<int>("outcome"); // of some entry
    QTest::addColumn<QString>("detail");
    QTest::newRow("password given when asked") << QStringList { "passwd2.ace" } << "1234" << int(Outcome::Done) << "";
    QTest::newRow("wrong password") << QStringList { "passwd2.ace" } << "faux" << int(Outcome::WrongPassword) << "";
    // With the first volume alone, the next missing volume is .c00.
    QTest::newRow("missing volume") << QStringList { "multivolume.ace" } << "" << int(Outcome::MissingVolume)
                                    << "multivolume.c00";
    // With .c00 present as well, the lookup goes one further and .c01 is the missing one.
    QTest::newRow("last volume missing") << QStringList { "multivolume.ace", "multivolume.c00" } << ""
                                         << int(Outcome::MissingVolume) << "multivolume.c01";
}

void TestRarAceOutcomes::aceCorpus()
{
    QFETCH(QStringList, files);
    QFETCH(QString, answer);
    QFETCH(int, outcome);
    QFETCH(QString, detail);
    QTemporaryDir dir;
    for (const QString& f : files)
        QVERIFY(QFile::copy(QStringLiteral(QUILL_CORPUS_DIR "/ace/") + f, dir.filePath(f)));
    QVERIFY(QDir().mkpath(dir.filePath("out")));
    // The archive is opened from the first listed file; the others are only there to be found as
    // volumes.
    auto archive = OpenAce(QFile::encodeName(dir.filePath(files.first())).toStdString());
    ScriptedObserver observer;
    // An empty answer leaves the observer's answer unset, so a question would go unanswered.
    if (!answer.isEmpty())
        observer.answer = answer.toStdString();
    ExtractOptions options;
    options.destination = QFile::encodeName(dir.filePath("out")).toStdString();
    const Report report = archive->extract({}, options, observer);
    // A Done case is shown only by the count, because done entries are not listed.
    if (outcome == int(Outcome::Done)) {
        // Entries done are counted, not listed.
        QVERIFY2(report.done() > 0, qPrintable(ReportText(report)));
    } else {
        const auto hit = std::find_if(report.results.begin(), report.results.end(),
            [&](const EntryResult& r) { return int(r.outcome) == outcome; });
        QVERIFY2(hit != report.results.end(), qPrintable(ReportText(report)));
        QCOMPARE(QString::fromStdString(hit->detail), detail);
    }
    QCOMPARE(report.complete(), outcome == int(Outcome::Done));
    // The rows with an answer each hit a protected entry and ask once; the volume rows ask
    // nothing.
    QCOMPARE(observer.asked, answer.isEmpty() ? 0 : 1);
}

// Each row gives the bytes, the rows the listing must still show, and whether it must report an
// error.
void TestRarAceOutcomes::listingOfDamagedArchive_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("damaged");
    using rarbytes::File;
    QTest::newRow("rar whole") << "rar" << Rar({ File { "a.txt", "1" }, File { "b.txt", "2" } }) << 2 << false;
    // The Rar default keeps the end block here, so the 20 chopped bytes include it and reach into
    // b.txt's block; only a.txt is still listed.
    QByteArray cut = Rar({ File { "a.txt", "1" }, File { "b.txt", "2" } });
    cut.chop(20);
    QTest::newRow("rar header cut") << "rar" << cut << 1 << true;
    QTest::newRow("ace whole") << "ace" << Ace({ acebytes::File { "a.txt", "1" }, acebytes::File { "b.txt", "2" } })
                               << 2 << false;
    QByteArray aceCut = Ace({ acebytes::File { "a.txt", "1" }, acebytes::File { "b.txt", "2" } });
    aceCut.chop(10);
    QTest::newRow("ace header cut") << "ace" << aceCut << 1 << true;
}

void TestRarAceOutcomes::listingOfDamagedArchive()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(int, rows);
    QFETCH(bool, damaged);
    QTemporaryDir dir;
    const QString path = dir.filePath("l." + kind);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    auto archive = kind == "rar" ? OpenRar(path.toStdString()) : OpenAce(path.toStdString());
    // A bare Observer is enough for listing: no stop and no password question come into it.
    Observer quiet;
    const Listing listing = archive->list(quiet);
    QCOMPARE(int(listing.rows.size()), rows);
    QCOMPARE(!listing.error.empty(), damaged);
    // Each row's index equals its position. These indices are what extract takes as a selection.
    for (size_t i = 0; i < listing.rows.size(); ++i)
        QCOMPARE(listing.rows[i].index, uint32_t(i));
}

void TestRarAceOutcomes::selectionByIndex()
{
    // Rows are reached by their index: only the entries asked for are worked on.
    using rarbytes::File;
    for (const QString& kind : { QStringLiteral("rar"), QStringLiteral("ace") }) {
        QTemporaryDir dir;
        const QString path = dir.filePath("s." + kind);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kind == "rar" ? Rar({ File { "a.txt", "1" }, File { "b.txt", "2" }, File { "c.txt", "3" } })
                              : Ace({ acebytes::File { "a.txt", "1" }, acebytes::File { "b.txt", "2" },
                                  acebytes::File { "c.txt", "3" } }));
        f.close();
        QVERIFY(QDir().mkpath(dir.filePath("out")));
        auto archive = kind == "rar" ? OpenRar(path.toStdString()) : OpenAce(path.toStdString());
        ScriptedObserver observer;
        ExtractOptions options;
        options.destination = QFile::encodeName(dir.filePath("out")).toStdString();
        // Indices given out of order: exactly the two asked for are extracted, and b.txt is never
        // written.
        const Report report = archive->extract({ 2, 0 }, options, observer);
        QCOMPARE(int(report.total()), 2);
        QVERIFY(report.complete());
        QCOMPARE(Below(dir.filePath("out")), QStringList({ "a.txt", "c.txt" }));
    }
}

void TestRarAceOutcomes::acePasswordCodePage_data()
{
    // Raw key bytes, so the archive can be keyed in a code page other than UTF-8.
    QTest::addColumn<QByteArray>("key"); // the bytes the archive was keyed with
    QTest::addColumn<QString>("typed"); // the password the user types
    QTest::addColumn<bool>("asked"); // typed at the question, not given with the job
    QTest::addColumn<int>("outcome");
    QTest::newRow("ascii") << QByteArray("sesame") << "sesame" << false << int(Outcome::Done);
    // Written on Windows: accents and the euro sign in Windows-1252.
    QTest::newRow("accents in windows-1252")
        << QByteArray("caf\xe9 cr\xe8me") << "café crème" << false << int(Outcome::Done);
    // "€" is E2 82 AC in UTF-8 but 80 in Windows-1252; here the password comes from the question
    // rather than from the job.
    QTest::newRow("euro sign in windows-1252, typed at the question")
        << QByteArray("prix\x80") << "prix€" << true << int(Outcome::Done);
    // Characters that code page lacks: the writer's system used UTF-8.
    QTest::newRow("cyrillic as utf-8") << QByteArray("пароль") << "пароль" << true << int(Outcome::Done);
    // "cafe" differs from "café" in every code page, so no conversion matches and the entry is
    // WrongPassword.
    QTest::newRow("another password") << QByteArray("caf\xe9") << "cafe" << false << int(Outcome::WrongPassword);
}

void TestRarAceOutcomes::acePasswordCodePage()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, typed);
    QFETCH(bool, asked);
    QFETCH(int, outcome);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.ace");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A single encrypted entry keyed with the row's bytes; its plain text is "hidden words".
        f.write(acebytes::Start() + acebytes::EncryptedEntry("secret.txt", "hidden words", key));
    }
    QVERIFY(QDir().mkpath(dir.filePath("out")));
    auto archive = OpenAce(QFile::encodeName(path).toStdString());
    ScriptedObserver observer;
    ExtractOptions options;
    options.destination = QFile::encodeName(dir.filePath("out")).toStdString();
    // The password takes one of two ways in: the observer's answer or the job's options, as the
    // row says.
    if (asked)
        observer.answer = typed.toStdString();
    else
        options.password = typed.toStdString();
    const Report report = archive->extract({}, options, observer);
    QCOMPARE(report.total(), size_t(1));
    // A Done entry is not listed, so empty results stand for Done.
    QCOMPARE(int(report.results.empty() ? Outcome::Done : report.results[0].outcome), outcome);
    // A password given with the job must be enough: no question is asked.
    QCOMPARE(observer.asked, asked ? 1 : 0);
    if (outcome == int(Outcome::Done)) {
        QFile f(dir.filePath("out/secret.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("hidden words"));
    }
}

// Every kind is run three ways: some entries kept, stopped part-way, and kept before a stop.
void TestRarAceOutcomes::manyEntries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("keptEvery"); // a file already stands for every n-th entry (0: none)
    QTest::addColumn<int>("stopAfter"); // entries started before the user stops (-1: no stop)
    for (const char* kind : { "rar", "ace", "cab" }) {
        QTest::addRow("%s, some kept", kind) << kind << 97 << -1;
        QTest::addRow("%s, stopped mid-way", kind) << kind << 0 << 1234;
        QTest::addRow("%s, some kept, then stopped", kind) << kind << 97 << 1500;
    }
}

// Generates 2500 entries in the chosen format while predicting each outcome, then compares the
// report, its text and the destination with that prediction.
void TestRarAceOutcomes::manyEntries()
{
    // Thousands of entries: those done are counted, and every one not done is still listed, by
    // name and in order, with its reason in the box.
    QFETCH(QString, kind);
    QFETCH(int, keptEvery);
    QFETCH(int, stopAfter);
    constexpr int n = 2500;
    QTemporaryDir dir;
    const QString dest = dir.filePath("out");
    // The folder is made first so that the files for "kept" entries can stand before the job.
    QVERIFY(QDir().mkpath(dest + "/d"));
    QByteArray bytes = kind == "rar" ? rarbytes::Start() : kind == "ace" ? acebytes::Start() : QByteArray();
    QList<CabBytesFile> cabFiles;
    QStringList expected; // name=outcome of each entry not done
    int started = 0;
    qsizetype there = 0; // files standing before the job
    for (int i = 0; i < n; ++i) {
        // Zero-padded to five digits, so names sort in entry order, e.g. 7 gives "d\f00007.txt".
        const QByteArray name = "d\\f" + QByteArray::number(i).rightJustified(5, '0') + ".txt";
        const QByteArray data = "entry " + QByteArray::number(i);
        if (kind == "rar")
            bytes += rarbytes::FileBlock({ name, data });
        else if (kind == "ace")
            bytes += acebytes::Entry({ name, data });
        else
            cabFiles.append({ name, data });
        QString shown = QString::fromLatin1(name);
        shown.replace('\\', '/');
        // With keptEvery 97, entries 0, 97, 194 … already have a file holding "mine".
        const bool kept = keptEvery > 0 && i % keptEvery == 0;
        if (kept) {
            ++there;
            QFile f(dest + "/" + shown);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mine");
        }
        // Stop takes precedence: an entry at or after the stop point is expected as Stopped even
        // when a file stands for it. started equals i here, so the test is i >= stopAfter.
        if (stopAfter >= 0 && started >= stopAfter)
            expected << Expected(shown, Outcome::Stopped);
        else if (kept)
            expected << Expected(shown, Outcome::Kept);
        ++started;
    }
    if (kind == "rar")
        bytes += rarbytes::End();
    else if (kind == "cab")
        bytes = makeStoredCabinet(cabFiles);
    const QString path = dir.filePath("many." + kind);
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const std::string native = QFile::encodeName(path).toStdString();
    auto archive = kind == "rar" ? OpenRar(native) : kind == "ace" ? OpenAce(native) : OpenCab(native);
    ScriptedObserver observer;
    observer.stopAfter = stopAfter;
    ExtractOptions options;
    options.destination = QFile::encodeName(dest).toStdString();
    const Report report = archive->extract({}, options, observer);

    QVERIFY2(report.error.empty(), report.error.c_str());
    QCOMPARE(report.total(), size_t(n));
    // For 97 and 1500: 16 kept entries below 1500 plus 1000 stopped gives 1016 not done, so 2500 −
    // 1016 = 1484 done.
    QCOMPARE(report.done(), size_t(n - expected.size()));
    QStringList got;
    for (const EntryResult& r : report.results)
        got << Expected(QString::fromStdString(r.name), r.outcome);
    QCOMPARE(got, expected);
    // Given the entry count, the text opens with "1016 sur 2500 …" for the example above. Every
    // listed entry's line must follow, named through ShownName.
    const QString text = ReportText(report, n);
    QVERIFY2(text.startsWith(QStringLiteral("%1 sur %2 fichiers n'ont pas été traités").arg(expected.size()).arg(n)),
        qPrintable(text.left(200)));
    for (const EntryResult& r : report.results)
        QVERIFY(text.contains(ShownName(report.kind, r.name) + " : " + OutcomeText(r.outcome, r.detail)));
    // What was counted as done is on disk, beside the files that were there; those are untouched.
    QCOMPARE(QDir(dest + "/d").entryList(QDir::Files).size(), qsizetype(report.done()) + there);
    if (keptEvery > 0) {
        // Entry 0 is always a kept one when keptEvery > 0, so its file must still hold "mine".
        QFile f(dest + "/d/f00000.txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("mine"));
    }
}

// 300 stored files, each holding its number repeated fifty times; the request runs backwards and
// ends with index 7 a second time.
void TestRarAceOutcomes::cabinetInTheListsOrder()
{
    // The files of a cabinet asked for in the order of a sorted list, last first and one twice:
    // each comes out whole, and each answer is counted.
    QTemporaryDir dir;
    QList<CabBytesFile> files;
    for (int i = 0; i < 300; ++i)
        files.append({ "f" + QByteArray::number(i) + ".txt", QByteArray::number(i).repeated(50) });
    const QString path = dir.filePath("order.cab");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(makeStoredCabinet(files));
    }
    const QString dest = dir.filePath("out");
    QVERIFY(QDir().mkpath(dest));
    std::vector<uint32_t> asked;
    // Counts 299 down to 0; the test happens before the decrement, so the unsigned value never
    // wraps.
    for (uint32_t i = 300; i-- > 0;)
        asked.push_back(i);
    asked.push_back(7);
    auto archive = OpenCab(QFile::encodeName(path).toStdString());
    ScriptedObserver observer;
    ExtractOptions options;
    options.destination = QFile::encodeName(dest).toStdString();
    // The second request for f7.txt finds the first copy. Overwriting lets it count as done
    // instead of Kept, which would make the report incomplete.
    options.overwrite = true;
    const Report report = archive->extract(asked, options, observer);
    QVERIFY2(report.complete(), qPrintable(ReportText(report)));
    // Every request counts, the repeated one included: 300 + 1 = 301.
    QCOMPARE(report.total(), size_t(301));
    for (int i = 0; i < 300; ++i) {
        QFile f(dest + "/f" + QString::number(i) + ".txt");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray::number(i).repeated(50));
    }
}

QTEST_MAIN(TestRarAceOutcomes)
#include "tst_rarace_outcomes.moc"
