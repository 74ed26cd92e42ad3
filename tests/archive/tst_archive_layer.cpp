// The archive layer over ZIP and CAB: one small archive per outcome, run through Open() as the
// windows run it, with the outcome and the text of the box checked; and ZIP archives whose
// central directory disagrees with the local headers, which a write must never make lose
// anything.

#include "../cabinet/cabbytes.h"
#include "archive/archive.h"
#include "archive/reporttext.h"
#include "platform/zipit/zipengine.h"
#include "zipcraft.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace quill::archive;

Q_DECLARE_METATYPE(quill::archive::Outcome)
Q_DECLARE_METATYPE(CraftEntry)

namespace
{

class AnswerObserver : public Observer
{
public:
    std::optional<std::string> answer;
    int asked = 0;
    std::optional<std::string> askPassword(const std::string&) override
    {
        ++asked;
        return answer;
    }
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

CraftEntry plain(const QByteArray& name, const QByteArray& data)
{
    CraftEntry e;
    e.name = name;
    e.data = data;
    return e;
}

} // namespace

class TestArchiveLayer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void passwordAskedOnce();
    void writesRefusedWhenDirectoryDisagrees_data();
    void writesRefusedWhenDirectoryDisagrees();
    void renamedEntryExtractsAndDeletes();
    void randomBytesAreNoZip();
    void reportListsFirstEntriesThenCount();
    void cabinetSetWithMissingCabinets();
    void fewFailuresAmongMany_data();
    void fewFailuresAmongMany();
    void largeDirectoryReadInViews();

private:
    QTemporaryDir m_dir;
    QByteArray m_encrypted; // one entry "secret.txt" under the password "sesame"
};

void TestArchiveLayer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString work = m_dir.filePath("enc");
    QVERIFY(QDir().mkpath(work));
    QVERIFY(writeAll(work + "/secret.txt", "hidden words"));
    QProcess zip;
    zip.setWorkingDirectory(work);
    zip.start("zip", { "-q", "-P", "sesame", "enc.zip", "secret.txt" });
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    m_encrypted = readAll(work + "/enc.zip");
    QVERIFY(!m_encrypted.isEmpty());
}

void TestArchiveLayer::outcomes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("existing"); // bytes of a file of the entry's name already there
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("password");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("detail"); // part of the box text beside the entry's name
    QTest::addColumn<QString>("written"); // the file expected after the job ("" none)
    QTest::addColumn<QByteArray>("content");

    const int zip = int(Kind::Zip), cab = int(Kind::Cab);
    const QByteArray one = craft::build({ plain("a.txt", "alpha") });
    QTest::newRow("zip done") << zip << one << QByteArray() << false << "" << Outcome::Done << ""
                              << "a.txt" << QByteArray("alpha");
    QTest::newRow("zip kept") << zip << one << QByteArray("mine") << false << "" << Outcome::Kept
                              << "fichier existant conservé"
                              << "a.txt" << QByteArray("mine");
    QTest::newRow("zip replaced when chosen") << zip << one << QByteArray("mine") << true << "" << Outcome::Done << ""
                                              << "a.txt" << QByteArray("alpha");
    QTest::newRow("zip name leaving the folder") << zip << craft::build({ plain("../evil.txt", "x") }) << QByteArray()
                                                 << false << "" << Outcome::RefusedName << "nom refusé"
                                                 << "" << QByteArray();
    CraftEntry link = plain("link", "/etc/passwd");
    link.unixMode = S_IFLNK | 0777;
    QTest::newRow("zip symbolic link") << zip << craft::build({ link }) << QByteArray() << false << ""
                                       << Outcome::RefusedLink << "lien refusé"
                                       << "" << QByteArray();
    CraftEntry fifo = plain("pipe", "data of a pipe");
    fifo.unixMode = S_IFIFO | 0644;
    QTest::newRow("zip pipe entry as a plain file")
        << zip << craft::build({ fifo }) << QByteArray() << false << "" << Outcome::Done << ""
        << "pipe" << QByteArray("data of a pipe");
    QTest::newRow("zip encrypted, no password")
        << zip << m_encrypted << QByteArray() << false << "" << Outcome::NoPassword << "aucun mot de passe"
        << "" << QByteArray();
    QTest::newRow("zip encrypted, wrong password")
        << zip << m_encrypted << QByteArray() << false << "guess" << Outcome::WrongPassword << "mot de passe incorrect"
        << "" << QByteArray();
    QTest::newRow("zip encrypted, right password")
        << zip << m_encrypted << QByteArray() << false << "sesame" << Outcome::Done << ""
        << "secret.txt" << QByteArray("hidden words");
    CraftEntry odd = plain("odd.bin", "????");
    odd.method = 97;
    QTest::newRow("zip unknown method") << zip << craft::build({ odd }) << QByteArray() << false << ""
                                        << Outcome::Unsupported << "méthode de compression non prise en charge"
                                        << "" << QByteArray();
    CraftEntry bad = plain("bad.txt", "damaged");
    bad.localCrc = bad.centralCrc = 0x1234;
    QTest::newRow("zip crc mismatch") << zip << craft::build({ bad }) << QByteArray() << false << "" << Outcome::Damaged
                                      << "CRC incorrect"
                                      << "" << QByteArray();
    CraftEntry split = plain("split.txt", "data");
    split.localCrc = 0x1234; // the central CRC is the data's
    QTest::newRow("zip local and central crc differ") << zip << craft::build({ split }) << QByteArray() << false << ""
                                                      << Outcome::Damaged << "CRC de l'en-tête local diffère"
                                                      << "split.txt" << QByteArray("data");
    CraftEntry hidden = plain("hidden.txt", "h");
    hidden.inCentral = false;
    QTest::newRow("zip entry the directory omits")
        << zip << craft::build({ plain("a.txt", "alpha"), hidden }) << QByteArray() << false << "" << Outcome::Damaged
        << "absent du répertoire central"
        << "" << QByteArray();
    QTest::newRow("zip name too long for the system")
        << zip << craft::build({ plain(QByteArray(300, 'n'), "long") }) << QByteArray() << false << ""
        << Outcome::IoError << "nom trop long"
        << "" << QByteArray();

    const QByteArray cabOne = makeStoredCabinet({ CabBytesFile { "c.txt", "cab data" } });
    QTest::newRow("cab done") << cab << cabOne << QByteArray() << false << "" << Outcome::Done << ""
                              << "c.txt" << QByteArray("cab data");
    QTest::newRow("cab kept") << cab << cabOne << QByteArray("mine") << false << "" << Outcome::Kept
                              << "fichier existant conservé"
                              << "c.txt" << QByteArray("mine");
    QTest::newRow("cab name leaving the folder") << cab << makeStoredCabinet({ CabBytesFile { "..\\evil.txt", "x" } })
                                                 << QByteArray() << false << "" << Outcome::RefusedName << "nom refusé"
                                                 << "" << QByteArray();
    QTest::newRow("cab cut data") << cab << makeStoredCabinet({ CabBytesFile { "c.txt", "short", 0x20, 5000 } })
                                  << QByteArray() << false << "" << Outcome::Damaged << "données endommagées"
                                  << "" << QByteArray();
}

void TestArchiveLayer::outcomes()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, existing);
    QFETCH(bool, overwrite);
    QFETCH(QString, password);
    QFETCH(Outcome, outcome);
    QFETCH(QString, detail);
    QFETCH(QString, written);
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    const QString path = dir.filePath(kind == int(Kind::Zip) ? "t.zip" : "t.cab");
    QVERIFY(writeAll(path, archive));
    const QString dest = dir.filePath("out");
    QVERIFY(QDir().mkpath(dest));

    std::unique_ptr<OpenArchive> open = Open(Kind(kind), native(path));
    QVERIFY(open);
    AnswerObserver observer;
    const Listing listing = open->list(observer);
    QVERIFY2(listing.error.empty(), listing.error.c_str());
    QVERIFY(!listing.rows.empty());
    const Row& row = listing.rows.back();
    if (!existing.isEmpty())
        QVERIFY(writeAll(dest + "/" + QString::fromStdString(row.name), existing));

    ExtractOptions options;
    options.destination = native(dest);
    options.overwrite = overwrite;
    options.password = password.toStdString();
    const Report report = open->extract({ row.index }, options, observer);
    QCOMPARE(report.total(), size_t(1));
    // An entry done may be counted instead of listed; one not done is always listed, by name.
    if (outcome != Outcome::Done || !report.results.empty()) {
        QCOMPARE(report.results.size(), size_t(1));
        QCOMPARE(report.results[0].outcome, outcome);
        QCOMPARE(report.results[0].name, row.name);
    } else {
        QCOMPARE(report.done(), size_t(1));
    }

    const QString text = ReportText(report);
    if (outcome == Outcome::Done) {
        QVERIFY2(report.complete(), qPrintable(text));
        QVERIFY(text.isEmpty());
    } else {
        QVERIFY(!report.complete());
        QVERIFY2(text.contains(QString::fromStdString(row.name) + " : "), qPrintable(text));
        QVERIFY2(text.contains(detail), qPrintable(text));
        QVERIFY2(text.contains("1 sur 1 fichiers n'ont pas été traités"), qPrintable(text));
    }
    // Only the expected file is in the destination, and nothing beside it.
    const QStringList found = QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(found, written.isEmpty() ? QStringList() : QStringList { written });
    if (!written.isEmpty())
        QCOMPARE(readAll(dest + "/" + written), content);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

void TestArchiveLayer::passwordAskedOnce()
{
    // Two encrypted entries and no password: the user is asked once, and both open.
    QTemporaryDir dir;
    const QString work = dir.filePath("w");
    QVERIFY(QDir().mkpath(work));
    QVERIFY(writeAll(work + "/one.txt", "1"));
    QVERIFY(writeAll(work + "/two.txt", "2"));
    QProcess zip;
    zip.setWorkingDirectory(work);
    zip.start("zip", { "-q", "-P", "sesame", "two.zip", "one.txt", "two.txt" });
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    std::unique_ptr<OpenArchive> open = Open(Kind::Zip, native(work + "/two.zip"));
    AnswerObserver observer;
    observer.answer = "sesame";
    QCOMPARE(open->list(observer).rows.size(), size_t(2));
    const QString dest = dir.filePath("out");
    QVERIFY(QDir().mkpath(dest));
    ExtractOptions options;
    options.destination = native(dest);
    const Report report = open->extract({}, options, observer);
    QVERIFY2(report.complete(), qPrintable(ReportText(report)));
    QCOMPARE(observer.asked, 1);
    QCOMPARE(readAll(dest + "/two.txt"), QByteArray("2"));
}

void TestArchiveLayer::writesRefusedWhenDirectoryDisagrees_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("why");
    CraftEntry hidden = plain("hidden.txt", "only in the local headers");
    hidden.inCentral = false;
    QTest::newRow("directory omits an entry")
        << craft::build({ plain("a.txt", "alpha"), hidden, plain("b.txt", "beta") }) << "ne nomme pas";
    CraftEntry renamed = plain("local.txt", "appended by another writer");
    renamed.centralName = "central.txt";
    QTest::newRow("directory names an entry otherwise")
        << craft::build({ plain("a.txt", "alpha"), renamed, plain("b.txt", "beta") }) << "porte un autre nom";
}

void TestArchiveLayer::writesRefusedWhenDirectoryDisagrees()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString path = dir.filePath("d.zip");
    QVERIFY(writeAll(path, archive));
    QVERIFY(writeAll(dir.filePath("new.txt"), "new"));

    std::unique_ptr<OpenArchive> open = Open(Kind::Zip, native(path));
    Observer observer;
    const Listing listing = open->list(observer);
    QCOMPARE(listing.rows.size(), size_t(3));

    const Report added = open->add({ native(dir.filePath("new.txt")) }, AddOptions {}, observer);
    QVERIFY(!added.complete());
    QVERIFY2(QString::fromStdString(added.error).contains(why), added.error.c_str());
    QCOMPARE(readAll(path), archive);

    // Deleting a row that agrees would rewrite the one that does not: refused as well.
    for (uint32_t index : { 0u, 2u }) {
        const Report removed = open->remove({ index }, observer);
        QVERIFY(!removed.complete());
        QVERIFY2(QString::fromStdString(removed.error).contains(why), removed.error.c_str());
        QVERIFY2(ReportText(removed).contains(why), qPrintable(ReportText(removed)));
        QCOMPARE(readAll(path), archive);
    }
}

void TestArchiveLayer::renamedEntryExtractsAndDeletes()
{
    CraftEntry renamed = plain("local.txt", "appended by another writer");
    renamed.centralName = "central.txt";
    // Another entry under the central name: reaching rows by name would take it instead.
    const QByteArray archive
        = craft::build({ plain("central.txt", "the first writer's"), renamed, plain("b.txt", "beta") });
    QTemporaryDir dir;
    const QString path = dir.filePath("r.zip");
    QVERIFY(writeAll(path, archive));
    std::unique_ptr<OpenArchive> open = Open(Kind::Zip, native(path));
    Observer observer;
    const Listing listing = open->list(observer);
    QCOMPARE(listing.rows.size(), size_t(3));
    QCOMPARE(listing.rows[1].name, std::string("local.txt"));

    const QString dest = dir.filePath("out");
    QVERIFY(QDir().mkpath(dest));
    ExtractOptions options;
    options.destination = native(dest);
    const Report extracted = open->extract({ 1 }, options, observer);
    QVERIFY2(extracted.complete(), qPrintable(ReportText(extracted)));
    QCOMPARE(readAll(dest + "/local.txt"), QByteArray("appended by another writer"));
    QVERIFY(!QFile::exists(dest + "/central.txt"));

    const Report removed = open->remove({ 1 }, observer);
    QVERIFY2(removed.complete(), qPrintable(ReportText(removed)));
    const Listing after = open->list(observer);
    QCOMPARE(after.rows.size(), size_t(2));
    QCOMPARE(after.rows[0].name, std::string("central.txt"));
    QCOMPARE(after.rows[1].name, std::string("b.txt"));
    QProcess unzip;
    unzip.start("unzip", { "-p", path, "central.txt" });
    QVERIFY(unzip.waitForFinished());
    QCOMPARE(unzip.readAllStandardOutput(), QByteArray("the first writer's"));
}

void TestArchiveLayer::randomBytesAreNoZip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("random.zip");
    QByteArray bytes;
    for (int i = 0; i < 4096; ++i)
        bytes.append(char((i * 7919 + 13) % 251));
    QVERIFY(writeAll(path, bytes));
    std::unique_ptr<OpenArchive> open = Open(Kind::Zip, native(path));
    Observer observer;
    const Listing listing = open->list(observer);
    QVERIFY(listing.rows.empty());
    QVERIFY2(QString::fromStdString(listing.error).contains("n'est pas une archive ZIP"), listing.error.c_str());
    // Nothing is added over it either.
    QVERIFY(writeAll(dir.filePath("x.txt"), "x"));
    const Report added = open->add({ native(dir.filePath("x.txt")) }, AddOptions {}, observer);
    QVERIFY(!added.complete());
    QCOMPARE(readAll(path), bytes);
}

void TestArchiveLayer::reportListsFirstEntriesThenCount()
{
    // 25 entries kept: the box names the first twenty, then how many more.
    QList<CraftEntry> entries;
    for (int i = 0; i < 25; ++i)
        entries << plain(QByteArray("f") + QByteArray::number(i) + ".txt", "new");
    QTemporaryDir dir;
    const QString path = dir.filePath("many.zip");
    QVERIFY(writeAll(path, craft::build(entries)));
    const QString dest = dir.filePath("out");
    QVERIFY(QDir().mkpath(dest));
    for (int i = 0; i < 25; ++i)
        QVERIFY(writeAll(dest + QString("/f%1.txt").arg(i), "old"));
    std::unique_ptr<OpenArchive> open = Open(Kind::Zip, native(path));
    Observer observer;
    QCOMPARE(open->list(observer).rows.size(), size_t(25));
    ExtractOptions options;
    options.destination = native(dest);
    const Report report = open->extract({}, options, observer);
    QCOMPARE(report.count(Outcome::Kept), size_t(25));
    const QString text = ReportText(report);
    QVERIFY2(text.contains("25 sur 25 fichiers"), qPrintable(text));
    QVERIFY(text.contains("f19.txt : fichier existant conservé"));
    QVERIFY(!text.contains("f20.txt"));
    QVERIFY2(text.contains("et 5 autres"), qPrintable(text));
    QCOMPARE(readAll(dest + "/f3.txt"), QByteArray("old"));
}

void TestArchiveLayer::cabinetSetWithMissingCabinets()
{
    // The first three cabinets of a set of five: the files continued in the missing ones are
    // never reported as done, and nothing of them is left behind.
    QTemporaryDir dir;
    for (const char* name : { "split-1.cab", "split-2.cab", "split-3.cab" })
        QVERIFY(QFile::copy(QStringLiteral(QUILL_CORPUS_DIR "/cab/") + name, dir.filePath(name)));
    const QString dest = dir.filePath("out");
    QVERIFY(QDir().mkpath(dest));
    std::unique_ptr<OpenArchive> open = Open(Kind::Cab, native(dir.filePath("split-1.cab")));
    Observer observer;
    const Listing listing = open->list(observer);
    ExtractOptions options;
    options.destination = native(dest);
    QCOMPARE(listing.rows.size(), size_t(4));
    const Report report = open->extract({}, options, observer);
    // The files done are counted; the one not done is named.
    QStringList got;
    for (const EntryResult& r : report.results)
        got << QString::fromStdString(r.name) + "=" + QString::number(int(r.outcome));
    QCOMPARE(got, (QStringList { "medium2.bin=" + QString::number(int(Outcome::MissingVolume)) }));
    QCOMPARE(report.done(), size_t(3));
    for (const char* name : { "small1.bin", "small2.bin", "medium1.bin" })
        QVERIFY(QFile::exists(dest + "/" + name));
    QCOMPARE(ReportText(report),
        QStringLiteral("1 sur 4 fichiers n'ont pas été traités :\n\nmedium2.bin : volume manquant : Split-4.CAB"));
    QVERIFY(!QFile::exists(dest + "/medium2.bin"));
    // The whole set: every file comes out.
    for (const char* name : { "split-4.cab", "split-5.cab" })
        QVERIFY(QFile::copy(QStringLiteral(QUILL_CORPUS_DIR "/cab/") + name, dir.filePath(name)));
    const QString all = dir.filePath("all");
    QVERIFY(QDir().mkpath(all));
    std::unique_ptr<OpenArchive> whole = Open(Kind::Cab, native(dir.filePath("split-1.cab")));
    QVERIFY(whole->list(observer).rows.size() > 4);
    options.destination = native(all);
    const Report complete = whole->extract({}, options, observer);
    QVERIFY2(complete.complete(), qPrintable(ReportText(complete)));
}

void TestArchiveLayer::fewFailuresAmongMany_data()
{
    // Three entries of one kind among 300 that extract: each is named with its reason, and the
    // others are counted as done.
    QTest::addColumn<CraftEntry>("failing"); // its name gets a number for each of the three
    QTest::addColumn<bool>("existing"); // a file of that name is already at the destination
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("detail");

    QTest::newRow("kept") << plain("kept.txt", "new") << true << Outcome::Kept << "fichier existant conservé";
    QTest::newRow("name leaving the folder")
        << plain("../out.txt", "x") << false << Outcome::RefusedName << "nom refusé";
    CraftEntry bad = plain("bad.txt", "damaged");
    bad.localCrc = bad.centralCrc = 0x1234;
    QTest::newRow("crc mismatch") << bad << false << Outcome::Damaged << "CRC incorrect";
    CraftEntry odd = plain("odd.bin", "????");
    odd.method = 97;
    QTest::newRow("unknown method") << odd << false << Outcome::Unsupported
                                    << "méthode de compression non prise en charge";
    CraftEntry link = plain("link", "/etc/passwd");
    link.unixMode = S_IFLNK | 0777;
    QTest::newRow("link") << link << false << Outcome::RefusedLink << "lien refusé";
    CraftEntry hidden = plain("hidden.txt", "h");
    hidden.inCentral = false;
    QTest::newRow("left out of the directory") << hidden << false << Outcome::Damaged << "absent du répertoire central";
}

void TestArchiveLayer::fewFailuresAmongMany()
{
    QFETCH(CraftEntry, failing);
    QFETCH(bool, existing);
    QFETCH(Outcome, outcome);
    QFETCH(QString, detail);

    QTemporaryDir dir;
    const QString dest = dir.filePath("out");
    QVERIFY(QDir().mkpath(dest));
    QList<CraftEntry> entries;
    QStringList failingNames;
    for (int i = 0; i < 300; ++i) {
        if (i == 10 || i == 150 || i == 299) {
            CraftEntry e = failing;
            e.name += QByteArray::number(i);
            failingNames << QString::fromUtf8(e.name);
            if (existing)
                QVERIFY(writeAll(dest + "/" + QString::fromUtf8(e.name), "mine"));
            entries << e;
        }
        entries << plain("f" + QByteArray::number(i) + ".txt", QByteArray::number(i));
    }
    const QString path = dir.filePath("many.zip");
    QVERIFY(writeAll(path, craft::build(entries)));
    std::unique_ptr<OpenArchive> open = Open(Kind::Zip, native(path));
    Observer observer;
    QCOMPARE(open->list(observer).rows.size(), size_t(303));
    ExtractOptions options;
    options.destination = native(dest);
    const Report report = open->extract({}, options, observer);

    QCOMPARE(report.total(), size_t(303));
    QCOMPARE(report.done(), size_t(300));
    QVERIFY(!report.complete());
    QStringList named;
    for (const EntryResult& r : report.results) {
        QCOMPARE(r.outcome, outcome);
        named << QString::fromStdString(r.name);
    }
    QCOMPARE(named, failingNames);
    const QString text = ReportText(report);
    QVERIFY2(text.startsWith("3 sur 303 fichiers n'ont pas été traités"), qPrintable(text));
    for (const QString& name : failingNames)
        QVERIFY2(text.contains(name + " : ") && text.contains(detail), qPrintable(text));
    QCOMPARE(readAll(dest + "/f0.txt"), QByteArray("0"));
    QCOMPARE(readAll(dest + "/f299.txt"), QByteArray("299"));
}

void TestArchiveLayer::largeDirectoryReadInViews()
{
    // More records than the engine hands to libzip at once: entries are read on views of the
    // directory, and each is still found by where its local header stands, namesakes included.
    const int n = 20000;
    QList<CraftEntry> entries;
    for (int i = 0; i < n; ++i)
        entries << plain("d/e" + QByteArray::number(i) + ".txt", "data " + QByteArray::number(i));
    entries[5] = plain("dup.txt", "first");
    entries[n - 10] = plain("dup.txt", "second");
    CraftEntry bad = plain("bad.txt", "damaged");
    bad.localCrc = bad.centralCrc = 0x1234;
    entries[7000] = bad;
    CraftEntry hidden = plain("hidden.txt", "h");
    hidden.inCentral = false;
    entries[12000] = hidden;
    QTemporaryDir dir;
    const QString path = dir.filePath("large.zip");
    QVERIFY(writeAll(path, craft::build(entries)));

    std::unique_ptr<OpenArchive> open = Open(Kind::Zip, native(path));
    Observer observer;
    QCOMPARE(open->list(observer).rows.size(), size_t(n));
    const QString dest = dir.filePath("out");
    QVERIFY(QDir().mkpath(dest));
    ExtractOptions options;
    options.destination = native(dest);
    options.usePaths = true;
    const Report report
        = open->extract({ uint32_t(n - 1), 0, uint32_t(n - 10), 7000, 12000, 16385 }, options, observer);
    QCOMPARE(report.total(), size_t(6));
    QCOMPARE(report.done(), size_t(4));
    QCOMPARE(report.results.size(), size_t(2));
    QCOMPARE(report.results[0].name, std::string("bad.txt"));
    QCOMPARE(report.results[0].outcome, Outcome::Damaged);
    QVERIFY(report.results[0].detail.find("CRC incorrect") != std::string::npos);
    QCOMPARE(report.results[1].name, std::string("hidden.txt"));
    QCOMPARE(report.results[1].detail, std::string("absent du répertoire central de l'archive"));
    QCOMPARE(readAll(dest + "/dup.txt"), QByteArray("second"));
    QCOMPARE(readAll(dest + "/d/e0.txt"), QByteArray("data 0"));
    QCOMPARE(readAll(dest + QString("/d/e%1.txt").arg(n - 1)), QByteArray("data " + QByteArray::number(n - 1)));
    QCOMPARE(readAll(dest + "/d/e16385.txt"), QByteArray("data 16385"));

    // The engine alone, asked for entries it was not told of beforehand.
    std::vector<quint64> offsets; // where each local header starts: they follow each other
    quint64 at = 0;
    for (const CraftEntry& e : entries) {
        offsets.push_back(at);
        at += 30 + quint64(e.name.size()) + quint64(e.data.size());
    }
    std::unique_ptr<quill::ZipEngine> engine = quill::CreateLibzipEngine();
    const QString again = dir.filePath("again");
    QVERIFY(QDir().mkpath(again));
    for (int i : { 5, n - 10, 19000 }) {
        quill::EntryRef ref;
        ref.rawName = entries[i].name.toStdString();
        ref.localOffset = offsets[size_t(i)];
        const quill::ZipResult r = engine->ExtractEntry(native(path), ref, native(again), false, true, 0, {});
        QCOMPARE(int(r.status), int(quill::ZipStatus::Done));
    }
    QCOMPARE(readAll(again + "/dup.txt"), QByteArray("second"));
    QCOMPARE(readAll(again + "/e19000.txt"), QByteArray("data 19000"));
}

QTEST_GUILESS_MAIN(TestArchiveLayer)
#include "tst_archive_layer.moc"
