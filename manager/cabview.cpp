#include "manager/cabview.h"

#include "common/error.h"
#include "manager/archivelist.h"
#include "manager/module1.h"
#include "platform/cabinet/ecextract.h"
#include "platform/ui/ui.h"

#include <QIcon>
#include <exception>

namespace cabview
{

bool Prepare(const ArchiveContext& context, const QIcon& icon)
{
    ArchiveList* list = context.list;
    ecExtract* extractor = context.cabExtractor;
    try {
        extractor->setCabinetPath(Module1.CabArchivePath);
        const ecFileList& files = extractor->CabFileList();
        const qint32 n = files.Count();
        for (qint32 p = 1; p <= n; ++p) {
            const ecFileItem& item = files.ItemAt(p);
            list->addRow({ item.CabItemName(), QString::number(item.CabItemSize()) }, item.Index(), icon);
        }
        return true;
    } catch (const std::exception&) {
        quill::ui::MsgBox(context.window, QStringLiteral("Fichier CAB invalide ou corrompu ! - Fichier endommagé."),
            QStringLiteral("Erreur ouverure du fichier CAB"), quill::ui::Icon::Critical);
        return false;
    }
}

ecFileItem& CabItemForRow(const ArchiveContext& context, int row)
{
    ArchiveList* list = context.list;
    if (row < 0 || row >= list->rowCount())
        throw quill::Error(quill::err::SubscriptOutOfRange, "lvwArchive", "Subscript out of range");
    return context.cabExtractor->CabFileList().ItemAt(list->tag(row));
}

} // namespace cabview
