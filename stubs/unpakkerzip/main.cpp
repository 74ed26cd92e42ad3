// UnpakkerZIP: the self-extractor stub that carries a ZIP archive and unpacks it after writing it.

#include "stubs/unpakkerzip/form1zip.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    unpakkerzip::Form1 form(QCoreApplication::applicationFilePath());
    if (!form.Form_Load())
        return 1;
    form.show();
    return app.exec();
}
