#pragma once
// A Ui for tests: answers come from queues the test fills, and every call is recorded so the test
// can read back what the program showed (text, title, icon, buttons, default button...).

#include "platform/ui/ui.h"

#include <deque>
#include <functional>
#include <vector>

namespace quill::ui
{

class ScriptedUi : public Ui
{
public:
    enum class Kind { MsgBox, InputBox, OpenFiles, SaveFile, ChooseColor, OpenUrl };

    struct Call {
        Kind kind;
        Message message; // MsgBox; InputBox keeps its prompt in text and its title in title
        QString defaultText; // InputBox
        FileDialog file; // OpenFiles, SaveFile
        QColor color; // ChooseColor: the initial colour
        QUrl url; // OpenUrl
        QWidget* parent = nullptr;
    };

    // Answers, used in order. With no answer left: a message box answers its default button,
    // the dialogs are cancelled, and OpenUrl succeeds.
    void answerMsgBox(Answer answer) { msgAnswers_.push_back(answer); }
    void answerInput(std::optional<QString> text) { inputAnswers_.push_back(std::move(text)); }
    void answerOpen(QStringList paths) { openAnswers_.push_back(std::move(paths)); }
    void answerSave(QString path) { saveAnswers_.push_back(std::move(path)); }
    void answerColor(std::optional<QColor> color) { colorAnswers_.push_back(color); }
    void answerUrl(bool opened) { urlAnswers_.push_back(opened); }

    // Runs inside the next message box, before it answers (to look at the program meanwhile).
    void onMsgBox(std::function<void(const Message&)> hook) { msgHook_ = std::move(hook); }

    const std::vector<Call>& calls() const { return calls_; }
    std::vector<Message> messages() const;
    std::vector<QUrl> urls() const;
    int count(Kind kind) const;
    void clear();

    Answer msgBox(QWidget* parent, const Message& message) override;
    std::optional<QString> inputBox(
        QWidget* parent, const QString& prompt, const QString& title, const QString& defaultText) override;
    QStringList openFiles(QWidget* parent, const FileDialog& dialog) override;
    QString saveFile(QWidget* parent, const FileDialog& dialog) override;
    std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) override;
    bool openUrl(const QUrl& url) override;

private:
    std::vector<Call> calls_;
    std::deque<Answer> msgAnswers_;
    std::deque<std::optional<QString>> inputAnswers_;
    std::deque<QStringList> openAnswers_;
    std::deque<QString> saveAnswers_;
    std::deque<std::optional<QColor>> colorAnswers_;
    std::deque<bool> urlAnswers_;
    std::function<void(const Message&)> msgHook_;
};

} // namespace quill::ui
