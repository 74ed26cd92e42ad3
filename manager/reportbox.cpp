#include "manager/reportbox.h"

#include "archive/reporttext.h"
#include "platform/ui/ui.h"

void ShowReport(QWidget* parent, const quill::archive::Report& report, const QString& title)
{
    const QString text = quill::archive::ReportText(report);
    if (text.isEmpty())
        return;
    quill::ui::MsgBox(parent, text, title, quill::ui::Icon::Exclamation);
}
