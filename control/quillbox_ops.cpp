// Add, Extract and Delete: one engine call per file or entry, a progress event before each, a
// completion event after the last, and a new read of the archive when it changed. The engine
// stages the calls of one operation and writes the archive once at its end.

#include "common/error.h"
#include "common/wildcard.h"
#include "control/quillbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <algorithm>
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace
{

const char* const kSource = "Quillz_Control.Quillbox";

// i of n (i from 1) as a percentage, halves to the even neighbour, computed exactly.
qint16 percentOf(size_t i, size_t n)
{
    const quint64 num = static_cast<quint64>(i) * 100;
    quint64 q = num / n;
    const quint64 twice = 2 * (num % n);
    if (twice > n || (twice == n && (q & 1)))
        ++q;
    return static_cast<qint16>(q);
}

// Lets the host repaint and run its timers between two engine calls; user input waits.
void yieldToEventLoop()
{
    if (QCoreApplication::instance())
        quill::BusyLoopTurn();
}

std::string nativeName(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Marks the control busy for one operation (the caller has checked it was idle).
class BusyGuard
{
public:
    explicit BusyGuard(bool& flag)
        : flag_(flag)
    {
        flag_ = true;
    }
    ~BusyGuard()
    {
        flag_ = false;
        quill::BusyPhaseEnded();
    }

private:
    bool& flag_;
};

// Drops the engine's staged changes when the loop is left by an exception.
class BatchGuard
{
public:
    explicit BatchGuard(quill::ZipEngine& engine)
        : engine_(engine)
    {
    }
    ~BatchGuard()
    {
        if (open_)
            engine_.AbandonBatch();
    }
    void begin(const std::string& archive)
    {
        engine_.BeginBatch(archive);
        open_ = true;
    }
    bool commit(std::string* why)
    {
        open_ = false;
        return engine_.CommitBatch(why);
    }

private:
    quill::ZipEngine& engine_;
    bool open_ = false;
};

// Directory-search matching of a name part: only "*" and "?" are special, case does not count,
// and "*.*" takes every name.
class DirPattern
{
public:
    explicit DirPattern(const QString& pattern)
    {
        if (pattern == QLatin1String("*.*")) {
            pattern_ = U"*";
            return;
        }
        for (char32_t c : pattern.toLower().toStdU32String()) {
            // The shared matcher also gives "[" and "#" a meaning; here they are plain characters.
            if (c == U'[')
                pattern_ += U"[[]";
            else if (c == U'#')
                pattern_ += U"[#]";
            else
                pattern_ += c;
        }
    }
    bool matches(const QString& name) const { return quill::WildcardMatch(name.toLower().toStdU32String(), pattern_); }

private:
    std::u32string pattern_;
};

bool hasDirWildcards(const QString& part)
{
    return part.contains(QLatin1Char('*')) || part.contains(QLatin1Char('?'));
}

// The plain files of a folder, by name; hidden files only when the folder is hidden itself (the
// search takes the folder's own attributes).
QStringList filesOf(const QString& folder)
{
    QDir dir(folder);
    QDir::Filters filters = QDir::Files;
    if (QFileInfo(dir.absolutePath()).isHidden())
        filters |= QDir::Hidden;
    return dir.entryList(filters, QDir::Name);
}

} // namespace

void Quillbox::CheckListedWhole() const
{
    if (m_listCut)
        throw quill::Error(quill::err::PathFileAccess, kSource,
            QStringLiteral(
                "L'archive %1 est tronquée ou endommagée après sa dernière entrée lisible : elle ne peut pas "
                "être modifiée sans risque. Rien n'a été changé.")
                .arg(m_filename)
                .toStdString());
}

quill::ZipEngine& Quillbox::Engine()
{
    if (m_engine)
        return *m_engine;
    if (!m_ownEngine)
        m_ownEngine = quill::CreateLibzipEngine();
    return *m_ownEngine;
}

QStringList Quillbox::ExpandFileList(const QStringList& Files) const
{
    QStringList out;
    for (const QString& item : Files) {
        const qsizetype cut = std::max(item.lastIndexOf(QLatin1Char('/')), item.lastIndexOf(QLatin1Char('\\')));
        // The folder keeps its case: Linux names are case-sensitive.
        const QString folder = cut < 0 ? QString() : item.left(cut);
        const QString prefix
            = cut < 0 ? QString() : (folder.isEmpty() ? QStringLiteral("/") : folder + QLatin1Char('/'));
        const QString searchFolder = cut < 0 ? QStringLiteral(".") : (folder.isEmpty() ? QStringLiteral("/") : folder);
        const QString last = item.mid(cut + 1);
        if (!QFileInfo(searchFolder).isDir())
            throw quill::Error(
                quill::err::PathNotFound, kSource, "Chemin d'accès introuvable : " + searchFolder.toStdString());

        if (hasDirWildcards(last)) {
            const DirPattern pattern(last);
            for (const QString& name : filesOf(searchFolder))
                if (pattern.matches(name))
                    out << prefix + name;
            continue;
        }
        // A name without wildcards: a file adds itself, a folder (a dropped one, or a path ending
        // in a separator) its files.
        const QString path = prefix + last;
        const QFileInfo info(last.isEmpty() ? searchFolder : path);
        if (info.isDir()) {
            const QString base = last.isEmpty() ? prefix : path + QLatin1Char('/');
            for (const QString& name : filesOf(info.filePath()))
                out << base + name;
        } else {
            // A file that is gone, or cannot be reached, is still asked for: its add reports why.
            out << path;
        }
    }
    return out;
}

std::vector<size_t> Quillbox::MatchEntries(const QStringList& Files, bool eachEntryOnce) const
{
    // Names come straight from the stored bytes: no entry record is built for a match. With one
    // pattern (a typed one) each name is made when its turn comes; with several they are made
    // once and kept for the patterns after the first.
    const auto nameOf = [this](size_t i) { return ParseFilename(colEntries.name(i)).toLower().toStdU32String(); };
    std::vector<std::u32string> names;
    if (Files.size() > 1) {
        names.reserve(colEntries.size());
        for (size_t i = 0; i < colEntries.size(); ++i)
            names.push_back(nameOf(i));
    }

    std::vector<size_t> out;
    std::vector<bool> taken(colEntries.size(), false);
    for (const QString& pattern : Files) {
        const std::u32string p = pattern.toLower().toStdU32String();
        for (size_t i = 0; i < colEntries.size(); ++i) {
            const bool match = names.empty() ? quill::WildcardMatch(nameOf(i), p) : quill::WildcardMatch(names[i], p);
            if (!match || (eachEntryOnce && taken[i]))
                continue;
            taken[i] = true;
            out.push_back(i);
        }
    }
    return out;
}

std::vector<size_t> Quillbox::CheckedIndexes(const QList<qint32>& Indexes) const
{
    std::vector<size_t> out;
    std::vector<bool> taken(colEntries.size(), false);
    for (qint32 index : Indexes) {
        if (index < 1 || index > GetEntryNum())
            throw quill::Error(quill::err::SubscriptOutOfRange, kSource, "L'indice n'appartient pas à la sélection.");
        const auto i = static_cast<size_t>(index - 1);
        // Each chosen entry once: a second call would reach a namesake.
        if (!taken[i]) {
            taken[i] = true;
            out.push_back(i);
        }
    }
    return out;
}

namespace
{

// The rank of each chosen entry among the entries stored under the same bytes, in list order.
// Only the chosen names are kept, in an open-addressing table of their positions with a count of
// the entries of that name met so far; the list is walked once up to the last chosen entry, and a
// name whose length no chosen name has is passed over without hashing: choosing one entry of a
// million costs a walk of the names and a few bytes.
std::vector<int32_t> OccurrencesOf(const quill::EntryList::Data& data, const std::vector<uint32_t>& chosen)
{
    std::vector<int32_t> out(chosen.size(), 0);
    if (chosen.empty())
        return out;
    size_t capacity = 16;
    while (capacity < 2 * chosen.size())
        capacity *= 2;
    struct Slot {
        uint32_t entry = UINT32_MAX; // an entry of the name
        int32_t met = 0; // entries of that name met so far
    };
    std::vector<Slot> slots(capacity);
    std::vector<bool> lengths(size_t { UINT16_MAX } + 1, false);
    const std::hash<std::string_view> hash;
    const auto slotOf = [&](std::string_view name) {
        size_t s = hash(name) & (capacity - 1);
        while (slots[s].entry != UINT32_MAX && data.rawName(slots[s].entry) != name)
            s = (s + 1) & (capacity - 1);
        return s;
    };
    // (entry, position in chosen), in list order.
    std::vector<std::pair<uint32_t, uint32_t>> order;
    order.reserve(chosen.size());
    for (size_t k = 0; k < chosen.size(); ++k) {
        const std::string_view name = data.rawName(chosen[k]);
        lengths[name.size()] = true;
        Slot& slot = slots[slotOf(name)];
        if (slot.entry == UINT32_MAX)
            slot.entry = chosen[k];
        order.emplace_back(chosen[k], static_cast<uint32_t>(k));
    }
    std::sort(order.begin(), order.end());
    size_t next = 0;
    for (uint32_t i = 0; next < order.size() && i <= order.back().first; ++i) {
        const std::string_view name = data.rawName(i);
        if (!lengths[name.size()])
            continue;
        Slot& slot = slots[slotOf(name)];
        if (slot.entry == UINT32_MAX)
            continue; // a name no chosen entry has
        // Chosen twice, the same entry has the same rank.
        for (; next < order.size() && order[next].first == i; ++next)
            out[order[next].second] = slot.met;
        ++slot.met;
    }
    return out;
}

} // namespace

quill::EntryRef Quillbox::Targets::ref(size_t k) const
{
    const size_t i = entries[k];
    const quill::EntryList::Compact& c = data->compact[i];
    quill::EntryRef r;
    r.rawName = std::string(data->rawName(i));
    r.occurrence = occurrence[k];
    r.localOffset = c.headerOffset;
    r.localFlag = c.flag;
    r.localCrc = c.crc;
    // With a data descriptor the local header leaves its CRC to what follows the data.
    r.hasLocalCrc = (c.flag & 0x0008) == 0;
    return r;
}

QString Quillbox::Targets::shownName(size_t k) const
{
    return ParseFilename(data->name(entries[k]));
}

uint64_t Quillbox::Targets::listedSize(size_t k) const
{
    const quill::EntryList::Compact& c = data->compact[entries[k]];
    return std::max(c.compressedSize, c.uncompressedSize);
}

Quillbox::Targets Quillbox::TargetsOf(const std::vector<size_t>& entries) const
{
    Targets out;
    out.data = colEntries.data();
    out.entries.reserve(entries.size());
    for (size_t i : entries)
        out.entries.push_back(static_cast<uint32_t>(i));
    if (!entries.empty())
        out.occurrence = OccurrencesOf(*out.data, out.entries);
    return out;
}

namespace
{
// Below this a file is packed in a few milliseconds.
constexpr qint64 kSmallFile = 256 * 1024;

bool IsSmallFile(const QString& file)
{
    struct stat st;
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kSmallFile;
}
} // namespace

qint32 Quillbox::Add(const QStringList& Files, ZipAction Action, bool StorePathInfo, bool RecurseSubFolders,
    bool UseDOS83, ZipLevel CompressionLevel)
{
    Q_UNUSED(RecurseSubFolders); // accepted, without effect
    CheckIdle();
    BusyGuard busy(m_busy);
    QStringList files;
    RunAside([&] {
        files = ExpandFileList(Files);
        if (!files.isEmpty()) {
            CheckListedWhole();
            CheckWritable({});
        }
    });
    const QString archivePath = m_filename;
    const std::string archive = nativeName(archivePath);

    // A 0-byte file under the archive's name is no archive: let the engine create it afresh.
    // Only a plain file, and only while nothing is listed.
    struct stat st;
    if (colEntries.empty() && !archive.empty() && ::lstat(archive.c_str(), &st) == 0 && S_ISREG(st.st_mode)
        && st.st_size == 0)
        ::unlink(archive.c_str());

    return RunChange(
        archive, static_cast<size_t>(files.size()), &Quillbox::OnZipProgress, &Quillbox::OnZipComplete,
        [&](size_t i) { return ParseFilename(files[static_cast<qsizetype>(i)]); },
        [&](quill::ZipEngine& engine, size_t i) {
            const QString& file = files[static_cast<qsizetype>(i)];
            quill::ZipResult r;
            const auto add = [&] {
                r = engine.AddEntry(archive, nativeName(file), StorePathInfo, UseDOS83, static_cast<qint32>(Action),
                    static_cast<qint32>(CompressionLevel));
            };
            // The first call opens the archive, and a large file takes long to pack: those run on
            // the worker. A small file is packed sooner than a hand-over to the worker costs; the
            // loop gives the window its turn between files.
            if (i == 0 || !IsSmallFile(file))
                RunAside(add);
            else
                add();
            const bool done = r.status == quill::ZipStatus::Done;
            m_results.push_back(EntryOutcome { static_cast<qint32>(i + 1), std::move(r), file });
            return done;
        });
}

qint32 Quillbox::Extract(
    const QStringList& Files, ZipAction Action, bool UsePathInfo, bool Overwrite, const QString& Path)
{
    CheckIdle();
    BusyGuard busy(m_busy);
    // Matching and ranking a large list's names takes a while: aside.
    Targets targets;
    RunAside([&] { targets = TargetsOf(MatchEntries(Files, false)); });
    return RunExtract(targets, static_cast<qint32>(Action), UsePathInfo, Overwrite, Path);
}

qint32 Quillbox::ExtractEntries(
    const QList<qint32>& Indexes, ZipAction Action, bool UsePathInfo, bool Overwrite, const QString& Path)
{
    CheckIdle();
    BusyGuard busy(m_busy);
    const std::vector<size_t> entries = CheckedIndexes(Indexes);
    Targets targets;
    RunAside([&] { targets = TargetsOf(entries); });
    return RunExtract(targets, static_cast<qint32>(Action), UsePathInfo, Overwrite, Path);
}

qint32 Quillbox::Delete(const QStringList& Files)
{
    CheckIdle();
    BusyGuard busy(m_busy);
    Targets targets;
    RunAside([&] { targets = CheckedTargets(MatchEntries(Files, true)); });
    return RunDelete(targets);
}

qint32 Quillbox::DeleteEntries(const QList<qint32>& Indexes)
{
    CheckIdle();
    BusyGuard busy(m_busy);
    const std::vector<size_t> entries = CheckedIndexes(Indexes);
    Targets targets;
    RunAside([&] { targets = CheckedTargets(entries); });
    return RunDelete(targets);
}

namespace
{
// Entries announced to the engine at a time: it may load just their directory records.
constexpr size_t kExpectBlock = 4096;
} // namespace

qint32 Quillbox::RunExtract(
    const Targets& targets, qint32 action, bool usePathInfo, bool overwrite, const QString& path)
{
    const QString destination = path.isEmpty() ? QStringLiteral(".") : path;
    if (!QFileInfo(destination).isDir())
        throw quill::Error(
            quill::err::PathNotFound, kSource, "Dossier d'extraction introuvable : " + destination.toStdString());
    const std::string archive = nativeName(m_filename);
    const std::string dest = nativeName(path);

    quill::ZipEngine& engine = Engine();
    BatchGuard batch(engine);
    qint32 count = 0;
    m_results.clear();
    m_worked = 0;
    const size_t n = targets.size();
    if (n > 0) {
        batch.begin(archive);
        try {
            std::vector<uint64_t> expected;
            for (size_t i = 0; i < n; ++i) {
                if (m_stop && m_stop())
                    break;
                Q_EMIT OnUnzipProgress(percentOf(i + 1, n), targets.shownName(i));
                yieldToEventLoop();
                if (i % kExpectBlock == 0) {
                    // Opening the archive (the first block) and loading records read the file:
                    // aside, as a large entry is.
                    expected.clear();
                    for (size_t k = i; k < std::min(n, i + kExpectBlock); ++k)
                        expected.push_back(targets.data->compact[targets.entries[k]].headerOffset);
                    RunAside([&] { engine.ExpectEntries(archive, expected); });
                }
                const quill::EntryRef ref = targets.ref(i);
                quill::ZipResult r;
                const auto extract
                    = [&] { r = engine.ExtractEntry(archive, ref, dest, usePathInfo, overwrite, action, m_password); };
                // A large entry is unpacked aside, the window turning meanwhile; a small one
                // here, the loop giving the window its turn between entries.
                m_aside.runStep(targets.listedSize(i), extract);
                m_worked = i + 1;
                if (r.status == quill::ZipStatus::Done) {
                    if (!r.nothingWritten)
                        ++count;
                    continue; // counted, not kept: LastWorked() tells which were done
                }
                m_results.push_back(EntryOutcome { targets.index(i), std::move(r) });
            }
        } catch (...) {
            Q_EMIT OnUnzipComplete(count); // what was written stays written
            throw;
        }
        batch.commit(nullptr);
    }
    Q_EMIT OnUnzipComplete(count);
    return count;
}

Quillbox::Targets Quillbox::CheckedTargets(const std::vector<size_t>& entries) const
{
    if (!entries.empty()) {
        CheckListedWhole();
        CheckWritable(entries);
    }
    return TargetsOf(entries);
}

qint32 Quillbox::RunDelete(const Targets& targets)
{
    const std::string archive = nativeName(m_filename);
    return RunChange(
        archive, targets.size(), &Quillbox::OnDeleteProgress, &Quillbox::OnDeleteComplete,
        [&](size_t i) { return targets.shownName(i); },
        [&](quill::ZipEngine& engine, size_t i) {
            // Every entry goes through the engine, which removes the archive file only once it
            // holds nothing: entries the list did not show are never lost.
            quill::ZipResult r;
            const quill::EntryRef ref = targets.ref(i);
            // The first call opens the archive and reads its whole directory: long on a large
            // one. Later calls only mark an entry of that directory, far cheaper than a hand-over
            // to the worker.
            if (i == 0)
                RunAside([&] { r = engine.DeleteEntry(archive, ref); });
            else
                r = engine.DeleteEntry(archive, ref);
            const bool done = r.status == quill::ZipStatus::Done;
            m_results.push_back(EntryOutcome { targets.index(i), std::move(r) });
            return done;
        },
        [this] { return FollowRemoval(); });
}

bool Quillbox::FollowRemoval()
{
    const quill::RemovalLayout* moved = Engine().LastRemoval();
    // Only a list of every entry of the very file the engine rewrote can be followed.
    if (!moved || m_listCut || !m_listed || !(*m_listed == moved->before) || colEntries.size() != moved->recordsBefore)
        return false;
    std::vector<bool> removed(colEntries.size(), false);
    for (const EntryOutcome& o : m_results)
        if (o.Result.status == quill::ZipStatus::Done && o.Index >= 1 && static_cast<size_t>(o.Index) <= removed.size())
            removed[static_cast<size_t>(o.Index - 1)] = true;
    // A large list is copied aside, the window repainting meanwhile.
    RunAside([&] { colEntries.keepMoved(removed, moved->runs); });
    m_listed = moved->after;
    return true;
}

qint32 Quillbox::RunChange(const std::string& archive, size_t n, ProgressSignal progress, CompleteSignal complete,
    const std::function<QString(size_t)>& shownName, const std::function<bool(quill::ZipEngine&, size_t)>& call,
    const std::function<bool()>& follow)
{
    quill::ZipEngine& engine = Engine();
    BatchGuard batch(engine);
    qint32 count = 0;
    m_results.clear();
    m_worked = 0;
    bool written = true;
    std::string why;
    if (n > 0) {
        batch.begin(archive);
        try {
            for (size_t i = 0; i < n; ++i) {
                if (m_stop && m_stop())
                    break; // what was staged is written; the rest is left out
                (this->*progress)(percentOf(i + 1, n), shownName(i));
                yieldToEventLoop();
                m_worked = i + 1;
                if (call(engine, i))
                    ++count;
            }
        } catch (...) {
            (this->*complete)(0); // nothing was written
            throw;
        }
        // The rewrite of a large archive runs aside: the window keeps repainting meanwhile.
        RunAside([&] { written = batch.commit(&why); });
        if (!written)
            count = 0;
        // Nothing done because the archive itself could not be opened (not a ZIP archive): a
        // failure, not "nothing to do".
        if (count == 0 && written && !engine.ArchiveError().empty()) {
            written = false;
            why = engine.ArchiveError();
        }
    }
    (this->*complete)(count);
    if (count > 0) {
        // The list follows the archive written: made from the one before when the change allows
        // it, read again otherwise. Either way it is announced as a read announces it.
        if (written && follow && follow()) {
            Q_EMIT OnArchiveUpdate();
        } else {
            const QScopedValueRollback<bool> ownRead(m_ownRead, true);
            Read();
        }
        Q_EMIT OnArchiveUpdate();
    }
    if (!written)
        throw quill::Error(
            quill::err::PathFileAccess, kSource, "Impossible d'écrire l'archive " + archive + " : " + why);
    return count;
}
