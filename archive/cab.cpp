// Cabinets behind the archive interface: read-only, listed and extracted through the cabinet
// reader. The dialog shows no options for cabinets, so the window asks to keep existing files;
// each kept file is reported.

#include "archive/kinds.h"
#include "archive/relayed.h"
#include "archive/systemreason.h"
#include "common/safepath.h"
#include "control/aside.h"
#include "platform/cabinet/cabreader.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace quill::archive
{

namespace
{

uint32_t DosDateTimeOf(const cab::CabEntry& e)
{
    if (e.year < 1980 || e.year > 2107 || e.month < 1 || e.month > 12 || e.day < 1 || e.day > 31)
        return 0;
    const uint32_t date = (uint32_t(e.year - 1980) << 9) | (uint32_t(e.month) << 5) | uint32_t(e.day);
    const uint32_t time
        = (uint32_t(e.hour & 31) << 11) | (uint32_t(e.minute & 63) << 5) | uint32_t((e.second / 2) & 31);
    return (date << 16) | time;
}

// The reader's reason for data it could not unpack, in French.
std::string DamageText(const std::string& why)
{
    if (why.find("checksum") != std::string::npos)
        return "somme de contrôle d'un bloc incorrecte";
    if (why.find("short data") != std::string::npos || why.find("read error") != std::string::npos)
        return "données tronquées";
    if (why.find("cannot open") != std::string::npos)
        return "volume du cabinet illisible";
    return "données invalides";
}

class CabArchive final : public OpenArchive
{
public:
    explicit CabArchive(const std::string& path)
        : OpenArchive(path)
    {
    }

    Kind kind() const override { return Kind::Cab; }

    Listing list(Observer&) override
    {
        Listing listing;
        listing.error = open();
        if (!listing.error.empty())
            return listing;
        const auto& entries = reader_.entries();
        listing.rows.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const cab::CabEntry& e = entries[i];
            Row row;
            row.name = e.displayName;
            row.size = e.size;
            row.dosDateTime = DosDateTimeOf(e);
            row.attributes = static_cast<uint32_t>(e.attribs);
            row.index = static_cast<uint32_t>(i);
            listing.rows.push_back(std::move(row));
        }
        return listing;
    }

    Report extract(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer) override
    {
        return RunRelayed(observer, [&](Observer& relayed) { return extractEntries(indexes, options, relayed); });
    }

private:
    Report extractEntries(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer)
    {
        Report report;
        report.kind = Kind::Cab;
        if (!listed_) {
            // The cabinet is read again aside: one of 65,535 files takes most of a second.
            aside_.run([this, &report] { report.error = open(); });
            if (!report.error.empty())
                return report;
        }
        const auto& entries = reader_.entries();
        std::vector<uint32_t> asked = indexes;
        if (asked.empty())
            for (size_t i = 0; i < entries.size(); ++i)
                asked.push_back(static_cast<uint32_t>(i));
        // In the cabinet's own order: the decompressor goes on from one file to the next of a
        // folder, while a file before the last one makes it start the folder again (asked in the
        // order of a sorted list, a folder of many small files would be read once per file).
        std::stable_sort(asked.begin(), asked.end());
        const std::string dest = options.destination.empty() ? std::string(".") : options.destination;
        bool stopped = false;
        for (size_t k = 0; k < asked.size(); ++k) {
            EntryResult r;
            r.index = asked[k];
            if (r.index >= entries.size()) {
                r.outcome = Outcome::NotFound;
                report.results.push_back(std::move(r));
                continue;
            }
            r.name = entries[r.index].displayName;
            stopped = stopped || observer.stopRequested();
            if (stopped) {
                r.outcome = Outcome::Stopped;
            } else {
                observer.entryStarted(k, asked.size(), r.name);
                // A large file is unpacked aside, the window turning meanwhile.
                aside_.runStep(entries[r.index].size, [&] { extractOne(r, dest, options); });
                observer.entryFinished(r, entries[r.index].size);
            }
            // Entries done are counted: only those not done are kept to the end.
            if (r.outcome == Outcome::Done)
                ++report.doneUnlisted;
            else
                report.results.push_back(std::move(r));
        }
        return report;
    }

    // Reads the cabinet's list of files: the error for the user, empty when it was read.
    std::string open()
    {
        std::string why;
        listed_ = reader_.openFile(path(), &why);
        return listed_ ? std::string() : "Fichier CAB invalide ou corrompu : " + why;
    }

    void extractOne(EntryResult& r, const std::string& dest, const ExtractOptions& options)
    {
        const cab::CabEntry& e = reader_.entries()[r.index];
        const std::optional<SafeName> name = SplitSafeName(e.displayName);
        if (!name || name->isFolder) {
            r.outcome = Outcome::RefusedName;
            return;
        }
        const std::vector<std::string> parts = options.usePaths ? name->parts : std::vector { name->parts.back() };
        errno = 0;
        std::unique_ptr<SafeOutputFile> out = SafeOutputFile::Create(dest, parts, nullptr);
        if (!out) {
            const int err = errno;
            if (err == ELOOP || err == ENOTDIR) {
                r.outcome = Outcome::RefusedName;
                r.detail = "un lien ou un fichier occupe un dossier du chemin";
            } else {
                r.outcome = Outcome::IoError;
                r.detail = SystemReason(err);
            }
            return;
        }
        const time_t when = cab::CabEntryTime(e);
        switch (out->targetKind()) {
        case TargetKind::None:
            break;
        case TargetKind::File:
            if (!options.overwrite || (options.skipOlder && out->targetModificationTime() >= when)) {
                r.outcome = Outcome::Kept;
                return;
            }
            break;
        default:
            r.outcome = Outcome::RefusedName;
            r.detail = "un dossier ou un lien porte ce nom";
            return;
        }
        int writeError = 0;
        const cab::CabReader::Sink sink = [&](const uint8_t* data, size_t size) {
            if (out->write(data, size))
                return true;
            writeError = errno;
            return false;
        };
        std::string why;
        if (!reader_.extract(r.index, sink, &why)) {
            out->abandon();
            if (writeError != 0) {
                r.outcome = Outcome::IoError;
                r.detail = SystemReason(writeError);
            } else if (!reader_.missingVolume().empty()) {
                // A set that lacks a cabinet: the data ran into it.
                r.outcome = Outcome::MissingVolume;
                r.detail = reader_.missingVolume();
            } else {
                r.outcome = Outcome::Damaged;
                r.detail = DamageText(why);
            }
            return;
        }
        if (when != 0)
            out->setModificationTime(when);
        errno = 0;
        if (!out->commit(options.overwrite, nullptr)) {
            r.outcome = errno == 0 || errno == EEXIST ? Outcome::Kept : Outcome::IoError;
            if (r.outcome == Outcome::IoError)
                r.detail = SystemReason(errno);
            return;
        }
        r.outcome = Outcome::Done;
    }

    cab::CabReader reader_;
    bool listed_ = false;
    AsideRunner aside_;
};

} // namespace

std::unique_ptr<OpenArchive> OpenCab(const std::string& path)
{
    return std::make_unique<CabArchive>(path);
}

} // namespace quill::archive
