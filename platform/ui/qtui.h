#pragma once
// The seam on Qt's own boxes and dialogs.

#include "platform/ui/ui.h"

namespace quill::ui
{

class QtUi : public Ui
{
public:
    Answer msgBox(QWidget* parent, const Message& message) override;
    std::optional<QString> inputBox(
        QWidget* parent, const QString& prompt, const QString& title, const QString& defaultText) override;
    QStringList openFiles(QWidget* parent, const FileDialog& dialog) override;
    QString saveFile(QWidget* parent, const FileDialog& dialog) override;
    std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) override;
    bool openUrl(const QUrl& url) override;
};

} // namespace quill::ui
