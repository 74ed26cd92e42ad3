#pragma once
// The cabinet view of the archive window: lists the cabinet that Module1 names in the archive
// list through the window's extractor, one row per file (name, size in plain digits).
//
// Each row's tag holds the 1-based index of its file in the extractor's list, and a row keeps its
// tag when the list is sorted: find a row's file with CabItemForRow, never by the row's place.

#include "manager/archivecontext.h"

class QIcon;
class ecFileItem;

namespace cabview
{

// Lists the cabinet into the context's list with the given row icon (rows are added, none
// removed). False after an error, which it shows itself; the rows listed before the error stay.
bool Prepare(const ArchiveContext& context, const QIcon& icon);

// The cabinet file of a row of the context's list (rows from 0, in display order), by the row's
// tag. Throws quill::Error when the row holds no file of the bound cabinet.
ecFileItem& CabItemForRow(const ArchiveContext& context, int row);

} // namespace cabview
