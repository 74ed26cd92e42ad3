#include "manager/cabview.h"

#include "common/error.h"
#include "manager/archivelist.h"
#include "manager/frmarchive.h"
#include "manager/links.h"
#include "manager/module1.h"
#include "platform/cabinet/ecextract.h"
#include "platform/ui/ui.h"

#include <QFileInfo>
#include <exception>

namespace cabview
{

bool Prepare(frmArchive& window)
{
    ArchiveList* list = window.lvwArchive();
    ecExtract* extractor = window.ecExtract1();
    try {
        extractor->setCabinetPath(Module1.CabArchivePath);
        const ecFileList& files = extractor->CabFileList();
        const qint32 n = files.Count();
        const QIcon icon = window.iglIcons(1);
        for (qint32 p = 1; p <= n; ++p) {
            const ecFileItem& item = files.ItemAt(p);
            list->addRow({ item.CabItemName(), QString::number(item.CabItemSize()) }, item.Index(), icon);
        }
        return true;
    } catch (const std::exception&) {
        quill::ui::MsgBox(&window, QStringLiteral("Fichier CAB invalide ou corrompu ! - Fichier endommagé."),
            QStringLiteral("Erreur ouverure du fichier CAB"), quill::ui::Icon::Critical);
        return false;
    }
}

void OuvrirCAB(frmArchive& window)
{
    Module1.ArchiveType = ArchiveCab;
    ArchiveList* list = window.lvwArchive();
    list->show();
    if (!Prepare(window)) {
        // The cabinet commands apply even so: with the add command still on from a ZIP archive,
        // the add dialog would build a new cabinet over the unreadable one.
        window.applyCommandColumn(CommandColumn::Cab);
        return;
    }

    list->setColumnHeader(1, QStringLiteral("Fichier"));
    list->setColumnHeader(2, QStringLiteral("Taille"));
    list->setColumnWidth(2, 800);
    for (int c = 3; c <= 8; ++c) {
        list->setColumnHeader(c, QString());
        list->setColumnWidth(c, 0);
    }
    list->setListToolTip(QStringLiteral("Double-clic pour exécuter un fichier"));
    window.setWindowTitle(QStringLiteral("%1 - %2").arg(QLatin1String(ProductName), Module1.CabArchivePath));
    window.applyCommandColumn(CommandColumn::Cab);

    window.setPanelText(1, QStringLiteral(" %1 Fichiers ").arg(list->rowCount()));
    // The cabinet may be gone already: then the second panel keeps what it held.
    const QFileInfo cabinet(Module1.CabArchivePath);
    if (!cabinet.isFile())
        return;
    // One arg() call: a name holding "%1" or "%2" must not take the size's place.
    window.setPanelText(
        2, QStringLiteral("%1 :  %2 Octets ").arg(Module1.CabArchiveName, QString::number(cabinet.size())));
}

ecFileItem& CabItemForRow(frmArchive& window, int row)
{
    ArchiveList* list = window.lvwArchive();
    if (row < 0 || row >= list->rowCount())
        throw quill::Error(quill::err::SubscriptOutOfRange, "lvwArchive", "Subscript out of range");
    return window.ecExtract1()->CabFileList().ItemAt(list->tag(row));
}

} // namespace cabview
