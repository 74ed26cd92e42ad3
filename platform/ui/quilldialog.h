#pragma once
// The habits every dialog of the program shares: its "Activate" step runs when it is first shown
// (not on every activation), and while it is busy (a build that yields to the event loop) neither
// the close box nor Escape can take it away from under the running work.

#include <QDialog>

namespace quill::ui
{

class QuillDialog : public QDialog
{
public:
    using QDialog::QDialog;

    void reject() override;

protected:
    // Runs once, when the dialog is first shown.
    virtual void Form_Activate() { }
    // True while the dialog must not be closed.
    virtual bool isBusy() const { return false; }

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool activated_ = false;
};

} // namespace quill::ui
