#pragma once
// Pictures of the archive window, drawn here or taken from the style: no image files.

#include <QIcon>

class QStyle;

// The window's icon: a packed box.
QIcon ProgramIcon();

// The small icon of the rows of lvwArchive (iglIcons, image 1).
QIcon RowIcon(const QStyle* style);

// The row icons of the RAR list (ImageList, images 1 to 4): a plain document, a folder, a stack
// of books, a document with a key. Other indexes give a null icon.
QIcon RarRowIcon(const QStyle* style, int index);

// The eight toolbar pictures (ImageList2, 1 to 8).
QIcon ToolbarIcon(const QStyle* style, int index);
