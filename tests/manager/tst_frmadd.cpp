// The add dialog: its design state and the two layouts, the file list (attributes, filter), the
// staging list (files, folder patterns, drops, removal), the folder tree, OK with an empty list,
// the ZIP add (files, a folder, the options, the arguments handed to the engine), the cabinet
// build (files and folders, stored, a pattern row, progress text), cancel, and errors.

#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/forms.h"
#include "manager/frmadd.h"
#include "manager/frmarchive.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "manager/settingsfiles.h"
#include "platform/cabinet/eccompress.h"
#include "platform/foldertree/foldertreeview.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

using quill::ui::Answer;
using quill::ui::Icon;
using quill::ui::ScriptedUi;

namespace
{

// Exercises the add dialog against real files and real archive tools, with a scripted UI capturing
// every message box. initTestCase builds one source tree under a temporary folder, with a hidden
// file, a read-only file and a two-level sub-folder. init resets the shared module state, the
// scripted UI, the form showers, the quit gate and the options file before every test.
// newZipWindow and newCabWindow load an archive window and point Module1 at a new archive in that
// folder; frmAdd is then built from the window's archive context, so OK writes there. Results are
// checked through external tools called by runTool, the window's list, the options file, or
// RecordingEngine, which captures the arguments the ZIP control passes for each file.
struct ToolResult {
    // Stays -1 when the tool did not start, did not finish in time or did not exit normally;
    // otherwise it is the exit code.
    int code = -1;
    QString out;
};

ToolResult runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // waitForFinished also returns false when the program cannot start, so a missing tool gives
    // the default result: code -1 and empty output.
    if (!p.waitForFinished(60000))
        return {};
    // Only standard output is read; anything the tool writes to standard error is dropped.
    return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()) };
}

// Entry names of a ZIP archive, as zipinfo lists them.
QStringList zipNames(const QString& zip)
{
    const ToolResult r = runTool("zipinfo", { "-1", zip });
    // A single marker entry instead of an empty list, so a failed listing can never match an
    // expected empty list and shows up in the comparison output.
    if (r.code != 0)
        return { QStringLiteral("<zipinfo failed>") };
    QStringList names = r.out.split('\n', Qt::SkipEmptyParts);
    // Sorted so comparisons do not depend on the order entries were written in. The sort is
    // case-sensitive, so 'L' (76) sorts before 'a' (97), and LongFileName1.txt comes first in
    // zipAddFolder.
    names.sort();
    return names;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    // True only when the file opened and every byte was written; a short write counts as failure.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Records what the ZIP control hands to the engine, and accepts every file.
class RecordingEngine : public quill::ZipEngine
{
public:
    // One record for each AddFile call, holding the arguments as the control passed them.
    struct Call {
        std::string file;
        int32_t storePathInfo, useDos83, action, level;
    };
    // Kept in call order; zipArguments reads it after OK.
    std::vector<Call> calls;

    void BeginBatch(const std::string&) override { }
    // The batch hooks do nothing and commit reports success, so only the AddFile arguments matter
    // to the tests that use this engine.
    bool CommitBatch(std::string*) override { return true; }
    void AbandonBatch() override { }
    int16_t AddFile(const std::string&, const std::string& file, int32_t storePathInfo, int32_t useDos83,
        int32_t action, int32_t level) override
    {
        calls.push_back({ file, storePathInfo, useDos83, action, level });
        return 1;
    }
    int16_t ExtractFile(
        const std::string&, const std::string&, const std::string&, int32_t, int32_t, int32_t, int32_t) override
    {
        return 0;
    }
    int16_t DeleteFile(const std::string&, const std::string&, int32_t) override { return 0; }
};

} // namespace

// Each slot is one QtTest case; a slot ending in _data supplies rows to the slot of the same name
// without that suffix.
class TestFrmAdd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void designState();
    void activation_data();
    void activation();
    void fileListAttributes();
    void fileListFilter_data();
    void fileListFilter();
    void stagingRows();
    void removingRows();
    void dropping();
    void treeChange();
    void currentFolderRule();
    void okWithEmptyList();
    void zipAddFiles();
    void zipAddFolder();
    void zipOptions_data();
    void zipOptions();
    void zipArguments_data();
    void zipArguments();
    void zipAddError();
    void zipAddReport();
    void cancelLeavesNothing();
    void cabinetBuild();
    void cabinetStored();
    void cabinetPatternRowFails();
    void progressCaption_data();
    void progressCaption();
    void openCommandCreatesZip();

private:
    // The archive window with a new, empty ZIP archive, as the open command leaves it.
    std::unique_ptr<frmArchive> newZipWindow(const QString& name);
    // Like newZipWindow, but no archive file is created, so the cabinet exists only after a
    // successful build, which cabinetPatternRowFails relies on.
    std::unique_ptr<frmArchive> newCabWindow(const QString& name);
    // The file list row of a name; -1 when it is not shown.
    static int rowOf(FileListBox* list, const QString& name);
    // Adds to the current selection without clearing it. QVERIFY2 inside a helper returns only
    // from the helper; the calling test keeps running but is already marked failed, with the
    // missing name as the message.
    static void selectFiles(frmAdd& d, const QStringList& names);

    PrivateHome home_;
    // Holds the source tree and every archive the tests create.
    QTemporaryDir dir_;
    ScriptedUi ui_;
    QString src_; // source files: a.txt, b.txt, LongFileName1.txt, .hidden, ro.txt, sub/c.txt
};

void TestFrmAdd::initTestCase()
{
    QVERIFY(dir_.isValid());
    quill::ui::setCurrent(&ui_);
    src_ = dir_.path() + "/src";
    // mkpath creates sub and sub/deeper in one call; deeper lets the cabinet build show that a
    // dropped folder takes its sub-folders along.
    QVERIFY(QDir().mkpath(src_ + "/sub/deeper"));
    QVERIFY(writeFile(src_ + "/a.txt", "alpha alpha alpha alpha"));
    QVERIFY(writeFile(src_ + "/b.txt", "bravo"));
    QVERIFY(writeFile(src_ + "/LongFileName1.txt", "a long name"));
    QVERIFY(writeFile(src_ + "/.hidden", "hidden"));
    QVERIFY(writeFile(src_ + "/ro.txt", "read only"));
    // Read permission only, so the read-only box in fileListAttributes has a file to hide.
    QVERIFY(QFile::setPermissions(src_ + "/ro.txt", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QVERIFY(writeFile(src_ + "/sub/c.txt", "charlie"));
    QVERIFY(writeFile(src_ + "/sub/deeper/d.txt", "delta"));
}

void TestFrmAdd::init()
{
    ResetModule1();
    ui_.clear();
    ClearFormShowers();
    quitgate::Reset();
    // Every test starts without an options file, so tests that expect it to exist or to be absent
    // see only their own writes.
    QFile::remove(settings::OptionsPath());
}

void TestFrmAdd::cleanup()
{
    ClearFormShowers();
}

std::unique_ptr<frmArchive> TestFrmAdd::newZipWindow(const QString& name)
{
    const QString path = dir_.path() + "/" + name;
    // Data-driven tests reuse one archive name across rows (zipOptions uses options.zip four
    // times), so the file a previous row left behind is removed first.
    QFile::remove(path);
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    // Set after Form_Load, so whatever Form_Load left in Module1 is replaced by the new archive
    // and the source folder.
    Module1.ArchiveType = ArchiveZip;
    Module1.ZipArchivePath = path;
    Module1.ZipArchiveName = name;
    Module1.WorkFolder = src_;
    w->zipCtl()->setFilename(path); // leaves the empty file that the add replaces
    return w;
}

std::unique_ptr<frmArchive> TestFrmAdd::newCabWindow(const QString& name)
{
    const QString path = dir_.path() + "/" + name;
    QFile::remove(path);
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ArchiveType = ArchiveCab;
    Module1.CabArchivePath = path;
    Module1.CabArchiveName = name;
    Module1.WorkFolder = src_;
    return w;
}

int TestFrmAdd::rowOf(FileListBox* list, const QString& name)
{
    // indexOf returns -1 for a name the list does not show, which selectFiles turns into a
    // failure.
    return int(list->fileNames().indexOf(name));
}

void TestFrmAdd::selectFiles(frmAdd& d, const QStringList& names)
{
    for (const QString& n : names) {
        const int row = rowOf(d.filListing(), n);
        QVERIFY2(row >= 0, qPrintable(n));
        d.filListing()->item(row)->setSelected(true);
    }
}

void TestFrmAdd::designState()
{
    frmAdd d;
    QCOMPARE(d.windowTitle(), QStringLiteral("Quillpak - Ajouter des Fichiers/Dossiers"));
    // Every control is there under its name.
    for (const char* name : { "Tree1", "filListing", "Frame5", "Check1", "Check2", "Check3", "Check4", "Check5",
             "Label1", "Text1", "Command1", "cmdAddFile", "cmdAddFolder", "lblSelected", "lstAdd", "Label3", "Frame3",
             "cboAction", "chkDOS83", "chkDirNames", "CompressCheck", "Frame1", "sldCompression", "lblStore",
             "lblNormal", "lblMax", "Frame4", "Label2", "ProgressBar1", "CompressControl", "cmdOK", "cmdCancel" })
        QVERIFY2(d.findChild<QObject*>(QLatin1String(name)), name);

    QCOMPARE(d.filListing()->toolTip(), QStringLiteral("Double-Clic pour ajouter un fichier"));
    QCOMPARE(d.filListing()->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(d.Frame5()->title(), QStringLiteral("Affichage attributs de fichiers"));
    // Captions and ticks of Check(1) to Check(5) in index order; Check is counted from 1, hence
    // boxes[i - 1].
    const struct {
        const char* caption;
        bool checked;
    } boxes[] = { { "Archive", true }, { "Système", false }, { "Caché", false }, { "Lecture seule", true },
        { "Normal", true } };
    for (int i = 1; i <= 5; ++i) {
        QCOMPARE(d.Check(i)->text(), QString::fromUtf8(boxes[i - 1].caption));
        QCOMPARE(d.Check(i)->isChecked(), boxes[i - 1].checked);
    }
    QCOMPARE(d.Label1()->text(), QStringLiteral("Filtre de sélection :"));
    QCOMPARE(d.Text1()->text(), QStringLiteral("*.*"));
    QCOMPARE(d.Command1()->text(), QStringLiteral("Tout sélectionner"));
    QCOMPARE(d.cmdAddFile()->text(), QStringLiteral("&Ajouter fichier(s)"));
    QCOMPARE(d.cmdAddFile()->toolTip(), QStringLiteral("Ajoute les fichiers sélectionnées à l'archive"));
    QCOMPARE(d.cmdAddFolder()->text(), QStringLiteral("Ajouter un dossier"));
    QCOMPARE(d.cmdAddFolder()->toolTip(), QStringLiteral("Ajoute tous les fichiers du dossier en cours à l'archive"));
    QCOMPARE(d.lblSelected()->text(), QStringLiteral("Fichiers ajoutés à l'archive"));
    QCOMPARE(d.lstAdd()->toolTip(), QStringLiteral("<Suppr> pour effacer un fichier - Accepte Drag&Drop"));
    QCOMPARE(d.lstAdd()->count(), 0);
    QVERIFY(d.lstAdd()->acceptDrops());
    QCOMPARE(d.Label3()->text(), QString());
    QCOMPARE(d.Frame3()->title(), QStringLiteral("Options"));
    QCOMPARE(d.chkDOS83()->text(), QStringLiteral("Noms de fichier court Format  &8.3"));
    QCOMPARE(d.chkDirNames()->text(), QStringLiteral("&Enregistrer les noms de dossiers"));
    QCOMPARE(d.CompressCheck()->text(), QStringLiteral("Utiliser la compression CAB "));
    QVERIFY(d.CompressCheck()->isChecked());
    QCOMPARE(d.Frame1()->title(), QStringLiteral("Taux de compression "));
    QCOMPARE(d.sldCompression()->minimum(), 0);
    QCOMPARE(d.sldCompression()->maximum(), 9);
    QCOMPARE(d.sldCompression()->value(), 5);
    QCOMPARE(d.findChild<QLabel*>("lblStore")->text(), QStringLiteral("Mini"));
    QCOMPARE(d.findChild<QLabel*>("lblNormal")->text(), QStringLiteral("Normal"));
    QCOMPARE(d.findChild<QLabel*>("lblMax")->text(), QStringLiteral("Maxi"));
    QCOMPARE(d.Frame4()->title(), QStringLiteral("Compression"));
    QCOMPARE(d.Label2()->text(), QStringLiteral("Compression en cours..."));
    QCOMPARE(d.ProgressBar1()->minimum(), 0);
    QCOMPARE(d.ProgressBar1()->maximum(), 100);
    QVERIFY(d.ProgressBar1()->isHidden());
    QCOMPARE(d.cmdOK()->text(), QStringLiteral("&OK"));
    QCOMPARE(d.cmdOK()->toolTip(), QStringLiteral("Appliquer aux fichiers sélectionnées"));
    QVERIFY(d.cmdOK()->isEnabled());
    QCOMPARE(d.cmdCancel()->text(), QStringLiteral("Annuler"));
    QCOMPARE(d.cmdCancel()->toolTip(), QStringLiteral("Fermer Ajout de fichiers"));
    QVERIFY(d.CompressControl()->CabinetPath().isEmpty());
    QCOMPARE(d.CompressControl()->CabSourceList().Count(), 0);

    // The actions: texts in this order, each carrying the value the ZIP control takes.
    QCOMPARE(d.cboAction()->count(), 3);
    QCOMPARE(d.cboAction()->currentIndex(), 0);
    const QStringList texts { QStringLiteral("Ajouter (et remplacer) fichiers"),
        QStringLiteral("Mise à jour des fichiers (et ajouter)"), QStringLiteral("Rafraîchir fichiers(existants)") };
    // The stored value is not the row index: row 0 carries 1, row 1 carries 3, row 2 carries 2,
    // and zipArguments checks that the same values reach the engine.
    const int values[] = { 1, 3, 2 };
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(d.cboAction()->itemText(i), texts[i]);
        QCOMPARE(d.cboAction()->itemData(i).toInt(), values[i]);
    }
}

void TestFrmAdd::activation_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("zipLayout");
    QTest::newRow("zip") << int(ArchiveZip) << true;
    QTest::newRow("cab") << int(ArchiveCab) << false;
}

void TestFrmAdd::activation()
{
    QFETCH(int, type);
    QFETCH(bool, zipLayout);
    Module1.ArchiveType = qint16(type);
    Module1.OptDOS83 = 1;
    Module1.OptDirNames = 0;
    Module1.ListBackColor = 0x0000FF; // red
    Module1.ListTextColor = 0x00FF00; // green
    Module1.WorkFolder = src_;
    frmAdd d;
    d.show();

    // isVisibleTo(&d) checks which layout the archive type chose, whichever frame is involved.
    QCOMPARE(d.Frame1()->isVisibleTo(&d), zipLayout);
    QCOMPARE(d.Frame4()->isVisibleTo(&d), !zipLayout);
    QCOMPARE(d.chkDOS83()->isVisibleTo(&d), zipLayout);
    QCOMPARE(d.chkDirNames()->isVisibleTo(&d), zipLayout);
    QCOMPARE(d.cboAction()->isVisibleTo(&d), zipLayout);
    QCOMPARE(d.CompressCheck()->isVisibleTo(&d), !zipLayout);
    QVERIFY(d.ProgressBar1()->isHidden()); // only once a build starts

    QVERIFY(d.chkDOS83()->isChecked());
    QVERIFY(!d.chkDirNames()->isChecked());
    for (QWidget* w : { static_cast<QWidget*>(d.filListing()), static_cast<QWidget*>(d.lstAdd()),
             static_cast<QWidget*>(d.Text1()), static_cast<QWidget*>(d.cboAction()) }) {
        // The colour values are read with red in the low byte, so 0x0000FF becomes QColor(255, 0,
        // 0) and 0x00FF00 becomes QColor(0, 255, 0); all four widgets must take both.
        QCOMPARE(w->palette().color(QPalette::Base), QColor(255, 0, 0));
        QCOMPARE(w->palette().color(QPalette::Text), QColor(0, 255, 0));
    }

    // The tree and the file list open on the work folder, which becomes the current one.
    QCOMPARE(d.Tree1()->SelectedFolderPath(), src_);
    QCOMPARE(Module1.CurrentFolder, src_);
    QCOMPARE(d.filListing()->Path(), src_);
}

void TestFrmAdd::fileListAttributes()
{
    Module1.ArchiveType = ArchiveZip;
    Module1.WorkFolder = src_;
    frmAdd d;
    d.show();
    FileListBox* list = d.filListing();
    // By name without regard to case; no folder, no hidden file by default.
    QCOMPARE(list->fileNames(), (QStringList { "a.txt", "b.txt", "LongFileName1.txt", "ro.txt" }));

    d.Check(3)->click(); // hidden files too
    QVERIFY(list->Hidden());
    QVERIFY(list->fileNames().contains(".hidden"));
    d.Check(3)->click();
    QVERIFY(!list->fileNames().contains(".hidden"));

    d.Check(4)->click(); // no read-only file
    QVERIFY(!list->ReadOnly());
    QCOMPARE(list->fileNames(), (QStringList { "a.txt", "b.txt", "LongFileName1.txt" }));
    d.Check(4)->click();

    // Plain files show while Archive or Normal is ticked; read-only ones still with their own box.
    d.Check(1)->click();
    // With Archive unticked, Normal alone still admits all four plain files.
    QCOMPARE(list->fileNames().size(), 4);
    d.Check(5)->click();
    // With Archive and Normal both off, only ro.txt remains, through the read-only box.
    QCOMPARE(list->fileNames(), QStringList { "ro.txt" });
    d.Check(2)->click(); // no file here carries the system attribute
    QVERIFY(list->System());
    QCOMPARE(list->fileNames(), QStringList { "ro.txt" });
}

void TestFrmAdd::fileListFilter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("shown");
    const QStringList all { "a.txt", "b.txt", "LongFileName1.txt", "ro.txt" };
    // '?' stands for exactly one character and case is ignored, so a.txt and b.txt match while
    // ro.txt, with two characters, does not.
    QTest::newRow("one pattern") << "?.TXT"
                                 << "?.TXT" << QStringList { "a.txt", "b.txt" };
    // The text is split on ';' and each part trimmed: a* takes a.txt and long* takes
    // LongFileName1.txt regardless of case.
    QTest::newRow("several") << "a*; long*"
                             << "a*; long*" << QStringList { "a.txt", "LongFileName1.txt" };
    QTest::newRow("nothing matches") << "*.zip"
                                     << "*.zip" << QStringList {};
    // Square brackets are taken literally, so no file named '[ab].txt' exists and nothing shows.
    QTest::newRow("brackets are plain") << "[ab].txt"
                                        << "[ab].txt" << QStringList {};
    // A pattern with a folder part falls back to *.*, and all four files show, while the box still
    // keeps the typed text.
    QTest::newRow("a folder part is refused") << "sub/*.txt"
                                              << "*.*" << all;
    QTest::newRow("empty is refused") << ""
                                      << "*.*" << all;
    // Only separators leave no usable pattern, so the same fallback as the empty text applies.
    QTest::newRow("only separators") << " ; ;"
                                     << "*.*" << all;
}

void TestFrmAdd::fileListFilter()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QStringList, shown);
    Module1.WorkFolder = src_;
    frmAdd d;
    d.show();
    d.Text1()->setText(text);
    QCOMPARE(d.Text1()->text(), text); // the box keeps what was typed
    // Pattern() is what the list actually applies, which can differ from the text in the box.
    QCOMPARE(d.filListing()->Pattern(), pattern);
    QCOMPARE(d.filListing()->fileNames(), shown);
}

void TestFrmAdd::stagingRows()
{
    Module1.ArchiveType = ArchiveZip;
    Module1.WorkFolder = src_;
    frmAdd d;
    d.show();
    // Selected files go over, in list order, and lose their selection.
    selectFiles(d, { "b.txt", "a.txt" });
    d.cmdAddFile()->click();
    // b.txt was selected before a.txt, but the rows follow the list's order, each as a full path
    // under src_.
    QCOMPARE(d.stagedRows(), (QStringList { src_ + "/a.txt", src_ + "/b.txt" }));
    QVERIFY(d.filListing()->selectedItems().isEmpty());
    // The same file again: a second identical row. A double click does the same as the button.
    selectFiles(d, { "a.txt" });
    d.filListing_DblClick();
    QCOMPARE(d.stagedRows().count(src_ + "/a.txt"), 2);
    // Select all, then the current folder as a pattern.
    d.Command1()->click();
    QCOMPARE(d.filListing()->selectedItems().size(), d.filListing()->count());
    d.cmdAddFolder()->click();
    QCOMPARE(d.stagedRows().last(), src_ + "/*.*");
    QCOMPARE(d.stagedRows().size(), 4);

    // A click on a row shows its text.
    const QRect r = d.lstAdd()->visualItemRect(d.lstAdd()->item(1));
    // Clicked through the viewport at the row's centre, so the real click handling runs rather
    // than a direct call.
    QTest::mouseClick(d.lstAdd()->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(d.Label3()->text(), src_ + "/b.txt");
}

void TestFrmAdd::removingRows()
{
    frmAdd d;
    d.show();
    // Rows are put straight into the list, bypassing the add buttons, so removal is tested on its
    // own.
    d.lstAdd()->addItems({ "r1", "r2", "r3", "r4", "r5", "r6" });
    // Nothing selected: nothing goes.
    QTest::keyClick(d.lstAdd(), Qt::Key_Delete);
    QCOMPARE(d.lstAdd()->count(), 6);
    // Rows 2 and 5 go; the others keep their order.
    d.lstAdd()->clearSelection();
    d.lstAdd()->item(1)->setSelected(true);
    d.lstAdd()->item(4)->setSelected(true);
    QTest::keyClick(d.lstAdd(), Qt::Key_Delete);
    QCOMPARE(d.stagedRows(), (QStringList { "r1", "r3", "r4", "r6" }));
    // Backspace too; other keys do nothing.
    d.lstAdd()->clearSelection();
    d.lstAdd()->item(0)->setSelected(true);
    QTest::keyClick(d.lstAdd(), Qt::Key_A);
    // Key A left the selected row in place.
    QCOMPARE(d.lstAdd()->count(), 4);
    d.lstAdd()->clearSelection();
    d.lstAdd()->item(0)->setSelected(true);
    // Backspace removes r1 from r1, r3, r4, r6.
    QTest::keyClick(d.lstAdd(), Qt::Key_Backspace);
    QCOMPARE(d.stagedRows(), (QStringList { "r3", "r4", "r6" }));
    // A click on an empty list changes nothing.
    d.lstAdd()->clear();
    d.Label3()->setText("before");
    // Called directly because an empty list has no row to click.
    d.lstAdd_Click();
    QCOMPARE(d.Label3()->text(), QStringLiteral("before"));
}

void TestFrmAdd::dropping()
{
    frmAdd d;
    d.show();
    QWidget* target = d.lstAdd()->viewport();
    const QPoint at = target->rect().center();

    // Sends enter and then drop straight to the viewport, without a real drag. The drop is sent
    // even when enter was refused, so the list must also refuse it at the drop.
    auto drop = [&](QMimeData* data) {
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        const bool entered = enter.isAccepted();
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &dropEvent);
        // Taken data is copied, never moved away from where it came.
        return entered && dropEvent.isAccepted() && dropEvent.dropAction() == Qt::CopyAction;
    };

    // Text that is not a list of files is refused.
    QMimeData text;
    text.setText(src_ + "/a.txt");
    QVERIFY(!drop(&text));
    QCOMPARE(d.lstAdd()->count(), 0);
    // Addresses that are no local files neither.
    QMimeData web;
    web.setUrls({ QUrl("https://example.org/a.txt") });
    QVERIFY(!drop(&web));
    QCOMPARE(d.lstAdd()->count(), 0);

    // Files and folders alike, in the order given; a folder loses its trailing separator.
    QMimeData files;
    files.setUrls({ QUrl::fromLocalFile(src_ + "/b.txt"), QUrl::fromLocalFile(src_ + "/sub/"),
        QUrl::fromLocalFile(src_ + "/a.txt") });
    QVERIFY(drop(&files));
    QCOMPARE(d.stagedRows(), (QStringList { src_ + "/b.txt", src_ + "/sub", src_ + "/a.txt" }));
}

void TestFrmAdd::treeChange()
{
    Module1.ArchiveType = ArchiveZip;
    Module1.WorkFolder = src_;
    frmAdd d;
    d.show();
    // show() has already made the work folder current, before any tree change.
    QCOMPARE(Module1.CurrentFolder, src_);
    // The top node is no folder: OK goes off, the current folder is empty, the file list keeps
    // its folder, and adding the current folder adds nothing.
    d.Tree1()->setCurrentItem(d.Tree1()->topLevelItem(0));
    QVERIFY(d.Tree1()->SelectedFolderPath().isEmpty());
    QVERIFY(!d.cmdOK()->isEnabled());
    QCOMPARE(Module1.CurrentFolder, QString());
    QCOMPARE(d.filListing()->Path(), src_);
    d.cmdAddFolder()->click();
    QCOMPARE(d.lstAdd()->count(), 0);
    // A real folder again.
    d.Tree1()->setSelectedFolderPath(src_ + "/sub");
    QVERIFY(d.cmdOK()->isEnabled());
    QCOMPARE(Module1.CurrentFolder, src_ + "/sub");
    QCOMPARE(d.filListing()->fileNames(), QStringList { "c.txt" });
    d.cmdAddFolder()->click();
    QCOMPARE(d.stagedRows(), QStringList { src_ + "/sub/*.*" });
}

void TestFrmAdd::currentFolderRule()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(!documents.isEmpty());
    // A bare 'mes documents', in any case, maps to the platform's documents folder; a full path
    // that merely ends in that name is returned as given.
    QCOMPARE(frmAdd::CurrentFolderFor("mes documents"), documents);
    QCOMPARE(frmAdd::CurrentFolderFor("MES Documents"), documents);
    QCOMPARE(frmAdd::CurrentFolderFor("/home/x/mes documents"), QStringLiteral("/home/x/mes documents"));
    QCOMPARE(frmAdd::CurrentFolderFor(src_), src_);
    QCOMPARE(frmAdd::CurrentFolderFor(QString()), QString());
}

void TestFrmAdd::okWithEmptyList()
{
    Module1.ArchiveType = ArchiveZip;
    Module1.WorkFolder = src_;
    frmAdd d;
    d.show();
    d.chkDOS83()->setChecked(true);
    d.sldCompression()->setValue(2);
    d.cmdOK()->click();
    // The options were saved first; the message; the dialog stays as it was.
    QCOMPARE(Module1.OptDOS83, qint16(1));
    QCOMPARE(Module1.OptDirNames, qint16(0));
    QFile f(settings::OptionsPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Read back through the program's own parser, so the file's format is checked as well as its
    // presence.
    QCOMPARE(settings::ParseOptions(f.readAll()).OptDOS83, qint16(1));
    QCOMPARE(ui_.messages().size(), size_t(1));
    const auto m = ui_.messages().front();
    QCOMPARE(m.text, QStringLiteral("Impossible d'effectuer l'opération ou pas de fichier sélectionné !"));
    QCOMPARE(m.title, QStringLiteral("Quillpak v2.4.0"));
    QCOMPARE(m.icon, Icon::Information);
    QVERIFY(d.isVisible());
    // The slider and the box keep their values, so the user can stage files and press OK again.
    QCOMPARE(d.sldCompression()->value(), 2);
    QVERIFY(d.chkDOS83()->isChecked());
}

void TestFrmAdd::zipAddFiles()
{
    auto w = newZipWindow("files.zip");
    const QString zip = Module1.ZipArchivePath;
    // newZipWindow leaves an empty file; size 0 shows that nothing was added yet.
    QCOMPARE(QFileInfo(zip).size(), 0);
    frmAdd d(w->archiveContext());
    d.show();
    // Ticked and then unticked, so the final state, no folder names, comes from a change rather
    // than from the default.
    d.chkDirNames()->setChecked(true);
    d.chkDirNames()->setChecked(false);
    selectFiles(d, { "a.txt", "b.txt" });
    d.cmdAddFile()->click();
    d.cmdOK()->click();

    QVERIFY(!d.isVisible());
    QVERIFY(ui_.messages().empty());
    // unzip -tq exits with 0 only when every entry tests fine.
    QCOMPARE(runTool("unzip", { "-tq", zip }).code, 0);
    QCOMPARE(zipNames(zip), (QStringList { "a.txt", "b.txt" }));
    // The archive window listed the new archive; the tree's folder is the next opening's.
    QCOMPARE(w->lvwArchive()->rowCount(), 2);
    QCOMPARE(Module1.WorkFolder, src_);
    QVERIFY(QFile::exists(settings::OptionsPath()));

    // A second add of the same file replaces its entry.
    frmAdd again(w->archiveContext());
    again.show();
    QCOMPARE(again.Tree1()->SelectedFolderPath(), src_);
    selectFiles(again, { "a.txt", "ro.txt" });
    again.cmdAddFile()->click();
    again.cmdOK()->click();
    QCOMPARE(runTool("unzip", { "-tq", zip }).code, 0);
    // a.txt appears once although it was added twice, because its entry was replaced; ro.txt joins
    // the archive.
    QCOMPARE(zipNames(zip), (QStringList { "a.txt", "b.txt", "ro.txt" }));
}

void TestFrmAdd::zipAddFolder()
{
    auto w = newZipWindow("folder.zip");
    const QString zip = Module1.ZipArchivePath;
    frmAdd d(w->archiveContext());
    d.show();
    d.cmdAddFolder()->click();
    QCOMPARE(d.stagedRows(), QStringList { src_ + "/*.*" });
    d.cmdOK()->click();
    // The folder's files, without its sub-folders and hidden files.
    QCOMPARE(runTool("unzip", { "-tq", zip }).code, 0);
    // The order comes from zipNames' case-sensitive sort, not from the order of the add.
    QCOMPARE(zipNames(zip), (QStringList { "LongFileName1.txt", "a.txt", "b.txt", "ro.txt" }));
    QCOMPARE(w->lvwArchive()->rowCount(), 4);
}

void TestFrmAdd::zipOptions_data()
{
    QTest::addColumn<bool>("dos83");
    QTest::addColumn<bool>("paths");
    QTest::addColumn<QString>("nameEnd"); // how the long name's entry ends
    QTest::addColumn<bool>("hasFolder");
    QTest::newRow("plain") << false << false << "LongFileName1.txt" << false;
    // 8.3 shortens LongFileName1.txt to LONGFI~1.TXT; with paths the entry also carries the
    // folders, and with both the folder names are shortened and upper-cased as well.
    QTest::newRow("8.3") << true << false << "LONGFI~1.TXT" << false;
    QTest::newRow("paths") << false << true << "/src/LongFileName1.txt" << true;
    QTest::newRow("8.3 and paths") << true << true << "/SRC/LONGFI~1.TXT" << true;
}

void TestFrmAdd::zipOptions()
{
    QFETCH(bool, dos83);
    QFETCH(bool, paths);
    QFETCH(QString, nameEnd);
    QFETCH(bool, hasFolder);
    auto w = newZipWindow("options.zip");
    const QString zip = Module1.ZipArchivePath;
    frmAdd d(w->archiveContext());
    d.show();
    d.chkDOS83()->setChecked(dos83);
    d.chkDirNames()->setChecked(paths);
    selectFiles(d, { "LongFileName1.txt" });
    d.cmdAddFile()->click();
    d.cmdOK()->click();

    QCOMPARE(runTool("unzip", { "-tq", zip }).code, 0);
    const QStringList names = zipNames(zip);
    QCOMPARE(names.size(), 1);
    QVERIFY2(names[0].endsWith(nameEnd), qPrintable(names[0]));
    QCOMPARE(names[0].contains('/'), hasFolder);
    // Only here is the whole name known: the absolute source path without its leading slash, e.g.
    // src_ '/tmp/x/src' gives 'tmp/x/src/LongFileName1.txt'.
    if (paths && !dos83)
        QCOMPARE(names[0], src_.mid(1) + "/LongFileName1.txt");
    // The two options went to the options file.
    QCOMPARE(Module1.OptDOS83, qint16(dos83));
    QCOMPARE(Module1.OptDirNames, qint16(paths));
    QFile f(settings::OptionsPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const settings::Options o = settings::ParseOptions(f.readAll());
    QCOMPARE(o.OptDOS83, qint16(dos83));
    QCOMPARE(o.OptDirNames, qint16(paths));
}

void TestFrmAdd::zipArguments_data()
{
    QTest::addColumn<int>("actionRow");
    QTest::addColumn<int>("level"); // -1: the slider untouched
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("expectedLevel");
    // Row 0 carries action 1, and the untouched slider gives 5, its design value.
    QTest::newRow("first row, slider untouched") << 0 << -1 << 1 << 5;
    QTest::newRow("second row") << 1 << -1 << 3 << 5;
    // Row 2 carries action 2, and the slider at its minimum sends level 0.
    QTest::newRow("third row, slider at its left end") << 2 << 0 << 2 << 0;
    QTest::newRow("slider at its right end") << 0 << 9 << 1 << 9;
}

void TestFrmAdd::zipArguments()
{
    QFETCH(int, actionRow);
    QFETCH(int, level);
    QFETCH(int, action);
    QFETCH(int, expectedLevel);
    auto w = newZipWindow("args.zip");
    RecordingEngine engine;
    // From here, the control's AddFile calls go to engine and are recorded.
    w->zipCtl()->setEngine(&engine);
    frmAdd d(w->archiveContext());
    d.show();
    d.cboAction()->setCurrentIndex(actionRow);
    if (level >= 0)
        d.sldCompression()->setValue(level);
    d.chkDOS83()->setChecked(true);
    selectFiles(d, { "a.txt" });
    d.cmdAddFile()->click();
    selectFiles(d, { "a.txt" });
    d.cmdAddFile()->click();
    d.cmdOK()->click();
    // engine is declared after w and is destroyed before it, so the control is detached from it
    // first.
    w->zipCtl()->setEngine(nullptr);

    // Both identical rows reach the engine.
    QCOMPARE(engine.calls.size(), size_t(2));
    for (const auto& c : engine.calls) {
        QCOMPARE(QString::fromStdString(c.file), src_ + "/a.txt");
        QCOMPARE(c.action, action);
        QCOMPARE(c.level, expectedLevel);
        // A ticked 8.3 box reaches the engine as -1; folder names, left unticked, arrive as 0.
        QCOMPARE(c.useDos83, -1);
        QCOMPARE(c.storePathInfo, 0);
    }
}

void TestFrmAdd::zipAddReport()
{
    // Files dropped on the list that cannot be added: a pipe, and a file removed before OK. The
    // others are added, and one box names each file left out with why.
    auto w = newZipWindow("report.zip");
    const QString zip = Module1.ZipArchivePath;
    const QString pipe = dir_.path() + "/tube";
    const QString gone = dir_.path() + "/parti.txt";
    // mkfifo returns 0 on success; the pipe is a file-system entry that is not a regular file.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QVERIFY(writeFile(gone, "x"));
    frmAdd d(w->archiveContext());
    d.show();
    QWidget* target = d.lstAdd()->viewport();
    const QPoint at = target->rect().center();
    QMimeData files;
    files.setUrls({ QUrl::fromLocalFile(src_ + "/a.txt"), QUrl::fromLocalFile(pipe), QUrl::fromLocalFile(gone) });
    // The drop is sent by hand with only the copy action, as in dropping().
    QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &files, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    // All three rows are staged: nothing about the files is checked at drop time.
    QCOMPARE(d.lstAdd()->count(), 3);
    // Removed after staging, so the failure shows only when OK reads the file.
    QVERIFY(QFile::remove(gone));
    d.cmdOK()->click();

    QCOMPARE(ui_.messages().size(), size_t(1));
    const auto m = ui_.messages().front();
    QCOMPARE(m.title, QStringLiteral("Ajout de fichiers"));
    // The count is the failed rows over the staged rows: the pipe and the removed file out of
    // three.
    QVERIFY2(m.text.startsWith(QStringLiteral("2 sur 3 fichiers n'ont pas été traités")), qPrintable(m.text));
    QVERIFY2(m.text.contains(pipe + QStringLiteral(" : refusé : n'est pas un fichier ordinaire")), qPrintable(m.text));
    QVERIFY2(
        m.text.contains(gone + QStringLiteral(" : erreur d'écriture ou de lecture : fichier ou dossier introuvable")),
        qPrintable(m.text));
    QCOMPARE(runTool("unzip", { "-tq", zip }).code, 0);
    QCOMPARE(zipNames(zip), QStringList { "a.txt" });
    // Only a.txt reaches the archive and the window's list.
    QCOMPARE(w->lvwArchive()->rowCount(), 1);
}

void TestFrmAdd::zipAddError()
{
    // A folder staged, then removed before OK: the control refuses the add, and the error is
    // shown in one box; the archive stays as it was.
    auto w = newZipWindow("error.zip");
    const QString gone = dir_.path() + "/gone";
    QVERIFY(QDir().mkpath(gone));
    QVERIFY(writeFile(gone + "/x.txt", "x"));
    frmAdd d(w->archiveContext());
    d.show();
    d.Tree1()->setSelectedFolderPath(gone);
    d.cmdAddFolder()->click();
    QVERIFY(QDir(gone).removeRecursively());
    d.cmdOK()->click();
    QCOMPARE(ui_.messages().size(), size_t(1));
    const auto m = ui_.messages().front();
    QCOMPARE(m.title, QStringLiteral("Quillpak"));
    QCOMPARE(m.icon, Icon::Critical);
    // Only the quoted error number is checked, not the rest of the text.
    QVERIFY2(m.text.contains(QStringLiteral("'76'")), qPrintable(m.text));
    // The dialog closes even on this failure, and the window's list stays empty.
    QVERIFY(!d.isVisible());
    QCOMPARE(w->lvwArchive()->rowCount(), 0);
}

void TestFrmAdd::cancelLeavesNothing()
{
    auto w = newZipWindow("cancel.zip");
    const QString zip = Module1.ZipArchivePath;
    // Cancel and the close box get the same checks, each on a fresh dialog sharing one window and
    // one archive.
    for (bool byCloseBox : { false, true }) {
        frmAdd d(w->archiveContext());
        d.show();
        d.cmdAddFolder()->click();
        d.chkDOS83()->setChecked(true);
        if (byCloseBox)
            d.close();
        else
            d.cmdCancel()->click();
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Rejected));
    }
    // No archive written, no option saved, nothing shown.
    QCOMPARE(QFileInfo(zip).size(), 0);
    QVERIFY(!QFile::exists(settings::OptionsPath()));
    // The 8.3 box ticked before cancelling was not carried into Module1 either.
    QCOMPARE(Module1.OptDOS83, qint16(0));
    QVERIFY(ui_.messages().empty());
    QCOMPARE(w->lvwArchive()->rowCount(), 0);
}

void TestFrmAdd::cabinetBuild()
{
    auto w = newCabWindow("new.cab");
    const QString cab = Module1.CabArchivePath;
    frmAdd d(w->archiveContext());
    d.show();
    std::vector<qint16> progress;
    // Records every progress value the control emits while OK builds the cabinet.
    connect(d.CompressControl(), &ecCompress::CabProgress, this, [&](qint16 p) { progress.push_back(p); });
    // A file from the list and a dropped folder, which takes its sub-folders along.
    selectFiles(d, { "b.txt" });
    d.cmdAddFile()->click();
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(src_ + "/sub") });
    // Calls the drop handler directly with the data; it returns whether the drop was taken.
    QVERIFY(d.lstAdd_OLEDragDrop(&data));
    d.cmdOK()->click();

    QVERIFY(!d.isVisible());
    QVERIFY(d.CompressControl()->UseCompression());
    QCOMPARE(d.CompressControl()->CabinetPath(), cab);
    // The progress bar appears once the build starts and stays shown after it ends, at 100.
    QVERIFY(!d.ProgressBar1()->isHidden());
    QCOMPARE(d.ProgressBar1()->value(), 100);
    QVERIFY(!progress.empty());
    QCOMPARE(d.Label2()->text(), QStringLiteral("Compression en cours...  100 %"));
    QCOMPARE(ui_.messages().size(), size_t(1));
    const auto m = ui_.messages().front();
    QCOMPARE(m.text, QStringLiteral("Le fichier <%1> a eté crée avec succès !").arg(cab));
    QCOMPARE(m.title, QStringLiteral("Opération terminée"));
    QCOMPARE(m.icon, Icon::Information);

    // cabextract -t tests the cabinet without extracting it; its listing is searched for each
    // entry.
    const ToolResult t = runTool("cabextract", { "-t", cab });
    QCOMPARE(t.code, 0);
    QVERIFY2(t.out.contains("b.txt"), qPrintable(t.out));
    // sub/c.txt and sub/deeper/d.txt show that a dropped folder keeps the relative paths below it,
    // under its own name.
    QVERIFY2(t.out.contains("sub/c.txt"), qPrintable(t.out));
    QVERIFY2(t.out.contains("sub/deeper/d.txt"), qPrintable(t.out));
    QVERIFY2(t.out.contains("All done, no errors"), qPrintable(t.out));
    // The options are saved in this layout too.
    QVERIFY(QFile::exists(settings::OptionsPath()));
}

void TestFrmAdd::cabinetStored()
{
    auto w = newCabWindow("stored.cab");
    const QString cab = Module1.CabArchivePath;
    frmAdd d(w->archiveContext());
    d.show();
    // Unticking the box turns compression off in the control, which the check after OK confirms.
    d.CompressCheck()->setChecked(false);
    selectFiles(d, { "a.txt", "LongFileName1.txt" });
    d.cmdAddFile()->click();
    d.cmdOK()->click();
    QVERIFY(!d.CompressControl()->UseCompression());
    const ToolResult t = runTool("cabextract", { "-t", cab });
    QCOMPARE(t.code, 0);
    QVERIFY2(t.out.contains("a.txt") && t.out.contains("LongFileName1.txt"), qPrintable(t.out));
    // Stored: the cabinet holds the text as it is.
    QFile f(cab);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("alpha alpha alpha alpha"));
}

void TestFrmAdd::cabinetPatternRowFails()
{
    auto w = newCabWindow("pattern.cab");
    const QString cab = Module1.CabArchivePath;
    frmAdd d(w->archiveContext());
    d.show();
    selectFiles(d, { "a.txt" });
    d.cmdAddFile()->click();
    d.cmdAddFolder()->click(); // a pattern row: no file of that name
    d.cmdOK()->click();
    QCOMPARE(ui_.messages().size(), size_t(1));
    const auto m = ui_.messages().front();
    QCOMPARE(m.text, QStringLiteral("Erreur rencontrée lors de la création du fichier archive CAB ! "));
    QCOMPARE(m.title, QStringLiteral("Erreur dans le fichier archive CAB"));
    QCOMPARE(m.icon, Icon::Critical);
    // The dialog closes after the error, like after a successful build.
    QVERIFY(!d.isVisible());
    // A failed build leaves no cabinet file behind, even though a.txt itself was valid.
    QVERIFY(!QFile::exists(cab));
}

void TestFrmAdd::progressCaption_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("caption");
    QTest::newRow("7") << 7 << "Compression en cours...  7 %";
    QTest::newRow("100") << 100 << "Compression en cours...  100 %";
    QTest::newRow("0") << 0 << "Compression en cours...  0 %";
    // A non-negative value gets an extra space that a minus sign takes for a negative one: 7 gives
    // '...  7 %' and -1 gives '... -1 %'.
    QTest::newRow("negative") << -1 << "Compression en cours... -1 %";
}

void TestFrmAdd::progressCaption()
{
    QFETCH(int, percent);
    QFETCH(QString, caption);
    frmAdd d;
    d.CompressControl_CabProgress(qint16(percent));
    QCOMPARE(d.Label2()->text(), caption);
    // The bar is checked only for non-negative values, since -1 lies below its minimum of 0.
    if (percent >= 0)
        QCOMPARE(d.ProgressBar1()->value(), percent);
}

void TestFrmAdd::openCommandCreatesZip()
{
    // The open command with a new name: the registered dialog opens modally, adds, and the
    // window lists the new archive.
    RegisterForms();
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    const QString zip = dir_.path() + "/created.zip";
    QFile::remove(zip);
    Module1.CurrentFolder = src_;
    // The scripted open dialog returns the new archive's name, and the message box that follows is
    // answered Yes.
    ui_.answerOpen({ zip });
    ui_.answerMsgBox(Answer::Yes);
    bool seen = false;
    // A zero timer runs this inside the modal loop that mnuOpen_Click enters; a direct call would
    // run before the dialog exists.
    QTimer::singleShot(0, this, [&] {
        auto* d = qobject_cast<frmAdd*>(QApplication::activeModalWidget());
        // QVERIFY here returns only from the lambda; seen then stays false and the check after
        // mnuOpen_Click reports it.
        QVERIFY(d);
        seen = true;
        d->Tree1()->setSelectedFolderPath(src_ + "/sub");
        d->cmdAddFolder()->click();
        d->cmdOK()->click();
    });
    w->mnuOpen_Click();
    // seen shows that the lambda ran and that the active modal widget was the add dialog.
    QVERIFY(seen);
    QCOMPARE(runTool("unzip", { "-tq", zip }).code, 0);
    QCOMPARE(zipNames(zip), QStringList { "c.txt" });
    QCOMPARE(w->lvwArchive()->rowCount(), 1);
    // The tree's folder at the moment of OK becomes the next WorkFolder.
    QCOMPARE(Module1.WorkFolder, src_ + "/sub");
}

QTEST_MAIN(TestFrmAdd)
#include "tst_frmadd.moc"
