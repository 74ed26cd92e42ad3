#include "manager/view.h"

#include "archive/reporttext.h"
#include "archive/systemreason.h"
#include "common/error.h"
#include "common/safepath.h"
#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/assoc.h"
#include "manager/cabview.h"
#include "manager/module1.h"
#include "manager/reportbox.h"
#include "platform/cabinet/ecextract.h"
#include "platform/shell/launcher.h"
#include "platform/ui/ui.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QUrl>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using quill::ui::Answer;
using quill::ui::Buttons;
using quill::ui::Icon;
using quill::ui::MsgBox;

namespace
{

constexpr const char* kSource = "Visualiser";

view::AssocShower& assocShower()
{
    static view::AssocShower shower;
    return shower;
}

void ShowAssoc(const QString& name, const QString& path)
{
    if (assocShower())
        assocShower()(name, path);
    else
        Assoc::ShowFor(name, path);
}

// One row to view: the entry it names and the file it becomes.
struct ViewItem {
    QString shownName; // the row's text
    QString entryName; // the entry's whole stored name, as reports name it
    uint32_t index = 0; // the entry's position in the open archive (the row's tag - 1)
    QString relative; // below its folder, "/"-separated; empty when the name is refused
    QString folder; // where it is extracted, ending in "/"
};

bool IsZip()
{
    return Module1.ArchiveType == ArchiveZip;
}

// The parts of an outside name as a relative path; empty when the name would leave the folder it
// is written to (the archive layer refuses it too).
QString SafeRelative(const QString& name)
{
    const std::optional<quill::SafeName> safe = quill::SplitSafeName(name.toStdString());
    if (!safe || safe->isFolder)
        return QString();
    QStringList parts;
    for (const std::string& p : safe->parts)
        parts.append(QString::fromStdString(p));
    return parts.join(QLatin1Char('/'));
}

ViewItem ItemOfRow(const ArchiveContext& context, int row, const QString& T)
{
    ViewItem item;
    item.shownName = context.list->text(row, 1);
    item.folder = T;
    const qint32 tag = context.list->tag(row);
    if (tag < 1)
        throw quill::Error(quill::err::SubscriptOutOfRange, kSource, "Ligne sans entrée");
    item.index = static_cast<uint32_t>(tag - 1);
    if (IsZip()) {
        item.entryName = context.zipCtl->GetEntry(tag).Filename;
        // Extracted without its folder: only the last part of its name.
        item.relative = SafeRelative(Quillbox::ParseFilename(item.entryName));
    } else {
        // A cabinet file keeps its stored folders below the destination.
        item.entryName = cabview::CabItemForRow(context, row).CabItemName();
        item.relative = SafeRelative(item.entryName);
    }
    return item;
}

// True when something that is not a folder stands at path (a link counts, and is not followed).
bool OldCopyAt(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveOldCopy(const QString& path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        throw quill::Error(quill::err::PermissionDenied, kSource,
            "Impossible de supprimer " + path.toStdString() + " : " + quill::archive::SystemReason(errno));
}

void OpenInTemp(const ViewItem& item, const QString& path)
{
    if (quill::shell::OpenFile(path) == quill::shell::OpenResult::NoAssociation)
        ShowAssoc(item.shownName, path);
}

// A private folder of its own below T for an entry whose file name another selected entry
// shares, so that each opens its own data.
QString OwnFolder(const QString& T, uint32_t index)
{
    const QString folder = T + QStringLiteral("vue-%1/").arg(qulonglong(index) + 1);
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw quill::Error(quill::err::PathFileAccess, kSource,
            "Impossible de créer " + folder.toStdString() + " : " + quill::archive::SystemReason(errno));
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw quill::Error(quill::err::PathFileAccess, kSource, folder.toStdString() + " n'est pas un dossier privé");
    return folder;
}

// The window's side of the jobs of one command: the password typed at the first question goes
// on to the command's later jobs, so it is asked once.
class ViewObserver : public WindowObserver
{
public:
    using WindowObserver::WindowObserver;
    std::optional<std::string> askPassword(const std::string& entryName) override
    {
        std::optional<std::string> typed = WindowObserver::askPassword(entryName);
        if (typed)
            given = *typed;
        return typed;
    }
    std::string given;
};

// Extracts the items through the archive layer, each into its own folder (one job per folder),
// replacing existing copies when overwrite is set. A refused name is reported without a job.
quill::archive::Report ExtractItems(const ArchiveContext& context, const QList<ViewItem>& items, bool overwrite)
{
    using quill::archive::Report;
    Report all;
    all.kind = IsZip() ? quill::archive::Kind::Zip : quill::archive::Kind::Cab;
    quill::archive::OpenArchive* archive = context.archive();
    if (!archive) {
        all.error = "Aucune archive ouverte.";
        return all;
    }
    // The entries of each folder, the folders in the order first met.
    QStringList folders;
    QHash<QString, std::vector<uint32_t>> byFolder;
    for (const ViewItem& item : items) {
        if (item.relative.isEmpty())
            continue;
        auto it = byFolder.find(item.folder);
        if (it == byFolder.end()) {
            folders.append(item.folder);
            it = byFolder.insert(item.folder, {});
        }
        it->push_back(item.index);
    }
    quill::archive::ExtractOptions options;
    options.overwrite = overwrite;
    options.usePaths = !IsZip();
    ViewObserver observer(context.window);
    for (const QString& folder : folders) {
        options.destination = QFile::encodeName(folder).toStdString();
        const Report one = archive->extract(byFolder.value(folder), options, observer);
        all.results.insert(all.results.end(), one.results.begin(), one.results.end());
        all.doneUnlisted += one.doneUnlisted;
        if (all.error.empty())
            all.error = one.error;
        if (!observer.given.empty())
            options.password = observer.given;
    }
    for (const ViewItem& item : items)
        if (item.relative.isEmpty())
            all.results.push_back(
                { item.index, item.entryName.toStdString(), quill::archive::Outcome::RefusedName, {} });
    return all;
}

} // namespace

namespace view
{

void SetAssocShower(AssocShower shower)
{
    assocShower() = std::move(shower);
}

void mnuView_Click(const ArchiveContext& context)
{
    const QString T = GetTempDir();
    ArchiveList* list = context.list;
    const QList<int> rows = list->selectedRows();
    if (rows.isEmpty())
        return;
    if (Module1.ArchiveType != ArchiveZip && Module1.ArchiveType != ArchiveCab)
        return;

    QList<ViewItem> items;
    QHash<QString, int> uses;
    for (int row : rows) {
        items.append(ItemOfRow(context, row, T));
        ++uses[items.last().relative];
    }
    // Entries that share a file name each go to a private folder of their own, so that each opens
    // its own data; the others straight into T.
    for (ViewItem& item : items)
        if (!item.relative.isEmpty() && uses.value(item.relative) > 1)
            item.folder = OwnFolder(T, item.index);

    const quill::archive::Report report = ExtractItems(context, items, true);
    ShowReport(context.window, report, QStringLiteral("Visualiser"));

    if (IsZip()) {
        // Every file written is opened; a missing association is not reported here.
        for (const ViewItem& item : items)
            if (!item.relative.isEmpty() && IsRegularFile(item.folder + item.relative))
                HyperJump(item.folder + item.relative);
        return;
    }
    // A cabinet: every selected file is extracted, the last selected one is opened.
    const ViewItem& last = items.last();
    if (!last.relative.isEmpty() && IsRegularFile(last.folder + last.relative))
        OpenInTemp(last, last.folder + last.relative);
}

void lvwArchive_DblClick(const ArchiveContext& context)
{
    if (Module1.ArchiveType > ArchiveCab)
        return;
    QString why; // what the failure box adds to its text: which entry and why
    try {
        const QString T = GetTempDir();
        ArchiveList* list = context.list;
        // Each selected row extracts and opens its own entry only.
        for (int row : list->selectedRows()) {
            if (Module1.ArchiveType != ArchiveZip && Module1.ArchiveType != ArchiveCab)
                break;
            const ViewItem item = ItemOfRow(context, row, T);
            const QString path = T + item.relative;
            if (!item.relative.isEmpty() && OldCopyAt(path)) {
                const Answer answer = MsgBox(context.window,
                    QStringLiteral("Supprimer l'ancien fichier ") + item.shownName
                        + QStringLiteral(" ?\nDans le dossier ") + T + QStringLiteral(" Confirmez ?"),
                    QStringLiteral("Fichier existant dans le dossier ") + T, Icon::Question, Buttons::YesNo, 2);
                if (answer == Answer::Yes)
                    RemoveOldCopy(path);
            }
            // Without overwrite: after No the copy already there is the one opened.
            quill::archive::Report report = ExtractItems(context, { item }, false);
            std::erase_if(report.results,
                [](const quill::archive::EntryResult& r) { return r.outcome == quill::archive::Outcome::Kept; });
            why = quill::archive::ReportText(report);
            if (!why.isEmpty() || !IsRegularFile(path))
                throw quill::Error(quill::err::FileNotFound, kSource, "Fichier non extrait : " + path.toStdString());
            OpenInTemp(item, path);
        }
    } catch (const std::exception&) {
        QString text = QStringLiteral("Erreur lors de l'ouverture du fichier !");
        if (!why.isEmpty())
            text += QStringLiteral("\n\n") + why;
        MsgBox(context.window, text, QStringLiteral("Erreur"), Icon::Critical);
    }
}

} // namespace view

void HyperJump(const QString& URL)
{
    if (URL.startsWith(QLatin1Char('/')))
        quill::shell::OpenFile(URL);
    else
        quill::ui::OpenUrl(QUrl(URL));
}
