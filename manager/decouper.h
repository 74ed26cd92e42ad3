#pragma once
// Decouper: the file splitter and joiner window. A folder tree, the folder's files under a name
// filter, the piece size in kilobytes, and buttons to split the chosen file or join the set whose
// first piece is chosen. The work is Module1's (manager/splitter.h).

#include "platform/ui/quilldialog.h"

#include <QDialog>
#include <QString>

class FolderTreeview;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class Decouper : public quill::ui::QuillDialog
{
    Q_OBJECT

public:
    explicit Decouper(QWidget* parent = nullptr);
    ~Decouper() override;

    // The open window, or nullptr.
    static Decouper* instance();

    FolderTreeview* Tree1() const { return Tree1_; }
    QListWidget* File1() const { return File1_; }
    QLineEdit* Text1() const { return Text1_; }
    QComboBox* Combo1() const { return Combo1_; }
    QLabel* Label3() const { return Label3_; }
    QPushButton* Command1() const { return Command1_; }
    QPushButton* Command2() const { return Command2_; }
    QPushButton* DecouperButton() const { return Decouper_; }
    QPushButton* Joindre() const { return Joindre_; }

    // File1: the folder and the pattern it shows, and a fresh reading of the folder.
    QString FileListPath() const { return filePath_; }
    QString FileListPattern() const { return pattern_; }
    // Shows folder; false (the list unchanged) when it cannot be read.
    bool SetFileListPath(const QString& folder);
    // False when the pattern is refused (empty, or naming a folder).
    bool SetFileListPattern(const QString& pattern);
    void RefreshFileList();

    // Handlers, as the controls run them.
    void Form_Load();
    void Form_Activate() override;
    void Tree1_FolderChange();
    void Text1_Change();
    // True when the key passes.
    bool Combo1_KeyPress(const QKeyEvent& key);
    void File1_Click();
    void Command1_Click();
    void Command2_Click();
    void Decouper_Click();
    void Joindre_Click();

    // The folder a tree's selection makes current: "mes documents" in any letter case stands for
    // the user's documents folder.
    static QString TreeFolder(const QString& selected);

    // True for a name that the pattern (one or more "*"/"?" patterns separated by ";") matches,
    // without regard to case; "*.*" matches every name, "x.*" also "x".
    static bool PatternMatches(const QString& pattern, const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString firstSelectedRow() const;
    void fillList(const QStringList& names);

    QGroupBox* Frame2_;
    FolderTreeview* Tree1_;
    QListWidget* File1_;
    QGroupBox* Frame3_;
    QLineEdit* Text1_;
    QLabel* Label1_;
    QComboBox* Combo1_;
    QLabel* Label2_;
    QLabel* Label3_;
    QPushButton* Command2_;
    QPushButton* Command1_;
    QPushButton* Decouper_;
    QPushButton* Joindre_;

    QString filePath_;
    QString pattern_ = QStringLiteral("*.*");
    bool filling_ = false;
    bool working_ = false; // a split or join runs: the buttons do not start another
};
