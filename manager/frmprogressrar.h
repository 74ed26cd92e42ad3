#pragma once
// frmProgressRAR: the modeless window of one RAR extraction. Its timer's first tick runs the
// extraction; STOP asks it to end between two entries. When the run is over it shows the result
// (with every entry not extracted and why), and unloading it shows the archive window again.

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class frmProgressRAR : public QWidget
{
    Q_OBJECT

public:
    // archiveWindow: shown again when this window goes (may be null); password: the text of the
    // archive window's password box.
    frmProgressRAR(QWidget* archiveWindow, const QString& password);
    ~frmProgressRAR() override;

    // The window while it exists, else nullptr.
    static frmProgressRAR* instance();

    QLabel* lblFileNumber() const { return lblFileNumber_; }
    QLabel* lblProcessingFile() const { return lblProcessingFile_; }
    QLabel* lblProgress() const { return lblProgress_; }
    QProgressBar* ProgressBar1() const { return ProgressBar1_; }
    QProgressBar* ProgressBar2() const { return ProgressBar2_; }
    QPushButton* cmdSTOP() const { return cmdSTOP_; }
    QTimer* Timer1() const { return Timer1_; }

    void Timer1_Timer();
    void cmdSTOP_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* lblFileNumber_;
    QLabel* lblProcessingFile_;
    QLabel* lblProgress_;
    QProgressBar* ProgressBar1_;
    QProgressBar* ProgressBar2_;
    QPushButton* cmdSTOP_;
    QTimer* Timer1_;
    QPointer<QWidget> archiveWindow_; // may go first when the program ends
    QString password_;
    bool running_ = false;
    bool unloading_ = false;
};
