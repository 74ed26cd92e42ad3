// The ZIP list of the archive window: rows, tags, status bar, the rate column, totals past 4 GiB,
// the new-archive questions of the open command, and the progress window during an operation.

#include "common/error.h"
#include "control/quillbox.h"
#include "craftedzip.h"
#include "manager/archivelist.h"
#include "manager/forms.h"
#include "manager/frmarchive.h"
#include "manager/frmprogress.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "manager/zipformat.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScrollBar>
#include <QtTest>
#include <limits>
#include <memory>

using quill::ui::Answer;
using quill::ui::Icon;
using quill::ui::ScriptedUi;

// Each case builds a ZIP archive in dir_, opens it in a frmArchive and checks rows, tags,
// status-bar panels, boxes or the progress window.
class TestZipList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void folderEntryGetsNoRow();
    void rates_data();
    void rates();
    void totalPastFourGiB();
    void totalOfHugeDeclaredSizes();
    void savingPercentExtremes_data();
    void savingPercentExtremes();
    void wholeArchiveGoneEmptiesList();
    void newZipAnsweredNo();
    void newZipAnsweredYesThenCancelled();
    void newCabAnsweredNo();
    void addOfFiveFilesDrivesProgress();
    void progressClosesAfterError();
    void rowsMadeOncePerWalk();
    void rowsFollowARenameOfSameSize_data();
    void rowsFollowARenameOfSameSize();
    void rowsFollowEveryChange();
    void failedReadLeavesRowsReadable();
    void deleteKeepsScrolledPlace();

private:
    // Loads an empty window, names the archive in Module1, then calls OuvrirZIP to list it.
    std::unique_ptr<frmArchive> openWindow(const QString& path);

    PrivateHome home_;
    QTemporaryDir dir_;
    ScriptedUi ui_;
    // Counts requests to show the add form; init resets it and installs the counting shower, which
    // some cases replace with one that really adds files.
    int added_ = 0;
};

void TestZipList::initTestCase()
{
    QVERIFY(dir_.isValid());
    // Counts and sizes are formatted by the French locale; the expected texts use QLocale() so
    // both sides agree.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    quill::ui::setCurrent(&ui_);
}

void TestZipList::init()
{
    ResetModule1();
    ui_.clear();
    ClearFormShowers();
    quitgate::Reset();
    added_ = 0;
    SetFormShower(FormId::frmAdd, [this](const FormRequest&) { ++added_; });
}

void TestZipList::cleanup()
{
    // Closes a progress window an operation may have left open.
    frmProgress::Unload();
}

std::unique_ptr<frmArchive> TestZipList::openWindow(const QString& path)
{
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ZipArchivePath = path;
    w->OuvrirZIP();
    return w;
}

void TestZipList::folderEntryGetsNoRow()
{
    const QString path = dir_.path() + "/tags.zip";
    // The folder entry docs/ is entry 1 and gets no row.
    QVERIFY(MakeZip(
        path, { { "docs/", {} }, { "docs/a.txt", QByteArray(3000, 'a') }, { "b.txt", "bee" }, { "c.txt", "sea" } }));
    auto w = openWindow(path);
    ArchiveList* l = w->lvwArchive();
    QCOMPARE(l->rowCount(), 3);
    // Tags are the entries' numbers counted from 1: docs/ is 1, so the three rows hold 2, 3 and 4.
    QCOMPARE(l->tag(0), 2);
    QCOMPARE(l->tag(1), 3);
    QCOMPARE(l->tag(2), 4);
    QCOMPARE(l->text(0, 1), QStringLiteral("a.txt"));
    // Column 3 is the size with the locale's grouping; column 6 is the folder part of the name.
    QCOMPARE(l->text(0, 3), QLocale().toString(3000));
    QCOMPARE(l->text(0, 6), QStringLiteral("docs/"));
    // Three files, the folder not counted; the total 3006 is 3000 + 3 + 3.
    QCOMPARE(w->panelText(1), QStringLiteral("3 fichier(s) "));
    QCOMPARE(w->panelText(2), Quillbox::ConvertBytesToString(3006));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillpak - ") + path);
    // The tag follows its row when the list is sorted.
    w->lvwArchive_ColumnClick(1);
    // Sorted by name, c.txt is last and still carries tag 4.
    QCOMPARE(l->text(2, 1), QStringLiteral("c.txt"));
    QCOMPARE(l->tag(2), 4);
    // Headers and widths of the eight columns.
    const QStringList headers { "Fichier", "Date/Heure", "Taille", "Compressé", "Taux", "Chemin", "", "" };
    // Columns are numbered from 1, so header c sits at headers[c - 1].
    for (int c = 1; c <= 8; ++c)
        QCOMPARE(l->columnHeader(c), headers[c - 1]);
    QVERIFY(l->columnWidth(2) >= 1440);
    // Column 6 has a fixed width of 2000, and the two untitled columns are hidden.
    QVERIFY(l->columnWidth(6) == 2000);
    QVERIFY(l->isColumnHidden(7) && l->isColumnHidden(8));
}

void TestZipList::rates_data()
{
    QTest::addColumn<quint32>("size");
    QTest::addColumn<quint32>("packed");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("packedText");
    QTest::addColumn<QString>("rate");
    const QLocale fr;
    // An empty entry shows blank size columns and 0%, with no division by its zero size.
    QTest::newRow("empty") << 0u << 0u << QString() << QString() << "0%";
    QTest::newRow("stored") << 100u << 100u << "100"
                            << "100"
                            << "0%";
    // Packed larger than the size gives a negative rate: (100 - 120) / 100 = -20%.
    QTest::newRow("grown") << 100u << 120u << "100"
                           << "120"
                           << "-20%";
    // (8 - 1) / 8 = 87.5% shows as 88 and (8 - 3) / 8 = 62.5% as 62: halves go to the even
    // neighbour.
    QTest::newRow("half up to even") << 8u << 1u << "8"
                                     << "1"
                                     << "88%";
    QTest::newRow("half down to even") << 8u << 3u << "8"
                                       << "3"
                                       << "62%";
    // 1234567 packed to 1000 saves 99.92%, shown as 100%; both sizes use the locale's grouping.
    QTest::newRow("thousands") << 1234567u << 1000u << fr.toString(1234567) << fr.toString(1000) << "100%";
    // 3 GiB: past the signed 32-bit range, still shown as the real size.
    QTest::newRow("3 GiB") << 0xC0000000u << 1000u << fr.toString(qulonglong(0xC0000000u)) << fr.toString(1000)
                           << "100%";
}

void TestZipList::rates()
{
    QFETCH(quint32, size);
    QFETCH(quint32, packed);
    const QString path = dir_.path() + "/rate.zip";
    // writeCrafted writes an entry with the declared size and packed size, whatever its data.
    QVERIFY(writeCrafted(path, { { "f.bin", size, packed } }));
    auto w = openWindow(path);
    ArchiveList* l = w->lvwArchive();
    QCOMPARE(l->rowCount(), 1);
    QTEST(l->text(0, 3), "sizeText");
    QTEST(l->text(0, 4), "packedText");
    QTEST(l->text(0, 5), "rate");
    // The crafted entry's stamp is shown day first, in column 2.
    QCOMPARE(l->text(0, 2), QStringLiteral("25/12/2006 13:45:30"));
}

void TestZipList::totalPastFourGiB()
{
    // Three entries of 2 GiB: 6 GiB in all, which a 32-bit sum would wrap.
    const QString path = dir_.path() + "/big.zip";
    // 0x80000000 is 2147483648; three make 6442450944, which a 32-bit unsigned sum would wrap to
    // 2147483648.
    QVERIFY(writeCrafted(
        path, { { "a.bin", 0x80000000u, 16 }, { "dir/b.bin", 0x80000000u, 16 }, { "c.bin", 0x80000000u, 16 } }));
    auto w = openWindow(path);
    QCOMPARE(w->lvwArchive()->rowCount(), 3);
    QCOMPARE(w->lvwArchive()->text(0, 3), QLocale().toString(qulonglong(0x80000000u)));
    QCOMPARE(w->panelText(2), Quillbox::ConvertBytesToString(qint64(6) << 30));
    // 6 GiB is shown as 6144.0MB, 6 × 1024 MB with one decimal in the locale's format.
    QCOMPARE(w->panelText(2), QLocale().toString(6144.0, 'f', 1) + "MB");
}

void TestZipList::totalOfHugeDeclaredSizes()
{
    // ZIP64 headers may declare any size: 2^64 - 1 and 2^63 + 2^63 + 5 bytes would wrap a
    // 64-bit sum to 4 or 5. The sum stops at the largest value the status bar shows.
    const QString path = dir_.path() + "/huge.zip";
    // The 32-bit size is 0 and size64 carries the declared size.
    CraftedEntry a { "a.bin", 0, 16 };
    a.size64 = quint64(1) << 63;
    CraftedEntry b { "b.bin", 0, 16 };
    b.size64 = quint64(1) << 63;
    CraftedEntry c { "c.bin", 5, 5 };
    CraftedEntry d { "d.bin", 0, 16 };
    d.size64 = UINT64_MAX;
    // Both lists would wrap a 64-bit sum: 2^63 + 2^63 + 5 to 5, and (2^64 - 1) + 5 to 4; each must
    // show INT64_MAX instead.
    for (const auto& entries : { QList<CraftedEntry> { a, b, c }, QList<CraftedEntry> { d, c } }) {
        QVERIFY(writeCrafted(path, entries));
        auto w = openWindow(path);
        QCOMPARE(w->lvwArchive()->rowCount(), int(entries.size()));
        QCOMPARE(w->panelText(2), Quillbox::ConvertBytesToString(INT64_MAX));
    }
    // Reopens the last file written, {d, c}, whose row 0 is d.bin.
    auto w = openWindow(path);
    ArchiveList* l = w->lvwArchive();
    // The largest size is shown in full, and 16 packed bytes of 2^64 - 1 round to a 100% saving.
    QCOMPARE(l->text(0, 3), QLocale().toString(qulonglong(UINT64_MAX)));
    QCOMPARE(l->text(0, 5), QStringLiteral("100%"));
}

void TestZipList::savingPercentExtremes_data()
{
    QTest::addColumn<quint64>("packed");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<qint64>("percent");
    QTest::newRow("empty") << quint64(0) << quint64(0) << qint64(0);
    // A zero size gives 0 whatever was packed.
    QTest::newRow("packed, size 0") << quint64(5) << quint64(0) << qint64(0);
    // (UINT64_MAX - 1) / UINT64_MAX rounds to 100.
    QTest::newRow("largest size") << quint64(1) << quint64(UINT64_MAX) << qint64(100);
    // 400 packed from 1 byte: (1 - 400) / 1 × 100 = -39900.
    QTest::newRow("400 times") << quint64(400) << quint64(1) << qint64(-39900);
    // Beyond what 64 bits hold: the lowest value, never an undefined conversion.
    QTest::newRow("largest packed") << quint64(UINT64_MAX) << quint64(1) << std::numeric_limits<qint64>::min();
}

void TestZipList::savingPercentExtremes()
{
    QFETCH(quint64, packed);
    QFETCH(quint64, size);
    // SavingPercent takes the packed size first, then the size.
    QTEST(SavingPercent(packed, size), "percent");
}

void TestZipList::wholeArchiveGoneEmptiesList()
{
    const QString path = dir_.path() + "/gone.zip";
    QVERIFY(MakeZip(path, { { "a.txt", "a" } }));
    auto w = openWindow(path);
    // Clearing the control's file name empties the list, the file count and the total, and leaves
    // the title with no path.
    w->zipCtl()->setFilename(QString());
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillpak - "));
    QCOMPARE(w->lvwArchive()->rowCount(), 0);
    QCOMPARE(w->panelText(1), QStringLiteral("0 fichier(s) "));
    QCOMPARE(w->panelText(2), QStringLiteral("0 bytes"));
}

void TestZipList::newZipAnsweredNo()
{
    const QString open = dir_.path() + "/open.zip";
    QVERIFY(MakeZip(open, { { "a.txt", "a" }, { "b.txt", "b" } }));
    auto w = openWindow(open);
    const QString fresh = dir_.path() + "/fresh-no.zip";
    // The open dialog gives a name that does not exist, so the window asks whether to create it.
    ui_.answerOpen({ fresh });
    // No keeps the archive that was open: path, control, title and rows unchanged, the add form
    // not shown and nothing created.
    ui_.answerMsgBox(Answer::No);
    w->mnuOpen_Click();
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].text, QStringLiteral("Créer une nouvelle archive fresh-no.zip ?"));
    QCOMPARE(ui_.messages()[0].icon, Icon::Question);
    QCOMPARE(added_, 0);
    QCOMPARE(Module1.ZipArchivePath, open);
    QCOMPARE(w->zipCtl()->Filename(), open);
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillpak - ") + open);
    QCOMPARE(w->lvwArchive()->rowCount(), 2);
    QVERIFY(!QFile::exists(fresh));
}

void TestZipList::newZipAnsweredYesThenCancelled()
{
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    const QString fresh = dir_.path() + "/fresh-yes.zip";
    ui_.answerOpen({ fresh });
    // Yes sets up a ZIP archive of that name and shows the add form once; the counting shower adds
    // nothing.
    ui_.answerMsgBox(Answer::Yes);
    w->mnuOpen_Click();
    QCOMPARE(added_, 1);
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveZip));
    QCOMPARE(Module1.ZipArchivePath, fresh);
    QCOMPARE(Module1.ZipArchiveName, QStringLiteral("fresh-yes.zip"));
    // WorkFolder is the new archive's folder, ending with a separator.
    QCOMPARE(Module1.WorkFolder, dir_.path() + "/");
    QCOMPARE(w->lvwArchive()->rowCount(), 0);
    // The empty list is still shown.
    QVERIFY(!w->lvwArchive()->isHidden());
    // Nothing was added: no file is left behind.
    QVERIFY(!QFile::exists(fresh));

    // Yes, and the add dialog adds a file: the new archive is listed.
    const QString src = dir_.path() + "/src.txt";
    QFile f(src);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("some text");
    f.close();
    // This shower adds src.txt through the control, so the archive is written and its one entry
    // listed.
    SetFormShower(FormId::frmAdd,
        [&](const FormRequest& r) { r.archive->zipCtl()->Add({ src }, zipDefault, false, false, false, zipNormal); });
    const QString made = dir_.path() + "/made.zip";
    ui_.answerOpen({ made });
    ui_.answerMsgBox(Answer::Yes);
    w->mnuOpen_Click();
    QVERIFY(QFile::exists(made));
    QCOMPARE(w->lvwArchive()->rowCount(), 1);
    QCOMPARE(w->lvwArchive()->text(0, 1), QStringLiteral("src.txt"));
}

void TestZipList::newCabAnsweredNo()
{
    const QString open = dir_.path() + "/keep.zip";
    QVERIFY(MakeZip(open, { { "a.txt", "a" } }));
    auto w = openWindow(open);
    const QString cab = dir_.path() + "/new.cab";
    ui_.answerOpen({ cab });
    // Answering No to a new cabinet leaves the open ZIP archive as it was.
    ui_.answerMsgBox(Answer::No);
    w->mnuOpen_Click();
    // For a cabinet the full path is named, and the title names the cabinet kind.
    QCOMPARE(ui_.messages()[0].text, QStringLiteral("Créer une nouvelle archive ") + cab + " ?");
    QCOMPARE(ui_.messages()[0].title, QStringLiteral("Créer une Archive CAB"));
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveZip));
    QVERIFY(Module1.CabArchivePath.isEmpty());
    QCOMPARE(w->lvwArchive()->rowCount(), 1);
    QCOMPARE(added_, 0);
}

void TestZipList::addOfFiveFilesDrivesProgress()
{
    const QString path = dir_.path() + "/five.zip";
    QVERIFY(MakeZip(path, { { "first.txt", "first" } }));
    auto w = openWindow(path);
    QStringList files;
    // Five files of 100, 200, ..., 500 bytes, each of its own letter.
    for (int i = 1; i <= 5; ++i) {
        const QString f = dir_.path() + QStringLiteral("/f%1.txt").arg(i);
        QFile out(f);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(100 * i, char('a' + i)));
        files << f;
    }
    // What the progress window showed at one event.
    struct Seen {
        int value;
        QString label;
        bool visible;
    };
    QList<Seen> seen;
    // Connected after the window: runs once the window has updated the progress window.
    connect(w->zipCtl(), &Quillbox::OnZipProgress, this, [&](qint16, const QString&) {
        frmProgress* p = frmProgress::current();
        QVERIFY(p);
        seen.append({ p->pbrProgress()->value(), p->lblWorking()->text(), p->isVisible() });
        // The progress window is parented to the archive window and carries the French working
        // title.
        QCOMPARE(p->parentWidget(), w.get());
        QCOMPARE(p->windowTitle(), QStringLiteral("En cours..."));
    });
    SetFormShower(FormId::frmAdd,
        [&](const FormRequest& r) { r.archive->zipCtl()->Add(files, zipDefault, false, false, false, zipNormal); });
    // Toolbar button 3 shows the add form, whose shower adds the five files.
    w->toolbarButton(3)->trigger();
    QCOMPARE(seen.size(), 5);
    for (int i = 0; i < 5; ++i) {
        // One event per file: after file i + 1 of 5 the bar stands at 20 × (i + 1), from 20 to
        // 100.
        QCOMPARE(seen[i].value, 20 * (i + 1));
        QCOMPARE(seen[i].label, QStringLiteral("Ajout f%1.txt...").arg(i + 1));
        QVERIFY(seen[i].visible);
    }
    // Gone once the add completed; the list then holds the first entry and the five added.
    QVERIFY(!frmProgress::current());
    QCOMPARE(w->lvwArchive()->rowCount(), 6);
    QCOMPARE(w->panelText(1), QStringLiteral("6 fichier(s) "));
}

void TestZipList::progressClosesAfterError()
{
    const QString path = dir_.path() + "/err.zip";
    QVERIFY(MakeZip(path, { { "a.txt", "a" } }));
    auto w = openWindow(path);
    // An operation that stops on an error after its first event, without a completion event.
    SetFormShower(FormId::frmAdd, [](const FormRequest& r) {
        // The delete event opens the progress window labelled with the entry's name.
        Q_EMIT r.archive->zipCtl()->OnDeleteProgress(50, "a.txt");
        QVERIFY(frmProgress::current());
        QCOMPARE(frmProgress::current()->lblWorking()->text(), QStringLiteral("Suppression a.txt..."));
        // The error ends the add with no completion event; the window must still close the
        // progress window.
        throw quill::Error(53, "zipit", "Fichier introuvable");
    });
    w->toolbarButton(3)->trigger();
    // After the error the progress window is gone and a single critical box was shown.
    QVERIFY(!frmProgress::current());
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].icon, Icon::Critical);

    // Extraction words its label too, and the completion event unloads the window.
    Q_EMIT w->zipCtl()->OnUnzipProgress(100, "a.txt");
    QCOMPARE(frmProgress::current()->lblWorking()->text(), QStringLiteral("Extraction a.txt..."));
    // The unzip completion event unloads the progress window opened by the event before.
    Q_EMIT w->zipCtl()->OnUnzipComplete(1);
    QVERIFY(!frmProgress::current());
}

// The control raises its event twice on open and the window lists once more: the rows are made
// for the first and kept for the others, since nothing changed.
void TestZipList::rowsMadeOncePerWalk()
{
    const QString path = dir_.path() + "/once.zip";
    QVERIFY(MakeZip(path, { { "a.txt", "un" }, { "docs/", {} }, { "docs/b.txt", "deux" } }));
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    ArchiveList* l = w->lvwArchive();
    // Counts model resets: each new set of rows resets the model once.
    QSignalSpy resets(l->reportView()->model(), &QAbstractItemModel::modelReset);
    Module1.ZipArchivePath = path;
    w->OuvrirZIP();
    QCOMPARE(resets.count(), 1);
    // The row source's address identifies the rows: the same pointer after an event means they
    // were kept.
    const ArchiveList::RowSource* rows = l->rowSource();
    QVERIFY(rows);
    // Called as the control's second event on open would call it.
    w->zipCtl_OnArchiveUpdate();
    QCOMPARE(l->rowSource(), rows);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(w->panelText(1), QStringLiteral("2 fichier(s) "));
    // Walked again unchanged (as before an operation): the same rows still.
    w->zipCtl()->setFilename(path);
    QCOMPARE(l->rowSource(), rows);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(l->text(0, 1), QStringLiteral("a.txt"));
    // A list emptied meanwhile (another archive shown) is filled again by the next event.
    l->clear();
    // The emptied list is refilled from the control's entries even though the walk is unchanged.
    w->zipCtl_OnArchiveUpdate();
    QCOMPARE(l->rowCount(), 2);
    QCOMPARE(l->text(1, 1), QStringLiteral("b.txt"));
}

// A walk of the same count of entries, one renamed, makes new rows; an unchanged one keeps them.
// Large lists make their rows away from the window's thread, small ones on it: both the same.
void TestZipList::rowsFollowARenameOfSameSize_data()
{
    QTest::addColumn<int>("entries");
    QTest::newRow("small") << 30;
    QTest::newRow("large") << 70000;
}

void TestZipList::rowsFollowARenameOfSameSize()
{
    QFETCH(int, entries);
    const QString path = dir_.path() + "/renamed.zip";
    // A folder entry every tenth: it gets no row.
    auto write = [&](const QByteArray& last) {
        QList<CraftedEntry> crafted;
        // Entries 0 to entries - 2; the last one is appended below with the given name.
        for (int i = 0; i < entries - 1; ++i)
            crafted.append(
                { (i % 10 == 0 ? QByteArray("d%1/") : QByteArray("f%1.txt")).replace("%1", QByteArray::number(i)),
                    quint32(i), quint32(i % 3) });
        crafted.append({ last, 5, 5 });
        return writeCrafted(path, crafted);
    };
    QVERIFY(write("zzzz.txt"));
    auto w = openWindow(path);
    ArchiveList* l = w->lvwArchive();
    QSignalSpy resets(l->reportView()->model(), &QAbstractItemModel::modelReset);
    // Folders are i = 0, 10, ... below entries - 1, that is (entries - 1 + 9) / 10 of them: for
    // 30, 29 crafted entries hold 3 folders, giving 27 rows; for 70000, 7000 folders and 63000
    // rows.
    const int rows = entries - (entries - 1 + 9) / 10;
    QCOMPARE(l->rowCount(), rows);
    QCOMPARE(w->panelText(1), QStringLiteral("%1 fichier(s) ").arg(rows));
    QCOMPARE(l->text(rows - 1, 1), QStringLiteral("zzzz.txt"));
    const ArchiveList::RowSource* before = l->rowSource();
    // The same file read again: rows kept, no reset.
    w->zipCtl()->setFilename(path);
    QCOMPARE(l->rowSource(), before);
    QCOMPARE(resets.count(), 0);

    // Same count and sizes, only the last name differs, yet new rows must be made.
    QVERIFY(write("yyyy.txt"));
    w->zipCtl()->setFilename(path);
    QCOMPARE(resets.count(), 1);
    QVERIFY(l->rowSource() != before);
    QCOMPARE(l->rowCount(), rows);
    QCOMPARE(l->text(rows - 1, 1), QStringLiteral("yyyy.txt"));
    // Row 0 is f1.txt because entry 0 is the folder d0/.
    QCOMPARE(l->text(0, 1), QStringLiteral("f1.txt"));
}

// After a delete and an add, the rows show the archive as written, in the order chosen.
void TestZipList::rowsFollowEveryChange()
{
    const QString path = dir_.path() + "/change.zip";
    // Entries are numbered 1, 2, 3 for c.txt, a.txt, b.txt.
    QVERIFY(MakeZip(path, { { "c.txt", "trois" }, { "a.txt", "un" }, { "b.txt", "deux" } }));
    auto w = openWindow(path);
    ArchiveList* l = w->lvwArchive();
    w->lvwArchive_ColumnClick(1);
    QCOMPARE(l->text(0, 1), QStringLiteral("a.txt"));
    // Entry 2 is a.txt; deleting it leaves c.txt as 1 and b.txt as 2, still sorted by name, so row
    // 0 is b.txt with tag 2.
    QCOMPARE(w->zipCtl()->DeleteEntries({ 2 }), 1);
    QCOMPARE(l->rowCount(), 2);
    QCOMPARE(l->text(0, 1), QStringLiteral("b.txt"));
    QCOMPARE(l->text(1, 1), QStringLiteral("c.txt"));
    QCOMPARE(l->tag(0), 2);
    QCOMPARE(w->panelText(1), QStringLiteral("2 fichier(s) "));
    const QString extra = dir_.path() + "/0.txt";
    QFile f(extra);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("zéro");
    f.close();
    // 0.txt is added as entry 3 and sorts first under the kept name order.
    QCOMPARE(w->zipCtl()->Add({ extra }, zipDefault, false, false, false, zipNormal), 1);
    QCOMPARE(l->rowCount(), 3);
    QCOMPARE(l->text(0, 1), QStringLiteral("0.txt"));
    QCOMPARE(l->tag(0), 3);
    QCOMPARE(w->panelText(1), QStringLiteral("3 fichier(s) "));
}

// A read that fails raises no event: the list keeps showing the walk before it, whose rows stay
// readable although the control's list was emptied.
void TestZipList::failedReadLeavesRowsReadable()
{
    const QString path = dir_.path() + "/kept.zip";
    QVERIFY(MakeZip(path, { { "gardé.txt", "données" }, { "autre.txt", "x" } }));
    auto w = openWindow(path);
    ArchiveList* l = w->lvwArchive();
    // Shown so the repaint below draws the kept rows.
    l->show();
    // A folder is not a ZIP archive: setFilename throws, and the control then holds no entries.
    QVERIFY_THROWS_EXCEPTION(quill::Error, w->zipCtl()->setFilename(dir_.path()));
    QCOMPARE(w->zipCtl()->GetEntryNum(), 0);
    QCOMPARE(l->rowCount(), 2);
    QCOMPARE(l->text(0, 1), QStringLiteral("gardé.txt"));
    // The entry "autre.txt" holds the single byte "x".
    QCOMPARE(l->text(1, 3), QStringLiteral("1"));
    // Painting and sorting read the kept rows, not the control's emptied list.
    l->reportView()->viewport()->repaint();
    w->lvwArchive_ColumnClick(1);
    QCOMPARE(l->text(0, 1), QStringLiteral("autre.txt"));
}

// Deleting a row far down a long list leaves the list where the user scrolled to.
void TestZipList::deleteKeepsScrolledPlace()
{
    const QString path = dir_.path() + "/long.zip";
    std::vector<std::pair<QString, QByteArray>> entries;
    // Names f000 to f399, zero-padded so name order equals entry order.
    for (int i = 0; i < 400; ++i)
        entries.push_back({ QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x" });
    QVERIFY(MakeZip(path, entries));
    auto w = openWindow(path);
    w->resize(600, 400);
    w->show();
    // Scrolling needs a laid-out, exposed window.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    ArchiveList* l = w->lvwArchive();
    // Row 300 is put at the top, so the scroll bar value is positive.
    l->reportView()->scrollTo(l->reportView()->model()->index(300, 0), QAbstractItemView::PositionAtTop);
    const int scrolled = l->reportView()->verticalScrollBar()->value();
    QVERIFY(scrolled > 0);
    // Entry 302 is f301.txt, since entries count from 1; after deleting it, row 301 holds
    // f302.txt.
    QCOMPARE(w->zipCtl()->DeleteEntries({ 302 }), 1);
    QCOMPARE(l->rowCount(), 399);
    QCOMPARE(l->text(301, 1), QStringLiteral("f302.txt"));
    QTest::qWait(50); // the view lays its rows out again
    // The scroll bar value is the one from before the delete.
    QCOMPARE(l->reportView()->verticalScrollBar()->value(), scrolled);
}

QTEST_MAIN(TestZipList)
#include "tst_ziplist.moc"
