#include "manager/commandstates.h"

#include "manager/module1.h"

namespace
{

constexpr CommandState O = CommandState::On;
constexpr CommandState F = CommandState::Off;
constexpr CommandState K = CommandState::Keep;

struct Row {
    const char* name;
    std::array<CommandState, CommandColumnCount> cells; // start-up, ZIP, CAB, RAR, ACE, close
};

// In the order of CommandItem.
constexpr std::array<Row, CommandItemCount> Table { {
    { "mnuActionS", { F, O, O, O, O, F } },
    { "mnuAdd", { O, O, F, F, F, K } },
    { "mnuDelete", { O, O, F, F, F, K } },
    { "mnuExtract", { F, O, O, O, O, K } },
    { "mnuView", { O, O, O, F, F, K } },
    { "Mnu_Selfpak", { O, O, O, F, K, K } },
    { "mnuSelectAll", { O, O, O, F, F, K } },
    { "mnuInvert", { O, O, O, F, F, K } },
    { "Mnu_Affichage", { F, O, O, O, O, F } },
    { "mnuPopup", { O, O, O, F, F, K } },
    { "mnuPopupDelete", { O, O, F, K, K, K } },
    { "mnuPopupProperties", { O, O, F, K, K, K } },
    { "Toolbar1Button2", { F, O, O, O, O, F } },
    { "Toolbar1Button3", { F, O, F, F, F, F } },
    { "Toolbar1Button4", { F, O, F, F, F, F } },
} };

} // namespace

CommandState CommandCell(CommandItem item, CommandColumn column)
{
    return Table[static_cast<std::size_t>(item)].cells[static_cast<std::size_t>(column)];
}

CommandStates ApplyColumn(const CommandStates& before, CommandColumn column)
{
    CommandStates after = before;
    for (std::size_t i = 0; i < CommandItemCount; ++i) {
        const CommandState s = Table[i].cells[static_cast<std::size_t>(column)];
        if (s != CommandState::Keep)
            after[i] = s == CommandState::On;
    }
    return after;
}

const char* CommandItemName(CommandItem item)
{
    return Table[static_cast<std::size_t>(item)].name;
}

CommandColumn ColumnOfKind(int kind)
{
    switch (kind) {
    case ArchiveZip:
        return CommandColumn::Zip;
    case ArchiveCab:
        return CommandColumn::Cab;
    case ArchiveRar:
        return CommandColumn::Rar;
    case ArchiveAce:
        return CommandColumn::Ace;
    default:
        return CommandColumn::Close;
    }
}
