#include "manager/view.h"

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
#include <cstring>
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

// One row to view: the file it becomes below the temporary folder, and how to extract it.
struct ViewItem {
    QString shownName; // the row's text
    QString relative; // below the temporary folder, "/"-separated
    qint32 zipIndex = 0; // ZIP: the 1-based entry index
    ecFileItem* cabItem = nullptr; // cabinet: the file of the bound cabinet
};

// The parts of an outside name as a relative path, or an error when the name would leave the
// folder it is written to.
QString SafeRelative(const QString& name)
{
    const std::optional<quill::SafeName> safe = quill::SplitSafeName(name.toStdString());
    if (!safe || safe->isFolder)
        throw quill::Error(quill::err::BadFileName, kSource, "Nom de fichier refusé : " + name.toStdString());
    QStringList parts;
    for (const std::string& p : safe->parts)
        parts.append(QString::fromStdString(p));
    return parts.join(QLatin1Char('/'));
}

ViewItem ItemOfRow(const ArchiveContext& context, int row)
{
    ViewItem item;
    item.shownName = context.list->text(row, 1);
    if (Module1.ArchiveType == ArchiveZip) {
        item.zipIndex = context.list->tag(row);
        const ZipFileEntry& entry = context.zipCtl->GetEntry(item.zipIndex);
        // Extracted without its folder: only the last part of its name.
        item.relative = SafeRelative(Quillbox::ParseFilename(entry.Filename));
    } else {
        item.cabItem = &cabview::CabItemForRow(context, row);
        // The cabinet extractor keeps the stored folders below the destination.
        item.relative = SafeRelative(item.cabItem->CabItemName());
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
            "Impossible de supprimer " + path.toStdString() + " : " + std::strerror(errno));
}

// Extracts the cabinet files into folder, marking only them; no mark survives.
void ExtractCabItems(const ArchiveContext& context, const QList<ecFileItem*>& items, const QString& folder)
{
    ecFileList& list = context.cabExtractor->CabFileList();
    struct ClearMarks {
        ecFileList& list;
        ~ClearMarks() { list.ClearMarks(); }
    } clear { list };
    list.ClearMarks();
    for (ecFileItem* item : items)
        item->setExtractMark(true);
    context.cabExtractor->ExtractMarked(folder);
}

void OpenInTemp(const ViewItem& item, const QString& path)
{
    if (quill::shell::OpenFile(path) == quill::shell::OpenResult::NoAssociation)
        ShowAssoc(item.shownName, path);
}

// A private folder of its own below T for an entry whose file name another selected entry
// shares, so that each opens its own data.
QString OwnFolder(const QString& T, qint32 zipIndex)
{
    const QString folder = T + QStringLiteral("vue-%1/").arg(zipIndex);
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw quill::Error(quill::err::PathFileAccess, kSource,
            "Impossible de créer " + folder.toStdString() + " : " + std::strerror(errno));
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw quill::Error(quill::err::PathFileAccess, kSource, folder.toStdString() + " n'est pas un dossier privé");
    return folder;
}

// Extracts the ZIP entries of items below T (replacing older copies) through the archive layer,
// reports the entries that could not be written, and opens the others.
void ViewZipItems(const ArchiveContext& context, const QList<ViewItem>& items, const QString& T)
{
    quill::archive::OpenArchive* archive = context.archive();
    if (!archive)
        return;
    QHash<QString, int> uses;
    for (const ViewItem& item : items)
        ++uses[item.relative];
    quill::archive::ExtractOptions options;
    options.overwrite = true;
    options.usePaths = false;
    WindowObserver observer(context.window);
    quill::archive::Report all;
    QStringList paths;
    // The entries of distinct names in one job, straight into T.
    std::vector<uint32_t> shared;
    for (const ViewItem& item : items)
        if (uses.value(item.relative) == 1)
            shared.push_back(static_cast<uint32_t>(item.zipIndex - 1));
    if (!shared.empty()) {
        options.destination = QFile::encodeName(T).toStdString();
        all = archive->extract(shared, options, observer);
    }
    for (const ViewItem& item : items) {
        QString folder = T;
        if (uses.value(item.relative) > 1) {
            folder = OwnFolder(T, item.zipIndex);
            options.destination = QFile::encodeName(folder).toStdString();
            const quill::archive::Report one
                = archive->extract({ static_cast<uint32_t>(item.zipIndex - 1) }, options, observer);
            all.results.insert(all.results.end(), one.results.begin(), one.results.end());
            if (all.error.empty())
                all.error = one.error;
        }
        paths.append(folder + item.relative);
    }
    ShowReport(context.window, all, QStringLiteral("Visualiser"));
    for (const QString& path : paths)
        if (IsRegularFile(path))
            HyperJump(path);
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
    for (int row : rows)
        items.append(ItemOfRow(context, row));

    if (Module1.ArchiveType == ArchiveZip) {
        ViewZipItems(context, items, T);
        return;
    }

    // A cabinet: every selected file is extracted, the last selected one is opened.
    QList<ecFileItem*> files;
    for (const ViewItem& item : items)
        files.append(item.cabItem);
    ExtractCabItems(context, files, T);
    const ViewItem& last = items.last();
    OpenInTemp(last, T + last.relative);
}

void lvwArchive_DblClick(const ArchiveContext& context)
{
    if (Module1.ArchiveType > ArchiveCab)
        return;
    try {
        const QString T = GetTempDir();
        ArchiveList* list = context.list;
        // Each selected row extracts and opens its own entry only.
        for (int row : list->selectedRows()) {
            if (Module1.ArchiveType != ArchiveZip && Module1.ArchiveType != ArchiveCab)
                break;
            const ViewItem item = ItemOfRow(context, row);
            const QString path = T + item.relative;
            if (OldCopyAt(path)) {
                const Answer answer = MsgBox(context.window,
                    QStringLiteral("Supprimer l'ancien fichier ") + item.shownName
                        + QStringLiteral(" ?\nDans le dossier ") + T + QStringLiteral(" Confirmez ?"),
                    QStringLiteral("Fichier existant dans le dossier ") + T, Icon::Question, Buttons::YesNo, 2);
                if (answer == Answer::Yes)
                    RemoveOldCopy(path);
            }
            if (Module1.ArchiveType == ArchiveZip) {
                // Without overwrite: after No the copy already there is the one opened.
                QString F = T;
                F.chop(1);
                context.zipCtl->ExtractEntries({ item.zipIndex }, zipDefault, false, false, F);
            } else {
                ExtractCabItems(context, { item.cabItem }, T);
            }
            if (!IsRegularFile(path))
                throw quill::Error(quill::err::FileNotFound, kSource, "Fichier non extrait : " + path.toStdString());
            OpenInTemp(item, path);
        }
    } catch (const std::exception&) {
        MsgBox(context.window, QStringLiteral("Erreur lors de l'ouverture du fichier !"), QStringLiteral("Erreur"),
            Icon::Critical);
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
