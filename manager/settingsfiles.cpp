#include "manager/settingsfiles.h"

#include "common/error.h"
#include "manager/colors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace settings
{

namespace
{

// The files hold a handful of numbers; a larger file is read only this far.
constexpr qint64 MaxRead = 64 * 1024;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::optional<qint64> toInteger(const QByteArray& field)
{
    if (field.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    if (field[0] == '+' || field[0] == '-')
        i = 1;
    if (i == field.size())
        return std::nullopt;
    for (qsizetype j = i; j < field.size(); ++j)
        if (field[j] < '0' || field[j] > '9')
            return std::nullopt;
    bool ok = false;
    const qint64 v = field.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

qint16 option(const std::optional<qint64>& v)
{
    return v && (*v == 0 || *v == 1) ? static_cast<qint16>(*v) : 0;
}

qint32 colour(const std::optional<qint64>& v, qint32 fallback)
{
    return v && IsColorNumber(*v) ? static_cast<qint32>(*v) : fallback;
}

QByteArray readSmallFile(const QString& path, bool* ok)
{
    QFile f(path);
    *ok = f.open(QIODevice::ReadOnly);
    return *ok ? f.read(MaxRead) : QByteArray();
}

// Replaces the file whole: the new text goes to a temporary file that is renamed over it.
bool writeWhole(const QString& path, const QByteArray& text, QString* why)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *why = QStringLiteral("dossier impossible à créer");
        return false;
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        *why = f.errorString();
        return false;
    }
    return true;
}

} // namespace

std::vector<std::optional<qint64>> ReadFields(const QByteArray& text, int count)
{
    std::vector<std::optional<qint64>> out;
    qsizetype pos = 0;
    const qsizetype n = text.size();
    while (static_cast<int>(out.size()) < count) {
        while (pos < n && isBlank(text[pos]))
            ++pos;
        if (pos >= n)
            break;
        const qsizetype start = pos;
        while (pos < n && !isBlank(text[pos]) && text[pos] != ',')
            ++pos;
        out.push_back(toInteger(text.mid(start, pos - start)));
        while (pos < n && isBlank(text[pos]))
            ++pos;
        if (pos < n && text[pos] == ',')
            ++pos;
    }
    out.resize(static_cast<size_t>(count));
    return out;
}

QByteArray FormatOptions(const Options& o)
{
    return QByteArray::number(o.OptOverwrite) + ' ' + QByteArray::number(o.OptSkipOlder) + ' '
        + QByteArray::number(o.OptFolders) + "\r\n" + QByteArray::number(o.OptDOS83) + ' '
        + QByteArray::number(o.OptDirNames) + "\r\n";
}

Options ParseOptions(const QByteArray& text)
{
    const auto f = ReadFields(text, 5);
    Options o;
    o.OptOverwrite = option(f[0]);
    o.OptSkipOlder = option(f[1]);
    o.OptFolders = option(f[2]);
    o.OptDOS83 = option(f[3]);
    o.OptDirNames = option(f[4]);
    return o;
}

QByteArray FormatColors(const Colors& c)
{
    return QByteArray::number(c.ListBackColor) + ' ' + QByteArray::number(c.ListTextColor) + "\r\n";
}

Colors ParseColors(const QByteArray& text)
{
    const auto f = ReadFields(text, 2);
    Colors c;
    c.ListBackColor = colour(f[0], DefaultListBackColor);
    c.ListTextColor = colour(f[1], DefaultListTextColor);
    return c;
}

QString OptionsPath()
{
    return ConfigFolder() + QLatin1String(OptionsFileName);
}

QString ColorsPath()
{
    return ConfigFolder() + QLatin1String(ColorsFileName);
}

void ReadOptions()
{
    const QString path = OptionsPath();
    if (!FileExists(path))
        return;
    bool ok = false;
    const QByteArray text = readSmallFile(path, &ok);
    if (!ok)
        return;
    const Options o = ParseOptions(text);
    Module1.OptOverwrite = o.OptOverwrite;
    Module1.OptSkipOlder = o.OptSkipOlder;
    Module1.OptFolders = o.OptFolders;
    Module1.OptDOS83 = o.OptDOS83;
    Module1.OptDirNames = o.OptDirNames;
}

void ReadColors()
{
    Module1.ListBackColor = DefaultListBackColor;
    Module1.ListTextColor = DefaultListTextColor;
    const QString path = ColorsPath();
    if (!FileExists(path))
        return;
    bool ok = false;
    const QByteArray text = readSmallFile(path, &ok);
    if (!ok)
        return;
    const Colors c = ParseColors(text);
    Module1.ListBackColor = c.ListBackColor;
    Module1.ListTextColor = c.ListTextColor;
}

void WriteOptions()
{
    Options o;
    o.OptOverwrite = Module1.OptOverwrite;
    o.OptSkipOlder = Module1.OptSkipOlder;
    o.OptFolders = Module1.OptFolders;
    o.OptDOS83 = Module1.OptDOS83;
    o.OptDirNames = Module1.OptDirNames;
    const QString path = OptionsPath();
    QString why;
    if (!writeWhole(path, FormatOptions(o), &why))
        throw quill::Error(quill::err::PathFileAccess, "SauveOptions",
            QStringLiteral("Impossible d'écrire le fichier %1 : %2").arg(path, why).toStdString());
}

bool WriteColors()
{
    Colors c;
    c.ListBackColor = Module1.ListBackColor;
    c.ListTextColor = Module1.ListTextColor;
    QString why;
    return writeWhole(ColorsPath(), FormatColors(c), &why);
}

} // namespace settings
