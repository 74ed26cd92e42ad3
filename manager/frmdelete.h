#pragma once
// frmDelete: removes entries from the open ZIP archive (the selected rows, or the entries whose
// names match a pattern), or deletes the archive file as a whole. It works on the ZIP control,
// the list and the open archive that it receives.

#include "manager/archivecontext.h"

#include <QDialog>
#include <functional>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class frmDelete : public QDialog
{
    Q_OBJECT

public:
    // An empty context (no archive window) makes the delete button only close the dialog.
    explicit frmDelete(const ArchiveContext& archive = {}, QWidget* parent = nullptr);
    ~frmDelete() override;

    QGroupBox* fraFiles() const { return fraFiles_; }
    QRadioButton* optEntire() const { return optEntire_; }
    QRadioButton* optSelected() const { return optSelected_; }
    QRadioButton* optFiles() const { return optFiles_; }
    QLineEdit* txtFiles() const { return txtFiles_; }
    QPushButton* cmdDelete() const { return cmdDelete_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

    void cmdDelete_Click();
    void cmdCancel_Click();

    // Removes the archive file; false with the reason when it cannot. Tests put a failing one
    // in place; nullptr goes back to the file system's.
    using ArchiveRemover = std::function<bool(const QString& path, QString* why)>;
    static void SetArchiveRemover(ArchiveRemover remover);

private:
    void deleteEntireArchive();

    ArchiveContext archive_;
    QGroupBox* fraFiles_;
    QRadioButton* optEntire_;
    QRadioButton* optSelected_;
    QRadioButton* optFiles_;
    QLineEdit* txtFiles_;
    QPushButton* cmdDelete_;
    QPushButton* cmdCancel_;
};
