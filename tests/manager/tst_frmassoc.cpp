// The associations dialog: its texts, the boxes loaded from the per-user settings, applying
// (settings first, then the association of each ticked extension, ours taken back from the
// clear ones), cancel and the close box saving nothing, and the archive window's menu showing it.

#include "manager/forms.h"
#include "manager/frmarchive.h"
#include "manager/frmassoc.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "platform/shell/desktopassoc.h"
#include "platform/shell/modassoc.h"
#include "platform/shell/regstore.h"
#include "platform/shell/usersettings.h"
#include "platform/ui/scriptedui.h"
#include "tests/support/modalprobe.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

using namespace quill::shell;

namespace
{

const char* const Keys[] = { "AssociateZIP", "AssociateCAB", "AssociateRAR", "AssociateACE" };
const char* const Extensions[] = { ".zip", ".cab", ".rar", ".ace" };

QString Setting(const char* key)
{
    return GetSetting("Quillpak", "Settings", QLatin1String(key), "missing");
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Assoc(const char* extension)
{
    return ModAssoc::RegGetString(HKEY_CLASSES_ROOT, QLatin1String(extension), QString(), "none");
}

} // namespace

class TestFrmAssoc : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void texts_data();
    void texts();
    void firstOpeningAllClear();
    void loadsTheSettings_data();
    void loadsTheSettings();
    void applyZipOnly();
    void applyAllClear();
    void reopenThenCancel();
    void closeBoxSavesNothing();
    void clearingTakesOursBack();
    void shownByTheMenu();

private:
    QCheckBox* box(FrmAssoc& f, int n) { return f.findChild<QCheckBox*>(QStringLiteral("Check%1").arg(n)); }
    QPushButton* button(FrmAssoc& f, const char* name) { return f.findChild<QPushButton*>(name); }

    QTemporaryDir home_;
    QString program_;
    quill::ui::ScriptedUi ui_;
};

void TestFrmAssoc::initTestCase()
{
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home_.path() + "/data").toLocal8Bit());
    quill::ui::setCurrent(&ui_);
    SetProgramFolder(home_.path() + "/mes programmes");
    program_ = home_.path() + "/mes programmes/Quillpak";
}

void TestFrmAssoc::init()
{
    ui_.clear();
    QSettings s(QSettings::IniFormat, QSettings::UserScope, "Quillpak", "Quillpak");
    s.clear();
    s.sync();
    QFile::remove(RegStore::DefaultPath());
    QFile::remove(MimeAppsListPath());
    QFile::remove(DesktopFilePath());
}

void TestFrmAssoc::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("Frame1") << "Frame1"
                            << "Formats associés à Quillpak" << QString();
    QTest::newRow("Check1") << "Check1"
                            << "Archives .ZIP" << QString();
    QTest::newRow("Check2") << "Check2"
                            << "Archives .CAB" << QString();
    QTest::newRow("Check3") << "Check3"
                            << "Archives .RAR" << QString();
    QTest::newRow("Check4") << "Check4"
                            << "Archives .ACE" << QString();
    QTest::newRow("Frame2") << "Frame2" << QString() << QString();
    QTest::newRow("Command2") << "Command2"
                              << "&Appliquer"
                              << "Applique avec les formats sélectionnés";
    QTest::newRow("Command1") << "Command1"
                              << "A&nnuler"
                              << "Ferme la fenêtre Associations";
}

void TestFrmAssoc::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    FrmAssoc f;
    QCOMPARE(f.windowTitle(), QStringLiteral("Associations"));
    QWidget* w = f.findChild<QWidget*>(name);
    QVERIFY(w);
    if (auto* g = qobject_cast<QGroupBox*>(w))
        QCOMPARE(g->title(), text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        QCOMPARE(b->text(), text);
    QCOMPARE(w->toolTip(), toolTip);
    if (name.startsWith("Command"))
        QVERIFY(!static_cast<QPushButton*>(w)->icon().isNull());
}

void TestFrmAssoc::firstOpeningAllClear()
{
    FrmAssoc f;
    for (int n = 1; n <= 4; ++n)
        QVERIFY(!box(f, n)->isChecked());
}

void TestFrmAssoc::loadsTheSettings_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("1") << "1" << true;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("blanks, then 1") << "  1" << true;
    QTest::newRow("1 then text") << "1abc" << true;
    QTest::newRow("not a number") << "oui" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("2") << "2" << false;
    QTest::newRow("-1") << "-1" << false;
    QTest::newRow("huge") << "99999999999999999999" << false;
}

void TestFrmAssoc::loadsTheSettings()
{
    QFETCH(QString, value);
    QFETCH(bool, ticked);
    // One box at a time, the others set the other way.
    for (int n = 0; n < 4; ++n) {
        for (int k = 0; k < 4; ++k)
            SaveSetting("Quillpak", "Settings", Keys[k], k == n ? value : (ticked ? "0" : "1"));
        FrmAssoc f;
        for (int k = 0; k < 4; ++k)
            QCOMPARE(box(f, k + 1)->isChecked(), k == n ? ticked : !ticked);
    }
}

void TestFrmAssoc::applyZipOnly()
{
    FrmAssoc f;
    box(f, 1)->setChecked(true);
    button(f, "Command2")->click();
    QCOMPARE(f.result(), int(QDialog::Accepted));
    QCOMPARE(Setting("AssociateZIP"), QStringLiteral("1"));
    for (const char* k : { "AssociateCAB", "AssociateRAR", "AssociateACE" })
        QCOMPARE(Setting(k), QStringLiteral("0"));
    QCOMPARE(Assoc(".zip"), QStringLiteral("Quillpak"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "Quillpak\\shell\\open\\command", QString(), QString()),
        '"' + program_ + "\" \"%1\"");
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "Quillpak\\DefaultIcon", QString(), QString()), program_);
    for (const char* e : { ".cab", ".rar", ".ace" })
        QCOMPARE(Assoc(e), QStringLiteral("none"));
    const QByteArray list = readAll(MimeAppsListPath());
    QCOMPARE(MimeAppsEntry(list, "Default Applications", "application/zip"), QStringList { "quillpak.desktop" });
    QVERIFY(MimeAppsEntry(list, "Default Applications", "application/x-rar").isEmpty());
    QVERIFY(readAll(DesktopFilePath()).contains("\nExec=\"" + program_.toUtf8() + "\" %f\n"));
    // The desktop is told of the ticked type only: it must not send cabinets here.
    QVERIFY(readAll(DesktopFilePath()).contains("\nMimeType=application/zip;\n"));
}

void TestFrmAssoc::applyAllClear()
{
    FrmAssoc f;
    button(f, "Command2")->click();
    for (const char* k : Keys)
        QCOMPARE(Setting(k), QStringLiteral("0"));
    QVERIFY(!QFileInfo::exists(RegStore::DefaultPath()));
    QVERIFY(!QFileInfo::exists(MimeAppsListPath()));
    QVERIFY(!QFileInfo::exists(DesktopFilePath()));
}

void TestFrmAssoc::reopenThenCancel()
{
    {
        FrmAssoc f;
        box(f, 2)->setChecked(true);
        box(f, 4)->setChecked(true);
        button(f, "Command2")->click();
    }
    const QByteArray store = readAll(RegStore::DefaultPath());
    const QByteArray list = readAll(MimeAppsListPath());
    FrmAssoc f;
    QVERIFY(!box(f, 1)->isChecked());
    QVERIFY(box(f, 2)->isChecked());
    QVERIFY(!box(f, 3)->isChecked());
    QVERIFY(box(f, 4)->isChecked());
    box(f, 1)->setChecked(true);
    box(f, 2)->setChecked(false);
    button(f, "Command1")->click();
    QCOMPARE(f.result(), int(QDialog::Rejected));
    QCOMPARE(Setting("AssociateZIP"), QStringLiteral("0"));
    QCOMPARE(Setting("AssociateCAB"), QStringLiteral("1"));
    QCOMPARE(readAll(RegStore::DefaultPath()), store);
    QCOMPARE(readAll(MimeAppsListPath()), list);
}

void TestFrmAssoc::closeBoxSavesNothing()
{
    FrmAssoc f;
    f.show();
    box(f, 3)->setChecked(true);
    f.close();
    QCOMPARE(Setting("AssociateRAR"), QStringLiteral("missing"));
    QVERIFY(!QFileInfo::exists(RegStore::DefaultPath()));
}

void TestFrmAssoc::clearingTakesOursBack()
{
    // Another program's entry for .ace and another type in mimeapps.list stay as they are.
    QVERIFY(ModAssoc::Store().setString(HKEY_CLASSES_ROOT, ".ace", QString(), "Autre"));
    QDir().mkpath(QFileInfo(MimeAppsListPath()).path());
    {
        QFile l(MimeAppsListPath());
        QVERIFY(l.open(QIODevice::WriteOnly));
        l.write("[Default Applications]\ntext/plain=editor.desktop;\napplication/zip=ark.desktop;\n");
    }
    {
        FrmAssoc f;
        for (int n = 1; n <= 3; ++n)
            box(f, n)->setChecked(true);
        button(f, "Command2")->click();
    }
    QCOMPARE(Assoc(".rar"), QStringLiteral("Quillpak"));
    {
        FrmAssoc f;
        box(f, 1)->setChecked(false);
        box(f, 3)->setChecked(false);
        button(f, "Command2")->click();
    }
    QCOMPARE(Assoc(".zip"), QStringLiteral("none"));
    QCOMPARE(Assoc(".cab"), QStringLiteral("Quillpak"));
    QCOMPARE(Assoc(".rar"), QStringLiteral("none"));
    QCOMPARE(Assoc(".ace"), QStringLiteral("Autre"));
    QVERIFY(QFileInfo::exists(DesktopFilePath()));
    // The cleared types leave the desktop file, and the user's own ZIP program is the default again.
    QVERIFY(readAll(DesktopFilePath()).contains("\nMimeType=application/vnd.ms-cab-compressed;\n"));
    QCOMPARE(MimeAppsEntry(readAll(MimeAppsListPath()), "Default Applications", "application/zip"),
        QStringList { "ark.desktop" });
    {
        FrmAssoc f;
        box(f, 2)->setChecked(false);
        button(f, "Command2")->click();
    }
    QCOMPARE(Assoc(".cab"), QStringLiteral("none"));
    QCOMPARE(Assoc(".ace"), QStringLiteral("Autre"));
    QVERIFY(!QFileInfo::exists(DesktopFilePath()));
    QCOMPARE(
        ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "Quillpak\\DefaultIcon", QString(), "none"), QStringLiteral("none"));
    QCOMPARE(readAll(MimeAppsListPath()),
        QByteArray("[Default Applications]\ntext/plain=editor.desktop;\napplication/zip=ark.desktop;\n"
                   "\n[Added Associations]\n"));
    for (const char* k : Keys)
        QCOMPARE(Setting(k), QStringLiteral("0"));
}

void TestFrmAssoc::shownByTheMenu()
{
    ResetModule1();
    ClearFormShowers();
    quitgate::Reset();
    RegisterForms();
    frmArchive w;
    w.Form_Load(QString());
    ModalProbe probe([](QWidget* dialog) {
        if (auto* box = dialog->findChild<QCheckBox*>("Check1"))
            box->setChecked(true);
        if (auto* apply = dialog->findChild<QPushButton*>("Command2"))
            apply->click();
        else
            dialog->close();
    });
    w.Mnu_Assoc_Click();
    QCOMPARE(probe.seen, QStringLiteral("FrmAssoc"));
    QVERIFY(probe.modalWithoutOwner);
    QCOMPARE(Setting("AssociateZIP"), QStringLiteral("1"));
    QCOMPARE(Assoc(".zip"), QStringLiteral("Quillpak"));
}

QTEST_MAIN(TestFrmAssoc)
#include "tst_frmassoc.moc"
