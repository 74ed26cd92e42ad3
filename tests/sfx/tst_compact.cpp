// The compact self-extracting program: the builder (layout byte for byte, the source removed only
// after the program checks out, refusals that keep everything), the extractor's reader and window
// on built, damaged and hostile programs, the form, and a built program run for real.

#include "builders/extractor/embedded.h"
#include "builders/extractor/extraction.h"
#include "builders/extractor/frmextractor.h"
#include "builders/he4/compactlayout.h"
#include "builders/he4/he4.h"
#include "builders/sfx_compact/compactbuild.h"
#include "builders/sfx_compact/frmsfx.h"
#include "common/error.h"
#include "platform/ui/qtui.h"
#include "platform/ui/scriptedui.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/modalprobe.h"
#include "tests/support/testxserver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <random>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using quill::ui::ScriptedUi;

namespace
{

const QString kExtractorProgram = QStringLiteral(QUILL_EXTRACTOR_PROGRAM);

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QByteArray payloadOf(const QByteArray& content)
{
    std::vector<uint8_t> v(content.begin(), content.end());
    if (quill::he4::CompressHuffman(v) != quill::he4::CompressStatus::Ok)
        qFatal("compression failed");
    return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

// A program as the builder lays it out, from any extractor bytes, name and payload.
QByteArray program(const QByteArray& extractor, const QByteArray& name, const QByteArray& payload)
{
    return extractor + "<BFN>" + name + "</BFN><BFD>" + payload + "</BFD>";
}

QByteArray sampleText(int n)
{
    QByteArray b;
    while (b.size() < n)
        b += "Le vif renard brun saute par-dessus le chien paresseux. 0123456789\n";
    return b.left(n);
}

QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestCompact : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanupTestCase();

    void outputPath_data();
    void outputPath();
    void layoutReader_data();
    void layoutReader();
    void embeddedExtractorHoldsNoTag();

    void buildWritesTheLayoutAndRemovesTheSource();
    void readOnlySourceAndOneByteSource();
    void extractorFileIsWrittenOnce();
    void staleExtractorFileIsReplaced_data();
    void staleExtractorFileIsReplaced();
    void refusedBuildsKeepEverything_data();
    void refusedBuildsKeepEverything();
    void incompressibleSourceIsKept();

    void extractionReplacesAnExistingFile();
    void extractionOnAFullDisk();
    void hostilePrograms_data();
    void hostilePrograms();
    void truncatedProgramsFail();

    void extractorWindow();
    void formBuildsThroughItsControls();

    void openDialogWantsAnExistingFile();
    void fullDiskShowsTheReason();
    void builtProgramRunsForReal();

private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    QString extractorFile();

    std::unique_ptr<QTemporaryDir> dir_;
    TestXServer xserver_;
};

void TestCompact::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestCompact::cleanupTestCase()
{
    xserver_.stop();
}

// "Extractor.sfx" in a folder of its own, from the embedded program.
QString TestCompact::extractorFile()
{
    const QString file = path(QStringLiteral("config/Extractor.sfx"));
    quill::compact::EnsureExtractorFile(native(file), extractor::EmbeddedExtractor());
    return file;
}

void TestCompact::outputPath_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("output");
    QTest::newRow("report") << "/docs/report.txt"
                            << "/docs/SFX_report.exe";
    QTest::newRow("two dots") << "/docs/a.tar.gz"
                              << "/docs/SFX_a.tar.exe";
    QTest::newRow("root") << "/x.bin"
                          << "/SFX_x.exe";
    QTest::newRow("trailing dot") << "/d/name."
                                  << "/d/SFX_name.exe";
    // A backslash is part of a name: the program stays beside its source, and the extractor
    // writes beside itself.
    QTest::newRow("backslash") << "/d/x\\y.txt"
                               << "/d/SFX_x\\y.exe";
}

void TestCompact::outputPath()
{
    QFETCH(QString, source);
    QFETCH(QString, output);
    QCOMPARE(QString::fromStdString(quill::compact::CompactOutputPath(source.toStdString())), output);
    const std::string folder = source.left(source.lastIndexOf(QLatin1Char('/'))).toStdString();
    QCOMPARE(extractor::ExtractFilePath(output.toStdString()), folder.empty() ? std::string("/") : folder);
}

void TestCompact::layoutReader_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("plain") << program("\x7f"
                                      "ELF...",
        "a.txt", "HE0x") << true
                           << QByteArray("a.txt") << QByteArray("HE0x");
    // A payload holding the closing tag's bytes is not cut: the last "</BFD>" ends it.
    QTest::newRow("payload holds the tags")
        << program("stub", "a.txt", "HE0<BFD></BFD>z") << true << QByteArray("a.txt") << QByteArray("HE0<BFD></BFD>z");
    QTest::newRow("name cut at a second <BFN>")
        << QByteArray("<BFN>ab<BFN>c</BFN><BFD>HE0q</BFD>") << true << QByteArray("ab") << QByteArray("HE0q");
    QTest::newRow("no name tag") << QByteArray("stub a.txt</BFN><BFD>HE0q</BFD>") << false << QByteArray()
                                 << QByteArray();
    QTest::newRow("no name end") << QByteArray("<BFN>a.txt<BFD>HE0q</BFD>") << false << QByteArray() << QByteArray();
    QTest::newRow("no data tag") << QByteArray("<BFN>a.txt</BFN>HE0q</BFD>") << false << QByteArray() << QByteArray();
    QTest::newRow("no data end") << QByteArray("<BFN>a.txt</BFN><BFD>HE0q") << false << QByteArray() << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray();
}

void TestCompact::layoutReader()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, found);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, payload);
    const auto parts = quill::compact::FindParts(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size())));
    QCOMPARE(parts.has_value(), found);
    if (!found)
        return;
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(parts->name.data()), qsizetype(parts->name.size())), name);
    QCOMPARE(
        QByteArray(reinterpret_cast<const char*>(parts->payload.data()), qsizetype(parts->payload.size())), payload);
}

void TestCompact::embeddedExtractorHoldsNoTag()
{
    const std::span<const uint8_t> e = extractor::EmbeddedExtractor();
    const QByteArray bytes(reinterpret_cast<const char*>(e.data()), qsizetype(e.size()));
    QCOMPARE(bytes, readAll(kExtractorProgram));
    for (const char* tag : { "<BFN>", "</BFN>", "<BFD>", "</BFD>" })
        QVERIFY2(!bytes.contains(tag), tag);
}

void TestCompact::buildWritesTheLayoutAndRemovesTheSource()
{
    const QString extractor = extractorFile();
    QDir().mkpath(path("docs"));
    const QByteArray content = sampleText(20000);
    QVERIFY(writeAll(path("docs/report.txt"), content));
    const auto result = quill::compact::CompactSfxBuild(
        native(path("docs/report.txt")), native(extractor), extractor::EmbeddedExtractor());
    QCOMPARE(result.status, quill::he4::CompressStatus::Ok);
    QCOMPARE(QString::fromStdString(result.output), path("docs/SFX_report.exe"));
    QCOMPARE(readAll(path("docs/SFX_report.exe")), program(readAll(extractor), "report.txt", payloadOf(content)));
    QCOMPARE(entries(path("docs")), QStringList { "SFX_report.exe" }); // no source, no temporary file
    QVERIFY(QFileInfo(path("docs/SFX_report.exe")).isExecutable());

    // The extractor's reader gives the file back.
    QCOMPARE(QString::fromStdString(extractor::ExtractCompact(native(path("docs/SFX_report.exe")))),
        path("docs/report.txt"));
    QCOMPARE(readAll(path("docs/report.txt")), content);
}

void TestCompact::readOnlySourceAndOneByteSource()
{
    const QString extractor = extractorFile();
    QVERIFY(writeAll(path("one.b"), "A"));
    QVERIFY(QFile::setPermissions(path("one.b"), QFileDevice::ReadOwner));
    quill::compact::CompactSfxBuild(native(path("one.b")), native(extractor), extractor::EmbeddedExtractor());
    QVERIFY(!QFileInfo::exists(path("one.b")));
    QCOMPARE(readAll(path("SFX_one.exe")), program(readAll(extractor), "one.b", "HE0A"));
}

void TestCompact::extractorFileIsWrittenOnce()
{
    const QString file = path("cfg/sub/Extractor.sfx");
    quill::compact::EnsureExtractorFile(native(file), extractor::EmbeddedExtractor());
    QCOMPARE(readAll(file), readAll(kExtractorProgram));
    QVERIFY(QFileInfo(file).isExecutable());
    // A file that already holds the embedded program is not written again.
    const QFileInfo before(file);
    const auto inode = [](const QString& f) {
        struct stat st {
        };
        return ::stat(QFile::encodeName(f).constData(), &st) == 0 ? st.st_ino : 0;
    };
    const auto first = inode(file);
    quill::compact::EnsureExtractorFile(native(file), extractor::EmbeddedExtractor());
    QCOMPARE(inode(file), first);
    QCOMPARE(QFileInfo(file).lastModified(), before.lastModified());
}

void TestCompact::staleExtractorFileIsReplaced_data()
{
    QTest::addColumn<QByteArray>("stale");
    const QByteArray real = readAll(kExtractorProgram);
    QByteArray older = real;
    older[older.size() / 2] = char(older[older.size() / 2] ^ 0x5A);
    QTest::newRow("cut copy") << real.left(real.size() / 2);
    QTest::newRow("other version, same size") << older;
    QTest::newRow("longer") << real + "trailing bytes";
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a program") << QByteArray("kept as it is");
}

// The program written always carries this program's own extractor, whatever the configuration
// folder holds, and the file there is brought back in line with it.
void TestCompact::staleExtractorFileIsReplaced()
{
    QFETCH(QByteArray, stale);
    const QString file = path("config/Extractor.sfx");
    QDir().mkpath(path("config"));
    QVERIFY(writeAll(file, stale));
    const QByteArray content = sampleText(4000);
    QVERIFY(writeAll(path("notes.txt"), content));
    quill::compact::CompactSfxBuild(native(path("notes.txt")), native(file), extractor::EmbeddedExtractor());
    QCOMPARE(readAll(file), readAll(kExtractorProgram));
    QCOMPARE(readAll(path("SFX_notes.exe")), program(readAll(kExtractorProgram), "notes.txt", payloadOf(content)));
    QVERIFY(!QFileInfo::exists(path("notes.txt")));
}

void TestCompact::refusedBuildsKeepEverything_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("withFolder");
    QTest::newRow("empty file") << "empty.txt" << QByteArray() << true;
    QTest::newRow("no dot") << "README" << QByteArray("hello") << true;
    QTest::newRow("no folder") << "plain.txt" << QByteArray("hello") << false;
    QTest::newRow("backslash in the name") << "a\\b.txt" << QByteArray("hello") << true;
    QTest::newRow("tag in the name") << "x<BFD>.txt" << QByteArray("hello") << true;
    QTest::newRow("missing source") << "" << QByteArray() << true;
}

void TestCompact::refusedBuildsKeepEverything()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, withFolder);
    const QString extractor = extractorFile();
    const QString source = name.isEmpty() ? path("absent.txt") : path(name);
    if (!name.isEmpty())
        QVERIFY(writeAll(source, content));
    // A folder named like the part before a backslash must not receive the program.
    const QString decoy = name.contains(QLatin1Char('\\')) ? path(name.section(QLatin1Char('\\'), 0, 0)) : QString();
    if (!decoy.isEmpty())
        QVERIFY(QDir().mkdir(decoy));
    const QStringList before = entries(dir_->path());
    try {
        quill::compact::CompactSfxBuild(
            withFolder ? native(source) : native(name), native(extractor), extractor::EmbeddedExtractor());
        QFAIL("the build went on");
    } catch (const quill::Error& e) {
        QCOMPARE(QString::fromStdString(e.source()), QStringLiteral("frmSFX"));
    }
    QCOMPARE(entries(dir_->path()), before);
    if (!name.isEmpty())
        QCOMPARE(readAll(source), content);
    if (!decoy.isEmpty())
        QVERIFY(QDir(decoy).isEmpty());
}

void TestCompact::incompressibleSourceIsKept()
{
    const QString extractor = extractorFile();
    QByteArray all;
    for (int r = 0; r < 4; ++r)
        for (int v = 0; v < 256; ++v)
            all += char(v);
    QVERIFY(writeAll(path("all.bin"), all));
    QVERIFY(writeAll(path("SFX_all.exe"), "an older program"));
    const auto result
        = quill::compact::CompactSfxBuild(native(path("all.bin")), native(extractor), extractor::EmbeddedExtractor());
    QCOMPARE(result.status, quill::he4::CompressStatus::NotCompressible);
    QCOMPARE(readAll(path("all.bin")), all);
    QCOMPARE(readAll(path("SFX_all.exe")), QByteArray("an older program"));
}

void TestCompact::extractionReplacesAnExistingFile()
{
    const QByteArray content = sampleText(3000);
    QVERIFY(writeAll(path("SFX_r.exe"), program("stub", "r.txt", payloadOf(content))));
    QVERIFY(writeAll(path("r.txt"), sampleText(9000) + "longer than the new one"));
    extractor::ExtractCompact(native(path("SFX_r.exe")));
    QCOMPARE(readAll(path("r.txt")), content);
    QCOMPARE(entries(dir_->path()), (QStringList { "SFX_r.exe", "r.txt" }));
}

// The extractor on a full disk: its error names the file and the system's reason, and nothing
// partial stays.
void TestCompact::extractionOnAFullDisk()
{
    const QByteArray content = sampleText(200000);
    QVERIFY(writeAll(path("SFX_r.exe"), program("stub", "r.txt", payloadOf(content))));
    try {
        FileSizeLimit full(100000);
        QVERIFY(full.ok());
        extractor::ExtractCompact(native(path("SFX_r.exe")));
        QFAIL("the extraction went on");
    } catch (const quill::Error& e) {
        const QString text = QString::fromStdString(e.description());
        QVERIFY2(text.contains(QString::fromStdString(FileSizeLimit::reason())), qPrintable(text));
        QVERIFY2(text.contains(path("r.txt")), qPrintable(text));
    }
    QCOMPARE(entries(dir_->path()), QStringList { "SFX_r.exe" });
}

void TestCompact::hostilePrograms_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("number");
    QByteArray badSum = payloadOf(sampleText(500));
    badSum[badSum.indexOf('\r') - 4] = char(badSum[badSum.indexOf('\r') - 4] ^ 0x55); // the checksum byte
    QTest::newRow("checksum altered") << program("stub", "victim.txt", badSum) << int(quill::he4::ErrorNumber);
    QTest::newRow("not Huffman") << program("stub", "victim.txt", "XYZ") << 0;
    QTest::newRow("unknown form") << program("stub", "victim.txt", "HE7abc") << 0;
    QTest::newRow("tag missing") << QByteArray("stub<BFN>victim.txt</BFN>HE0x") << int(quill::err::InvalidCall);
    const int bad = quill::err::BadFileName;
    QTest::newRow("parent folder") << program("stub", "../victim.txt", "HE0x") << bad;
    QTest::newRow("sub folder") << program("stub", "sub/victim.txt", "HE0x") << bad;
    QTest::newRow("absolute") << program("stub", "/victim.txt", "HE0x") << bad;
    QTest::newRow("backslash") << program("stub", "..\\victim.txt", "HE0x") << bad;
    QTest::newRow("dot dot") << program("stub", "..", "HE0x") << bad;
    QTest::newRow("empty name") << program("stub", "", "HE0x") << bad;
    QTest::newRow("folder name") << program("stub", "victim/", "HE0x") << bad;
}

void TestCompact::hostilePrograms()
{
    QFETCH(QByteArray, file);
    QFETCH(int, number);
    QDir().mkpath(path("run/sub"));
    QVERIFY(writeAll(path("run/victim.txt"), "precious"));
    QVERIFY(writeAll(path("run/SFX_v.exe"), file));
    try {
        extractor::ExtractCompact(native(path("run/SFX_v.exe")));
        QFAIL("a hostile program was extracted");
    } catch (const quill::Error& e) {
        QCOMPARE(int(e.number()), number);
    }
    QCOMPARE(readAll(path("run/victim.txt")), QByteArray("precious"));
    QCOMPARE(entries(path("run")), (QStringList { "SFX_v.exe", "sub", "victim.txt" }));
    QVERIFY(entries(path("run/sub")).isEmpty());
    QCOMPARE(entries(dir_->path()), QStringList { "run" });
}

void TestCompact::truncatedProgramsFail()
{
    const QByteArray content = sampleText(4000);
    const QByteArray whole = program("stub", "t.txt", payloadOf(content));
    // Every cut but the whole program loses a tag or part of the stream.
    for (qsizetype cut = 0; cut < whole.size(); cut += 7) {
        QVERIFY(writeAll(path("SFX_t.exe"), whole.left(cut)));
        bool threw = false;
        try {
            extractor::ExtractCompact(native(path("SFX_t.exe")));
        } catch (const quill::Error&) {
            threw = true;
        }
        QVERIFY2(threw, qPrintable(QStringLiteral("cut at %1").arg(cut)));
        QVERIFY(!QFileInfo::exists(path("t.txt")));
    }
}

void TestCompact::extractorWindow()
{
    ScriptedUi ui;
    quill::ui::ScopedUi scope(&ui);
    const QByteArray content = sampleText(1000);
    QVERIFY(writeAll(path("SFX_w.exe"), program("stub", "w.txt", payloadOf(content))));

    // E&xit ends at once and touches nothing.
    {
        extractor::frmExtractor form(path("SFX_w.exe"));
        int code = -1;
        form.setEndHook([&](int c) { code = c; });
        QCOMPARE(form.windowTitle(), QStringLiteral("Packrite Self-Extractor"));
        QCOMPARE(form.findChild<QPushButton*>("Command1")->text(), QStringLiteral("&Extract File"));
        QCOMPARE(form.findChild<QLabel*>("Label1")->text(), QStringLiteral("Created with Stubsmith v1.00"));
        QTest::mouseClick(form.findChild<QPushButton*>("Command3"), Qt::LeftButton);
        QCOMPARE(code, 0);
        QVERIFY(!QFileInfo::exists(path("w.txt")));
        QCOMPARE(ui.calls().size(), size_t(0));
    }
    // Extract: the file, the success box, the end.
    {
        extractor::frmExtractor form(path("SFX_w.exe"));
        int code = -1;
        form.setEndHook([&](int c) { code = c; });
        QTest::mouseClick(form.findChild<QPushButton*>("Command1"), Qt::LeftButton);
        QCOMPARE(readAll(path("w.txt")), content);
        QCOMPARE(code, 0);
        QCOMPARE(ui.messages().size(), size_t(1));
        QCOMPARE(ui.messages()[0].text, QStringLiteral("File extracted successfully!!"));
        QCOMPARE(ui.messages()[0].title, QStringLiteral("Packrite Self-Extractor"));
        QCOMPARE(ui.messages()[0].icon, quill::ui::Icon::Information);
    }
    // A signature failure: its message alone, no icon; the window stays.
    ui.clear();
    QVERIFY(writeAll(path("SFX_n.exe"), program("stub", "n.txt", "XX0a")));
    {
        extractor::frmExtractor form(path("SFX_n.exe"));
        bool ended = false;
        form.setEndHook([&](int) { ended = true; });
        form.Command1_Click();
        QVERIFY(!ended);
        QCOMPARE(ui.messages().size(), size_t(1));
        QCOMPARE(ui.messages()[0].text, QStringLiteral("This is not a Huffman Compressed file"));
        QCOMPARE(ui.messages()[0].icon, quill::ui::Icon::None);
        QVERIFY(!QFileInfo::exists(path("n.txt")));
    }
    // A decoder error names its number, source and text.
    ui.clear();
    QByteArray bad = payloadOf(content);
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 0xFF);
    bad[bad.size() - 2] = char(bad[bad.size() - 2] ^ 0xFF);
    QVERIFY(writeAll(path("SFX_c.exe"), program("stub", "c.txt", bad)));
    {
        extractor::frmExtractor form(path("SFX_c.exe"));
        form.setEndHook([](int) {});
        form.Command1_Click();
        QCOMPARE(ui.messages().size(), size_t(1));
        QVERIFY(ui.messages()[0].text.startsWith(QStringLiteral("Error 10")));
        QCOMPARE(ui.messages()[0].icon, quill::ui::Icon::Critical);
        QVERIFY(!QFileInfo::exists(path("c.txt")));
    }
    // About.
    ui.clear();
    {
        extractor::frmExtractor form(path("SFX_c.exe"));
        form.Command2_Click();
        QCOMPARE(ui.messages().size(), size_t(1));
        QCOMPARE(ui.messages()[0].icon, quill::ui::Icon::Information);
    }
}

void TestCompact::formBuildsThroughItsControls()
{
    ScriptedUi ui;
    quill::ui::ScopedUi scope(&ui);
    const QString extractor = path("config/Extractor.sfx");
    const QByteArray content = sampleText(5000);
    QVERIFY(writeAll(path("notes.txt"), content));

    frmSFX form(path("notes.txt"), extractor);
    QCOMPARE(form.windowTitle(), QStringLiteral("Créateur de fichier SFX - (Exe) "));
    auto* txtPath = form.findChild<QLineEdit*>("txtPath");
    auto* btnCreate = form.findChild<QPushButton*>("btnCreate");
    auto* btnPath = form.findChild<QPushButton*>("btnPath");
    QVERIFY(txtPath && btnCreate && btnPath && form.findChild<QLabel*>("Label2"));
    QCOMPARE(btnPath->toolTip(), QStringLiteral("Parcourir..."));
    QCOMPARE(txtPath->text(), path("notes.txt")); // proposed from the command line
    QVERIFY(btnCreate->isEnabled());

    // Cancelling the open dialog empties the path and disables the build.
    QTest::mouseClick(btnPath, Qt::LeftButton);
    QCOMPARE(ui.calls().back().file.title, QStringLiteral("Ouvrir un fichier"));
    QVERIFY(ui.calls().back().file.mustExist);
    QVERIFY(txtPath->text().isEmpty());
    QVERIFY(!btnCreate->isEnabled());

    ui.answerOpen({ path("notes.txt") });
    QTest::mouseClick(btnPath, Qt::LeftButton);
    QVERIFY(btnCreate->isEnabled());
    ui.clear();
    QTest::mouseClick(btnCreate, Qt::LeftButton);
    QCOMPARE(ui.messages().size(), size_t(1));
    QCOMPARE(ui.messages()[0].text, QStringLiteral("Fichier auto-extractible crée avec succès!"));
    QCOMPARE(ui.messages()[0].icon, quill::ui::Icon::Information);
    QVERIFY(txtPath->text().isEmpty());
    QVERIFY(!btnCreate->isEnabled());
    QVERIFY(!QFileInfo::exists(path("notes.txt")));
    QCOMPARE(readAll(extractor), readAll(kExtractorProgram));
    QCOMPARE(readAll(path("SFX_notes.exe")), program(readAll(extractor), "notes.txt", payloadOf(content)));

    // The compressor's refusal: its text, no icon, nothing written or removed.
    QByteArray all;
    for (int v = 0; v < 256; ++v)
        all += char(v);
    QVERIFY(writeAll(path("all.bin"), all));
    txtPath->setText(path("all.bin"));
    ui.clear();
    form.btnCreate_Click();
    QCOMPARE(ui.messages().size(), size_t(1));
    QCOMPARE(ui.messages()[0].text, QStringLiteral("Ce code ne peut pas être compréssé"));
    QCOMPARE(ui.messages()[0].icon, quill::ui::Icon::None);
    QVERIFY(QFileInfo::exists(path("all.bin")));
    QVERIFY(!QFileInfo::exists(path("SFX_all.exe")));
    QCOMPARE(txtPath->text(), path("all.bin"));

    // A refused source: one error box, the source kept.
    QVERIFY(writeAll(path("README"), "x"));
    txtPath->setText(path("README"));
    ui.clear();
    form.btnCreate_Click();
    QCOMPARE(ui.messages().size(), size_t(1));
    QCOMPARE(ui.messages()[0].icon, quill::ui::Icon::Critical);
    QVERIFY(QFileInfo::exists(path("README")));

    // A command line naming nothing that exists proposes nothing.
    frmSFX other(path("nowhere.txt"), extractor);
    QVERIFY(other.findChild<QLineEdit*>("txtPath")->text().isEmpty());
}

// The real open dialog: a name typed that names no file is not taken (the dialog warns and stays),
// an existing file is.
void TestCompact::openDialogWantsAnExistingFile()
{
    quill::ui::QtUi real;
    quill::ui::ScopedUi scope(&real);
    QVERIFY(writeAll(path("notes.txt"), "x"));
    frmSFX form(QString(), path("config/Extractor.sfx"));
    form.show();
    bool warned = false, stayed = false;
    ModalProbe probe([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog)
            return;
        auto type = [&](const QString& name) {
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            dialog->activateWindow();
            (void)QTest::qWaitForWindowActive(dialog);
            edit->setFocus();
            edit->clear();
            QWidget* typed = QApplication::focusWidget() ? QApplication::focusWidget() : edit;
            QTest::keyClicks(typed, name);
            QTest::keyClick(typed, Qt::Key_Return);
        };
        // The warning about a missing file is a box of its own: close it when it shows.
        QTimer closer;
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                warned = true;
                box->accept();
            }
        });
        closer.start();
        type(path("absent.txt"));
        QTest::qWait(200);
        stayed = dialog->isVisible();
        closer.stop();
        if (stayed)
            type(path("notes.txt"));
    });
    form.findChild<QPushButton*>("btnPath")->click();
    QVERIFY(stayed);
    QVERIFY(warned);
    QCOMPARE(form.findChild<QLineEdit*>("txtPath")->text(), path("notes.txt"));
}

// A full disk: the system's reason reaches the box, the source stays, no partial program remains.
void TestCompact::fullDiskShowsTheReason()
{
    ScriptedUi ui;
    quill::ui::ScopedUi scope(&ui);
    const QString extractor = extractorFile();
    const QByteArray content = sampleText(100000);
    QVERIFY(writeAll(path("big.txt"), content));
    frmSFX form(path("big.txt"), extractor);
    {
        FileSizeLimit full(rlim_t(QFileInfo(extractor).size()) + 2000);
        QVERIFY(full.ok());
        form.btnCreate_Click();
    }
    QCOMPARE(ui.messages().size(), size_t(1));
    const QString text = ui.messages()[0].text;
    QVERIFY2(text.contains(QString::fromStdString(FileSizeLimit::reason())), qPrintable(text));
    QVERIFY2(text.contains(path("SFX_big.exe")), qPrintable(text));
    QCOMPARE(ui.messages()[0].icon, quill::ui::Icon::Critical);
    QCOMPARE(readAll(path("big.txt")), content);
    QCOMPARE(entries(dir_->path()), (QStringList { "big.txt", "config" }));
}

// Builds a program from the real Extractor, starts it in its folder on an X server of its own,
// presses "Extract File" and the box's OK, and compares the file it writes with cmp.
void TestCompact::builtProgramRunsForReal()
{
    for (const char* tool : { "Xvfb", "xdotool", "cmp" })
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(QString("%1 is not installed").arg(tool)));
    const QString display = xserver_.start();
    QVERIFY2(!display.isEmpty(), "Xvfb did not start");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    auto xdotool = [&](const QStringList& args) {
        QProcess x;
        x.setProcessEnvironment(env);
        x.start("xdotool", args);
        x.waitForFinished(20000);
        return QString::fromLocal8Bit(x.readAllStandardOutput()).trimmed();
    };

    // The source: a text with every byte value but one, so it compresses.
    QByteArray content = sampleText(200000);
    for (int v = 1; v < 256; ++v)
        content[v * 700] = char(v);
    QDir().mkpath(path("out"));
    QVERIFY(writeAll(path("out/data.txt"), content));
    QVERIFY(writeAll(path("original.txt"), content));
    // A cut extractor left in the configuration folder must not end up in the program.
    QDir().mkpath(path("config"));
    QVERIFY(writeAll(path("config/Extractor.sfx"), readAll(kExtractorProgram).left(4096)));
    quill::compact::CompactSfxBuild(
        native(path("out/data.txt")), native(path("config/Extractor.sfx")), extractor::EmbeddedExtractor());
    QVERIFY(!QFileInfo::exists(path("out/data.txt")));

    QProcess run;
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(dir_->path()); // not its own folder: it finds its file all the same
    run.start(path("out/SFX_data.exe"), {});
    QVERIFY2(run.waitForStarted(20000), qPrintable(run.errorString()));
    QString window;
    QElapsedTimer t;
    t.start();
    while (window.isEmpty() && t.elapsed() < 60000 && run.state() != QProcess::NotRunning) {
        window = xdotool({ "search", "--onlyvisible", "--name", "Packrite Self-Extractor" }).split('\n').first();
        QTest::qWait(100);
    }
    QVERIFY2(!window.isEmpty(), "the extractor's window did not show");
    QTest::qWait(300);
    xdotool({ "key", "--window", window, "Return" }); // "&Extract File" is the default button
    // Then the success box (the same title): its OK ends the program.
    while (run.state() != QProcess::NotRunning && t.elapsed() < 60000) {
        const QStringList found
            = xdotool({ "search", "--onlyvisible", "--name", "Packrite Self-Extractor" }).split('\n');
        for (const QString& w : found)
            if (!w.isEmpty() && w != window)
                xdotool({ "key", "--window", w, "Return" });
        QTest::qWait(200);
    }
    if (run.state() != QProcess::NotRunning && !run.waitForFinished(10000)) {
        run.kill();
        run.waitForFinished(5000);
        QFAIL("the extractor did not end");
    }
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(QProcess::execute("cmp", { "-s", path("original.txt"), path("out/data.txt") }), 0);
}

QTEST_MAIN(TestCompact)
#include "tst_compact.moc"
