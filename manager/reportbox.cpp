#include "manager/reportbox.h"

#include "archive/reporttext.h"
#include "platform/ui/ui.h"

bool ShowReport(QWidget* parent, const quill::archive::Report& report, const QString& title)
{
    const QString text = quill::archive::ReportText(report);
    if (text.isEmpty())
        return false;
    // A job that could not start at all is an error; one that did part of the work a warning.
    const quill::ui::Icon icon
        = !report.error.empty() && report.done() == 0 ? quill::ui::Icon::Critical : quill::ui::Icon::Exclamation;
    quill::ui::MsgBox(parent, text, title, icon);
    return true;
}
