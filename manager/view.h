#pragma once
// Viewing entries with their programs: the view command and the double click on lvwArchive
// extract the chosen entries of the open ZIP archive or cabinet through the archive layer into
// the program's private temporary folder (GetTempDir) and have the desktop open them. A row names
// exactly its own entry (by its tag), a file is only ever written and opened inside that folder,
// and what could not be extracted is reported with its reason. RAR and ACE archives are not
// viewed.

#include "manager/archivecontext.h"

#include <QString>
#include <functional>

namespace view
{

// The view command (mnuView, mnuPopupView): existing copies are replaced; entries that share a
// file name each get a private folder of their own. The entries not extracted are listed in one
// box; other errors go to the caller.
void mnuView_Click(const ArchiveContext& context);

// The double click on lvwArchive: every selected row, first to last, is extracted and opened.
// An older copy is replaced only when the user says so. An error, or an entry that could not be
// extracted, is shown in one box ("Erreur lors de l'ouverture du fichier !", then which entry and
// why) and ends the command.
void lvwArchive_DblClick(const ArchiveContext& context);

// Shows the dialog Assoc for a file (name as listed, path in the temporary folder) that has no
// associated program. Replaceable so tests can record it; an empty function restores Assoc.
using AssocShower = std::function<void(const QString& name, const QString& path)>;
void SetAssocShower(AssocShower shower);

} // namespace view

// Hands a path or an address to the desktop: a local path (beginning with "/") is opened with
// its associated program, anything else as an address (web page, "mailto:"). Nothing is reported.
void HyperJump(const QString& URL);
