#pragma once
// frmSFX: turns one file into a compact self-extracting program beside it (the embedded Extractor
// program, the file's name and its HE4 stream), then removes the file.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// The long form of a path. Linux keeps no short names: the path itself when it names something
// that exists, else an empty text.
QString GetLongFileName(const QString& path);

class frmSFX : public QDialog
{
    Q_OBJECT

public:
    // commandLine: the main program's command line; extractorPath: where "Extractor.sfx" lives
    // (a folder of the user's, since the program's own folder is not writable once installed).
    frmSFX(const QString& commandLine, const QString& extractorPath, QWidget* parent = nullptr);
    ~frmSFX() override;

    void Form_Load();
    void txtPath_Change();
    void btnPath_Click();
    void btnCreate_Click();
    void btnExit_Click();

private:
    QString commandLine_;
    QString extractorPath_;

    QLabel* Label1 = nullptr;
    QLineEdit* txtPath = nullptr;
    QPushButton* btnPath = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* btnCreate = nullptr;
    QPushButton* btnExit = nullptr;
};
