#pragma once
// Answers the next modal dialog a command opens: a command that shows one modally does not return
// until it closes, so the probe waits for it from the event loop, notes what it was, and hands it
// to the test's answer (which must close it).

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class ModalProbe
{
public:
    explicit ModalProbe(std::function<void(QWidget*)> answer)
    {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this, answer = std::move(answer)] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            poll_.stop();
            seen = dialog->objectName();
            modalWithoutOwner = dialog->isModal() && dialog->parentWidget() == nullptr;
            answer(dialog);
        });
        poll_.start();
    }

    QString seen; // the dialog's object name
    bool modalWithoutOwner = false; // shown modally, owned by no window

private:
    QTimer poll_;
};
