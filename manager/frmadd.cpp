#include "manager/frmadd.h"

#include "common/error.h"
#include "common/wildcard.h"
#include "control/quillbox.h"
#include "manager/colors.h"
#include "manager/handler.h"
#include "manager/links.h"
#include "manager/module1.h"
#include "manager/reportbox.h"
#include "platform/cabinet/eccompress.h"
#include "platform/foldertree/foldertreeview.h"
#include "platform/ui/ui.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

using quill::ui::Icon;
using quill::ui::MsgBox;

namespace
{

const char* const kFileListSource = "FileListBox";

// Runs one step of a handler that passes over its failures.
template<typename F> void passOver(F&& step)
{
    try {
        step();
    } catch (const std::exception&) {
    }
}

// Directory-search matching of one name pattern: only "*" and "?" are special, case does not
// count, and "*.*" takes every name.
std::u32string dirPattern(const QString& pattern)
{
    if (pattern == QLatin1String("*.*"))
        return U"*";
    std::u32string out;
    for (char32_t c : pattern.toLower().toStdU32String()) {
        // The shared matcher gives "[" and "#" a meaning; here they are plain characters.
        if (c == U'[')
            out += U"[[]";
        else if (c == U'#')
            out += U"[#]";
        else
            out += c;
    }
    return out;
}

// The paths of a drop when it is a list of files from the desktop; empty for any other data.
QStringList droppedPaths(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            return {};
        QString path = url.toLocalFile();
        // A folder may come with a trailing separator: the folder's own name is what counts.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (path.isEmpty())
            return {};
        paths << path;
    }
    return paths;
}

void setListColors(QWidget* w, const QColor& back, const QColor& text)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, back);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, back);
    p.setColor(QPalette::ButtonText, text);
    w->setPalette(p);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// FileListBox

FileListBox::FileListBox(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
}

void FileListBox::setPath(const QString& folder)
{
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir())
        throw quill::Error(quill::err::PathNotFound, kFileListSource,
            QStringLiteral("Chemin d'accès introuvable : %1").arg(folder).toStdString());
    path_ = QDir::cleanPath(info.absoluteFilePath());
    Refresh();
}

void FileListBox::setPattern(const QString& pattern)
{
    QStringList parts;
    for (const QString& part : pattern.split(QLatin1Char(';'))) {
        const QString p = part.trimmed();
        if (p.isEmpty())
            continue;
        for (QChar c : p)
            if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
                throw quill::Error(quill::err::InvalidCall, kFileListSource,
                    QStringLiteral("Modèle incorrect : %1").arg(pattern).toStdString());
        parts << p;
    }
    if (parts.isEmpty())
        throw quill::Error(quill::err::InvalidCall, kFileListSource, "Modèle incorrect");
    pattern_ = pattern;
    patterns_ = parts;
    Refresh();
}

void FileListBox::setArchive(bool on)
{
    archive_ = on;
    Refresh();
}

void FileListBox::setSystem(bool on)
{
    system_ = on;
    Refresh();
}

void FileListBox::setHidden(bool on)
{
    hidden_ = on;
    Refresh();
}

void FileListBox::setReadOnly(bool on)
{
    readOnly_ = on;
    Refresh();
}

void FileListBox::setNormal(bool on)
{
    normal_ = on;
    Refresh();
}

QStringList FileListBox::fileNames() const
{
    QStringList names;
    for (int i = 0; i < count(); ++i)
        names << item(i)->text();
    return names;
}

void FileListBox::Refresh()
{
    clear();
    if (path_.isEmpty())
        return;
    std::vector<std::u32string> patterns;
    for (const QString& p : patterns_)
        patterns.push_back(dirPattern(p));

    const QFileInfoList infos
        = QDir(path_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : infos) {
        if (!info.isFile())
            continue; // devices, pipes, sockets, dangling links
        const QString name = info.fileName();
        const bool hidden = name.startsWith(QLatin1Char('.'));
        // Read-only as a mark of the file, whoever looks: its owner may not write it.
        const bool readOnly = !(info.permissions() & QFileDevice::WriteOwner);
        const bool allowed = (!hidden || hidden_) && (!readOnly || readOnly_);
        const bool wanted
            = archive_ || (normal_ && !hidden && !readOnly) || (readOnly && readOnly_) || (hidden && hidden_);
        if (!allowed || !wanted)
            continue;
        const std::u32string lower = name.toLower().toStdU32String();
        for (const std::u32string& p : patterns) {
            if (quill::WildcardMatch(lower, p)) {
                addItem(name);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// StagingList

StagingList::StagingList(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

namespace
{

// Files dropped are copied into the list, never moved.
void answerDrop(QDropEvent* event, bool accepted)
{
    if (accepted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

} // namespace

void StagingList::dragEnterEvent(QDragEnterEvent* event)
{
    bool accepted = false;
    Q_EMIT dragOver(event->mimeData(), &accepted);
    answerDrop(event, accepted);
}

void StagingList::dragMoveEvent(QDragMoveEvent* event)
{
    bool accepted = false;
    Q_EMIT dragOver(event->mimeData(), &accepted);
    answerDrop(event, accepted);
}

void StagingList::dropEvent(QDropEvent* event)
{
    bool accepted = false;
    Q_EMIT dropped(event->mimeData(), &accepted);
    answerDrop(event, accepted);
}

void StagingList::keyPressEvent(QKeyEvent* event)
{
    bool handled = false;
    Q_EMIT keyDown(event->key(), &handled);
    if (handled)
        event->accept();
    else
        QListWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// frmAdd

frmAdd::frmAdd(const ArchiveContext& archive, QWidget* parent)
    : quill::ui::QuillDialog(parent)
    , archive_(archive)
    , Tree1_(new FolderTreeview(this))
    , filListing_(new FileListBox(this))
    , Frame5_(new QGroupBox(QStringLiteral("Affichage attributs de fichiers"), this))
    , Checks_ { new QCheckBox(QStringLiteral("Archive"), Frame5_), new QCheckBox(QStringLiteral("Système"), Frame5_),
        new QCheckBox(QStringLiteral("Caché"), Frame5_), new QCheckBox(QStringLiteral("Lecture seule"), Frame5_),
        new QCheckBox(QStringLiteral("Normal"), Frame5_) }
    , Label1_(new QLabel(QStringLiteral("Filtre de sélection :"), this))
    , Text1_(new QLineEdit(QStringLiteral("*.*"), this))
    , Command1_(new QPushButton(QStringLiteral("Tout sélectionner"), this))
    , cmdAddFile_(new QPushButton(QStringLiteral("&Ajouter fichier(s)"), this))
    , cmdAddFolder_(new QPushButton(QStringLiteral("Ajouter un dossier"), this))
    , lblSelected_(new QLabel(QStringLiteral("Fichiers ajoutés à l'archive"), this))
    , lstAdd_(new StagingList(this))
    , Label3_(new QLabel(this))
    , Frame3_(new QGroupBox(QStringLiteral("Options"), this))
    , cboAction_(new QComboBox(Frame3_))
    , chkDOS83_(new QCheckBox(QStringLiteral("Noms de fichier court Format  &8.3"), Frame3_))
    , chkDirNames_(new QCheckBox(QStringLiteral("&Enregistrer les noms de dossiers"), Frame3_))
    , CompressCheck_(new QCheckBox(QStringLiteral("Utiliser la compression CAB "), Frame3_))
    , Frame1_(new QGroupBox(QStringLiteral("Taux de compression "), this))
    , sldCompression_(new QSlider(Qt::Horizontal, Frame1_))
    , lblStore_(new QLabel(QStringLiteral("Mini"), Frame1_))
    , lblNormal_(new QLabel(QStringLiteral("Normal"), Frame1_))
    , lblMax_(new QLabel(QStringLiteral("Maxi"), Frame1_))
    , Frame4_(new QGroupBox(QStringLiteral("Compression"), this))
    , Label2_(new QLabel(QStringLiteral("Compression en cours..."), Frame4_))
    , ProgressBar1_(new QProgressBar(Frame4_))
    , CompressControl_(new ecCompress(this))
    , cmdOK_(new QPushButton(QStringLiteral("&OK"), this))
    , cmdCancel_(new QPushButton(QStringLiteral("Annuler"), this))
{
    setObjectName(QStringLiteral("frmAdd"));
    setWindowTitle(QStringLiteral("Quillpak - Ajouter des Fichiers/Dossiers"));
    Tree1_->setObjectName(QStringLiteral("Tree1"));
    filListing_->setObjectName(QStringLiteral("filListing"));
    Frame5_->setObjectName(QStringLiteral("Frame5"));
    for (int i = 0; i < 5; ++i)
        Checks_[i]->setObjectName(QStringLiteral("Check%1").arg(i + 1));
    Label1_->setObjectName(QStringLiteral("Label1"));
    Text1_->setObjectName(QStringLiteral("Text1"));
    Command1_->setObjectName(QStringLiteral("Command1"));
    cmdAddFile_->setObjectName(QStringLiteral("cmdAddFile"));
    cmdAddFolder_->setObjectName(QStringLiteral("cmdAddFolder"));
    lblSelected_->setObjectName(QStringLiteral("lblSelected"));
    lstAdd_->setObjectName(QStringLiteral("lstAdd"));
    Label3_->setObjectName(QStringLiteral("Label3"));
    Frame3_->setObjectName(QStringLiteral("Frame3"));
    cboAction_->setObjectName(QStringLiteral("cboAction"));
    chkDOS83_->setObjectName(QStringLiteral("chkDOS83"));
    chkDirNames_->setObjectName(QStringLiteral("chkDirNames"));
    CompressCheck_->setObjectName(QStringLiteral("CompressCheck"));
    Frame1_->setObjectName(QStringLiteral("Frame1"));
    sldCompression_->setObjectName(QStringLiteral("sldCompression"));
    lblStore_->setObjectName(QStringLiteral("lblStore"));
    lblNormal_->setObjectName(QStringLiteral("lblNormal"));
    lblMax_->setObjectName(QStringLiteral("lblMax"));
    Frame4_->setObjectName(QStringLiteral("Frame4"));
    Label2_->setObjectName(QStringLiteral("Label2"));
    ProgressBar1_->setObjectName(QStringLiteral("ProgressBar1"));
    CompressControl_->setObjectName(QStringLiteral("CompressControl"));
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));

    // Design state.
    filListing_->setToolTip(QStringLiteral("Double-Clic pour ajouter un fichier"));
    cmdAddFile_->setToolTip(QStringLiteral("Ajoute les fichiers sélectionnées à l'archive"));
    cmdAddFolder_->setToolTip(QStringLiteral("Ajoute tous les fichiers du dossier en cours à l'archive"));
    lstAdd_->setToolTip(QStringLiteral("<Suppr> pour effacer un fichier - Accepte Drag&Drop"));
    cmdOK_->setToolTip(QStringLiteral("Appliquer aux fichiers sélectionnées"));
    cmdCancel_->setToolTip(QStringLiteral("Fermer Ajout de fichiers"));
    Checks_[0]->setChecked(filListing_->Archive());
    Checks_[1]->setChecked(filListing_->System());
    Checks_[2]->setChecked(filListing_->Hidden());
    Checks_[3]->setChecked(filListing_->ReadOnly());
    Checks_[4]->setChecked(filListing_->Normal());
    CompressCheck_->setChecked(true);
    sldCompression_->setRange(0, 9);
    sldCompression_->setValue(5);
    sldCompression_->setTickPosition(QSlider::TicksBelow);
    sldCompression_->setTickInterval(1);
    sldCompression_->setPageStep(1);
    ProgressBar1_->setRange(0, 100);
    ProgressBar1_->setValue(0);
    ProgressBar1_->hide();
    Label3_->setTextFormat(Qt::PlainText); // a file name, never markup
    Label3_->setWordWrap(true);
    cmdOK_->setDefault(true);

    // Layout: the tree and the file list on the left, the staging list on the right, the
    // options below. The level frame and the cabinet progress frame share one place.
    auto* attributes = new QVBoxLayout(Frame5_);
    for (QCheckBox* c : Checks_)
        attributes->addWidget(c);

    auto* filter = new QHBoxLayout;
    filter->addWidget(Label1_);
    filter->addWidget(Text1_, 1);

    auto* fileButtons = new QHBoxLayout;
    fileButtons->addWidget(Command1_);
    fileButtons->addWidget(cmdAddFile_);
    fileButtons->addWidget(cmdAddFolder_);

    auto* source = new QGridLayout;
    source->addWidget(Tree1_, 0, 0, 1, 2);
    source->addWidget(filListing_, 1, 0);
    source->addWidget(Frame5_, 1, 1, Qt::AlignTop);
    source->addLayout(filter, 2, 0, 1, 2);
    source->addLayout(fileButtons, 3, 0, 1, 2);

    auto* staged = new QVBoxLayout;
    staged->addWidget(lblSelected_);
    staged->addWidget(lstAdd_, 1);
    staged->addWidget(Label3_);

    auto* options = new QVBoxLayout(Frame3_);
    options->addWidget(cboAction_);
    options->addWidget(chkDOS83_);
    options->addWidget(chkDirNames_);
    options->addWidget(CompressCheck_);

    auto* level = new QGridLayout(Frame1_);
    level->addWidget(sldCompression_, 0, 0, 1, 3);
    level->addWidget(lblStore_, 1, 0, Qt::AlignLeft);
    level->addWidget(lblNormal_, 1, 1, Qt::AlignHCenter);
    level->addWidget(lblMax_, 1, 2, Qt::AlignRight);

    auto* progress = new QVBoxLayout(Frame4_);
    progress->addWidget(Label2_);
    progress->addWidget(ProgressBar1_);

    auto* shared = new QGridLayout;
    shared->addWidget(Frame1_, 0, 0);
    shared->addWidget(Frame4_, 0, 0);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdOK_);
    buttons->addWidget(cmdCancel_);
    buttons->addStretch(1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Frame3_, 1);
    bottom->addLayout(shared, 1);
    bottom->addLayout(buttons);

    auto* top = new QHBoxLayout;
    top->addLayout(source, 3);
    top->addLayout(staged, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);
    resize(760, 560);

    // Load: the three actions with the values the ZIP control takes, in this order.
    passOver([&] { cboAction_->addItem(QStringLiteral("Ajouter (et remplacer) fichiers"), int(zipDefault)); });
    passOver([&] { cboAction_->addItem(QStringLiteral("Mise à jour des fichiers (et ajouter)"), int(zipUpdate)); });
    passOver([&] { cboAction_->addItem(QStringLiteral("Rafraîchir fichiers(existants)"), int(zipFreshen)); });
    cboAction_->setCurrentIndex(0);

    // Handlers.
    connect(Tree1_, &FolderTreeview::FolderChange, this, [this] { Tree1_FolderChange(); });
    connect(Text1_, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    for (int i = 0; i < 5; ++i)
        connect(
            Checks_[i], &QCheckBox::clicked, this, [this, i] { RunHandler(this, [this, i] { Check_Click(i + 1); }); });
    connect(Command1_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { Command1_Click(); }); });
    connect(cmdAddFile_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { cmdAddFile_Click(); }); });
    connect(filListing_, &QListWidget::itemDoubleClicked, this,
        [this] { RunHandler(this, [this] { filListing_DblClick(); }); });
    connect(cmdAddFolder_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { cmdAddFolder_Click(); }); });
    connect(lstAdd_, &StagingList::dragOver, this,
        [this](const QMimeData* data, bool* accepted) { *accepted = lstAdd_OLEDragOver(data); });
    connect(lstAdd_, &StagingList::dropped, this, [this](const QMimeData* data, bool* accepted) {
        RunHandler(this, [&] { *accepted = lstAdd_OLEDragDrop(data); });
    });
    connect(lstAdd_, &StagingList::keyDown, this, [this](int key, bool* handled) {
        *handled = key == Qt::Key_Delete || key == Qt::Key_Backspace;
        RunHandler(this, [this, key] { lstAdd_KeyDown(key); });
    });
    connect(lstAdd_, &QListWidget::clicked, this, [this] { lstAdd_Click(); });
    connect(cmdOK_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { cmdOK_Click(); }); });
    connect(cmdCancel_, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(CompressControl_, &ecCompress::CabProgress, this,
        [this](qint16 percent) { CompressControl_CabProgress(percent); });
}

frmAdd::~frmAdd() = default;

QCheckBox* frmAdd::Check(int index) const
{
    return index >= 1 && index <= 5 ? Checks_[index - 1] : nullptr;
}

QStringList frmAdd::stagedRows() const
{
    QStringList rows;
    for (int i = 0; i < lstAdd_->count(); ++i)
        rows << lstAdd_->item(i)->text();
    return rows;
}

QString frmAdd::CurrentFolderFor(const QString& selectedFolderPath)
{
    return CurrentFolderForTree(selectedFolderPath);
}

void frmAdd::applyListColors()
{
    const QPalette pal = filListing_->palette();
    QColor back = ColorFromNumber(Module1.ListBackColor, pal);
    QColor text = ColorFromNumber(Module1.ListTextColor, pal);
    if (!back.isValid())
        back = ColorFromNumber(DefaultListBackColor, pal);
    if (!text.isValid())
        text = ColorFromNumber(DefaultListTextColor, pal);
    for (QWidget* w : { static_cast<QWidget*>(filListing_), static_cast<QWidget*>(lstAdd_),
             static_cast<QWidget*>(Text1_), static_cast<QWidget*>(cboAction_) })
        setListColors(w, back, text);
}

void frmAdd::Form_Activate()
{
    passOver([&] { applyListColors(); });
    passOver([&] {
        if (Module1.WorkFolder.isEmpty())
            Module1.WorkFolder = ProgramFolder();
    });
    passOver([&] { Tree1_->setSelectedFolderPath(Module1.WorkFolder); });
    passOver([&] { filListing_->setPath(Module1.WorkFolder); });
    passOver([&] {
        chkDOS83_->setChecked(Module1.OptDOS83 != 0);
        chkDirNames_->setChecked(Module1.OptDirNames != 0);
    });
    passOver([&] {
        if (Module1.ArchiveType == ArchiveZip) {
            Frame1_->show();
            Frame4_->hide();
            chkDOS83_->show();
            chkDirNames_->show();
            CompressCheck_->hide();
            cboAction_->show();
        } else if (Module1.ArchiveType == ArchiveCab) {
            Frame1_->hide();
            Frame4_->show();
            chkDOS83_->hide();
            chkDirNames_->hide();
            CompressCheck_->show();
            cboAction_->hide();
        }
    });
}

void frmAdd::Tree1_FolderChange()
{
    const QString selected = Tree1_->SelectedFolderPath();
    cmdOK_->setEnabled(!selected.isEmpty());
    Module1.CurrentFolder = CurrentFolderFor(selected);
    passOver([&] { filListing_->setPath(Module1.CurrentFolder); });
}

void frmAdd::Text1_Change()
{
    try {
        filListing_->setPattern(Text1_->text());
    } catch (const quill::Error&) {
        filListing_->setPattern(QStringLiteral("*.*"));
    }
}

void frmAdd::Check_Click(int index)
{
    const bool on = Check(index)->checkState() != Qt::Unchecked;
    switch (index) {
    case 1:
        filListing_->setArchive(on);
        break;
    case 2:
        filListing_->setSystem(on);
        break;
    case 3:
        filListing_->setHidden(on);
        break;
    case 4:
        filListing_->setReadOnly(on);
        break;
    case 5:
        filListing_->setNormal(on);
        break;
    default:
        break;
    }
}

void frmAdd::cmdAddFile_Click()
{
    const QString folder = FixPath(filListing_->Path());
    for (int i = 0; i < filListing_->count(); ++i) {
        QListWidgetItem* row = filListing_->item(i);
        if (!row->isSelected())
            continue;
        lstAdd_->addItem(folder + row->text());
        row->setSelected(false);
    }
}

void frmAdd::filListing_DblClick()
{
    cmdAddFile_Click();
}

void frmAdd::Command1_Click()
{
    for (int i = 0; i < filListing_->count(); ++i)
        filListing_->item(i)->setSelected(true);
}

void frmAdd::cmdAddFolder_Click()
{
    // Without a current folder (a tree node that is no folder) there is nothing to add: the
    // pattern would name the root of the file system instead.
    if (Module1.CurrentFolder.isEmpty())
        return;
    lstAdd_->addItem(FixPath(Module1.CurrentFolder) + QStringLiteral("*.*"));
}

bool frmAdd::lstAdd_OLEDragOver(const QMimeData* data)
{
    return !droppedPaths(data).isEmpty();
}

bool frmAdd::lstAdd_OLEDragDrop(const QMimeData* data)
{
    const QStringList paths = droppedPaths(data);
    if (paths.isEmpty())
        return false;
    lstAdd_->addItems(paths);
    return true;
}

void frmAdd::lstAdd_KeyDown(int key)
{
    if (key != Qt::Key_Delete && key != Qt::Key_Backspace)
        return;
    for (int i = lstAdd_->count() - 1; i >= 0; --i)
        if (lstAdd_->item(i)->isSelected())
            delete lstAdd_->takeItem(i);
}

void frmAdd::lstAdd_Click()
{
    if (lstAdd_->count() == 0)
        return;
    QListWidgetItem* row = lstAdd_->currentItem();
    Label3_->setText(row ? row->text() : QString());
}

void frmAdd::cmdOK_Click()
{
    Module1.OptDOS83 = chkDOS83_->checkState() != Qt::Unchecked ? 1 : 0;
    Module1.OptDirNames = chkDirNames_->checkState() != Qt::Unchecked ? 1 : 0;
    SauveOptions();

    if (lstAdd_->count() == 0) {
        MsgBox(this, QStringLiteral("Impossible d'effectuer l'opération ou pas de fichier sélectionné !"),
            QStringLiteral("%1 v%2").arg(QLatin1String(ProductName), QLatin1String(ProductVersion)), Icon::Information);
        return;
    }

    const QStringList files = stagedRows();

    if (Module1.ArchiveType == ArchiveZip) {
        const bool storePathInfo = chkDirNames_->checkState() != Qt::Unchecked;
        const bool useDOS83 = chkDOS83_->checkState() != Qt::Unchecked;
        Module1.WorkFolder = Module1.CurrentFolder;
        const auto action = static_cast<ZipAction>(cboAction_->currentData().toInt());
        const auto level = static_cast<ZipLevel>(sldCompression_->value());
        // The dialog goes first: the archive window follows the add with its progress window.
        accept();
        quill::archive::OpenArchive* archive = archive_.archive();
        if (!archive)
            return;
        quill::archive::AddOptions options;
        options.action = action;
        options.storePaths = storePathInfo;
        options.recurse = true;
        options.dos83 = useDOS83;
        options.level = level;
        std::vector<std::string> paths;
        paths.reserve(static_cast<size_t>(files.size()));
        for (const QString& f : files)
            paths.push_back(QFile::encodeName(f).toStdString());
        WindowObserver observer(archive_.window);
        const quill::archive::Report report = archive->add(paths, options, observer);
        // A job that could not start (a folder gone, the archive refused) shows the program's error
        // box, as any other failed command does.
        if (report.failure && report.results.empty())
            std::rethrow_exception(report.failure);
        // Files that were kept, refused or unreadable are named, with why.
        ShowReport(archive_.window, report, QStringLiteral("Ajout de fichiers"));
    } else if (Module1.ArchiveType == ArchiveCab) {
        buildCabinet(files);
    }
}

void frmAdd::buildCabinet(const QStringList& files)
{
    Frame4_->raise();
    Frame4_->show();
    Label2_->show();
    ProgressBar1_->show();
    try {
        CompressControl_->setCabinetPath(Module1.CabArchivePath);
        CompressControl_->setUseCompression(CompressCheck_->checkState() != Qt::Unchecked);
        for (const QString& path : files) {
            const QFileInfo info(path);
            if (!info.exists())
                throw quill::Error(quill::err::FileNotFound, "frmAdd",
                    QStringLiteral("Fichier introuvable : %1").arg(path).toStdString());
            if (info.isDir())
                CompressControl_->CabSourceList().AddFolderEntry(path, true);
            else
                CompressControl_->CabSourceList().AddFileEntry(path, QString());
        }
        CompressControl_->BuildCabinet();
    } catch (const std::exception&) {
        MsgBox(this, QStringLiteral("Erreur rencontrée lors de la création du fichier archive CAB ! "),
            QStringLiteral("Erreur dans le fichier archive CAB"), Icon::Critical);
        reject();
        return;
    }
    MsgBox(this, QStringLiteral("Le fichier <%1> a eté crée avec succès !").arg(Module1.CabArchivePath),
        QStringLiteral("Opération terminée"), Icon::Information);
    accept();
}

void frmAdd::CompressControl_CabProgress(qint16 percent)
{
    Label2_->show();
    // The number with its sign position: a blank before one that is not negative.
    const QString number = percent < 0 ? QString::number(percent) : QLatin1Char(' ') + QString::number(percent);
    Label2_->setText(QStringLiteral("Compression en cours... ") + number + QStringLiteral(" %"));
    ProgressBar1_->setValue(percent);
    // The build holds the thread: paint now, without running other events meanwhile.
    Label2_->repaint();
    ProgressBar1_->repaint();
}

void frmAdd::cmdCancel_Click()
{
    reject();
}
