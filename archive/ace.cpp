#include "archive/ace.h"

#include "archive/kinds.h"
#include "archive/relayed.h"
#include "archive/walkcommon.h"
#include "platform/unace/unace.h"

#include <QList>
#include <QString>
#include <cerrno>
#include <cstring>

namespace quill::archive
{

using namespace quill::unace;

namespace
{

// One open of the archive, closed once.
class AceWalk
{
public:
    AceWalk(const std::string& path, int32_t mode)
    {
        AceOpenRecord record;
        record.ArcName = path;
        record.OpenMode = mode;
        handle_ = ACEOpenArchive(&record);
        result_ = record.OpenResult;
        if (result_ == ACE_OK && !handle_)
            result_ = ACE_ERR_OPEN;
    }
    ~AceWalk()
    {
        if (handle_)
            ACECloseArchive(handle_);
    }
    AceWalk(const AceWalk&) = delete;
    AceWalk& operator=(const AceWalk&) = delete;

    int openResult() const { return result_; }
    AceHandle handle() const { return handle_; }
    int next()
    {
        last_ = ACEReadHeader(handle_, &header_);
        if (last_ == ACE_OK)
            ++read_;
        return last_;
    }
    int last() const { return last_; }
    const AceHeaderRecord& header() const { return header_; }
    uint32_t position() const { return read_ == 0 ? 0 : read_ - 1; }

private:
    AceHandle handle_ = nullptr;
    int result_ = ACE_OK;
    int last_ = ACE_OK;
    uint32_t read_ = 0;
    AceHeaderRecord header_;
};

// The byte of Windows-1252 for a character, 0 when that code page has none.
unsigned char Cp1252Byte(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<unsigned char>(c);
    static constexpr char16_t upper[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
        0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
        0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178 };
    for (unsigned i = 0; i < 32; ++i)
        if (upper[i] != 0 && upper[i] == c)
            return static_cast<unsigned char>(0x80 + i);
    return 0;
}

} // namespace

std::string AcePasswordBytes(const std::string& typed)
{
    // The format's writers keyed entries with the password in the user's Windows code page (for
    // French users Windows-1252); a password that code page cannot hold was typed on a system
    // that writes UTF-8, and goes as typed.
    const QString text = QString::fromUtf8(typed.data(), qsizetype(typed.size()));
    std::string bytes;
    bytes.reserve(typed.size());
    for (const uint c : text.toUcs4()) {
        const unsigned char b = Cp1252Byte(c);
        if (b == 0)
            return typed;
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

namespace
{

std::string RowName(const std::string& stored)
{
    std::string s = stored;
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

// The volume after the one named: name.ace -> name.c00 -> name.c01 ... (empty past .c99).
std::string NextAceVolume(const std::string& volume)
{
    const size_t dot = volume.find_last_of('.');
    if (dot == std::string::npos || volume.size() - dot != 4)
        return {};
    const std::string ext = volume.substr(dot + 1);
    const std::string stem = volume.substr(0, dot + 1);
    if ((ext[0] == 'c' || ext[0] == 'C') && ext[1] >= '0' && ext[1] <= '9' && ext[2] >= '0' && ext[2] <= '9') {
        const int n = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
        if (n > 99)
            return {};
        return stem + ext[0] + char('0' + n / 10) + char('0' + n % 10);
    }
    return stem + "c00";
}

// The volume the engine found missing, else the one after the entry's own.
std::string MissingVolume(AceHandle handle, const std::string& volume)
{
    const std::string named = handle ? ACELastVolumeName(handle) : std::string();
    return BaseName(named.empty() ? NextAceVolume(volume) : named);
}

Outcome OutcomeOf(int code, int savedErrno, AceHandle handle, const AceHeaderRecord& h, std::string* detail)
{
    switch (code) {
    case ACE_BAD_PASSWORD:
        return Outcome::WrongPassword;
    case ACE_ENCRYPTED:
        return Outcome::NoPassword;
    case ACE_MISSING_VOLUME:
        *detail = MissingVolume(handle, h.ArcName);
        return Outcome::MissingVolume;
    case ACE_VOLUME:
        *detail = "entrée répartie sur plusieurs volumes";
        return Outcome::Unsupported;
    case ACE_UNKNOWN_METHOD:
        if (h.Method == 2)
            *detail = "ACE 2.0";
        return Outcome::Unsupported;
    case ACE_BAD_NAME:
        return Outcome::RefusedName;
    case ACE_SOLID_BROKEN:
        *detail = "une entrée précédente de l'archive solide n'a pas pu être décompressée";
        return Outcome::Damaged;
    case ACE_ERR_CREATE:
        if (savedErrno != 0)
            *detail = std::strerror(savedErrno);
        return Outcome::IoError;
    case ACE_ERR_OPEN:
        if (savedErrno != 0)
            *detail = std::strerror(savedErrno);
        return Outcome::IoError;
    case ACE_BAD_DATA:
    default:
        return Outcome::Damaged;
    }
}

} // namespace

AceOpen::AceOpen(std::string path)
    : OpenArchive(std::move(path))
{
}

Listing AceOpen::list(Observer& observer)
{
    std::vector<Row> rows;
    Listing listing = listEach(observer, [&rows](Row& r) { rows.push_back(std::move(r)); });
    listing.rows = std::move(rows);
    return listing;
}

Listing AceOpen::listEach(Observer& observer, const std::function<void(Row&)>& take)
{
    Listing listing;
    AceWalk walk(path(), ACE_OPEN_LIST);
    openResult_ = walk.openResult();
    if (openResult_ != ACE_OK) {
        listing.error = AceOpenErrorText;
        return listing;
    }
    size_t listed = 0;
    Row r;
    while (walk.next() == ACE_OK) {
        if (observer.stopRequested()) {
            listing.error = "Liste interrompue.";
            return listing;
        }
        const AceHeaderRecord& h = walk.header();
        r = Row();
        r.name = RowName(h.FileName);
        r.size = h.UnpSize;
        r.packed = h.PackSize;
        r.dosDateTime = h.FileTime;
        r.crc = h.FileCRC;
        r.attributes = h.FileAttr;
        r.index = walk.position();
        r.flags = uint32_t(RowHasCrc) | ((h.Flags & ACE_FLAG_PASSWORD) ? uint32_t(RowEncrypted) : 0u)
            | ((h.FileAttr & 0x10) ? uint32_t(RowFolder) : 0u);
        // The observer sees the name before the row is handed over (and possibly moved from).
        observer.entryStarted(listed++, 0, r.name);
        take(r);
    }
    if (walk.last() == ACE_MISSING_VOLUME)
        listing.error = "Volume manquant : "
            + MissingVolume(walk.handle(), walk.header().ArcName.empty() ? path() : walk.header().ArcName)
            + ". Les entrées suivantes ne sont pas listées.";
    else if (walk.last() != ACE_END_ARCHIVE)
        listing.error = "L'archive est endommagée ou tronquée : les entrées suivantes ne sont pas listées.";
    return listing;
}

Report AceOpen::extract(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer)
{
    return RunRelayed(observer, [&](Observer& relayed) { return extractEntries(indexes, options, relayed); });
}

Report AceOpen::extractEntries(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer)
{
    Report report;
    report.kind = Kind::Ace;
    AceWalk walk(path(), ACE_OPEN_EXTRACT);
    openResult_ = walk.openResult();
    if (openResult_ != ACE_OK) {
        report.error = AceOpenErrorText;
        return report;
    }
    if (!options.password.empty())
        ACESetPassword(walk.handle(), AcePasswordBytes(options.password).c_str());
    bool askedPassword = !options.password.empty();
    const Wanted wanted(indexes);
    const size_t total = indexes.size();
    bool stopped = false;
    std::string destination = options.destination;
    if (destination.empty() || destination.back() != '/')
        destination += '/';
    // The engine always recreates the stored folders.
    ExtractOptions where = options;
    where.usePaths = true;

    while (walk.next() == ACE_OK) {
        const AceHeaderRecord h = walk.header();
        const uint32_t index = walk.position();
        if (!wanted(index)) {
            ACEProcessFile(walk.handle(), ACE_SKIP, destination.c_str());
            continue;
        }
        EntryResult res;
        res.index = index;
        res.name = RowName(h.FileName);
        if (!stopped && observer.stopRequested())
            stopped = true;
        if (stopped) {
            res.outcome = Outcome::Stopped;
            ACEProcessFile(walk.handle(), ACE_SKIP, destination.c_str());
            report.results.push_back(res);
            continue;
        }
        observer.entryStarted(report.total(), total, res.name);
        if ((h.Flags & ACE_FLAG_PASSWORD) && !askedPassword) {
            askedPassword = true;
            if (std::optional<std::string> given = observer.askPassword(res.name); given && !given->empty())
                ACESetPassword(walk.handle(), AcePasswordBytes(*given).c_str());
        }
        const Target target = TargetOf(where, h.FileName, (h.FileAttr & 0x10) != 0);
        if (!target.refused && KeepExisting(where, target.path, h.FileTime)) {
            res.outcome = Outcome::Kept;
            ACEProcessFile(walk.handle(), ACE_SKIP, destination.c_str());
        } else {
            int r = ACE_OK;
            int savedErrno = 0;
            // errno is the thread's own: taken where the call ran.
            aside_.runStep(h.UnpSize, [&] {
                errno = 0;
                r = ACEProcessFile(walk.handle(), ACE_EXTRACT, destination.c_str());
                savedErrno = errno;
            });
            res.outcome = r == ACE_OK ? Outcome::Done : OutcomeOf(r, savedErrno, walk.handle(), h, &res.detail);
        }
        observer.entryFinished(res, h.UnpSize);
        // Entries done are counted: a million of them would otherwise be kept to the end.
        if (res.outcome == Outcome::Done)
            ++report.doneUnlisted;
        else
            report.results.push_back(std::move(res));
    }
    if (walk.last() != ACE_END_ARCHIVE) {
        EntryResult end;
        end.index = walk.position() + 1;
        end.name = BaseName(path());
        if (stopped) {
            end.outcome = Outcome::Stopped;
        } else if (walk.last() == ACE_MISSING_VOLUME) {
            end.outcome = Outcome::MissingVolume;
            end.detail = MissingVolume(walk.handle(), walk.header().ArcName.empty() ? path() : walk.header().ArcName);
        } else {
            end.outcome = Outcome::Damaged;
            end.detail = "en-tête endommagé ou archive tronquée : la suite de l'archive n'a pas pu être lue";
        }
        report.results.push_back(end);
    }
    return report;
}

std::unique_ptr<OpenArchive> OpenAce(const std::string& path)
{
    return std::make_unique<AceOpen>(path);
}

} // namespace quill::archive
