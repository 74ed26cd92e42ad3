#pragma once
// frmAdd: gathers files, folders and folder patterns in a staging list, then adds them to the open
// ZIP archive through the archive window's ZIP control, or builds a new cabinet from them through
// its cabinet compressor. ArchiveType chooses which, and the layout that goes with it.

#include "manager/archivecontext.h"
#include "platform/ui/quilldialog.h"

#include <QDialog>
#include <QListWidget>
#include <QString>
#include <QStringList>

class FolderTreeview;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMimeData;
class QProgressBar;
class QPushButton;
class QSlider;
class ecCompress;

// A file list box: the files of one folder whose names match a pattern and whose attributes
// are among those allowed, sorted by name. Several rows may be selected.
//
// Attributes as this system has them: a file whose name starts with a dot is hidden, one whose owner
// may not write it is read-only, and every file carries the archive attribute (as files do once
// written). A file is shown when each attribute it carries is allowed and at least one allowed
// attribute applies to it; a file that is neither hidden nor read-only is also normal. No file
// here carries the system attribute, and what is not a file (folders, devices, pipes, sockets)
// is never shown.
class FileListBox : public QListWidget
{
    Q_OBJECT

public:
    explicit FileListBox(QWidget* parent = nullptr);

    QString Path() const { return path_; }
    // Shows the files of folder. A path that names no folder throws quill::Error and changes
    // nothing.
    void setPath(const QString& folder);

    QString Pattern() const { return pattern_; }
    // One pattern or several separated by ";": "*" any run, "?" one character, case not counted,
    // "*.*" every name. A text that names no pattern (empty, a folder part, control characters)
    // throws quill::Error and changes nothing.
    void setPattern(const QString& pattern);

    bool Archive() const { return archive_; }
    bool System() const { return system_; }
    bool Hidden() const { return hidden_; }
    bool ReadOnly() const { return readOnly_; }
    bool Normal() const { return normal_; }
    void setArchive(bool on);
    void setSystem(bool on);
    void setHidden(bool on);
    void setReadOnly(bool on);
    void setNormal(bool on);

    // The names shown, in order.
    QStringList fileNames() const;
    // Reads the folder again.
    void Refresh();

private:
    QString path_;
    QString pattern_ = QStringLiteral("*.*");
    QStringList patterns_ { QStringLiteral("*.*") };
    bool archive_ = true;
    bool system_ = false;
    bool hidden_ = false;
    bool readOnly_ = true;
    bool normal_ = true;
};

// The staging list: hands its drops and its keys to the dialog.
class StagingList : public QListWidget
{
    Q_OBJECT

public:
    explicit StagingList(QWidget* parent = nullptr);

Q_SIGNALS:
    // The handler says whether the data is taken.
    void dragOver(const QMimeData* data, bool* accepted);
    void dropped(const QMimeData* data, bool* accepted);
    void keyDown(int key, bool* handled);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class frmAdd : public quill::ui::QuillDialog
{
    Q_OBJECT

public:
    // Files are added to a ZIP archive through the context's ZIP control; without one (no archive
    // window) the ZIP add does nothing.
    explicit frmAdd(const ArchiveContext& archive = {}, QWidget* parent = nullptr);
    ~frmAdd() override;

    FolderTreeview* Tree1() const { return Tree1_; }
    FileListBox* filListing() const { return filListing_; }
    QGroupBox* Frame5() const { return Frame5_; }
    // Check1 to Check5.
    QCheckBox* Check(int index) const;
    QLabel* Label1() const { return Label1_; }
    QLineEdit* Text1() const { return Text1_; }
    QPushButton* Command1() const { return Command1_; }
    QPushButton* cmdAddFile() const { return cmdAddFile_; }
    QPushButton* cmdAddFolder() const { return cmdAddFolder_; }
    QLabel* lblSelected() const { return lblSelected_; }
    StagingList* lstAdd() const { return lstAdd_; }
    QLabel* Label3() const { return Label3_; }
    QGroupBox* Frame3() const { return Frame3_; }
    QComboBox* cboAction() const { return cboAction_; }
    QCheckBox* chkDOS83() const { return chkDOS83_; }
    QCheckBox* chkDirNames() const { return chkDirNames_; }
    QCheckBox* CompressCheck() const { return CompressCheck_; }
    QGroupBox* Frame1() const { return Frame1_; }
    QSlider* sldCompression() const { return sldCompression_; }
    QGroupBox* Frame4() const { return Frame4_; }
    QLabel* Label2() const { return Label2_; }
    QProgressBar* ProgressBar1() const { return ProgressBar1_; }
    ecCompress* CompressControl() const { return CompressControl_; }
    QPushButton* cmdOK() const { return cmdOK_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

    // The staging rows, first to last.
    QStringList stagedRows() const;

    // The folder that a tree's selection makes current: "mes documents" in any case stands for
    // the user's documents folder, any other text for itself.
    static QString CurrentFolderFor(const QString& selectedFolderPath);

    // Handlers, as the controls run them.
    void Form_Activate() override;
    void Tree1_FolderChange();
    void Text1_Change();
    void Check_Click(int index);
    void cmdAddFile_Click();
    void filListing_DblClick();
    void Command1_Click();
    void cmdAddFolder_Click();
    bool lstAdd_OLEDragOver(const QMimeData* data);
    bool lstAdd_OLEDragDrop(const QMimeData* data);
    void lstAdd_KeyDown(int key);
    void lstAdd_Click();
    void cmdOK_Click();
    void cmdCancel_Click();
    void CompressControl_CabProgress(qint16 percent);

protected:
private:
    void buildCabinet(const QStringList& files);
    void applyListColors();

    ArchiveContext archive_;
    FolderTreeview* Tree1_;
    FileListBox* filListing_;
    QGroupBox* Frame5_;
    QCheckBox* Checks_[5];
    QLabel* Label1_;
    QLineEdit* Text1_;
    QPushButton* Command1_;
    QPushButton* cmdAddFile_;
    QPushButton* cmdAddFolder_;
    QLabel* lblSelected_;
    StagingList* lstAdd_;
    QLabel* Label3_;
    QGroupBox* Frame3_;
    QComboBox* cboAction_;
    QCheckBox* chkDOS83_;
    QCheckBox* chkDirNames_;
    QCheckBox* CompressCheck_;
    QGroupBox* Frame1_;
    QSlider* sldCompression_;
    QLabel* lblStore_;
    QLabel* lblNormal_;
    QLabel* lblMax_;
    QGroupBox* Frame4_;
    QLabel* Label2_;
    QProgressBar* ProgressBar1_;
    ecCompress* CompressControl_;
    QPushButton* cmdOK_;
    QPushButton* cmdCancel_;
};
