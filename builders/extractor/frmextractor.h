#pragma once
// The compact extractor's one window: "Extract File" writes the file the program carries into the
// program's folder, says so and ends the program.

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace quill
{
class Error;
}

namespace extractor
{

inline constexpr const char* Title = "Packrite Self-Extractor";

class frmExtractor : public QWidget
{
    Q_OBJECT

public:
    // ownPath: the program's own file (QCoreApplication::applicationFilePath()).
    explicit frmExtractor(const QString& ownPath, QWidget* parent = nullptr);
    ~frmExtractor() override;

    void Form_Load();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

    const QString& ownPath() const { return ownPath_; }

    // What ends the program (default: leave the event loop). Tests put a recorder here.
    void setEndHook(std::function<void(int)> hook) { endHook_ = std::move(hook); }
    bool ended() const { return ended_; }

private:
    void ShowError(const quill::Error& e);
    void EndProgram(int code);

    QString ownPath_;
    QString loadPath_;
    std::function<void(int)> endHook_;
    bool ended_ = false;

    QLabel* Label1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;
};

} // namespace extractor
