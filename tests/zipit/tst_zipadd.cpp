// Adding files through the archive layer: one outcome per file asked for, the reason of every
// file not added, and the box text the add dialog shows. Deleting: each entry asked for answers
// under its own name, also when a stop leaves some out.

#include "archive/archive.h"
#include "archive/reporttext.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using quill::archive::Outcome;

// Registers Outcome with Qt's meta-type system so it can be a column type in QTest::addColumn and
// be read back through QFETCH.
Q_DECLARE_METATYPE(quill::archive::Outcome)

namespace
{

// If the file cannot be opened, QVERIFY records a failure and returns from this helper only. A
// nonzero mtime then sets both the access and modification times, so a caller can place the file
// before or after an archive entry's date; with a zero mtime the file keeps the times the system
// gave it.
void writeFile(const QString& path, const QByteArray& data, time_t mtime = 0)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    if (mtime != 0) {
        const struct utimbuf t {
            mtime, mtime
        };
        QCOMPARE(::utime(QFile::encodeName(path).constData(), &t), 0);
    }
}

// Runs the unzip tool with -Z1, which prints one entry name per line. The names are sorted so that
// a comparison with a QStringList does not depend on the order of entries in the archive.
QStringList zipNames(const QString& archive)
{
    QProcess p;
    p.start("unzip", { "-Z1", archive });
    p.waitForFinished();
    QStringList names = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
}

// Overrides nothing, so every hook keeps the base Observer's behaviour.
class NoQuestions : public quill::archive::Observer
{
};

// Paths reach the archive layer as std::string in the local 8-bit file name encoding.
std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

constexpr time_t kOld = 1'000'000'000; // 2001
constexpr time_t kNew = 1'600'000'000; // 2020

} // namespace

class TestZipAdd : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // A directory for each test function and data row, set by init() before each run.
    QString root;

    // An archive holding "old.txt", its entry dated kNew.
    QString makeArchive()
    {
        const QString archive = root + "/a.zip";
        QDir().mkpath(root + "/first");
        writeFile(root + "/first/old.txt", "ancien", kNew);
        auto zip = quill::archive::Open(quill::archive::Kind::Zip, native(archive));
        NoQuestions observer;
        // Empty AddOptions take the defaults. An incomplete report is only logged, so a failed
        // setup shows up later through the calling test's own checks.
        const quill::archive::Report r = zip->add({ native(root + "/first/old.txt") }, {}, observer);
        if (!r.complete())
            qWarning() << quill::archive::ReportText(r);
        return archive;
    }

private Q_SLOTS:
    void init()
    {
        // Every character outside A-Z, a-z and 0-9 in the data tag becomes an underscore. For
        // example, row "plain file" of outcomes gives "outcomes-plain_file", and a test without
        // data gives "manyRefusals-".
        root = tmp.filePath(QTest::currentTestFunction() + QStringLiteral("-")
            + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^A-Za-z0-9]"), "_"));
        // Deletes anything already under this name, so each row starts from an empty tree.
        QDir(root).removeRecursively();
        QVERIFY(QDir().mkpath(root + "/in"));
    }

    void outcomes_data()
    {
        QTest::addColumn<QString>("kind"); // what the file asked for is
        QTest::addColumn<int>("action");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("text"); // in the box, after the file's name
        QTest::addColumn<bool>("inArchive"); // the file's entry is in the archive afterwards
        QTest::newRow("plain file") << "file" << 1 << Outcome::Done << "" << true;
        QTest::newRow("pipe") << "fifo" << 1 << Outcome::RefusedName << "refusé : n'est pas un fichier ordinaire"
                              << false;
        QTest::newRow("vanished file") << "missing" << 1 << Outcome::IoError << "fichier ou dossier introuvable"
                                       << false;
        QTest::newRow("unreadable file") << "unreadable" << 1 << Outcome::IoError << "permission refusée" << false;
        QTest::newRow("freshen, not in the archive") << "file" << 2 << Outcome::Kept << "absent de l'archive" << false;
        QTest::newRow("update, entry not older")
            << "old.txt" << 3 << Outcome::Kept << "l'entrée de l'archive n'est pas plus ancienne" << true;
        // For "newer old.txt", in/old.txt is dated one hour after the archived entry's kNew, so
        // freshen replaces it. For "old.txt" the file is dated kOld, before the entry, so update
        // keeps the entry.
        QTest::newRow("freshen, file newer") << "newer old.txt" << 2 << Outcome::Done << "" << true;
    }
    void outcomes()
    {
        QFETCH(QString, kind);
        QFETCH(int, action);
        QFETCH(Outcome, outcome);
        QFETCH(QString, text);
        QFETCH(bool, inArchive);
        // The superuser gets past the mode-0 check and could read the file, so this row would not
        // produce the refusal it expects.
        if (kind == "unreadable" && ::geteuid() == 0)
            QSKIP("permissions do not bind the superuser");
        const QString archive = makeArchive();
        // "missing" matches none of the branches below, so f.txt is never created and add() is
        // given a path that does not exist.
        QString file = root + "/in/f.txt";
        if (kind == "file") {
            writeFile(file, "contenu");
        } else if (kind == "fifo") {
            // Puts a named pipe, not a regular file, at the path that will be added.
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else if (kind == "unreadable") {
            writeFile(file, "secret");
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0), 0);
        } else if (kind == "old.txt" || kind == "newer old.txt") {
            file = root + "/in/old.txt";
            writeFile(file, "nouveau", kind == "old.txt" ? kOld : kNew + 3600);
        }
        auto zip = quill::archive::Open(quill::archive::Kind::Zip, native(archive));
        NoQuestions observer;
        quill::archive::AddOptions options;
        options.action = action;
        const quill::archive::Report report = zip->add({ native(file) }, options, observer);

        QVERIFY2(report.error.empty(), report.error.c_str());
        QCOMPARE(report.results.size(), size_t { 1 });
        QCOMPARE(report.results[0].outcome, outcome);
        // The result is named by the full path as passed to add(), not by the entry name.
        QCOMPARE(QString::fromStdString(report.results[0].name), file);
        const QString box = quill::archive::ReportText(report);
        // complete() must be true only when the single file was Done, so a Kept result also counts
        // as not complete.
        QCOMPARE(report.complete(), outcome == Outcome::Done);
        if (outcome == Outcome::Done)
            QVERIFY(box.isEmpty());
        else
            QVERIFY2(box.contains(file + " : ") && box.contains(text), qPrintable(box));
        // The entry is named by the base name, so the old.txt rows check the entry that
        // makeArchive already made.
        const QString entry = QFileInfo(file).fileName();
        QCOMPARE(zipNames(archive).contains(entry), inArchive);
    }

    // Many files not added: the box names the first twenty with their reasons, then a count; the
    // files that could be added are there.
    void manyRefusals()
    {
        const QString archive = makeArchive();
        std::vector<std::string> files;
        // Zero-padded two-digit names p00 to p24 keep the order of creation. That makes p19 the
        // twentieth file listed and p20 the first one left to the count.
        for (int i = 0; i < 25; ++i) {
            const QString path = root + QStringLiteral("/in/p%1").arg(i, 2, 10, QLatin1Char('0'));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            files.push_back(native(path));
        }
        writeFile(root + "/in/good.txt", "bon");
        files.push_back(native(root + "/in/good.txt"));
        auto zip = quill::archive::Open(quill::archive::Kind::Zip, native(archive));
        NoQuestions observer;
        const quill::archive::Report report = zip->add(files, {}, observer);
        // 25 pipes and good.txt give 26 results, and only good.txt is Done.
        QCOMPARE(report.results.size(), size_t { 26 });
        QCOMPARE(report.done(), size_t { 1 });
        const QString box = quill::archive::ReportText(report);
        QVERIFY2(box.startsWith("25 sur 26 fichiers n'ont pas été traités"), qPrintable(box));
        QVERIFY(box.contains("/in/p19 : refusé"));
        QVERIFY(!box.contains("/in/p20 : "));
        // 25 refused minus the 20 listed leaves 5 for the closing count.
        QVERIFY(box.contains("… et 5 autres."));
        // The old.txt written by makeArchive remains next to the newly added good.txt.
        QCOMPARE(zipNames(archive), QStringList({ "good.txt", "old.txt" }));
    }

    void removeStoppedAnswersEveryEntry()
    {
        const QString archive = root + "/d.zip";
        std::vector<std::string> files;
        for (const char* name : { "a.txt", "b.txt", "c.txt", "d.txt" }) {
            writeFile(root + "/in/" + name, name);
            files.push_back(native(root + "/in/" + name));
        }
        NoQuestions quiet;
        // Builds d.zip with four entries; the results below expect indices 0 and 2 to name a.txt
        // and c.txt.
        QVERIFY(quill::archive::Open(quill::archive::Kind::Zip, native(archive))->add(files, {}, quiet).complete());

        // The user stops after the first entry.
        class StopAfterOne : public quill::archive::Observer
        {
        public:
            // Returns false on the first call and true on every call after it, so the first entry
            // is removed and the next one is reported as Stopped.
            bool stopRequested() override { return ++asked > 1; }
            int asked = 0;
        } observer;
        auto zip = quill::archive::Open(quill::archive::Kind::Zip, native(archive));
        const quill::archive::Report report = zip->remove({ 0, 2 }, observer);
        QVERIFY2(report.error.empty(), report.error.c_str());
        QCOMPARE(report.results.size(), size_t { 2 });
        QCOMPARE(report.results[0].name, std::string("a.txt"));
        QCOMPARE(report.results[0].outcome, Outcome::Done);
        QCOMPARE(report.results[1].name, std::string("c.txt"));
        QCOMPARE(report.results[1].outcome, Outcome::Stopped);
        // Only a.txt is gone; the stopped c.txt is still in the archive.
        QCOMPARE(zipNames(archive), QStringList({ "b.txt", "c.txt", "d.txt" }));
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestZipAdd)
#include "tst_zipadd.moc"
