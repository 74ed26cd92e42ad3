#include "common/heldinput.h"

#include "common/asidethread.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QWindow>
#include <chrono>
#include <system_error>

namespace quill
{

namespace
{

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

// Discards input from the user (spontaneous events: the program's own sent events pass), except
// while a modal window opened after the filter stood: that dialog waits for its answer, and the
// window system already keeps input from the windows behind it.
class InputDropper : public QObject
{
public:
    InputDropper()
        : modal_(QGuiApplication::modalWindow())
    {
        qApp->installEventFilter(this);
    }
    ~InputDropper() override
    {
        if (qApp)
            qApp->removeEventFilter(this);
    }
    InputDropper(const InputDropper&) = delete;
    InputDropper& operator=(const InputDropper&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!event->spontaneous() || !isUserInput(event->type()))
            return QObject::eventFilter(watched, event);
        QWindow* modal = QGuiApplication::modalWindow();
        if (modal && modal != modal_)
            return QObject::eventFilter(watched, event);
        return true;
    }

private:
    QPointer<QWindow> modal_;
};

bool waitCursorShown = false;

} // namespace

void BusyTurn()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    if (!waitCursorShown) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursorShown = true;
    }
    InputDropper dropper;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void DropHeldInput()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    {
        // Timers wait for the next turn: this only empties what the window system held.
        InputDropper dropper;
        QCoreApplication::processEvents(QEventLoop::X11ExcludeTimers | QEventLoop::ExcludeSocketNotifiers);
    }
    if (waitCursorShown) {
        QGuiApplication::restoreOverrideCursor();
        waitCursorShown = false;
    }
}

bool WaitAside(
    const std::function<void()>& work, const std::function<bool()>& stillWanted, const std::function<void()>& cancel)
{
    // How long the window's thread waits for the worker before it turns its loop.
    constexpr std::chrono::milliseconds WaitStep { 20 };
    std::unique_ptr<AsideThread> thread;
    try {
        thread = std::make_unique<AsideThread>();
    } catch (const std::system_error&) {
        work();
        return true;
    }
    return thread->run(work, BusyTurn, WaitStep, stillWanted, cancel);
}

} // namespace quill
