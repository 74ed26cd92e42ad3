// Unpakker: the self-extractor stub. Its own executable carries the files to unpack behind it.

#include "stubs/unpakker/form1.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    unpakker::Form1 form(QCoreApplication::applicationFilePath());
    if (!form.Form_Load())
        return 1;
    form.show();
    return app.exec();
}
