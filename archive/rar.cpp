#include "archive/rar.h"

#include "archive/kinds.h"
#include "archive/relayed.h"
#include "archive/walkcommon.h"
#include "platform/unrar/unrar.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <vector>

namespace quill::archive
{

namespace rar = quill::rar;

namespace
{

constexpr unsigned CommentBufferSize = 16384;
// Reopening to step past an engine handle that stays failed costs a walk from the start; past
// this many reopens that changed nothing, the engine is trusted to go on by itself.
constexpr int UselessReopenLimit = 8;
// No file header of either format takes fewer bytes (with a name of one character); a listing
// reserves rows by it, up to four million (what is reserved and never used is never touched).
constexpr uintmax_t SmallestFileHeader = 32;
constexpr uintmax_t MostRowsReserved = uintmax_t(1) << 22;

// "a\b" as the rows show names: "/" between folder parts.
std::string RowName(const std::string& engineName)
{
    std::string s = engineName;
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

Row RowFor(const rar::RarHeaderRecord& h, uint32_t index)
{
    Row r;
    r.name = RowName(h.FileName);
    r.size = h.UnpSize;
    r.packed = h.PackSize;
    r.dosDateTime = h.FileTime;
    r.crc = h.FileCRC;
    r.attributes = h.FileAttr;
    r.index = index;
    const bool folder = (h.Flags & rar::RHDF_DIRECTORY) == rar::RHDF_DIRECTORY;
    r.flags = (folder ? uint32_t(RowFolder) : 0u) | ((h.Flags & rar::RHDF_ENCRYPTED) ? uint32_t(RowEncrypted) : 0u)
        | ((h.Flags & rar::RHDF_SPLITBEFORE) ? uint32_t(RowSplitBefore) : 0u)
        | ((h.Flags & rar::RHDF_SPLITAFTER) ? uint32_t(RowSplitAfter) : 0u)
        | ((h.Flags & rar::RHDF_SOLID) ? uint32_t(RowSolid) : 0u) | (h.HasCRC ? uint32_t(RowHasCrc) : 0u)
        | (h.Link != rar::LinkKind::None ? uint32_t(RowLink) : 0u);
    return r;
}

bool Contains(const std::string& s, const char* part)
{
    return s.find(part) != std::string::npos;
}

// The volume after the one named: the engine's own rule, with its naming guessed from the name.
std::string NextVolume(const std::string& volume)
{
    static const std::regex partN(R"(\.part[0-9]+\.rar$)", std::regex::icase);
    return rar::NextVolumeName(volume, std::regex_search(volume, partN));
}

// What an engine code means for one entry.
Outcome OutcomeOf(int code, const std::string& why, std::string* detail)
{
    switch (code) {
    case rar::MissingPassword:
        return Outcome::NoPassword;
    case rar::BadPassword:
        return Outcome::WrongPassword;
    case rar::UnknownFormat:
        return Outcome::Unsupported;
    case rar::UnknownEncryption:
        *detail = "chiffrement des anciennes versions RAR (1.5, 2.0)";
        return Outcome::Unsupported;
    case rar::ECreate:
        if (Contains(why, "unsafe name"))
            return Outcome::RefusedName;
        if (Contains(why, "link") && Contains(why, "outside")) {
            *detail = "lien hors du dossier de destination";
            return Outcome::RefusedLink;
        }
        *detail = why;
        return Outcome::IoError;
    case rar::EWrite:
    case rar::ERead:
    case rar::EClose:
        *detail = why;
        return Outcome::IoError;
    case rar::NoMemory:
        *detail = "mémoire insuffisante";
        return Outcome::IoError;
    case rar::EOpen:
        return Outcome::MissingVolume;
    case rar::EReference:
        *detail = "le fichier auquel il renvoie n'a pas été extrait";
        return Outcome::Damaged;
    default:
        break;
    }
    if (Contains(why, "nsupported") || Contains(why, "not supported"))
        return Outcome::Unsupported;
    if (Contains(why, "CRC"))
        *detail = "erreur CRC";
    else if (Contains(why, "past the end") || Contains(why, "runcated") || Contains(why, "no more data"))
        *detail = "archive tronquée";
    else if (Contains(why, "length differs"))
        *detail = "longueur différente de l'en-tête";
    else if (Contains(why, "earlier entry"))
        *detail = "une entrée précédente du bloc solide n'a pas pu être décompressée";
    return Outcome::Damaged;
}

// One open of the archive, closed once.
class Walk
{
public:
    Walk(const std::string& path, const std::string& password, char* comment)
        : path_(path)
        , password_(password)
        , comment_(comment)
    {
        open();
    }
    ~Walk() { close(); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    int openResult() const { return record_.OpenResult; }
    const rar::RarOpenRecord& record() const { return record_; }
    rar::RarHandle handle() const { return handle_; }
    const rar::RarHeaderRecord& header() const { return header_; }
    // The position of the header last read among all headers (continued pieces included).
    uint32_t position() const { return read_ == 0 ? 0 : read_ - 1; }

    int next()
    {
        last_ = rar::RARReadHeader(handle_, header_);
        if (last_ == rar::Success) {
            ++read_;
            volume_ = header_.ArcName;
        }
        return last_;
    }
    int last() const { return last_; }
    const std::string& lastVolume() const { return volume_.empty() ? path_ : volume_; }

    void setPassword(const std::string& password)
    {
        password_ = password;
        rar::RARSetPassword(handle_, password);
    }

    // A fresh handle standing on the header at position: for an engine whose handle stays
    // failed after one bad entry. False when the walk cannot get back there.
    bool reopenAt(uint32_t position)
    {
        close();
        open();
        if (record_.OpenResult != rar::Success)
            return false;
        read_ = 0;
        while (next() == rar::Success) {
            if (read_ - 1 == position)
                return true;
            rar::RARProcessFile(handle_, rar::RAR_SKIP, {}, {});
        }
        return false;
    }

private:
    void open()
    {
        record_ = rar::RarOpenRecord {};
        record_.ArcName = path_;
        record_.OpenMode = rar::RAR_OM_EXTRACT;
        if (comment_) {
            std::memset(comment_, ' ', CommentBufferSize);
            record_.CmtBuf = comment_;
            record_.CmtBufSize = CommentBufferSize;
        }
        handle_ = rar::RAROpenArchive(record_);
        if (record_.OpenResult == rar::Success && !password_.empty())
            rar::RARSetPassword(handle_, password_);
    }
    void close()
    {
        if (handle_)
            rar::RARCloseArchive(handle_);
        handle_ = nullptr;
    }

    std::string path_;
    std::string password_;
    char* comment_;
    rar::RarOpenRecord record_;
    rar::RarHandle handle_ = nullptr;
    rar::RarHeaderRecord header_;
    uint32_t read_ = 0;
    int last_ = rar::Success;
    std::string volume_;
};

// Why a walk of the headers ended before the end of the archive (empty when it did not).
EntryResult WalkEnd(const Walk& walk, const std::string& archivePath, const std::string& password)
{
    EntryResult r;
    r.index = walk.position() + 1;
    r.name = BaseName(archivePath);
    switch (walk.last()) {
    case rar::EndArchive:
        r.outcome = Outcome::Done;
        break;
    case rar::HeadersEncrypted:
    case rar::BadPassword:
        r.outcome = password.empty() ? Outcome::NoPassword : Outcome::WrongPassword;
        break;
    case rar::EOpen:
        r.outcome = Outcome::MissingVolume;
        r.detail = BaseName(NextVolume(walk.lastVolume()));
        break;
    default:
        r.outcome = Outcome::Damaged;
        r.detail = "en-tête endommagé ou archive tronquée : la suite de l'archive n'a pas pu être lue";
        break;
    }
    return r;
}

} // namespace

std::string RarOpenErrorText(int code)
{
    switch (code) {
    case 10:
        return "Fin de l'archive non trouvée";
    case 11:
        return "Pas assez de mémoire pour ouvrir l'archive";
    case 12:
        return "Entête de l'archive corrompue ou endomagée";
    case 13:
        return "L'archive est corrompue ou endomagée";
    case 14:
        return "Le commentaire de l'archive est dans un format inconnu";
    case 15:
        return "Erreur rencontée lors de l'ouverture de l'archive";
    case 16:
        return "Erreur crée lors de la création de l'archive";
    case 17:
        return "Erreur : Archive toujours en mémoire. Terminez le processus d'extraction pour libérer l'espace "
               "mémoire";
    default:
        return {};
    }
}

bool RarOpen::headersLocked() const
{
    return lastRead_ == rar::HeadersEncrypted || lastRead_ == rar::BadPassword;
}

RarOpen::RarOpen(std::string path)
    : OpenArchive(std::move(path))
{
}

Listing RarOpen::list(Observer& observer)
{
    Listing listing;
    std::vector<char> comment(CommentBufferSize + 1, '\0');
    Walk walk(path(), password_, comment.data());
    openResult_ = walk.openResult();
    if (openResult_ != rar::Success) {
        listing.error = RarOpenErrorText(openResult_);
        if (listing.error.empty())
            listing.error = "L'archive ne peut pas être ouverte (code " + std::to_string(openResult_) + ")";
        return listing;
    }
    if (walk.record().CmtState == 1)
        listing.comment = std::string(comment.data(), strnlen(comment.data(), CommentBufferSize));
    // Room for as many rows as the first volume could hold, within bounds: only the part used is
    // ever touched, and a list of a million rows is then never copied whole to grow while the
    // window waits.
    std::error_code sizeError;
    const uintmax_t bytes = std::filesystem::file_size(path(), sizeError);
    if (!sizeError)
        listing.rows.reserve(size_t(std::min<uintmax_t>(bytes / SmallestFileHeader, MostRowsReserved)));
    bool stopped = false;
    while (walk.next() == rar::Success) {
        if (observer.stopRequested()) {
            stopped = true;
            break;
        }
        const rar::RarHeaderRecord& h = walk.header();
        listing.rows.push_back(RowFor(h, walk.position()));
        observer.entryStarted(listing.rows.size() - 1, 0, listing.rows.back().name);
        rar::RARProcessFile(walk.handle(), rar::RAR_SKIP, {}, {});
    }
    lastRead_ = stopped ? rar::Success : walk.last();
    if (stopped) {
        listing.error = "Liste interrompue.";
    } else if (walk.last() == rar::HeadersEncrypted || walk.last() == rar::BadPassword) {
        listing.headersEncrypted = true;
    } else if (walk.last() != rar::EndArchive) {
        const EntryResult end = WalkEnd(walk, path(), password_);
        listing.error = end.outcome == Outcome::MissingVolume
            ? "Volume manquant : " + end.detail + ". Les entrées suivantes ne sont pas listées."
            : "L'archive est endommagée ou tronquée : les entrées suivantes ne sont pas listées.";
    }
    return listing;
}

Report RarOpen::extract(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer)
{
    return RunRelayed(observer, [&](Observer& relayed) { return extractEntries(indexes, options, relayed); });
}

Report RarOpen::extractEntries(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer)
{
    Report report;
    report.kind = Kind::Rar;
    std::string password = options.password.empty() ? password_ : options.password;
    Walk walk(path(), password, nullptr);
    openResult_ = walk.openResult();
    if (openResult_ != rar::Success) {
        report.error = RarOpenErrorText(openResult_);
        if (report.error.empty())
            report.error = "L'archive ne peut pas être ouverte (code " + std::to_string(openResult_) + ")";
        return report;
    }
    const Wanted wanted(indexes);
    const size_t total = indexes.size(); // 0: every entry, their number unknown before the walk
    bool askedPassword = !password.empty();
    bool stopped = false;
    // How a failure of the engine handle is followed (see reopenAt).
    int failedCode = rar::Success;
    std::string failedWhy;
    bool stickyEngine = false;
    int uselessReopens = 0;

    while (walk.next() == rar::Success) {
        const rar::RarHeaderRecord h = walk.header();
        const uint32_t index = walk.position();
        if ((h.Flags & rar::RHDF_SPLITBEFORE) || !wanted(index)) {
            // A piece continued from a previous volume was written with its first piece.
            rar::RARProcessFile(walk.handle(), rar::RAR_SKIP, {}, {});
            continue;
        }
        EntryResult res;
        res.index = index;
        res.name = RowName(h.FileName);
        if (!stopped && observer.stopRequested())
            stopped = true;
        if (stopped) {
            res.outcome = Outcome::Stopped;
            rar::RARProcessFile(walk.handle(), rar::RAR_SKIP, {}, {});
            report.results.push_back(res);
            continue;
        }
        observer.entryStarted(report.total(), total, res.name);
        if ((h.Flags & rar::RHDF_ENCRYPTED) && !askedPassword) {
            askedPassword = true;
            if (std::optional<std::string> given = observer.askPassword(res.name); given && !given->empty()) {
                password = *given;
                walk.setPassword(password);
            }
        }
        if (stickyEngine && failedCode != rar::Success && !walk.reopenAt(index)) {
            res.outcome = Outcome::Damaged;
            report.results.push_back(res);
            break;
        }
        const bool folder = (h.Flags & rar::RHDF_DIRECTORY) == rar::RHDF_DIRECTORY;
        const Target target = TargetOf(options, h.FileName, folder);
        if (!target.refused && !folder && KeepExisting(options, target.path, h.FileTime)) {
            res.outcome = Outcome::Kept;
            rar::RARProcessFile(walk.handle(), rar::RAR_SKIP, {}, {});
            report.results.push_back(res);
            observer.entryFinished(res, h.UnpSize);
            continue;
        }
        auto process = [&] {
            if (folder && !options.usePaths)
                return rar::RARProcessFile(walk.handle(), rar::RAR_SKIP, {}, {});
            if (options.usePaths)
                return rar::RARProcessFile(walk.handle(), rar::RAR_EXTRACT, options.destination, {});
            return rar::RARProcessFile(walk.handle(), rar::RAR_EXTRACT, {}, target.path);
        };
        int r = rar::Success;
        std::string why;
        const auto processStep = [&] {
            r = process();
            why = r == rar::Success ? std::string() : rar::RARLastError(walk.handle());
        };
        aside_.runStep(h.UnpSize, processStep);
        if (r != rar::Success && !stickyEngine && failedCode != rar::Success && r == failedCode && why == failedWhy
            && uselessReopens < UselessReopenLimit) {
            // The same failure as the entry before, word for word: the handle may have stayed
            // failed. A fresh one standing on this entry tells.
            if (walk.reopenAt(index)) {
                aside_.runStep(h.UnpSize, processStep);
                const std::string again = why;
                if (r != failedCode || again != failedWhy)
                    stickyEngine = true;
                else
                    ++uselessReopens;
                why = again;
            }
        }
        if (r == rar::Success) {
            res.outcome = Outcome::Done;
        } else {
            res.outcome = OutcomeOf(r, why, &res.detail);
            if (res.outcome == Outcome::Damaged && !folder && (h.Method < 0x30 || h.Method > 0x35)) {
                // A method byte past the known ones: no decoder could have read it.
                res.outcome = Outcome::Unsupported;
                res.detail = "méthode " + std::to_string(h.Method);
            }
            if (res.outcome == Outcome::MissingVolume)
                res.detail = BaseName(NextVolume(walk.lastVolume()));
        }
        failedCode = r;
        failedWhy = why;
        observer.entryFinished(res, h.UnpSize);
        // Entries done are counted: a million of them would otherwise be kept to the end.
        if (res.outcome == Outcome::Done)
            ++report.doneUnlisted;
        else
            report.results.push_back(std::move(res));
    }
    lastRead_ = walk.last();
    if (walk.last() != rar::EndArchive) {
        EntryResult end = WalkEnd(walk, path(), password);
        if (stopped)
            end.outcome = Outcome::Stopped;
        report.results.push_back(end);
    }
    return report;
}

std::unique_ptr<OpenArchive> OpenRar(const std::string& path)
{
    return std::make_unique<RarOpen>(path);
}

} // namespace quill::archive
