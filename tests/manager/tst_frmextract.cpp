// The extract dialog: its design and layout per archive kind, the ZIP extraction of all,
// selected and matched entries (same-named entries in two folders, a name with pattern
// characters), the options handed to the ZIP engine, selected cabinet rows after sorting, the RAR
// hand-back and the ACE report, the folder tree buttons, and the folder history file.

#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/folderhistory.h"
#include "manager/forms.h"
#include "manager/frmarchive.h"
#include "manager/frmextract.h"
#include "manager/frmprogress.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "manager/settingsfiles.h"
#include "platform/cabinet/ecextract.h"
#include "platform/foldertree/foldertreeview.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"
#include "tests/archive/acebytes.h"
#include "tests/cabinet/cabbytes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <memory>

using quill::ui::Icon;
using quill::ui::ScriptedUi;

namespace
{

// Records what the ZIP control hands to the engine, and writes nothing.
class RecordingEngine : public quill::ZipEngine
{
public:
    struct Call {
        std::string entry, dest;
        int32_t usePathInfo, overwrite, action;
    };
    std::vector<Call> calls;

    void BeginBatch(const std::string&) override { }
    bool CommitBatch(std::string*) override { return true; }
    void AbandonBatch() override { }
    int16_t AddFile(const std::string&, const std::string&, int32_t, int32_t, int32_t, int32_t) override { return 0; }
    int16_t ExtractFile(const std::string&, const std::string& entry, const std::string& dest, int32_t usePathInfo,
        int32_t overwrite, int32_t action, int32_t) override
    {
        calls.push_back({ entry, dest, usePathInfo, overwrite, action });
        return 1;
    }
    int16_t DeleteFile(const std::string&, const std::string&, int32_t) override { return 0; }
};

// Every file below folder, as "relative/path=content", sorted.
QStringList filesBelow(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        out << QDir(folder).relativeFilePath(path) + '=' + QString::fromUtf8(f.readAll());
    }
    out.sort();
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList comboRows(const QComboBox* c)
{
    QStringList rows;
    for (int i = 0; i < c->count(); ++i)
        rows << c->itemText(i);
    return rows;
}

// The history file for the given newest-first folders.
QByteArray historyFile(const QStringList& newestFirst)
{
    settings::FolderHistoryLines lines;
    for (qsizetype i = newestFirst.size() - 1; i >= 0; --i)
        settings::AddToFolderHistory(lines, newestFirst[i]);
    return settings::FormatFolderHistory(lines);
}

} // namespace

class TestFrmExtract : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void designState();
    void layoutByKind_data();
    void layoutByKind();
    void zipEntries_data();
    void zipEntries();
    void zipOptions_data();
    void zipOptions();
    void zipMissingDestination();
    void zipFromTheWindowCommand();
    void cabRows_data();
    void cabRows();
    void cabFailure();
    void rarHandsBackTheFolder();
    void keptFilesInOneBox_data();
    void keptFilesInOneBox();
    void aceReport_data();
    void aceReport();
    void aceExtractorArguments();
    void aceFromTheCorpus();
    void cancel();
    void showPath();
    void newSubFolder();
    void newSubFolderRefused_data();
    void newSubFolderRefused();
    void mesDocuments();

    void parseHistory_data();
    void parseHistory();
    void historyFirstUse();
    void historyKnownFolderUntouched();
    void historyCaseAndNewDestinations();
    void historyDropsTheOldest();
    void historyUnusualNames();
    void historyGarbageAndGoneFolders();

private:
    std::unique_ptr<frmArchive> openZip();
    std::unique_ptr<frmArchive> openCab();
    // A dialog shown (activated) with the tree on folder.
    std::unique_ptr<frmExtract> showDialog(const QString& folder, const ArchiveContext& archive = {});
    int rowNamed(frmArchive& w, const QString& name, const QString& folder = QString()) const;
    QString newFolder(const QString& name);

    PrivateHome home_;
    QTemporaryDir dir_;
    ScriptedUi ui_;
    QString zip_;
    QString cab_;
    QString startFolder_;
    int made_ = 0;
};

void TestFrmExtract::initTestCase()
{
    QVERIFY(dir_.isValid());
    quill::ui::setCurrent(&ui_);
    startFolder_ = QDir::currentPath();
    zip_ = dir_.filePath("x.zip");
    QVERIFY(MakeZip(zip_,
        { { "a/", {} }, { "a/readme.txt", "readme of a" }, { "b/readme.txt", "readme of b" },
            { "c[1].txt", "bracketed" }, { "c1.txt", "plain c1" }, { "notes.TXT", "upper" }, { "pic.png", "png" } }));
    cab_ = dir_.filePath("x.cab");
    QVERIFY(writeAll(
        cab_, makeStoredCabinet({ { "zeta.txt", "zzz" }, { "alpha.txt", "aaaa" }, { "sub\\mid.txt", "middle" } })));
}

void TestFrmExtract::init()
{
    ResetModule1();
    ui_.clear();
    ClearFormShowers();
    quitgate::Reset();
    frmExtract::SetExtraireACE(nullptr);
    QFile::remove(settings::FolderHistoryPath());
    QFile::remove(settings::OptionsPath());
    QVERIFY(QDir().mkpath(ConfigFolder()));
}

void TestFrmExtract::cleanup()
{
    QDir::setCurrent(startFolder_);
    frmExtract::SetExtraireACE(nullptr);
}

std::unique_ptr<frmArchive> TestFrmExtract::openZip()
{
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ZipArchivePath = zip_;
    w->OuvrirZIP();
    return w;
}

std::unique_ptr<frmArchive> TestFrmExtract::openCab()
{
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(cab_);
    return w;
}

std::unique_ptr<frmExtract> TestFrmExtract::showDialog(const QString& folder, const ArchiveContext& archive)
{
    auto d = std::make_unique<frmExtract>(archive);
    d->show();
    if (!folder.isEmpty())
        d->Tree1()->setSelectedFolderPath(folder);
    return d;
}

int TestFrmExtract::rowNamed(frmArchive& w, const QString& name, const QString& folder) const
{
    ArchiveList* l = w.lvwArchive();
    for (int r = 0; r < l->rowCount(); ++r)
        if (l->text(r, 1) == name && (Module1.ArchiveType != ArchiveZip || l->text(r, 6) == folder))
            return r;
    return -1;
}

QString TestFrmExtract::newFolder(const QString& name)
{
    const QString path = dir_.filePath(QStringLiteral("%1-%2").arg(name).arg(++made_));
    return QDir().mkpath(path) ? path : QString();
}

void TestFrmExtract::designState()
{
    frmExtract d;
    QCOMPARE(d.windowTitle(), QStringLiteral("Quillpak - Extraction"));
    QCOMPARE(d.lblFolders()->text(), QStringLiteral("Dossier d'extraction  :"));
    QCOMPARE(d.lblExtractTo()->text(), QStringLiteral("Extraire vers :"));
    QVERIFY(d.txtExtractTo()->isEditable());
    QCOMPARE(d.txtExtractTo()->count(), 0);
    QCOMPARE(d.cmdShowPath()->text(), QStringLiteral("->"));
    QCOMPARE(d.cmdShowPath()->toolTip(), QStringLiteral("Appliquer le dossier destination..."));
    QCOMPARE(d.Command1()->text(), QStringLiteral("Nouveau dossier..."));
    QCOMPARE(d.Command1()->toolTip(), QStringLiteral("Créer un nouveau dossier"));
    QCOMPARE(d.Frame1()->title(), QStringLiteral("Options "));
    QCOMPARE(d.chkFolders()->text(), QStringLiteral("&Inclure les noms de dossiers"));
    QCOMPARE(d.chkSkipOlder()->text(), QStringLiteral("&Passer les fichiers anciens"));
    QCOMPARE(d.chkOverwrite()->text(), QStringLiteral("&Remplacer les fichiers existants"));
    QCOMPARE(d.fraFiles()->title(), QStringLiteral("Fichiers "));
    QCOMPARE(d.optSelected()->text(), QStringLiteral("&Fichiers Selectionnés"));
    QCOMPARE(d.optAllFiles()->text(), QStringLiteral("&Tous les fichiers"));
    QCOMPARE(d.optFiles()->text(), QStringLiteral("&Fichiers :"));
    QCOMPARE(d.txtFiles()->text(), QStringLiteral("*.*"));
    QVERIFY(d.optAllFiles()->isChecked());
    QCOMPARE(d.cmdExtract()->text(), QStringLiteral("Extraire"));
    QCOMPARE(d.cmdExtract()->toolTip(), QStringLiteral("Extraire l'archive dans le dossier sélectionné"));
    QVERIFY(d.cmdExtract()->isDefault());
    QCOMPARE(d.cmdCancel()->text(), QStringLiteral("Annuler"));
    QCOMPARE(d.cmdCancel()->toolTip(), QStringLiteral("Fermer Extraction de l'archive"));
    QVERIFY(!d.cmdExtract()->isEnabled());
    QVERIFY(!d.Command1()->isEnabled());
    for (const char* name : { "lblFolders", "Tree1", "lblExtractTo", "txtExtractTo", "cmdShowPath", "Command1",
             "Frame1", "chkFolders", "chkSkipOlder", "chkOverwrite", "fraFiles", "optSelected", "optAllFiles",
             "optFiles", "txtFiles", "cmdExtract", "cmdCancel" })
        QVERIFY2(d.findChild<QWidget*>(QLatin1String(name)), name);

    // Selecting a folder enables the two buttons and makes it the destination.
    d.show();
    const QString folder = newFolder("design");
    d.Tree1()->setSelectedFolderPath(folder);
    QVERIFY(d.cmdExtract()->isEnabled());
    QVERIFY(d.Command1()->isEnabled());
    QCOMPARE(Module1.CurrentFolder, folder);
    // A node that is no folder disables them and empties the destination.
    d.Tree1()->setCurrentItem(d.Tree1()->topLevelItem(0));
    QVERIFY(!d.cmdExtract()->isEnabled());
    QVERIFY(!d.Command1()->isEnabled());
    QVERIFY(Module1.CurrentFolder.isEmpty());
}

void TestFrmExtract::layoutByKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("selectRow");
    QTest::addColumn<bool>("frameShown");
    QTest::addColumn<bool>("patternEnabled");
    QTest::addColumn<bool>("selectedEnabled");
    QTest::addColumn<bool>("selectedChosen");
    QTest::newRow("zip, a row selected") << int(ArchiveZip) << true << true << true << true << true;
    QTest::newRow("zip, no row selected") << int(ArchiveZip) << false << true << true << true << false;
    QTest::newRow("cab, a row selected") << int(ArchiveCab) << true << false << false << true << true;
    QTest::newRow("cab, no row selected") << int(ArchiveCab) << false << false << false << true << false;
    QTest::newRow("rar") << int(ArchiveRar) << true << false << false << false << false;
    QTest::newRow("ace") << int(ArchiveAce) << true << false << false << false << false;
}

void TestFrmExtract::layoutByKind()
{
    QFETCH(int, kind);
    QFETCH(bool, selectRow);
    QFETCH(bool, frameShown);
    QFETCH(bool, patternEnabled);
    QFETCH(bool, selectedEnabled);
    QFETCH(bool, selectedChosen);
    auto w = kind == ArchiveCab ? openCab() : openZip();
    Module1.ArchiveType = qint16(kind);
    if (selectRow)
        w->lvwArchive()->setSelected(1, true);
    Module1.OptOverwrite = 1;
    Module1.OptFolders = 1;
    auto d = showDialog(QString(), w->archiveContext());
    QCOMPARE(!d->Frame1()->isHidden(), frameShown);
    QCOMPARE(d->optFiles()->isEnabled(), patternEnabled);
    QCOMPARE(d->txtFiles()->isEnabled(), patternEnabled);
    QCOMPARE(d->optSelected()->isEnabled(), selectedEnabled);
    QCOMPARE(d->optSelected()->isChecked(), selectedChosen);
    QCOMPARE(d->optAllFiles()->isChecked(), !selectedChosen);
    // The options come from the program's, whatever the kind.
    QVERIFY(d->chkOverwrite()->isChecked());
    QVERIFY(!d->chkSkipOlder()->isChecked());
    QVERIFY(d->chkFolders()->isChecked());
}

void TestFrmExtract::zipEntries_data()
{
    QTest::addColumn<QString>("mode"); // selected, all, pattern
    QTest::addColumn<QStringList>("select"); // "folder|name" of the rows to select
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    const QString a = "a/readme.txt=readme of a", b = "b/readme.txt=readme of b", c1b = "c[1].txt=bracketed",
                  c1 = "c1.txt=plain c1", notes = "notes.TXT=upper", pic = "pic.png=png";
    QTest::newRow("selected, one of two readme.txt")
        << "selected" << QStringList { "b/|readme.txt" } << QString() << QStringList { b };
    QTest::newRow("selected, pattern characters in the name")
        << "selected" << QStringList { "|c[1].txt" } << QString() << QStringList { c1b };
    QTest::newRow("selected, two rows") << "selected" << QStringList { "a/|readme.txt", "|pic.png" } << QString()
                                        << QStringList { a, pic };
    QTest::newRow("selected, none") << "selected" << QStringList() << QString() << QStringList();
    QTest::newRow("all, each entry once")
        << "all" << QStringList { "|pic.png" } << QString() << QStringList { a, b, c1, c1b, notes, pic };
    QTest::newRow("pattern, any case, every folder")
        << "pattern" << QStringList() << "*.TXT" << QStringList { a, b, c1, c1b, notes };
    QTest::newRow("pattern keeps its character lists")
        << "pattern" << QStringList() << "c[1].txt" << QStringList { c1 };
}

void TestFrmExtract::zipEntries()
{
    QFETCH(QString, mode);
    QFETCH(QStringList, select);
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    auto w = openZip();
    // Sorted by name: rows and entry indexes differ.
    w->lvwArchive_ColumnClick(1);
    for (const QString& s : select) {
        const int row = rowNamed(*w, s.section('|', 1), s.section('|', 0, 0));
        QVERIFY(row >= 0);
        w->lvwArchive()->setSelected(row, true);
    }
    int progress = 0;
    qint32 completed = -1;
    connect(w->zipCtl(), &Quillbox::OnUnzipProgress, this, [&] { ++progress; });
    connect(w->zipCtl(), &Quillbox::OnUnzipComplete, this, [&](qint32 n) { completed = n; });

    const QString dest = newFolder("zip");
    auto d = showDialog(dest, w->archiveContext());
    d->chkFolders()->setChecked(true);
    if (mode == "selected")
        d->optSelected()->setChecked(true);
    else if (mode == "all")
        d->optAllFiles()->setChecked(true);
    else {
        d->optFiles()->setChecked(true);
        d->txtFiles()->setText(pattern);
    }
    QVERIFY(d->cmdExtract()->isEnabled());
    d->cmdExtract()->click();
    QVERIFY(!d->isVisible());
    QCOMPARE(ui_.messages().size(), size_t(0));
    QCOMPARE(filesBelow(dest), expected);
    QCOMPARE(progress, int(expected.size()));
    QCOMPARE(completed, qint32(expected.size()));
    QVERIFY(!frmProgress::current());
    QCOMPARE(Module1.LastExtractFolder, dest);
    // An extraction leaves the list as it was.
    QCOMPARE(w->lvwArchive()->rowCount(), 6);
}

void TestFrmExtract::zipFromTheWindowCommand()
{
    // The extract command of the window: the registered dialog works on that window's archive
    // and selected row.
    auto w = openZip();
    RegisterForms();
    const int row = rowNamed(*w, "readme.txt", "b/");
    QVERIFY(row >= 0);
    w->lvwArchive()->setSelected(row, true);
    const QString dest = newFolder("command");
    bool seen = false;
    QObject scope; // the timer goes with the test if no dialog shows
    QTimer::singleShot(0, &scope, [&] {
        auto* d = qobject_cast<frmExtract*>(QApplication::activeModalWidget());
        QVERIFY(d);
        seen = true;
        QVERIFY(d->optSelected()->isChecked());
        d->Tree1()->setSelectedFolderPath(dest);
        d->chkFolders()->setChecked(true);
        d->cmdExtract()->click();
    });
    w->mnuExtract_Click();
    QVERIFY(seen);
    QCOMPARE(ui_.messages().size(), size_t(0));
    QCOMPARE(filesBelow(dest), QStringList { "b/readme.txt=readme of b" });
}

void TestFrmExtract::zipOptions_data()
{
    QTest::addColumn<bool>("folders");
    QTest::addColumn<bool>("skipOlder");
    QTest::addColumn<bool>("overwrite");
    QTest::newRow("none") << false << false << false;
    QTest::newRow("folders") << true << false << false;
    QTest::newRow("skip older") << false << true << false;
    QTest::newRow("overwrite") << false << false << true;
    QTest::newRow("all three") << true << true << true;
}

void TestFrmExtract::zipOptions()
{
    QFETCH(bool, folders);
    QFETCH(bool, skipOlder);
    QFETCH(bool, overwrite);
    auto w = openZip();
    RecordingEngine engine;
    w->zipCtl()->setEngine(&engine);
    const QString dest = newFolder("opts");
    auto d = showDialog(dest, w->archiveContext());
    d->chkFolders()->setChecked(folders);
    d->chkSkipOlder()->setChecked(skipOlder);
    d->chkOverwrite()->setChecked(overwrite);
    d->optFiles()->setChecked(true);
    d->txtFiles()->setText("pic.png");
    d->cmdExtract_Click();
    w->zipCtl()->setEngine(nullptr);

    QCOMPARE(engine.calls.size(), size_t(1));
    const auto& c = engine.calls[0];
    QCOMPARE(c.entry, std::string("pic.png"));
    QCOMPARE(QString::fromStdString(c.dest), dest); // unchanged, no separator added
    QCOMPARE(c.usePathInfo, folders ? -1 : 0);
    QCOMPARE(c.overwrite, overwrite ? -1 : 0);
    QCOMPARE(c.action, skipOlder ? -1 : 0);
    // The options are the program's and are saved.
    QCOMPARE(Module1.OptFolders, qint16(folders));
    QCOMPARE(Module1.OptSkipOlder, qint16(skipOlder));
    QCOMPARE(Module1.OptOverwrite, qint16(overwrite));
    const settings::Options saved = settings::ParseOptions(readAll(settings::OptionsPath()));
    QCOMPARE(saved.OptFolders, qint16(folders));
    QCOMPARE(saved.OptSkipOlder, qint16(skipOlder));
    QCOMPARE(saved.OptOverwrite, qint16(overwrite));
}

void TestFrmExtract::zipMissingDestination()
{
    auto w = openZip();
    const QString dest = newFolder("gone");
    auto d = showDialog(dest, w->archiveContext());
    d->txtExtractTo()->setEditText(QStringLiteral("/ailleurs"));
    QVERIFY(QDir(dest).removeRecursively());
    d->cmdExtract_Click();
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].text, dest + QStringLiteral(" n'existe pas !"));
    QCOMPARE(m[0].title, QStringLiteral("Le dossier d'extraction n'existe pas !"));
    QCOMPARE(m[0].icon, Icon::Critical);
    QVERIFY(d->isVisible());
    QVERIFY(!QFileInfo::exists(dest));
    // Options, history and last folder are already updated.
    QCOMPARE(Module1.LastExtractFolder, dest);
    QCOMPARE(comboRows(d->txtExtractTo()), QStringList { dest });
    QVERIFY(QFile::exists(settings::FolderHistoryPath()));
    QVERIFY(QFile::exists(settings::OptionsPath()));
}

void TestFrmExtract::cabRows_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<QStringList>("select");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("text");
    const QString selectedText = QStringLiteral("Tous les fichiers sélectionnés ont été extraits avec succès !.");
    QTest::newRow("one selected row") << false << QStringList { "sub/mid.txt" } << QStringList { "sub/mid.txt=middle" }
                                      << selectedText;
    QTest::newRow("two selected rows") << false << QStringList { "zeta.txt", "alpha.txt" }
                                       << QStringList { "alpha.txt=aaaa", "zeta.txt=zzz" } << selectedText;
    QTest::newRow("all rows") << true << QStringList { "zeta.txt" }
                              << QStringList { "alpha.txt=aaaa", "sub/mid.txt=middle", "zeta.txt=zzz" }
                              << QStringLiteral("Tous les fichiers ont été extraits avec succès !.");
}

void TestFrmExtract::cabRows()
{
    QFETCH(bool, all);
    QFETCH(QStringList, select);
    QFETCH(QStringList, expected);
    QFETCH(QString, text);
    auto w = openCab();
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveCab));
    // Sorted by name: rows no longer stand at their files' positions.
    w->lvwArchive_ColumnClick(1);
    for (const QString& name : select) {
        const int row = rowNamed(*w, name);
        QVERIFY(row >= 0);
        w->lvwArchive()->setSelected(row, true);
    }
    const QString dest = newFolder("cab");
    auto d = showDialog(dest, w->archiveContext());
    QVERIFY(d->optSelected()->isChecked());
    if (all)
        d->optAllFiles()->setChecked(true);
    d->cmdExtract_Click();
    QCOMPARE(filesBelow(dest), expected);
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].text, text);
    QCOMPARE(m[0].title, QStringLiteral("Opération terminée"));
    QCOMPARE(m[0].icon, Icon::Information);
    QVERIFY(!d->isVisible());
    const ecFileList& files = w->ecExtract1()->CabFileList();
    for (qint32 p = 1; p <= files.Count(); ++p)
        QVERIFY(!files.ItemAt(p).ExtractMark());
}

void TestFrmExtract::cabFailure()
{
    auto w = openCab();
    w->lvwArchive()->setSelected(0, true);
    // The cabinet turns bad after it was listed.
    const QString bad = dir_.filePath("bad.cab");
    QVERIFY(QFile::copy(cab_, bad));
    Module1.CabArchivePath = bad;
    w->ecExtract1()->setCabinetPath(bad);
    QVERIFY(writeAll(bad, QByteArray(64, 'x')));
    const QString dest = newFolder("cabbad");
    auto d = showDialog(dest, w->archiveContext());
    d->cmdExtract_Click();
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].text, QStringLiteral("Problème lors de l'extraction du fichier CAB !  Fichier corrompu."));
    QCOMPARE(m[0].title, QStringLiteral("Erreur dans le fichier CAB"));
    QCOMPARE(m[0].icon, Icon::Critical);
    QVERIFY(!d->isVisible());
    QCOMPARE(filesBelow(dest), QStringList());
}

void TestFrmExtract::rarHandsBackTheFolder()
{
    auto w = openZip();
    Module1.ArchiveType = ArchiveRar;
    Module1.RarArchivePath = "/archives/x.rar";
    RegisterForms();
    int rar = 0;
    SetFormShower(FormId::ExtraireRAR, [&](const FormRequest&) { ++rar; });
    const QString dest = newFolder("rar");
    QString caption;
    bool selectedEnabled = true;
    QTimer::singleShot(0, this, [&] {
        auto* d = qobject_cast<frmExtract*>(QApplication::activeModalWidget());
        QVERIFY(d);
        caption = d->windowTitle();
        selectedEnabled = d->optSelected()->isEnabled();
        d->Tree1()->setSelectedFolderPath(dest);
        d->chkOverwrite()->setChecked(true);
        d->cmdExtract()->click();
    });
    w->mnuExtract_Click();
    QCOMPARE(caption, QStringLiteral("Extraction de : /archives/x.rar"));
    QVERIFY(!selectedEnabled);
    QCOMPARE(Module1.RarExtractFolder, dest);
    QCOMPARE(rar, 1);
    // The options are saved for RAR too, although their frame is hidden.
    QCOMPARE(settings::ParseOptions(readAll(settings::OptionsPath())).OptOverwrite, qint16(1));

    // Showing again and closing with the close box starts nothing.
    QTimer::singleShot(0, this, [&] {
        auto* d = qobject_cast<frmExtract*>(QApplication::activeModalWidget());
        QVERIFY(d);
        QVERIFY(Module1.RarExtractFolder.isEmpty());
        d->close();
    });
    w->mnuExtract_Click();
    QVERIFY(Module1.RarExtractFolder.isEmpty());
    QCOMPARE(rar, 1);
}

void TestFrmExtract::keptFilesInOneBox_data()
{
    // A file already at the destination, "Remplacer les fichiers existants" unticked (cabinets
    // offer no choice): it is kept, and one box names it; never a success.
    QTest::addColumn<bool>("cab");
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("title");
    QTest::newRow("zip") << false << "c1.txt"
                         << "Extraction ZIP";
    QTest::newRow("cab") << true << "alpha.txt"
                         << "Extraction CAB";
}

void TestFrmExtract::keptFilesInOneBox()
{
    QFETCH(bool, cab);
    QFETCH(QString, existing);
    QFETCH(QString, title);
    auto w = cab ? openCab() : openZip();
    const QString dest = newFolder("kept");
    QVERIFY(writeAll(dest + '/' + existing, "mine"));
    auto d = showDialog(dest, w->archiveContext());
    d->optAllFiles()->setChecked(true);
    d->chkOverwrite()->setChecked(false);
    d->chkFolders()->setChecked(true); // the two readme.txt of the ZIP archive apart
    d->cmdExtract_Click();
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].title, title);
    QCOMPARE(m[0].icon, Icon::Exclamation);
    QVERIFY2(m[0].text.contains(QRegularExpression("^1 sur \\d+ fichiers n'ont pas été traités :\n\n")),
        qPrintable(m[0].text));
    QVERIFY2(m[0].text.endsWith("\n" + existing + " : fichier existant conservé"), qPrintable(m[0].text));
    QCOMPARE(readAll(dest + '/' + existing), QByteArray("mine"));
    // The others were written.
    QVERIFY(filesBelow(dest).size() > 1);
}

void TestFrmExtract::aceReport_data()
{
    // Real archives through the real extractor; one box says what was done and why not.
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QStringList>("existing"); // files already in the destination
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    using acebytes::File;
    const auto ace = [](std::initializer_list<File> files) {
        QByteArray b = acebytes::Start();
        for (const File& f : files)
            b += acebytes::Entry(f);
        return b;
    };
    const QByteArray two = ace({ File { "a.txt", "alpha" }, File { "dir\\b.txt", "bravo" } });
    const QString partHeader = QStringLiteral("Fichiers archives existants dans le dossier d'extraction !\r"
                                              "Aucun fichier extrait ! Modifier le chemin destination");
    QTest::newRow("all extracted") << two << QStringList()
                                   << "2 Fichiers extraits de l'archive sur 2 fichiers au total."
                                   << "Extraction ACE" << int(Icon::Information);
    QTest::newRow("one kept") << two << QStringList { "dir/b.txt" }
                              << "1 Fichiers extraits de l'archive sur 2 fichiers au total.\n\n"
                                 "1 sur 2 fichiers n'ont pas été traités :\n\n"
                                 "dir\\b.txt : fichier existant conservé"
                              << "Extraction ACE" << int(Icon::Exclamation);
    QTest::newRow("all kept") << two << QStringList { "a.txt", "dir/b.txt" }
                              << partHeader
            + "\n\n2 sur 2 fichiers n'ont pas été traités :\n\n"
              "a.txt : fichier existant conservé\ndir\\b.txt : fichier existant conservé"
                              << "Erreur" << int(Icon::Exclamation);
    // Not blamed on existing files: the box says what it was.
    QTest::newRow("refused name") << ace({ File { "..\\evil.txt", "x" } }) << QStringList()
                                  << "Aucun fichier extrait !\n\n1 sur 1 fichiers n'ont pas été traités :\n\n"
                                     "..\\evil.txt : nom refusé (il sortirait du dossier de destination)"
                                  << "Erreur" << int(Icon::Exclamation);
    QTest::newRow("encrypted, no password")
        << ace({ File { "coffre\\secret.txt", "0123456789", 0x4001 } }) << QStringList()
        << "Aucun fichier extrait !\n\n1 sur 1 fichiers n'ont pas été traités :\n\n"
           "coffre\\secret.txt : fichier crypté, aucun mot de passe donné"
        << "Erreur" << int(Icon::Exclamation);
    QTest::newRow("not an archive") << QByteArray(100, 'z') << QStringList()
                                    << "Archive vide ou entête du fichier ACE corrompu !"
                                    << "Erreur - Pas de fichers dans l'archive" << int(Icon::None);
}

void TestFrmExtract::aceReport()
{
    QFETCH(QByteArray, archive);
    QFETCH(QStringList, existing);
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(int, icon);
    const QString path = dir_.filePath(QStringLiteral("r%1.ace").arg(++made_));
    QVERIFY(writeAll(path, archive));
    frmArchive w;
    w.Form_Load(QString());
    Module1.ArchiveType = ArchiveAce;
    Module1.AceArchivePath = path;
    // The total is the list's row count.
    for (int i = 0; i < 2; ++i)
        w.lvwArchive()->addRow({ QStringLiteral("f%1").arg(i) }, i + 1);
    const QString dest = newFolder("ace");
    for (const QString& name : existing) {
        QVERIFY(QDir().mkpath(QFileInfo(dest + '/' + name).path()));
        QVERIFY(writeAll(dest + '/' + name, "old"));
    }
    auto d = showDialog(dest, w.archiveContext());
    d->cmdExtract_Click();
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].text, text);
    QCOMPARE(m[0].title, title);
    QCOMPARE(int(m[0].icon), icon);
    QVERIFY(!d->isVisible());
    for (const QString& name : existing)
        QCOMPARE(readAll(dest + '/' + name), QByteArray("old"));
    // The password question, when asked, names the entry as the list does.
    for (const ScriptedUi::Call& c : ui_.calls())
        if (c.kind == ScriptedUi::Kind::InputBox)
            QCOMPARE(c.message.text, QStringLiteral("Le fichier coffre\\secret.txt est crypté.\nMot de passe :"));
    QCOMPARE(ui_.count(ScriptedUi::Kind::InputBox), QString(QTest::currentDataTag()).contains("encrypted") ? 1 : 0);
}

void TestFrmExtract::aceExtractorArguments()
{
    frmArchive w;
    w.Form_Load(QString());
    Module1.ArchiveType = ArchiveAce;
    Module1.AceArchivePath = "/archives/x.ace";
    for (int i = 0; i < 5; ++i)
        w.lvwArchive()->addRow({ QStringLiteral("f%1").arg(i) }, i + 1);
    QStringList args;
    frmExtract::SetExtraireACE([&](const QString& archive, const QString& folder, const QString& password) {
        args = QStringList { archive, folder, password };
        quill::archive::Report report;
        for (uint32_t i = 0; i < 3; ++i)
            report.results.push_back({ i, "f", quill::archive::Outcome::Done, {} });
        return report;
    });
    const QString dest = newFolder("aceargs");
    auto d = showDialog(dest, w.archiveContext());
    d->cmdExtract_Click();
    QCOMPARE(args, (QStringList { "/archives/x.ace", dest + '/', QString() }));
    // The total is the list's row count, not what the extractor reported.
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].text, QStringLiteral("3 Fichiers extraits de l'archive sur 5 fichiers au total."));
}

void TestFrmExtract::aceFromTheCorpus()
{
    // The real extractor, on a stored one-file archive.
    frmArchive w;
    w.Form_Load(QString());
    Module1.ArchiveType = ArchiveAce;
    Module1.AceArchivePath = QStringLiteral(QUILL_CORPUS_DIR) + "/ace/ace_plain.ace";
    w.lvwArchive()->addRow({ QStringLiteral("ace.txt") }, 1);
    const QString dest = newFolder("realace");
    auto d = showDialog(dest, w.archiveContext());
    d->cmdExtract_Click();
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].text, QStringLiteral("1 Fichiers extraits de l'archive sur 1 fichiers au total."));
    QCOMPARE(QDir(dest).entryList(QDir::Files), QStringList { "ace.txt" });
    QVERIFY(!d->isVisible());
}

void TestFrmExtract::cancel()
{
    auto w = openZip();
    Module1.RarExtractFolder = "/stale";
    const QString dest = newFolder("cancel");
    auto d = showDialog(dest, w->archiveContext());
    QVERIFY(Module1.RarExtractFolder.isEmpty()); // emptied when the dialog was loaded
    Module1.RarExtractFolder = "/stale";
    d->cmdCancel()->click();
    QVERIFY(!d->isVisible());
    QVERIFY(Module1.RarExtractFolder.isEmpty());
    QVERIFY(Module1.LastExtractFolder.isEmpty());
    QCOMPARE(filesBelow(dest), QStringList());
    QVERIFY(!QFile::exists(settings::FolderHistoryPath()));
    QVERIFY(!QFile::exists(settings::OptionsPath()));
}

void TestFrmExtract::showPath()
{
    const QString first = newFolder("first"), second = newFolder("second");
    QVERIFY(writeAll(settings::FolderHistoryPath(), historyFile({ first, second })));
    auto d = showDialog(QString());
    QCOMPARE(Module1.CurrentFolder, first);
    QCOMPARE(comboRows(d->txtExtractTo()), (QStringList { first, second }));

    // Picking a row changes the text only.
    d->txtExtractTo_Click(1);
    QCOMPARE(d->txtExtractTo()->currentText(), second);
    QCOMPARE(d->Tree1()->SelectedFolderPath(), first);
    QCOMPARE(Module1.CurrentFolder, first);

    // "->" applies it.
    d->cmdShowPath_Click();
    QCOMPARE(d->Tree1()->SelectedFolderPath(), second);
    QCOMPARE(Module1.CurrentFolder, second);
    QCOMPARE(ui_.messages().size(), size_t(0));

    // A folder the tree cannot select.
    d->txtExtractTo()->setEditText(dir_.filePath("nowhere"));
    d->cmdShowPath_Click();
    auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].text, QStringLiteral("Dossier non trouvé ") + dir_.filePath("nowhere"));
    QCOMPARE(m[0].title, QStringLiteral("Quillpak"));
    QCOMPARE(m[0].icon, Icon::Critical);
    QCOMPARE(Module1.CurrentFolder, second);

    // Empty text: nothing.
    d->txtExtractTo()->setEditText(QString());
    d->cmdShowPath_Click();
    QCOMPARE(ui_.messages().size(), size_t(1));
}

void TestFrmExtract::newSubFolder()
{
    const QString parent = newFolder("parent");
    auto d = showDialog(parent);
    ui_.answerInput(QStringLiteral("nouveau"));
    d->Command1()->click();
    const auto& call = ui_.calls().back();
    QCOMPARE(call.kind, ScriptedUi::Kind::InputBox);
    QCOMPARE(call.message.text, QStringLiteral("Création d'un sous dossier après ") + parent + QStringLiteral(" ? : "));
    QCOMPARE(call.message.title, QStringLiteral("Création d'un sous dossier"));
    QVERIFY(call.defaultText.isEmpty());
    const QString made = parent + QStringLiteral("/nouveau");
    QVERIFY(QFileInfo(made).isDir());
    QCOMPARE(d->Tree1()->SelectedFolderPath(), made);
    QCOMPARE(Module1.CurrentFolder, made);
    QVERIFY(d->cmdExtract()->isEnabled());
    QVERIFY(d->Command1()->isEnabled());
    QCOMPARE(QDir::currentPath(), parent);
    QCOMPARE(ui_.messages().size(), size_t(0));

    // Cancelled or empty: nothing.
    ui_.answerInput(std::nullopt);
    d->Command1_Click();
    ui_.answerInput(QString());
    d->Command1_Click();
    QCOMPARE(ui_.messages().size(), size_t(0));
    QCOMPARE(QDir(made).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

void TestFrmExtract::newSubFolderRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("existing") << "exists";
    QTest::newRow("a path") << "a/b";
    QTest::newRow("parent") << "..";
    QTest::newRow("leaves the folder") << "../evade";
}

void TestFrmExtract::newSubFolderRefused()
{
    QFETCH(QString, name);
    const QString parent = newFolder("refuse");
    QVERIFY(QDir(parent).mkdir("exists"));
    QVERIFY(QDir(parent).mkdir("a"));
    const QStringList outside = QDir(dir_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    auto d = showDialog(parent);
    ui_.answerInput(name);
    d->Command1_Click();
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(1));
    QCOMPARE(m[0].text, QStringLiteral("Erreur lors de la création du dossier ou dossier existant!"));
    QCOMPARE(m[0].title, QStringLiteral("Erreur"));
    QCOMPARE(m[0].icon, Icon::Critical);
    QCOMPARE(QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList { "a", "exists" }));
    QVERIFY(QDir(parent + "/a").isEmpty());
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), outside);
    QCOMPARE(Module1.CurrentFolder, parent);
}

void TestFrmExtract::mesDocuments()
{
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QVERIFY(!docs.isEmpty());
    QCOMPARE(frmExtract::TreeFolder(QStringLiteral("Mes Documents")), docs);
    QCOMPARE(frmExtract::TreeFolder(QStringLiteral("MES DOCUMENTS")), docs);
    QCOMPARE(frmExtract::TreeFolder(QStringLiteral("/home/u/mes documents")), QStringLiteral("/home/u/mes documents"));
    QCOMPARE(frmExtract::TreeFolder(QString()), QString());
}

void TestFrmExtract::parseHistory_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("last");
    QTest::newRow("missing text") << QByteArray() << QStringList() << -1;
    QTest::newRow("crlf, stops at the first empty line")
        << QByteArray("/a\r\n/a\r\n/b\r\n\r\n/ignored\r\n") << QStringList { "/a", "/a", "/b" } << 2;
    QTest::newRow("lf and cr, last line without end")
        << QByteArray("/a\n/a\r/b\r\n/c") << QStringList { "/a", "/a", "/b", "/c" } << 3;
    QTest::newRow("first line empty") << QByteArray("\r\n/a\r\n") << QStringList() << -1;
    QTest::newRow("blanks and commas kept")
        << QByteArray(" /x, y \r\n /x, y \r\n") << QStringList { " /x, y ", " /x, y " } << 1;
    QTest::newRow("utf-8") << QByteArray("/caf\xc3\xa9\r\n") << QStringList { QStringLiteral("/café") } << 0;
    QStringList many;
    QByteArray manyText;
    for (int i = 0; i < 40; ++i) {
        many << QStringLiteral("/d%1").arg(i);
        manyText += "/d" + QByteArray::number(i) + "\r\n";
    }
    QTest::newRow("more than 31 lines") << manyText << many.mid(0, 31) << 30;
}

void TestFrmExtract::parseHistory()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    QFETCH(int, last);
    const settings::ParsedFolderHistory h = settings::ParseFolderHistory(text);
    QCOMPARE(h.last, last);
    for (int k = 0; k < settings::FolderHistorySize; ++k)
        QCOMPARE(h.lines[size_t(k)], k < lines.size() ? lines[k] : QString());
    QCOMPARE(settings::ParseFolderHistory(settings::FormatFolderHistory(h.lines)), h);
}

void TestFrmExtract::historyFirstUse()
{
    auto w = openZip();
    const QString work = newFolder("work");
    Module1.WorkFolder = work;
    auto d = showDialog(QString(), w->archiveContext());
    QCOMPARE(d->Tree1()->SelectedFolderPath(), work);
    QCOMPARE(d->txtExtractTo()->count(), 0);
    QVERIFY(d->cmdExtract()->isEnabled());
    d->optFiles()->setChecked(true);
    d->txtFiles()->setText("pic.png");
    d->cmdExtract_Click();
    QByteArray expected = (work + "\r\n" + work + "\r\n").toUtf8();
    for (int i = 0; i < 29; ++i)
        expected += "\r\n";
    QCOMPARE(readAll(settings::FolderHistoryPath()), expected);
    QCOMPARE(filesBelow(work), QStringList { "pic.png=png" });

    // The next showing lists it, and the last destination of the run comes first.
    const QString other = newFolder("other");
    QVERIFY(writeAll(settings::FolderHistoryPath(), historyFile({ other, work })));
    auto again = showDialog(QString(), w->archiveContext());
    QCOMPARE(comboRows(again->txtExtractTo()), (QStringList { other, work }));
    QCOMPARE(again->Tree1()->SelectedFolderPath(), work);
    QCOMPARE(again->txtExtractTo()->currentText(), work);
    QCOMPARE(Module1.CurrentFolder, work);
}

void TestFrmExtract::historyKnownFolderUntouched()
{
    auto w = openZip();
    const QString a = newFolder("known"), b = newFolder("known");
    const QByteArray before = historyFile({ a, b });
    QVERIFY(writeAll(settings::FolderHistoryPath(), before));
    auto d = showDialog(b, w->archiveContext());
    d->optFiles()->setChecked(true);
    d->txtFiles()->setText("nothing");
    d->cmdExtract_Click();
    QCOMPARE(readAll(settings::FolderHistoryPath()), before);
    QCOMPARE(comboRows(d->txtExtractTo()), (QStringList { a, b }));
    QCOMPARE(Module1.LastExtractFolder, b);
}

void TestFrmExtract::historyCaseAndNewDestinations()
{
    auto w = openZip();
    const QString base = newFolder("case");
    const QString upper = base + "/Dest", lower = base + "/dest";
    QVERIFY(QDir().mkpath(upper) && QDir().mkpath(lower));
    QVERIFY(writeAll(settings::FolderHistoryPath(), historyFile({ upper })));
    auto d = showDialog(lower, w->archiveContext());
    d->optFiles()->setChecked(true);
    d->txtFiles()->setText("nothing");
    d->cmdExtract_Click();
    // Letter case counts: a new folder, newest first in the file, last row of this showing.
    QCOMPARE(comboRows(d->txtExtractTo()), (QStringList { upper, lower }));
    const auto h = settings::ParseFolderHistory(readAll(settings::FolderHistoryPath()));
    QCOMPARE(h.last, 2);
    QCOMPARE(h.lines[0], lower);
    QCOMPARE(h.lines[1], lower);
    QCOMPARE(h.lines[2], upper);
}

void TestFrmExtract::historyDropsTheOldest()
{
    auto w = openZip();
    QStringList folders; // newest first
    for (int i = 0; i < 30; ++i)
        folders.prepend(newFolder("many"));
    QVERIFY(writeAll(settings::FolderHistoryPath(), historyFile(folders)));
    const QString fresh = newFolder("fresh");
    auto d = showDialog(fresh, w->archiveContext());
    QCOMPARE(comboRows(d->txtExtractTo()), folders);
    d->optFiles()->setChecked(true);
    d->txtFiles()->setText("nothing");
    d->cmdExtract_Click();
    const auto h = settings::ParseFolderHistory(readAll(settings::FolderHistoryPath()));
    QCOMPARE(h.last, 30);
    QCOMPARE(h.lines[0], fresh);
    QCOMPARE(h.lines[1], fresh);
    for (int k = 2; k <= 30; ++k)
        QCOMPARE(h.lines[size_t(k)], folders[k - 2]);
    // The next showing lists 30 rows, the oldest gone.
    auto again = showDialog(QString(), w->archiveContext());
    QCOMPARE(again->txtExtractTo()->count(), 30);
    QVERIFY(!comboRows(again->txtExtractTo()).contains(folders.last()));
}

void TestFrmExtract::historyUnusualNames()
{
    auto w = openZip();
    // A comma and a leading blank come back as one row, unchanged.
    const QString odd = dir_.filePath(" lead, comma");
    QVERIFY(QDir().mkpath(odd));
    auto d = showDialog(odd, w->archiveContext());
    d->optFiles()->setChecked(true);
    d->txtFiles()->setText("nothing");
    d->cmdExtract_Click();
    auto again = showDialog(QString(), w->archiveContext());
    QCOMPARE(comboRows(again->txtExtractTo()), QStringList { odd });
    QCOMPARE(Module1.CurrentFolder, odd);

    // A line end in a folder's name would split it into two rows: such a folder stays out.
    const QByteArray before = readAll(settings::FolderHistoryPath());
    const QString split = dir_.filePath("two\nlines");
    QVERIFY(QDir().mkpath(split));
    again->Tree1()->setSelectedFolderPath(split);
    again->optFiles()->setChecked(true);
    again->txtFiles()->setText("pic.png");
    again->cmdExtract_Click();
    QCOMPARE(readAll(settings::FolderHistoryPath()), before);
    QCOMPARE(filesBelow(split), QStringList { "pic.png=png" });
    QCOMPARE(Module1.LastExtractFolder, split);
}

void TestFrmExtract::historyGarbageAndGoneFolders()
{
    auto w = openZip();
    // Binary bytes: the dialog still opens, and the tree stays usable.
    QByteArray garbage;
    for (int i = 0; i < 4000; ++i)
        garbage += char((i * 37) % 256);
    QVERIFY(writeAll(settings::FolderHistoryPath(), garbage));
    const QString work = newFolder("work");
    Module1.WorkFolder = work;
    {
        auto d = showDialog(QString(), w->archiveContext());
        QVERIFY(d->isVisible());
        QVERIFY(d->txtExtractTo()->count() <= 30);
        d->Tree1()->setSelectedFolderPath(work);
        QVERIFY(d->cmdExtract()->isEnabled());
    }

    // The newest folder was removed since: the combo shows it, the tree selects nothing.
    Module1.CurrentFolder.clear();
    const QString gone = dir_.filePath("removed");
    QVERIFY(writeAll(settings::FolderHistoryPath(), historyFile({ gone })));
    auto d = showDialog(QString(), w->archiveContext());
    QCOMPARE(d->txtExtractTo()->currentText(), gone);
    QVERIFY(!d->cmdExtract()->isEnabled());
    QVERIFY(Module1.CurrentFolder.isEmpty());
    QCOMPARE(ui_.messages().size(), size_t(0));

    // The last destination of the run is gone too: still no error.
    Module1.LastExtractFolder = gone;
    auto last = showDialog(QString(), w->archiveContext());
    QCOMPARE(last->txtExtractTo()->currentText(), gone);
    QCOMPARE(ui_.messages().size(), size_t(0));
}

QTEST_MAIN(TestFrmExtract)
#include "tst_frmextract.moc"
