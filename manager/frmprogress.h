#pragma once
// frmProgress: the modeless window that follows an add, extract or delete of the ZIP control.
// It exists from the first progress event of an operation to its completion event.

#include <QDialog>

class QLabel;
class QProgressBar;

class frmProgress : public QDialog
{
    Q_OBJECT

public:
    explicit frmProgress(QWidget* owner);
    ~frmProgress() override;

    QProgressBar* pbrProgress() const { return pbrProgress_; }
    QLabel* lblWorking() const { return lblWorking_; }

    // The window while it exists, else nullptr.
    static frmProgress* current();
    // Shows the window, owned by owner (created on first use, otherwise only brought forward),
    // with the percentage and the text.
    static void Report(QWidget* owner, int percentage, const QString& text);
    // Unloads the window; nothing happens when it is not there.
    static void Unload();

private:
    QProgressBar* pbrProgress_;
    QLabel* lblWorking_;
};
