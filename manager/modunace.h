#pragma once
// The ACE archives of the archive window, read through the archive layer (archive/ace.h): the
// listing into the list it is given and the extraction of every entry. Neither keeps the archive
// open.

#include <QDateTime>
#include <QIcon>
#include <QString>
#include <QtGlobal>

class ArchiveList;

namespace modUnACE
{

// Adds one row to list per entry of the archive at path, each with icon. folder is not used; a
// password is not needed to list. An archive that cannot be opened, or holds no entry, is
// reported in a message box and adds no row; a listing cut short by damage says so.
void ListerACE(
    ArchiveList& list, const QIcon& icon, const QString& path, const QString& folder, const QString& password);

// Extracts every entry of the archive below destination (its folders are recreated; files
// already there are kept). At the first entry protected by a password it asks for one. When
// some entries were not extracted, one box lists them with the reason. Returns the number of
// entries extracted: 0 when the archive cannot be opened, which is reported in a message box.
qint32 ExtraireACE(const QString& path, const QString& destination, const QString& password);

// The texts of a row's columns 2, 3 and 4: sizes in plain digits, and the packed size as a share
// of the size (" 33%"; empty for an empty entry).
QString AceSizeText(quint64 size);
QString AceRatioText(quint64 packSize, quint64 unpSize);

} // namespace modUnACE
