#include "archive/reporttext.h"

namespace quill::archive
{

char ShownSeparator(Kind kind)
{
    return kind == Kind::Rar || kind == Kind::Ace ? '\\' : '/';
}

QString ShownName(Kind kind, const std::string& name)
{
    QString shown = QString::fromUtf8(name.c_str());
    const char separator = ShownSeparator(kind);
    if (separator != '/')
        shown.replace(QLatin1Char('/'), QLatin1Char(separator));
    return shown;
}

QString OutcomeText(Outcome outcome, const std::string& detail)
{
    const QString d = QString::fromUtf8(detail.c_str());
    auto with = [&d](const QString& text) { return d.isEmpty() ? text : text + QStringLiteral(" : ") + d; };
    switch (outcome) {
    case Outcome::Done:
        return QString();
    case Outcome::Kept:
        return with(QStringLiteral("fichier existant conservé"));
    case Outcome::RefusedName:
        // The reason, when one is given, says it better than the general case.
        return d.isEmpty() ? QStringLiteral("nom refusé (il sortirait du dossier de destination)")
                           : QStringLiteral("refusé : ") + d;
    case Outcome::RefusedLink:
        return with(QStringLiteral("lien refusé (il pointerait hors du dossier de destination)"));
    case Outcome::NoPassword:
        return QStringLiteral("fichier crypté, aucun mot de passe donné");
    case Outcome::WrongPassword:
        return QStringLiteral("mot de passe incorrect");
    case Outcome::Unsupported:
        return with(QStringLiteral("méthode de compression non prise en charge"));
    case Outcome::Damaged:
        return with(QStringLiteral("données endommagées"));
    case Outcome::MissingVolume:
        return with(QStringLiteral("volume manquant"));
    case Outcome::IoError:
        return with(QStringLiteral("erreur d'écriture ou de lecture"));
    case Outcome::Stopped:
        return QStringLiteral("arrêté par l'utilisateur");
    case Outcome::NotFound:
        return QStringLiteral("absent de l'archive");
    }
    return with(QStringLiteral("erreur"));
}

QString ReportText(const Report& report, int maxListed)
{
    if (report.complete())
        return QString();
    QString text;
    if (!report.error.empty())
        text += QString::fromUtf8(report.error.c_str()) + QStringLiteral("\n\n");
    const size_t total = report.total();
    const size_t notDone = total - report.done();
    if (total != 0)
        text += QStringLiteral("%1 sur %2 fichiers n'ont pas été traités :\n").arg(notDone).arg(total);
    int listed = 0;
    for (const EntryResult& r : report.results) {
        if (r.outcome == Outcome::Done)
            continue;
        if (listed == maxListed)
            break;
        text += QStringLiteral("\n") + ShownName(report.kind, r.name) + QStringLiteral(" : ")
            + OutcomeText(r.outcome, r.detail);
        ++listed;
    }
    if (notDone > size_t(listed))
        text += QStringLiteral("\n\n… et %1 autres.").arg(notDone - size_t(listed));
    return text;
}

} // namespace quill::archive
