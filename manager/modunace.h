#pragma once
// The ACE archives of the archive window, read through the archive layer (archive/ace.h): the
// listing into the list it is given and the extraction of every entry. Neither keeps the archive
// open.

#include "archive/archive.h"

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
// already there are kept). At the first entry protected by a password it asks for one. Shows no
// box: the report says what was done, and why the others were not (an archive that cannot be
// opened: Report::error holds its message and there are no results).
quill::archive::Report ExtractACE(const QString& path, const QString& destination, const QString& password);

// ExtractACE, counted: the number of entries extracted. An archive that cannot be opened is
// reported in its message box, and gives 0. The entries not extracted are left to the caller,
// which has the report of ExtractACE for them.
qint32 ExtraireACE(const QString& path, const QString& destination, const QString& password);

// True for the report of an archive that could not be opened at all.
bool OpenFailed(const quill::archive::Report& report);

// The texts of a row's columns 2, 3 and 4: sizes in plain digits, and the packed size as a share
// of the size (" 33%"; empty for an empty entry).
QString AceSizeText(quint64 size);
QString AceRatioText(quint64 packSize, quint64 unpSize);

} // namespace modUnACE
