#include "control/quillbox.h"

#include "common/dosdate.h"
#include "common/error.h"
#include "common/namecodec.h"
#include "control/localwalk.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kSource = "Quillz_Control.Quillbox";

// The locale's long time format without its time-zone part: entry dates carry no zone.
QString timeFormatWithoutZone(const QLocale& locale)
{
    QString f = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : f) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.trimmed();
}

// Formats entry dates; one per Read, so the locale's patterns are looked up once and equal
// dates (common in one archive) are formatted once.
class DateFormatter {
public:
    DateFormatter()
        : locale_()
        , dateFormat_(locale_.dateFormat(QLocale::ShortFormat))
        , timeFormat_(timeFormatWithoutZone(locale_))
    {
    }

    QString format(const QDateTime& when)
    {
        QString text = locale_.toString(when.date(), dateFormat_);
        if (when.time() != QTime(0, 0))
            text += QLatin1Char(' ') + locale_.toString(when.time(), timeFormat_);
        return text;
    }

    const QString& formatWords(uint16_t date, uint16_t time, QDateTime& when)
    {
        when = toDateTime(date, time);
        const quint32 key = (quint32(date) << 16) | time;
        auto it = cache_.find(key);
        if (it == cache_.end())
            it = cache_.insert(key, format(when));
        return it.value();
    }

    static QDateTime toDateTime(uint16_t date, uint16_t time)
    {
        const quill::DosDateTime d = quill::DecodeDosDateTime(date, time);
        return QDateTime(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second));
    }

private:
    QLocale locale_;
    QString dateFormat_;
    QString timeFormat_;
    QHash<quint32, QString> cache_;
};

ZipFileEntry makeEntry(quill::LocalEntry& e, DateFormatter& dates)
{
    ZipFileEntry z;
    z.RawName = QByteArray(e.name.data(), static_cast<qsizetype>(e.name.size()));
    z.CompressedSize64 = e.compressedSize;
    z.UncompressedSize64 = e.uncompressedSize;
    z.Crc = e.crc;
    z.LocalHeaderOffset = e.headerOffset;
    const QString name = QString::fromStdString(quill::DecodeZipName(e.name, e.flag));
    if (Quillbox::ParseFilename(name).isEmpty()) {
        // A folder entry: a blank record that keeps the place of the entries after it.
        z.CompressedSize64 = z.UncompressedSize64 = 0;
        z.Crc = 0;
        return z;
    }
    z.Version = static_cast<qint16>(e.version);
    z.Flag = static_cast<qint16>(e.flag);
    z.CompressionMethod = static_cast<qint16>(e.method);
    z.FileDateTime = dates.formatWords(e.dosDate, e.dosTime, z.DateTime);
    z.CRC32 = static_cast<qint32>(e.crc);
    z.CompressedSize = static_cast<qint32>(static_cast<quint32>(e.compressedSize));
    z.UncompressedSize = static_cast<qint32>(static_cast<quint32>(e.uncompressedSize));
    z.FileNameLength = static_cast<qint16>(e.nameLength);
    z.ExtraFieldLength = static_cast<qint16>(e.extraLength);
    z.Filename = name;
    return z;
}

// Closes a descriptor on every way out.
struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

Quillbox::Quillbox(QObject* parent)
    : QObject(parent)
{
}

Quillbox::~Quillbox() = default;

void Quillbox::setFilename(const QString& path)
{
    m_filename = path;
    Read();
    Q_EMIT OnArchiveUpdate();
}

qint32 Quillbox::Read()
{
    colEntries.clear();
    if (m_filename.isEmpty())
        return 0;

    const QByteArray native = QFile::encodeName(m_filename);
    // Read-only: listing never creates or changes a file.
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT && QFileInfo(m_filename).absoluteDir().exists()) {
            // A new archive's name: nothing to list yet.
            Q_EMIT OnArchiveUpdate();
            return 0;
        }
        const long number = e == ENOENT || e == ENOTDIR ? quill::err::PathNotFound
            : e == EACCES || e == EPERM                  ? quill::err::PermissionDenied
                                                         : quill::err::PathFileAccess;
        throw quill::Error(number, kSource, m_filename.toStdString() + ": " + std::strerror(e));
    }
    FdCloser closer {fd};
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw quill::Error(quill::err::PathFileAccess, kSource,
            m_filename.toStdString() + ": " + (S_ISDIR(st.st_mode) ? "est un dossier" : "n'est pas un fichier"));

    quill::FdSource source(fd, static_cast<uint64_t>(st.st_size));
    std::vector<quill::LocalEntry> walked = quill::WalkLocalHeaders(source);
    DateFormatter dates;
    colEntries.reserve(walked.size());
    for (auto& e : walked)
        colEntries.push_back(makeEntry(e, dates));

    Q_EMIT OnArchiveUpdate();
    return GetEntryNum();
}

const ZipFileEntry& Quillbox::GetEntry(qint32 Index) const
{
    if (Index < 1 || Index > GetEntryNum())
        throw quill::Error(quill::err::SubscriptOutOfRange, kSource, "L'indice n'appartient pas à la sélection.");
    return colEntries[static_cast<size_t>(Index - 1)];
}

QString Quillbox::ParsePath(const QString& Path)
{
    const qsizetype cut = std::max(Path.lastIndexOf(QLatin1Char('/')), Path.lastIndexOf(QLatin1Char('\\')));
    if (cut < 0)
        return QString();
    return Path.left(cut + 1).toLower();
}

QString Quillbox::ParseFilename(const QString& Path)
{
    const qsizetype cut = std::max(Path.lastIndexOf(QLatin1Char('/')), Path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? Path : Path.mid(cut + 1);
}

QString Quillbox::ConvertBytesToString(qint64 Bytes)
{
    const QLocale locale;
    const double kb = static_cast<double>(Bytes) / 1024.0;
    if (kb < 0.2)
        return locale.toString(Bytes) + QStringLiteral(" bytes");
    if (kb < 512)
        return locale.toString(kb, 'f', 1) + QStringLiteral("KB");
    return locale.toString(kb / 1024.0, 'f', 1) + QStringLiteral("MB");
}

QString Quillbox::FormatEntryDate(const QDateTime& when)
{
    DateFormatter f;
    return f.format(when);
}
