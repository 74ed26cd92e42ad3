#include "manager/folderhistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace settings
{

namespace
{

// 31 lines of at most a path's length (4096 bytes) and their ends; a larger file is read only
// this far.
constexpr qint64 MaxRead = FolderHistorySize * (4096 + 2);

} // namespace

ParsedFolderHistory ParseFolderHistory(const QByteArray& text)
{
    ParsedFolderHistory out;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    for (int k = 0; k < FolderHistorySize && pos < n; ++k) {
        qsizetype end = pos;
        while (end < n && text[end] != '\r' && text[end] != '\n')
            ++end;
        const QByteArray line = text.mid(pos, end - pos);
        pos = end;
        if (pos < n && text[pos] == '\r')
            ++pos;
        if (pos < n && text[pos] == '\n')
            ++pos;
        if (line.isEmpty())
            break;
        out.lines[static_cast<size_t>(k)] = QFile::decodeName(line);
        out.last = k;
    }
    return out;
}

QByteArray FormatFolderHistory(const FolderHistoryLines& lines)
{
    QByteArray out;
    for (const QString& line : lines)
        out += QFile::encodeName(line) + "\r\n";
    return out;
}

bool FitsFolderHistory(const QString& folder)
{
    return !folder.isEmpty() && !folder.contains(QLatin1Char('\r')) && !folder.contains(QLatin1Char('\n'));
}

void AddToFolderHistory(FolderHistoryLines& lines, const QString& folder)
{
    lines[0] = folder;
    for (size_t k = FolderHistorySize - 1; k >= 1; --k)
        lines[k] = lines[k - 1];
}

QString FolderHistoryPath()
{
    return ConfigFolder() + QLatin1String(FolderHistoryFileName);
}

std::optional<int> ReadFolderHistory()
{
    const QString path = FolderHistoryPath();
    if (!FileExists(path))
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const ParsedFolderHistory h = ParseFolderHistory(f.read(MaxRead));
    // The copy in memory is what the file says: lines after the first empty one are not kept.
    Module1.FolderHistory = h.lines;
    return h.last;
}

bool WriteFolderHistory()
{
    const QString path = FolderHistoryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QByteArray text = FormatFolderHistory(Module1.FolderHistory);
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size() && f.commit();
}

} // namespace settings
