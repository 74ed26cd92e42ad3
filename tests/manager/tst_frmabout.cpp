// The about box: its fixed texts, the four links (each leaves the box open), and OK or the close
// box closing it; the archive window's about command shows it modally.

#include "manager/forms.h"
#include "manager/frmabout.h"
#include "manager/frmarchive.h"
#include "manager/links.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "platform/ui/scriptedui.h"
#include "tests/support/modalprobe.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using quill::ui::ScriptedUi;

// Drives the about dialog under QtTest, with a scripted UI standing in for link opening and
// message boxes. initTestCase runs once: it points HOME and XDG_CONFIG_HOME at a private temporary
// folder and installs ui_ as the current UI. init clears ui_ before every test, so each test sees
// only the URLs it caused. The _data functions feed one row per label to texts and links, which
// build a fresh dialog for each row. shownByTheAboutCommand resets the shared module state and the
// form registry before it goes through the archive window.
class TestFrmAbout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void texts_data();
    void texts();
    void links_data();
    void links();
    void okAndCloseBox();
    void shownByTheAboutCommand();

private:
    // A member rather than a local, so the folder outlives initTestCase while HOME still points
    // into it.
    QTemporaryDir home_;
    // Records opened URLs instead of opening them; installed in initTestCase and emptied in init.
    ScriptedUi ui_;
};

void TestFrmAbout::initTestCase()
{
    QVERIFY(home_.isValid());
    // Set before any dialog is built, so anything read or written under the home or config folder
    // stays in the temporary folder.
    qputenv("HOME", home_.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toLocal8Bit());
    quill::ui::setCurrent(&ui_);
}

void TestFrmAbout::init()
{
    // Without this, URLs from earlier rows would break the exact-list comparisons in links and
    // okAndCloseBox.
    ui_.clear();
}

void TestFrmAbout::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("lblProduct") << "lblProduct"
                                << "Quillpak" << QString();
    QTest::newRow("Label4") << "Label4"
                            << "&" << QString();
    QTest::newRow("Label2") << "Label2"
                            << "Bundlex" << QString();
    QTest::newRow("lblVersion") << "lblVersion"
                                << "Version 2.4.0" << QString();
    // The mail label's text is built from MailAddress at run time, so this row follows that
    // constant rather than a literal.
    QTest::newRow("lblCopyright") << "lblCopyright" << QStringLiteral("E-Mail : ") + MailAddress
                                  << "Envoyer un courriel";
    QTest::newRow("Label6") << "Label6"
                            << "Aide en ligne"
                            << "Consultez l'aide en ligne de Quillpak";
    QTest::newRow("Image2") << "Image2" << QString()
                            << QStringLiteral("Faire un don avec PayPal - Un solution gratuite, rapide et sécurisée.");
}

void TestFrmAbout::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    frmAbout box;
    QCOMPARE(box.windowTitle(), QStringLiteral("A propos Quillpak & Bundlex"));
    // Lookup is by object name, so renaming a widget in the dialog breaks the row.
    auto* label = box.findChild<QLabel*>(name);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->toolTip(), toolTip);
    // These checks do not depend on the row and run again for every row: both pictures exist, and
    // Label5 shows WebSiteUrl with a non-empty tooltip.
    QVERIFY(box.findChild<QLabel*>("Image1") && box.findChild<QLabel*>("imgZip"));
    QCOMPARE(box.findChild<QLabel*>("Label5")->text(), QString::fromLatin1(WebSiteUrl));
    QVERIFY(!box.findChild<QLabel*>("Label5")->toolTip().isEmpty());
    QCOMPARE(box.findChild<QPushButton*>("cmdOK")->text(), QStringLiteral("OK"));
}

void TestFrmAbout::links_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QUrl>("target");
    QTest::newRow("online help") << "Label6" << QUrl(OnlineHelpUrl);
    QTest::newRow("web site") << "Label5" << QUrl(WebSiteUrl);
    QTest::newRow("donation") << "Image2" << QUrl(DonationUrl);
    // The expected target puts the mailto: scheme before the bare address, so a click must open a
    // mail URL, not the plain address text.
    QTest::newRow("mail") << "lblCopyright" << QUrl(QStringLiteral("mailto:") + MailAddress);
}

void TestFrmAbout::links()
{
    QFETCH(QString, name);
    QFETCH(QUrl, target);
    frmAbout box;
    box.show();
    // Waiting until the window is exposed lets the synthetic clicks below reach a mapped window.
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* label = box.findChild<QLabel*>(name);
    QVERIFY(label);
    // The pointing-hand cursor is the visible sign of a link, so every link row checks it.
    QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(label, Qt::LeftButton);
    // Exactly one URL, the row's target: a single click must not open anything twice.
    QCOMPARE(ui_.urls(), std::vector<QUrl> { target });
    QVERIFY(box.isVisible()); // a link leaves the box open
    // The right button is no click.
    QTest::mouseClick(label, Qt::RightButton);
    // The count stays at 1, so a right click must not reach ui_.
    QCOMPARE(ui_.urls().size(), size_t(1));
}

void TestFrmAbout::okAndCloseBox()
{
    {
        // Each case gets its own dialog in its own scope, so the close-box case starts from a box
        // that was never accepted.
        frmAbout box;
        box.show();
        QTest::mouseClick(box.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        QVERIFY(!box.isVisible());
        QCOMPARE(box.result(), int(QDialog::Accepted));
    }
    {
        frmAbout box;
        box.show();
        // close() returns true only when the close is accepted, so the box must not veto it.
        QVERIFY(box.close());
        QVERIFY(!box.isVisible());
    }
    QVERIFY(ui_.urls().empty());
}

void TestFrmAbout::shownByTheAboutCommand()
{
    // Resets the shared module, form-shower and quit-gate state, then registers the forms so the
    // about command has a form to show.
    ResetModule1();
    ClearFormShowers();
    quitgate::Reset();
    RegisterForms();
    frmArchive w;
    w.Form_Load(QString());
    // Runs on the modal window the command opens. It presses OK when there is one and closes the
    // box otherwise, so the modal loop ends and mnuAbout_Click returns.
    ModalProbe probe([](QWidget* box) {
        if (auto* ok = box->findChild<QPushButton*>("cmdOK"))
            ok->click();
        else
            box->close();
    });
    w.mnuAbout_Click();
    QCOMPARE(probe.seen, QStringLiteral("frmAbout"));
    QVERIFY(probe.modalWithoutOwner);
}

QTEST_MAIN(TestFrmAbout)
#include "tst_frmabout.moc"
