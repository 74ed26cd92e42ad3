#pragma once
// Selfpak: packs the archive open in the archive window (a ZIP archive or a cabinet) into a
// self-extracting program. The window reads the program-wide state it needs through SelfpakState,
// so the archive window hands it over when it opens the form.

#include "builders/selfpak/sfxbuild.h"
#include "platform/ui/quilldialog.h"

#include <QDialog>
#include <QLocale>
#include <QString>
#include <cstdint>

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

// What the form reads of the program-wide state, and where the stub files ship.
struct SelfpakState {
    qint16 ArchiveType = 0; // 0 none, 1 ZIP, 2 CAB, 3 RAR, 4 ACE
    QString ZipArchivePath;
    QString ZipArchiveName;
    QString CabArchivePath;
    QString CabArchiveName;
    QString StubFolder; // the main program's folder, holding "Unpakker.Dat" and "UnpakkerZIP.Dat"
};

// The stub file a build copies for an archive kind: "UnpakkerZIP.Dat" for a ZIP archive,
// "Unpakker.Dat" for the other kinds, nothing when no archive is open.
QString SelfpakStubFile(qint16 archiveType);

// The compression ratio of a build as the result boxes show it: (sources − program) ÷ sources in
// single precision, two decimals in the locale's notation and a percent sign.
QString SfxRatioText(uint64_t totalSize, uint64_t outputLength, const QLocale& locale);

// What a builder form shows while SfxBuild runs: the status line, one yield per file, and the
// progress bar of one payload (in proportion when a payload passes the bar's int range).
quill::SfxBuildObserver SfxFormObserver(QLabel* status, QProgressBar* progress);

// The text of the result box (ratio in the locale's notation).
QString SelfpakResultText(const QString& output, uint64_t totalSize, uint64_t outputLength, const QLocale& locale = {});

class Selfpak : public quill::ui::QuillDialog
{
    Q_OBJECT

public:
    explicit Selfpak(const SelfpakState& state, QWidget* parent = nullptr);
    ~Selfpak() override;

    void Form_Activate() override;
    void Command3_Click();
    void Text3_Change();
    void Command2_Click();
    void Command1_Click();

    // Escape lands here without a close event: refused during a build as well.

protected:
private:
    void Build();

    SelfpakState state_;
    bool isBusy() const override { return building_; }
    bool building_ = false;

    QGroupBox* Frame1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Text3 = nullptr;
    QPushButton* Command3 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command1 = nullptr;
    QLabel* Status = nullptr;
    QProgressBar* PG = nullptr;
    QListWidget* List1 = nullptr;
    QListWidget* Coll = nullptr;
};
