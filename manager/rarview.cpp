#include "manager/rarview.h"

#include "archive/rar.h"
#include "archive/reporttext.h"
#include "common/error.h"
#include "manager/archivelist.h"
#include "manager/frmprogressrar.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "manager/reportbox.h"
#include "manager/rowpieces.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QProgressBar>
#include <QToolButton>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

using quill::ui::Icon;
using quill::ui::MsgBox;
namespace archive = quill::archive;

namespace
{

// The controls last handed to a RAR procedure: where "ObtainList" puts its rows.
rarview::Controls attached;

// The listing that runs, if any.
struct ListingRun {
    QString path;
    bool stop = false;
};
ListingRun* running = nullptr;
// Another archive was asked for while a listing ran: it is listed once that one has ended.
bool relistWanted = false;

bool HasRarExtension(const QString& path)
{
    return path.right(4).toLower() == QLatin1String(".rar");
}

std::string Bytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

void ShowOpenError(int code)
{
    const std::string text = archive::RarOpenErrorText(code);
    if (text.empty())
        return;
    const Icon icon = (code == 12 || code == 13 || code >= 15) ? Icon::Critical : Icon::Exclamation;
    MsgBox(nullptr, QString::fromStdString(text), QStringLiteral("Erreur code %1").arg(code), icon);
}

void ShowEncryptedHeaders(const QString& password)
{
    if (password.isEmpty()) {
        MsgBox(nullptr,
            QStringLiteral("Fichier crypté. pour voir le fichier, Tapez le mot de passe dans la zone de "
                           "texte\r\n\r\net cliquez sur le bouton 'Recharger l'archive' au bas de la fenêtre "),
            QString(), Icon::Information);
    } else {
        // A password was given and the headers still cannot be read: asking once more in the
        // same words would hide that this one does not open them.
        MsgBox(nullptr,
            QStringLiteral("Les entêtes de cette archive sont cryptés et n'ont pas pu être lus avec ce mot de passe. "
                           "La liste des fichiers ne peut pas être lue."),
            QStringLiteral("Archive RAR cryptée"), Icon::Information);
    }
}

void ShowPasswordBox(const rarview::Controls& c)
{
    if (c.txtPassword)
        c.txtPassword->setVisible(true);
    if (c.lblpassword)
        c.lblpassword->setVisible(true);
    if (c.btnReload)
        c.btnReload->setEnabled(true);
}

// A progress bar takes whole numbers: large totals are scaled down together with the value.
void SetBar(QProgressBar* bar, double maximum, double value)
{
    if (!bar || !(maximum >= 0) || !(value >= 0) || value > maximum)
        return;
    double scale = 1;
    while (maximum / scale > double(INT_MAX))
        scale *= 1024;
    bar->setMaximum(int(maximum / scale));
    bar->setValue(int(value / scale));
}

// The listing's side: the file count in panel 1 and a stop between entries. The window yields
// to its event loop and repaints the count a few times a second, not once per entry: a header
// takes microseconds to read, a repaint far longer.
class ListObserver : public archive::Observer
{
public:
    ListObserver(const rarview::Controls& c, ListingRun& run)
        : c_(c)
        , run_(run)
    {
    }
    bool stopRequested() override
    {
        if (!sinceYield_.isValid() || sinceYield_.hasExpired(YieldMs)) {
            showCount();
            QCoreApplication::processEvents();
            sinceYield_.start();
        }
        // Between two entries nothing is half written: a pending end of the program may happen.
        quitgate::AtFileBoundary();
        // Closed, or another archive opened meanwhile: this listing has nothing left to show.
        return run_.stop || Module1.RarStop || Module1.ArchiveType != ArchiveRar || Module1.RarArchivePath != run_.path;
    }
    void entryStarted(size_t position, size_t, const std::string&) override { listed_ = qulonglong(position) + 1; }

private:
    static constexpr qint64 YieldMs = 40;
    void showCount()
    {
        if (c_.setPanelText && listed_ != shown_) {
            c_.setPanelText(1, QStringLiteral(" %1 Fichiers ").arg(listed_));
            shown_ = listed_;
        }
    }
    const rarview::Controls& c_;
    ListingRun& run_;
    QElapsedTimer sinceYield_;
    qulonglong listed_ = 0;
    qulonglong shown_ = 0;
};

// The extraction's side: progress in frmProgressRAR as entries are extracted. Every entry is
// counted; the window shows the count and yields to its event loop a few times a second (and
// after the last entry), since repainting after each of many small files would cost more than
// writing them.
class ExtractObserver : public WindowObserver
{
public:
    ExtractObserver()
        : WindowObserver(nullptr, archive::Kind::Rar)
    {
    }
    // Shows where the run ended.
    void flush() { show(); }
    bool stopRequested() override
    {
        if (!sinceYield_.isValid() || sinceYield_.hasExpired(YieldMs)) {
            show();
            QCoreApplication::processEvents();
            sinceYield_.start();
        }
        quitgate::AtFileBoundary();
        if (Module1.RarStop) {
            if (frmProgressRAR* p = frmProgressRAR::instance())
                p->lblProcessingFile()->setText(QStringLiteral("Arrêt du processus. Attendez S.V.P."));
            return true;
        }
        return false;
    }
    void entryFinished(const archive::EntryResult& result, uint64_t size) override
    {
        if (result.outcome != archive::Outcome::Done)
            return;
        bytesDone_ += double(size);
        if (Module1.RarFilesDone < INT_MAX)
            ++Module1.RarFilesDone;
        lastName_ = result.name;
        pending_ = true;
    }

private:
    static constexpr qint64 YieldMs = 40;

    void show()
    {
        frmProgressRAR* p = frmProgressRAR::instance();
        if (!pending_ || !p)
            return;
        pending_ = false;
        QString name = QString::fromUtf8(lastName_.c_str());
        name.replace(QLatin1Char('/'), QLatin1Char('\\'));
        p->lblProcessingFile()->setText(name);
        if (Module1.RarTotalSize != 0) {
            const double pct = std::nearbyint(bytesDone_ / double(Module1.RarTotalSize) * 100);
            p->lblProgress()->setText(QString::number(qint64(pct)) + QStringLiteral(" %"));
            p->lblFileNumber()->setText(QStringLiteral("%1 / %2").arg(Module1.RarFilesDone).arg(Module1.RarFileCount));
            SetBar(p->ProgressBar1(), double(Module1.RarTotalSize), bytesDone_);
            SetBar(p->ProgressBar2(), double(Module1.RarFileCount), double(Module1.RarFilesDone));
        } else {
            if (p->ProgressBar1()->maximum() >= 100)
                p->ProgressBar1()->setValue(100);
            p->lblProgress()->setText(QStringLiteral("100 %"));
        }
    }

    double bytesDone_ = 0;
    std::string lastName_;
    bool pending_ = false;
    QElapsedTimer sinceYield_;
};

bool NameRefused(const QString& archivePath)
{
    if (HasRarExtension(archivePath))
        return false;
    MsgBox(nullptr,
        QStringLiteral("Ce n'est pas une archive RAR valide! Extension incorrecte.\r\n\r\nBut I am smart and knew "
                       "you would try!"),
        QStringLiteral("Archive RAR incorrecte"), Icon::Exclamation);
    return true;
}

// The rows of the RAR list: each entry kept compact (its name in blocks shared by the rows,
// its numbers and picture), its column texts made when the row is drawn or sorted.
class RarRows : public ArchiveList::RowSource
{
public:
    explicit RarRows(const std::array<QIcon, 5>& pictures)
        : pictures_(pictures)
    {
    }
    // name: UTF-8 with "/" between folders, shown with "\".
    void add(const archive::Row& r, int picture)
    {
        const char* name = r.name.c_str(); // up to a zero byte, as the rows always showed it
        const size_t length = std::strlen(name);
        Entry e;
        e.name = rows_.addName(name, length, '/', archive::ShownSeparator(archive::Kind::Rar));
        size_t base = length; // after the last "/" of the name as stored
        while (base > 0 && name[base - 1] != '/')
            --base;
        e.nameLength = uint32_t(std::min<size_t>(length, UINT32_MAX));
        e.baseAt = uint32_t(std::min<size_t>(base, e.nameLength));
        e.size = r.size;
        e.packed = r.packed;
        e.dosDateTime = r.dosDateTime;
        e.crc = r.crc;
        e.picture = uint8_t(picture);
        rows_.push(e);
    }
    void finish() { rows_.finish(); }

    int rowCount() const override { return int(std::min<size_t>(rows_.size(), INT_MAX)); }
    QString text(int row, int column) const override
    {
        const Entry& e = rows_[size_t(row)];
        switch (column) {
        case 1:
            return piece(e, e.baseAt, e.nameLength - e.baseAt);
        case 2:
            return NiceFileSize(QString::number(e.packed));
        case 3:
            return NiceFileSize(QString::number(e.size));
        case 4:
            return NiceDosDate(QString::number(e.dosDateTime));
        case 5:
            return QString::number(e.crc, 16).toUpper();
        case 6:
            // The folder with its final "\"; a name under the root alone shows none.
            return e.baseAt <= 1 ? QString() : piece(e, 0, e.baseAt);
        default:
            return QString();
        }
    }
    qint32 tag(int) const override { return 0; }
    QIcon icon(int row) const override { return pictures_[rows_[size_t(row)].picture]; }

private:
    struct Entry {
        uint64_t size;
        uint64_t packed;
        const char* name; // in the rows' name blocks
        uint32_t nameLength;
        uint32_t baseAt; // where the name after the last folder starts
        uint32_t dosDateTime;
        uint32_t crc;
        uint8_t picture;
    };
    QString piece(const Entry& e, uint32_t from, uint32_t length) const
    {
        return QString::fromUtf8(e.name + from, qsizetype(length));
    }

    std::array<QIcon, 5> pictures_;
    RowPieces<Entry> rows_;
};

RarRunEnd RunListing(const rarview::Controls& c, const QString& archivePath, const QString& password)
{
    if (NameRefused(archivePath))
        return RarRunEnd::Refused;
    if (running)
        return RarRunEnd::Refused; // one listing at a time: the callers stop the running one
    ListingRun run { archivePath, false };
    running = &run;
    archive::RarOpen rar(Bytes(archivePath));
    rar.setPassword(password.toStdString());
    ListObserver observer(c, run);
    archive::Listing listing;
    // The four pictures are made once and shared by every row (a style icon per row costs tens of KB).
    std::array<QIcon, 5> pictures;
    if (c.picture)
        for (int i = 1; i <= 4; ++i)
            pictures[size_t(i)] = c.picture(i);
    auto rows = std::make_shared<RarRows>(pictures);
    qint64 total = 0;
    qint32 count = 0;
    bool anyEncrypted = false;
    try {
        listing = rar.list(observer);
        // The rows are made while the listing still counts as running: the window keeps
        // yielding, and a close or another archive stops this one here too.
        size_t made = 0;
        for (archive::Row& r : listing.rows) {
            if ((made++ & 1023) == 0 && observer.stopRequested()) {
                listing.error = "Liste interrompue.";
                break;
            }
            const bool encrypted = r.flags & archive::RowEncrypted;
            anyEncrypted = anyEncrypted || encrypted;
            // An encrypted folder would ask for a fifth picture; the encrypted one says more.
            rows->add(r, encrypted ? 4 : (r.flags & archive::RowFolder) ? 2 : 1);
            std::string().swap(r.name); // its copy is made: the listing's memory goes as the rows grow
            if (!(r.flags & archive::RowSplitBefore)) {
                total += qint64(std::min<quint64>(r.size, quint64(LLONG_MAX - total)));
                if (count < INT_MAX)
                    ++count;
            }
        }
        listing.rows = {};
        rows->finish();
    } catch (...) {
        running = nullptr;
        throw;
    }
    running = nullptr;
    if (run.stop || Module1.ArchiveType != ArchiveRar || Module1.RarArchivePath != archivePath) {
        // Closed, or another archive took its place: nothing of this one is shown.
        if (relistWanted) {
            relistWanted = false;
            if (Module1.ArchiveType == ArchiveRar && !Module1.RarArchivePath.isEmpty())
                rarview::ListerRAR(c);
        }
        return RarRunEnd::Stopped;
    }
    Module1.RarCorrupt = false;
    if (rar.openResult() != 0) {
        Module1.RarCorrupt = rar.openResult() == 12 || rar.openResult() == 13;
        ShowOpenError(rar.openResult());
        return RarRunEnd::OpenFailed;
    }
    if (anyEncrypted)
        Module1.RarHasEncrypted = true;
    const int added = rows->rowCount();
    if (c.list)
        c.list->setRowSource(std::move(rows));
    Module1.RarTotalSize = total;
    Module1.RarFileCount = count;
    if (c.list)
        c.list->setView(ArchiveList::Report);
    if (c.setPanelText)
        c.setPanelText(1, QStringLiteral(" %1 Fichiers ").arg(c.list ? c.list->rowCount() : int(added)));
    Module1.RarComment = QString::fromUtf8(listing.comment.c_str());
    if (listing.headersEncrypted) {
        ShowEncryptedHeaders(password);
        Module1.RarHasEncrypted = true;
    } else if (!listing.error.empty()) {
        // The rows read before the damage stay listed; the user learns that more may follow.
        MsgBox(nullptr, QString::fromUtf8(listing.error.c_str()), QStringLiteral("Archive RAR endommagée"),
            Icon::Exclamation);
    }
    if (Module1.RarHasEncrypted)
        ShowPasswordBox(c);
    return RarRunEnd::Completed;
}

RarRun RunExtraction(const QString& archivePath, const QString& destFolder, const QString& password)
{
    RarRun run;
    if (NameRefused(archivePath)) {
        run.end = RarRunEnd::Refused;
        return run;
    }
    archive::RarOpen rar(Bytes(archivePath));
    archive::ExtractOptions options;
    options.destination = Bytes(FixPath(destFolder));
    options.overwrite = Module1.OptOverwrite != 0;
    options.skipOlder = Module1.OptSkipOlder != 0;
    options.usePaths = true;
    options.password = password.toStdString();
    ExtractObserver observer;
    run.report = rar.extract({}, options, observer);
    observer.flush();
    Module1.RarCorrupt = false;
    if (rar.openResult() != 0) {
        Module1.RarCorrupt = rar.openResult() == 12 || rar.openResult() == 13;
        ShowOpenError(rar.openResult());
        run.end = RarRunEnd::OpenFailed;
        return run;
    }
    if (rar.headersLocked()) {
        ShowEncryptedHeaders(password);
        Module1.RarHasEncrypted = true;
    }
    if (Module1.RarHasEncrypted)
        ShowPasswordBox(attached);
    if (attached.setPanelText && attached.list)
        attached.setPanelText(1, QStringLiteral(" %1 Fichiers ").arg(attached.list->rowCount()));
    run.end = Module1.RarStop ? RarRunEnd::Stopped : RarRunEnd::Completed;
    return run;
}

} // namespace

namespace rarview
{

void ShowArchiveSize(const Controls& c)
{
    attached = c;
    // The archive may be gone already: then the panel keeps what it held, as for cabinets.
    const QFileInfo file(Module1.RarArchivePath);
    if (!file.isFile() || !c.setPanelText)
        return;
    // One arg() call: a name holding "%1" must not take the size's place.
    c.setPanelText(2, QStringLiteral("%1 :  %2 Octets ").arg(Module1.RarArchiveName, QString::number(file.size())));
}

void ResetForm(const Controls& c)
{
    attached = c;
    c.list->clear();
    c.btnShowComment->setEnabled(false);
    Module1.RarTotalSize = 0;
    Module1.RarFileCount = 0;
    Module1.RarHasEncrypted = false;
    Module1.RarComment.clear();
    c.txtPassword->hide();
    c.lblpassword->hide();
    QPalette pal = c.txtPassword->palette();
    pal.setColor(QPalette::Base, QColor(230, 230, 230));
    c.txtPassword->setPalette(pal);
    c.txtPassword->clear();
    c.btnReload->setEnabled(false);
}

namespace
{

RarRunEnd Recharger(const Controls& c)
{
    attached = c;
    const QString password = c.txtPassword->text();
    ResetForm(c);
    c.list->show();
    c.list->clear();
    return RunListing(c, Module1.RarArchivePath, password);
}

} // namespace

void RechargerRAR(const Controls& c)
{
    if (running)
        return; // the listing that runs goes on; its rows are those of this archive
    Recharger(c);
}

void ListerRAR(const Controls& c)
{
    attached = c;
    if (running) {
        // Another archive while a listing runs: that one stops, and this one is listed as soon
        // as it has ended (it is further down the stack).
        if (running->path != Module1.RarArchivePath) {
            running->stop = true;
            relistWanted = true;
        }
        return;
    }
    ResetForm(c);
    try {
        if (Module1.RarArchivePath.isEmpty())
            return;
        if (Recharger(c) != RarRunEnd::Completed)
            return;
        if (!Module1.RarComment.isEmpty()) {
            c.btnShowComment->setEnabled(true);
            MsgBox(nullptr, Module1.RarComment, QStringLiteral("Commentaire Archive"), Icon::None);
        } else {
            c.btnShowComment->setEnabled(false);
        }
    } catch (const quill::Error& e) {
        if (e.number() == quill::err::FileNotFound)
            MsgBox(nullptr,
                QStringLiteral("Fichier <Unrar.dll> non trouvé. Vérifiez que le fichier soit dans le dossier "
                               "<System32> !"),
                QStringLiteral("Fichier non trouvé"), Icon::Critical);
        else
            MsgBox(nullptr, QStringLiteral("Erreur inconnue rencontrée !"), QStringLiteral("Erreur"), Icon::Critical);
    } catch (const std::exception&) {
        MsgBox(nullptr, QStringLiteral("Erreur inconnue rencontrée !"), QStringLiteral("Erreur"), Icon::Critical);
    }
}

void StopListing()
{
    if (running)
        running->stop = true;
    relistWanted = false;
}

bool ListingRuns()
{
    return running != nullptr;
}

void ExtraireRAR(const Controls& c)
{
    attached = c;
    if (Module1.RarCorrupt) {
        MsgBox(nullptr, QStringLiteral("Fichier corrompu"), QStringLiteral("Erreur"), Icon::Critical);
        return;
    }
    if (Module1.RarArchivePath.isEmpty()) {
        MsgBox(nullptr, QStringLiteral("Pas d'archive selectionnée!"), QStringLiteral("Erreur"), Icon::Exclamation);
        return;
    }
    if (!HasRarExtension(Module1.RarArchivePath)) {
        MsgBox(nullptr,
            QStringLiteral("Sélectionnez une archive RAR valide. Archive non compatible RAR.\r\n\r\nBut I am smart and "
                           "knew you would try!"),
            QStringLiteral("Ce n'est pas une archive RAR valide !"), Icon::Exclamation);
        return;
    }
    if (Module1.RarHasEncrypted && c.txtPassword->text().isEmpty()) {
        MsgBox(nullptr, QStringLiteral("S.V.P. Entrez le mot de passe!"), QStringLiteral("Protection par mot de passe"),
            Icon::Exclamation);
        return;
    }
    if (Module1.RarExtractFolder.isEmpty()) {
        MsgBox(nullptr, QStringLiteral("Selectionnez un dossier d'extraction"), QStringLiteral("Erreur"),
            Icon::Exclamation);
        return;
    }
    // One extraction at a time, and none while the list is still being read.
    if (frmProgressRAR::instance() || running)
        return;
    if (c.window)
        c.window->hide();
    auto* progress = new frmProgressRAR(c.window, c.txtPassword->text());
    progress->show();
}

void btnReload_Click(const Controls& c)
{
    RechargerRAR(c);
}

void btnShowComment_Click(const Controls&)
{
    MsgBox(nullptr, Module1.RarComment, QStringLiteral("Commentaire de l'archive"), Icon::None);
}

} // namespace rarview

RarRun ExtractionRAR(const QString& mode, const QString& archive, const QString& destFolder, const QString& password)
{
    if (mode == QLatin1String("Extract"))
        return RunExtraction(archive, destFolder, password);
    RarRun run;
    if (mode == QLatin1String("ObtainList"))
        run.end = RunListing(attached, archive, password);
    else
        run.end = RarRunEnd::Refused;
    return run;
}

QString NiceDosDate(const QString& value)
{
    const quint32 v = quint32(value.toLongLong());
    const int year = 1980 + int(v >> 25);
    const int month = int((v >> 21) & 15);
    const int day = int((v >> 16) & 31);
    const int hour = int((v >> 11) & 31);
    const int minute = int((v >> 5) & 63);
    const QDate date(year, month, day);
    if (date.isValid() && hour <= 23 && minute <= 59)
        return QStringLiteral("%1/%2/%3 %4:%5")
            .arg(day, 2, 10, QLatin1Char('0'))
            .arg(month, 2, 10, QLatin1Char('0'))
            .arg(year, 4, 10, QLatin1Char('0'))
            .arg(hour, 2, 10, QLatin1Char('0'))
            .arg(minute, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1/%2/%3  %4:%5").arg(day).arg(month).arg(year).arg(hour).arg(minute);
}

QString NiceFileSize(const QString& value)
{
    const double x = value.toDouble();
    double unit = 0;
    const char* word = nullptr;
    if (x < 1024)
        return value + QStringLiteral(" Octets");
    if (x < 1048576.0) {
        unit = 1024.0;
        word = " Koct.";
    } else if (x < 1073741824.0) {
        unit = 1048576.0;
        word = " Moct.";
    } else {
        unit = 1073741824.0;
        word = " Goct.";
    }
    // Half to even, to two decimals; then the shortest form with the locale's decimal separator.
    const double rounded = std::nearbyint(x / unit * 100) / 100;
    QString text = QString::number(rounded, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return text + QLatin1String(word);
}
