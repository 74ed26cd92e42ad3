// The GIO layer over a desktop of the test's own: XDG folders point at a temporary folder that
// holds its .desktop files and mimeapps.list (the MIME database is the system's), so the default
// program, the missing association, the list of programs and "open with" are all exercised. The
// programs only copy the file they are given (cp), which shows it was handed over whole.

#include "platform/shell/giolauncher.h"
#include "platform/shell/openwithdialog.h"
#include "platform/ui/scriptedui.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using quill::shell::AppChoice;
using quill::shell::GioLauncher;
using quill::shell::OpenResult;

namespace
{

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void contentTypes();
    void defaultFromMimeappsList();
    void opensWithTheDefaultProgram_data();
    void opensWithTheDefaultProgram();
    void noAssociation();
    void missingFile();
    void programsForAFile();
    void openWithUnknownProgram();
    void openWithDialogStartsTheChosenProgram();
    void openWithMakesTheAssociation(); // last: it changes the associations

private:
    QString desktop(const QString& id, const QString& mimeTypes, const QString& output, bool noDisplay = false);
    // Waits for a program's copy to appear.
    bool waitForCopy(const QString& output, const QByteArray& content);

    QTemporaryDir root_;
    QString out_;
    quill::ui::ScriptedUi ui_;
};

void TestShell::initTestCase()
{
    QVERIFY(root_.isValid());
    if (!QFileInfo::exists("/usr/share/mime/mime.cache"))
        QSKIP("the MIME database is not installed");
    const QString r = root_.path();
    out_ = r + "/out";
    QVERIFY(QDir().mkpath(out_));
    // The system's MIME database only: no program of this machine can be found or started.
    QVERIFY(QDir().mkpath(r + "/sys"));
    QVERIFY(QFile::link("/usr/share/mime", r + "/sys/mime"));
    qputenv("HOME", r.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (r + "/data").toLocal8Bit());
    qputenv("XDG_DATA_DIRS", (r + "/sys").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (r + "/config").toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", (r + "/sysconfig").toLocal8Bit());
    qunsetenv("XDG_CURRENT_DESKTOP");
    // No session bus: nothing to announce launches to, nothing started to provide one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + r + "/no-bus").toLocal8Bit());

    desktop("quilltest-first.desktop", "text/plain;", "first");
    desktop("quilltest-second.desktop", "text/plain;", "second");
    desktop("quilltest-other.desktop", "image/x-quilltest;", "other");
    desktop("quilltest-hidden.desktop", "image/x-quilltest;", "hidden", true);
    // GIO looks types up in the folder's cache, as update-desktop-database writes it.
    QVERIFY(writeFile(r + "/data/applications/mimeinfo.cache",
        "[MIME Cache]\ntext/plain=quilltest-first.desktop;quilltest-second.desktop;\n"
        "image/x-quilltest=quilltest-other.desktop;quilltest-hidden.desktop;\n"));
    QVERIFY(writeFile(r + "/config/mimeapps.list", "[Default Applications]\ntext/plain=quilltest-second.desktop;\n"));
    quill::ui::setCurrent(&ui_);
}

void TestShell::init()
{
    QDir(out_).removeRecursively();
    QDir().mkpath(out_);
    ui_.clear();
}

QString TestShell::desktop(const QString& id, const QString& mimeTypes, const QString& output, bool noDisplay)
{
    const QString path = root_.path() + "/data/applications/" + id;
    const QByteArray text = "[Desktop Entry]\nType=Application\nName=" + id.section('.', 0, 0).toUtf8()
        + "\nExec=cp %f \"" + (out_ + "/" + output).toUtf8() + "\"\nMimeType=" + mimeTypes.toUtf8() + "\n"
        + (noDisplay ? "NoDisplay=true\n" : "");
    writeFile(path, text);
    return path;
}

bool TestShell::waitForCopy(const QString& output, const QByteArray& content)
{
    const QString path = out_ + "/" + output;
    // cp writes then exits: the copy is whole once its size matches.
    return QTest::qWaitFor([&] { return QFileInfo(path).size() == content.size() && readAll(path) == content; }, 10000);
}

void TestShell::contentTypes()
{
    const QString txt = root_.path() + "/files/note.txt";
    QVERIFY(writeFile(txt, "hello\n"));
    QCOMPARE(quill::shell::ContentTypeOf(txt), QStringLiteral("text/plain"));
    QCOMPARE(quill::shell::ContentTypeOf(root_.path() + "/files/none.txt"), QString());
}

void TestShell::defaultFromMimeappsList()
{
    QCOMPARE(quill::shell::DefaultAppFor("text/plain"), QStringLiteral("quilltest-second.desktop"));
    QCOMPARE(quill::shell::DefaultAppFor("application/x-quilltest-nothing"), QString());
    QCOMPARE(quill::shell::DefaultAppFor(QString()), QString());
}

void TestShell::opensWithTheDefaultProgram_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "note.txt";
    QTest::newRow("blanks and shell characters") << "it's a $(touch pwned) `x`; \"y\".txt";
    QTest::newRow("leading dash") << "-rf.txt";
}

void TestShell::opensWithTheDefaultProgram()
{
    QFETCH(QString, name);
    const QString path = root_.path() + "/files/" + name;
    const QByteArray content = "content of " + name.toUtf8() + "\n";
    QVERIFY(writeFile(path, content));
    GioLauncher launcher;
    QCOMPARE(launcher.openFile(path), OpenResult::Opened);
    QVERIFY(waitForCopy("second", content));
    QVERIFY(!QFileInfo::exists(out_ + "/first"));
    QVERIFY(!QFileInfo::exists(QDir::currentPath() + "/pwned"));
    QVERIFY(!QFileInfo::exists(root_.path() + "/files/pwned"));
}

void TestShell::noAssociation()
{
    const QString path = root_.path() + "/files/data.quillnone";
    QVERIFY(writeFile(path, QByteArray("\x00\x01\x02\xff\xfe binary", 13)));
    const QString type = quill::shell::ContentTypeOf(path);
    QVERIFY(!type.isEmpty());
    GioLauncher launcher;
    QCOMPARE(launcher.openFile(path), OpenResult::NoAssociation);
    QTest::qWait(50);
    QVERIFY(QDir(out_).isEmpty());
}

void TestShell::missingFile()
{
    GioLauncher launcher;
    QCOMPARE(launcher.openFile(root_.path() + "/files/absent.txt"), OpenResult::Failed);
}

void TestShell::programsForAFile()
{
    const QString path = root_.path() + "/files/list.txt";
    QVERIFY(writeFile(path, "list\n"));
    GioLauncher launcher;
    const QList<AppChoice> apps = launcher.appsFor(path);
    QStringList ids;
    for (const AppChoice& a : apps)
        ids.append(a.id);
    // The type's programs first, then the others that show; a hidden program is left out.
    QCOMPARE(ids.size(), 3);
    QVERIFY(apps[0].forType && apps[1].forType && !apps[2].forType);
    QCOMPARE(QSet<QString>(ids.begin(), ids.begin() + 2),
        (QSet<QString> { "quilltest-first.desktop", "quilltest-second.desktop" }));
    QCOMPARE(ids[2], QStringLiteral("quilltest-other.desktop"));
    QCOMPARE(apps[2].name, QStringLiteral("quilltest-other"));
}

void TestShell::openWithUnknownProgram()
{
    const QString path = root_.path() + "/files/unknown.txt";
    QVERIFY(writeFile(path, "u\n"));
    GioLauncher launcher;
    QVERIFY(!launcher.openWith("quilltest-absent.desktop", path, false));
    QVERIFY(!launcher.openWith(QString(), path, false));
}

void TestShell::openWithDialogStartsTheChosenProgram()
{
    const QString path = root_.path() + "/files/chosen.txt";
    QVERIFY(writeFile(path, "chosen\n"));
    quill::shell::OpenWithDialog dialog(path);
    dialog.show();
    QListWidget* list = dialog.lstPrograms();
    int row = -1;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == "quilltest-first")
            row = i;
    QVERIFY(row >= 0);
    list->setCurrentRow(row);
    QTest::mouseClick(dialog.cmdOpen(), Qt::LeftButton);
    QVERIFY(waitForCopy("first", "chosen\n"));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(quill::shell::DefaultAppFor("text/plain"), QStringLiteral("quilltest-second.desktop"));
}

void TestShell::openWithMakesTheAssociation()
{
    const QString path = root_.path() + "/files/assoc.quillnone";
    QVERIFY(writeFile(path, QByteArray("\x00\x01\x02\xff\xfe assoc", 12)));
    GioLauncher launcher;
    QCOMPARE(launcher.openFile(path), OpenResult::NoAssociation);
    QVERIFY(launcher.openWith("quilltest-other.desktop", path, true));
    QVERIFY(waitForCopy("other", QByteArray("\x00\x01\x02\xff\xfe assoc", 12)));
    QFile::remove(out_ + "/other");
    // Now the type has its program, written to the test's own mimeapps.list.
    QCOMPARE(quill::shell::DefaultAppFor(quill::shell::ContentTypeOf(path)), QStringLiteral("quilltest-other.desktop"));
    QCOMPARE(launcher.openFile(path), OpenResult::Opened);
    QVERIFY(waitForCopy("other", QByteArray("\x00\x01\x02\xff\xfe assoc", 12)));
    QVERIFY(readAll(root_.path() + "/config/mimeapps.list").contains("quilltest-other.desktop"));
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
