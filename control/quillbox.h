#pragma once
// Quillbox: the ZIP archive control. Holds the path of one archive, lists its entries by walking
// the local file headers, and raises OnArchiveUpdate each time the list was rebuilt.

#include "control/aside.h"
#include "control/entrylist.h"
#include "control/zipfileentry.h"
#include "platform/zipit/zipengine.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

enum ZipAction : qint16 { zipDefault = 1, zipFreshen = 2, zipUpdate = 3 };

enum ZipLevel : qint16 {
    zipStore = 0,
    zipLevel1 = 1,
    zipSuperFast = 2,
    zipFast = 3,
    zipLevel4 = 4,
    zipNormal = 5,
    zipLevel6 = 6,
    zipLevel7 = 7,
    zipLevel8 = 8,
    zipMax = 9
};

class Quillbox : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Filename READ Filename WRITE setFilename)

public:
    explicit Quillbox(QObject* parent = nullptr);
    ~Quillbox() override;

    QString Filename() const { return m_filename; }
    // Stores the path, reads the archive, then raises OnArchiveUpdate. Refused (Busy, the path
    // left as it was) while a read or an operation runs.
    void setFilename(const QString& path);

    // Rebuilds the entry list from the archive; the number of entries, blank records included.
    // A long walk lets the event loop run now and then (repaints and timers, no input), so a
    // host may see its events then; a Read started meanwhile, or while an add or delete runs,
    // raises quill::Error (Busy).
    qint32 Read();
    qint32 GetEntryNum() const { return static_cast<qint32>(colEntries.size()); }
    // The entry at the 1-based index; throws quill::Error outside 1..GetEntryNum().
    const ZipFileEntry& GetEntry(qint32 Index) const;
    // The listed entries as the walk kept them (no record built per entry).
    const quill::EntryList& Entries() const { return colEntries; }

    static QString ParsePath(const QString& Path);
    static QString ParseFilename(const QString& Path);
    static QString ConvertBytesToString(qint64 Bytes);

    // The date text of an entry: the locale's short date, a blank and its long time (time
    // left out at midnight).
    static QString FormatEntryDate(const QDateTime& when);

    // Adds the files of Files (paths, the last part possibly a wildcard pattern; a folder adds
    // its files) through the ZIP engine, one call per file. Returns the number added. A folder
    // that does not exist raises quill::Error before any event.
    qint32 Add(const QStringList& Files, ZipAction Action, bool StorePathInfo, bool RecurseSubFolders, bool UseDOS83,
        ZipLevel CompressionLevel);
    // Extracts every entry whose name without folder matches a pattern of Files (without regard
    // to case) below Path. Returns the number extracted.
    qint32 Extract(const QStringList& Files, ZipAction Action, bool UsePathInfo, bool Overwrite, const QString& Path);
    // Deletes every entry whose name without folder matches a pattern of Files. Returns the
    // number deleted.
    qint32 Delete(const QStringList& Files);
    // The same for entries the user chose one by one: exactly the entries at these 1-based
    // indexes. An index outside the list raises quill::Error before any event.
    qint32 ExtractEntries(
        const QList<qint32>& Indexes, ZipAction Action, bool UsePathInfo, bool Overwrite, const QString& Path);
    qint32 DeleteEntries(const QList<qint32>& Indexes);
    // The entries (0-based list positions) whose name without folder matches a pattern of Files,
    // as Extract and Delete choose them.
    std::vector<size_t> EntriesMatching(const QStringList& Files) const { return MatchEntries(Files, true); }

    // What became of each entry the last deletion worked on (1-based list indexes, in the order
    // worked on), or of each file the last addition worked on (File, and its 1-based rank among
    // the files found). An extraction keeps only the entries it did not extract as asked (an
    // archive may hold a million entries): the others among the first LastWorked() were done.
    // Entries left out after a stop have no result.
    struct EntryOutcome {
        qint32 Index;
        quill::ZipResult Result;
        QString File = {};
    };
    const std::vector<EntryOutcome>& LastResults() const { return m_results; }
    // How many entries or files the last operation worked on before it ended or was stopped.
    size_t LastWorked() const { return m_worked; }
    // The password extractions try on encrypted entries (empty: none).
    void setPassword(const std::string& password) { m_password = password; }
    // Asked before each entry of an extraction, addition or deletion; true stops the loop there.
    void setStopCheck(std::function<bool()> stop) { m_stop = std::move(stop); }
    // Throws quill::Error when writing the archive would drop or change an entry the list shows
    // and that is not among removing (0-based list positions): the central directory, from which
    // the archive is rewritten, does not name it or names it otherwise. (Entries the directory
    // names beyond what the list shows are kept by a write.)
    void CheckWritable(const std::vector<size_t>& removing) const;
    // Throws quill::Error when the last read ended on a cut entry: what follows it is not listed,
    // and a rewrite would carry it on unseen (and the list read after the change end the same way).
    void CheckListedWhole() const;

    // The engine the operations call (not owned); nullptr goes back to the built-in one.
    void setEngine(quill::ZipEngine* engine) { m_engine = engine; }

Q_SIGNALS:
    void OnArchiveUpdate();
    void OnZipProgress(qint16 Percentage, const QString& Filename);
    void OnZipComplete(qint32 Successful);
    void OnUnzipProgress(qint16 Percentage, const QString& Filename);
    void OnUnzipComplete(qint32 Successful);
    void OnDeleteProgress(qint16 Percentage, const QString& Filename);
    void OnDeleteComplete(qint32 Successful);

private:
    // The entries an operation works on, chosen before the loop: the list they were chosen from
    // is kept, as the host may re-read the list while the operation yields. Compact (a position
    // and a rank per entry): the reference and the name are made when the entry's turn comes.
    struct Targets {
        std::shared_ptr<const quill::EntryList::Data> data;
        std::vector<uint32_t> entries; // 0-based positions in data
        std::vector<int32_t> occurrence; // rank among the entries stored under the same name

        size_t size() const { return entries.size(); }
        quill::EntryRef ref(size_t k) const;
        QString shownName(size_t k) const; // the name without folder, for the progress events
        qint32 index(size_t k) const { return static_cast<qint32>(entries[k] + 1); } // 1-based
        // The larger of the entry's packed and unpacked sizes, as listed.
        uint64_t listedSize(size_t k) const;
    };

    QStringList ExpandFileList(const QStringList& Files) const;
    std::vector<size_t> MatchEntries(const QStringList& Files, bool eachEntryOnce) const;
    std::vector<size_t> CheckedIndexes(const QList<qint32>& Indexes) const;
    Targets TargetsOf(const std::vector<size_t>& entries) const;
    // The targets of a deletion, once the archive was found safe to rewrite without them.
    Targets CheckedTargets(const std::vector<size_t>& entries) const;
    qint32 RunExtract(const Targets& targets, qint32 action, bool usePathInfo, bool overwrite, const QString& path);
    qint32 RunDelete(const Targets& targets);
    // One archive-changing loop (add or delete): the engine calls staged in one batch, the
    // progress and completion events, the re-read when something changed, and an error when
    // the archive could not be written.
    using ProgressSignal = void (Quillbox::*)(qint16, const QString&);
    using CompleteSignal = void (Quillbox::*)(qint32);
    // follow, when given, makes the list of the archive written from the one before instead of
    // reading it again; false when it cannot.
    qint32 RunChange(const std::string& archive, size_t n, ProgressSignal progress, CompleteSignal complete,
        const std::function<QString(size_t)>& shownName, const std::function<bool(quill::ZipEngine&, size_t)>& call,
        const std::function<bool()>& follow = {});
    // After a deletion: the list of the archive written, made from the list and the engine's
    // account of where the kept entries went, when the list was the whole archive the engine
    // rewrote. False (nothing changed) otherwise.
    bool FollowRemoval();
    quill::ZipEngine& Engine();
    // Runs work to its end while the window's event loop keeps turning (repaints and timers, no
    // input): on a worker thread when called on the application's thread, directly otherwise.
    // An exception thrown by work is thrown again here.
    void RunAside(const std::function<void()>& work);
    // The application's thread, with an event loop to turn: long steps may let the window run.
    static bool MayYield();
    // Throws quill::Error (Busy) while a read, or an operation other than the one re-reading the
    // list it changed, runs: events handled while either yields start nothing nested.
    void CheckIdle() const;

    QString m_filename;
    quill::EntryList colEntries;
    quill::ZipEngine* m_engine = nullptr;
    std::unique_ptr<quill::ZipEngine> m_ownEngine;
    bool m_busy = false; // an add, extract or delete is running
    bool m_reading = false; // Read is walking the archive
    bool m_ownRead = false; // the read that follows an add or delete, inside that operation
    bool m_listCut = false; // the last Read ended on a cut entry: the list is not the whole archive
    std::optional<quill::FileStamp> m_listed; // the archive file as the list shows it
    std::vector<EntryOutcome> m_results;
    size_t m_worked = 0;
    std::string m_password;
    std::function<bool()> m_stop;
    quill::AsideRunner m_aside;
};
