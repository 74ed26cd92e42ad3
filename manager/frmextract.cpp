#include "manager/frmextract.h"

#include "archive/reporttext.h"
#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/cabview.h"
#include "manager/folderhistory.h"
#include "manager/handler.h"
#include "manager/module1.h"
#include "manager/modunace.h"
#include "manager/reportbox.h"
#include "platform/cabinet/ecextract.h"
#include "platform/foldertree/foldertreeview.h"
#include "platform/ui/ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyle>
#include <QVBoxLayout>
#include <exception>
#include <sys/stat.h>

using quill::ui::Icon;
using quill::ui::MsgBox;

namespace
{

frmExtract::AceExtractor& aceExtractor()
{
    static frmExtract::AceExtractor e = modUnACE::ExtractACE;
    return e;
}

// A name typed for a new sub-folder: one plain name, never a path that leads elsewhere.
bool isPlainFolderName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

void frmExtract::SetExtraireACE(AceExtractor extractor)
{
    aceExtractor() = extractor ? std::move(extractor) : AceExtractor(modUnACE::ExtractACE);
}

QString frmExtract::TreeFolder(const QString& selected)
{
    return CurrentFolderForTree(selected);
}

frmExtract::frmExtract(const ArchiveContext& archive, QWidget* parent)
    : quill::ui::QuillDialog(parent)
    , archive_(archive)
    , lblFolders_(new QLabel(QStringLiteral("Dossier d'extraction  :"), this))
    , Tree1_(new FolderTreeview(this))
    , lblExtractTo_(new QLabel(QStringLiteral("Extraire vers :"), this))
    , txtExtractTo_(new QComboBox(this))
    , cmdShowPath_(new QPushButton(QStringLiteral("->"), this))
    , Command1_(new QPushButton(QStringLiteral("Nouveau dossier..."), this))
    , Frame1_(new QGroupBox(QStringLiteral("Options "), this))
    , chkFolders_(new QCheckBox(QStringLiteral("&Inclure les noms de dossiers"), Frame1_))
    , chkSkipOlder_(new QCheckBox(QStringLiteral("&Passer les fichiers anciens"), Frame1_))
    , chkOverwrite_(new QCheckBox(QStringLiteral("&Remplacer les fichiers existants"), Frame1_))
    , fraFiles_(new QGroupBox(QStringLiteral("Fichiers "), this))
    , optSelected_(new QRadioButton(QStringLiteral("&Fichiers Selectionnés"), fraFiles_))
    , optAllFiles_(new QRadioButton(QStringLiteral("&Tous les fichiers"), fraFiles_))
    , optFiles_(new QRadioButton(QStringLiteral("&Fichiers :"), fraFiles_))
    , txtFiles_(new QLineEdit(QStringLiteral("*.*"), fraFiles_))
    , cmdExtract_(new QPushButton(QStringLiteral("Extraire"), this))
    , cmdCancel_(new QPushButton(QStringLiteral("Annuler"), this))
{
    // Loading: only the extract button of this showing can hand a RAR destination back.
    Module1.RarExtractFolder.clear();

    setObjectName(QStringLiteral("frmExtract"));
    setWindowTitle(QStringLiteral("Quillpak - Extraction"));
    lblFolders_->setObjectName(QStringLiteral("lblFolders"));
    Tree1_->setObjectName(QStringLiteral("Tree1"));
    lblExtractTo_->setObjectName(QStringLiteral("lblExtractTo"));
    txtExtractTo_->setObjectName(QStringLiteral("txtExtractTo"));
    cmdShowPath_->setObjectName(QStringLiteral("cmdShowPath"));
    Command1_->setObjectName(QStringLiteral("Command1"));
    Frame1_->setObjectName(QStringLiteral("Frame1"));
    chkFolders_->setObjectName(QStringLiteral("chkFolders"));
    chkSkipOlder_->setObjectName(QStringLiteral("chkSkipOlder"));
    chkOverwrite_->setObjectName(QStringLiteral("chkOverwrite"));
    fraFiles_->setObjectName(QStringLiteral("fraFiles"));
    optSelected_->setObjectName(QStringLiteral("optSelected"));
    optAllFiles_->setObjectName(QStringLiteral("optAllFiles"));
    optFiles_->setObjectName(QStringLiteral("optFiles"));
    txtFiles_->setObjectName(QStringLiteral("txtFiles"));
    cmdExtract_->setObjectName(QStringLiteral("cmdExtract"));
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));

    txtExtractTo_->setEditable(true);
    // The rows are the history alone: Enter never adds the typed text as a row.
    txtExtractTo_->setInsertPolicy(QComboBox::NoInsert);
    cmdShowPath_->setToolTip(QStringLiteral("Appliquer le dossier destination..."));
    Command1_->setToolTip(QStringLiteral("Créer un nouveau dossier"));
    Command1_->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    Command1_->setEnabled(false);
    optAllFiles_->setChecked(true);
    cmdExtract_->setToolTip(QStringLiteral("Extraire l'archive dans le dossier sélectionné"));
    cmdExtract_->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    cmdExtract_->setEnabled(false);
    cmdExtract_->setDefault(true);
    cmdExtract_->setAutoDefault(true);
    cmdCancel_->setToolTip(QStringLiteral("Fermer Extraction de l'archive"));
    cmdCancel_->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    cmdCancel_->setAutoDefault(false);
    cmdShowPath_->setAutoDefault(false);
    Command1_->setAutoDefault(false);

    auto* options = new QVBoxLayout(Frame1_);
    options->addWidget(chkFolders_);
    options->addWidget(chkSkipOlder_);
    options->addWidget(chkOverwrite_);

    auto* files = new QGridLayout(fraFiles_);
    files->addWidget(optSelected_, 0, 0, 1, 2);
    files->addWidget(optAllFiles_, 1, 0, 1, 2);
    files->addWidget(optFiles_, 2, 0);
    files->addWidget(txtFiles_, 2, 1);

    auto* extractTo = new QHBoxLayout;
    extractTo->addWidget(txtExtractTo_, 1);
    extractTo->addWidget(cmdShowPath_);

    auto* left = new QVBoxLayout;
    left->addWidget(lblFolders_);
    left->addWidget(Tree1_, 1);
    left->addWidget(lblExtractTo_);
    left->addLayout(extractTo);
    left->addWidget(Command1_, 0, Qt::AlignLeft);

    auto* right = new QVBoxLayout;
    right->addWidget(cmdExtract_);
    right->addWidget(cmdCancel_);
    right->addWidget(Frame1_);
    right->addWidget(fraFiles_);
    right->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(right);
    resize(640, 420);

    connect(Tree1_, &FolderTreeview::FolderChange, this, [this] { Tree1_FolderChange(); });
    connect(txtExtractTo_, &QComboBox::activated, this, [this](int index) { txtExtractTo_Click(index); });
    connect(cmdShowPath_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { cmdShowPath_Click(); }); });
    connect(Command1_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { Command1_Click(); }); });
    connect(cmdExtract_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { cmdExtract_Click(); }); });
    connect(cmdCancel_, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

frmExtract::~frmExtract() = default;

void frmExtract::ShowModal(const QString& caption, const ArchiveContext& archive)
{
    frmExtract dialog(archive);
    if (!caption.isEmpty())
        dialog.setWindowTitle(caption);
    dialog.exec();
}

void frmExtract::selectInTree(const QString& path)
{
    // A folder gone since it was recorded must not keep the dialog from opening.
    try {
        Tree1_->setSelectedFolderPath(path);
    } catch (const std::exception&) {
    }
}

void frmExtract::Form_Activate()
{
    ArchiveList* list = archive_.list;
    const auto preselect = [&] {
        if (!list)
            return;
        for (int row = 0; row < list->rowCount(); ++row)
            if (list->isSelected(row))
                optSelected_->setChecked(true);
    };

    switch (Module1.ArchiveType) {
    case ArchiveZip:
        optFiles_->setEnabled(true);
        txtFiles_->setEnabled(true);
        Frame1_->show();
        preselect();
        break;
    case ArchiveCab:
        optFiles_->setEnabled(false);
        txtFiles_->setEnabled(false);
        Frame1_->hide();
        preselect();
        break;
    case ArchiveRar:
    case ArchiveAce:
        Frame1_->hide();
        optFiles_->setEnabled(false);
        txtFiles_->setEnabled(false);
        optSelected_->setEnabled(false);
        optAllFiles_->setChecked(true);
        break;
    default:
        break;
    }

    txtExtractTo_->clear();
    const std::optional<int> last = settings::ReadFolderHistory();
    if (!last) {
        selectInTree(Module1.WorkFolder);
    } else {
        for (int k = 1; k <= *last; ++k)
            txtExtractTo_->addItem(Module1.FolderHistory[static_cast<size_t>(k)]);
        const QString newest = Module1.FolderHistory[1];
        if (!newest.isEmpty()) {
            txtExtractTo_->setEditText(newest);
            selectInTree(newest);
        }
    }
    if (!Module1.LastExtractFolder.isEmpty()) {
        selectInTree(Module1.LastExtractFolder);
        txtExtractTo_->setEditText(Module1.LastExtractFolder);
    }

    chkOverwrite_->setChecked(Module1.OptOverwrite != 0);
    chkSkipOlder_->setChecked(Module1.OptSkipOlder != 0);
    chkFolders_->setChecked(Module1.OptFolders != 0);
}

void frmExtract::Tree1_FolderChange()
{
    const QString selected = Tree1_->SelectedFolderPath();
    Command1_->setEnabled(!selected.isEmpty());
    cmdExtract_->setEnabled(!selected.isEmpty());
    Module1.CurrentFolder = TreeFolder(selected);
}

void frmExtract::txtExtractTo_Click(int index)
{
    // The combo's text only: the tree and the destination change through "->".
    if (index >= 0 && index < txtExtractTo_->count())
        txtExtractTo_->setEditText(txtExtractTo_->itemText(index));
}

void frmExtract::cmdShowPath_Click()
{
    const QString text = txtExtractTo_->currentText();
    if (text.isEmpty())
        return;
    try {
        Tree1_->setSelectedFolderPath(text);
    } catch (const std::exception&) {
        MsgBox(this, QStringLiteral("Dossier non trouvé ") + text, QStringLiteral("Quillpak"), Icon::Critical);
        return;
    }
    if (!QFileInfo(text).isDir())
        MsgBox(this, QStringLiteral("Dossier : < ") + text + QStringLiteral(" > non trouvé ou n'existe plus !"),
            QStringLiteral("Quillpak"), Icon::Critical);
}

void frmExtract::Command1_Click()
{
    const auto fail = [this] {
        MsgBox(this, QStringLiteral("Erreur lors de la création du dossier ou dossier existant!"),
            QStringLiteral("Erreur"), Icon::Critical);
    };
    const QString parent = Module1.CurrentFolder;
    if (parent.isEmpty())
        return;
    if (!QDir::setCurrent(parent)) {
        fail();
        return;
    }
    const std::optional<QString> name = quill::ui::InputBox(this,
        QStringLiteral("Création d'un sous dossier après ") + parent + QStringLiteral(" ? : "),
        QStringLiteral("Création d'un sous dossier"), QString());
    if (!name || name->isEmpty())
        return;
    const QString path = FixPath(parent) + *name;
    // mkdir alone: an existing folder, a missing parent or a name with a separator fails.
    if (!isPlainFolderName(*name) || ::mkdir(QFile::encodeName(path).constData(), 0777) != 0) {
        fail();
        return;
    }
    // The tree raises its change event as soon as the new folder is selected, which enables
    // the two buttons again: they are disabled before, not after.
    cmdExtract_->setEnabled(false);
    Command1_->setEnabled(false);
    Tree1_->RefreshTree();
    try {
        Tree1_->setSelectedFolderPath(path);
    } catch (const std::exception&) {
        fail();
    }
}

void frmExtract::cmdCancel_Click()
{
    Module1.RarExtractFolder.clear();
    reject();
}

void frmExtract::cmdExtract_Click()
{
    Module1.OptOverwrite = chkOverwrite_->isChecked() ? 1 : 0;
    Module1.OptSkipOlder = chkSkipOlder_->isChecked() ? 1 : 0;
    Module1.OptFolders = chkFolders_->isChecked() ? 1 : 0;
    try {
        SauveOptions();
    } catch (const std::exception&) {
        // Not saved: the extraction goes on with the options of this run.
    }

    const QString destination = Module1.CurrentFolder;
    Module1.LastExtractFolder = destination;

    // A folder already listed keeps its place; a name that cannot stand on one line of the file
    // stays out of it.
    bool known = false;
    for (int i = 0; i < txtExtractTo_->count() && !known; ++i)
        known = txtExtractTo_->itemText(i) == destination;
    if (!known && settings::FitsFolderHistory(destination)) {
        const QString text = txtExtractTo_->currentText();
        txtExtractTo_->addItem(destination);
        txtExtractTo_->setEditText(text);
        settings::AddToFolderHistory(Module1.FolderHistory, destination);
        settings::WriteFolderHistory(); // a history that cannot be written is passed over
    }

    switch (Module1.ArchiveType) {
    case ArchiveCab:
        extractCab(destination);
        break;
    case ArchiveZip:
        extractZip(destination);
        break;
    case ArchiveRar:
        Module1.RarExtractFolder = destination;
        accept();
        break;
    case ArchiveAce:
        extractAce(destination);
        break;
    default:
        break; // nothing to extract: the dialog stays
    }
}

void frmExtract::extractCab(const QString& destination)
{
    const bool all = optAllFiles_->isChecked();
    quill::archive::OpenArchive* archive = archive_.archive();
    if (archive && (all || optSelected_->isChecked())) {
        // Each row by its own file (the row's tag, from 1), wherever sorting has moved it.
        ArchiveList* list = archive_.list;
        std::vector<uint32_t> indexes;
        for (int row = 0; row < list->rowCount(); ++row)
            if (all || list->isSelected(row))
                indexes.push_back(static_cast<uint32_t>(list->tag(row) - 1));
        if (indexes.empty()) {
            accept();
            return;
        }
        // The dialog shows no options for cabinets: existing files are kept, and reported.
        quill::archive::ExtractOptions options;
        options.destination = QFile::encodeName(destination).toStdString();
        options.overwrite = false;
        WindowObserver observer(this);
        const quill::archive::Report report = archive->extract(indexes, options, observer);
        if (report.complete()) {
            MsgBox(this,
                all ? QStringLiteral("Tous les fichiers ont été extraits avec succès !.")
                    : QStringLiteral("Tous les fichiers sélectionnés ont été extraits avec succès !."),
                QStringLiteral("Opération terminée"), Icon::Information);
        } else if (!report.error.empty()
            || (report.done() == 0 && report.count(quill::archive::Outcome::Damaged) == report.total())) {
            // The cabinet cannot be read: its own text, then which entries and why.
            QString text = QStringLiteral("Problème lors de l'extraction du fichier CAB !  Fichier corrompu.");
            if (report.error.empty())
                text += QStringLiteral("\n\n") + quill::archive::ReportText(report);
            MsgBox(this, text, QStringLiteral("Erreur dans le fichier CAB"), Icon::Critical);
        } else {
            ShowReport(this, report, QStringLiteral("Extraction CAB"));
        }
    }
    accept();
}

void frmExtract::extractZip(const QString& destination)
{
    quill::archive::OpenArchive* archive = archive_.archive();
    if (!archive) {
        accept();
        return;
    }
    // Rows name their entries by index (the row's tag, from 1): exactly those entries are
    // extracted, never a namesake in another folder, and a name is never read as a pattern. A
    // typed pattern keeps matching names in every folder.
    ArchiveList* list = archive_.list;
    std::vector<uint32_t> indexes;
    const bool byPattern = optFiles_->isChecked();
    if (!byPattern) {
        const bool all = optAllFiles_->isChecked();
        for (int row = 0; row < list->rowCount(); ++row)
            if (all || list->isSelected(row))
                indexes.push_back(static_cast<uint32_t>(list->tag(row) - 1));
    }

    if (!QFileInfo(destination).isDir()) {
        // The folder tested, which the combo's text need not be.
        MsgBox(this, destination + QStringLiteral(" n'existe pas !"),
            QStringLiteral("Le dossier d'extraction n'existe pas !"), Icon::Critical);
        return;
    }
    accept();
    if (byPattern)
        indexes = archive->matching(txtFiles_->text().toStdString());
    if (indexes.empty()) {
        // Nothing asked for (to the layer, an empty list means every entry): the control still
        // tells its hosts that the extraction ended.
        archive_.zipCtl->ExtractEntries({}, zipDefault, false, false, destination);
        return;
    }
    quill::archive::ExtractOptions options;
    options.destination = QFile::encodeName(destination).toStdString();
    options.skipOlder = Module1.OptSkipOlder != 0;
    options.usePaths = Module1.OptFolders != 0;
    options.overwrite = Module1.OptOverwrite != 0;
    WindowObserver observer(archive_.window);
    const quill::archive::Report report = archive->extract(indexes, options, observer);
    ShowReport(archive_.window, report, QStringLiteral("Extraction ZIP"));
}

void frmExtract::extractAce(const QString& destination)
{
    using quill::archive::Outcome;
    const AceExtractor extractor = aceExtractor();
    quill::archive::Report report;
    try {
        report = extractor(Module1.AceArchivePath, FixPath(destination), QString());
    } catch (const std::exception& e) {
        report.error = e.what(); // passed over: reported below as nothing extracted
    }
    // One box says it all: the count, then which entries were not extracted and why.
    if (modUnACE::OpenFailed(report)) {
        MsgBox(this, QString::fromUtf8(report.error.c_str()), QStringLiteral("Erreur - Pas de fichers dans l'archive"),
            Icon::None);
        accept();
        return;
    }
    const size_t done = report.done();
    const qint32 n = done > size_t(INT32_MAX) ? INT32_MAX : qint32(done);
    const int t = archive_.list ? archive_.list->rowCount() : 0;
    const QString why = quill::archive::ReportText(report);
    const auto withWhy
        = [&why](const QString& text) { return why.isEmpty() ? text : text + QStringLiteral("\n\n") + why; };
    if (n != 0) {
        const QString count = QString::number(n) + QStringLiteral(" Fichiers extraits de l'archive sur")
            + QLatin1Char(' ') + QString::number(t) + QStringLiteral(" fichiers au total.");
        MsgBox(this, withWhy(count), QStringLiteral("Extraction ACE"),
            report.complete() ? Icon::Information : Icon::Exclamation);
    } else if (report.error.empty() && report.count(Outcome::Kept) == report.total()) {
        // Every entry was there already: the box says so, and names them.
        MsgBox(this,
            withWhy(QStringLiteral("Fichiers archives existants dans le dossier d'extraction !") + QLatin1Char('\r')
                + QStringLiteral("Aucun fichier extrait ! Modifier le chemin destination")),
            QStringLiteral("Erreur"), Icon::Exclamation);
    } else {
        // Nothing extracted for other reasons (password, damage, method): existing files are
        // not blamed.
        MsgBox(this, withWhy(QStringLiteral("Aucun fichier extrait !")), QStringLiteral("Erreur"), Icon::Exclamation);
    }
    accept();
}
