#pragma once
// frmAbout: the program's name, its multi-file builder, the version, and four links (online help,
// web site, donation page, mail) opened by the desktop. Clicking a link leaves the box open.

#include <QDialog>
#include <QLabel>

class QPushButton;

// A label that answers a click (the about box's links).
class LinkLabel : public QLabel
{
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class frmAbout : public QDialog
{
    Q_OBJECT

public:
    explicit frmAbout(QWidget* parent = nullptr);
    ~frmAbout() override;

    // The links.
    void lblCopyright_Click();
    void Label5_Click();
    void Label6_Click();
    void Image2_Click();
    void cmdOK_Click();

private:
    QLabel* lblProduct_;
    QLabel* Label4_;
    QLabel* Label2_;
    QLabel* lblVersion_;
    LinkLabel* lblCopyright_;
    LinkLabel* Label5_;
    LinkLabel* Label6_;
    LinkLabel* Image2_;
    QLabel* Image1_;
    QLabel* imgZip_;
    QPushButton* cmdOK_;
};
