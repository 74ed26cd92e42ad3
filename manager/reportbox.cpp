#include "manager/reportbox.h"

#include "archive/reporttext.h"
#include "platform/ui/ui.h"

bool ShowReport(QWidget* parent, const quill::archive::Report& report, const QString& title)
{
    const QString text = quill::archive::ReportText(report);
    if (text.isEmpty())
        return false;
    quill::ui::MsgBox(parent, text, title, quill::ui::Icon::Exclamation);
    return true;
}

std::optional<std::string> WindowObserver::askPassword(const std::string& entryName)
{
    const std::optional<QString> typed = quill::ui::InputBox(parent_,
        QStringLiteral("Le fichier %1 est crypté.\nMot de passe :").arg(QString::fromStdString(entryName)),
        QStringLiteral("Mot de passe"));
    if (!typed || typed->isEmpty())
        return std::nullopt;
    return typed->toStdString();
}
