#include "manager/rarview.h"

#include "common/error.h"
#include "manager/archivelist.h"
#include "manager/frmarchive.h"
#include "manager/frmprogressrar.h"
#include "manager/module1.h"
#include "manager/rarengine.h"
#include "platform/ui/ui.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QToolButton>
#include <exception>

using quill::ui::Icon;
using quill::ui::MsgBox;

namespace rarview
{

namespace
{

bool HasRarExtension(const QString& path)
{
    return path.right(4).toLower() == QLatin1String(".rar");
}

} // namespace

void ShowArchiveSize(frmArchive& window)
{
    // The archive may be gone already: then the panel keeps what it held, as for cabinets.
    const QFileInfo file(Module1.RarArchivePath);
    if (!file.isFile())
        return;
    // One arg() call: a name holding "%1" must not take the size's place.
    window.setPanelText(
        2, QStringLiteral("%1 :  %2 Octets ").arg(Module1.RarArchiveName, QString::number(file.size())));
}

void ResetForm(frmArchive& window)
{
    window.ListView()->clear();
    window.btnShowComment()->setEnabled(false);
    Module1.RarTotalSize = 0;
    Module1.RarFileCount = 0;
    Module1.RarHasEncrypted = false;
    window.txtPassword()->hide();
    window.lblpassword()->hide();
    QPalette pal = window.txtPassword()->palette();
    pal.setColor(QPalette::Base, QColor(230, 230, 230));
    window.txtPassword()->setPalette(pal);
    window.txtPassword()->clear();
    window.btnReload()->setEnabled(false);
}

void RechargerRAR(frmArchive& window)
{
    const QString password = window.txtPassword()->text();
    ResetForm(window);
    window.ListView()->show();
    window.ListView()->clear();
    ExtractionRAR(QStringLiteral("ObtainList"), Module1.RarArchivePath, QString(), password);
}

void ListerRAR(frmArchive& window)
{
    ResetForm(window);
    try {
        if (Module1.RarArchivePath.isEmpty())
            return;
        RechargerRAR(window);
        if (!Module1.RarComment.isEmpty()) {
            window.btnShowComment()->setEnabled(true);
            MsgBox(nullptr, Module1.RarComment, QStringLiteral("Commentaire Archive"), Icon::None);
        } else {
            window.btnShowComment()->setEnabled(false);
        }
    } catch (const quill::Error& e) {
        if (e.number() == quill::err::FileNotFound)
            MsgBox(nullptr,
                QStringLiteral("Fichier <Unrar.dll> non trouvé. Vérifiez que le fichier soit dans le dossier "
                               "<System32> !"),
                QStringLiteral("Fichier non trouvé"), Icon::Critical);
        else
            MsgBox(nullptr, QStringLiteral("Erreur inconnue rencontrée !"), QStringLiteral("Erreur"), Icon::Critical);
    } catch (const std::exception&) {
        MsgBox(nullptr, QStringLiteral("Erreur inconnue rencontrée !"), QStringLiteral("Erreur"), Icon::Critical);
    }
}

void ExtraireRAR(frmArchive& window)
{
    if (Module1.RarCorrupt) {
        MsgBox(nullptr, QStringLiteral("Fichier corrompu"), QStringLiteral("Erreur"), Icon::Critical);
        return;
    }
    if (Module1.RarArchivePath.isEmpty()) {
        MsgBox(nullptr, QStringLiteral("Pas d'archive selectionnée!"), QStringLiteral("Erreur"), Icon::Exclamation);
        return;
    }
    if (!HasRarExtension(Module1.RarArchivePath)) {
        MsgBox(nullptr,
            QStringLiteral("Sélectionnez une archive RAR valide. Archive non compatible RAR.\r\n\r\nBut I am smart and "
                           "knew you would try!"),
            QStringLiteral("Ce n'est pas une archive RAR valide !"), Icon::Exclamation);
        return;
    }
    if (Module1.RarHasEncrypted && window.txtPassword()->text().isEmpty()) {
        MsgBox(nullptr, QStringLiteral("S.V.P. Entrez le mot de passe!"), QStringLiteral("Protection par mot de passe"),
            Icon::Exclamation);
        return;
    }
    if (Module1.RarExtractFolder.isEmpty()) {
        MsgBox(nullptr, QStringLiteral("Selectionnez un dossier d'extraction"), QStringLiteral("Erreur"),
            Icon::Exclamation);
        return;
    }
    // One extraction at a time.
    if (frmProgressRAR::instance())
        return;
    window.hide();
    auto* progress = new frmProgressRAR;
    progress->show();
}

void btnReload_Click(frmArchive& window)
{
    RechargerRAR(window);
}

void btnShowComment_Click(frmArchive&)
{
    MsgBox(nullptr, Module1.RarComment, QStringLiteral("Commentaire de l'archive"), Icon::None);
}

} // namespace rarview
