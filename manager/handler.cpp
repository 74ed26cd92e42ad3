#include "manager/handler.h"

#include "manager/quitgate.h"
#include "platform/ui/ui.h"

#include <new>

QString ErrorText(const quill::Error& e)
{
    QString text = QStringLiteral("Erreur d'exécution '%1' :\n\n%2")
                       .arg(e.number())
                       .arg(QString::fromStdString(e.description()));
    if (!e.source().empty())
        text += QStringLiteral("\n\nSource : ") + QString::fromStdString(e.source());
    return text;
}

void ShowError(QWidget* parent, const quill::Error& e)
{
    quill::ui::MsgBox(parent, ErrorText(e), QStringLiteral("Quillpak"), quill::ui::Icon::Critical);
}

void RunHandler(QWidget* parent, const std::function<void()>& handler)
{
    quitgate::Busy busy;
    try {
        handler();
    } catch (const quill::Error& e) {
        ShowError(parent, e);
    } catch (const std::bad_alloc&) {
        ShowError(parent, quill::Error(quill::err::OutOfMemory, "", "Mémoire insuffisante"));
    } catch (const std::exception& e) {
        ShowError(parent, quill::Error(quill::err::InvalidCall, "", e.what()));
    }
}
