#include "manager/frmabout.h"

#include "manager/icons.h"
#include "manager/links.h"
#include "platform/ui/ui.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace
{

// The donation button: a rounded yellow button with its words, drawn here (no image files).
QPixmap DonationPicture()
{
    QPixmap pixmap(110, 28);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(0xb0, 0x80, 0x10));
    p.setBrush(QColor(0xff, 0xc4, 0x39));
    p.drawRoundedRect(QRectF(0.5, 0.5, 109, 27), 12, 12);
    QFont font = p.font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0x10, 0x30, 0x70));
    p.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("Faire un don"));
    return pixmap;
}

void OpenLink(const QString& target)
{
    // What the desktop answers is not looked at.
    quill::ui::OpenUrl(QUrl(target));
}

} // namespace

LinkLabel::LinkLabel(QWidget* parent)
    : QLabel(parent)
{
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

frmAbout::frmAbout(QWidget* parent)
    : QDialog(parent)
    , lblProduct_(new QLabel(QString::fromLatin1(ProductName), this))
    , Label4_(new QLabel(this))
    , Label2_(new QLabel(QStringLiteral("Bundlex"), this))
    , lblVersion_(new QLabel(QStringLiteral("Version ") + QLatin1String(ProductVersion), this))
    , lblCopyright_(new LinkLabel(this))
    , Label5_(new LinkLabel(this))
    , Label6_(new LinkLabel(this))
    , Image2_(new LinkLabel(this))
    , Image1_(new QLabel(this))
    , imgZip_(new QLabel(this))
    , cmdOK_(new QPushButton(QStringLiteral("OK"), this))
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("A propos Quillpak & Bundlex"));
    lblProduct_->setObjectName(QStringLiteral("lblProduct"));
    Label4_->setObjectName(QStringLiteral("Label4"));
    Label2_->setObjectName(QStringLiteral("Label2"));
    lblVersion_->setObjectName(QStringLiteral("lblVersion"));
    lblCopyright_->setObjectName(QStringLiteral("lblCopyright"));
    Label5_->setObjectName(QStringLiteral("Label5"));
    Label6_->setObjectName(QStringLiteral("Label6"));
    Image2_->setObjectName(QStringLiteral("Image2"));
    Image1_->setObjectName(QStringLiteral("Image1"));
    imgZip_->setObjectName(QStringLiteral("imgZip"));
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));

    // A single ampersand: a label without a buddy shows it as it stands.
    Label4_->setTextFormat(Qt::PlainText);
    Label4_->setText(QStringLiteral("&"));

    QFont big = lblProduct_->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    for (QLabel* l : { lblProduct_, Label4_, Label2_ })
        l->setFont(big);

    lblCopyright_->setText(QStringLiteral("E-Mail : ") + QLatin1String(MailAddress));
    lblCopyright_->setToolTip(QStringLiteral("Envoyer un courriel"));
    Label5_->setText(QLatin1String(WebSiteUrl));
    Label5_->setToolTip(QStringLiteral("Visitez le site officiel de Quillpak"));
    Label6_->setText(QStringLiteral("Aide en ligne"));
    Label6_->setToolTip(QStringLiteral("Consultez l'aide en ligne de Quillpak"));
    Image2_->setPixmap(DonationPicture());
    Image2_->setToolTip(QStringLiteral("Faire un don avec PayPal - Un solution gratuite, rapide et sécurisée."));
    for (QLabel* l :
        { static_cast<QLabel*>(lblCopyright_), static_cast<QLabel*>(Label5_), static_cast<QLabel*>(Label6_) }) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, pal.color(QPalette::Link));
        l->setPalette(pal);
        QFont f = l->font();
        f.setUnderline(true);
        l->setFont(f);
    }

    Image1_->setPixmap(ProgramIcon().pixmap(48, 48));
    imgZip_->setPixmap(style()->standardIcon(QStyle::SP_DriveFDIcon).pixmap(32, 32));
    cmdOK_->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    cmdOK_->setDefault(true);

    connect(lblCopyright_, &LinkLabel::clicked, this, &frmAbout::lblCopyright_Click);
    connect(Label5_, &LinkLabel::clicked, this, &frmAbout::Label5_Click);
    connect(Label6_, &LinkLabel::clicked, this, &frmAbout::Label6_Click);
    connect(Image2_, &LinkLabel::clicked, this, &frmAbout::Image2_Click);
    connect(cmdOK_, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);

    auto* title = new QHBoxLayout;
    title->addWidget(Image1_);
    title->addWidget(lblProduct_);
    title->addWidget(Label4_);
    title->addWidget(Label2_);
    title->addStretch(1);
    title->addWidget(imgZip_);

    auto* links = new QVBoxLayout;
    links->addWidget(lblVersion_);
    links->addSpacing(8);
    links->addWidget(lblCopyright_);
    links->addWidget(Label5_);
    links->addWidget(Label6_);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Image2_);
    bottom->addStretch(1);
    bottom->addWidget(cmdOK_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(title);
    layout->addLayout(links);
    layout->addStretch(1);
    layout->addLayout(bottom);
}

frmAbout::~frmAbout() = default;

void frmAbout::lblCopyright_Click()
{
    OpenLink(QStringLiteral("mailto:") + QLatin1String(MailAddress));
}

void frmAbout::Label5_Click()
{
    OpenLink(QLatin1String(WebSiteUrl));
}

void frmAbout::Label6_Click()
{
    OpenLink(QLatin1String(OnlineHelpUrl));
}

void frmAbout::Image2_Click()
{
    OpenLink(QLatin1String(DonationUrl));
}

void frmAbout::cmdOK_Click()
{
    accept();
}
