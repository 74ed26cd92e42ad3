#include "manager/frmproperties.h"

#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/zipformat.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

frmProperties::frmProperties(const ArchiveContext& archive)
    : QDialog(archive.window)
    , archive_(archive)
    , lblFilename_(new QLabel(this))
    , lblSize_(new QLabel(this))
    , lblCompressed_(new QLabel(this))
    , lblCompRatio_(new QLabel(this))
    , lblDate_(new QLabel(this))
    , lblFilePath_(new QLabel(this))
    , lblHexCRC_(new QLabel(this))
    , cmdOK_(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("frmProperties"));
    setWindowTitle(QStringLiteral("Quillpak - Propriétés du fichier"));
    struct Line {
        const char* captionName;
        const char* caption;
        const char* valueName;
        QLabel* value;
    };
    const Line lines[] = {
        { "lblName", "Nom :", "lblFilename", lblFilename_ },
        { "lblFilesize", "Taille du fichier :", "lblSize", lblSize_ },
        { "lblCompSize", "Taille Compressée :", "lblCompressed", lblCompressed_ },
        { "lblRatio", "Taux de compression :", "lblCompRatio", lblCompRatio_ },
        { "lblModified", "Modifié :", "lblDate", lblDate_ },
        { "lblPath", "Chemin :", "lblFilePath", lblFilePath_ },
        { "lblCRC", "CRC :", "lblHexCRC", lblHexCRC_ },
    };
    auto* grid = new QGridLayout;
    int row = 0;
    for (const Line& l : lines) {
        auto* caption = new QLabel(QString::fromUtf8(l.caption), this);
        caption->setObjectName(QLatin1String(l.captionName));
        l.value->setObjectName(QLatin1String(l.valueName));
        l.value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(caption, row, 0);
        grid->addWidget(l.value, row, 1);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 220);
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    cmdOK_->setDefault(true);
    connect(cmdOK_, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

frmProperties::~frmProperties() = default;

bool frmProperties::Form_Load()
{
    if (!archive_.list || !archive_.zipCtl)
        return false;
    const int row = archive_.list->selectedItem();
    if (row < 0)
        return false;
    showEntry(archive_.zipCtl->GetEntry(archive_.list->tag(row)));
    return true;
}

void frmProperties::showEntry(const ZipFileEntry& e)
{
    const QString octets = QStringLiteral(" Octets");
    lblFilename_->setText(Quillbox::ParseFilename(e.Filename));
    // The 64-bit sizes: entries of 2 GiB and more show their real size.
    lblSize_->setText(GroupedSize(e.UncompressedSize64) + octets);
    lblCompressed_->setText(GroupedSize(e.CompressedSize64) + octets);
    // Worked out in 64 bits, so a ratio below -32768 shows its real value.
    lblCompRatio_->setText(SavingText(e.CompressedSize64, e.UncompressedSize64));
    lblDate_->setText(e.FileDateTime);
    lblFilePath_->setText(Quillbox::ParsePath(e.Filename));
    lblHexCRC_->setText(QString::number(e.Crc, 16).toUpper());
}

void frmProperties::ShowFor(const ArchiveContext& archive)
{
    frmProperties d(archive);
    if (!d.Form_Load())
        return;
    d.exec();
}
