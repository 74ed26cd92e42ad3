#pragma once
// The ACE archives of the archive window, read through our ACE engine (platform/unace): the
// listing into lvwArchive and the extraction of every entry. Neither keeps the archive open.

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace modUnACE
{

// Adds one row to lvwArchive per entry of the archive at path. folder is not used; a password
// is refused by the engine (encrypted entries are not supported). An archive that cannot be
// opened, or holds no entry, is reported in a message box and adds no row.
void ListerACE(const QString& path, const QString& folder, const QString& password);

// Extracts every entry of the archive below destination (its folders are recreated; files of the
// same name are replaced). Returns the number of entries extracted without error: 0 when the
// archive cannot be opened, which is reported in a message box.
qint32 ExtraireACE(const QString& path, const QString& destination, const QString& password);

// The texts of a row's columns 2, 3 and 4: sizes in plain digits, and the packed size as a share
// of the size (" 33%"; empty for an empty entry).
QString AceSizeText(quint64 size);
QString AceRatioText(quint64 packSize, quint64 unpSize);

} // namespace modUnACE
