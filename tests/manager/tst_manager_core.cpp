// The small procedures every window uses, the command line, the command-state table, the end of
// the program while a command runs, and the handler's error box, without any window.

#include "manager/commandline.h"
#include "manager/commandstates.h"
#include "manager/handler.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "manager/settingsfiles.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TestManagerCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void fixPath_data();
    void fixPath();
    void fileExists();
    void getTempDir();
    void getTempDirRefusesForeignFolder();
    void staleTempFoldersRemoved();
    void sauveOptions();
    void sauveOptionsFailsLoudly();
    void resetModule1();
    void commandLine_data();
    void commandLine();
    void commandLineText();
    void applyColumnKeeps();
    void quitGateWhenIdle();
    void quitGatePutOffWhileBusy();
    void handlerShowsErrors();

private:
    PrivateHome home_;
    QTemporaryDir dir_;
};

void TestManagerCore::initTestCase()
{
    QVERIFY(dir_.isValid());
}

void TestManagerCore::fixPath_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("folder") << "/home/a"
                            << "/home/a/";
    QTest::newRow("already") << "/home/a/"
                             << "/home/a/";
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("empty") << ""
                           << "/";
    QTest::newRow("relative") << "a"
                              << "a/";
}

void TestManagerCore::fixPath()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(FixPath(in), out);
}

void TestManagerCore::fileExists()
{
    const QString d = dir_.path();
    QFile(d + "/plain.txt").open(QIODevice::WriteOnly);
    QFile(d + "/.hidden").open(QIODevice::WriteOnly);
    QFile ro(d + "/readonly.txt");
    ro.open(QIODevice::WriteOnly);
    ro.close();
    ro.setPermissions(QFile::ReadOwner);
    QDir(d).mkdir("folder.zip");
    QVERIFY(::mkfifo(QFile::encodeName(d + "/pipe").constData(), 0600) == 0);
    QVERIFY(QFile::link(d + "/plain.txt", d + "/link.txt"));
    QVERIFY(QFile::link(d + "/missing", d + "/broken"));

    QVERIFY(FileExists(d + "/plain.txt"));
    QVERIFY(FileExists(d + "/readonly.txt"));
    QVERIFY(FileExists(d + "/link.txt"));
    // Dot-files are ordinary files here: counting them absent would let "create a new archive"
    // pass over an existing one.
    QVERIFY(FileExists(d + "/.hidden"));
    QVERIFY(!FileExists(d + "/folder.zip"));
    QVERIFY(!FileExists(d + "/pipe"));
    QVERIFY(!FileExists(d + "/broken"));
    QVERIFY(!FileExists(d + "/nothing"));
    QVERIFY(!FileExists(d + "/plain.txt/"));
    QVERIFY(!FileExists(QString()));
    QVERIFY(FileExists(d + "/*.txt"));
    QVERIFY(FileExists(d + "/plai?.txt"));
    QVERIFY(!FileExists(d + "/*.zip")); // only the folder matches
    QVERIFY(!FileExists(d + "/pi*")); // only the pipe matches
    QVERIFY(!FileExists(d + "/nofolder/*.txt"));
}

void TestManagerCore::getTempDir()
{
    const QByteArray old = qgetenv("TMPDIR");
    QTemporaryDir tmp;
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    const QString t = GetTempDir();
    QVERIFY(t.endsWith('/'));
    QVERIFY(t.startsWith(tmp.path() + "/"));
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(t).constData(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    QCOMPARE(st.st_uid, ::getuid());
    // A folder left open to others is closed again.
    ::chmod(QFile::encodeName(t).constData(), 0777);
    QCOMPARE(GetTempDir(), t);
    QVERIFY(::lstat(QFile::encodeName(t).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    qputenv("TMPDIR", old);
}

void TestManagerCore::getTempDirRefusesForeignFolder()
{
    // Somebody planted a link under the usual name: the program uses a folder of its own instead.
    const QByteArray old = qgetenv("TMPDIR");
    QTemporaryDir tmp, elsewhere;
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    const QString usual = tmp.path() + "/quillpak-" + QString::number(::getuid()) + "-" + QString::number(::getpid());
    QVERIFY(QFile::link(elsewhere.path(), usual));
    const QString t = GetTempDir();
    QVERIFY(t != FixPath(usual));
    QVERIFY(t.startsWith(tmp.path() + "/quillpak-"));
    struct stat st;
    QVERIFY(::lstat(QFile::encodeName(t).constData(), &st) == 0);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    qputenv("TMPDIR", old);
}

void TestManagerCore::staleTempFoldersRemoved()
{
    const QByteArray old = qgetenv("TMPDIR");
    QTemporaryDir tmp, elsewhere;
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    // A process that has ended: its id names no running process now.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    QVERIFY(child > 0);
    ::waitpid(child, nullptr, 0);
    const QString uid = QString::number(::getuid());
    const QString dead = QString::number(child);
    const QString t = tmp.path() + "/";
    QFile outside(elsewhere.filePath("keep.txt"));
    QVERIFY(outside.open(QIODevice::WriteOnly));
    outside.close();

    struct Case {
        QString name;
        bool stays;
    };
    const QList<Case> cases {
        { "quillpak-" + uid + "-" + dead, false }, // a viewing folder of a process gone
        { "quillpak-" + uid + "-" + dead + "-Ab12Cd", false }, // its fallback form
        { "quillpak-sfx-" + dead + "-build", false }, // a build that was killed
        { "quillpak-" + uid + "-" + QString::number(::getpid()), true }, // this process
        { "quillpak-" + QString::number(::getuid() + 1) + "-" + dead, true }, // named for another user
        { "quillpak-sfx-fresh", true }, // names no process, and is new
        { "quillpak-sfx-Old123", false }, // names no process, and nothing in it changed for hours
        { "quillpak-" + uid, true }, // not the per-process form
        { "other-" + dead, true },
    };
    for (const Case& c : cases) {
        QVERIFY(QDir().mkpath(t + c.name + "/sub"));
        QFile f(t + c.name + "/sub/file");
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Links inside are removed as links, never followed.
        QVERIFY(QFile::link(elsewhere.path(), t + c.name + "/sub/link"));
    }
    // An abandoned build folder: everything in it two hours old.
    const QString old2 = t + "quillpak-sfx-Old123";
    const timespec twoHoursAgo[2] = { { ::time(nullptr) - 7200, 0 }, { ::time(nullptr) - 7200, 0 } };
    for (const QString& p : { old2 + "/sub/file", old2 + "/sub/link", old2 + "/sub", old2 })
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), twoHoursAgo, AT_SYMLINK_NOFOLLOW), 0);
    // A link under a stale name is not ours to follow or remove.
    const QString linkName = "quillpak-" + uid + "-" + QString::number(child + 100000);
    QVERIFY(QFile::link(elsewhere.path(), t + linkName));

    RemoveStaleTempFolders();
    for (const Case& c : cases)
        QVERIFY2(QFileInfo::exists(t + c.name) == c.stays, qPrintable(c.name));
    QVERIFY(QFileInfo(t + linkName).isSymLink());
    QVERIFY(QFileInfo::exists(elsewhere.filePath("keep.txt")));
    qputenv("TMPDIR", old);
}

void TestManagerCore::sauveOptions()
{
    ResetModule1();
    Module1.OptOverwrite = 1;
    Module1.OptFolders = 1;
    Module1.OptDirNames = 1;
    SauveOptions();
    QFile f(settings::OptionsPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("1 0 1\r\n0 1\r\n"));
    QVERIFY(settings::OptionsPath().startsWith(home_.path() + "/config/"));
}

void TestManagerCore::sauveOptionsFailsLoudly()
{
    // The folder of the options file is a file: the caller gets an error, the file is not half
    // written.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir tmp;
    QFile(tmp.path() + "/cfg").open(QIODevice::WriteOnly);
    qputenv("XDG_CONFIG_HOME", (tmp.path() + "/cfg").toLocal8Bit());
    bool thrown = false;
    try {
        SauveOptions();
    } catch (const quill::Error& e) {
        thrown = true;
        QCOMPARE(e.number(), quill::err::PathFileAccess);
    }
    qputenv("XDG_CONFIG_HOME", old);
    QVERIFY(thrown);
}

void TestManagerCore::resetModule1()
{
    Module1.ArchiveType = ArchiveRar;
    Module1.WorkFolder = "/x";
    Module1.FolderHistory[30] = "/y";
    Module1.ListBackColor = 0;
    Module1.RarStop = true;
    ResetModule1();
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveNone));
    QVERIFY(Module1.WorkFolder.isEmpty());
    QVERIFY(Module1.FolderHistory[30].isEmpty());
    QCOMPARE(Module1.ListBackColor, 16777215);
    QCOMPARE(Module1.ListTextColor, qint32(0x80000008u));
    QVERIFY(!Module1.RarStop);
}

void TestManagerCore::commandLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("absolute") << "/data/a.zip"
                              << "/data/a.zip"
                              << "a.zip" << int(ArchiveZip);
    QTest::newRow("elsewhere") << "/other/b.cab"
                               << "/other/b.cab"
                               << "b.cab" << int(ArchiveCab);
    QTest::newRow("quoted") << "\"/data/a b.zip\""
                            << "/data/a b.zip"
                            << "a b.zip" << int(ArchiveZip);
    QTest::newRow("bare name") << "a.rar"
                               << "/cur/a.rar"
                               << "a.rar" << int(ArchiveRar);
    QTest::newRow("relative") << "sub/x.ace"
                              << "/cur/sub/x.ace"
                              << "x.ace" << int(ArchiveAce);
    QTest::newRow("quoted relative") << "\"sub/x.ace\""
                                     << "/cur/sub/x.ace"
                                     << "x.ace" << int(ArchiveAce);
    QTest::newRow("mixed case") << "/d/A.Zip"
                                << "/d/A.Zip"
                                << "A.Zip" << int(ArchiveZip);
    QTest::newRow("upper case") << "/d/A.RAR"
                                << "/d/A.RAR"
                                << "A.RAR" << int(ArchiveRar);
    QTest::newRow("text file") << "/d/notes.txt"
                               << "/d/notes.txt"
                               << "notes.txt" << int(ArchiveNone);
    QTest::newRow("one quote only") << "\"/d/a.zip"
                                    << "/cur/\"/d/a.zip"
                                    << "a.zip" << int(ArchiveZip);
    QTest::newRow("lone quote") << "\""
                                << "/cur/\""
                                << "\"" << int(ArchiveNone);
    QTest::newRow("only the last three letters") << "/d/backup.xzip"
                                                 << "/d/backup.xzip"
                                                 << "backup.xzip" << int(ArchiveZip);
}

void TestManagerCore::commandLine()
{
    QFETCH(QString, line);
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(int, kind);
    const CommandLineArchive a = ParseCommandLine(line, "/cur");
    QCOMPARE(a.path, path);
    QCOMPARE(a.name, name);
    QCOMPARE(int(a.kind), kind);
}

void TestManagerCore::commandLineText()
{
    QCOMPARE(CommandLineText({ "Quillpak" }), QString());
    QCOMPARE(CommandLineText({ "Quillpak", "/a/b.zip" }), QStringLiteral("/a/b.zip"));
    // A path with blanks passed unquoted arrives in pieces and is put back together.
    QCOMPARE(CommandLineText({ "Quillpak", "/a/my", "file.zip" }), QStringLiteral("/a/my file.zip"));
}

void TestManagerCore::applyColumnKeeps()
{
    CommandStates on, off;
    on.fill(true);
    off.fill(false);
    for (std::size_t c = 0; c < CommandColumnCount; ++c) {
        const auto column = static_cast<CommandColumn>(c);
        const CommandStates fromOn = ApplyColumn(on, column);
        const CommandStates fromOff = ApplyColumn(off, column);
        for (std::size_t i = 0; i < CommandItemCount; ++i) {
            const auto item = static_cast<CommandItem>(i);
            switch (CommandCell(item, column)) {
            case CommandState::On:
                QVERIFY(fromOn[i] && fromOff[i]);
                break;
            case CommandState::Off:
                QVERIFY(!fromOn[i] && !fromOff[i]);
                break;
            case CommandState::Keep:
                QVERIFY(fromOn[i] && !fromOff[i]);
                break;
            }
        }
    }
    QCOMPARE(QString(CommandItemName(CommandItem::Toolbar1Button3)), QStringLiteral("Toolbar1Button3"));
    QCOMPARE(ColumnOfKind(ArchiveAce), CommandColumn::Ace);
}

void TestManagerCore::quitGateWhenIdle()
{
    int ended = 0, killed = 0;
    quitgate::Reset();
    quitgate::SetEnders([&] { ++ended; }, [&] { ++killed; });
    QVERIFY(quitgate::RequestEnd());
    QCOMPARE(ended, 1);
    quitgate::AtFileBoundary();
    QCOMPARE(killed, 0);
    quitgate::Reset();
}

void TestManagerCore::quitGatePutOffWhileBusy()
{
    int ended = 0, killed = 0;
    quitgate::Reset();
    quitgate::SetEnders([&] { ++ended; }, [&] { ++killed; });
    {
        quitgate::Busy outer;
        quitgate::AtFileBoundary(); // nothing asked yet
        QCOMPARE(killed, 0);
        {
            quitgate::Busy inner;
            QVERIFY(!quitgate::RequestEnd());
            QVERIFY(quitgate::EndRequested());
            QVERIFY(!quitgate::RequestEnd()); // asked twice, loops told once
        }
        QCOMPARE(ended, 1);
        QCOMPARE(killed, 0); // the current file goes on
        quitgate::AtFileBoundary();
        QCOMPARE(killed, 1);
        quitgate::AtFileBoundary();
        QCOMPARE(killed, 1);
    }
    QCOMPARE(ended, 1);
    quitgate::Reset();
}

void TestManagerCore::handlerShowsErrors()
{
    quill::ui::ScriptedUi ui;
    quill::ui::ScopedUi scope(&ui);
    bool after = false;
    RunHandler(nullptr, [] { throw quill::Error(53, "Quillz_Control.Quillbox", "Fichier introuvable"); });
    RunHandler(nullptr, [] { throw std::runtime_error("boom"); });
    RunHandler(nullptr, [&] { after = true; });
    QVERIFY(after);
    const auto m = ui.messages();
    QCOMPARE(m.size(), size_t(2));
    QCOMPARE(m[0].text,
        QStringLiteral("Erreur d'exécution '53' :\n\nFichier introuvable\n\nSource : Quillz_Control.Quillbox"));
    QCOMPARE(m[0].title, QStringLiteral("Quillpak"));
    QCOMPARE(m[0].icon, quill::ui::Icon::Critical);
    QVERIFY(m[1].text.contains("boom"));
    QVERIFY(!quitgate::IsBusy());
}

QTEST_MAIN(TestManagerCore)
#include "tst_manager_core.moc"
