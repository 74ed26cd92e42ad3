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

// One argument of an Exec line, as the Desktop Entry rules want it: as it is when it holds no
// reserved character, else in double quotes with the quote, backtick, dollar and backslash escaped
// inside them; then the escapes of a string value (each backslash doubled) and % doubled.
// nullopt when the text holds a control character, which an Exec line cannot carry.
std::optional<QString> DesktopExecArgument(const QString& argument);

// The .desktop file that starts programPath with one file (%f), claiming the given MIME types.
std::optional<QByteArray> DesktopEntryText(const QString& programPath, const QStringList& types);

// mimeapps.list with id put first among the default programs of each type (and added to its
// programs); the programs named before stay behind it.
QByteArray MimeAppsSetDefault(const QByteArray& list, const QStringList& types, const QString& id);
// mimeapps.list with id taken out of the defaults and added programs of each type; a line left
// without a program goes.
QByteArray MimeAppsRemove(const QByteArray& list, const QStringList& types, const QString& id);
// The programs that a section of mimeapps.list names for a type, in order.
QStringList MimeAppsEntry(const QByteArray& list, const QString& section, const QString& type);

// The user's files: $XDG_DATA_HOME/applications/quillpak.desktop and $XDG_CONFIG_HOME/mimeapps.list.
QString DesktopFilePath();
QString MimeAppsListPath();

// Makes our program the default of the extension's types. Our .desktop file claims exactly the
// types whose defaults name it.
bool DesktopAssociate(const QString& programPath, const QString& extension);
// Takes our program back from the extension's types, so the default named before comes back; our
// .desktop file then claims the types left, and goes when none is. True when nothing failed.
bool DesktopDissociate(const QString& programPath, const QString& extension);

} // namespace quill::shell
