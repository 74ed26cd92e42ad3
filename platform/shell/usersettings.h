#pragma once
// The per-user settings store: text values addressed by an application name, a section and a key,
// kept by QSettings in "<application>/<application>.ini" under the user's configuration folder.

#include <QString>

namespace quill::shell
{

// The value, or defaultText when it is missing or the store cannot be read.
QString GetSetting(const QString& appName, const QString& section, const QString& key, const QString& defaultText);
// Writes the value at once. Throws quill::Error when the store cannot be written.
void SaveSetting(const QString& appName, const QString& section, const QString& key, const QString& value);

} // namespace quill::shell
