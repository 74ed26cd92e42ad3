#include "platform/shell/desktopassoc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStandardPaths>
#include <functional>

namespace quill::shell
{

namespace
{

const QByteArray DefaultSection = "Default Applications";
const QByteArray AddedSection = "Added Associations";
// Marks the .desktop file as written by this program, so only that one is ever removed.
const QByteArray OurMarker = "X-Quillpak-Associations=true";
// mimeapps.list is a short file; a huge one is left alone rather than read into memory.
constexpr qint64 MaxListSize = 4 * 1024 * 1024;

const char* const ArchiveExtensions[] = { ".zip", ".cab", ".rar", ".ace" };

struct Line {
    QByteArray text; // without its end of line
    QByteArray eol; // "\n", "\r\n" or "" for a last line without one
};

QList<Line> SplitLines(const QByteArray& bytes)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        Line l;
        if (nl < 0) {
            l.text = bytes.mid(start);
            start = bytes.size();
        } else {
            l.text = bytes.mid(start, nl - start);
            l.eol = "\n";
            start = nl + 1;
        }
        // A CR ends a line only before its LF.
        if (!l.eol.isEmpty() && l.text.endsWith('\r')) {
            l.text.chop(1);
            l.eol.prepend('\r');
        }
        lines += l;
    }
    return lines;
}

QByteArray Join(const QList<Line>& lines)
{
    QByteArray out;
    for (const Line& l : lines)
        out += l.text + l.eol;
    return out;
}

// The section a header line opens, or nullopt for another line.
std::optional<QByteArray> SectionOf(const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    if (t.size() >= 2 && t.startsWith('[') && t.endsWith(']'))
        return t.mid(1, t.size() - 2);
    return std::nullopt;
}

// The key of a "key=value" line, trimmed; empty for other lines.
QByteArray KeyOf(const QByteArray& text)
{
    const qsizetype eq = text.indexOf('=');
    if (eq <= 0 || text.trimmed().startsWith('#'))
        return {};
    return text.left(eq).trimmed();
}

QByteArrayList ValuesOf(const QByteArray& text)
{
    QByteArrayList out;
    for (const QByteArray& v : text.mid(text.indexOf('=') + 1).split(';')) {
        const QByteArray t = v.trimmed();
        if (!t.isEmpty())
            out += t;
    }
    return out;
}

QByteArray EntryLine(const QByteArray& type, const QByteArrayList& ids)
{
    return type + '=' + ids.join(';') + ';';
}

// Index of the first line of each occurrence of a section (its header) and of the line after it ends.
QList<std::pair<qsizetype, qsizetype>> SectionRanges(const QList<Line>& lines, const QByteArray& section)
{
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (SectionOf(lines[i].text) != section)
            continue;
        qsizetype end = i + 1;
        while (end < lines.size() && !SectionOf(lines[end].text))
            ++end;
        ranges += { i, end };
        i = end - 1;
    }
    return ranges;
}

QByteArray Eol(const QList<Line>& lines)
{
    for (const Line& l : lines)
        if (!l.eol.isEmpty())
            return l.eol;
    return "\n";
}

// Rewrites the entries of type in section with edit (which gets the programs named and returns
// the new list; an empty list removes the line). With insert, a type without a line gets one
// at the end of the section's first occurrence (the section is added when missing).
template<typename Edit>
void EditSection(QList<Line>& lines, const QByteArray& section, const QByteArray& type, bool insert, Edit edit)
{
    bool found = false;
    auto ranges = SectionRanges(lines, section);
    // Backwards, so removing a line leaves the earlier ranges right.
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r) {
        for (qsizetype i = r->second - 1; i > r->first; --i) {
            if (KeyOf(lines[i].text) != type)
                continue;
            found = true;
            const QByteArrayList before = ValuesOf(lines[i].text);
            const QByteArrayList after = edit(before);
            if (after == before)
                continue;
            if (after.isEmpty())
                lines.removeAt(i);
            else
                lines[i].text = EntryLine(type, after);
        }
    }
    if (found || !insert)
        return;
    const QByteArrayList ids = edit(QByteArrayList());
    if (ids.isEmpty())
        return;
    const QByteArray eol = Eol(lines);
    ranges = SectionRanges(lines, section);
    if (ranges.isEmpty()) {
        if (!lines.isEmpty() && lines.last().eol.isEmpty())
            lines.last().eol = eol;
        if (!lines.isEmpty() && !lines.last().text.trimmed().isEmpty())
            lines += Line { QByteArray(), eol };
        lines += Line { '[' + section + ']', eol };
        lines += Line { EntryLine(type, ids), eol };
        return;
    }
    // After the section's last non-blank line.
    qsizetype at = ranges.first().second;
    while (at - 1 > ranges.first().first && lines[at - 1].text.trimmed().isEmpty())
        --at;
    if (lines[at - 1].eol.isEmpty())
        lines[at - 1].eol = eol;
    lines.insert(at, Line { EntryLine(type, ids), eol });
}

bool WriteWhole(const QString& path, const QByteArray& bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(bytes) == bytes.size() && f.commit();
}

// The file's bytes; empty when it is missing; nullopt when it cannot be read.
std::optional<QByteArray> ReadList(const QString& path)
{
    QFile f(path);
    if (!f.exists())
        return QByteArray();
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxListSize)
        return std::nullopt;
    return f.readAll();
}

} // namespace

QStringList MimeTypesOfExtension(const QString& extension)
{
    QString e = extension.toLower();
    if (!e.startsWith(u'.'))
        e.prepend(u'.');
    if (e == u".zip")
        return { QStringLiteral("application/zip") };
    if (e == u".cab")
        return { QStringLiteral("application/vnd.ms-cab-compressed") };
    if (e == u".rar")
        return { QStringLiteral("application/vnd.rar"), QStringLiteral("application/x-rar") };
    if (e == u".ace")
        return { QStringLiteral("application/x-ace") };
    return {};
}

std::optional<QString> DesktopExecArgument(const QString& argument)
{
    // Quoted only when a character is reserved: a desktop that looks the program up takes a
    // quoted plain path for a name that does not exist.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = argument.isEmpty();
    for (const QChar c : argument) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
        needsQuotes = needsQuotes || reserved.contains(c);
    }
    QString quoted;
    if (needsQuotes) {
        quoted = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        quoted += u'"';
    } else {
        quoted = argument;
    }
    // The string-value escapes come on top of the quoting: a backslash is written twice.
    QString out;
    for (const QChar c : quoted) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'%')
            out += QStringLiteral("%%");
        else
            out += c;
    }
    return out;
}

std::optional<QByteArray> DesktopEntryText(const QString& programPath, const QStringList& types)
{
    const auto exec = DesktopExecArgument(programPath);
    if (!exec || programPath.isEmpty())
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillpak\n"
           "Comment=Archives ZIP, CAB, RAR et ACE\n"
           "Exec="
        + exec->toUtf8()
        + " %f\n"
          "Terminal=false\n"
          "Categories=Utility;Archiving;\n"
          "MimeType="
        + (types.isEmpty() ? QByteArray() : types.join(u';').toUtf8() + ';') + '\n' + OurMarker + '\n';
}

QByteArray MimeAppsSetDefault(const QByteArray& list, const QStringList& types, const QString& id)
{
    QList<Line> lines = SplitLines(list);
    const QByteArray ours = id.toUtf8();
    for (const QString& t : types) {
        const QByteArray type = t.toUtf8();
        // In front of the programs already named: taking ours back gives the user's default again.
        EditSection(lines, DefaultSection, type, true, [&](QByteArrayList ids) {
            ids.removeAll(ours);
            ids.prepend(ours);
            return ids;
        });
        EditSection(lines, AddedSection, type, true, [&](QByteArrayList ids) {
            ids.removeAll(ours);
            ids.prepend(ours);
            return ids;
        });
    }
    return Join(lines);
}

QByteArray MimeAppsRemove(const QByteArray& list, const QStringList& types, const QString& id)
{
    QList<Line> lines = SplitLines(list);
    const QByteArray ours = id.toUtf8();
    for (const QString& t : types) {
        for (const QByteArray& section : { DefaultSection, AddedSection })
            EditSection(lines, section, t.toUtf8(), false, [&](QByteArrayList ids) {
                ids.removeAll(ours);
                return ids;
            });
    }
    return Join(lines);
}

QStringList MimeAppsEntry(const QByteArray& list, const QString& section, const QString& type)
{
    const QList<Line> lines = SplitLines(list);
    QStringList out;
    for (const auto& r : SectionRanges(lines, section.toUtf8()))
        for (qsizetype i = r.first + 1; i < r.second; ++i)
            if (KeyOf(lines[i].text) == type.toUtf8())
                for (const QByteArray& v : ValuesOf(lines[i].text))
                    out += QString::fromUtf8(v);
    return out;
}

QString DesktopFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications/")
        + QLatin1String(DesktopFileId);
}

QString MimeAppsListPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/mimeapps.list");
}

namespace
{

// The archive types whose default programs name id in list, in the order of the extensions.
QStringList TypesClaimed(const QByteArray& list, const QString& id)
{
    QStringList out;
    for (const char* e : ArchiveExtensions)
        for (const QString& t : MimeTypesOfExtension(QLatin1String(e)))
            if (MimeAppsEntry(list, QString::fromLatin1(DefaultSection), t).contains(id))
                out += t;
    return out;
}

// Whether the .desktop file there was written by this program (true when there is none).
std::optional<bool> DesktopFileIsOurs()
{
    QFile f(DesktopFilePath());
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly) || f.size() > MaxListSize)
        return std::nullopt;
    for (const Line& l : SplitLines(f.readAll()))
        if (l.text == OurMarker)
            return true;
    return false;
}

// Brings our .desktop file in line with the edited list, then writes the list: the desktop file
// claims exactly the types whose default programs name us, and goes when there are none.
bool ApplyList(const QString& programPath, const std::function<QByteArray(const QByteArray&)>& edit)
{
    const QString id = QLatin1String(DesktopFileId);
    const QString path = MimeAppsListPath();
    const auto before = ReadList(path);
    if (!before)
        return false;
    const QByteArray after = edit(*before);
    const QStringList claimed = TypesClaimed(after, id);
    if (claimed.isEmpty()) {
        const auto ours = DesktopFileIsOurs();
        if (!ours)
            return false;
        if (*ours && QFileInfo::exists(DesktopFilePath()) && !QFile::remove(DesktopFilePath()))
            return false;
    } else {
        const auto entry = DesktopEntryText(programPath, claimed);
        if (!entry || !WriteWhole(DesktopFilePath(), *entry))
            return false;
    }
    return after == *before || WriteWhole(path, after);
}

} // namespace

bool DesktopAssociate(const QString& programPath, const QString& extension)
{
    const QStringList types = MimeTypesOfExtension(extension);
    if (types.isEmpty() || !DesktopEntryText(programPath, types))
        return false;
    return ApplyList(programPath,
        [&](const QByteArray& list) { return MimeAppsSetDefault(list, types, QLatin1String(DesktopFileId)); });
}

bool DesktopDissociate(const QString& programPath, const QString& extension)
{
    const QStringList types = MimeTypesOfExtension(extension);
    if (types.isEmpty())
        return false;
    return ApplyList(
        programPath, [&](const QByteArray& list) { return MimeAppsRemove(list, types, QLatin1String(DesktopFileId)); });
}

} // namespace quill::shell
