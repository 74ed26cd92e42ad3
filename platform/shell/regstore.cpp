#include "platform/shell/regstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStandardPaths>

namespace quill::shell
{

namespace
{

const QByteArray Header = "QUILLPAK REGISTRY 1";
// A store larger than this is not ours to read into memory.
constexpr qint64 MaxStoreSize = 16 * 1024 * 1024;

QString Fold(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return out;
}

bool HasControl(const QString& s)
{
    for (const QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

QString RootName(quint32 root)
{
    switch (root) {
    case HKEY_CLASSES_ROOT:
        return QStringLiteral("HKEY_CLASSES_ROOT");
    case HKEY_CURRENT_USER:
        return QStringLiteral("HKEY_CURRENT_USER");
    case HKEY_LOCAL_MACHINE:
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    default:
        return {};
    }
}

bool IsRootName(const QString& name)
{
    return name == u"HKEY_CLASSES_ROOT" || name == u"HKEY_CURRENT_USER" || name == u"HKEY_LOCAL_MACHINE";
}

QByteArray Quote(const QByteArray& utf8)
{
    QByteArray out = "\"";
    for (const char c : utf8) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    return out + '"';
}

// Reads a quoted text starting at line[pos] == '"'; pos ends behind the closing quote.
std::optional<QByteArray> Unquote(const QByteArray& line, qsizetype& pos)
{
    if (pos >= line.size() || line[pos] != '"')
        return std::nullopt;
    QByteArray out;
    for (++pos; pos < line.size(); ++pos) {
        const char c = line[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size())
            return std::nullopt;
        switch (line[pos]) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool IsText(const RegValue& v)
{
    // Written as a quoted text only when it reads back the same.
    return v.type == REG_SZ && !v.data.contains('\0') && QString::fromUtf8(v.data).toUtf8() == v.data;
}

QByteArray ValueText(const RegValue& v)
{
    if (IsText(v))
        return Quote(v.data);
    QByteArray out = "hex(" + QByteArray::number(v.type, 16) + "):";
    for (qsizetype i = 0; i < v.data.size(); ++i) {
        if (i)
            out += ',';
        out += QByteArray::number(uchar(v.data[i]), 16).rightJustified(2, '0');
    }
    return out;
}

std::optional<RegValue> ParseValue(const QByteArray& text)
{
    qsizetype pos = 0;
    if (text.startsWith('"')) {
        auto s = Unquote(text, pos);
        if (!s || pos != text.size())
            return std::nullopt;
        return RegValue { REG_SZ, *s };
    }
    if (!text.startsWith("hex("))
        return std::nullopt;
    const qsizetype close = text.indexOf("):");
    if (close < 0)
        return std::nullopt;
    bool ok = false;
    const QByteArray typeText = text.mid(4, close - 4);
    const uint type = typeText.toUInt(&ok, 16);
    if (!ok || typeText.isEmpty() || typeText.size() > 8)
        return std::nullopt;
    RegValue v { type, {} };
    const QByteArray bytes = text.mid(close + 2);
    if (bytes.isEmpty())
        return v;
    for (const QByteArray& b : bytes.split(',')) {
        if (b.size() != 2)
            return std::nullopt;
        const uint n = b.toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        v.data += char(n);
    }
    return v;
}

std::optional<RegData> Fail(QString* error, const QString& why, int line)
{
    if (error)
        *error = QStringLiteral("ligne %1 : %2").arg(line).arg(why);
    return std::nullopt;
}

// Splits a subkey path into its parts, dropping empty ones.
QStringList Parts(const QString& subKey)
{
    QStringList out;
    for (const QString& p : subKey.split(u'\\'))
        if (!p.isEmpty())
            out += p;
    return out;
}

} // namespace

QString RegKeyPath(quint32 root, const QString& subKey)
{
    const QString rootName = RootName(root);
    if (rootName.isEmpty())
        return {};
    QString path = rootName;
    for (const QString& p : Parts(subKey)) {
        if (HasControl(p) || p.contains(u'[') || p.contains(u']'))
            return {};
        path += u'\\' + p;
    }
    return path;
}

std::optional<RegData> ParseRegistry(const QByteArray& bytes, QString* error)
{
    RegData data;
    const QList<QByteArray> lines = bytes.split('\n');
    RegData::Key* key = nullptr;
    bool sawHeader = false;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        if (line.endsWith('\r'))
            line.chop(1);
        const int lineNo = int(qMin<qsizetype>(n + 1, INT_MAX));
        if (!sawHeader) {
            if (line != Header)
                return Fail(error, QStringLiteral("en-tête manquant"), lineNo);
            sawHeader = true;
            continue;
        }
        if (line.trimmed().isEmpty() || line.startsWith(';'))
            continue;
        if (line.startsWith('[')) {
            if (!line.endsWith(']'))
                return Fail(error, QStringLiteral("clé mal formée"), lineNo);
            const QString path = QString::fromUtf8(line.mid(1, line.size() - 2));
            const QStringList parts = path.split(u'\\');
            if (!IsRootName(parts.first()) || RegKeyPath(HKEY_CLASSES_ROOT, path.mid(parts.first().size())).isEmpty())
                return Fail(error, QStringLiteral("clé mal formée"), lineNo);
            for (const QString& p : parts)
                if (p.isEmpty())
                    return Fail(error, QStringLiteral("clé mal formée"), lineNo);
            key = &data.keys[Fold(path)];
            if (key->path.isEmpty())
                key->path = path;
            continue;
        }
        if (!key)
            return Fail(error, QStringLiteral("valeur hors d'une clé"), lineNo);
        QString name;
        qsizetype pos = 0;
        if (line.startsWith('@')) {
            pos = 1;
        } else {
            auto n8 = Unquote(line, pos);
            if (!n8 || n8->isEmpty())
                return Fail(error, QStringLiteral("nom de valeur mal formé"), lineNo);
            name = QString::fromUtf8(*n8);
        }
        if (pos >= line.size() || line[pos] != '=')
            return Fail(error, QStringLiteral("« = » attendu"), lineNo);
        auto value = ParseValue(line.mid(pos + 1));
        if (!value)
            return Fail(error, QStringLiteral("valeur mal formée"), lineNo);
        key->values[Fold(name)] = { name, *value };
    }
    if (!sawHeader)
        return Fail(error, QStringLiteral("en-tête manquant"), 1);
    return data;
}

QByteArray SerializeRegistry(const RegData& data)
{
    QByteArray out = Header + '\n';
    for (const auto& [folded, key] : data.keys) {
        out += '\n' + ('[' + key.path.toUtf8() + ']') + '\n';
        for (const auto& [fname, nv] : key.values) {
            out += nv.first.isEmpty() ? QByteArray("@") : Quote(nv.first.toUtf8());
            out += '=' + ValueText(nv.second) + '\n';
        }
    }
    return out;
}

RegStore::RegStore(QString path)
    : path_(std::move(path))
{
}

QString RegStore::DefaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quillpak/Registry.reg");
}

std::optional<RegData> RegStore::load() const
{
    QFile f(path_);
    if (!f.exists())
        return RegData {};
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxStoreSize)
        return std::nullopt;
    return ParseRegistry(f.readAll());
}

bool RegStore::save(const RegData& data) const
{
    if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
        return false;
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = SerializeRegistry(data);
    return f.write(bytes) == bytes.size() && f.commit();
}

bool RegStore::createKey(quint32 root, const QString& subKey)
{
    const QString path = RegKeyPath(root, subKey);
    if (path.isEmpty())
        return false;
    auto data = load();
    if (!data)
        return false;
    if (data->keys.count(Fold(path)))
        return true;
    data->keys[Fold(path)].path = path;
    return save(*data);
}

bool RegStore::setValue(quint32 root, const QString& subKey, const QString& name, const RegValue& value)
{
    const QString path = RegKeyPath(root, subKey);
    if (path.isEmpty() || HasControl(name))
        return false;
    auto data = load();
    if (!data)
        return false;
    RegData::Key& key = data->keys[Fold(path)];
    if (key.path.isEmpty())
        key.path = path;
    auto& slot = key.values[Fold(name)];
    if (slot.first.isEmpty())
        slot.first = name;
    slot.second = value;
    return save(*data);
}

bool RegStore::setString(quint32 root, const QString& subKey, const QString& name, const QString& text)
{
    return setValue(root, subKey, name, RegValue { REG_SZ, text.toUtf8() });
}

bool RegStore::keyExists(quint32 root, const QString& subKey) const
{
    const QString path = RegKeyPath(root, subKey);
    const auto data = path.isEmpty() ? std::nullopt : load();
    return data && data->keys.count(Fold(path));
}

std::optional<RegValue> RegStore::queryValue(quint32 root, const QString& subKey, const QString& name) const
{
    const QString path = RegKeyPath(root, subKey);
    const auto data = path.isEmpty() ? std::nullopt : load();
    if (!data)
        return std::nullopt;
    const auto key = data->keys.find(Fold(path));
    if (key == data->keys.end())
        return std::nullopt;
    const auto value = key->second.values.find(Fold(name));
    if (value == key->second.values.end())
        return std::nullopt;
    return value->second.second;
}

bool RegStore::deleteValue(quint32 root, const QString& subKey, const QString& name)
{
    const QString path = RegKeyPath(root, subKey);
    auto data = path.isEmpty() ? std::nullopt : load();
    if (!data)
        return false;
    const auto key = data->keys.find(Fold(path));
    if (key == data->keys.end() || !key->second.values.erase(Fold(name)))
        return false;
    return save(*data);
}

} // namespace quill::shell
