// The associations' layers without a window: the registry-shaped store and its file, the open
// command, the .desktop file and mimeapps.list of each archive type, applying and taking back an
// association (other programs' entries kept), and, at the end, the desktop (GIO) starting a
// program whose path holds blanks, quotes and a dollar sign with an archive handed to it whole.

#include "platform/shell/desktopassoc.h"
#include "platform/shell/giolauncher.h"
#include "platform/shell/modassoc.h"
#include "platform/shell/regstore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace quill::shell;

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

// A mimeapps.list of another desktop's programs, with a comment, CR LF lines and an extra section.
const QByteArray OtherList = "# mine\r\n"
                             "[Default Applications]\r\n"
                             "text/plain=editor.desktop;\r\n"
                             "\r\n"
                             "[Added Associations]\r\n"
                             "image/png=viewer.desktop;paint.desktop;\r\n"
                             "[Removed Associations]\r\n"
                             "application/zip=bad.desktop;\r\n";

} // namespace

class TestAssoc : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void storeRoundTrip();
    void storeRefusesMalformed_data();
    void storeRefusesMalformed();
    void malformedStoreIsNeverRewritten();
    void regGetString();
    void fileNameFromPath_data();
    void fileNameFromPath();
    void openCommand_data();
    void openCommand();
    void execArgument_data();
    void execArgument();
    void mimeAppsEditing();
    void createAndRemove_data();
    void createAndRemove();
    void createRefusesUnsafeNames_data();
    void createRefusesUnsafeNames();
    void removeKeepsOthers();
    void desktopToolsSeeTheTickedTypes();
    void desktopStartsTheProgram(); // last: GIO reads the associations once per process

private:
    QTemporaryDir root_;
};

void TestAssoc::initTestCase()
{
    QVERIFY(root_.isValid());
    const QString r = root_.path();
    QVERIFY(QDir().mkpath(r + "/sys"));
    QFile::link("/usr/share/mime", r + "/sys/mime");
    qputenv("HOME", r.toLocal8Bit());
    qputenv("XDG_DATA_HOME", (r + "/data").toLocal8Bit());
    qputenv("XDG_DATA_DIRS", (r + "/sys").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (r + "/config").toLocal8Bit());
    qputenv("XDG_CONFIG_DIRS", (r + "/sysconfig").toLocal8Bit());
    qunsetenv("XDG_CURRENT_DESKTOP");
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + r + "/no-bus").toLocal8Bit());
}

void TestAssoc::init()
{
    QFile::remove(RegStore::DefaultPath());
    QFile::remove(MimeAppsListPath());
    QFile::remove(DesktopFilePath());
}

void TestAssoc::storeRoundTrip()
{
    RegStore store(RegStore::DefaultPath());
    QVERIFY(store.createKey(HKEY_CLASSES_ROOT, ".zip"));
    QVERIFY(store.setString(HKEY_CLASSES_ROOT, ".zip", QString(), "Quillpak"));
    QVERIFY(store.setString(
        HKEY_CLASSES_ROOT, "Quillpak\\shell\\open\\command", QString(), "\"/a b/\\\"x\\\"\" \"%1\"\n\t\xc3\xa9"));
    QVERIFY(
        store.setValue(HKEY_CURRENT_USER, "Soft\\Ware", "Num", RegValue { REG_DWORD, QByteArray("\x01\0\0\0", 4) }));
    QVERIFY(store.setValue(HKEY_CURRENT_USER, "Soft\\Ware", "Nul", RegValue { REG_SZ, QByteArray("a\0b", 3) }));
    const QByteArray file = readAll(store.path());
    QVERIFY(file.startsWith("QUILLPAK REGISTRY 1\n"));
    QVERIFY(file.contains("[HKEY_CLASSES_ROOT\\.zip]\n@=\"Quillpak\"\n"));
    const auto parsed = ParseRegistry(file);
    QVERIFY(parsed);
    QCOMPARE(SerializeRegistry(*parsed), file);
    // Keys and names compare without regard to case.
    const auto v = store.queryValue(HKEY_CLASSES_ROOT, ".ZIP", QString());
    QVERIFY(v);
    QCOMPARE(v->data, QByteArray("Quillpak"));
    QCOMPARE(store.queryValue(HKEY_CURRENT_USER, "soft\\ware", "NUM")->type, REG_DWORD);
    QCOMPARE(store.queryValue(HKEY_CURRENT_USER, "Soft\\Ware", "Nul")->data, QByteArray("a\0b", 3));
    QVERIFY(store.deleteValue(HKEY_CLASSES_ROOT, ".zip", QString()));
    QVERIFY(!store.deleteValue(HKEY_CLASSES_ROOT, ".zip", QString()));
    QVERIFY(store.keyExists(HKEY_CLASSES_ROOT, ".zip"));
    QVERIFY(!store.queryValue(HKEY_CLASSES_ROOT, ".zip", QString()));
    // An unknown root, or a name the file could not carry, is refused.
    QVERIFY(!store.createKey(0x1234, "x"));
    QVERIFY(!store.createKey(HKEY_CLASSES_ROOT, "a\nb"));
    QVERIFY(!store.setString(HKEY_CLASSES_ROOT, "x]", QString(), "v"));
}

void TestAssoc::storeRefusesMalformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no header") << QByteArray("[HKEY_CLASSES_ROOT\\.zip]\n@=\"x\"\n");
    QTest::newRow("value outside a key") << QByteArray("QUILLPAK REGISTRY 1\n@=\"x\"\n");
    QTest::newRow("unknown root") << QByteArray("QUILLPAK REGISTRY 1\n[HKEY_NOWHERE\\a]\n");
    QTest::newRow("empty part") << QByteArray("QUILLPAK REGISTRY 1\n[HKEY_CLASSES_ROOT\\\\a]\n");
    QTest::newRow("open text") << QByteArray("QUILLPAK REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n@=\"x\n");
    QTest::newRow("bad escape") << QByteArray("QUILLPAK REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n@=\"\\q\"\n");
    QTest::newRow("trailing bytes") << QByteArray("QUILLPAK REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n@=\"x\"y\n");
    QTest::newRow("bad hex") << QByteArray("QUILLPAK REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n@=hex(1):4g\n");
    QTest::newRow("no equals") << QByteArray("QUILLPAK REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n\"n\"\"x\"\n");
}

void TestAssoc::storeRefusesMalformed()
{
    QFETCH(QByteArray, bytes);
    QString why;
    QVERIFY(!ParseRegistry(bytes, &why));
    QVERIFY(!why.isEmpty());
}

void TestAssoc::malformedStoreIsNeverRewritten()
{
    const QByteArray junk = "QUILLPAK REGISTRY 1\n[HKEY_CLASSES_ROOT\\.zip]\n@=\"Other\"\ngarbage\n";
    QVERIFY(writeFile(RegStore::DefaultPath(), junk));
    QVERIFY(!ModAssoc::CreateAssociation("/opt/q/Quillpak", ".zip"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, ".zip", QString(), "def"), QStringLiteral("def"));
    QCOMPARE(readAll(RegStore::DefaultPath()), junk);
    QVERIFY(!QFileInfo::exists(DesktopFilePath()));
}

void TestAssoc::regGetString()
{
    RegStore store = ModAssoc::Store();
    QVERIFY(store.setString(HKEY_CLASSES_ROOT, "k", QString(), "text"));
    QVERIFY(store.setValue(HKEY_CLASSES_ROOT, "k", "nul", RegValue { REG_SZ, QByteArray("ab\0cd", 5) }));
    QVERIFY(store.setValue(HKEY_CLASSES_ROOT, "k", "expand", RegValue { REG_EXPAND_SZ, "%HOME%" }));
    QVERIFY(store.setValue(HKEY_CLASSES_ROOT, "k", "dword", RegValue { REG_DWORD, QByteArray(4, '\0') }));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "k", QString(), "d"), QStringLiteral("text"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "k", "nul", "d"), QStringLiteral("ab"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "k", "expand", "d"), QStringLiteral("d"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "k", "dword", "d"), QStringLiteral("d"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "k", "missing", "d"), QStringLiteral("d"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "nokey", QString(), "d"), QStringLiteral("d"));
    ModAssoc::RegDeleteValueOf(HKEY_CLASSES_ROOT, "k", "nul");
    ModAssoc::RegDeleteValueOf(HKEY_CLASSES_ROOT, "nokey", "x"); // ignored
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "k", "nul", "d"), QStringLiteral("d"));
}

void TestAssoc::fileNameFromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("slash") << "/opt/q/Quillpak"
                           << "Quillpak";
    QTest::newRow("backslash") << "C:\\Prog\\Quillpak.exe"
                               << "Quillpak.exe";
    QTest::newRow("no separator, trimmed") << "  Quillpak  "
                                           << "Quillpak";
    QTest::newRow("one NUL at the end") << QString("/a/b") + QChar(0) << "b";
    QTest::newRow("ends in separator") << "/a/"
                                       << "";
}

void TestAssoc::fileNameFromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(ModAssoc::FileNameFromPath(path), name);
}

void TestAssoc::openCommand_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("command");
    QTest::newRow("plain") << "/opt/q/Quillpak"
                           << "\"/opt/q/Quillpak\" \"%1\"";
    QTest::newRow("blanks") << "/opt/mes programmes/Quillpak"
                            << "\"/opt/mes programmes/Quillpak\" \"%1\"";
    QTest::newRow("quote") << "/opt/a\"b/Quillpak"
                           << "\"/opt/a\\\"b/Quillpak\" \"%1\"";
    QTest::newRow("backslash before quote") << "/opt/a\\\"b/Quillpak"
                                            << "\"/opt/a\\\\\\\"b/Quillpak\" \"%1\"";
    QTest::newRow("trailing backslash") << "/opt/a\\"
                                        << "\"/opt/a\\\\\" \"%1\"";
}

void TestAssoc::openCommand()
{
    QFETCH(QString, path);
    QFETCH(QString, command);
    QCOMPARE(ModAssoc::OpenCommand(path), command);
}

void TestAssoc::execArgument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "/opt/q/Quillpak"
                           << "/opt/q/Quillpak";
    QTest::newRow("dots, dashes, accents") << "/opt/q-1.2/été_x/Quillpak"
                                           << "/opt/q-1.2/été_x/Quillpak";
    QTest::newRow("quote alone") << "/a'b"
                                 << "\"/a'b\"";
    QTest::newRow("blanks") << "/opt/a b/Quillpak"
                            << "\"/opt/a b/Quillpak\"";
    QTest::newRow("quote") << "/a\"b"
                           << "\"/a\\\\\"b\"";
    QTest::newRow("backslash") << "/a\\b"
                               << "\"/a\\\\\\\\b\"";
    QTest::newRow("dollar, backtick") << "/$x`y`"
                                      << "\"/\\\\$x\\\\`y\\\\`\"";
    QTest::newRow("percent") << "/100%"
                             << "/100%%";
    QTest::newRow("percent and blank") << "/100 %"
                                       << "\"/100 %%\"";
}

void TestAssoc::execArgument()
{
    QFETCH(QString, argument);
    QFETCH(QString, written);
    QCOMPARE(DesktopExecArgument(argument).value_or("refused"), written);
    QVERIFY(!DesktopExecArgument("/a\nb"));
}

void TestAssoc::mimeAppsEditing()
{
    const QStringList rar { "application/vnd.rar", "application/x-rar" };
    // Into an empty list: both sections appear.
    const QByteArray fresh = MimeAppsSetDefault(QByteArray(), rar, "quillpak.desktop");
    QCOMPARE(fresh,
        QByteArray(
            "[Default Applications]\napplication/vnd.rar=quillpak.desktop;\napplication/x-rar=quillpak.desktop;\n"
            "\n[Added Associations]\napplication/vnd.rar=quillpak.desktop;\napplication/x-rar=quillpak.desktop;\n"));
    QCOMPARE(
        MimeAppsRemove(fresh, rar, "quillpak.desktop"), QByteArray("[Default Applications]\n\n[Added Associations]\n"));
    // Over another program's default: ours goes in front of it, and taking ours back gives the
    // user's own default again.
    const QByteArray before = "[Default Applications]\napplication/zip=ark.desktop;\n"
                              "[Added Associations]\napplication/zip=ark.desktop;\n";
    const QByteArray taken = MimeAppsSetDefault(before, { "application/zip" }, "quillpak.desktop");
    QCOMPARE(taken,
        QByteArray("[Default Applications]\napplication/zip=quillpak.desktop;ark.desktop;\n"
                   "[Added Associations]\napplication/zip=quillpak.desktop;ark.desktop;\n"));
    QCOMPARE(MimeAppsRemove(taken, { "application/zip" }, "quillpak.desktop"), before);
    // Applying twice changes nothing more; a last line without its end of line gets one.
    QCOMPARE(MimeAppsSetDefault(taken, { "application/zip" }, "quillpak.desktop"), taken);
    QCOMPARE(MimeAppsSetDefault("[Default Applications]\nx/y=a.desktop", { "application/zip" }, "q.desktop"),
        QByteArray("[Default Applications]\nx/y=a.desktop\napplication/zip=q.desktop;\n"
                   "\n[Added Associations]\napplication/zip=q.desktop;\n"));
    QCOMPARE(MimeAppsEntry(taken, "Added Associations", "application/zip"),
        QStringList({ "quillpak.desktop", "ark.desktop" }));
}

void TestAssoc::createAndRemove_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("types");
    QTest::newRow("zip") << ".zip"
                         << ".zip" << QStringList { "application/zip" };
    QTest::newRow("cab") << ".cab"
                         << ".cab" << QStringList { "application/vnd.ms-cab-compressed" };
    QTest::newRow("rar") << ".rar"
                         << ".rar" << QStringList { "application/vnd.rar", "application/x-rar" };
    QTest::newRow("ace") << ".ace"
                         << ".ace" << QStringList { "application/x-ace" };
    QTest::newRow("without its dot") << "zip"
                                     << ".zip" << QStringList { "application/zip" };
}

void TestAssoc::createAndRemove()
{
    QFETCH(QString, extension);
    QFETCH(QString, key);
    QFETCH(QStringList, types);
    QVERIFY(writeFile(MimeAppsListPath(), OtherList));
    const QString program = root_.path() + "/mes programmes/Quillpak";
    QVERIFY(ModAssoc::CreateAssociation(program, extension));

    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, key, QString(), QString()), QStringLiteral("Quillpak"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "Quillpak\\shell\\open\\command", QString(), QString()),
        '"' + program + "\" \"%1\"");
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "Quillpak\\DefaultIcon", QString(), QString()), program);

    const QByteArray desktop = readAll(DesktopFilePath());
    QVERIFY(desktop.startsWith("[Desktop Entry]\nType=Application\n"));
    QVERIFY(desktop.contains("\nExec=\"" + program.toUtf8() + "\" %f\n"));
    // It claims the types ticked, no other.
    QVERIFY(desktop.contains("\nMimeType=" + types.join(';').toUtf8() + ";\n"));
    const QByteArray list = readAll(MimeAppsListPath());
    for (const QString& t : types) {
        QCOMPARE(MimeAppsEntry(list, "Default Applications", t), QStringList { "quillpak.desktop" });
        QCOMPARE(MimeAppsEntry(list, "Added Associations", t), QStringList { "quillpak.desktop" });
    }
    // Nothing else moved: the other lines are all still there, in their order.
    QVERIFY(list.startsWith("# mine\r\n[Default Applications]\r\ntext/plain=editor.desktop;\r\n"));
    QVERIFY(list.contains("image/png=viewer.desktop;paint.desktop;\r\n"));
    QVERIFY(list.contains("[Removed Associations]\r\napplication/zip=bad.desktop;\r\n"));
    // The other archive types are not touched.
    for (const QString other : { ".zip", ".cab", ".rar", ".ace" })
        if (other != key)
            QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, other, QString(), "none"), QStringLiteral("none"));

    QVERIFY(ModAssoc::RemoveAssociation(program, extension));
    QCOMPARE(readAll(MimeAppsListPath()), OtherList);
    QVERIFY(!QFileInfo::exists(DesktopFilePath()));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, key, QString(), "none"), QStringLiteral("none"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "Quillpak\\shell\\open\\command", QString(), "none"),
        QStringLiteral("none"));
    QCOMPARE(
        ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "Quillpak\\DefaultIcon", QString(), "none"), QStringLiteral("none"));
}

void TestAssoc::createRefusesUnsafeNames_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("extension");
    QTest::newRow("extension with a separator") << "/opt/Quillpak"
                                                << ".zip\\shell";
    QTest::newRow("empty extension") << "/opt/Quillpak"
                                     << "";
    QTest::newRow("dot alone") << "/opt/Quillpak"
                               << ".";
    QTest::newRow("no file name") << "/opt/"
                                  << ".zip";
    QTest::newRow("newline in the path") << "/opt/a\nExec=evil/Quillpak"
                                         << ".zip";
}

void TestAssoc::createRefusesUnsafeNames()
{
    QFETCH(QString, program);
    QFETCH(QString, extension);
    QVERIFY(!ModAssoc::CreateAssociation(program, extension));
    QVERIFY(!QFileInfo::exists(RegStore::DefaultPath()));
    QVERIFY(!QFileInfo::exists(DesktopFilePath()));
    QVERIFY(!QFileInfo::exists(MimeAppsListPath()));
}

void TestAssoc::removeKeepsOthers()
{
    const QString program = "/opt/q/Quillpak";
    // Another program owns .cab; a .desktop file of the same name that is not ours stays.
    RegStore store = ModAssoc::Store();
    QVERIFY(store.setString(HKEY_CLASSES_ROOT, ".cab", QString(), "Other.exe"));
    QVERIFY(ModAssoc::CreateAssociation(program, ".zip"));
    QVERIFY(ModAssoc::CreateAssociation(program, ".rar"));
    QVERIFY(ModAssoc::RemoveAssociation(program, ".cab"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, ".cab", QString(), QString()), QStringLiteral("Other.exe"));
    // .zip goes, .rar still uses the type and the .desktop file.
    QVERIFY(ModAssoc::RemoveAssociation(program, ".zip"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, ".zip", QString(), "none"), QStringLiteral("none"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, ".rar", QString(), "none"), QStringLiteral("Quillpak"));
    QCOMPARE(ModAssoc::RegGetString(HKEY_CLASSES_ROOT, "Quillpak\\DefaultIcon", QString(), "none"), program);
    QVERIFY(QFileInfo::exists(DesktopFilePath()));
    const QByteArray list = readAll(MimeAppsListPath());
    QVERIFY(MimeAppsEntry(list, "Default Applications", "application/zip").isEmpty());
    QCOMPARE(MimeAppsEntry(list, "Default Applications", "application/x-rar"), QStringList { "quillpak.desktop" });
    QVERIFY(ModAssoc::RemoveAssociation(program, ".rar"));
    QVERIFY(!QFileInfo::exists(DesktopFilePath()));
    // A .desktop file of that name written by someone else is left alone.
    QVERIFY(writeFile(DesktopFilePath(), "[Desktop Entry]\nType=Application\nName=Mine\nExec=true\n"));
    QVERIFY(ModAssoc::RemoveAssociation(program, ".ace"));
    QVERIFY(QFileInfo::exists(DesktopFilePath()));
}

namespace
{

QString toolOutput(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return QStringLiteral("<no answer>");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// What gio lists for a type: its default program and the programs registered for it.
struct GioAnswer {
    QString def;
    QStringList registered;
};

GioAnswer gioMime(const QString& type)
{
    GioAnswer a;
    bool inRegistered = false;
    for (const QString& line : toolOutput("gio", { "mime", type }).split('\n')) {
        if (line.startsWith("Default application")) {
            a.def = line.section(':', 1).trimmed();
            inRegistered = false;
        } else if (line.startsWith("Registered applications")) {
            inRegistered = true;
        } else if (line.startsWith("Recommended applications") || line.startsWith("No ")) {
            inRegistered = false;
        } else if (inRegistered && !line.trimmed().isEmpty()) {
            a.registered += line.trimmed();
        }
    }
    return a;
}

} // namespace

// The desktop's own tools, asked in processes of their own: a ticked type opens with the program,
// a clear one keeps the user's program (ours is not even offered), and clearing a ticked type
// gives the previous default back.
void TestAssoc::desktopToolsSeeTheTickedTypes()
{
    for (const char* tool : { "gio", "xdg-mime" })
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(QString("%1 is not installed").arg(tool)));
    if (!QFileInfo::exists("/usr/share/mime/mime.cache"))
        QSKIP("the MIME database is not installed");
    const QString apps = root_.path() + "/data/applications";
    QVERIFY(writeFile(apps + "/other.desktop",
        "[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\n"
        "MimeType=application/zip;application/vnd.ms-cab-compressed;\n"));
    const QByteArray userList = "[Default Applications]\napplication/zip=other.desktop;\n"
                                "application/vnd.ms-cab-compressed=other.desktop;\n";
    QVERIFY(writeFile(MimeAppsListPath(), userList));
    // A real program at a plain path: the desktop checks that it exists.
    const QString program = root_.path() + "/bin/Quillpak";
    QVERIFY(writeFile(program, "#!/bin/sh\nexit 0\n"));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // .zip ticked, .cab clear, as the dialog applies them.
    QVERIFY(ModAssoc::CreateAssociation(program, ".zip"));
    QVERIFY(ModAssoc::RemoveAssociation(program, ".cab"));
    QVERIFY(readAll(DesktopFilePath()).contains("\nExec=" + program.toUtf8() + " %f\n"));
    QCOMPARE(toolOutput("xdg-mime", { "query", "default", "application/zip" }), QStringLiteral("quillpak.desktop"));
    QCOMPARE(toolOutput("xdg-mime", { "query", "default", "application/vnd.ms-cab-compressed" }),
        QStringLiteral("other.desktop"));
    const GioAnswer zip = gioMime("application/zip");
    QCOMPARE(zip.def, QStringLiteral("quillpak.desktop"));
    const GioAnswer cab = gioMime("application/vnd.ms-cab-compressed");
    QCOMPARE(cab.def, QStringLiteral("other.desktop"));
    QVERIFY2(!cab.registered.contains("quillpak.desktop"), qPrintable(cab.registered.join(',')));
    for (const char* type : { "application/x-ace", "application/vnd.rar" })
        QVERIFY(!gioMime(type).registered.contains("quillpak.desktop"));

    // Cleared again: the user's program is the default once more, and ours is gone.
    QVERIFY(ModAssoc::RemoveAssociation(program, ".zip"));
    QCOMPARE(toolOutput("xdg-mime", { "query", "default", "application/zip" }), QStringLiteral("other.desktop"));
    QCOMPARE(gioMime("application/zip").def, QStringLiteral("other.desktop"));
    const QByteArray after = readAll(MimeAppsListPath());
    QVERIFY2(after.startsWith(userList), after.constData());
    QVERIFY(!QFileInfo::exists(DesktopFilePath()));
    QFile::remove(apps + "/other.desktop");
}

void TestAssoc::desktopStartsTheProgram()
{
    if (!QFileInfo::exists("/usr/share/mime/mime.cache"))
        QSKIP("the MIME database is not installed");
    // A stand-in program in a folder whose name a shell or an Exec line would misread. (GIO checks
    // that the program exists before undoing the doubled "%", so a "%" is left out here.)
    const QString folder = root_.path() + "/mes \"programmes\" $HOME `id` \\n";
    const QString program = folder + "/Quillpak";
    const QString out = root_.path() + "/received";
    QVERIFY(writeFile(program, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$QUILL_ASSOC_OUT\"\n"));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("QUILL_ASSOC_OUT", out.toLocal8Bit());
    QVERIFY(ModAssoc::CreateAssociation(program, ".zip"));
    QCOMPARE(DefaultAppFor("application/zip"), QStringLiteral("quillpak.desktop"));

    const QString archive = root_.path() + "/des fichiers/l'archive $x.zip";
    QVERIFY(writeFile(archive, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')));
    QCOMPARE(GioLauncher().openFile(archive), quill::shell::OpenResult::Opened);
    QTRY_VERIFY_WITH_TIMEOUT(readAll(out).endsWith(".zip"), 10000);
    QCOMPARE(QString::fromLocal8Bit(readAll(out)), "1|" + archive);
}

QTEST_GUILESS_MAIN(TestAssoc)
#include "tst_assoc.moc"
