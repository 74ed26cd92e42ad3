#include "platform/ui/quilldialog.h"

#include <QCloseEvent>
#include <QShowEvent>

namespace quill::ui
{

void QuillDialog::reject()
{
    if (!isBusy())
        QDialog::reject();
}

void QuillDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!activated_) {
        activated_ = true;
        Form_Activate();
    }
}

void QuillDialog::closeEvent(QCloseEvent* event)
{
    if (isBusy())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

} // namespace quill::ui
