#pragma once
// Which commands of the archive window are enabled for which kind of archive. Each opening
// procedure and the close command set their column: an item is switched on, off, or kept as the
// previous archive or command left it.

#include <array>
#include <cstddef>

enum class CommandItem {
    mnuActionS, // the Actions menu as a whole
    mnuAdd,
    mnuDelete,
    mnuExtract,
    mnuView,
    Mnu_Selfpak,
    mnuSelectAll,
    mnuInvert,
    Mnu_Affichage, // the view menu as a whole
    mnuPopup, // the popup menu as a whole
    mnuPopupDelete,
    mnuPopupProperties,
    Toolbar1Button2, // extract
    Toolbar1Button3, // add
    Toolbar1Button4, // delete
};
constexpr std::size_t CommandItemCount = 15;

enum class CommandColumn { StartUp, Zip, Cab, Rar, Ace, Close };
constexpr std::size_t CommandColumnCount = 6;

enum class CommandState { On, Off, Keep };

using CommandStates = std::array<bool, CommandItemCount>;

// The cell of the table.
CommandState CommandCell(CommandItem item, CommandColumn column);

// The states after applying a column to the states before.
CommandStates ApplyColumn(const CommandStates& before, CommandColumn column);

// The object name of an item's control ("mnuAdd", "Toolbar1Button2"...).
const char* CommandItemName(CommandItem item);

// The column that opening an archive of a kind applies (ArchiveZip..ArchiveAce).
CommandColumn ColumnOfKind(int kind);
