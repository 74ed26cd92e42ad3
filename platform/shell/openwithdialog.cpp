#include "platform/shell/openwithdialog.h"

#include "platform/shell/launcher.h"
#include "platform/ui/ui.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quill::shell
{

namespace
{

constexpr int AppIdRole = Qt::UserRole + 1;

} // namespace

OpenWithDialog::OpenWithDialog(const QString& path, QWidget* parent)
    : QDialog(parent)
    , path_(path)
    , lblFile_(new QLabel(this))
    , lstPrograms_(new QListWidget(this))
    , chkDefault_(new QCheckBox(QStringLiteral("&Toujours utiliser ce programme pour ce type de fichier"), this))
    , cmdOpen_(new QPushButton(QStringLiteral("&Ouvrir"), this))
    , cmdCancel_(new QPushButton(QStringLiteral("&Annuler"), this))
{
    setObjectName(QStringLiteral("OpenWith"));
    setWindowTitle(QStringLiteral("Ouvrir avec"));
    lblFile_->setObjectName(QStringLiteral("lblFile"));
    lstPrograms_->setObjectName(QStringLiteral("lstPrograms"));
    chkDefault_->setObjectName(QStringLiteral("chkDefault"));
    cmdOpen_->setObjectName(QStringLiteral("cmdOpen"));
    cmdCancel_->setObjectName(QStringLiteral("cmdCancel"));

    // The file's name comes from an archive: plain text only.
    lblFile_->setTextFormat(Qt::PlainText);
    lblFile_->setText(
        QStringLiteral("Choisissez le programme avec lequel ouvrir le fichier :\n") + QFileInfo(path).fileName());
    lblFile_->setWordWrap(true);

    bool others = false;
    for (const AppChoice& app : AppsFor(path)) {
        if (!app.forType && !others) {
            others = true;
            auto* header = new QListWidgetItem(QStringLiteral("Autres programmes :"), lstPrograms_);
            header->setFlags(Qt::NoItemFlags);
        }
        auto* item = new QListWidgetItem(app.name.isEmpty() ? app.id : app.name, lstPrograms_);
        item->setData(AppIdRole, app.id);
        item->setToolTip(app.id);
    }
    for (int i = 0; i < lstPrograms_->count(); ++i) {
        if (lstPrograms_->item(i)->flags() & Qt::ItemIsSelectable) {
            lstPrograms_->setCurrentRow(i);
            break;
        }
    }
    cmdOpen_->setEnabled(lstPrograms_->currentItem() != nullptr);
    cmdOpen_->setDefault(true);

    connect(lstPrograms_, &QListWidget::currentItemChanged, this,
        [this](QListWidgetItem* current) { cmdOpen_->setEnabled(current && !current->data(AppIdRole).isNull()); });
    connect(lstPrograms_, &QListWidget::itemActivated, this, [this] { cmdOpen_Click(); });
    connect(cmdOpen_, &QPushButton::clicked, this, &OpenWithDialog::cmdOpen_Click);
    connect(cmdCancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOpen_);
    buttons->addWidget(cmdCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblFile_);
    layout->addWidget(lstPrograms_, 1);
    layout->addWidget(chkDefault_);
    layout->addLayout(buttons);
    resize(420, 360);
}

OpenWithDialog::~OpenWithDialog() = default;

void OpenWithDialog::cmdOpen_Click()
{
    QListWidgetItem* item = lstPrograms_->currentItem();
    const QString id = item ? item->data(AppIdRole).toString() : QString();
    if (id.isEmpty())
        return;
    if (!OpenWith(id, path_, chkDefault_->isChecked())) {
        ui::MsgBox(this, QStringLiteral("Impossible d'ouvrir le fichier avec ce programme."),
            QStringLiteral("Ouvrir avec"), ui::Icon::Critical);
        return;
    }
    accept();
}

OpenWithDialog* OpenWithDialog::ShowFor(const QString& path)
{
    auto* dialog = new OpenWithDialog(path);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

} // namespace quill::shell
