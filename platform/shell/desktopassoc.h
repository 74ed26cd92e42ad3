#pragma once
// The desktop's side of a file association (freedesktop): one .desktop file of ours in the user's
// applications folder, and the user's mimeapps.list naming it as the default program of a type.
// Only what is ours is written or taken back: other types, other programs, comments and sections
// of mimeapps.list stay as they were, byte for byte. Files are rewritten through a temporary file
// and a rename.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace quill::shell
{

// The identifier of our .desktop file.
inline constexpr const char* DesktopFileId = "quillpak.desktop";

// The MIME types of an archive extension (".zip", "ZIP"... any case, dot optional); empty for an
// extension the program does not open.
QStringList MimeTypesOfExtension(const QString& extension);

// One argument of an Exec line in double quotes, as the Desktop Entry rules want it: the quote,
// backtick, dollar and backslash escaped inside the quotes, then the escapes of a string value
// (each backslash doubled) and % doubled.
// nullopt when the text holds a control character, which an Exec line cannot carry.
std::optional<QString> DesktopExecArgument(const QString& argument);

// The .desktop file that starts programPath with one file (%f).
std::optional<QByteArray> DesktopEntryText(const QString& programPath);

// mimeapps.list with id made the default program of each type (and added to its programs).
QByteArray MimeAppsSetDefault(const QByteArray& list, const QStringList& types, const QString& id);
// mimeapps.list with id taken out of the defaults and added programs of each type; a line left
// without a program goes.
QByteArray MimeAppsRemove(const QByteArray& list, const QStringList& types, const QString& id);
// The programs that a section of mimeapps.list names for a type, in order.
QStringList MimeAppsEntry(const QByteArray& list, const QString& section, const QString& type);

// The user's files: $XDG_DATA_HOME/applications/quillpak.desktop and $XDG_CONFIG_HOME/mimeapps.list.
QString DesktopFilePath();
QString MimeAppsListPath();

// Writes our .desktop file for programPath and makes it the default of the extension's types.
bool DesktopAssociate(const QString& programPath, const QString& extension);
// Takes our program back from the extension's types; when it is the default of none of the types
// of the four archive extensions any more, removes our .desktop file. True when nothing failed.
bool DesktopDissociate(const QString& extension);

} // namespace quill::shell
