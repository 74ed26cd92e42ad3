// ZIP archives behind the archive interface, on the Quillbox control: the list follows the
// local headers, rows are reached by their position, and every entry asked for gets its outcome.

#include "archive/zip.h"

#include "archive/kinds.h"
#include "archive/systemreason.h"
#include "common/error.h"
#include "control/quillbox.h"

#include <QFile>
#include <algorithm>
#include <unordered_map>

namespace quill::archive
{

namespace
{

Outcome OutcomeOf(ZipStatus status)
{
    switch (status) {
    case ZipStatus::Done:
        return Outcome::Done;
    case ZipStatus::Kept:
        return Outcome::Kept;
    case ZipStatus::RefusedName:
        return Outcome::RefusedName;
    case ZipStatus::RefusedLink:
        return Outcome::RefusedLink;
    case ZipStatus::NoPassword:
        return Outcome::NoPassword;
    case ZipStatus::WrongPassword:
        return Outcome::WrongPassword;
    case ZipStatus::Unsupported:
        return Outcome::Unsupported;
    case ZipStatus::Damaged:
        return Outcome::Damaged;
    case ZipStatus::IoError:
    case ZipStatus::Failed:
        return Outcome::IoError;
    case ZipStatus::NotFound:
        return Outcome::NotFound;
    }
    return Outcome::IoError;
}

std::string DetailOf(const ZipResult& r)
{
    if (r.status == ZipStatus::IoError)
        return SystemReason(r.error);
    return r.detail;
}

std::string MessageOf(const quill::Error& e)
{
    return e.what();
}

class ZipArchive final : public OpenArchive
{
public:
    explicit ZipArchive(const std::string& path)
        : OpenArchive(path)
        , own_(std::make_unique<Quillbox>())
        , box_(*own_)
    {
    }

    // On a control that lists the archive already.
    explicit ZipArchive(Quillbox& control)
        : OpenArchive(QFile::encodeName(control.Filename()).toStdString())
        , box_(control)
        , listed_(!control.Filename().isEmpty())
    {
    }

    std::vector<uint32_t> matching(const std::string& pattern) override
    {
        std::vector<uint32_t> out;
        for (size_t i : box_.EntriesMatching({ QString::fromStdString(pattern) }))
            out.push_back(static_cast<uint32_t>(i));
        return out;
    }

    Kind kind() const override { return Kind::Zip; }
    bool writable() const override { return true; }

    Listing list(Observer&) override
    {
        Listing listing;
        try {
            box_.setFilename(QFile::decodeName(QByteArray::fromStdString(path())));
        } catch (const quill::Error& e) {
            listing.error = MessageOf(e);
            return listing;
        }
        const EntryList& entries = box_.Entries();
        listing.rows.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const EntryList::Compact& c = entries.at(i);
            Row row;
            row.name = entries.name(i).toStdString();
            row.size = c.uncompressedSize;
            row.packed = c.compressedSize;
            row.dosDateTime = (uint32_t(c.dosDate) << 16) | c.dosTime;
            row.crc = c.crc;
            row.flags = RowHasCrc;
            if (row.name.empty() || row.name.back() == '/')
                row.flags |= RowFolder;
            if (c.flag & 1)
                row.flags |= RowEncrypted;
            row.index = static_cast<uint32_t>(i);
            listing.rows.push_back(std::move(row));
        }
        return listing;
    }

    Report extract(const std::vector<uint32_t>& indexes, const ExtractOptions& options, Observer& observer) override
    {
        Report report;
        report.kind = Kind::Zip;
        if (!ensureListed(observer, report))
            return report;
        std::vector<uint32_t> asked = Asked(indexes);
        password_ = options.password;
        runExtract(asked, options, observer, report);
        // The first encrypted entry met without a password: ask once, then try those again.
        if (password_.empty() && report.count(Outcome::NoPassword) > 0) {
            std::vector<uint32_t> again;
            for (const EntryResult& r : report.results)
                if (r.outcome == Outcome::NoPassword)
                    again.push_back(r.index);
            const std::optional<std::string> given = observer.askPassword(nameOf(again.front()));
            if (given && !given->empty()) {
                password_ = *given;
                Report second;
                runExtract(again, options, observer, second);
                // Each entry tried again takes its new outcome; those now done are counted.
                std::unordered_map<uint32_t, EntryResult*> notDone;
                for (EntryResult& r : second.results)
                    notDone.emplace(r.index, &r);
                std::vector<EntryResult> kept;
                kept.reserve(report.results.size());
                for (EntryResult& r : report.results) {
                    if (r.outcome != Outcome::NoPassword) {
                        kept.push_back(std::move(r));
                    } else if (const auto it = notDone.find(r.index); it != notDone.end()) {
                        kept.push_back(std::move(*it->second));
                    } else {
                        ++report.doneUnlisted;
                    }
                }
                report.results = std::move(kept);
                if (!second.error.empty())
                    report.error = second.error;
            }
        }
        return report;
    }

    Report add(const std::vector<std::string>& files, const AddOptions& options, Observer& observer) override
    {
        Report report;
        if (!listed_) {
            const Listing ignored = list(observer);
            listed_ = true;
        }
        QStringList names;
        for (const std::string& f : files)
            names << QFile::decodeName(QByteArray::fromStdString(f));
        bool stopped = false;
        box_.setStopCheck([&observer, &stopped] { return stopped = observer.stopRequested(); });
        try {
            box_.Add(names, static_cast<ZipAction>(options.action), options.storePaths, options.recurse, options.dos83,
                static_cast<ZipLevel>(std::clamp(options.level, 0, 9)));
            // One result per file found; those a stop left out say so.
            const auto& results = box_.LastResults();
            for (size_t i = 0; i < results.size(); ++i) {
                const Quillbox::EntryOutcome& o = results[i];
                report.results.push_back(EntryResult { static_cast<uint32_t>(o.Index - 1), o.File.toStdString(),
                    OutcomeOf(o.Result.status), DetailOf(o.Result) });
            }
            if (stopped)
                report.results.push_back(EntryResult { static_cast<uint32_t>(results.size()), "(fichiers suivants)",
                    Outcome::Stopped, "ils n'ont pas été ajoutés" });
            if (report.results.empty() && !names.isEmpty())
                report.error = "Aucun fichier n'a été ajouté à l'archive.";
        } catch (const quill::Error& e) {
            // Nothing was written.
            report.error = MessageOf(e);
            report.failure = std::current_exception();
        }
        box_.setStopCheck({});
        return report;
    }

    Report remove(const std::vector<uint32_t>& indexes, Observer& observer) override
    {
        Report report;
        if (!ensureListed(observer, report))
            return report;
        QList<qint32> chosen;
        std::vector<EntryResult> missing;
        // Names are taken now: the list is read again once the entries are gone.
        std::unordered_map<uint32_t, std::string> names;
        for (uint32_t i : indexes) {
            if (i < box_.Entries().size()) {
                chosen << static_cast<qint32>(i + 1);
                names.emplace(i, nameOf(i));
            } else {
                missing.push_back(EntryResult { i, {}, Outcome::NotFound, {} });
            }
        }
        box_.setStopCheck([&observer] { return observer.stopRequested(); });
        try {
            box_.DeleteEntries(chosen);
            std::unordered_map<uint32_t, bool> answered;
            for (const Quillbox::EntryOutcome& o : box_.LastResults()) {
                const auto index = static_cast<uint32_t>(o.Index - 1);
                report.results.push_back(
                    EntryResult { index, names[index], OutcomeOf(o.Result.status), DetailOf(o.Result) });
                answered[index] = true;
            }
            // Entries a stop left out.
            for (qint32 c : chosen) {
                const auto index = static_cast<uint32_t>(c - 1);
                if (!answered[index]) {
                    report.results.push_back(EntryResult { index, names[index], Outcome::Stopped, {} });
                    answered[index] = true;
                }
            }
        } catch (const quill::Error& e) {
            report.error = MessageOf(e);
            report.results.clear();
        }
        box_.setStopCheck({});
        report.results.insert(report.results.end(), missing.begin(), missing.end());
        return report;
    }

private:
    bool ensureListed(Observer& observer, Report& report)
    {
        if (listed_)
            return true;
        const Listing listing = list(observer);
        if (!listing.error.empty()) {
            report.error = listing.error;
            return false;
        }
        listed_ = true;
        return true;
    }

    std::vector<uint32_t> Asked(const std::vector<uint32_t>& indexes) const
    {
        if (!indexes.empty())
            return indexes;
        std::vector<uint32_t> all(box_.Entries().size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = static_cast<uint32_t>(i);
        return all;
    }

    std::string nameOf(uint32_t index) const
    {
        return index < box_.Entries().size() ? box_.Entries().name(index).toStdString() : std::string();
    }

    EntryResult resultOf(const Quillbox::EntryOutcome& o) const
    {
        const auto index = static_cast<uint32_t>(o.Index - 1);
        return EntryResult { index, nameOf(index), OutcomeOf(o.Result.status), DetailOf(o.Result) };
    }

    // Extracts the entries asked for: report gets a result for each entry not done (in the order
    // asked) and the count of those done, so that a million entries cost no list of successes.
    void runExtract(
        const std::vector<uint32_t>& asked, const ExtractOptions& options, Observer& observer, Report& report)
    {
        const size_t listed = box_.Entries().size();
        // Each entry once, in the order asked for, as the control works on them.
        std::vector<bool> seen(listed, false);
        QList<qint32> chosen;
        for (uint32_t i : asked)
            if (i < listed && !seen[i]) {
                seen[i] = true;
                chosen << static_cast<qint32>(i + 1);
            }
        size_t position = 0;
        const size_t total = static_cast<size_t>(chosen.size());
        QMetaObject::Connection progress = QObject::connect(&box_, &Quillbox::OnUnzipProgress,
            [&](qint16, const QString& name) { observer.entryStarted(position++, total, name.toStdString()); });
        // Only a run that reached its end event has results of its own: one refused before it
        // started (busy, no such folder) leaves those of another run in place.
        bool ran = false;
        QMetaObject::Connection complete
            = QObject::connect(&box_, &Quillbox::OnUnzipComplete, [&ran](qint32) { ran = true; });
        box_.setStopCheck([&observer] { return observer.stopRequested(); });
        box_.setPassword(password_);
        // "Skip older" keeps an existing file that is not older than the entry.
        const auto action = static_cast<ZipAction>(options.skipOlder ? -1 : 0);
        const QString dest = QFile::decodeName(QByteArray::fromStdString(options.destination));
        try {
            box_.ExtractEntries(chosen, action, options.usePaths, options.overwrite, dest);
        } catch (const quill::Error& e) {
            report.error = MessageOf(e);
        }
        QObject::disconnect(progress);
        QObject::disconnect(complete);
        box_.setStopCheck({});
        // The control keeps only what it did not extract as asked; the others of the first
        // LastWorked() entries were done, and those after them were left out by a stop.
        static const std::vector<Quillbox::EntryOutcome> none;
        const auto& results = ran ? box_.LastResults() : none;
        const size_t worked = ran ? box_.LastWorked() : 0;
        size_t k = 0;
        size_t at = 0; // among the entries worked on, each once
        // What each entry asked for became: a result listed, counted as done, or left out.
        constexpr int32_t kUnseen = -1, kCounted = -2, kLeftOut = -3;
        std::vector<int32_t> answer(listed, kUnseen);
        for (uint32_t i : asked) {
            if (i >= listed) {
                report.results.push_back(EntryResult { i, {}, Outcome::NotFound, {} });
                continue;
            }
            if (answer[i] == kUnseen) {
                if (k < results.size() && results[k].Index == static_cast<qint32>(i + 1)) {
                    answer[i] = static_cast<int32_t>(report.results.size());
                    report.results.push_back(resultOf(results[k++]));
                } else if (at < worked) {
                    answer[i] = kCounted;
                    ++report.doneUnlisted;
                } else {
                    answer[i] = kLeftOut;
                    report.results.push_back(EntryResult { i, nameOf(i), Outcome::Stopped, {} });
                }
                ++at;
            } else if (answer[i] == kCounted) {
                ++report.doneUnlisted; // asked for twice: the same answer twice
            } else if (answer[i] == kLeftOut) {
                report.results.push_back(EntryResult { i, nameOf(i), Outcome::Stopped, {} });
            } else {
                EntryResult same = report.results[static_cast<size_t>(answer[i])];
                report.results.push_back(std::move(same));
            }
        }
    }

    std::unique_ptr<Quillbox> own_;
    Quillbox& box_;
    bool listed_ = false;
    std::string password_;
};

} // namespace

std::unique_ptr<OpenArchive> OpenZip(const std::string& path)
{
    return std::make_unique<ZipArchive>(path);
}

std::unique_ptr<OpenArchive> OpenZipOn(Quillbox& control)
{
    return std::make_unique<ZipArchive>(control);
}

} // namespace quill::archive
