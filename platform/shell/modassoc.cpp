#include "platform/shell/modassoc.h"

#include "platform/shell/desktopassoc.h"

namespace quill::shell::ModAssoc
{

namespace
{

const char* const ArchiveExtensions[] = { ".zip", ".cab", ".rar", ".ace" };

// A name that becomes one key of the store: no separator, no control character.
bool ValidName(const QString& name)
{
    if (name.isEmpty() || name.contains(u'\\') || name.contains(u'/'))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'[' || c == u']')
            return false;
    return true;
}

bool ValidExtension(const QString& ext)
{
    return ext.size() >= 2 && ValidName(ext);
}

QString WithDot(const QString& extension)
{
    return extension.contains(u'.') ? extension : u'.' + extension;
}

QString CommandKey(const QString& typeName)
{
    return typeName + QStringLiteral("\\shell\\open\\command");
}

QString IconKey(const QString& typeName)
{
    return typeName + QStringLiteral("\\DefaultIcon");
}

} // namespace

RegStore Store()
{
    return RegStore(RegStore::DefaultPath());
}

QString FileNameFromPath(const QString& path)
{
    const qsizetype cut = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    QString name = path.mid(cut + 1);
    // Blanks only, as the registry's text would carry them.
    while (name.startsWith(u' '))
        name.remove(0, 1);
    while (name.endsWith(u' '))
        name.chop(1);
    if (name.endsWith(QChar(0)))
        name.chop(1);
    return name;
}

QString OpenCommand(const QString& programPath)
{
    QString out = QStringLiteral("\"");
    qsizetype backslashes = 0;
    for (const QChar c : programPath) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out += QString(backslashes * 2 + 1, u'\\') + u'"';
        } else {
            out += QString(backslashes, u'\\') + c;
        }
        backslashes = 0;
    }
    out += QString(backslashes * 2, u'\\');
    return out + QStringLiteral("\" \"%1\"");
}

QString RegGetString(quint32 root, const QString& subKey, const QString& valueName, const QString& defaultText)
{
    const auto value = Store().queryValue(root, subKey, valueName);
    if (!value || value->type != REG_SZ)
        return defaultText;
    const qsizetype nul = value->data.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? value->data : value->data.left(nul));
}

void RegDeleteValueOf(quint32 root, const QString& subKey, const QString& valueName)
{
    Store().deleteValue(root, subKey, valueName);
}

bool CreateAssociation(const QString& programPath, const QString& extension)
{
    const QString typeName = FileNameFromPath(programPath);
    const QString ext = WithDot(extension);
    if (typeName.isEmpty() || !ValidExtension(ext) || !ValidName(typeName) || !DesktopExecArgument(programPath))
        return false;
    RegStore store = Store();
    if (!store.createKey(HKEY_CLASSES_ROOT, ext) || !store.setString(HKEY_CLASSES_ROOT, ext, QString(), typeName))
        return false;
    if (!store.createKey(HKEY_CLASSES_ROOT, typeName)
        || !store.setString(HKEY_CLASSES_ROOT, CommandKey(typeName), QString(), OpenCommand(programPath)))
        return false;
    if (!store.createKey(HKEY_CLASSES_ROOT, typeName)
        || !store.setString(HKEY_CLASSES_ROOT, IconKey(typeName), QString(), programPath))
        return false;
    // The desktop only knows the types of the archives the program opens.
    if (MimeTypesOfExtension(ext).isEmpty())
        return true;
    return DesktopAssociate(programPath, ext);
}

bool RemoveAssociation(const QString& programPath, const QString& extension)
{
    const QString typeName = FileNameFromPath(programPath);
    const QString ext = WithDot(extension);
    if (typeName.isEmpty() || !ValidExtension(ext) || !ValidName(typeName))
        return false;
    if (RegGetString(HKEY_CLASSES_ROOT, ext, QString(), QString()) == typeName)
        RegDeleteValueOf(HKEY_CLASSES_ROOT, ext, QString());
    bool used = false;
    for (const char* e : ArchiveExtensions)
        used = used || RegGetString(HKEY_CLASSES_ROOT, QLatin1String(e), QString(), QString()) == typeName;
    if (!used) {
        // Another program's values under the same type name are not ours to remove.
        if (RegGetString(HKEY_CLASSES_ROOT, CommandKey(typeName), QString(), QString()) == OpenCommand(programPath))
            RegDeleteValueOf(HKEY_CLASSES_ROOT, CommandKey(typeName), QString());
        if (RegGetString(HKEY_CLASSES_ROOT, IconKey(typeName), QString(), QString()) == programPath)
            RegDeleteValueOf(HKEY_CLASSES_ROOT, IconKey(typeName), QString());
    }
    if (MimeTypesOfExtension(ext).isEmpty())
        return true;
    return DesktopDissociate(programPath, ext);
}

} // namespace quill::shell::ModAssoc
