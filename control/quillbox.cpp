#include "control/quillbox.h"

#include "common/dosdate.h"
#include "common/error.h"
#include "common/namecodec.h"
#include "platform/zipit/localwalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{

const char* const kSource = "Quillz_Control.Quillbox";

// How often a walk looks at the clock, and how long it runs before the window gets a turn: half
// of the tenth of a second a user notices, as the window's own work on a turn counts too.
constexpr size_t kYieldEvery = 4096;
constexpr qint64 kYieldAfterMs = 50;
// A walk's end with at least this long since the last turn turns once more before the hand-over.
constexpr qint64 kHandOverTurnMs = 10;

// The most a list reserves before reading: 16 million entries and 1 GiB of names.
constexpr uint64_t kMaxReservedEntries = uint64_t { 1 } << 24;
constexpr uint64_t kMaxReservedNameBytes = uint64_t { 1 } << 30;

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

bool Quillbox::MayYield()
{
    return quill::AsideRunner::mayYield();
}

void Quillbox::RunAside(const std::function<void()>& work)
{
    m_aside.run(work);
}

void Quillbox::CheckIdle() const
{
    if (m_reading)
        throw quill::Error(quill::err::Busy, kSource, "La lecture de l'archive est déjà en cours.");
    if (m_busy && !m_ownRead)
        throw quill::Error(quill::err::Busy, kSource, "Une opération est déjà en cours sur cette archive.");
}

void Quillbox::setFilename(const QString& path)
{
    CheckIdle();
    m_filename = path;
    Read();
    Q_EMIT OnArchiveUpdate();
}

qint32 Quillbox::Read()
{
    // Events handled while a long walk or change yields must not start another walk of this list.
    CheckIdle();
    colEntries.clear();
    m_listCut = false;
    m_listed.reset();
    if (m_filename.isEmpty())
        return 0;

    const QByteArray native = QFile::encodeName(m_filename);
    // Read-only: listing never creates or changes a file. Non-blocking, so that a pipe named
    // as the archive is refused below instead of waiting for a writer.
    int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT && QFileInfo(m_filename).absoluteDir().exists()) {
            // A new archive's name: nothing to list yet.
            Q_EMIT OnArchiveUpdate();
            return 0;
        }
        const long number = e == ENOENT || e == ENOTDIR ? quill::err::PathNotFound
            : e == EACCES || e == EPERM                 ? quill::err::PermissionDenied
                                                        : quill::err::PathFileAccess;
        throw quill::Error(number, kSource, m_filename.toStdString() + ": " + std::strerror(e));
    }
    FdCloser closer { fd };
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw quill::Error(quill::err::PathFileAccess, kSource,
            m_filename.toStdString() + ": " + (S_ISDIR(st.st_mode) ? "est un dossier" : "n'est pas un fichier"));

    quill::FdSource source(fd, static_cast<uint64_t>(st.st_size));
    // Room made at once for what the end records announce, within bounds: they may lie, and an
    // archive past them grows its list as it is read.
    const quill::ListSizeHint hint = quill::ListSizeHintOf(source);
    colEntries.reserve(static_cast<size_t>(std::min<uint64_t>(hint.entries, kMaxReservedEntries)),
        static_cast<size_t>(std::min<uint64_t>(hint.nameBytes, kMaxReservedNameBytes)));
    m_reading = true;
    struct ReadingFlag {
        bool& flag;
        ~ReadingFlag()
        {
            flag = false;
            quill::BusyPhaseEnded();
        }
    } reading { m_reading };
    // A walk of a large archive lets the window repaint now and then (input waits until the
    // list is read); a host without an event loop walks straight through.
    const bool mayYield = MayYield();
    QElapsedTimer sinceYield;
    sinceYield.start();
    size_t walked = 0;
    const bool cut = quill::WalkLocalHeaders(source, [&](quill::LocalEntry& e) {
        colEntries.append(e);
        if ((++walked % kYieldEvery) == 0 && mayYield && sinceYield.elapsed() >= kYieldAfterMs) {
            quill::BusyLoopTurn();
            sinceYield.restart();
        }
    });
    m_listCut = cut;
    // A walk that gave the window turns gives it one more before the list is handed over: the
    // window then makes its rows from the whole list, which must not add to the walk's last slice.
    if (mayYield && walked >= kYieldEvery && sinceYield.elapsed() >= kHandOverTurnMs)
        quill::BusyLoopTurn();
    // Nothing whole before the cut: this is no archive, only something that looks like one.
    if (colEntries.empty() && cut)
        throw quill::Error(
            quill::err::InputPastEnd, kSource, m_filename.toStdString() + " : archive ZIP tronquée ou endommagée");
    // Bytes with neither a local header nor an end record are no ZIP archive at all: say so
    // instead of showing an empty one (an empty archive is its end record alone).
    if (colEntries.empty() && st.st_size > 0 && !quill::ReadCentralDirectory(source).hasEndRecord)
        throw quill::Error(
            quill::err::PathFileAccess, kSource, m_filename.toStdString() + " : n'est pas une archive ZIP");
    m_listed = quill::StampOf(st);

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
    // Listings call this once per row: the locale's patterns are compiled again only when the
    // locale changed.
    thread_local QLocale locale;
    thread_local std::unique_ptr<quill::EntryDateFormatter> formatter;
    if (!formatter || locale != QLocale()) {
        locale = QLocale();
        formatter = std::make_unique<quill::EntryDateFormatter>();
    }
    return formatter->format(when.date(), when.time());
}

void Quillbox::CheckWritable(const std::vector<size_t>& removing) const
{
    if (colEntries.empty() || m_filename.isEmpty())
        return;
    const QByteArray native = QFile::encodeName(m_filename);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return; // the write itself reports why the archive cannot be opened
    FdCloser closer { fd };
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    quill::FdSource source(fd, static_cast<uint64_t>(st.st_size));

    auto refuse = [this](const QString& why) {
        throw quill::Error(quill::err::PathFileAccess, kSource,
            QStringLiteral("L'archive %1 ne peut pas être modifiée sans perte : %2. Rien n'a été changé.")
                .arg(m_filename, why)
                .toStdString());
    };
    // The kept entries by the offset of their local header; the directory is walked once against
    // them without being kept: a few bytes per entry for a directory of a million names.
    std::vector<bool> removed(colEntries.size(), false);
    for (size_t i : removing)
        if (i < removed.size())
            removed[i] = true;
    std::vector<std::pair<uint64_t, uint32_t>> byOffset;
    byOffset.reserve(colEntries.size());
    for (size_t i = 0; i < colEntries.size(); ++i)
        if (!removed[i])
            byOffset.emplace_back(colEntries.headerOffset(i), static_cast<uint32_t>(i));
    std::sort(byOffset.begin(), byOffset.end());
    // What the first record naming each kept entry's header says of it.
    enum : uint8_t { Unnamed, SameName, OtherName };
    std::vector<uint8_t> named(colEntries.size(), Unnamed);
    std::unordered_map<uint32_t, QString> otherNames; // the entries the directory names otherwise
    quill::WalkCentralDirectory(source, [&](const quill::CentralSpot& record) {
        auto it = std::lower_bound(byOffset.begin(), byOffset.end(), std::make_pair(record.localOffset, uint32_t(0)));
        for (; it != byOffset.end() && it->first == record.localOffset; ++it) {
            const uint32_t i = it->second;
            if (named[i] != Unnamed)
                continue; // a later record naming the same header: the first one counts
            named[i] = record.name == colEntries.rawName(i) ? SameName : OtherName;
            if (named[i] == OtherName)
                otherNames.emplace(i,
                    QString::fromStdString(quill::DecodeZipName(
                        record.name, static_cast<uint16_t>(record.fixed[8] | (record.fixed[9] << 8)))));
        }
    });
    for (size_t i = 0; i < colEntries.size(); ++i) {
        if (removed[i])
            continue;
        if (named[i] == Unnamed)
            refuse(QStringLiteral("le répertoire central ne nomme pas l'entrée « %1 », qui serait perdue")
                       .arg(colEntries.name(i)));
        // A rewrite keeps names only up to a NUL byte: such an entry would come back renamed.
        if (colEntries.rawName(i).find('\0') != std::string_view::npos)
            refuse(QStringLiteral("le nom de l'entrée « %1 » contient un octet nul").arg(colEntries.name(i)));
        if (named[i] == OtherName)
            refuse(QStringLiteral("l'entrée « %1 » porte un autre nom dans le répertoire central (« %2 »)")
                       .arg(colEntries.name(i), otherNames[static_cast<uint32_t>(i)]));
    }
}
