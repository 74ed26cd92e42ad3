#include "stubs/unpakkerzip/form1zip.h"

#include "common/error.h"

#include "common/safepath.h"
#include "control/quillbox.h"
#include "platform/ui/ui.h"
#include "platform/zipit/zipengine.h"

#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QStyle>
#include <QTreeWidget>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

namespace unpakkerzip
{

// The built-in engine, with a note of every entry it could not extract and where it was to go.
class RecordingEngine : public quill::ZipEngine
{
public:
    struct Failure {
        std::string entryName;
        std::string destFolder;
        int error = 0; // the system's error left by the failed call
    };

    void BeginBatch(const std::string& archive) override { inner_->BeginBatch(archive); }
    bool CommitBatch(std::string* why) override { return inner_->CommitBatch(why); }
    void AbandonBatch() override { inner_->AbandonBatch(); }
    std::string ArchiveError() const override { return inner_->ArchiveError(); }
    int16_t AddFile(const std::string& archive, const std::string& file, int32_t storePathInfo, int32_t useDos83,
        int32_t action, int32_t level) override
    {
        return inner_->AddFile(archive, file, storePathInfo, useDos83, action, level);
    }
    int16_t ExtractFile(const std::string& archive, const std::string& entryName, const std::string& destFolder,
        int32_t usePathInfo, int32_t overwrite, int32_t action, int32_t occurrence) override
    {
        errno = 0;
        const int16_t done
            = inner_->ExtractFile(archive, entryName, destFolder, usePathInfo, overwrite, action, occurrence);
        if (!done)
            failures.push_back({ entryName, destFolder, errno });
        return done;
    }
    int16_t DeleteFile(const std::string& archive, const std::string& entryName, int32_t occurrence) override
    {
        return inner_->DeleteFile(archive, entryName, occurrence);
    }

    std::vector<Failure> failures;

private:
    std::unique_ptr<quill::ZipEngine> inner_ = quill::CreateLibzipEngine();
};

namespace
{

// Why an entry was not written, as far as the folder and its name tell.
QString FailureReason(const RecordingEngine::Failure& f)
{
    // Errors of the writing side (a full disk, a read-only folder) say it best themselves.
    switch (f.error) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EIO:
        return QStringLiteral("écriture impossible (") + QString::fromLocal8Bit(std::strerror(f.error))
            + QLatin1Char(')');
    default:
        break;
    }
    const std::optional<quill::SafeName> safe = quill::SplitSafeName(f.entryName);
    if (!safe)
        return QStringLiteral("nom refusé, il sortirait du dossier de destination");
    const std::string target = (f.destFolder.empty() ? std::string(".") : f.destFolder) + "/" + safe->parts.back();
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0)
        return S_ISREG(st.st_mode)
            ? QStringLiteral("un fichier de ce nom existe déjà dans le dossier, il n'est pas remplacé")
            : QStringLiteral("un dossier ou un lien porte déjà ce nom dans le dossier");
    return QStringLiteral("lien, données endommagées ou méthode de compression non prise en charge");
}

// A size with the pattern "###,###": digits in groups, and nothing at all for 0.
QString groupedSize(quint64 size)
{
    return size == 0 ? QString() : QLocale().toString(size);
}

} // namespace

Form1::Form1(const QString& ownPath, QWidget* parent)
    : unpakker::Form1(ownPath, parent)
{
    designClientHeight_ = 1740;
    setFixedSize(tw(4965), tw(designClientHeight_));
    place(Status, 0, 1080, 4935, 255);
    place(List1, 0, 1320, 4935, 1620);
    place(PG, 0, 1365, 4965, 375);
    place(Coll, 1920, 1680, 1215, 450);

    zipCtl = new Quillbox(this);
    zipCtl->setObjectName(QStringLiteral("zipCtl"));
    engine_ = std::make_unique<RecordingEngine>();
    zipCtl->setEngine(engine_.get());
    connect(zipCtl, &Quillbox::OnArchiveUpdate, this, &Form1::zipCtl_OnArchiveUpdate);

    iglIcons = style()->standardIcon(QStyle::SP_FileIcon);
    lvwArchive = new QTreeWidget(this);
    lvwArchive->setObjectName(QStringLiteral("lvwArchive"));
    lvwArchive->setRootIsDecorated(false);
    lvwArchive->setHeaderLabels({ QStringLiteral("Fichier"), QStringLiteral("Date/Heure"), QStringLiteral("Taille"),
        QStringLiteral("Compression"), QStringLiteral("Taux"), QStringLiteral("Chemin") });
    place(lvwArchive, 0, 3120, 4935, 1935);
    lvwArchive->hide();
}

Form1::~Form1() = default;

QString Form1::DefaultDestination() const
{
    // Joined as they are: a program at the root gets two separators.
    return QFileInfo(ownPath()).absolutePath() + QLatin1Char('/') + unpakker::DestinationFolderName(ownPath())
        + QLatin1Char('/');
}

void Form1::AfterLastFile()
{
    PG->hide();
    ZipPath = OutputPath;
    DestFolder = Text1->text();
    // Without its trailing separator, unless that is all there is.
    if (DestFolder.size() > 1 && DestFolder.endsWith(QLatin1Char('/')))
        DestFolder.chop(1);
    zipStepStarted_ = true;
    DecompressionZIP();
    EndProgram(0);
}

void Form1::DecompressionZIP()
{
    zipCtl->setFilename(ZipPath);
    zipCtl_OnArchiveUpdate();

    // Every listed entry by its index: a name would be taken as a pattern and could miss it
    // ("c[1].txt") or reach another entry.
    QList<qint32> indexes;
    for (int row = 0; row < lvwArchive->topLevelItemCount(); ++row)
        indexes << lvwArchive->topLevelItem(row)->data(0, Qt::UserRole).toInt();
    // Nothing listed: only an empty archive (a lone end record) is a success; anything else
    // carried here is no ZIP archive, and saying "succès" would hide that.
    if (zipCtl->GetEntryNum() == 0) {
        QFile carried(ZipPath);
        if (!carried.open(QIODevice::ReadOnly) || carried.read(4) != QByteArray("PK\x05\x06", 4))
            throw quill::Error(quill::err::PathFileAccess, "Quillz_Control.Quillbox",
                ZipPath.toStdString() + " n'est pas une archive ZIP valide");
    }
    engine_->failures.clear();
    const qint32 extracted = zipCtl->ExtractEntries(indexes, static_cast<ZipAction>(0), false, false, DestFolder);

    if (extracted == indexes.size()) {
        quill::ui::MsgBox(this, QStringLiteral("Extraction terminée avec succès !"), QStringLiteral("Terminé"),
            quill::ui::Icon::Information);
        return;
    }
    // Which files, and why: the first few, then how many more.
    constexpr size_t kNamed = 10;
    QString which;
    const std::vector<RecordingEngine::Failure>& failed = engine_->failures;
    for (size_t i = 0; i < failed.size() && i < kNamed; ++i)
        which += QStringLiteral("\r\n") + QFile::decodeName(QByteArray::fromStdString(failed[i].entryName))
            + QStringLiteral(" : ") + FailureReason(failed[i]);
    if (failed.size() > kNamed)
        which += QStringLiteral("\r\n... et %1 autre(s).").arg(failed.size() - kNamed);
    quill::ui::MsgBox(this,
        QStringLiteral("Extraction terminée : %1 fichier(s) sur %2 n'ont pas pu être extraits !")
                .arg(indexes.size() - extracted)
                .arg(indexes.size())
            + which,
        QStringLiteral("Terminé"), quill::ui::Icon::Exclamation);
}

void Form1::zipCtl_OnArchiveUpdate()
{
    setWindowTitle(QStringLiteral("Quillpak - ") + zipCtl->Filename());
    lvwArchive->clear();
    const qint32 count = zipCtl->GetEntryNum();
    for (qint32 i = 1; i <= count; ++i) {
        const ZipFileEntry& e = zipCtl->GetEntry(i);
        if (e.Filename.isEmpty())
            continue;
        const quint64 size = e.UncompressedSize64;
        const quint64 packed = e.CompressedSize64;
        const QString ratio = size == 0
            ? QStringLiteral("0%")
            : QString::number(std::llround(100.0 * (1.0 - double(packed) / double(size)))) + QLatin1Char('%');
        auto* row = new QTreeWidgetItem(lvwArchive,
            { Quillbox::ParseFilename(e.Filename), e.FileDateTime, groupedSize(size), groupedSize(packed), ratio,
                Quillbox::ParsePath(e.Filename) });
        row->setIcon(0, iglIcons);
        row->setData(0, Qt::UserRole, i);
    }
}

void Form1::CleanUpAfterError()
{
    // The ZIP step failed: the archive it was reading goes, the entries already out stay.
    if (zipStepStarted_ && !ZipPath.isEmpty())
        QFile::remove(ZipPath);
}

} // namespace unpakkerzip
