#include "manager/frmprogress.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace
{

QPointer<frmProgress> theProgressWindow;

} // namespace

frmProgress::frmProgress(QWidget* owner)
    : QDialog(owner)
    , pbrProgress_(new QProgressBar(this))
    , lblWorking_(new QLabel(QStringLiteral("Compression..."), this))
{
    setObjectName(QStringLiteral("frmProgress"));
    setWindowTitle(QStringLiteral("En cours..."));
    setModal(false);
    pbrProgress_->setObjectName(QStringLiteral("pbrProgress"));
    pbrProgress_->setRange(0, 100);
    pbrProgress_->setValue(0);
    lblWorking_->setObjectName(QStringLiteral("lblWorking"));
    // Long names must not widen the window at every event.
    lblWorking_->setMinimumWidth(320);
    lblWorking_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblWorking_);
    layout->addWidget(pbrProgress_);
}

frmProgress::~frmProgress() = default;

frmProgress* frmProgress::current()
{
    return theProgressWindow.data();
}

void frmProgress::Report(QWidget* owner, int percentage, const QString& text)
{
    if (!theProgressWindow)
        theProgressWindow = new frmProgress(owner);
    frmProgress* w = theProgressWindow.data();
    w->pbrProgress_->setValue(std::clamp(percentage, 0, 100));
    w->lblWorking_->setText(text);
    if (!w->isVisible())
        w->show();
    w->raise();
}

void frmProgress::Unload()
{
    delete theProgressWindow.data();
}
