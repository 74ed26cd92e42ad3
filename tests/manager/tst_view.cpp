// Viewing entries with their programs: the double click and the view command on ZIP archives and
// cabinets, the older-copy question, the exact entry of a row, names that must stay inside the
// temporary folder, the dialog Assoc and HyperJump. No program is started: the launcher is scripted.

#include "../archive/zipcraft.h"
#include "../cabinet/cabbytes.h"
#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/assoc.h"
#include "manager/forms.h"
#include "manager/frmarchive.h"
#include "manager/frmprogress.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "manager/view.h"
#include "platform/cabinet/ecextract.h"
#include "platform/shell/openwithdialog.h"
#include "platform/shell/scriptedlauncher.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QtTest>
#include <memory>

using quill::shell::AppChoice;
using quill::shell::OpenResult;
using quill::shell::OpenWithDialog;
using quill::shell::ScriptedLauncher;
using quill::ui::Answer;
using quill::ui::Icon;
using quill::ui::ScriptedUi;

namespace
{

// Gives back the file's bytes, or the marker "<missing>" when it cannot be opened, so a comparison
// with expected content fails and shows the absence instead of matching an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// True only when the file opened and every byte was written; a short write counts as failure, so
// the QVERIFY around each call stops a case whose setup did not happen.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Finds the row whose column 1, the file name, equals text, passing over the first skip matches:
// with skip 1 the first match compares 1 with 0 and goes on, the second compares 0 with 0 and is
// returned. Gives -1 when no row matches.
int rowNamed(ArchiveList* list, const QString& text, int skip = 0)
{
    for (int r = 0; r < list->rowCount(); ++r)
        if (list->text(r, 1) == text && skip-- == 0)
            return r;
    return -1;
}

// Heading the failure box starts with when a double click could not open its entry; the list of
// untreated files follows it after two line breaks.
const QString OpenError = QStringLiteral("Erreur lors de l'ouverture du fichier !");

} // namespace

class TestView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void dblClickExtractsAndOpens();
    void dblClickOlderCopy_data();
    void dblClickOlderCopy();
    void rowOpensItsOwnEntry_data();
    void rowOpensItsOwnEntry();
    void dblClickEachSelectedRow();
    void dblClickQuestionsInOrderForLargeEntries();
    void unsafeNamesStayInside();
    void dblClickIgnoresRarAndAce_data();
    void dblClickIgnoresRarAndAce();
    void viewZipOpensEverySelected();
    void viewWithNothingSelected();
    void viewSharedNamesOpenTheirOwnData();
    void viewFromTheMenu();
    void cabinetView();
    void cabinetDblClickWhenSorted();
    void cabinetErrorIsShown();
    void dblClickSaysWhy_data();
    void dblClickSaysWhy();
    void viewReportsWhatWasNotExtracted();
    void viewAsksThePasswordOnce();
    void noAssociation();
    void assocDialog();
    void assocOffersOpenWith();
    void openWithReportsFailure();
    void hyperJump();

private:
    // openZip builds an archive from name/content pairs, openZipBytes loads any bytes as a ZIP
    // archive, openCab builds a cabinet of stored files; each gives back nullptr when writing
    // failed, so QVERIFY(w) stops the case.
    std::unique_ptr<frmArchive> openZip(const std::vector<std::pair<QString, QByteArray>>& entries);
    std::unique_ptr<frmArchive> openCab(const QList<CabBytesFile>& files);
    std::unique_ptr<frmArchive> openZipBytes(const QByteArray& bytes);
    // The folder entries are extracted to; cases append names to it directly, so it ends with a
    // separator.
    QString tempFolder() const { return GetTempDir(); }

    PrivateHome home_;
    QTemporaryDir tmp_; // TMPDIR: the program's temporary folder goes below it
    // Holds the archives the cases open, apart from the temporary folder, so emptying that folder
    // in init never removes an open archive.
    QTemporaryDir dir_;
    // Records every message and input box and answers each from what answerMsgBox and answerInput
    // queued.
    ScriptedUi ui_;
    // Records every open and open-with call; answerOpen, answerOpenWith and setApps decide what
    // the next calls report.
    ScriptedLauncher launcher_;
    // Each name/path pair the association shower was called with, in call order.
    std::vector<std::pair<QString, QString>> assocs_;
    // Shared by ZIP and cabinet files, so each archive written into dir_ during the run has a name
    // of its own.
    int zipCount_ = 0;
};

void TestView::initTestCase()
{
    QVERIFY(tmp_.isValid() && dir_.isValid());
    // Set before anything asks for the temporary folder, so GetTempDir places it below tmp_ and
    // the cases never write into the real one.
    qputenv("TMPDIR", tmp_.path().toLocal8Bit());
    // The expected box texts and number formats are French; the default locale makes the window
    // produce them.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Installs the scripted box and launcher for the whole run, so every box is recorded and
    // answered from a queue, and no program is started by an open.
    quill::ui::setCurrent(&ui_);
    quill::shell::setCurrent(&launcher_);
}

void TestView::init()
{
    // Module-wide state such as the archive type and paths, and the form showers, would carry over
    // from the previous case; RegisterForms puts the window's showers back after ClearFormShowers
    // emptied them.
    ResetModule1();
    ui_.clear();
    launcher_.clear();
    assocs_.clear();
    ClearFormShowers();
    quitgate::Reset();
    RegisterForms();
    // Replaces the association dialog with a recorder, so a missing association shows up as one
    // pair in assocs_.
    view::SetAssocShower([this](const QString& name, const QString& path) { assocs_.emplace_back(name, path); });
    // Every test starts with an empty temporary folder.
    QDir(tempFolder()).removeRecursively();
    // This check passes only if GetTempDir gives back an existing folder after the removal above.
    QVERIFY(QFileInfo(tempFolder()).isDir());
}

void TestView::cleanup()
{
    // Closes a progress window an operation may have left, and removes the recorder so nothing
    // later calls into this object's assocs_.
    frmProgress::Unload();
    view::SetAssocShower({});
}

std::unique_ptr<frmArchive> TestView::openZip(const std::vector<std::pair<QString, QByteArray>>& entries)
{
    // made is removed on return; only the bytes read back are kept, and openZipBytes writes them
    // again into dir_.
    QTemporaryDir made;
    const QString path = made.filePath(QStringLiteral("made.zip"));
    if (!MakeZip(path, entries))
        return nullptr;
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? openZipBytes(f.readAll()) : nullptr;
}

std::unique_ptr<frmArchive> TestView::openZipBytes(const QByteArray& bytes)
{
    // With zipCount_ at 4 this writes a5.zip.
    const QString path = dir_.filePath(QStringLiteral("a%1.zip").arg(++zipCount_));
    if (!writeFile(path, bytes))
        return nullptr;
    // The window is loaded with no archive, the path is set in Module1, and only then OuvrirZIP is
    // called to list it.
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ZipArchivePath = path;
    w->OuvrirZIP();
    return w;
}

std::unique_ptr<frmArchive> TestView::openCab(const QList<CabBytesFile>& files)
{
    const QString path = dir_.filePath(QStringLiteral("c%1.cab").arg(++zipCount_));
    // makeStoredCabinet gives the bytes of a cabinet holding the files uncompressed.
    if (!writeFile(path, makeStoredCabinet(files)))
        return nullptr;
    auto w = std::make_unique<frmArchive>();
    // Unlike a ZIP archive, a cabinet is opened by passing its path to Form_Load.
    w->Form_Load(path);
    return w;
}

void TestView::dblClickExtractsAndOpens()
{
    // docs/a.txt is listed as the row a.txt; only that row is selected before the double click.
    auto w = openZip({ { "docs/a.txt", "alpha" }, { "b.txt", "bee" } });
    QVERIFY(w);
    ArchiveList* list = w->lvwArchive();
    const int row = rowNamed(list, "a.txt");
    list->setSelected(row, true);
    w->lvwArchive_DblClick(row);

    const QString T = tempFolder();
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 0);
    // Opened without a question, since no older copy exists, and extracted without its folder: the
    // copy is T + "a.txt", not T + "docs/a.txt".
    QCOMPARE(launcher_.opened(), QStringList { T + "a.txt" });
    QCOMPARE(readAll(T + "a.txt"), QByteArray("alpha")); // without its folder
    // Neither the unselected entry nor the entry's folder is written.
    QVERIFY(!QFileInfo::exists(T + "b.txt"));
    QVERIFY(!QFileInfo::exists(T + "docs"));
    QVERIFY(assocs_.empty());
}

void TestView::dblClickOlderCopy_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QByteArray>("opened");
    // Both answers open the copy in the temporary folder; they differ only in the bytes it holds
    // afterwards.
    QTest::newRow("no keeps the old copy") << Answer::No << QByteArray("old copy");
    QTest::newRow("yes extracts afresh") << Answer::Yes << QByteArray("alpha");
}

void TestView::dblClickOlderCopy()
{
    QFETCH(Answer, answer);
    QFETCH(QByteArray, opened);
    auto w = openZip({ { "docs/a.txt", "alpha" } });
    QVERIFY(w);
    const QString T = tempFolder();
    // An older copy of the same name already sits in the temporary folder, which makes the double
    // click ask first.
    QVERIFY(writeFile(T + "a.txt", "old copy"));
    w->lvwArchive()->setSelected(0, true);
    ui_.answerMsgBox(answer);
    w->lvwArchive_DblClick(0);

    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 1);
    const quill::ui::Message m = ui_.messages().front();
    // The question names the file and the folder; the title repeats the folder.
    QCOMPARE(m.text, "Supprimer l'ancien fichier a.txt ?\nDans le dossier " + T + " Confirmez ?");
    QCOMPARE(m.title, "Fichier existant dans le dossier " + T);
    QCOMPARE(m.icon, Icon::Question);
    QCOMPARE(m.buttons, quill::ui::Buttons::YesNo);
    QCOMPARE(m.defaultButton, 2); // No
    QCOMPARE(launcher_.opened(), QStringList { T + "a.txt" });
    QCOMPARE(readAll(T + "a.txt"), opened);
}

void TestView::rowOpensItsOwnEntry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("skip"); // which of the rows of that name
    QTest::addColumn<QByteArray>("content");
    // Two rows share the name a.txt, from folders x and y; skip 1 picks the second, which must
    // give y's data and not x's.
    QTest::newRow("same name, first folder") << "a.txt" << 0 << QByteArray("from x");
    QTest::newRow("same name, second folder") << "a.txt" << 1 << QByteArray("from y");
    // Names holding brackets, a star, quotes, $(...), backquotes or a semicolon must reach the
    // file system as plain characters: no pattern may match a1.txt or every .txt entry, and no
    // command may run.
    QTest::newRow("brackets are no pattern") << "a[1].txt" << 0 << QByteArray("brackets");
    QTest::newRow("star is no pattern") << "*.txt" << 0 << QByteArray("star");
    QTest::newRow("shell characters") << "it's $(touch x) `y`;.txt" << 0 << QByteArray("shell");
}

void TestView::rowOpensItsOwnEntry()
{
    QFETCH(QString, name);
    QFETCH(int, skip);
    QFETCH(QByteArray, content);
    auto w = openZip({ { "x/a.txt", "from x" }, { "y/a.txt", "from y" }, { "a[1].txt", "brackets" },
        { "*.txt", "star" }, { "it's $(touch x) `y`;.txt", "shell" }, { "a1.txt", "plain" } });
    QVERIFY(w);
    ArchiveList* list = w->lvwArchive();
    // Sorted: rows no longer follow the entries' order, each keeps its own entry.
    w->lvwArchive_ColumnClick(1);
    const int row = rowNamed(list, name, skip);
    QVERIFY(row >= 0);
    list->setSelected(row, true);
    w->lvwArchive_DblClick(row);

    const QString T = tempFolder();
    QCOMPARE(launcher_.opened(), QStringList { T + name });
    // The content proves the row opened its own entry, whatever place sorting gave it.
    QCOMPARE(readAll(T + name), content);
    // Only that entry was written.
    QCOMPARE(QDir(T).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList { name });
}

void TestView::dblClickEachSelectedRow()
{
    auto w = openZip({ { "a.txt", "alpha" }, { "b.txt", "bee" }, { "c.txt", "sea" } });
    QVERIFY(w);
    ArchiveList* list = w->lvwArchive();
    // Rows 0 and 2 are selected; the double click lands on row 2 but both are handled, in row
    // order.
    list->setSelected(0, true);
    list->setSelected(2, true);
    const QString T = tempFolder();
    // Only c.txt exists already, so exactly one question is asked, and No leaves "old" in it while
    // a.txt is written fresh.
    QVERIFY(writeFile(T + "c.txt", "old"));
    ui_.answerMsgBox(Answer::No);
    w->lvwArchive_DblClick(2);

    // Each selected row is opened in turn, the question only for the one already there.
    QCOMPARE(launcher_.opened(), (QStringList { T + "a.txt", T + "c.txt" }));
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 1);
    QVERIFY(ui_.messages().front().text.startsWith("Supprimer l'ancien fichier c.txt ?"));
    QCOMPARE(readAll(T + "a.txt"), QByteArray("alpha"));
    QCOMPARE(readAll(T + "c.txt"), QByteArray("old"));
    QVERIFY(!QFileInfo::exists(T + "b.txt"));
}

void TestView::dblClickQuestionsInOrderForLargeEntries()
{
    // Entries large enough to be unpacked on a worker: each question is still asked on the
    // window's thread, before its own entry and after the previous one was written.
    const QByteArray bigA(400 * 1024, 'a');
    const QByteArray bigC(400 * 1024, 'c');
    auto w = openZip({ { "a.txt", bigA }, { "b.txt", "bee" }, { "c.txt", bigC } });
    QVERIFY(w);
    ArchiveList* list = w->lvwArchive();
    list->setSelected(0, true);
    list->setSelected(2, true);
    const QString T = tempFolder();
    QVERIFY(writeFile(T + "a.txt", "old a"));
    QVERIFY(writeFile(T + "c.txt", "old c"));
    QStringList asked; // the entry asked about, the thread, and what a.txt held then
    // The hook is taken by the box it sees: each call sets it again for the next box.
    std::function<void(const quill::ui::Message&)> record = [&](const quill::ui::Message& m) {
        // window is true when the box was shown on the application's thread.
        const bool window = QThread::currentThread() == qApp->thread();
        // section(' ', 3, 3) takes the fourth space-separated word of "Supprimer l'ancien fichier
        // a.txt ?", the entry's name; the suffix records whether a.txt already held its new 400
        // KiB content when the box appeared.
        asked << m.text.section(' ', 3, 3) + (window ? " window " : " worker ")
                + (readAll(T + "a.txt") == bigA ? "a-new" : "a-old");
        // The hook is consumed by the box it sees, so it installs itself again for the next one.
        ui_.onMsgBox(record);
    };
    ui_.onMsgBox(record);
    // Answers in order: Yes for a.txt, so it is extracted afresh, then No for c.txt, which keeps
    // "old c" but is still opened.
    ui_.answerMsgBox(Answer::Yes);
    ui_.answerMsgBox(Answer::No);
    w->lvwArchive_DblClick(2);

    // a-new in the second record shows a.txt was fully written before the question about c.txt was
    // asked.
    QCOMPARE(asked, (QStringList { "a.txt window a-old", "c.txt window a-new" }));
    QCOMPARE(launcher_.opened(), (QStringList { T + "a.txt", T + "c.txt" }));
    QCOMPARE(readAll(T + "a.txt"), bigA);
    QCOMPARE(readAll(T + "c.txt"), QByteArray("old c"));
    // Removes the hook, since record captures locals of this function.
    ui_.onMsgBox({});
}

void TestView::unsafeNamesStayInside()
{
    // A last part ".." would name the temporary folder's parent.
    auto w = openZip({ { "evil/..", "escape" }, { "ok.txt", "fine" } });
    QVERIFY(w);
    ArchiveList* list = w->lvwArchive();
    // The entry is listed under its last part "..".
    const int row = rowNamed(list, "..");
    QVERIFY(row >= 0);
    list->setSelected(row, true);
    w->lvwArchive_DblClick(row);

    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 1);
    // Shared by both boxes: one entry out of one not handled, named by its full path with the
    // reason.
    const QString refused = "\n\n1 sur 1 fichiers n'ont pas été traités :\n\nevil/.. : nom refusé";
    QVERIFY2(ui_.messages().front().text.startsWith(OpenError + refused), qPrintable(ui_.messages().front().text));
    QCOMPARE(ui_.messages().front().title, QStringLiteral("Erreur"));
    QCOMPARE(ui_.messages().front().icon, Icon::Critical);
    QVERIFY(launcher_.opened().isEmpty());
    // tmp_ holds the temporary folder, so it is that folder's parent; no file appears there, so
    // nothing was written outside.
    QCOMPARE(QDir(tmp_.path()).entryList(QDir::Files), QStringList());

    // The view command reports it in its box: nothing written, nothing opened.
    ui_.clear();
    w->findChild<QAction*>("mnuView")->trigger();
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 1);
    // mid(2) drops the two leading line breaks: the view box has no OpenError heading before the
    // count.
    QVERIFY2(ui_.messages().front().text.startsWith(refused.mid(2)), qPrintable(ui_.messages().front().text));
    // The view command titles its box with its own name instead of "Erreur".
    QCOMPARE(ui_.messages().front().title, QStringLiteral("Visualiser"));
    QVERIFY(launcher_.opened().isEmpty());
    QCOMPARE(QDir(tmp_.path()).entryList(QDir::Files), QStringList());
}

void TestView::dblClickIgnoresRarAndAce_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("RAR") << int(ArchiveRar);
    QTest::newRow("ACE") << int(ArchiveAce);
}

void TestView::dblClickIgnoresRarAndAce()
{
    QFETCH(int, kind);
    auto w = openZip({ { "a.txt", "alpha" } });
    QVERIFY(w);
    w->lvwArchive()->setSelected(0, true);
    // The type is changed after a ZIP archive was opened, so the rows and the file are real but
    // the window must treat them as RAR or ACE.
    Module1.ArchiveType = qint16(kind);
    w->lvwArchive_DblClick(0);
    w->mnuView_Click();
    // calls() covers every launcher call, not only opens: neither command reached the launcher,
    // asked anything or wrote the entry.
    QVERIFY(launcher_.calls().empty());
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 0);
    QVERIFY(!QFileInfo::exists(tempFolder() + "a.txt"));
}

void TestView::viewZipOpensEverySelected()
{
    auto w = openZip({ { "d/one.txt", "1" }, { "two.txt", "2" }, { "three.txt", "3" }, { "four.txt", "4" } });
    QVERIFY(w);
    ArchiveList* list = w->lvwArchive();
    const QString T = tempFolder();
    // two.txt already exists: the view command replaces it with the entry's data without asking,
    // unlike a double click.
    QVERIFY(writeFile(T + "two.txt", "old"));
    // three.txt stays unselected and must not be written.
    for (const char* name : { "one.txt", "two.txt", "four.txt" })
        list->setSelected(rowNamed(list, name), true);
    // A type without a program: the ZIP view shows nothing of its own.
    launcher_.answerOpen(OpenResult::NoAssociation);
    w->mnuView_Click();

    // One open per selected row, in row order, even though each open reports no association.
    QCOMPARE(launcher_.opened(), (QStringList { T + "one.txt", T + "two.txt", T + "four.txt" }));
    QCOMPARE(readAll(T + "two.txt"), QByteArray("2")); // replaced without a question
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 0);
    QVERIFY(assocs_.empty());
    QVERIFY(!QFileInfo::exists(T + "three.txt"));
}

void TestView::viewSharedNamesOpenTheirOwnData()
{
    // Two folders' readme.txt selected together: each opens its own data, none the other's.
    auto w = openZip({ { "a/readme.txt", "from a" }, { "b/readme.txt", "from b" }, { "c.txt", "c" } });
    QVERIFY(w);
    ArchiveList* list = w->lvwArchive();
    // Selects every row, both readme.txt rows included.
    for (int row = 0; row < list->rowCount(); ++row)
        list->setSelected(row, true);
    w->mnuView_Click();
    const QStringList opened = launcher_.opened();
    QCOMPARE(opened.size(), 3);
    QStringList contents;
    // The order and exact paths of the opens are not relied on: each path must be inside the
    // temporary folder, and the sorted contents must hold each entry's data exactly once.
    for (const QString& path : opened) {
        QVERIFY2(path.startsWith(tempFolder()), qPrintable(path));
        contents << QString::fromUtf8(readAll(path));
    }
    contents.sort();
    QCOMPARE(contents, (QStringList { "c", "from a", "from b" }));
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 0);
}

void TestView::viewWithNothingSelected()
{
    auto w = openZip({ { "a.txt", "alpha" } });
    QVERIFY(w);
    // With no row selected the command neither calls the launcher nor writes anything.
    w->mnuView_Click();
    QVERIFY(launcher_.calls().empty());
    QVERIFY(QDir(tempFolder()).isEmpty());
}

void TestView::viewFromTheMenu()
{
    auto w = openZip({ { "a.txt", "alpha" } });
    QVERIFY(w);
    w->lvwArchive()->setSelected(0, true);
    // The context-menu action must be enabled once a row is selected, and triggering it opens like
    // the view command.
    auto* action = w->findChild<QAction*>("mnuPopupView");
    QVERIFY(action && action->isEnabled());
    action->trigger();
    QCOMPARE(launcher_.opened(), QStringList { tempFolder() + "a.txt" });
}

void TestView::cabinetView()
{
    // Cabinet names use a backslash: alpha\beta.bin is listed as alpha/beta.bin and extracted into
    // the folder alpha.
    auto w = openCab({ { "zeta.txt", "z" }, { "alpha\\beta.bin", "b" }, { "mid.txt", "m" } });
    QVERIFY(w);
    // Form_Load recognised the file as a cabinet from its content.
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveCab));
    ArchiveList* list = w->lvwArchive();
    QCOMPARE(list->rowCount(), 3);
    list->selectAll();
    w->mnuView_Click();

    const QString T = tempFolder();
    QCOMPARE(readAll(T + "zeta.txt"), QByteArray("z"));
    // Every selected file is extracted, even though only one is opened.
    QCOMPARE(readAll(T + "alpha/beta.bin"), QByteArray("b"));
    QCOMPARE(readAll(T + "mid.txt"), QByteArray("m"));
    // Only the last selected file is opened.
    QCOMPARE(launcher_.opened(), QStringList { T + "mid.txt" });
    // Each file's extract mark is cleared once the command ends, so the next command starts with
    // nothing marked; items are numbered from 1.
    ecFileList& files = w->ecExtract1()->CabFileList();
    for (qint32 i = 1; i <= files.Count(); ++i)
        QVERIFY(!files.ItemAt(i).ExtractMark());

    // A file in a folder of the cabinet opens where the extractor put it.
    launcher_.clear();
    list->clearSelection();
    list->setSelected(rowNamed(list, "alpha/beta.bin"), true);
    w->mnuView_Click();
    QCOMPARE(launcher_.opened(), QStringList { T + "alpha/beta.bin" });
}

void TestView::cabinetDblClickWhenSorted()
{
    // zeta.txt is the cabinet's first file; sorted by name, row 0 holds alpha.txt, the second, and
    // the double click must extract that one.
    auto w = openCab({ { "zeta.txt", "z" }, { "alpha.txt", "a" }, { "mid.txt", "m" } });
    QVERIFY(w);
    ArchiveList* list = w->lvwArchive();
    w->lvwArchive_ColumnClick(1);
    QCOMPARE(list->text(0, 1), QStringLiteral("alpha.txt"));
    list->setSelected(0, true);
    w->lvwArchive_DblClick(0);
    const QString T = tempFolder();
    QCOMPARE(launcher_.opened(), QStringList { T + "alpha.txt" });
    QCOMPARE(readAll(T + "alpha.txt"), QByteArray("a"));
    // Only the clicked row's file was written.
    QVERIFY(!QFileInfo::exists(T + "zeta.txt"));

    // Again: the question; as for a ZIP archive, No keeps the copy there and opens it, Yes
    // extracts afresh.
    QVERIFY(writeFile(T + "alpha.txt", "old"));
    ui_.answerMsgBox(Answer::No);
    w->lvwArchive_DblClick(0);
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 1);
    QCOMPARE(readAll(T + "alpha.txt"), QByteArray("old"));
    ui_.answerMsgBox(Answer::Yes);
    w->lvwArchive_DblClick(0);
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 2);
    QCOMPARE(readAll(T + "alpha.txt"), QByteArray("a"));
    // Three opens in all: the first extraction, the one after No, the one after Yes.
    QCOMPARE(launcher_.opened(), QStringList(3, T + "alpha.txt"));
}

void TestView::cabinetErrorIsShown()
{
    auto w = openCab({ { "zeta.txt", "z" }, { "mid.txt", "m" } });
    QVERIFY(w);
    const QString T = tempFolder();
    // A folder in the file's place: the extractor cannot write it.
    QVERIFY(QDir().mkpath(T + "zeta.txt"));
    ArchiveList* list = w->lvwArchive();
    list->selectAll();
    // Both rows are selected and the double click reaches zeta.txt first.
    w->lvwArchive_DblClick(0);
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 1);
    // Which entry, and why.
    QVERIFY2(ui_.messages().front().text.startsWith(OpenError
                 + "\n\n1 sur 1 fichiers n'ont pas été traités :\n\n"
                   "zeta.txt : refusé : un dossier ou un lien porte ce nom"),
        qPrintable(ui_.messages().front().text));
    // The command ended at the first row: the second was not handled.
    QVERIFY(launcher_.opened().isEmpty());
    QVERIFY(!QFileInfo::exists(T + "mid.txt"));
    ecFileList& files = w->ecExtract1()->CabFileList();
    // Both extract marks are cleared although the command stopped early.
    QVERIFY(!files.ItemAt(1).ExtractMark() && !files.ItemAt(2).ExtractMark());
}

namespace
{

// Builds a crafted ZIP entry: crc goes into both the local and the central header's CRC fields,
// and flag is the general-purpose bit flag, whose bit 0 marks an entry encrypted in the ZIP
// format. Entries meant to extract normally keep the defaults -1 and 0.
CraftEntry Crafted(const QByteArray& name, const QByteArray& data, qint64 crc = -1, quint16 flag = 0)
{
    CraftEntry e;
    e.name = name;
    e.data = data;
    e.localCrc = e.centralCrc = crc;
    e.flag = flag;
    return e;
}

} // namespace

void TestView::dblClickSaysWhy_data()
{
    // An entry that cannot be extracted: the failure box names it and says why.
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("why");
    // Both header CRCs are set to 0x1234 for the content "damaged"; the box must call the entry's
    // data damaged and name it with its folder.
    QTest::newRow("damaged data") << craft::build({ Crafted("docs/bad.txt", "damaged", 0x1234) })
                                  << "docs/bad.txt : données endommagées";
    // Flag 1 marks the 20-byte entry encrypted; declining the password question leaves no password
    // to try.
    QTest::newRow("encrypted, no password given") << craft::build({ Crafted("secret.txt", QByteArray(20, 'x'), -1, 1) })
                                                  << "secret.txt : fichier crypté, aucun mot de passe donné";
}

void TestView::dblClickSaysWhy()
{
    QFETCH(QByteArray, archive);
    QFETCH(QString, why);
    auto w = openZipBytes(archive);
    QVERIFY(w);
    w->lvwArchive()->setSelected(0, true);
    ui_.answerInput(std::nullopt); // the password question, declined
    w->lvwArchive_DblClick(0);
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 1);
    const quill::ui::Message m = ui_.messages().front();
    QVERIFY2(
        m.text.startsWith(OpenError + "\n\n1 sur 1 fichiers n'ont pas été traités :\n\n" + why), qPrintable(m.text));
    QCOMPARE(m.title, QStringLiteral("Erreur"));
    QCOMPARE(m.icon, Icon::Critical);
    QVERIFY(launcher_.opened().isEmpty());
    // Neither failing entry leaves a file behind in the temporary folder.
    QCOMPARE(QDir(tempFolder()).entryList(QDir::Files), QStringList());
}

void TestView::viewReportsWhatWasNotExtracted()
{
    // One damaged entry among three: the others are opened, the box names the damaged one.
    auto w = openZipBytes(
        craft::build({ Crafted("a.txt", "alpha"), Crafted("bad.txt", "damaged", 0x1234), Crafted("c.txt", "sea") }));
    QVERIFY(w);
    w->lvwArchive()->selectAll();
    w->mnuView_Click();
    const QString T = tempFolder();
    // a.txt and c.txt are opened despite bad.txt between them; the box lists only what failed.
    QCOMPARE(launcher_.opened(), (QStringList { T + "a.txt", T + "c.txt" }));
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 1);
    const quill::ui::Message m = ui_.messages().front();
    // No OpenError heading here: the view box starts with the count, 1 out of 3.
    QVERIFY2(m.text.startsWith("1 sur 3 fichiers n'ont pas été traités :\n\nbad.txt : données endommagées"),
        qPrintable(m.text));
    QCOMPARE(m.title, QStringLiteral("Visualiser"));
    // The damaged entry is not left half written.
    QVERIFY(!QFileInfo::exists(T + "bad.txt"));
}

void TestView::viewAsksThePasswordOnce()
{
    // Two encrypted entries of one name, each extracted by a job of its own: one question.
    QTemporaryDir src;
    QVERIFY(QDir(src.path()).mkpath("a") && QDir(src.path()).mkpath("b"));
    QVERIFY(writeFile(src.filePath("a/readme.txt"), "from a") && writeFile(src.filePath("b/readme.txt"), "from b"));
    QProcess zip;
    zip.setWorkingDirectory(src.path());
    // Runs the zip program found on PATH, with password sesame, over two same-named files in
    // folders a and b; the case fails if the program is missing or reports an error.
    zip.start("zip", { "-q", "-P", "sesame", "enc.zip", "a/readme.txt", "b/readme.txt" });
    QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
    auto w = openZipBytes(readAll(src.filePath("enc.zip")));
    QVERIFY(w);
    w->lvwArchive()->selectAll();
    // Only one answer is queued, so a second password question would find none.
    ui_.answerInput(QStringLiteral("sesame"));
    w->mnuView_Click();
    // One input box for both entries shows the password given once is reused by the second
    // extraction job.
    QCOMPARE(ui_.count(ScriptedUi::Kind::InputBox), 1);
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 0);
    QStringList contents;
    for (const QString& path : launcher_.opened())
        contents << QString::fromUtf8(readAll(path));
    contents.sort();
    QCOMPARE(contents, (QStringList { "from a", "from b" }));
}

void TestView::noAssociation()
{
    const QString T = tempFolder();
    {
        // The recorder gets the entry's name without its folder and the path of the extracted
        // copy.
        auto w = openZip({ { "d/a.odd", "alpha" } });
        QVERIFY(w);
        w->lvwArchive()->setSelected(0, true);
        launcher_.answerOpen(OpenResult::NoAssociation);
        w->lvwArchive_DblClick(0);
        QCOMPARE(assocs_.size(), size_t(1));
        QCOMPARE(assocs_[0].first, QStringLiteral("a.odd"));
        QCOMPARE(assocs_[0].second, T + "a.odd");
    }
    {
        // The view command on a cabinet reports a missing association the same way, as the second
        // record.
        auto w = openCab({ { "x.odd", "x" } });
        QVERIFY(w);
        w->lvwArchive()->setSelected(0, true);
        launcher_.answerOpen(OpenResult::NoAssociation);
        w->mnuView_Click();
        QCOMPARE(assocs_.size(), size_t(2));
        QCOMPARE(assocs_[1].first, QStringLiteral("x.odd"));
        QCOMPARE(assocs_[1].second, T + "x.odd");
        // Another failure than a missing association is not reported.
        launcher_.answerOpen(OpenResult::Failed);
        w->mnuView_Click();
        QCOMPARE(assocs_.size(), size_t(2));
        QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 0);
    }
}

void TestView::assocDialog()
{
    // Markup in the name must be shown as text: the label is plain text and carries the name
    // unchanged, as does the tooltip.
    Assoc dialog("<b>x</b>.odd", "/nowhere/<b>x</b>.odd");
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Quillpak - Absence d'association de fichier"));
    QCOMPARE(dialog.findChild<QWidget*>("Frame1") != nullptr, true);
    QLabel* label = dialog.Label1();
    QCOMPARE(label->objectName(), QStringLiteral("Label1"));
    QCOMPARE(
        label->text(), QStringLiteral("Aucune association n'est définie pour le fichier\n<b>x</b>.odd\nsélectionné !"));
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(dialog.Command2()->text(), QStringLiteral("&Créer une association..."));
    QCOMPARE(dialog.Command2()->toolTip(), QStringLiteral("Créer une association pour le fichier :<b>x</b>.odd"));
    QCOMPARE(dialog.Command1()->text(), QStringLiteral("&Annuler"));
    QCOMPARE(dialog.Command1()->toolTip(), QStringLiteral("Fermer l'association de programme"));
    dialog.show();
    // Command1 is the cancel button: it hides the dialog without any launcher call.
    QTest::mouseClick(dialog.Command1(), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(launcher_.calls().size(), size_t(0));
}

void TestView::assocOffersOpenWith()
{
    // Each app has an id, a label and a flag; the list shows the flagged one first, then a
    // heading, then the other.
    launcher_.setApps({ { "viewer.desktop", "Visionneuse", true }, { "editor.desktop", "Éditeur", false } });
    const QString path = tempFolder() + "x.odd";
    Assoc dialog("x.odd", path);
    dialog.show();
    // Command2 hides the association dialog and leaves an open-with dialog showing.
    QTest::mouseClick(dialog.Command2(), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());

    // The open-with dialog stays, without holding the command up.
    OpenWithDialog* chooser = nullptr;
    // The open-with dialog is found among the visible top-level widgets, since the association
    // dialog gives no handle to it.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<OpenWithDialog*>(top); d && d->isVisible())
            chooser = d;
    QVERIFY(chooser);
    // QPointer becomes null once the dialog is deleted, which the last check waits for.
    QPointer<OpenWithDialog> guard(chooser);
    QCOMPARE(chooser->path(), path);
    QVERIFY(chooser->lblFile()->text().endsWith("\nx.odd"));
    QListWidget* programs = chooser->lstPrograms();
    QCOMPARE(programs->count(), 3); // the type's program, a heading, the other program
    QCOMPARE(programs->item(0)->text(), QStringLiteral("Visionneuse"));
    // The heading row cannot be selected.
    QVERIFY(!(programs->item(1)->flags() & Qt::ItemIsSelectable));
    // Row 2 is editor.desktop, chosen with the default checkbox on.
    programs->setCurrentRow(2);
    chooser->chkDefault()->setChecked(true);
    QTest::mouseClick(chooser->cmdOpen(), Qt::LeftButton);

    // A single OpenWith call carries the chosen program's id, the file's path and the default
    // flag.
    QCOMPARE(launcher_.count(ScriptedLauncher::Kind::OpenWith), 1);
    const auto& call = launcher_.calls().back();
    QCOMPARE(call.appId, QStringLiteral("editor.desktop"));
    QCOMPARE(call.path, path);
    QVERIFY(call.makeDefault);
    // QTRY_VERIFY runs the event loop until the deferred deletion has happened.
    QTRY_VERIFY(guard.isNull()); // closed and deleted
}

void TestView::openWithReportsFailure()
{
    launcher_.setApps({ { "viewer.desktop", "Visionneuse", true } });
    // The next OpenWith call reports failure.
    launcher_.answerOpenWith(false);
    OpenWithDialog chooser("/nowhere/x.odd");
    chooser.show();
    // A failed open gives a critical box and keeps the dialog open, so another program can be
    // chosen.
    chooser.cmdOpen_Click();
    QCOMPARE(ui_.count(ScriptedUi::Kind::MsgBox), 1);
    QCOMPARE(ui_.messages().front().icon, Icon::Critical);
    QVERIFY(chooser.isVisible());
    // The first item keeps its data at Qt::UserRole + 1, and the default checkbox stays unchecked.
    QVERIFY(!chooser.lstPrograms()->item(0)->data(Qt::UserRole + 1).isNull());
    QCOMPARE(chooser.chkDefault()->isChecked(), false);
}

void TestView::hyperJump()
{
    // Links with a scheme go to the UI's URL opener, in call order; a plain file path goes to the
    // launcher's open and not to the URL list.
    HyperJump("https://quillpak.example/page?x=1");
    HyperJump("mailto:someone@example.org");
    HyperJump("/some/file.txt");
    QCOMPARE(ui_.urls(),
        (std::vector<QUrl> { QUrl("https://quillpak.example/page?x=1"), QUrl("mailto:someone@example.org") }));
    QCOMPARE(launcher_.opened(), QStringList { "/some/file.txt" });
}

QTEST_MAIN(TestView)
#include "tst_view.moc"
