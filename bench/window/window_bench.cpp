// The archive window as a user meets it, offscreen, on one archive: opens it through the window's
// own procedure and waits until the list is shown and the event loop is idle, then sorts by the
// name column, lists the archive again while sorted (RAR, ACE, CAB: new rows sorted like the
// ones before), deletes one row (ZIP: the list read again and sorted again) and extracts
// everything, each step timed until idle. Dialogs the steps open are answered as a user would
// (the rows selected, a folder typed, overwrite on).
// Prints one line of key=value pairs: seconds of wall time per step, rows, peak memory in MB, and
// for listing, sorting, listing again, deleting and extracting the longest time the event loop
// did not run (the window frozen).
//
// window_bench zip|cab|rar|ace ARCHIVE EXTRACT_FOLDER [list,sort,relist,delete,extract]

#include "common/heldinput.h"
#include "control/aside.h"
#include "manager/archivelist.h"
#include "manager/forms.h"
#include "manager/frmarchive.h"
#include "manager/module1.h"
#include "platform/ui/scriptedui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// The peak resident set of this program alone. (getrusage's figure also counts the parent's
// memory at the fork that started this process, the Python script's among them.)
double peakMegabytes()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::strtod(line + 6, nullptr);
    std::fclose(f);
    return kb / 1024.0;
}

// Runs the event loop until nothing is pending: a zero timer fires once every queued event is
// handled; three in a row with the row count unchanged count as idle.
void waitIdle(const ArchiveList* list)
{
    int stable = 0;
    int rows = list ? list->rowCount() : 0;
    while (stable < 3) {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        const int now = list ? list->rowCount() : 0;
        stable = now == rows ? stable + 1 : 0;
        rows = now;
    }
}

// A progress window of a running RAR extraction (its work runs from a timer).
bool progressShown()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String("frmProgressRAR"))
            return true;
    return false;
}

// The longest gap between the ticks of a short timer: how long the window could not repaint.
// Also the longest gap of a part of a step: one that began between two moments of the meter's
// clock (the rows handed to the list, and the list sorted).
class FreezeMeter : public QObject
{
public:
    FreezeMeter()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start();
        clock_.start();
    }
    qint64 now() const { return clock_.elapsed(); }
    // Starts a new measure; the gap still open counts.
    void restart()
    {
        from_ = last_;
        gaps_.clear();
    }
    double longestSeconds()
    {
        tick();
        return longestBetween(from_, last_);
    }
    // The gaps of the current measure that pass a length, as "start+length" in milliseconds of
    // the monotonic clock: where to look when a freeze is too long.
    QString gapsOver(qint64 ms) const
    {
        QStringList out;
        for (const Gap& g : gaps_)
            if (g.start >= from_ && g.length >= ms)
                out << QStringLiteral("%1+%2").arg(clock_.msecsSinceReference() + g.start).arg(g.length);
        return out.join(QLatin1Char(' '));
    }
    double longestBetween(qint64 from, qint64 to) const
    {
        qint64 longest = 0;
        for (const Gap& g : gaps_)
            if (g.start >= from && g.start <= to)
                longest = std::max(longest, g.length);
        return double(longest) / 1e3;
    }

private:
    struct Gap {
        qint64 start;
        qint64 length;
    };
    void tick()
    {
        const qint64 t = clock_.elapsed();
        gaps_.push_back({ last_, t - last_ });
        last_ = t;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 from_ = 0;
    std::vector<Gap> gaps_;
};

template<typename T> T* child(QWidget* w, const char* name)
{
    return w->findChild<T*>(QLatin1String(name));
}

// Answers the dialogs of the steps, from the event loop of whatever modal dialog is running.
class Answerer : public QObject
{
public:
    explicit Answerer(QString folder)
        : folder_(std::move(folder))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }
    QStringList messages;

private:
    void poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (w->objectName() == QLatin1String("frmDelete")) {
                if (auto* o = child<QRadioButton>(w, "optSelected"))
                    o->setChecked(true);
                if (auto* b = child<QAbstractButton>(w, "cmdDelete"))
                    b->click();
                return;
            }
            if (w->objectName() == QLatin1String("frmExtract")) {
                // The folder typed and applied, which selects it in the folder tree.
                if (auto* t = child<QComboBox>(w, "txtExtractTo"))
                    t->setEditText(folder_);
                if (auto* b = child<QAbstractButton>(w, "cmdShowPath"))
                    b->click();
                if (Module1.CurrentFolder != folder_) {
                    std::fprintf(stderr, "note: the folder tree did not take the typed folder; set directly\n");
                    Module1.CurrentFolder = folder_;
                }
                if (auto* o = child<QRadioButton>(w, "optAllFiles"))
                    o->setChecked(true);
                if (auto* c = child<QCheckBox>(w, "chkFolders"))
                    c->setChecked(true);
                if (auto* c = child<QCheckBox>(w, "chkOverwrite"))
                    c->setChecked(true);
                if (auto* b = child<QAbstractButton>(w, "cmdExtract")) {
                    b->setEnabled(true);
                    b->click();
                }
                return;
            }
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                messages << box->text().simplified();
                // "Oui" where asked (replace, go on), else the default answer.
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                if (!yes)
                    yes = box->button(QMessageBox::YesToAll);
                if (yes)
                    yes->click();
                else if (box->defaultButton())
                    box->defaultButton()->click();
                else
                    box->accept();
                return;
            }
        }
    }
    QString folder_;
    QTimer timer_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("quillpak-bench"));
    app.setQuitOnLastWindowClosed(false);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3) {
        std::fprintf(
            stderr, "usage: window_bench zip|cab|rar|ace ARCHIVE EXTRACT_FOLDER [list,sort,relist,delete,extract]\n");
        return 2;
    }
    const QString kind = args.at(0);
    const QString path = QFileInfo(args.at(1)).absoluteFilePath();
    const QString name = QFileInfo(path).fileName();
    const QStringList steps
        = (args.size() > 3 ? args.at(3) : QStringLiteral("list,sort,relist,delete,extract")).split(QLatin1Char(','));
    // As the program does: input given while busy is dropped.
    quill::SetBusyHooks(&quill::BusyTurn, &quill::DropHeldInput);
    RegisterForms();
    quill::ui::ScriptedUi messages;
    quill::ui::ScopedUi scripted(&messages);

    frmArchive window;
    window.Form_Load(QString());
    window.show();
    waitIdle(nullptr);
    Answerer answers(QFileInfo(args.at(2)).absoluteFilePath());
    ArchiveList* list = window.findChild<ArchiveList*>(kind == QLatin1String("rar") ? "ListView" : "lvwArchive");
    if (!list) {
        std::fprintf(stderr, "no list widget\n");
        return 1;
    }

    FreezeMeter freeze;
    // A sort of new rows: from their hand-over (the list reset, or the last rows added) to their
    // order shown.
    qint64 handedOver = -1;
    qint64 sortedAt = -1;
    QAbstractItemModel* model = list->reportView()->model();
    auto handOver = [&] {
        handedOver = freeze.now();
        sortedAt = -1;
    };
    QObject::connect(model, &QAbstractItemModel::modelReset, &freeze, handOver);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &freeze, handOver);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, &freeze, [&] {
        if (handedOver >= 0)
            sortedAt = freeze.now();
    });
    // The longest freeze of the last sort of new rows in a step, if any (printed as key=value).
    auto resortFreeze = [&](const char* key) {
        if (sortedAt >= 0)
            std::printf(" %s=%.3f", key, freeze.longestBetween(handedOver, sortedAt));
        handedOver = sortedAt = -1;
    };
    QElapsedTimer clock;
    clock.start();
    freeze.restart();
    // Opens the archive through the window's procedure (the first time, or again).
    auto open = [&] {
        if (kind == QLatin1String("zip")) {
            Module1.ArchiveType = ArchiveZip;
            Module1.ZipArchivePath = path;
            Module1.ZipArchiveName = name;
            window.OuvrirZIP();
        } else if (kind == QLatin1String("cab")) {
            Module1.ArchiveType = ArchiveCab;
            Module1.CabArchivePath = path;
            Module1.CabArchiveName = name;
            window.OuvrirCAB();
        } else if (kind == QLatin1String("rar")) {
            Module1.ArchiveType = ArchiveRar;
            Module1.RarArchivePath = path;
            Module1.RarArchiveName = name;
            window.OuvrirRAR();
            window.ListerRAR();
        } else if (kind == QLatin1String("ace")) {
            Module1.ArchiveType = ArchiveAce;
            Module1.AceArchivePath = path;
            Module1.AceArchiveName = name;
            window.OuvrirACE();
        }
    };
    if (!QStringList { "zip", "cab", "rar", "ace" }.contains(kind)) {
        std::fprintf(stderr, "unknown kind %s\n", qPrintable(kind));
        return 2;
    }
    open();
    waitIdle(list);
    const int rows = list->rowCount();
    std::printf("list=%.3f rows=%d list_mb=%.1f list_freeze=%.3f", double(clock.nsecsElapsed()) / 1e9, rows,
        peakMegabytes(), freeze.longestSeconds());
    const bool gaps = qEnvironmentVariableIsSet("QUILL_BENCH_GAPS");
    if (gaps)
        std::fprintf(stderr, "list gaps over 50 ms: %s\n", qPrintable(freeze.gapsOver(50)));
    std::fflush(stdout);

    if (steps.contains(QLatin1String("sort"))) {
        clock.restart();
        freeze.restart();
        handedOver = sortedAt = -1;
        Q_EMIT list->columnClicked(1); // a click on the name column's header
        waitIdle(list);
        std::printf(" sort=%.3f sort_freeze=%.3f", double(clock.nsecsElapsed()) / 1e9, freeze.longestSeconds());
        std::fflush(stdout);
    }
    // A ZIP archive read again unchanged keeps its rows: its new rows come with the deletion.
    if (steps.contains(QLatin1String("relist")) && kind != QLatin1String("zip")) {
        clock.restart();
        freeze.restart();
        handedOver = sortedAt = -1;
        // As the window's own opening of a file does: the rows of the archive before go first.
        if (kind != QLatin1String("rar"))
            list->clear();
        open();
        waitIdle(list);
        std::printf(" relist=%.3f relist_rows=%d relist_freeze=%.3f", double(clock.nsecsElapsed()) / 1e9,
            list->rowCount(), freeze.longestSeconds());
        resortFreeze("relist_resort_freeze");
        std::fflush(stdout);
    }
    if (steps.contains(QLatin1String("delete")) && kind == QLatin1String("zip") && rows > 0) {
        list->clearSelection();
        list->setSelected(0, true);
        list->setCurrentRow(0);
        clock.restart();
        freeze.restart();
        handedOver = sortedAt = -1;
        window.mnuDelete_Click();
        waitIdle(list);
        std::printf(" delete=%.3f rows_after=%d delete_freeze=%.3f", double(clock.nsecsElapsed()) / 1e9,
            list->rowCount(), freeze.longestSeconds());
        resortFreeze("delete_resort_freeze");
        std::fflush(stdout);
    }
    if (steps.contains(QLatin1String("extract")) && list->rowCount() > 0) {
        clock.restart();
        freeze.restart();
        const double before = peakMegabytes();
        window.mnuExtract_Click();
        waitIdle(list);
        while (progressShown()) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        }
        waitIdle(list);
        // The peak is the whole run's: it belongs to the extraction when it rose during it.
        const double after = peakMegabytes();
        std::printf(" extract=%.3f extract_freeze=%.3f extract_mb=%.1f", double(clock.nsecsElapsed()) / 1e9,
            freeze.longestSeconds(), after > before ? after : 0.0);
    }
    std::printf(" peak_mb=%.1f\n", peakMegabytes());
    for (const QString& m : answers.messages)
        std::fprintf(stderr, "message: %s\n", qPrintable(m));
    for (const quill::ui::Message& m : messages.messages())
        std::fprintf(stderr, "message: %s: %s\n", qPrintable(m.title), qPrintable(m.text.simplified()));
    return 0;
}
