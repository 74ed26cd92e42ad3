#pragma once
// Assoc: told when no program is associated with a file opened for viewing; offers the open-with
// dialog for it.

#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;

class Assoc : public QDialog
{
    Q_OBJECT

public:
    // name: the file's name as the list shows it; path: the file itself, in the temporary folder.
    Assoc(const QString& name, const QString& path, QWidget* parent = nullptr);
    ~Assoc() override;

    QLabel* Label1() const { return Label1_; }
    QPushButton* Command1() const { return Command1_; }
    QPushButton* Command2() const { return Command2_; }

    // "Créer une association...": the open-with dialog, without waiting for it; then close.
    void Command2_Click();
    // "Annuler".
    void Command1_Click();

    // Shows the dialog modally, without owner.
    static void ShowFor(const QString& name, const QString& path);

private:
    QString path_;
    QGroupBox* Frame1_;
    QLabel* Label1_;
    QPushButton* Command2_;
    QPushButton* Command1_;
};
