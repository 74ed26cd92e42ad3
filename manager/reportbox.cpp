#include "manager/reportbox.h"

#include "archive/reporttext.h"
#include "control/aside.h"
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

std::optional<std::string> WindowObserver::askPassword(const std::string& entryName)
{
    const std::optional<QString> typed = quill::ui::InputBox(parent_,
        QStringLiteral("Le fichier %1 est crypté.\nMot de passe :").arg(quill::archive::ShownName(kind_, entryName)),
        QStringLiteral("Mot de passe"));
    if (!typed || typed->isEmpty())
        return std::nullopt;
    return typed->toStdString();
}

WindowObserver::~WindowObserver()
{
    if (turned_)
        quill::BusyPhaseEnded();
}

bool WindowObserver::stopRequested()
{
    // A job of many small entries would otherwise hold the window until its end.
    constexpr qint64 TurnEveryMs = 50;
    if (quill::AsideRunner::mayYield() && (!sinceTurn_.isValid() || sinceTurn_.hasExpired(TurnEveryMs))) {
        quill::BusyLoopTurn();
        turned_ = true;
        sinceTurn_.start();
    }
    return false;
}
