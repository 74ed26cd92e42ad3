#pragma once
// ModAssoc: the shell associations of the archive extensions. An association is written twice:
// into the program's registry-shaped store (the extension's key names the type key, whose open
// command and icon name the program), and for the desktop as our .desktop file and the user's
// mimeapps.list, which is what file managers follow.

#include "platform/shell/regstore.h"

#include <QString>

namespace quill::shell::ModAssoc
{

// Writes the association of the extension (dot optional) with the program: in the store the
// extension's default value (the type name), the type's open command and its icon; then the
// desktop's files. Stops at the first write that fails and returns false; what was written
// before stays. A program path without a file name, an extension that is empty or holds "\" or
// a control character, or a path that an Exec line cannot carry are refused before any write.
bool CreateAssociation(const QString& programPath, const QString& extension);

// Takes back an association of the extension that CreateAssociation made for this program, and
// nothing else: the extension's default value when it names our type, the type's command and
// icon once no archive extension names it and they are still ours, and our program in the
// desktop's files. False when a desktop file could not be rewritten.
bool RemoveAssociation(const QString& programPath, const QString& extension);

// The part after the last "/" or "\" (all of it when there is none), blanks at both ends removed,
// then one NUL at its end.
QString FileNameFromPath(const QString& path);

// The open command: the program path and %1, each in double quotes, one blank between. A quote
// inside the path is escaped with a backslash (and the backslashes before it doubled) so the
// command still splits into the same two arguments.
QString OpenCommand(const QString& programPath);

// The REG_SZ value named valueName (empty: the default value) of the subkey of root, up to its
// first NUL; defaultText when the key or value is missing or of another type.
QString RegGetString(quint32 root, const QString& subKey, const QString& valueName, const QString& defaultText);

// Deletes the value; every failure is ignored.
void RegDeleteValueOf(quint32 root, const QString& subKey, const QString& valueName);

// The store these procedures use (RegStore::DefaultPath()).
RegStore Store();

} // namespace quill::shell::ModAssoc
