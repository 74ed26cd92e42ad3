#pragma once
// The extract dialog's folder history "Dossiers.lst" in ConfigFolder(): 31 lines, each ending in
// CR LF. Line 1 holds the destination added last, line 2 the same again, lines 3 to 31 the ones
// added before it, newest first; unused lines are empty and come after every used one. The
// dialog lists lines 2 and on, so the history holds at most 30 folders.

#include "manager/module1.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace settings
{

inline constexpr const char* FolderHistoryFileName = "Dossiers.lst";
inline constexpr int FolderHistorySize = 31;
using FolderHistoryLines = std::array<QString, FolderHistorySize>;

struct ParsedFolderHistory {
    // Lines 0 to last as read; every line after them is empty.
    FolderHistoryLines lines;
    // Index of the last non-empty line read; -1 when the first line is empty or missing.
    int last = -1;
    bool operator==(const ParsedFolderHistory&) const = default;
};

// Reads lines (ending in CR LF, LF or CR; the last one may lack its end) into indexes 0 to 30,
// stopping after the first empty line, after index 30 or at the end of the text. Names are the
// file system's encoding; bytes that are not are replaced, never dropped.
ParsedFolderHistory ParseFolderHistory(const QByteArray& text);

// The 31 lines, each with CR LF.
QByteArray FormatFolderHistory(const FolderHistoryLines& lines);

// True when the folder can stand on one line of the file (not empty, no line end in it).
bool FitsFolderHistory(const QString& folder);

// Puts folder at indexes 0 and 1 and moves the former indexes 1 to 29 to 2 to 30 (the former
// index 30 is dropped).
void AddToFolderHistory(FolderHistoryLines& lines, const QString& folder);

QString FolderHistoryPath();

// Reads the file into Module1.FolderHistory and returns the index of its last non-empty line
// read (-1 for none). Nothing when the file is missing or cannot be read; FolderHistory is then
// left as it was.
std::optional<int> ReadFolderHistory();

// Rewrites the file from Module1.FolderHistory (the folder is created when missing), whole or
// not at all; false when it could not be written.
bool WriteFolderHistory();

} // namespace settings
