#pragma once
// The open-with dialog: the programs that can open one file (those of its type first, then the
// others), the choice of one, and whether it becomes the default of the file's type. Programs are
// listed and started through the current Launcher.

#include <QDialog>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace quill::shell
{

class OpenWithDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OpenWithDialog(const QString& path, QWidget* parent = nullptr);
    ~OpenWithDialog() override;

    QString path() const { return path_; }

    QLabel* lblFile() const { return lblFile_; }
    QListWidget* lstPrograms() const { return lstPrograms_; }
    QCheckBox* chkDefault() const { return chkDefault_; }
    QPushButton* cmdOpen() const { return cmdOpen_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

    // Opens the file with the selected program; the dialog closes when it started.
    void cmdOpen_Click();

    // Shows a new dialog for path without waiting; it deletes itself when closed.
    static OpenWithDialog* ShowFor(const QString& path);

private:
    QString path_;
    QLabel* lblFile_;
    QListWidget* lstPrograms_;
    QCheckBox* chkDefault_;
    QPushButton* cmdOpen_;
    QPushButton* cmdCancel_;
};

} // namespace quill::shell
