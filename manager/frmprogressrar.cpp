#include "manager/frmprogressrar.h"

#include "archive/reporttext.h"
#include "manager/handler.h"
#include "manager/module1.h"
#include "manager/rarview.h"
#include "manager/reportbox.h"
#include "platform/ui/ui.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <vector>

using quill::ui::Icon;
using quill::ui::MsgBox;

namespace
{

frmProgressRAR* theWindow = nullptr;

int Px(const QWidget* w, int twips)
{
    return (twips * w->logicalDpiX() + 720) / 1440;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int l, int t, int w, int h)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    // Names from the archive are shown as they are, never as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(Px(parent, l), Px(parent, t), Px(parent, w), Px(parent, h));
    return label;
}

// The design widths were measured in a smaller font: a caption grows to show its text whole, and
// the value label beside it moves right as far as needed.
void FitCaption(QLabel* caption, QLabel* value)
{
    const int need = caption->fontMetrics().horizontalAdvance(caption->text()) + 2;
    if (need > caption->width())
        caption->resize(need, caption->height());
    const int left = caption->geometry().right() + 1 + caption->fontMetrics().averageCharWidth();
    if (value->x() < left)
        value->move(left, value->y());
}

QProgressBar* MakeBar(QWidget* parent, const char* name, int l, int t, int w, int h)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setGeometry(Px(parent, l), Px(parent, t), Px(parent, w), Px(parent, h));
    return bar;
}

} // namespace

frmProgressRAR::frmProgressRAR(QWidget* archiveWindow, const QString& password)
    : QWidget(nullptr, Qt::Dialog)
    , archiveWindow_(archiveWindow)
    , password_(password)
{
    setObjectName(QStringLiteral("frmProgressRAR"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quillpak :  Extraction d'archive RAR"));
    setFixedSize(Px(this, 6315), Px(this, 2790));

    QLabel* label4 = MakeLabel(this, "label4", QStringLiteral("Extraction du fichier :"), 120, 120, 1695, 255);
    lblFileNumber_ = MakeLabel(this, "lblFileNumber", QString(), 1920, 120, 3375, 255);
    FitCaption(label4, lblFileNumber_);
    lblProcessingFile_ = MakeLabel(this, "lblProcessingFile", QString(), 240, 600, 5775, 735);
    lblProcessingFile_->setWordWrap(true);
    lblProcessingFile_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ProgressBar2_ = MakeBar(this, "ProgressBar2", 120, 1200, 5895, 255);
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(0, Px(this, 1680) - 1, width(), 2);
    ProgressBar1_ = MakeBar(this, "ProgressBar1", 120, 1920, 5895, 255);
    QLabel* label5 = MakeLabel(this, "Label5", QStringLiteral("Progression :"), 120, 2280, 975, 255);
    lblProgress_ = MakeLabel(this, "lblProgress", QString(), 1200, 2280, 975, 255);
    FitCaption(label5, lblProgress_);
    cmdSTOP_ = new QPushButton(QStringLiteral("STOP"), this);
    cmdSTOP_->setObjectName(QStringLiteral("cmdSTOP"));
    cmdSTOP_->setGeometry(Px(this, 4320), Px(this, 2280), Px(this, 1695), Px(this, 375));
    connect(cmdSTOP_, &QPushButton::clicked, this, [this] { RunHandler(this, [this] { cmdSTOP_Click(); }); });

    Timer1_ = new QTimer(this);
    Timer1_->setObjectName(QStringLiteral("Timer1"));
    Timer1_->setInterval(10);
    connect(Timer1_, &QTimer::timeout, this, [this] { RunHandler(this, [this] { Timer1_Timer(); }); });

    // Load: enabled, at the archive window's place.
    setEnabled(true);
    if (archiveWindow_)
        move(archiveWindow_->pos());
    theWindow = this;
    Timer1_->start();
}

frmProgressRAR::~frmProgressRAR()
{
    if (theWindow == this)
        theWindow = nullptr;
}

frmProgressRAR* frmProgressRAR::instance()
{
    return theWindow;
}

void frmProgressRAR::Timer1_Timer()
{
    // The first tick only: a run must never start twice.
    Timer1_->stop();
    if (running_)
        return;
    running_ = true;
    Module1.RarFilesDone = 0;
    RarRun run;
    try {
        run = ExtractionRAR(QStringLiteral("Extract"), Module1.RarArchivePath, Module1.RarExtractFolder, password_);
    } catch (...) {
        running_ = false;
        Module1.RarStop = false;
        close();
        throw;
    }
    // What was not done for another reason than the stop itself.
    quill::archive::Report failures = run.report;
    std::erase_if(failures.results,
        [](const quill::archive::EntryResult& r) { return r.outcome == quill::archive::Outcome::Stopped; });
    if (run.end == RarRunEnd::OpenFailed)
        failures.error.clear(); // its own box said it already
    const QString why = quill::archive::ReportText(failures);
    auto withWhy = [&why](const QString& text) { return why.isEmpty() ? text : text + QStringLiteral("\n\n") + why; };
    if (Module1.RarFilesDone == 0) {
        MsgBox(nullptr, withWhy(QStringLiteral("Aucun fichier extrait")), QStringLiteral("Erreur"), Icon::Exclamation);
    } else if (Module1.RarStop) {
        MsgBox(nullptr, withWhy(QStringLiteral("Extraction de l'archive arrêtée par l'utilisateur !")),
            QStringLiteral("Archive partiellement extraite"), Icon::Information);
    } else if (!run.report.complete()) {
        // Some entries were written, others not: never a success.
        ShowReport(nullptr, run.report, QStringLiteral("Archive partiellement extraite"));
    } else {
        MsgBox(nullptr, QStringLiteral("Extraction terminée avec succès !"),
            QStringLiteral("Extraction réalisée avec succès"), Icon::Information);
    }
    Module1.RarStop = false;
    running_ = false;
    close();
}

void frmProgressRAR::cmdSTOP_Click()
{
    Module1.RarStop = true;
    setEnabled(false);
}

void frmProgressRAR::closeEvent(QCloseEvent* event)
{
    if (running_) {
        // The close box during a run: stop between two entries; the window goes once the
        // run has reported its result.
        Module1.RarStop = true;
        setEnabled(false);
        event->ignore();
        return;
    }
    event->accept();
    // Unload: the archive window comes back.
    if (!unloading_) {
        unloading_ = true;
        if (archiveWindow_)
            archiveWindow_->show();
    }
}
