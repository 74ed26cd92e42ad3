#pragma once
// The RAR view of the archive window: the RAR list ListView, its comment and reload buttons
// and the password box, and the hand-over of an extraction to frmProgressRAR.

class frmArchive;

namespace rarview
{

// Panel 2: the archive's name and size (last step of OuvrirRAR). When the archive file is gone
// the panel keeps what it held.
void ShowArchiveSize(frmArchive& window);

// Lists the archive that Module1 names, then presents its comment. Errors are shown here.
void ListerRAR(frmArchive& window);
// Lists again with the password typed into txtPassword.
void RechargerRAR(frmArchive& window);
// Empties the list, resets the listing state and hides and empties the password box.
void ResetForm(frmArchive& window);
// Checks that an extraction can start, then hides the window and shows frmProgressRAR.
void ExtraireRAR(frmArchive& window);

void btnReload_Click(frmArchive& window);
void btnShowComment_Click(frmArchive& window);

} // namespace rarview
