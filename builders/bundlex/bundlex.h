#pragma once
// FrmBundlex: a two-step wizard that packs a list of files the user picks into one
// self-extracting program behind the "Unpakker.Dat" stub. Tab 0 collects the files, tab 1 takes
// the output name and runs the shared build (builders/selfpak/sfxbuild.h). The archive window
// hands over what it reads of the program-wide state through BundlexState.

#include "platform/ui/quilldialog.h"
#include <QColor>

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
class QTabWidget;

struct BundlexState {
    QColor ListBackColor; // the list colours, already resolved from their colour numbers
    QColor ListTextColor;
    QString StubFolder; // the main program's folder, holding "Unpakker.Dat"
};

// The text of the result box (ratio in the locale's notation).
QString BundlexResultText(const QString& output, uint64_t totalSize, uint64_t outputLength, const QLocale& locale = {});

class FrmBundlex : public quill::ui::QuillDialog
{
    Q_OBJECT

public:
    explicit FrmBundlex(const BundlexState& state, QWidget* parent = nullptr);
    ~FrmBundlex() override;

    void Form_Load();
    void Form_Activate() override;
    void Command1_Click(); // add files
    void Command2_Click(); // remove the selected file
    void Command3_Click(); // remove all
    void Command4_Click(); // quit (tab 0)
    void Command5_Click(); // next
    void Command6_Click(); // browse for the output name
    void Command7_Click(); // build
    void Command8_Click(); // quit (tab 1)
    void Command9_Click(); // previous
    void Text3_Change();

    // Escape lands here without a close event: refused during a build as well.

protected:
private:
    void Build();
    void SetListed(bool listed);
    void SetBuilding(bool building);

    BundlexState state_;
    bool isBusy() const override { return building_; }
    bool building_ = false;

    QTabWidget* SSTab1 = nullptr;
    // Tab 0.
    QGroupBox* Frame1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QGroupBox* Frame3 = nullptr;
    QListWidget* List1 = nullptr;
    QListWidget* Coll = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;
    QPushButton* Command5 = nullptr;
    QPushButton* Command4 = nullptr;
    // Tab 1.
    QGroupBox* Frame4 = nullptr;
    QGroupBox* Frame5 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Text3 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Command6 = nullptr;
    QLabel* Status = nullptr;
    QProgressBar* PG = nullptr;
    QPushButton* Command9 = nullptr;
    QPushButton* Command8 = nullptr;
    QPushButton* Command7 = nullptr;
};
