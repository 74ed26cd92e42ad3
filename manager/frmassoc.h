#pragma once
// FrmAssoc: which of the four archive extensions the desktop opens with this program. The choices
// are per-user settings ("Quillpak", section "Settings"); applying them saves them, then writes
// the association of every ticked extension and takes back ours from every clear one.

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QPushButton;

class FrmAssoc : public QDialog
{
    Q_OBJECT

public:
    explicit FrmAssoc(QWidget* parent = nullptr);
    ~FrmAssoc() override;

    // The program that the associations start: FixPath of the program's folder and "Quillpak".
    static QString ProgramPath();

    // Ticks the boxes from the settings (a missing or non-numeric setting clears its box).
    void Form_Load();
    // "&Appliquer": saves the four settings, writes the associations, closes.
    void Command2_Click();
    // "A&nnuler": closes; nothing saved, nothing written.
    void Command1_Click();

private:
    QGroupBox* Frame1_;
    QCheckBox* Check1_;
    QCheckBox* Check2_;
    QCheckBox* Check3_;
    QCheckBox* Check4_;
    QGroupBox* Frame2_;
    QPushButton* Command2_;
    QPushButton* Command1_;
};

// The number at the start of a setting's text (blanks skipped, optional sign), 0 when there is none.
long SettingNumber(const QString& text);
