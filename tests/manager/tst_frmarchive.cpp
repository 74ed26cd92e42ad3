// The archive window on the offscreen platform: start-up from the command line, the command-state
// table, shortcuts of disabled menus, view modes, sorting, selection, the popup menu, colours,
// close, help and web pages, errors reaching a handler, and closing during an operation or a
// long sort.

#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/colors.h"
#include "manager/forms.h"
#include "manager/frmarchive.h"
#include "manager/links.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "manager/settingsfiles.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QToolButton>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

using quill::ui::Icon;
using quill::ui::ScriptedUi;

namespace
{

// Values for the cells of the expected table. Keep means the command keeps the state it had before
// the action. commandColumns sets that earlier state with setAll, so a Keep cell must match either
// true or false.
constexpr int On = 1;
constexpr int Off = 0;
constexpr int Keep = 2;

// The table as the window must follow it, written out again on purpose: start-up, ZIP, CAB, RAR,
// ACE, close.
struct ExpectedRow {
    // Each entry gives the item passed to commandEnabled, the object name that enabledByName looks
    // up, and six cells. Cell 0 is start-up, and cells 1 to 5 follow the column numbers of
    // commandColumns.
    CommandItem item;
    const char* name;
    int cells[6];
};
// Mnu_Selfpak is the only row whose ACE cell is Keep. Because of that, its state after opening an
// ACE archive depends on the kind opened before, which commandStatesAcrossArchives checks.
const ExpectedRow Expected[] = {
    { CommandItem::mnuActionS, "mnuActionS", { Off, On, On, On, On, Off } },
    { CommandItem::mnuAdd, "mnuAdd", { On, On, Off, Off, Off, Keep } },
    { CommandItem::mnuDelete, "mnuDelete", { On, On, Off, Off, Off, Keep } },
    { CommandItem::mnuExtract, "mnuExtract", { Off, On, On, On, On, Keep } },
    { CommandItem::mnuView, "mnuView", { On, On, On, Off, Off, Keep } },
    { CommandItem::Mnu_Selfpak, "Mnu_Selfpak", { On, On, On, Off, Keep, Keep } },
    { CommandItem::mnuSelectAll, "mnuSelectAll", { On, On, On, Off, Off, Keep } },
    { CommandItem::mnuInvert, "mnuInvert", { On, On, On, Off, Off, Keep } },
    { CommandItem::Mnu_Affichage, "Mnu_Affichage", { Off, On, On, On, On, Off } },
    { CommandItem::mnuPopup, "mnuPopup", { On, On, On, Off, Off, Keep } },
    { CommandItem::mnuPopupDelete, "mnuPopupDelete", { On, On, Off, Keep, Keep, Keep } },
    { CommandItem::mnuPopupProperties, "mnuPopupProperties", { On, On, Off, Keep, Keep, Keep } },
    { CommandItem::Toolbar1Button2, "Toolbar1Button2", { Off, On, On, On, On, Off } },
    { CommandItem::Toolbar1Button3, "Toolbar1Button3", { Off, On, Off, Off, Off, Off } },
    { CommandItem::Toolbar1Button4, "Toolbar1Button4", { Off, On, Off, Off, Off, Off } },
};

// Reads an item's state from the window's own controls, found by their object names.
bool enabledByName(frmArchive& w, const char* name)
{
    // A name that belongs to a QMenu is read through its menu action, which is how the menu
    // appears in its parent. Any other name is read from the QAction of that name. If no control
    // has the name, the result is false, so a misnamed control reads as disabled.
    if (auto* menu = w.findChild<QMenu*>(QLatin1String(name)))
        return menu->menuAction()->isEnabled();
    auto* a = w.findChild<QAction*>(QLatin1String(name));
    return a && a->isEnabled();
}

void setAll(frmArchive& w, bool enabled)
{
    // Runs over every index from 0 to CommandItemCount - 1. This puts all commands into one known
    // state before an action, so that Keep cells can be told apart from On and Off cells.
    for (std::size_t i = 0; i < CommandItemCount; ++i)
        w.setCommandEnabled(static_cast<CommandItem>(i), enabled);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // If the file cannot be opened, the result is an empty array, so a missing file compares the
    // same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each test builds its own window through makeWindow. The fields record what the window asks of
// the outside: forms shown, messages and URLs through the scripted UI, and how the program would
// end through the quit gate's two callbacks.
class TestFrmArchive : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startUp_data();
    void startUp();
    void startUpWithoutArgument();
    void startUpRefusesOtherKinds_data();
    void startUpRefusesOtherKinds();
    void startUpRarShowsItsButtons();
    void nonFilesAreRefused_data();
    void nonFilesAreRefused();
    void controlsCarryTheirNames();

    void commandStatesAtStartUp();
    void commandColumns_data();
    void commandColumns();
    void commandStatesAcrossArchives();

    void disabledMenuShortcutDoesNothing();
    void toolbarRunsHandlerWhateverMenuState();
    void addAndDeleteNeedAnArchive();
    void extractPassesCaptionAndStartsRar();

    void zipListing();
    void viewModesKeepSelection();
    void viewMenuCheckMarks();
    void headerSortIsTextOrder();
    void selectAllAndInvert();
    void rightClick();

    void colorsAppliedWhenFirstShown();
    void colorDialogCancelled();
    void colorDialogChosen();

    void closeArchive();
    void help();
    void webPages();
    void errorInHandlerIsShown();
    void openCommandDeclinedCreationChangesNothing();
    void exitWhenIdle();
    void closeDuringOperation();
    void closeDuringLongSort();

private:
    std::unique_ptr<frmArchive> makeWindow(const QString& commandLine = QString());
    QString makeZip(const QString& name);

    PrivateHome home_;
    // Temporary folder that init makes the current folder. Archives, folders and pipes for the
    // tests are created in it.
    QTemporaryDir dir_;
    // Installed once as the current UI in initTestCase. It records messages, dialog calls and
    // opened URLs, and it serves the answers queued with answerOpen, answerMsgBox, answerColor and
    // answerUrl.
    ScriptedUi ui_;
    // ended_ counts calls to the quit gate's first ender and killed_ counts calls to its second,
    // so a test can tell a normal end from a forced one.
    int ended_ = 0;
    int killed_ = 0;
    // How many times each form was asked to show. It is filled by the showers that init installs.
    std::map<FormId, int> shown_;
    QString savedCurrent_;
};

void TestFrmArchive::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The UI is installed once for the whole run. init only clears what it recorded.
    quill::ui::setCurrent(&ui_);
    savedCurrent_ = QDir::currentPath();
}

void TestFrmArchive::init()
{
    // init runs before each test. It resets the shared Module1 state, the recorded UI traffic, the
    // form showers and the quit gate, so nothing carries over from an earlier test.
    ResetModule1();
    ui_.clear();
    ClearFormShowers();
    shown_.clear();
    // Installs a counting shower for each integer id from 0 through ExtraireRAR, both included. A
    // test that needs a form to act can replace one shower with SetFormShower.
    for (int id = 0; id <= int(FormId::ExtraireRAR); ++id)
        SetFormShower(FormId(id), [this, id](const FormRequest&) { ++shown_[FormId(id)]; });
    quitgate::Reset();
    ended_ = killed_ = 0;
    // The first callback is the normal end and the second is the forced one. Each test checks
    // which of the two ran, and how often.
    quitgate::SetEnders([this] { ++ended_; }, [this] { ++killed_; });
    // With both settings files removed, a window starts from the default colours and options.
    // startUpWithoutArgument checks that loading alone writes neither file back.
    QFile::remove(settings::OptionsPath());
    QFile::remove(settings::ColorsPath());
    SetProgramFolder(QString());
    // Relative command lines and open answers resolve against this folder. For that reason
    // WorkFolder is usually compared with dir_.path().
    QDir::setCurrent(dir_.path());
}

void TestFrmArchive::cleanup()
{
    // The current folder and the gate are restored even after a failed test, so a gate left busy
    // cannot leak into the next test.
    QDir::setCurrent(savedCurrent_);
    quitgate::Reset();
}

std::unique_ptr<frmArchive> TestFrmArchive::makeWindow(const QString& commandLine)
{
    // The window is built first and then given its command line through Form_Load. An empty string
    // stands for starting with no argument.
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(commandLine);
    return w;
}

QString TestFrmArchive::makeZip(const QString& name)
{
    const QString path = dir_.path() + "/" + name;
    // Four entries with the folder entry first. The listing shows three rows, because the folder
    // gets none, and their sizes add up to 5000 + 5 + 20 = 5025 bytes, as zipListing checks.
    MakeZip(path,
        { { "docs/", {} }, { "docs/b.txt", QByteArray(5000, 'b') }, { "a.txt", "hello" },
            { "docs/c.bin", QByteArray(20, 'c') } });
    return path;
}

// ---------------------------------------------------------------------------------------------

void TestFrmArchive::startUp_data()
{
    // Each row gives the command line, the full path it must resolve to, and the bare file name.
    // Relative rows resolve against dir_, for example "sub/s.zip" gives dir_/sub/s.zip with the
    // name s.zip.
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    const QString d = dir_.path();
    QTest::newRow("absolute") << d + "/a.zip" << d + "/a.zip"
                              << "a.zip";
    QTest::newRow("relative") << "a.zip" << d + "/a.zip"
                              << "a.zip";
    QTest::newRow("relative in a folder") << "sub/s.zip" << d + "/sub/s.zip"
                                          << "s.zip";
    QTest::newRow("quoted") << "\"" + d + "/a.zip\"" << d + "/a.zip"
                            << "a.zip";
    QTest::newRow("mixed case") << d + "/m.Zip" << d + "/m.Zip"
                                << "m.Zip";
}

void TestFrmArchive::startUp()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, path);
    QFETCH(QString, name);
    // All three archives are created in every row, so whichever path a row names exists.
    QDir(dir_.path()).mkpath("sub");
    makeZip("a.zip");
    makeZip("sub/s.zip");
    makeZip("m.Zip");
    // The current folder differs from the archive's in the absolute cases.
    QDir(dir_.path()).mkpath("cwd");
    // Absolute and quoted command lines run from dir_/cwd. This shows that WorkFolder follows the
    // current folder and not the archive's folder. Relative lines must run from dir_, or they
    // would resolve to a missing file.
    const QString cwd = commandLine.startsWith('/') || commandLine.startsWith('"') ? dir_.path() + "/cwd" : dir_.path();
    QDir::setCurrent(cwd);

    auto w = makeWindow(commandLine);
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveZip));
    QCOMPARE(Module1.ZipArchivePath, path);
    QCOMPARE(Module1.ZipArchiveName, name);
    QCOMPARE(Module1.WorkFolder, cwd);
    QCOMPARE(w->zipCtl()->Filename(), path);
    QCOMPARE(w->windowTitle(), "Quillpak - " + path);
    // Three rows for four entries: the folder entry gets none.
    QCOMPARE(w->lvwArchive()->rowCount(), 3);
    QVERIFY(!w->lvwArchive()->isHidden());
    QVERIFY(w->ListView()->isHidden());
    QVERIFY(ui_.messages().empty());
    QVERIFY(enabledByName(*w, "mnuActionS"));
}

void TestFrmArchive::startUpWithoutArgument()
{
    // With no argument nothing is opened. There is no kind, no work folder and no list shown, and
    // the scripted UI records no call at all.
    auto w = makeWindow();
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveNone));
    QVERIFY(Module1.WorkFolder.isEmpty());
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillpak"));
    QVERIFY(w->lvwArchive()->isHidden());
    QVERIFY(w->ListView()->isHidden());
    QVERIFY(w->btnReload()->isHidden());
    QVERIFY(w->btnShowComment()->isHidden());
    QVERIFY(w->lblpassword()->isHidden());
    QVERIFY(w->txtPassword()->isHidden());
    QVERIFY(ui_.calls().empty());
    QCOMPARE(Module1.ListBackColor, DefaultListBackColor);
    QCOMPARE(Module1.ListTextColor, DefaultListTextColor);
    QVERIFY(!QFile::exists(settings::OptionsPath()));
    QVERIFY(!QFile::exists(settings::ColorsPath()));
    // The RAR list's columns are made at start-up.
    QCOMPARE(w->ListView()->columnCount(), 6);
    // Column headers are numbered from 1, so columns 1 and 6 are the first and last of the six.
    QCOMPARE(w->ListView()->columnHeader(1), QStringLiteral("Nom fichiers"));
    QCOMPARE(w->ListView()->columnHeader(6), QStringLiteral("Dossier d'extraction"));
    QCOMPARE(w->panelText(3), QStringLiteral("Quillpak 2.4.0"));
}

void TestFrmArchive::startUpRefusesOtherKinds_data()
{
    QTest::addColumn<QString>("commandLine");
    // The rows cover a plain name, a quoted absolute path with a space and accented letters, and a
    // name with no extension. Each must be refused with the same single message.
    QTest::newRow("text file") << QStringLiteral("notes.txt");
    QTest::newRow("quoted text file") << QStringLiteral("\"/données/x y.txt\"");
    QTest::newRow("no extension") << QStringLiteral("README");
}

void TestFrmArchive::startUpRefusesOtherKinds()
{
    QFETCH(QString, commandLine);
    auto w = makeWindow(commandLine);
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].text, QStringLiteral("Archive ZIP-CAB-RAR-ACE attendue !"));
    QCOMPARE(m[0].title, QStringLiteral("ERREUR"));
    QCOMPARE(m[0].icon, Icon::Exclamation);
    QCOMPARE(m[0].buttons, quill::ui::Buttons::OK);
    // Even a refused start sets WorkFolder to the current folder.
    QCOMPARE(Module1.WorkFolder, dir_.path());
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveNone));
    QVERIFY(w->lvwArchive()->isHidden());
    QVERIFY(!enabledByName(*w, "mnuActionS"));
}

void TestFrmArchive::startUpRarShowsItsButtons()
{
    // A RAR archive is accepted without the file existing. Its reload and comment buttons are
    // shown but stay disabled, and the RAR list replaces the ZIP list.
    auto w = makeWindow("b.RAR");
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveRar));
    QCOMPARE(Module1.RarArchivePath, dir_.path() + "/b.RAR");
    QCOMPARE(Module1.RarArchiveName, QStringLiteral("b.RAR"));
    QVERIFY(!w->btnReload()->isHidden());
    QVERIFY(!w->btnShowComment()->isHidden());
    QVERIFY(!w->btnReload()->isEnabled());
    QVERIFY(!w->btnShowComment()->isEnabled());
    QVERIFY(!w->ListView()->isHidden());
    QVERIFY(w->lvwArchive()->isHidden());

    // The same Module1 state is shared and overwritten by each new window. A missing absolute path
    // is kept as given, and WorkFolder stays the current folder.
    auto c = makeWindow("/elsewhere/d.cab");
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveCab));
    QCOMPARE(Module1.CabArchivePath, QStringLiteral("/elsewhere/d.cab"));
    QCOMPARE(Module1.CabArchiveName, QStringLiteral("d.cab"));
    QCOMPARE(Module1.WorkFolder, dir_.path());

    auto a = makeWindow("e.ace");
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveAce));
    QCOMPARE(Module1.AceArchiveName, QStringLiteral("e.ace"));
}

void TestFrmArchive::nonFilesAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("pipe");
    // What the open command shows: the error, or the kind's own refusal.
    QTest::addColumn<QString>("openMessage");
    // Each row gives the entry name, whether it is a pipe (otherwise a folder), and the message
    // expected from the open command.
    QTest::newRow("folder .zip") << "y.zip" << false << "/y.zip : est un dossier";
    QTest::newRow("pipe .zip") << "z.zip" << true << "/z.zip : n'est pas un fichier";
    QTest::newRow("folder .cab") << "v.cab" << false << "/v.cab : est un dossier";
    QTest::newRow("pipe .cab") << "w.cab" << true << "/w.cab : n'est pas un fichier";
    QTest::newRow("pipe .rar") << "p.rar" << true << "Ouverture des fichiers RAR uniquement !";
    QTest::newRow("pipe .ace") << "p.ace" << true << "Ouverture des fichiers ACE uniquement !";
}

void TestFrmArchive::nonFilesAreRefused()
{
    // Nothing may open a pipe (it would wait for a writer forever) or offer to create an archive
    // over a folder: one error box, and the window stays as it was.
    QFETCH(QString, name);
    QFETCH(bool, pipe);
    QFETCH(QString, openMessage);
    const QString path = dir_.path() + "/" + name;
    // mkfifo returns 0 on success. Mode 0600 is enough for the test user.
    if (pipe)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir(dir_.path()).mkdir(name));

    auto w = makeWindow(name);
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].icon, Icon::Critical);
    // The message must name the full path, followed by the pipe text or the folder text.
    QVERIFY2(ui_.messages()[0].text.contains(path + (pipe ? " : n'est pas un fichier" : " : est un dossier")),
        qPrintable(ui_.messages()[0].text));
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveNone));
    QCOMPARE(Module1.WorkFolder, dir_.path());
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillpak"));
    QVERIFY(w->lvwArchive()->isHidden() && w->ListView()->isHidden());
    QVERIFY(w->zipCtl()->Filename().isEmpty());
    QVERIFY(!enabledByName(*w, "mnuActionS"));

    // The open command: no question, nothing shown, nothing switched.
    ui_.clear();
    // Queues the path as the answer to the next open dialog. Toolbar button 1 is the open command.
    ui_.answerOpen({ path });
    w->toolbarButton(1)->trigger();
    QCOMPARE(ui_.messages().size(), size_t(1));
    QVERIFY2(ui_.messages()[0].text.contains(openMessage), qPrintable(ui_.messages()[0].text));
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveNone));
    QVERIFY(Module1.ZipArchivePath.isEmpty() && Module1.CabArchivePath.isEmpty());
    QVERIFY(w->lvwArchive()->isHidden() && w->ListView()->isHidden());
    // No creation was offered, because the add form was never asked for.
    QCOMPARE(shown_[FormId::frmAdd], 0);
    QVERIFY(w->zipCtl()->Filename().isEmpty());
}

void TestFrmArchive::controlsCarryTheirNames()
{
    // The other tests find controls by these object names through findChild and enabledByName, so
    // a renamed control would make them read false instead of failing clearly.
    auto w = makeWindow();
    for (const char* name : { "lvwArchive", "ListView", "btnReload", "btnShowComment", "lblpassword", "txtPassword",
             "Toolbar1", "StatusBar1", "zipCtl" })
        QVERIFY2(w->findChild<QObject*>(QLatin1String(name)), name);
    for (const char* name : { "mnuFile", "mnuActionS", "Mnu_Affichage", "mnuHelp", "mnuPopup", "Mnu_Couleurs" })
        QVERIFY2(w->findChild<QMenu*>(QLatin1String(name)), name);
    for (const char* name : { "mnuOpen", "Mnu_Fermer", "Mnu_CoulFdFICH", "Mnu_CoulTXTFICH", "Mnu_Assoc",
             "Mnu_DecoupFich", "mnuExit", "mnuAdd", "mnuDelete", "mnuExtract", "mnuView", "Mnu_SFX", "Mnu_Selfpak",
             "mnuSelectAll", "mnuInvert", "Mnu_PetitICO", "Mnu_Liste", "Mnu_Detail", "Mnu_Bundlex", "mnuAbout",
             "Mnu_Aide", "Mnu_AideEnLigne", "Mnu_Don", "mnuPopupExtract", "mnuPopupDelete", "mnuPopupView",
             "mnuPopupEXE", "mnuPopupSelectAll", "mnuPopupInvert", "mnuPopupProperties" })
        QVERIFY2(w->findChild<QAction*>(QLatin1String(name)), name);
    auto* add = w->findChild<QAction*>("mnuAdd");
    QCOMPARE(add->text(), QStringLiteral("&Ajouter..."));
    // disabledMenuShortcutDoesNothing relies on this Ctrl+A shortcut to reach the add command.
    QCOMPARE(add->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    QCOMPARE(w->findChild<QAction*>("Mnu_Detail")->shortcut(), QKeySequence(Qt::Key_F7));
    QCOMPARE(w->toolbarButton(1)->text(), QStringLiteral("Ouv.-Nouv."));
    QCOMPARE(w->toolbarButton(8)->toolTip(), QStringLiteral("Quitter Quillpak"));
    QCOMPARE(w->toolbarButton(2)->objectName(), QStringLiteral("Toolbar1Button2"));
    // Header 8 of the ZIP list is checked to confirm that it has at least eight columns with their
    // captions.
    QCOMPARE(w->lvwArchive()->columnHeader(8), QStringLiteral("Système"));
    QCOMPARE(w->lblpassword()->text(), QStringLiteral("Mot de passe :"));
}

// ---------------------------------------------------------------------------------------------
// Command states

void TestFrmArchive::commandStatesAtStartUp()
{
    // Each row is checked twice: once through the window's own commandEnabled, and once through
    // the control found by name. This way the table and the controls must agree.
    auto w = makeWindow();
    for (const ExpectedRow& r : Expected) {
        QCOMPARE(w->commandEnabled(r.item), r.cells[0] == On);
        QVERIFY2(enabledByName(*w, r.name) == (r.cells[0] == On), r.name);
    }
    // Everything else is on and stays so.
    for (const char* name : { "mnuOpen", "Mnu_Fermer", "Mnu_SFX", "Mnu_Bundlex", "mnuAbout", "Mnu_Aide", "Mnu_Don",
             "mnuPopupExtract", "mnuPopupView", "mnuPopupEXE", "Toolbar1Button1", "Toolbar1Button5", "Toolbar1Button6",
             "Toolbar1Button7", "Toolbar1Button8" })
        QVERIFY2(enabledByName(*w, name), name);
}

void TestFrmArchive::commandColumns_data()
{
    QTest::addColumn<int>("column"); // 1 ZIP, 2 CAB, 3 RAR, 4 ACE, 5 close
    QTest::addColumn<bool>("before");
    // Ten rows in all: five columns, each starting from all off and from all on. names[0] is never
    // used, because c starts at 1.
    for (int c = 1; c <= 5; ++c)
        for (bool before : { false, true }) {
            const char* names[] = { "", "ZIP", "CAB", "RAR", "ACE", "close" };
            QTest::addRow("%s from all %s", names[c], before ? "on" : "off") << c << before;
        }
}

void TestFrmArchive::commandColumns()
{
    // Each row opens one kind, or closes, after forcing every command to the before state, and
    // then compares each item with its cell in Expected.
    QFETCH(int, column);
    QFETCH(bool, before);
    // These paths are set before the window exists, so the OuvrirXXX methods have targets. Only
    // the ZIP path is looked at in the listing, and it is chosen not to exist so that nothing is
    // listed.
    Module1.ZipArchivePath = dir_.path() + "/none.zip"; // a new name: lists nothing
    Module1.CabArchivePath = dir_.path() + "/c.cab";
    Module1.RarArchivePath = dir_.path() + "/r.rar";
    Module1.AceArchivePath = dir_.path() + "/a.ace";
    auto w = makeWindow();
    setAll(*w, before);
    switch (column) {
    case 1:
        w->OuvrirZIP();
        break;
    case 2:
        w->OuvrirCAB();
        break;
    case 3:
        w->OuvrirRAR();
        break;
    case 4:
        w->OuvrirACE();
        break;
    case 5:
        w->Mnu_Fermer_Click();
        break;
    }
    for (const ExpectedRow& r : Expected) {
        const int cell = r.cells[column];
        // For example, for close (column 5) the mnuAdd cell is Keep: with before true it stays
        // enabled, and with before false it stays disabled. For RAR (column 3) the mnuAdd cell is
        // Off, so it is disabled either way.
        const bool wanted = cell == Keep ? before : cell == On;
        QVERIFY2(enabledByName(*w, r.name) == wanted, r.name);
    }
    // The kind's number must equal the column for the four opens, and must be 0 after close.
    QCOMPARE(Module1.ArchiveType, qint16(column == 5 ? 0 : column));
}

void TestFrmArchive::commandStatesAcrossArchives()
{
    // Opening ACE after RAR leaves the self-extractor command off; ZIP or CAB after RAR switch it on.
    auto w = makeWindow();
    // Expected shows why: Selfpak is Off after RAR, Keep after ACE and On after CAB. RAR then ACE
    // stays off, CAB switches it on, and a later ACE keeps it on.
    w->OuvrirRAR();
    w->OuvrirACE();
    QVERIFY(!enabledByName(*w, "Mnu_Selfpak"));
    w->OuvrirCAB();
    QVERIFY(enabledByName(*w, "Mnu_Selfpak"));
    w->OuvrirACE();
    QVERIFY(enabledByName(*w, "Mnu_Selfpak"));
    // After a cabinet the popup's delete is off; RAR keeps it so.
    QVERIFY(!enabledByName(*w, "mnuPopupDelete"));
    w->OuvrirRAR();
    QVERIFY(!enabledByName(*w, "mnuPopupDelete"));
    QVERIFY(!w->mnuPopup()->isEnabled());
}

// ---------------------------------------------------------------------------------------------
// Commands

void TestFrmArchive::disabledMenuShortcutDoesNothing()
{
    auto w = makeWindow(makeZip("k.zip"));
    // Key clicks reach shortcuts only in an active window, so the test waits until the window is
    // active before sending any.
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));

    // Open archive: the shortcut runs the add command.
    QTest::keyClick(w.get(), Qt::Key_A, Qt::ControlModifier);
    // While the archive is open, Ctrl+A shows the add form once.
    QCOMPARE(shown_[FormId::frmAdd], 1);

    // After Close the Actions and view menus are off: their items' shortcuts do nothing, even
    // though add itself stays enabled and the control still names the archive.
    w->Mnu_Fermer_Click();
    // mnuAdd's close cell is Keep, so it stays enabled, while the Actions menu (mnuActionS) and
    // the view menu (Mnu_Affichage) are Off after close.
    QVERIFY(enabledByName(*w, "mnuAdd"));
    QVERIFY(!w->zipCtl()->Filename().isEmpty());
    QTest::keyClick(w.get(), Qt::Key_A, Qt::ControlModifier);
    // None of these keys may show the delete or view forms, or change the list's view mode, while
    // their menus are off.
    QTest::keyClick(w.get(), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(w.get(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(w.get(), Qt::Key_F5);
    QCOMPARE(shown_[FormId::frmAdd], 1);
    QCOMPARE(shown_[FormId::frmDelete], 0);
    QCOMPARE(shown_[FormId::View], 0);
    QCOMPARE(w->lvwArchive()->view(), ArchiveList::Report);

    // The file menu's shortcuts still work.
    QTest::keyClick(w.get(), Qt::Key_D, Qt::ControlModifier);
    // The file menu is not in the table, so it stays enabled after close, and its Ctrl+D still
    // shows the Decouper form.
    QCOMPARE(shown_[FormId::Decouper], 1);
}

void TestFrmArchive::toolbarRunsHandlerWhateverMenuState()
{
    auto w = makeWindow(makeZip("t.zip"));
    // The add item is off but the button is on: the button still runs the add command.
    w->setCommandEnabled(CommandItem::mnuAdd, false);
    w->toolbarButton(3)->trigger();
    QCOMPARE(shown_[FormId::frmAdd], 1);
    w->toolbarButton(5)->trigger();
    QCOMPARE(shown_[FormId::FrmBundlex], 1);
    w->toolbarButton(6)->trigger();
    QCOMPARE(shown_[FormId::frmAbout], 1);
    // A disabled button cannot be clicked.
    w->Mnu_Fermer_Click();
    w->toolbarButton(3)->trigger();
    QCOMPARE(shown_[FormId::frmAdd], 1);
}

void TestFrmArchive::addAndDeleteNeedAnArchive()
{
    // With no archive, the control's file name is empty, and neither add nor delete shows its
    // form.
    auto w = makeWindow();
    w->mnuAdd_Click();
    w->mnuDelete_Click();
    QCOMPARE(shown_[FormId::frmAdd], 0);
    QCOMPARE(shown_[FormId::frmDelete], 0);
    // The check is on the control's file name, not on the kind.
    w->zipCtl()->setFilename(dir_.path() + "/new.zip");
    w->mnuAdd_Click();
    w->mnuDelete_Click();
    QCOMPARE(shown_[FormId::frmAdd], 1);
    QCOMPARE(shown_[FormId::frmDelete], 1);
}

void TestFrmArchive::extractPassesCaptionAndStartsRar()
{
    auto w = makeWindow();
    QString caption = "unset";
    // This shower replaces the counting one, so it records the caption but does not count
    // frmExtract.
    SetFormShower(FormId::frmExtract, [&](const FormRequest& r) { caption = r.caption; });
    w->mnuExtract_Click();
    QCOMPARE(caption, QString()); // no archive: the dialog keeps its own caption

    // The caption is built as "Extraction de : " followed by the path of the current kind.
    Module1.ArchiveType = ArchiveCab;
    Module1.CabArchivePath = "/d/x.cab";
    w->mnuExtract_Click();
    QCOMPARE(caption, QStringLiteral("Extraction de : /d/x.cab"));

    Module1.ArchiveType = ArchiveRar;
    Module1.RarArchivePath = "/d/y.rar";
    w->mnuExtract_Click();
    // The shower above leaves RarExtractFolder as it was after ResetModule1, and that is taken as
    // a cancelled dialog, so ExtraireRAR is not shown.
    QCOMPARE(shown_[FormId::ExtraireRAR], 0); // the dialog was cancelled
    // A dialog that sets an output folder stands for a confirmed one, and only then does the RAR
    // extraction form show.
    SetFormShower(FormId::frmExtract, [&](const FormRequest&) { Module1.RarExtractFolder = "/out"; });
    w->mnuExtract_Click();
    QCOMPARE(shown_[FormId::ExtraireRAR], 1);
}

void TestFrmArchive::zipListing()
{
    const QString path = makeZip("l.zip");
    auto w = makeWindow(path);
    ArchiveList* l = w->lvwArchive();
    QCOMPARE(l->rowCount(), 3);
    // The folder entry comes first and gets no row: the rows carry entry indexes 2 to 4.
    QCOMPARE(l->text(0, 1), QStringLiteral("b.txt"));
    QCOMPARE(l->tag(0), 2);
    QCOMPARE(l->text(0, 6), QStringLiteral("docs/"));
    QCOMPARE(l->text(1, 1), QStringLiteral("a.txt"));
    QCOMPARE(l->tag(1), 3);
    QCOMPARE(l->text(1, 5), QStringLiteral("0%")); // stored
    QCOMPARE(l->text(1, 6), QString());
    QCOMPARE(l->tag(2), 4);
    QCOMPARE(w->panelText(1), QStringLiteral("3 fichier(s) "));
    // The panel shows the sum of the sizes, 5000 + 5 + 20 = 5025, converted by
    // Quillbox::ConvertBytesToString.
    QCOMPARE(w->panelText(2), Quillbox::ConvertBytesToString(5025));
    QCOMPARE(l->columnHeader(4), QStringLiteral("Compressé"));
    // At least its designed width, wider when the font needs it to show a date whole.
    QVERIFY(l->columnWidth(2) >= 1440);
    // List columns count from 1 and the report view's columns from 0, so view column 1 is list
    // column 2, the date. It must be wider than the text of the first row's date.
    QVERIFY(l->reportView()->columnWidth(1) > l->reportView()->fontMetrics().horizontalAdvance(l->text(0, 2)));
    QVERIFY(l->isColumnHidden(7));
    QCOMPARE(l->listToolTip(), QStringLiteral("Double-clic pour exécuter un fichier"));
}

void TestFrmArchive::viewModesKeepSelection()
{
    auto w = makeWindow(makeZip("v.zip"));
    ArchiveList* l = w->lvwArchive();
    l->setSelected(0, true);
    l->setSelected(2, true);
    const QList<int> selected { 0, 2 };
    // Small icons, list, detail and back to small icons. After each switch both the selection and
    // the RAR list's view mode must follow.
    for (auto* item : { "Mnu_PetitICO", "Mnu_Liste", "Mnu_Detail", "Mnu_PetitICO" }) {
        w->findChild<QAction*>(item)->trigger();
        QCOMPARE(l->selectedRows(), selected);
        QCOMPARE(w->ListView()->view(), l->view());
    }
    QCOMPARE(l->view(), ArchiveList::SmallIcon);
    QCOMPARE(l->currentView(), static_cast<QAbstractItemView*>(l->iconView()));
    // Selecting in the icon view shows in the report view.
    l->iconView()->selectionModel()->select(
        l->iconView()->model()->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The row selected in the icon view is added to the selection, so on return to the report view
    // rows 0, 1 and 2 are all selected.
    w->findChild<QAction*>("Mnu_Detail")->trigger();
    QCOMPARE(l->selectedRows(), (QList<int> { 0, 1, 2 }));
}

void TestFrmArchive::viewMenuCheckMarks()
{
    auto w = makeWindow(makeZip("m.zip"));
    auto* small = w->findChild<QAction*>("Mnu_PetitICO");
    auto* list = w->findChild<QAction*>("Mnu_Liste");
    auto* detail = w->findChild<QAction*>("Mnu_Detail");
    list->trigger();
    // Mnu_Affichage_Click sets the check marks from the list's current view, as it would when the
    // view menu opens.
    w->Mnu_Affichage_Click();
    QVERIFY(!small->isChecked() && list->isChecked() && !detail->isChecked());
    // The large icon view has no item in the menu, so the marks keep their previous state instead
    // of being cleared.
    w->lvwArchive()->setView(ArchiveList::Icon);
    w->Mnu_Affichage_Click();
    QVERIFY(!small->isChecked() && list->isChecked() && !detail->isChecked()); // large icons: unchanged
    small->trigger();
    w->Mnu_Affichage_Click();
    QVERIFY(small->isChecked() && !list->isChecked() && !detail->isChecked());
}

void TestFrmArchive::headerSortIsTextOrder()
{
    auto w = makeWindow();
    ArchiveList* l = w->lvwArchive();
    l->show();
    // Texts for columns 1 to 3, and a tag. The third column holds numbers as text, to show that
    // the sort compares text.
    l->addRow({ "b", "", "9" }, 1);
    l->addRow({ "a", "", "10" }, 2);
    l->addRow({ "C", "", "100" }, 3);
    // Header section 2 of the view is list column 3. Text order puts "10", then "100", then "9",
    // and the row tagged 1 ("9") ends up last.
    QTest::mouseClick(l->reportView()->horizontalHeader()->viewport(), Qt::LeftButton, {},
        QPoint(l->reportView()->horizontalHeader()->sectionViewportPosition(2) + 5, 5));
    QCOMPARE(l->sortColumn(), 3);
    QCOMPARE(l->text(0, 3), QStringLiteral("10"));
    QCOMPARE(l->text(1, 3), QStringLiteral("100"));
    QCOMPARE(l->text(2, 3), QStringLiteral("9"));
    QCOMPARE(l->tag(2), 1); // tags travel with their rows
    // A second click sorts the same way again, and later rows take their places.
    w->lvwArchive_ColumnClick(3);
    l->addRow({ "d", "", "2" }, 4);
    QCOMPARE(l->text(2, 3), QStringLiteral("2"));
    // Sorting column 1 gives a, b, C, d, so the uppercase C sorts between b and d.
    w->lvwArchive_ColumnClick(1);
    QCOMPARE(l->text(0, 1), QStringLiteral("a"));
    QCOMPARE(l->text(2, 1), QStringLiteral("C")); // letters without regard to case
}

void TestFrmArchive::selectAllAndInvert()
{
    auto w = makeWindow(makeZip("s.zip"));
    ArchiveList* l = w->lvwArchive();
    // Inverting with nothing selected selects all three rows, and inverting again clears them.
    w->mnuInvert_Click();
    QCOMPARE(l->selectedRows(), (QList<int> { 0, 1, 2 }));
    w->mnuInvert_Click();
    QVERIFY(l->selectedRows().isEmpty());
    // With only row 1 selected, inverting gives rows 0 and 2.
    l->setSelected(1, true);
    w->mnuInvert_Click();
    QCOMPARE(l->selectedRows(), (QList<int> { 0, 2 }));
    w->findChild<QAction*>("mnuPopupSelectAll")->trigger();
    QCOMPARE(l->selectedRows(), (QList<int> { 0, 1, 2 }));
}

void TestFrmArchive::rightClick()
{
    auto w = makeWindow(makeZip("r.zip"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    ArchiveList* l = w->lvwArchive();
    QWidget* viewport = l->reportView()->viewport();
    // rowRect is in the list's coordinates. The centre of the row is mapped into the report view's
    // viewport, where the mouse events are sent.
    auto centre = [&](int row) { return viewport->mapFrom(l, l->rowRect(row).center()); };

    // On an unselected row: exactly that row, and the popup.
    l->setSelected(0, true);
    // A right press on row 2 while row 0 is selected replaces the selection with row 2 alone and
    // opens the popup.
    QTest::mousePress(viewport, Qt::RightButton, {}, centre(2));
    QCOMPARE(l->selectedRows(), (QList<int> { 2 }));
    QVERIFY(w->mnuPopup()->isVisible());
    // The popup is hidden after each check, so the next isVisible check sees only what the next
    // press opened.
    w->mnuPopup()->hide();

    // On a selected row: the selection stays.
    l->setSelected(0, true);
    // With rows 0 and 2 selected, a right press on row 0, which is part of the selection, keeps
    // both rows and opens the popup.
    QTest::mousePress(viewport, Qt::RightButton, {}, centre(0));
    QCOMPARE(l->selectedRows(), (QList<int> { 0, 2 }));
    QVERIFY(w->mnuPopup()->isVisible());
    w->mnuPopup()->hide();

    // Below the rows, or with the left button: no popup.
    QTest::mousePress(viewport, Qt::RightButton, {}, QPoint(5, viewport->height() - 3));
    // A right press below the last row, or a left click on a row, opens no popup. The
    // below-the-rows press also leaves the selection as it was.
    QVERIFY(!w->mnuPopup()->isVisible());
    QCOMPARE(l->selectedRows(), (QList<int> { 0, 2 }));
    QTest::mousePress(viewport, Qt::LeftButton, {}, centre(1));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre(1));
    QVERIFY(!w->mnuPopup()->isVisible());

    // An ACE archive has no popup.
    Module1.ArchiveType = ArchiveAce;
    // With the kind set to ACE, a right press on a row opens no popup, and it selects nothing
    // either.
    l->clearSelection();
    QTest::mousePress(viewport, Qt::RightButton, {}, centre(1));
    QVERIFY(!w->mnuPopup()->isVisible());
    QVERIFY(l->selectedRows().isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Colours

void TestFrmArchive::colorsAppliedWhenFirstShown()
{
    // The colour file is written before the window loads. Its parent folder may not exist yet, so
    // it is created first.
    QDir().mkpath(QFileInfo(settings::ColorsPath()).absolutePath());
    QFile f(settings::ColorsPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("garbage 255\n"); // the background falls back on its own
    f.close();
    auto w = makeWindow();
    QCOMPARE(Module1.ListBackColor, DefaultListBackColor);
    // The background word cannot be read and falls back to its default, while the valid text value
    // 255 is kept.
    QCOMPARE(Module1.ListTextColor, 255);
    Module1.ListTextColor = 0xFF00; // after load, before the window shows
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Colour numbers store red in the low byte. 0xFF00 is therefore green, QColor(0, 255, 0), and
    // the default background shows as white.
    QCOMPARE(w->lvwArchive()->backColor(), QColor(Qt::white));
    QCOMPARE(w->lvwArchive()->textColor(), QColor(0, 255, 0));
    QCOMPARE(w->ListView()->textColor(), QColor(0, 255, 0));
    // Later activations do not apply them again.
    Module1.ListTextColor = 0xFF;
    // Hiding and showing again does not apply the changed ListTextColor, so the text stays green.
    w->hide();
    w->show();
    QCOMPARE(w->lvwArchive()->textColor(), QColor(0, 255, 0));
}

void TestFrmArchive::colorDialogCancelled()
{
    // A colour file written by hand: the two values are separated by a comma and the file has no
    // line end.
    QDir().mkpath(QFileInfo(settings::ColorsPath()).absolutePath());
    QFile f(settings::ColorsPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("255,-2147483640"); // written by hand, with a comma and no line end
    f.close();
    auto w = makeWindow();
    // A nullopt answer cancels the colour dialog.
    ui_.answerColor(std::nullopt);
    w->findChild<QAction*>("Mnu_CoulTXTFICH")->trigger();
    // The dialog opened on the system's text colour; the number is kept as a system colour.
    QCOMPARE(ui_.calls().back().color, w->lvwArchive()->reportView()->palette().color(QPalette::Text));
    // The second number in the file reads back as DefaultListTextColor. When that is the current
    // value, the dialog starts from the palette's text colour.
    QCOMPARE(Module1.ListTextColor, DefaultListTextColor);
    QCOMPARE(settings::ParseColors(readFile(settings::ColorsPath())), (settings::Colors { 255, DefaultListTextColor }));
    // Even though the dialog was cancelled, the file is written again in the normal form: a space
    // between the values and a CRLF line end. The first value, 255, shows as pure red.
    QCOMPARE(readFile(settings::ColorsPath()), QByteArray("255 -2147483640\r\n"));
    QCOMPARE(w->lvwArchive()->backColor(), QColor(255, 0, 0));
    QVERIFY(ui_.messages().empty());
}

void TestFrmArchive::colorDialogChosen()
{
    auto w = makeWindow();
    ui_.answerColor(QColor(0x12, 0x34, 0x56));
    w->findChild<QAction*>("Mnu_CoulFdFICH")->trigger();
    // The dialog starts from the current background, which by default shows as white.
    QCOMPARE(ui_.calls().back().color, QColor(Qt::white));
    // The chosen colour 0x12, 0x34, 0x56 is stored with red in the low byte, 0x563412. That is
    // 5649426 in decimal, the number written to the file.
    QCOMPARE(Module1.ListBackColor, 0x563412);
    QCOMPARE(readFile(settings::ColorsPath()), QByteArray("5649426 -2147483640\r\n"));
    QCOMPARE(w->lvwArchive()->backColor(), QColor(0x12, 0x34, 0x56));
    QCOMPARE(w->ListView()->backColor(), QColor(0x12, 0x34, 0x56));
    // The next start shows them.
    ResetModule1();
    // With Module1 reset, the colours can come only from the file, so a new window must load the
    // saved background.
    auto again = makeWindow();
    QCOMPARE(Module1.ListBackColor, 0x563412);
}

// ---------------------------------------------------------------------------------------------

void TestFrmArchive::closeArchive()
{
    const QString path = makeZip("c.zip");
    auto w = makeWindow(path);
    // The sort column is set before closing to show that close leaves it as it was.
    w->lvwArchive()->sortByColumn(1);
    w->findChild<QAction*>("Mnu_Fermer")->trigger();
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveNone));
    QCOMPARE(w->lvwArchive()->rowCount(), 0);
    QVERIFY(w->lvwArchive()->isHidden());
    // After close the title keeps its separator with nothing after it, the two panels are emptied,
    // and panel 3 keeps the version text.
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillpak - "));
    QVERIFY(w->panelText(1).isEmpty());
    QVERIFY(w->panelText(2).isEmpty());
    QCOMPARE(w->panelText(3), QStringLiteral("Quillpak 2.4.0"));
    // The rest stays: paths, the control's file, the sort.
    QCOMPARE(Module1.ZipArchivePath, path);
    // Close leaves the control's file name as it was, and keeps the path in Module1.
    QCOMPARE(w->zipCtl()->Filename(), path);
    QCOMPARE(w->lvwArchive()->sortColumn(), 1);

    // The RAR view closes as well.
    w->OuvrirRAR();
    // The RAR view is filled, and its reload button and password field are shown with text. Close
    // must hide and empty all of them.
    w->ListView()->addRow({ "x" });
    w->btnReload()->show();
    w->txtPassword()->show();
    w->txtPassword()->setText("secret");
    w->Mnu_Fermer_Click();
    QVERIFY(w->ListView()->isHidden());
    QCOMPARE(w->ListView()->rowCount(), 0);
    QVERIFY(w->btnReload()->isHidden());
    QVERIFY(w->txtPassword()->isHidden());
    QVERIFY(w->txtPassword()->text().isEmpty());
}

void TestFrmArchive::help()
{
    // The help page is looked for in the program folder. This empty temporary folder makes the
    // first attempt fail.
    QTemporaryDir program;
    SetProgramFolder(program.path());
    auto w = makeWindow();
    w->findChild<QAction*>("Mnu_Aide")->trigger();
    auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    // The missing page gives one warning naming its full path, and no URL is opened.
    QVERIFY(m[0].text.contains(program.path() + "/Quillpak.html"));
    QCOMPARE(m[0].icon, Icon::Exclamation);
    QVERIFY(ui_.urls().empty());

    // The page is copied from the sources. Toolbar button 7 then opens it as a local file URL,
    // with no new message.
    QVERIFY(QFile::copy(
        QStringLiteral(QUILL_SOURCE_DIR) + "/manager/help/Quillpak.html", program.path() + "/Quillpak.html"));
    w->toolbarButton(7)->trigger();
    QCOMPARE(ui_.urls().size(), size_t(1));
    QCOMPARE(ui_.urls()[0], QUrl::fromLocalFile(program.path() + "/Quillpak.html"));
    QCOMPARE(ui_.messages().size(), size_t(1));

    // The desktop has no viewer for it.
    ui_.answerUrl(false);
    // The URL open now reports failure, and a second message is shown.
    w->Mnu_Aide_Click();
    QCOMPARE(ui_.messages().size(), size_t(2));
}

void TestFrmArchive::webPages()
{
    // Both web pages are opened through the UI with their fixed URLs, and no message is shown.
    auto w = makeWindow();
    w->findChild<QAction*>("Mnu_AideEnLigne")->trigger();
    w->findChild<QAction*>("Mnu_Don")->trigger();
    QCOMPARE(ui_.urls().size(), size_t(2));
    QCOMPARE(ui_.urls()[0], QUrl(QLatin1String(OnlineHelpUrl)));
    QCOMPARE(ui_.urls()[1], QUrl(QLatin1String(DonationUrl)));
    QVERIFY(ui_.messages().empty());
}

void TestFrmArchive::errorInHandlerIsShown()
{
    // A file that starts like a ZIP archive and stops: the control raises an error.
    const QString bad = dir_.path() + "/bad.zip";
    // The file is written as raw bytes and nothing more is added after them.
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("PK\x03\x04\x14\x00");
    f.close();
    auto w = makeWindow();
    ui_.answerOpen({ bad });
    w->findChild<QAction*>("mnuOpen")->trigger();
    auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    // The control's error reaches the handler and is shown as one critical runtime error message.
    QVERIFY2(m[0].text.startsWith("Erreur d'exécution '"), qPrintable(m[0].text));
    QCOMPARE(m[0].icon, Icon::Critical);
    // The failed command leaves the gate idle and does not end the program.
    QVERIFY(!quitgate::IsBusy());
    QCOMPARE(ended_, 0);
    // The window carries on.
    const QString good = makeZip("good.zip");
    // The same window opens a valid archive afterwards, lists its three rows, and adds no message.
    ui_.answerOpen({ good });
    w->toolbarButton(1)->trigger();
    QCOMPARE(w->lvwArchive()->rowCount(), 3);
    QCOMPARE(ui_.messages().size(), size_t(1));

    // The same from the command line at start-up.
    ui_.clear();
    // A new window given the bad file on its command line reports the error once, as the open
    // command did.
    auto started = makeWindow(bad);
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].icon, Icon::Critical);
}

void TestFrmArchive::openCommandDeclinedCreationChangesNothing()
{
    auto w = makeWindow();
    w->OuvrirRAR();
    // The archive does not exist, so opening it offers to create a new ZIP archive.
    const QString fresh = dir_.path() + "/fresh.zip";
    ui_.answerOpen({ fresh });
    // Answering No leaves everything as before: the RAR view stays shown and the add form is not
    // asked for.
    ui_.answerMsgBox(quill::ui::Answer::No);
    w->mnuOpen_Click();
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].text, QStringLiteral("Créer une nouvelle archive fresh.zip ?"));
    QCOMPARE(m[0].title, QStringLiteral("Créer une Archive ZIP"));
    QCOMPARE(m[0].buttons, quill::ui::Buttons::YesNo);
    QCOMPARE(m[0].icon, Icon::Question);
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveRar));
    QVERIFY(!w->ListView()->isHidden());
    QVERIFY(w->lvwArchive()->isHidden());
    QCOMPARE(shown_[FormId::frmAdd], 0);

    // Yes: a new archive, the add dialog, then the (still empty) archive is listed.
    ui_.answerOpen({ fresh });
    // Answering Yes makes it a ZIP archive and shows the add form. The archive stays empty, so the
    // listing counts 0 files.
    ui_.answerMsgBox(quill::ui::Answer::Yes);
    w->mnuOpen_Click();
    QCOMPARE(shown_[FormId::frmAdd], 1);
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveZip));
    // On this path WorkFolder ends with a separator, unlike a start from the command line.
    QCOMPARE(Module1.WorkFolder, dir_.path() + "/");
    QCOMPARE(w->zipCtl()->Filename(), fresh);
    QVERIFY(w->ListView()->isHidden());
    QCOMPARE(w->panelText(1), QStringLiteral("0 fichier(s) "));

    // RAR and ACE cannot be created.
    ui_.clear();
    // A missing ACE file is refused instead of being offered for creation, and the kind stays ZIP.
    ui_.answerOpen({ dir_.path() + "/nope.ace" });
    w->mnuOpen_Click();
    QCOMPARE(ui_.messages().at(0).text, QStringLiteral("Ouverture des fichiers ACE uniquement !"));
    QCOMPARE(ui_.messages().at(0).title, QStringLiteral("Pas de création de fichier RAR"));
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveZip));
}

void TestFrmArchive::exitWhenIdle()
{
    auto w = makeWindow();
    w->show();
    // With nothing under way, exit takes the normal end once, never the forced one, and hides the
    // window.
    w->findChild<QAction*>("mnuExit")->trigger();
    QCOMPARE(ended_, 1);
    QCOMPARE(killed_, 0);
    QVERIFY(!w->isVisible());
}

void TestFrmArchive::closeDuringOperation()
{
    // An add of three files that yields between them, as the ZIP control does; the window is
    // closed while the first file is under way.
    auto w = makeWindow(makeZip("op.zip"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Names of the files the fake add finished, in order.
    QStringList written;
    // The fake add reports progress 33, 66 and 100 for its three files ((i + 1) * 100 / 3). It
    // lets events run between files and tries to close the window during the first file.
    SetFormShower(FormId::frmAdd, [&](const FormRequest& r) {
        const QStringList files { "one", "two", "three" };
        for (int i = 0; i < files.size(); ++i) {
            Q_EMIT r.archive->zipCtl()->OnZipProgress(qint16((i + 1) * 100 / 3), files[i]);
            // The results below require that the progress report of the next file, "two", ends the
            // program by force. Once killed_ is set, the fake add stops, as a process that was
            // ended would.
            if (killed_)
                return; // the process would be gone here
            QCoreApplication::processEvents();
            // close returns false, meaning the close is put off until the operation can end. A
            // failing QVERIFY here returns from the lambda only.
            if (i == 0)
                QVERIFY(!r.archive->close()); // put off
            written << files[i];
        }
        Q_EMIT r.archive->zipCtl()->OnZipComplete(qint32(written.size()));
    });
    w->toolbarButton(3)->trigger();
    // Only "one" was finished, and OnZipComplete was never sent. Both ends ran once: the normal
    // end and then the forced one.
    QCOMPARE(written, QStringList { "one" }); // the current file was finished, no other begun
    QCOMPARE(ended_, 1);
    QCOMPARE(killed_, 1);
    QVERIFY(!w->isVisible());
    QVERIFY(!quitgate::IsBusy());

    // When the operation's last file was under way, the program ends as the command returns.
    quitgate::Reset();
    // The gate is reset and its callbacks are installed again, as in init, before the second case.
    ended_ = killed_ = 0;
    quitgate::SetEnders([this] { ++ended_; }, [this] { ++killed_; });
    w->show();
    // This time the close is put off after the last progress report. No later report arrives, so
    // the program ends normally when the command returns, with no forced end.
    SetFormShower(FormId::frmAdd, [&](const FormRequest& r) {
        Q_EMIT r.archive->zipCtl()->OnZipProgress(100, "last");
        QVERIFY(!r.archive->close());
    });
    w->toolbarButton(3)->trigger();
    QCOMPARE(killed_, 0);
    QCOMPARE(ended_, 1);
}

// The window closed while a click on a header sorts a long list: the sort stops at its next turn
// of the event loop, the rows stay as they showed, and the program ends as the command returns.
void TestFrmArchive::closeDuringLongSort()
{
    // Rows whose first column runs backwards, so that a sort by it reverses them; each text costs
    // two microseconds, as a real archive's may, so that the sort lasts on any machine.
    class Backwards : public ArchiveList::RowSource
    {
    public:
        // 300000 rows, each text costing at least 2000 ns. A sort reads many texts, so it lasts
        // long enough for the timer below to fire during it.
        int rowCount() const override { return 300000; }
        QString text(int row, int column) const override
        {
            // A busy wait instead of a sleep, so the time is spent while the sort is running.
            QElapsedTimer spent;
            spent.start();
            while (spent.nsecsElapsed() < 2000) { }
            // Row r shows 1000000 - r padded to seven digits: row 0 is "1000000", row 1 is
            // "0999999" and row 299999 is "0700001". Sorting by text therefore reverses them.
            return column == 1 ? QStringLiteral("%1").arg(1000000 - row, 7, 10, QLatin1Char('0')) : QString();
        }
        // Each row's tag is its original index, so the final tags show whether any row moved.
        qint32 tag(int row) const override { return row; }
    };
    auto w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    ArchiveList* l = w->lvwArchive();
    l->show();
    // The rows come from the source object and are not added one by one.
    l->setRowSource(std::make_shared<Backwards>());
    bool putOff = false;
    // A zero-delay timer fires at the sort's first turn of the event loop. Its close must be put
    // off while the sort is running.
    QTimer::singleShot(0, w.get(), [&] { putOff = !w->close(); });
    // Sends the header click directly. The emit returns only after the sort has stopped.
    Q_EMIT l->columnClicked(1);
    QVERIFY(putOff);
    QCOMPARE(ended_, 1);
    QCOMPARE(killed_, 0);
    QVERIFY(!w->isVisible());
    QVERIFY(!quitgate::IsBusy());
    // Tags 0 and 299999 are still at the ends, so the stopped sort left the rows in their shown
    // order. Only a normal end took place.
    QCOMPARE(l->rowCount(), 300000);
    QCOMPARE(l->tag(0), 0);
    QCOMPARE(l->tag(299999), 299999);
}

// QTEST_MAIN provides main() for the test class. The moc include below is needed because a
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestFrmArchive)
#include "tst_frmarchive.moc"
