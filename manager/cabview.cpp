#include "manager/cabview.h"

#include "common/error.h"
#include "common/heldinput.h"
#include "manager/archivelist.h"
#include "manager/module1.h"
#include "platform/cabinet/ecextract.h"
#include "platform/ui/ui.h"

#include <QElapsedTimer>
#include <QIcon>
#include <exception>

namespace cabview
{

namespace
{
// The longest the window waits between two turns while the rows are made.
constexpr qint64 SliceMs = 25;
} // namespace

bool Prepare(const ArchiveContext& context, const QIcon& icon)
{
    ArchiveList* list = context.list;
    ecExtract* extractor = context.cabExtractor;
    try {
        // The cabinet is read on a worker while the window repaints: a cabinet of 65,535 files
        // takes close to half a second. Input given meanwhile is dropped.
        const QString path = Module1.CabArchivePath;
        quill::WaitAside([extractor, &path] { extractor->setCabinetPath(path); }, [] { return true; });
        const ecFileList& files = extractor->CabFileList();
        const qint32 n = files.Count();
        // Handed to the list in one go: added one by one, each row made the views lay out again
        // and a cabinet of 65,535 files held the window for most of a second.
        // The rows are made in slices with turns of the window between them.
        QList<ArchiveList::Row> rows;
        rows.reserve(n);
        QElapsedTimer slice;
        slice.start();
        for (qint32 p = 1; p <= n; ++p) {
            const ecFileItem& item = files.ItemAt(p);
            rows.append({ { item.CabItemName(), QString::number(item.CabItemSize()) }, item.Index(), icon });
            if ((p & 0x3FF) == 0 && slice.elapsed() >= SliceMs) {
                quill::BusyTurn();
                slice.restart();
            }
        }
        list->addRows(rows);
        quill::DropHeldInput();
        return true;
    } catch (const std::exception&) {
        quill::DropHeldInput();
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
