#pragma once
// frmExtract: chooses where and how the open archive is extracted, then extracts it. The
// destination is the folder selected in the tree; the combo offers the folder history
// ("Dossiers.lst"). ZIP archives and cabinets go through the open archive and list that the dialog
// receives, ACE archives through the ACE extractor; for RAR archives the dialog only hands the
// destination back in RarExtractFolder, and the archive window starts the extraction.

#include "archive/archive.h"
#include "manager/archivecontext.h"
#include "platform/ui/quilldialog.h"

#include <QDialog>
#include <functional>

class FolderTreeview;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class frmExtract : public quill::ui::QuillDialog
{
    Q_OBJECT

public:
    // Loading empties RarExtractFolder: only this showing's extract button can set it.
    // It works on the context's archive and rows; an empty context (no archive window) extracts
    // nothing from a ZIP archive or cabinet.
    explicit frmExtract(const ArchiveContext& archive = {}, QWidget* parent = nullptr);
    ~frmExtract() override;

    // Shows a new dialog modally, without an owner; an empty caption keeps the designed one.
    static void ShowModal(const QString& caption, const ArchiveContext& archive);

    QLabel* lblFolders() const { return lblFolders_; }
    FolderTreeview* Tree1() const { return Tree1_; }
    QLabel* lblExtractTo() const { return lblExtractTo_; }
    QComboBox* txtExtractTo() const { return txtExtractTo_; }
    QPushButton* cmdShowPath() const { return cmdShowPath_; }
    QPushButton* Command1() const { return Command1_; }
    QGroupBox* Frame1() const { return Frame1_; }
    QCheckBox* chkFolders() const { return chkFolders_; }
    QCheckBox* chkSkipOlder() const { return chkSkipOlder_; }
    QCheckBox* chkOverwrite() const { return chkOverwrite_; }
    QGroupBox* fraFiles() const { return fraFiles_; }
    QRadioButton* optSelected() const { return optSelected_; }
    QRadioButton* optAllFiles() const { return optAllFiles_; }
    QRadioButton* optFiles() const { return optFiles_; }
    QLineEdit* txtFiles() const { return txtFiles_; }
    QPushButton* cmdExtract() const { return cmdExtract_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

    // Event handlers. Form_Activate runs when the dialog is first shown.
    void Form_Activate() override;
    void Tree1_FolderChange();
    void txtExtractTo_Click(int index);
    void cmdShowPath_Click();
    void Command1_Click();
    void cmdCancel_Click();
    void cmdExtract_Click();

    // The ACE extraction: archive path, destination ending in "/", password; returns what was
    // done for each entry. Tests put another in place; nullptr goes back to modUnACE::ExtractACE.
    using AceExtractor
        = std::function<quill::archive::Report(const QString& archive, const QString& folder, const QString& password)>;
    static void SetExtraireACE(AceExtractor extractor);

    // The destination CurrentFolder takes for a folder selected in a tree: "mes documents" in any
    // letter case stands for the user's documents folder.
    static QString TreeFolder(const QString& selected);

protected:
private:
    void extractCab(const QString& destination);
    void extractZip(const QString& destination);
    void extractAce(const QString& destination);
    // Selects a folder in the tree; a folder the tree cannot select leaves it as it was.
    void selectInTree(const QString& path);

    ArchiveContext archive_;
    QLabel* lblFolders_;
    FolderTreeview* Tree1_;
    QLabel* lblExtractTo_;
    QComboBox* txtExtractTo_;
    QPushButton* cmdShowPath_;
    QPushButton* Command1_;
    QGroupBox* Frame1_;
    QCheckBox* chkFolders_;
    QCheckBox* chkSkipOlder_;
    QCheckBox* chkOverwrite_;
    QGroupBox* fraFiles_;
    QRadioButton* optSelected_;
    QRadioButton* optAllFiles_;
    QRadioButton* optFiles_;
    QLineEdit* txtFiles_;
    QPushButton* cmdExtract_;
    QPushButton* cmdCancel_;
};
