#include "manager/modunace.h"

#include "archive/ace.h"
#include "archive/reporttext.h"
#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "manager/reportbox.h"
#include "manager/rowpieces.h"
#include "platform/ui/ui.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace archive = quill::archive;

namespace modUnACE
{

namespace
{

void showOpenError()
{
    quill::ui::MsgBox(nullptr, QString::fromUtf8(archive::AceOpenErrorText),
        QStringLiteral("Erreur - Pas de fichers dans l'archive"), quill::ui::Icon::None);
}

// The rows of the ACE list: each entry kept compact (its name in blocks shared by the rows, its
// numbers), its column texts made when the row is drawn or sorted.
class AceRows : public ArchiveList::RowSource
{
public:
    // name: UTF-8 with "/" between folders, shown with "\" as stored.
    void add(const archive::Row& r)
    {
        const char* name = r.name.c_str(); // up to a zero byte, as the rows always showed it
        const size_t length = std::strlen(name);
        Entry e;
        e.name = rows_.addName(name, length, '/', archive::ShownSeparator(archive::Kind::Ace));
        e.nameLength = uint32_t(std::min<size_t>(length, UINT32_MAX));
        e.size = r.size;
        e.packed = r.packed;
        e.dosDateTime = r.dosDateTime;
        e.attributes = r.attributes;
        rows_.push(e);
    }
    void finish() { rows_.finish(); }

    int rowCount() const override { return int(std::min<size_t>(rows_.size(), INT_MAX)); }
    QString text(int row, int column) const override
    {
        const Entry& e = rows_[size_t(row)];
        switch (column) {
        case 1:
            return QString::fromUtf8(e.name, qsizetype(e.nameLength));
        case 2:
            return AceSizeText(e.size);
        case 3:
            return AceSizeText(e.packed);
        case 4:
            return AceRatioText(e.packed, e.size);
        case 6:
            return Quillbox::FormatEntryDate(
                ConvertDosDateTime(HiWord(qint32(e.dosDateTime)), LoWord(qint32(e.dosDateTime))));
        case 7:
            return AttribString(qint32(e.attributes));
        default:
            return QString();
        }
    }
    qint32 tag(int) const override { return 0; }

private:
    struct Entry {
        uint64_t size;
        uint64_t packed;
        const char* name; // in the rows' name blocks
        uint32_t nameLength;
        uint32_t dosDateTime;
        uint32_t attributes;
    };
    RowPieces<Entry> rows_;
};

// The listing's side: the count shown a few times a second, the window yielding to its event
// loop meanwhile, and a stop when the archive was closed or another one took its place.
class ListObserver : public archive::Observer
{
public:
    explicit ListObserver(const std::function<void(qulonglong)>& showCount)
        : showCount_(showCount)
        , type_(Module1.ArchiveType)
        , path_(Module1.AceArchivePath)
    {
    }
    bool stopRequested() override
    {
        if (!sinceYield_.isValid() || sinceYield_.hasExpired(YieldMs)) {
            if (showCount_ && listed_ != shown_) {
                showCount_(listed_);
                shown_ = listed_;
            }
            QCoreApplication::processEvents();
            sinceYield_.start();
        }
        // Between two entries nothing is half written: a pending end of the program may happen.
        quitgate::AtFileBoundary();
        stopped_ = stopped_ || Module1.ArchiveType != type_ || Module1.AceArchivePath != path_;
        return stopped_;
    }
    void entryStarted(size_t position, size_t, const std::string&) override { listed_ = qulonglong(position) + 1; }
    bool stopped() const { return stopped_; }

private:
    static constexpr qint64 YieldMs = 40;
    const std::function<void(qulonglong)>& showCount_;
    const qint16 type_;
    const QString path_;
    QElapsedTimer sinceYield_;
    qulonglong listed_ = 0;
    qulonglong shown_ = 0;
    bool stopped_ = false;
};

} // namespace

QString AceSizeText(quint64 size)
{
    return QString::number(size);
}

QString AceRatioText(quint64 packSize, quint64 unpSize)
{
    if (unpSize == 0)
        return QString();
    const auto share = quint64((unsigned __int128)packSize * 100u / unpSize);
    return QLatin1Char(' ') + QString::number(share) + QLatin1Char('%');
}

bool ListerACE(ArchiveList& list, const QIcon& icon, const QString& path, const QString& folder,
    const QString& password, const std::function<void(qulonglong)>& showCount)
{
    Q_UNUSED(folder);
    Q_UNUSED(password); // ACE headers are never encrypted: listing needs none
    archive::AceOpen ace(QFile::encodeName(path).toStdString());
    ListObserver observer(showCount);
    auto rows = std::make_shared<AceRows>();
    quint32 lastDateTime = 0;
    const archive::Listing listing = ace.listEach(observer, [&](archive::Row& r) {
        rows->add(r);
        lastDateTime = r.dosDateTime;
    });
    if (observer.stopped())
        return false; // closed, or another archive took its place: nothing of this one is shown
    if (ace.openResult() != 0) {
        showOpenError();
        return true;
    }
    rows->finish();
    // The stamp of the last row listed, as the rows always left it.
    if (rows->rowCount() > 0) {
        Module1.AceDosDate = HiWord(qint32(lastDateTime));
        Module1.AceDosTime = LoWord(qint32(lastDateTime));
    }
    list.setRowSource(std::move(rows), icon);
    if (!listing.error.empty())
        quill::ui::MsgBox(nullptr, QString::fromUtf8(listing.error.c_str()), QStringLiteral("Archive ACE endommagée"),
            quill::ui::Icon::Exclamation);
    return true;
}

archive::Report ExtractACE(const QString& path, const QString& destination, const QString& password)
{
    archive::AceOpen ace(QFile::encodeName(path).toStdString());
    archive::ExtractOptions options;
    options.destination = QFile::encodeName(destination).toStdString();
    // The extract dialog offers no choice for ACE archives: files already there are kept.
    options.overwrite = false;
    options.usePaths = true;
    options.password = password.toStdString();
    WindowObserver observer(nullptr, archive::Kind::Ace); // asks for the password of protected entries, once
    return ace.extract({}, options, observer);
}

qint32 ExtraireACE(const QString& path, const QString& destination, const QString& password)
{
    const archive::Report report = ExtractACE(path, destination, password);
    if (OpenFailed(report)) {
        showOpenError();
        return 0;
    }
    const size_t done = report.done();
    return done > size_t(INT32_MAX) ? INT32_MAX : qint32(done);
}

bool OpenFailed(const archive::Report& report)
{
    return report.results.empty() && report.error == archive::AceOpenErrorText;
}

} // namespace modUnACE
