#pragma once
// The window of the self-extractor stub: lists the files carried behind the program, asks for the
// destination folder, and on "Extraire" decodes every payload into it. UnpakkerZIP derives from it
// and unpacks the carried ZIP archive as a last step.

#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace quill
{
class Error;
class SfxSource;
} // namespace quill

namespace unpakker
{

// path with "/" appended when it does not end in one.
QString FixPath(const QString& path);

// A program's file name without its extension (".exe" in any case, or any other); a name without
// one stays whole.
QString ExeName(const QString& programPath);

// The folder a program proposes to extract into: its name without extension, or, for a name
// without one (which would name the program itself), that name followed by "_fichiers".
QString DestinationFolderName(const QString& programPath);

// The stub's picture: a box with an arrow out of it.
QIcon StubIcon();

class Form1 : public QWidget
{
    Q_OBJECT

public:
    // ownPath: the program's own executable (QCoreApplication::applicationFilePath()).
    explicit Form1(const QString& ownPath, QWidget* parent = nullptr);
    ~Form1() override;

    // Reads the trailer and prepares the window. False after the error box: the program ends
    // without showing the window.
    bool Form_Load();

    void Command1_Click();
    void Command2_Click();

    // What ends the program (default: leave the event loop with the code). Tests put a recorder.
    void setEndHook(std::function<void(int)> hook) { endHook_ = std::move(hook); }
    bool ended() const { return ended_; }

    // The full path of the stored file being written (empty until the first one).
    QString OutputPath;

protected:
    void closeEvent(QCloseEvent* event) override;

    // The destination Load proposes.
    virtual QString DefaultDestination() const;
    // Runs after the last stored file is written, inside the extraction's error handling.
    virtual void AfterLastFile();
    // Undoes what the last step left after an error (the stored files themselves are never partial).
    virtual void CleanUpAfterError() { }

    // Ends the program at once.
    void EndProgram(int code);
    // The program's own path and the twips-based layout helpers the derived window reuses.
    const QString& ownPath() const { return ownPath_; }
    static int tw(int twips) { return (twips + 7) / 15; }
    void place(QWidget* w, int left, int top, int width, int height) const;

    QPushButton* Command1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Command2 = nullptr;
    QLabel* Status = nullptr;
    QListWidget* List1 = nullptr;
    QListWidget* Coll = nullptr;
    QProgressBar* PG = nullptr;
    QLabel* Image1 = nullptr;
    int designClientHeight_ = 1455;

private:
    void Extract();
    void ShowError(const quill::Error& e);

    QString ownPath_;
    std::vector<std::string> names_; // the stored names as bytes, in trailer order
    std::function<void(int)> endHook_;
    bool busy_ = false;
    bool ended_ = false;
};

} // namespace unpakker
