#include "platform/shell/usersettings.h"

#include "common/error.h"

#include <QSettings>

namespace quill::shell
{

namespace
{

QString KeyPath(const QString& section, const QString& key)
{
    return section + u'/' + key;
}

} // namespace

QString GetSetting(const QString& appName, const QString& section, const QString& key, const QString& defaultText)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, appName, appName);
    if (settings.status() != QSettings::NoError)
        return defaultText;
    return settings.value(KeyPath(section, key), defaultText).toString();
}

void SaveSetting(const QString& appName, const QString& section, const QString& key, const QString& value)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, appName, appName);
    settings.setValue(KeyPath(section, key), value);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw quill::Error(quill::err::PathFileAccess, "SaveSetting",
            QStringLiteral("Impossible d'enregistrer le réglage %1 dans %2")
                .arg(key, settings.fileName())
                .toStdString());
}

} // namespace quill::shell
