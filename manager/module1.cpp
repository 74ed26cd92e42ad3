#include "manager/module1.h"

#include "common/dosdate.h"
#include "common/error.h"
#include "manager/settingsfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

ProgramState Module1;

namespace
{

QString programFolderOverride;

bool isRegularFile(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool hasWildcards(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

// A folder of ours: a real directory (not a link), owned by this user, closed to others.
bool isPrivateFolder(const QByteArray& path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace

void ResetModule1()
{
    Module1 = ProgramState {};
}

QString FixPath(const QString& sPath)
{
    if (sPath.endsWith(QLatin1Char('/')))
        return sPath;
    return sPath + QLatin1Char('/');
}

bool FileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(cut + 1);
    if (!hasWildcards(name))
        return isRegularFile(path);
    if (name.isEmpty())
        return false;
    const QString folder = cut < 0 ? QStringLiteral(".") : (cut == 0 ? QStringLiteral("/") : path.left(cut));
    if (hasWildcards(folder))
        return false;
    const QDir dir(folder);
    const QStringList found = dir.entryList({ name }, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    for (const QString& f : found)
        if (isRegularFile(dir.filePath(f)))
            return true;
    return false;
}

QString CurrentFolderForTree(const QString& selected)
{
    if (selected.toLower() == QLatin1String("mes documents")) {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        return documents.isEmpty() ? QDir::homePath() : documents;
    }
    return selected;
}

QString GetTempDir()
{
    const QString base = QDir::tempPath();
    const QString mine = base + QStringLiteral("/quillpak-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(mine);
    if ((::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(native))
        return FixPath(mine);

    // The usual name is taken by something that is not ours: a fresh folder for this run.
    static QString fallback;
    if (fallback.isEmpty() || !isPrivateFolder(QFile::encodeName(fallback))) {
        QByteArray pattern = QFile::encodeName(base + QStringLiteral("/quillpak-XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            throw quill::Error(quill::err::PathFileAccess, "GetTempDir",
                QStringLiteral("Impossible de créer un dossier temporaire dans %1").arg(base).toStdString());
        fallback = QFile::decodeName(pattern);
    }
    return FixPath(fallback);
}

void SauveOptions()
{
    settings::WriteOptions();
}

QString ProgramFolder()
{
    if (!programFolderOverride.isEmpty())
        return FixPath(programFolderOverride);
    return FixPath(QCoreApplication::applicationDirPath());
}

void SetProgramFolder(const QString& folder)
{
    programFolderOverride = folder;
}

QString ConfigFolder()
{
    return FixPath(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

QDateTime ConvertDosDateTime(qint16 dosDate, qint32 dosTime)
{
    const quill::DosDateTime d = quill::DecodeDosDateTime(quint16(dosDate), quint16(dosTime));
    return QDateTime(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second));
}

qint16 HiWord(qint32 value)
{
    return qint16(value >> 16);
}

qint32 LoWord(qint32 value)
{
    return value & 65535;
}

QString AttribString(qint32 attributes)
{
    QString s;
    s += (attributes & 0x20) ? QLatin1Char('A') : QLatin1Char('-');
    s += (attributes & 0x01) ? QLatin1Char('R') : QLatin1Char('-');
    s += (attributes & 0x02) ? QLatin1Char('H') : QLatin1Char('-');
    s += (attributes & 0x04) ? QLatin1Char('S') : QLatin1Char('-');
    s += (attributes & 0x10) ? QLatin1Char('D') : QLatin1Char('-');
    return s;
}
