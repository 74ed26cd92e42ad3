#include "manager/modunace.h"

#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/frmarchive.h"
#include "manager/module1.h"
#include "platform/ui/ui.h"
#include "platform/unace/unace.h"

#include <QFile>

using namespace quill::unace;

namespace modUnACE
{

namespace
{

void showOpenError()
{
    quill::ui::MsgBox(frmArchive::instance(), QStringLiteral("Archive vide ou entête du fichier ACE corrompu !"),
        QStringLiteral("Erreur - Pas de fichers dans l'archive"), quill::ui::Icon::None);
}

AceHandle openArchive(const QString& path)
{
    AceOpenRecord record;
    record.ArcName = QFile::encodeName(path).toStdString();
    record.OpenMode = 1;
    AceHandle handle = ACEOpenArchive(&record);
    if (record.OpenResult != ACE_OK) {
        showOpenError();
        return nullptr;
    }
    return handle;
}

ArchiveList::Row rowFor(const AceHeaderRecord& header, const QIcon& icon)
{
    Module1.AceDosDate = HiWord(qint32(header.FileTime));
    Module1.AceDosTime = LoWord(qint32(header.FileTime));
    return { { QString::fromStdString(header.FileName), AceSizeText(header.UnpSize), AceSizeText(header.PackSize),
                 AceRatioText(header.PackSize, header.UnpSize), QString(),
                 Quillbox::FormatEntryDate(ConvertDosDateTime(Module1.AceDosDate, Module1.AceDosTime)),
                 AttribString(qint32(header.FileAttr)), QString() },
        0, icon };
}

} // namespace

QString AceSizeText(quint64 size)
{
    return QString::number(size);
}

QString AceRatioText(quint64 packSize, quint64 unpSize)
{
    if (unpSize == 0)
        return QString();
    const auto share = quint64((unsigned __int128)packSize * 100u / unpSize);
    return QLatin1Char(' ') + QString::number(share) + QLatin1Char('%');
}

void ListerACE(const QString& path, const QString& folder, const QString& password)
{
    Q_UNUSED(folder);
    frmArchive* window = frmArchive::instance();
    if (!window)
        return;
    AceHandle handle = openArchive(path);
    if (!handle)
        return;
    if (!password.isEmpty())
        ACESetPassword(handle, password.toLocal8Bit().constData());
    const QIcon icon = window->iglIcons(1);
    QList<ArchiveList::Row> rows;
    AceHeaderRecord header;
    // The engine refuses at opening an archive without entries, so the first read gives a row;
    // a failed read (damaged header) ends the listing without one.
    while (ACEReadHeader(handle, &header) == ACE_OK)
        rows.append(rowFor(header, icon));
    ACECloseArchive(handle);
    window->lvwArchive()->addRows(rows);
}

qint32 ExtraireACE(const QString& path, const QString& destination, const QString& password)
{
    AceHandle handle = openArchive(path);
    if (!handle)
        return 0;
    if (!password.isEmpty())
        ACESetPassword(handle, password.toLocal8Bit().constData());
    const std::string dest = QFile::encodeName(destination).toStdString();
    qint32 count = 0;
    AceHeaderRecord header;
    while (ACEReadHeader(handle, &header) == ACE_OK) {
        if (ACEProcessFile(handle, ACE_EXTRACT, dest.c_str()) == ACE_OK)
            ++count;
    }
    ACECloseArchive(handle);
    return count;
}

} // namespace modUnACE
