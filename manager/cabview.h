#pragma once
// The cabinet view of the archive window: lists the cabinet that Module1 names in lvwArchive
// through the window's extractor ecExtract1, one row per file (name, size in plain digits).
//
// Each row's tag holds the 1-based index of its file in ecExtract1's list, and a row keeps its
// tag when the list is sorted: find a row's file with CabItemForRow, never by the row's place.

class ecFileItem;
class frmArchive;

namespace cabview
{

// Lists the cabinet into lvwArchive (rows are added, none removed). False after an error, which
// it shows itself; the rows listed before the error stay.
bool Prepare(frmArchive& window);

// Makes the cabinet that Module1 names the open archive: kind, listing, columns, tooltip,
// caption, command states and status bar.
void OuvrirCAB(frmArchive& window);

// The cabinet file of a row of lvwArchive (rows from 0, in display order), by the row's tag.
// Throws quill::Error when the row holds no file of the bound cabinet.
ecFileItem& CabItemForRow(frmArchive& window, int row);

} // namespace cabview
