#include "manager/module1.h"

#include "common/dosdate.h"
#include "common/error.h"
#include "manager/settingsfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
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
    // One folder per process: two windows of one user never empty each other's files.
    const QString base = QDir::tempPath();
    const QString stem = QStringLiteral("/quillpak-%1-%2").arg(::getuid()).arg(::getpid());
    const QString mine = base + stem;
    const QByteArray native = QFile::encodeName(mine);
    if ((::mkdir(native.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(native))
        return FixPath(mine);

    // The usual name is taken by something that is not ours: a fresh folder for this run.
    static QString fallback;
    if (fallback.isEmpty() || !fallback.startsWith(base + stem) || !isPrivateFolder(QFile::encodeName(fallback))) {
        QByteArray pattern = QFile::encodeName(mine + QStringLiteral("-XXXXXX"));
        if (!::mkdtemp(pattern.data()))
            throw quill::Error(quill::err::PathFileAccess, "GetTempDir",
                QStringLiteral("Impossible de créer un dossier temporaire dans %1").arg(base).toStdString());
        fallback = QFile::decodeName(pattern);
    }
    return FixPath(fallback);
}

namespace
{

// Removes the folder name below the folder parentFd and everything in it, following no link:
// a link inside is removed as a link. False when something stayed.
bool RemoveTree(int parentFd, const char* name, int depth)
{
    if (depth > 256)
        return false;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool all = true;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            all = false;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            all = RemoveTree(fd, e->d_name, depth + 1) && all;
        else if (::unlinkat(fd, e->d_name, 0) != 0)
            all = false;
    }
    ::closedir(dir);
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && all;
}

// The process id a folder of ours is named after: "quillpak-UID-PID[-XXXXXX]" (this user's
// only) or "quillpak-sfx-PID[-...]". 0 when the name is none of ours; -1 for a "quillpak-sfx-"
// folder that names no process.
long OwnerPid(const QString& name)
{
    static const QRegularExpression viewing(QStringLiteral("^quillpak-(\\d+)-(\\d+)(-[A-Za-z0-9]{6})?$"));
    static const QRegularExpression build(QStringLiteral("^quillpak-sfx-(\\d+)(-.*)?$"));
    if (const auto m = viewing.match(name); m.hasMatch())
        return m.captured(1).toULongLong() == ::getuid() ? m.captured(2).toLong() : 0;
    if (const auto m = build.match(name); m.hasMatch())
        return m.captured(1).toLong();
    return name.startsWith(QStringLiteral("quillpak-sfx-")) ? -1 : 0;
}

// The latest change to a folder or to anything directly in it (a running build keeps writing).
time_t LatestChange(int parentFd, const char* name, time_t folderTime)
{
    time_t latest = folderTime;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return latest;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return latest;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            latest = std::max(latest, st.st_mtime);
    }
    ::closedir(dir);
    return latest;
}

bool ProcessRuns(long pid)
{
    return pid == long(::getpid()) || ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

int RemoveStaleTempFolders()
{
    const QByteArray base = QFile::encodeName(QDir::tempPath());
    const int baseFd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
        return 0;
    DIR* dir = ::fdopendir(baseFd);
    if (!dir) {
        ::close(baseFd);
        return 0;
    }
    // Read the names first: removing while reading may skip some.
    QList<QByteArray> names;
    while (const dirent* e = ::readdir(dir))
        if (std::strncmp(e->d_name, "quillpak-", 9) == 0)
            names << QByteArray(e->d_name);
    int removed = 0;
    const time_t now = ::time(nullptr);
    for (const QByteArray& n : names) {
        const long pid = OwnerPid(QFile::decodeName(n));
        if (pid == 0 || (pid > 0 && ProcessRuns(pid)))
            continue;
        struct stat st;
        if (::fstatat(baseFd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)
            || st.st_uid != ::getuid())
            continue; // links and other users' folders are never touched
        // A build folder that names no process is left alone while anything in it changed
        // within the hour: its build may still run.
        if (pid < 0 && now - LatestChange(baseFd, n.constData(), st.st_mtime) < 3600)
            continue;
        if (RemoveTree(baseFd, n.constData(), 0))
            ++removed;
    }
    ::closedir(dir);
    return removed;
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
    // The local-time work (zone rules, summer time) is most of the cost, and listings and sorts
    // meet the same stamps again and again: each distinct stamp is converted once into a small
    // table, dropped when the zone changes.
    struct Slot {
        quint32 key = 0;
        bool used = false;
        QDateTime value;
    };
    constexpr int bits = 10;
    thread_local std::array<Slot, size_t(1) << bits> slots;
    thread_local std::string zone;
    thread_local bool zoneKnown = false;
    const char* tz = std::getenv("TZ");
    const bool hasTz = tz != nullptr;
    if (!zoneKnown || (hasTz ? zone != tz : zone != std::string(1, '\0'))) {
        for (Slot& slot : slots)
            slot = Slot();
        zone = hasTz ? std::string(tz) : std::string(1, '\0'); // "no TZ" differs from an empty TZ
        zoneKnown = true;
    }
    const quint32 key = (quint32(quint16(dosDate)) << 16) | quint16(dosTime);
    Slot& slot = slots[size_t((key * 2654435761u) >> (32 - bits))];
    if (!slot.used || slot.key != key) {
        const quill::DosDateTime d = quill::DecodeDosDateTime(quint16(dosDate), quint16(dosTime));
        slot.value = QDateTime(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second));
        slot.key = key;
        slot.used = true;
    }
    return slot.value;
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
