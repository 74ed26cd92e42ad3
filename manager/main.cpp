// Quillpak: the archive manager's program.

#include "common/heldinput.h"
#include "control/aside.h"
#include "manager/commandline.h"
#include "manager/forms.h"
#include "manager/links.h"
#include "manager/module1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The settings files live in the configuration folder named after the program.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QLatin1String(ProductName));
    QCoreApplication::setApplicationVersion(QLatin1String(ProductVersion));
    // Closing the archive window ends the program, whatever else is open.
    app.setQuitOnLastWindowClosed(false);

    // The interface is French: Qt's own dialogs (file choosers, their buttons) speak it too.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);

    // Clicks and keys given while the archive control is busy are dropped, not replayed on rows
    // that may have moved meanwhile; the wait cursor shows until then.
    quill::SetBusyHooks(&quill::BusyTurn, &quill::DropHeldInput);

    RegisterForms();
    // Folders left by runs that were killed or crashed.
    RemoveStaleTempFolders();

    const std::unique_ptr<QMainWindow> window = ShowArchiveWindow(CommandLineText(QCoreApplication::arguments()));
    return app.exec();
}
