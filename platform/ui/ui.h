#pragma once
// The one seam between the program and its message boxes, input box, file dialogs, colour dialog
// and the desktop's viewer. Every text the user reads in a box goes through here, so tests can
// install a ScriptedUi, answer the boxes and read back what was shown.

#include <QColor>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QWidget;

namespace quill::ui
{

enum class Icon { None, Critical, Question, Exclamation, Information };

enum class Buttons { OK, OKCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };

// The answers keep the window system's numbers, so code that stores or compares them reads alike.
enum class Answer { OK = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

struct Message {
    QString text;
    QString title;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::OK;
    int defaultButton = 1; // position of the default button, from 1
};

struct FileDialog {
    QString title;
    // Pairs of description and patterns separated by "|", as the program writes them:
    // "Archives ZIP (*.zip)|*.zip|Toutes|*.zip;*.cab". A malformed filter falls back to "*.*".
    QString filter;
    int filterIndex = 1; // from 1
    QString folder;
    QString fileName;
    bool multiSelect = false; // open dialog only
    bool mustExist = false; // open dialog only: a name that does not exist is not accepted
};

class Ui
{
public:
    virtual ~Ui();

    virtual Answer msgBox(QWidget* parent, const Message& message) = 0;
    // The typed text, or nothing when cancelled.
    virtual std::optional<QString> inputBox(
        QWidget* parent, const QString& prompt, const QString& title, const QString& defaultText)
        = 0;
    // The chosen paths; empty when cancelled.
    virtual QStringList openFiles(QWidget* parent, const FileDialog& dialog) = 0;
    // The chosen path; empty when cancelled.
    virtual QString saveFile(QWidget* parent, const FileDialog& dialog) = 0;
    // The chosen colour, or nothing when cancelled.
    virtual std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) = 0;
    // Opens a document, page or mail address with the desktop's viewer; false when none took it.
    virtual bool openUrl(const QUrl& url) = 0;
};

// The implementation in use: the Qt one unless a test installed another.
Ui& current();
// Installs ui (not owned); nullptr goes back to the Qt implementation.
void setCurrent(Ui* ui);

// Installs a Ui for the lifetime of a scope.
class ScopedUi
{
public:
    explicit ScopedUi(Ui* ui);
    ~ScopedUi();
    ScopedUi(const ScopedUi&) = delete;
    ScopedUi& operator=(const ScopedUi&) = delete;

private:
    Ui* previous_;
};

// Short forms of the calls above on the current implementation.
Answer MsgBox(QWidget* parent, const QString& text, const QString& title, Icon icon = Icon::None,
    Buttons buttons = Buttons::OK, int defaultButton = 1);
std::optional<QString> InputBox(
    QWidget* parent, const QString& prompt, const QString& title, const QString& defaultText = QString());
QString OpenFile(QWidget* parent, const FileDialog& dialog);
QStringList OpenFiles(QWidget* parent, const FileDialog& dialog);
QString SaveFile(QWidget* parent, const FileDialog& dialog);
std::optional<QColor> ChooseColor(QWidget* parent, const QColor& initial);
bool OpenUrl(const QUrl& url);

// The buttons of a box, left to right.
QList<Answer> ButtonsOf(Buttons buttons);

// A "description|patterns|..." filter as Qt's name filters ("description (patterns)"), in order.
// An empty or malformed filter (odd number of parts, empty patterns) gives the one filter "*.*".
QStringList NameFilters(const QString& filter);

} // namespace quill::ui
