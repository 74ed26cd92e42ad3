#pragma once
// The one box that tells the user what a job did not do (entries kept, refused, encrypted,
// damaged...), shared by every window that runs a job through the archive layer.

#include "archive/archive.h"

#include <QElapsedTimer>
#include <QString>

class QWidget;

// Shows the report's text (see archive::ReportText) in a warning box titled title when the job
// did less than asked; shows nothing for a complete job. Returns whether a box was shown.
bool ShowReport(QWidget* parent, const quill::archive::Report& report, const QString& title);

// The window's side of a job run from a dialog: a password asked in a box, the window repainted
// between entries (input given meanwhile is dropped once the job ends).
class WindowObserver : public quill::archive::Observer
{
public:
    // kind: how the archive's list shows names (the question names the entry the same way).
    explicit WindowObserver(QWidget* parent, quill::archive::Kind kind = quill::archive::Kind::None)
        : parent_(parent)
        , kind_(kind)
    {
    }
    ~WindowObserver() override;
    WindowObserver(const WindowObserver&) = delete;
    WindowObserver& operator=(const WindowObserver&) = delete;
    std::optional<std::string> askPassword(const std::string& entryName) override;
    // Never asks to stop; lets the window turn now and then between entries.
    bool stopRequested() override;
    // The job's entries may be told in batches: its work then runs away from the window.
    bool batchesAllowed() const override { return true; }

private:
    QWidget* parent_;
    quill::archive::Kind kind_;
    QElapsedTimer sinceTurn_;
    bool turned_ = false;
};
