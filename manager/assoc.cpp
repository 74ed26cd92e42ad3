#include "manager/assoc.h"

#include "platform/shell/openwithdialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

Assoc::Assoc(const QString& name, const QString& path, QWidget* parent)
    : QDialog(parent)
    , path_(path)
    , Frame1_(new QGroupBox(QStringLiteral(" Association "), this))
    , Label1_(new QLabel(Frame1_))
    , Command2_(new QPushButton(QStringLiteral("&Créer une association..."), this))
    , Command1_(new QPushButton(QStringLiteral("&Annuler"), this))
{
    setObjectName(QStringLiteral("Assoc"));
    setWindowTitle(QStringLiteral("Quillpak - Absence d'association de fichier"));
    Frame1_->setObjectName(QStringLiteral("Frame1"));
    Label1_->setObjectName(QStringLiteral("Label1"));
    Command2_->setObjectName(QStringLiteral("Command2"));
    Command1_->setObjectName(QStringLiteral("Command1"));

    // The name comes from an archive: plain text only.
    Label1_->setTextFormat(Qt::PlainText);
    Label1_->setAlignment(Qt::AlignCenter);
    Label1_->setText(QStringLiteral("Aucune association n'est définie pour le fichier\n") + name
        + QStringLiteral("\nsélectionné !"));
    Command2_->setToolTip(QStringLiteral("Créer une association pour le fichier :") + name);
    Command1_->setToolTip(QStringLiteral("Fermer l'association de programme"));
    Command2_->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    Command1_->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));

    connect(Command2_, &QPushButton::clicked, this, &Assoc::Command2_Click);
    connect(Command1_, &QPushButton::clicked, this, &Assoc::Command1_Click);

    auto* frame = new QVBoxLayout(Frame1_);
    frame->addWidget(Label1_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Command2_);
    buttons->addWidget(Command1_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Frame1_);
    layout->addLayout(buttons);
}

Assoc::~Assoc() = default;

void Assoc::Command2_Click()
{
    quill::shell::OpenWithDialog::ShowFor(path_);
    close();
}

void Assoc::Command1_Click()
{
    close();
}

void Assoc::ShowFor(const QString& name, const QString& path)
{
    Assoc dialog(name, path);
    dialog.exec();
}
