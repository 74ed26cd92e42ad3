#include "platform/ui/qtui.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace quill::ui
{

namespace
{

QMessageBox::Icon qtIcon(Icon icon)
{
    switch (icon) {
    case Icon::None:
        return QMessageBox::NoIcon;
    case Icon::Critical:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::Exclamation:
        return QMessageBox::Warning;
    case Icon::Information:
        return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton qtButton(Answer answer)
{
    switch (answer) {
    case Answer::OK:
        return QMessageBox::Ok;
    case Answer::Cancel:
        return QMessageBox::Cancel;
    case Answer::Abort:
        return QMessageBox::Abort;
    case Answer::Retry:
        return QMessageBox::Retry;
    case Answer::Ignore:
        return QMessageBox::Ignore;
    case Answer::Yes:
        return QMessageBox::Yes;
    case Answer::No:
        return QMessageBox::No;
    }
    return QMessageBox::Ok;
}

// French captions: the program speaks French whatever the desktop's language.
QString caption(Answer answer)
{
    switch (answer) {
    case Answer::OK:
        return QStringLiteral("OK");
    case Answer::Cancel:
        return QStringLiteral("Annuler");
    case Answer::Abort:
        return QStringLiteral("Abandonner");
    case Answer::Retry:
        return QStringLiteral("Réessayer");
    case Answer::Ignore:
        return QStringLiteral("Ignorer");
    case Answer::Yes:
        return QStringLiteral("Oui");
    case Answer::No:
        return QStringLiteral("Non");
    }
    return QString();
}

void prepare(QFileDialog& d, const FileDialog& dialog)
{
    d.setWindowTitle(dialog.title);
    d.setOption(QFileDialog::HideNameFilterDetails, true);
    const QStringList filters = NameFilters(dialog.filter);
    d.setNameFilters(filters);
    const int index = dialog.filterIndex >= 1 && dialog.filterIndex <= filters.size() ? dialog.filterIndex : 1;
    d.selectNameFilter(filters.at(index - 1));
    if (!dialog.folder.isEmpty())
        d.setDirectory(dialog.folder);
    if (!dialog.fileName.isEmpty())
        d.selectFile(dialog.fileName);
}

} // namespace

Answer QtUi::msgBox(QWidget* parent, const Message& message)
{
    QMessageBox box(parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(message.text);
    box.setWindowTitle(message.title);
    box.setIcon(qtIcon(message.icon));
    const QList<Answer> answers = ButtonsOf(message.buttons);
    QList<QAbstractButton*> buttons;
    for (Answer a : answers) {
        QPushButton* b = box.addButton(qtButton(a));
        b->setText(caption(a));
        buttons << b;
    }
    const int def = message.defaultButton >= 1 && message.defaultButton <= buttons.size() ? message.defaultButton : 1;
    box.setDefaultButton(static_cast<QPushButton*>(buttons.at(def - 1)));
    // Escape and the close box answer Cancel where there is one, else the only or last button.
    if (answers.contains(Answer::Cancel))
        box.setEscapeButton(buttons.at(answers.indexOf(Answer::Cancel)));
    else if (answers.size() == 1)
        box.setEscapeButton(buttons.first());
    box.exec();
    const qsizetype clicked = buttons.indexOf(box.clickedButton());
    if (clicked >= 0)
        return answers.at(clicked);
    return answers.contains(Answer::Cancel) ? Answer::Cancel : answers.last();
}

std::optional<QString> QtUi::inputBox(
    QWidget* parent, const QString& prompt, const QString& title, const QString& defaultText)
{
    QInputDialog d(parent);
    d.setInputMode(QInputDialog::TextInput);
    d.setWindowTitle(title);
    d.setLabelText(prompt);
    d.setTextValue(defaultText);
    d.setOkButtonText(caption(Answer::OK));
    d.setCancelButtonText(caption(Answer::Cancel));
    if (d.exec() != QDialog::Accepted)
        return std::nullopt;
    return d.textValue();
}

QStringList QtUi::openFiles(QWidget* parent, const FileDialog& dialog)
{
    QFileDialog d(parent);
    d.setAcceptMode(QFileDialog::AcceptOpen);
    // The open dialog also names new archives, so a name that does not exist yet is accepted
    // unless the caller needs an existing file.
    d.setFileMode(dialog.multiSelect ? QFileDialog::ExistingFiles
            : dialog.mustExist       ? QFileDialog::ExistingFile
                                     : QFileDialog::AnyFile);
    prepare(d, dialog);
    if (d.exec() != QDialog::Accepted)
        return {};
    return d.selectedFiles();
}

QString QtUi::saveFile(QWidget* parent, const FileDialog& dialog)
{
    QFileDialog d(parent);
    d.setAcceptMode(QFileDialog::AcceptSave);
    d.setFileMode(QFileDialog::AnyFile);
    prepare(d, dialog);
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty())
        return QString();
    return d.selectedFiles().first();
}

std::optional<QColor> QtUi::chooseColor(QWidget* parent, const QColor& initial)
{
    const QColor c = QColorDialog::getColor(initial, parent);
    if (!c.isValid())
        return std::nullopt;
    return c;
}

bool QtUi::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace quill::ui
