/*
 * The delete dialog offers three choices: the whole archive, the selected rows, or a typed name
 * pattern. Delete acts on the archive held in the ArchiveContext. For rows or a pattern it gathers
 * entry indexes, closes the dialog, asks the open archive to remove them with a WindowObserver on
 * the main window, and shows the resulting report. For the whole archive it asks for confirmation,
 * removes the file through a replaceable remover, and clears the control's file name.
 */
#include "manager/frmdelete.h"

#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/handler.h"
#include "manager/module1.h"
#include "manager/reportbox.h"
#include "platform/ui/ui.h"

#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <unistd.h>

using quill::ui::Answer;
using quill::ui::Buttons;
using quill::ui::Icon;
using quill::ui::MsgBox;

namespace
{

const QString DeleteTitle = QStringLiteral("Suppression de fichier archive");

// On success returns true. On failure, when why is given, fills it with the system's text for
// errno and returns false. errno is read straight after unlink, before any other call can change
// it.
bool RemoveFromDisk(const QString& path, QString* why)
{
    // unlink: a link in the archive's place goes, never what it points to.
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        return true;
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

// A function-local static, made on first use and shared by every dialog, so SetArchiveRemover
// changes the remover for all later whole-archive deletions.
frmDelete::ArchiveRemover& remover()
{
    static frmDelete::ArchiveRemover r = RemoveFromDisk;
    return r;
}

} // namespace

void frmDelete::SetArchiveRemover(ArchiveRemover r)
{
    // An empty remover restores RemoveFromDisk, so remover() always holds something to call.
    remover() = r ? std::move(r) : ArchiveRemover(RemoveFromDisk);
}

frmDelete::frmDelete(const ArchiveContext& archive, QWidget* parent)
    : QDialog(parent)
    , archive_(archive)
    , fraFiles_(new QGroupBox(QStringLiteral("Fichiers"), this))
    , optEntire_(new QRadioButton(QStringLiteral("&Tous les fichiers"), fraFiles_))
    , optSelected_(new QRadioButton(QStringLiteral("&Fichier(s)  Selectionné(s)"), fraFiles_))
    , optFiles_(new QRadioButton(QStringLiteral("&Filchiers :"), fraFiles_))
    , txtFiles_(new QLineEdit(QStringLiteral("*.*"), fraFiles_))
    , cmdDelete_(new QPushButton(QStringLiteral("Suppimer"), this))
    , cmdCancel_(new QPushButton(QStringLiteral("Annuler"), this))
{
    setObjectName(QStringLiteral("frmDelete"));
    setWindowTitle(QStringLiteral("Quillpak - Supprimer fichier(s) de l'archive"));
    fraFiles_->setObjectName(QStringLiteral("fraFiles"));
    optEntire_->setObjectName(QStringLiteral("optEntire"));
    optSelected_->setObjectName(QStringLiteral("optSelected"));
    optFiles_->setObjectName(QStringLiteral("optFiles"));
    txtFiles_->setObjectName(QStringLiteral("txtFiles"));
    cmdDelete_->setObjectName(QStringLiteral("cmdDelete"));
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));
    cmdDelete_->setToolTip(QStringLiteral("Supprime les fichiers de l'archive"));
    cmdCancel_->setToolTip(QStringLiteral("Fermer supprimer fichiers"));
    // "Selected files" is the starting choice, and Delete is the default button.
    optSelected_->setChecked(true);
    cmdDelete_->setDefault(true);

    auto* grid = new QGridLayout(fraFiles_);
    grid->addWidget(optEntire_, 0, 0, 1, 2);
    grid->addWidget(optSelected_, 1, 0, 1, 2);
    grid->addWidget(optFiles_, 2, 0);
    grid->addWidget(txtFiles_, 2, 1);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdDelete_);
    buttons->addWidget(cmdCancel_);
    buttons->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(fraFiles_, 1);
    layout->addLayout(buttons);

    connect(cmdDelete_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { cmdDelete_Click(); }); });
    connect(cmdCancel_, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

frmDelete::~frmDelete() = default;

void frmDelete::cmdCancel_Click()
{
    reject();
}

void frmDelete::cmdDelete_Click()
{
    // Without a ZIP control there is nothing to act on, so the dialog only rejects.
    Quillbox* zipCtl = archive_.zipCtl;
    if (!zipCtl) {
        reject();
        return;
    }

    if (optEntire_->isChecked()) {
        deleteEntireArchive();
        return;
    }

    // The selected rows' entries by their indexes (the rows' tags, from 1): exactly those
    // entries go, never one of the same name elsewhere in the archive. A typed pattern is
    // matched against the names of the entries in every folder.
    std::vector<uint32_t> indexes;
    quill::archive::OpenArchive* archive = archive_.archive();
    if (optSelected_->isChecked()) {
        // From the selection itself: one row chosen among a million is not a million questions.
        ArchiveList* list = archive_.list;
        for (int row : list->selectedRows())
            indexes.push_back(static_cast<uint32_t>(list->tag(row) - 1));
    } else if (archive) {
        indexes = archive->matching(txtFiles_->text().toStdString());
    }
    // The dialog is accepted before the removal, so it is already closed when progress and the
    // report appear over the main window.
    accept();
    if (!archive || indexes.empty()) {
        // Nothing to delete: the control still tells its hosts that the deletion ended.
        zipCtl->DeleteEntries({});
        return;
    }
    WindowObserver observer(archive_.window);
    const quill::archive::Report report = archive->remove(indexes, observer);
    // The report is shown under the delete title whatever it holds.
    ShowReport(archive_.window, report, DeleteTitle);
}

void frmDelete::deleteEntireArchive()
{
    Quillbox* zipCtl = archive_.zipCtl;
    const QString path = zipCtl->Filename();
    if (MsgBox(this, QStringLiteral("Confirmer la suppression ?") + path, DeleteTitle, Icon::Question, Buttons::YesNo)
        == Answer::Yes) {
        QString why;
        // A path that no longer exists counts as removed: only an existing file goes to the
        // remover, and in both cases the control's file name is then cleared.
        if (FileExists(path) && !remover()(path, &why)) {
            // The file is still there: the archive stays open as it was.
            MsgBox(this, QStringLiteral("Impossible de supprimer le fichier archive %1 :\n%2").arg(path, why),
                DeleteTitle, Icon::Exclamation);
            reject();
            return;
        }
        zipCtl->setFilename(QString());
    }
    // Answering No also accepts, leaving the file and the control as they were; only a failed
    // removal rejects.
    accept();
}
