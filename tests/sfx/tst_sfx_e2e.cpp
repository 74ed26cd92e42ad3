// Self-extracting programs for real: built by the Selfpak form from a ZIP archive and from a
// cabinet (and by the shared build from four files), then run as programs on their own X server,
// with "Extraire" clicked through xdotool, and every file compared with cmp. Broken programs must
// end on their error box with nothing written.

#include "builders/selfpak/selfpak.h"
#include "builders/selfpak/sfxbuild.h"
#include "common/sfxlayout.h"
#include "platform/ui/scriptedui.h"
#include "tests/sfx/sfxfixture.h"
#include "tests/sfx/zipfixture.h"
#include "tests/support/testxserver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sfxtest;

namespace
{

// Folder holding the shipped stub files, taken from a compile-time definition.
const QString kShipped = QStringLiteral(QUILL_BINARY_DIR "/manager/");

// Where Command1 ("Extraire") sits in both stub windows, in pixels from the window's corner.
constexpr int kExtraireX = 288;
constexpr int kExtraireY = 20;

// cmp -s prints nothing and exits with 0 only when both files are identical; a cmp that cannot be
// started also yields a non-zero result, which counts as a difference.
bool sameFile(const QString& a, const QString& b)
{
    return QProcess::execute(QStringLiteral("cmp"), { QStringLiteral("-s"), a, b }) == 0;
}

} // namespace

// Each test runs real programs on one Xvfb display started for the whole test case; display_ is
// passed to every child process, and dir_ is a fresh working folder for each test.
class TestSfxEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void fromZipArchive();
    void fromCabinet();
    void fourFiles();
    void renamedWithoutExtension();
    void broken_data();
    void broken();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    TestXServer xserver_;
    QString display_;

    QString path(const QString& name) const { return dir_->filePath(name); }
    QString xdotool(const QStringList& args) const;
    QString waitWindow(const QString& name, QProcess& program) const;
    void start(QProcess& program, const QString& path) const;
    void click(const QString& window) const;
    void pressReturn(const QString& window, QProcess& program) const;
    int finish(QProcess& program) const;
    QString buildWithSelfpak(qint16 type, const QString& archive);
};

void TestSfxEndToEnd::initTestCase()
{
    // The whole test case is skipped when any of these tools is missing from PATH.
    for (const char* tool : { "Xvfb", "xdotool", "cmp" })
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(QString("%1 is not installed").arg(tool)));
    QVERIFY(QFileInfo::exists(kShipped + "Unpakker.Dat"));
    QVERIFY(QFileInfo::exists(kShipped + "UnpakkerZIP.Dat"));

    // start() returns the display name, empty when the server did not come up.
    display_ = xserver_.start();
    QVERIFY2(!display_.isEmpty(), "Xvfb did not start");
}

void TestSfxEndToEnd::cleanupTestCase()
{
    xserver_.stop();
}

void TestSfxEndToEnd::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

// Runs xdotool on the private display, waits up to 20 seconds and returns its trimmed standard
// output, which is empty when nothing matched or the tool failed.
QString TestSfxEndToEnd::xdotool(const QStringList& args) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    p.setProcessEnvironment(env);
    p.start("xdotool", args);
    p.waitForFinished(20000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The first visible window whose title matches name, once it shows; empty when the program ended.
QString TestSfxEndToEnd::waitWindow(const QString& name, QProcess& program) const
{
    // Polls every 100 ms for up to 60 seconds; a search can list several window ids, one per line,
    // and only the first is returned.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000) {
        const QString found = xdotool({ "search", "--onlyvisible", "--name", name });
        if (!found.isEmpty()) {
            QTest::qWait(300); // let it finish its first paint
            return found.split('\n').first();
        }
        // The exit check comes after the search, so a window shown just before the program ended
        // is still found.
        if (program.state() == QProcess::NotRunning)
            return {};
        QTest::qWait(100);
    }
    return {};
}

void TestSfxEndToEnd::start(QProcess& program, const QString& path) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    // The xcb platform makes the program open real windows on the private display; leak detection
    // is turned off so that a leak report at exit cannot change the exit code the tests compare.
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    program.setProcessEnvironment(env);
    // The program is started from the test folder, which tests such as broken rely on when they
    // list what it wrote there.
    program.setWorkingDirectory(dir_->path());
    program.start(path, {});
    QVERIFY2(program.waitForStarted(20000), qPrintable(program.errorString()));
}

void TestSfxEndToEnd::click(const QString& window) const
{
    // The pointer is moved relative to the window's corner and then button 1 is clicked there.
    xdotool(
        { "mousemove", "--window", window, QString::number(kExtraireX), QString::number(kExtraireY), "click", "1" });
}

void TestSfxEndToEnd::pressReturn(const QString& window, QProcess& program) const
{
    // The box closes on the key press; the key release may then find no window, which is fine.
    // On a loaded machine a box can be mapped before it takes keys: press again while it shows.
    for (int tries = 0; tries < 20; ++tries) {
        xdotool({ "key", "--window", window, "Return" });
        if (program.waitForFinished(1000))
            return;
        // When the window is no longer among the visible ones, the box has closed even though the
        // program has not yet ended, so there is no need to press again.
        if (xdotool({ "search", "--onlyvisible", "--name", ".*" }).split('\n').indexOf(window) < 0)
            return;
    }
}

int TestSfxEndToEnd::finish(QProcess& program) const
{
    // Waits up to 60 seconds; on timeout the program is killed and -1 is returned, a crash gives
    // -2, and otherwise its exit code is returned.
    if (program.state() != QProcess::NotRunning && !program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished(5000);
        return -1;
    }
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -2;
}

// Builds "<archive less its extension>.exe" through the form, as the user would.
QString TestSfxEndToEnd::buildWithSelfpak(qint16 type, const QString& archive)
{
    // The form's result box goes to this scripted UI instead of a real window.
    quill::ui::ScriptedUi ui;
    quill::ui::ScopedUi scoped(&ui);
    SelfpakState s;
    s.ArchiveType = type;
    (type == 1 ? s.ZipArchivePath : s.CabArchivePath) = archive;
    (type == 1 ? s.ZipArchiveName : s.CabArchiveName) = QFileInfo(archive).fileName();
    s.StubFolder = kShipped;
    Selfpak f(s);
    f.show();
    f.findChild<QPushButton*>("Command2")->click();
    // A build counts only when exactly one message was shown and it is the success text.
    if (ui.messages().size() != 1 || !ui.messages().front().text.startsWith("Le fichier ("))
        return {};
    // Dropping the last three characters keeps the dot: "docs.zip" becomes "docs.exe".
    return archive.left(archive.size() - 3) + "exe";
}

void TestSfxEndToEnd::fromZipArchive()
{
    QVERIFY(QDir(dir_->path()).mkdir("zip"));
    // The entries cover a folder entry, an empty file, brackets in a name and a larger text.
    const std::vector<std::pair<std::string, QByteArray>> stored {
        { "docs/", {} },
        { "docs/a.txt", text(40000) },
        { "b.txt", "bonjour\n" },
        { "c[1].txt", randomBytes(5000, 11) },
        { "vide.txt", {} },
    };
    const QString archive = path("zip/docs.zip");
    QVERIFY(!makeZip(archive, stored).isEmpty());
    const QString program = buildWithSelfpak(1, archive);
    QVERIFY(!program.isEmpty());
    QVERIFY(readAll(program).startsWith(readAll(kShipped + "UnpakkerZIP.Dat")));
    QVERIFY(QFileInfo(program).isExecutable());

    QProcess p;
    start(p, program);
    const QString w = waitWindow("^Unpakker - docs.zip$", p);
    QVERIFY2(!w.isEmpty(), p.readAllStandardError().constData());
    click(w);
    const QString done = waitWindow("^Terminé$", p);
    QVERIFY2(!done.isEmpty(), p.readAllStandardError().constData());
    pressReturn(done, p);
    QCOMPARE(finish(p), 0);

    // The program extracts into a folder named after itself, beside it, and that folder also gets
    // a copy of the archive.
    const QString out = path("zip/docs/");
    QVERIFY(sameFile(out + "docs.zip", archive));
    // Files are compared by base name because "docs/a.txt" comes out directly in the extraction
    // folder; the listing below shows that no subfolder is created.
    for (const auto& [name, data] : stored) {
        if (name.back() == '/')
            continue;
        const QString base = QFileInfo(QString::fromStdString(name)).fileName();
        QVERIFY(writeAll(path("expected"), data));
        QVERIFY2(sameFile(out + base, path("expected")), qPrintable(base));
    }
    QCOMPARE(entries(out), (QStringList { "a.txt", "b.txt", "c[1].txt", "docs.zip", "vide.txt" }));
}

void TestSfxEndToEnd::fromCabinet()
{
    if (QStandardPaths::findExecutable("gcab").isEmpty())
        QSKIP("gcab is not installed");
    QVERIFY(QDir(dir_->path()).mkdir("cab"));
    const QStringList names { "vide", "un", "aleatoire.bin", "texte.txt" };
    // The contents run from empty and one byte up to 1 MiB of random bytes and 300000 bytes of
    // text.
    const QList<QByteArray> contents { {}, "1", randomBytes(1 << 20, 12), text(300000) };
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(writeAll(path("cab/" + names[i]), contents[i]));
    QProcess gcab;
    gcab.setWorkingDirectory(path("cab"));
    // gcab builds docs.cab from the four files, run inside cab/ so that the bare names are what
    // the cabinet stores.
    gcab.start("gcab", QStringList { "-c", "-z", "docs.cab" } + names);
    QVERIFY(gcab.waitForFinished(60000) && gcab.exitCode() == 0);

    const QString archive = path("cab/docs.cab");
    const QString program = buildWithSelfpak(2, archive);
    QVERIFY(!program.isEmpty());
    QVERIFY(readAll(program).startsWith(readAll(kShipped + "Unpakker.Dat")));

    QProcess p;
    start(p, program);
    const QString w = waitWindow("^Unpakker - docs.cab$", p);
    QVERIFY(!w.isEmpty());
    click(w);
    // Unlike the ZIP program, no closing box is waited for here; the program is expected to end on
    // its own with code 0.
    QCOMPARE(finish(p), 0);
    // The cabinet program puts the cabinet itself, byte for byte, into the folder named after the
    // program.
    QVERIFY(sameFile(path("cab/docs/docs.cab"), archive));

    // What the cabinet carried comes out of the extracted cabinet unchanged.
    QVERIFY(QDir(dir_->path()).mkdir("check"));
    QProcess x;
    x.start("gcab", { "-x", "-C", path("check"), path("cab/docs/docs.cab") });
    QVERIFY(x.waitForFinished(60000) && x.exitCode() == 0);
    for (const QString& name : names)
        QVERIFY2(sameFile(path("check/" + name), path("cab/" + name)), qPrintable(name));
}

void TestSfxEndToEnd::fourFiles()
{
    QVERIFY(QDir(dir_->path()).mkdir("src"));
    const QStringList names { "vide", "un", "aleatoire.bin", "texte.txt" };
    const QList<QByteArray> contents { {}, "1", randomBytes(1 << 20, 13), text(300000) };
    std::vector<quill::SfxSourceFile> files;
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY(writeAll(path("src/" + names[i]), contents[i]));
        files.push_back({ QFile::encodeName(path("src/" + names[i])).toStdString(), names[i].toStdString() });
    }
    const QString program = path("setup.EXE");
    // Paths are passed in the file system's encoding, each source given with the name it is stored
    // under.
    quill::SfxBuild(
        files, QFile::encodeName(kShipped + "Unpakker.Dat").toStdString(), QFile::encodeName(program).toStdString());

    // Stored, stored, stored (random bytes do not shrink) and coded.
    const QByteArray built = readAll(program);
    // Each payload begins with a 3-byte tag giving its form, read here at the offset found through
    // the listing.
    quill::SfxMemorySource src(std::string_view(built.constData(), size_t(built.size())));
    const auto payloads = quill::SfxLocatePayloads(src, quill::SfxReadListing(src));
    QStringList forms;
    for (const auto& pl : payloads)
        forms << QString::fromLatin1(built.mid(qsizetype(pl.offset), 3));
    QCOMPARE(forms, (QStringList { "HE0", "HE0", "HE0", "HE2" }));

    QProcess p;
    start(p, program);
    // The pattern matches only the start of the title, which names the file count.
    const QString w = waitWindow("^Unpakker - 4 fichier", p);
    QVERIFY(!w.isEmpty());
    click(w);
    QCOMPARE(finish(p), 0);
    for (const QString& name : names)
        QVERIFY2(sameFile(path("setup/" + name), path("src/" + name)), qPrintable(name));
}

// A program renamed without an extension proposes a folder beside itself, not its own path, and
// extracts there.
void TestSfxEndToEnd::renamedWithoutExtension()
{
    const QString prog = path("installer");
    // The program is the stub followed by one payload; the owner execute bit is added so that it
    // can be started.
    QVERIFY(writeAll(prog, program(readAll(kShipped + "Unpakker.Dat"), { { "a.txt", text(2000) } })));
    QVERIFY(QFile::setPermissions(prog, QFile::permissions(prog) | QFile::ExeOwner));
    QProcess p;
    start(p, prog);
    const QString w = waitWindow("^Unpakker - a.txt", p);
    QVERIFY(!w.isEmpty());
    click(w);
    QCOMPARE(finish(p), 0);
    // With no extension to drop, the folder is the program's name followed by "_fichiers".
    QCOMPARE(readAll(path("installer_fichiers/a.txt")), text(2000));
}

void TestSfxEndToEnd::broken_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("cut inside the payloads") << "cut";
    QTest::newRow("bare stub") << "bare";
    QTest::newRow("not a Huffman stream") << "nothuffman";
    QTest::newRow("size one too small") << "short";
    QTest::newRow("bytes after the last payload") << "appended";
}

void TestSfxEndToEnd::broken()
{
    QFETCH(QString, kind);
    const QByteArray stub = readAll(kShipped + "Unpakker.Dat");
    QByteArray bytes;
    // Chopping 100000 bytes from the end cuts into the 300000-byte random payload, the last one.
    if (kind == "cut")
        bytes = program(stub, { { "a.txt", text(1000) }, { "b.bin", randomBytes(300000, 14) } }).chopped(100000);
    else if (kind == "bare")
        bytes = stub;
    else if (kind == "short")
        bytes = programWithPayloads(stub, { "a.txt" }, { "HE0\rabcdef" }).replace("\r\n10\r\n", "\r\n9\r\n");
    else if (kind == "appended")
        bytes = programWithPayloads(stub, { "a.txt" }, { "HE0\rabcdef" }) + "x";
    else
        bytes = programWithPayloads(stub, { "a.txt" }, { "PK\3\4 pas un flux" });
    const QString prog = path("setup.EXE");
    QVERIFY(writeAll(prog, bytes));
    QVERIFY(QFile::setPermissions(prog, QFile::permissions(prog) | QFile::ExeOwner));

    QProcess p;
    start(p, prog);
    // A bare stub has nothing to list, so it is expected to show its error box without the main
    // window.
    if (kind != "bare") {
        const QString w = waitWindow("^Unpakker - ", p);
        QVERIFY(!w.isEmpty());
        click(w);
    }
    const QString box = waitWindow("^ERREUR$", p);
    QVERIFY(!box.isEmpty());
    pressReturn(box, p);
    // The broken program is expected to exit with code 1 after its error box is closed.
    QCOMPARE(finish(p), 1);
    // Nothing partial: no file at all in the destination.
    QCOMPARE(QDir(path("setup")).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The negative lookahead keeps every entry not starting with "setup"; the test folder must
    // hold nothing besides the program and its destination.
    QCOMPARE(entries(dir_->path()).filter(QRegularExpression("^(?!setup)")), QStringList());
}

QTEST_MAIN(TestSfxEndToEnd)
#include "tst_sfx_e2e.moc"
