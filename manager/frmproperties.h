#pragma once
// frmProperties: the details of the ZIP entry of the archive list's selected row, filled once
// when the dialog loads.

#include "manager/archivecontext.h"

#include <QDialog>

class QLabel;
class QPushButton;
class ZipFileEntry;

class frmProperties : public QDialog
{
    Q_OBJECT

public:
    // Owned by the context's window; an empty context leaves the values empty.
    explicit frmProperties(const ArchiveContext& archive = {});
    ~frmProperties() override;

    // Fills the values from the archive list's selected row; false when no row is selected
    // (the values stay empty).
    bool Form_Load();
    // Fills the values from one entry.
    void showEntry(const ZipFileEntry& entry);

    QLabel* lblFilename() const { return lblFilename_; }
    QLabel* lblSize() const { return lblSize_; }
    QLabel* lblCompressed() const { return lblCompressed_; }
    QLabel* lblCompRatio() const { return lblCompRatio_; }
    QLabel* lblDate() const { return lblDate_; }
    QLabel* lblFilePath() const { return lblFilePath_; }
    QLabel* lblHexCRC() const { return lblHexCRC_; }
    QPushButton* cmdOK() const { return cmdOK_; }

    // Shows the dialog for the selected row, owned by the context's window; does nothing when no
    // row is selected.
    static void ShowFor(const ArchiveContext& archive);

private:
    ArchiveContext archive_;
    QLabel* lblFilename_;
    QLabel* lblSize_;
    QLabel* lblCompressed_;
    QLabel* lblCompRatio_;
    QLabel* lblDate_;
    QLabel* lblFilePath_;
    QLabel* lblHexCRC_;
    QPushButton* cmdOK_;
};
