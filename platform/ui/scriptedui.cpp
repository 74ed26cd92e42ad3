#include "platform/ui/scriptedui.h"

namespace quill::ui
{

namespace
{

template<typename T> T take(std::deque<T>& queue, T fallback)
{
    // Assigned into the fallback rather than a fresh local: GCC 12 takes a fresh optional for
    // maybe uninitialised.
    if (!queue.empty()) {
        fallback = std::move(queue.front());
        queue.pop_front();
    }
    return fallback;
}

} // namespace

std::vector<Message> ScriptedUi::messages() const
{
    std::vector<Message> out;
    for (const Call& c : calls_)
        if (c.kind == Kind::MsgBox)
            out.push_back(c.message);
    return out;
}

std::vector<QUrl> ScriptedUi::urls() const
{
    std::vector<QUrl> out;
    for (const Call& c : calls_)
        if (c.kind == Kind::OpenUrl)
            out.push_back(c.url);
    return out;
}

int ScriptedUi::count(Kind kind) const
{
    int n = 0;
    for (const Call& c : calls_)
        n += c.kind == kind ? 1 : 0;
    return n;
}

void ScriptedUi::clear()
{
    calls_.clear();
    msgAnswers_.clear();
    inputAnswers_.clear();
    openAnswers_.clear();
    saveAnswers_.clear();
    colorAnswers_.clear();
    urlAnswers_.clear();
    msgHook_ = nullptr;
}

Answer ScriptedUi::msgBox(QWidget* parent, const Message& message)
{
    Call c { Kind::MsgBox, message };
    c.parent = parent;
    calls_.push_back(c);
    if (msgHook_) {
        auto hook = std::move(msgHook_);
        msgHook_ = nullptr;
        hook(message);
    }
    const QList<Answer> buttons = ButtonsOf(message.buttons);
    const int def = message.defaultButton >= 1 && message.defaultButton <= buttons.size() ? message.defaultButton : 1;
    return take(msgAnswers_, buttons.at(def - 1));
}

std::optional<QString> ScriptedUi::inputBox(
    QWidget* parent, const QString& prompt, const QString& title, const QString& defaultText)
{
    Call c { Kind::InputBox };
    c.message.text = prompt;
    c.message.title = title;
    c.defaultText = defaultText;
    c.parent = parent;
    calls_.push_back(c);
    return take(inputAnswers_, std::optional<QString>());
}

QStringList ScriptedUi::openFiles(QWidget* parent, const FileDialog& dialog)
{
    Call c { Kind::OpenFiles };
    c.file = dialog;
    c.parent = parent;
    calls_.push_back(c);
    return take(openAnswers_, QStringList());
}

QString ScriptedUi::saveFile(QWidget* parent, const FileDialog& dialog)
{
    Call c { Kind::SaveFile };
    c.file = dialog;
    c.parent = parent;
    calls_.push_back(c);
    return take(saveAnswers_, QString());
}

std::optional<QColor> ScriptedUi::chooseColor(QWidget* parent, const QColor& initial)
{
    Call c { Kind::ChooseColor };
    c.color = initial;
    c.parent = parent;
    calls_.push_back(c);
    return take(colorAnswers_, std::optional<QColor>());
}

bool ScriptedUi::openUrl(const QUrl& url)
{
    Call c { Kind::OpenUrl };
    c.url = url;
    calls_.push_back(c);
    return take(urlAnswers_, true);
}

} // namespace quill::ui
