// The two stub windows, in process: what they list, what they write, and what they refuse, with
// the message boxes read back through the scripted seam.

#include "common/error.h"
#include "common/sfxlayout.h"
#include "platform/ui/scriptedui.h"
#include "stubs/unpakker/form1.h"
#include "stubs/unpakkerzip/form1zip.h"
#include "tests/sfx/sfxfixture.h"
#include "tests/sfx/zipfixture.h"
#include "tests/support/filesizelimit.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace sfxtest;
using namespace std::string_literals;
using quill::ui::Icon;

namespace
{

const QByteArray kStub = QByteArray("\x7f"
                                    "ELF a stub\r\nwith\rlines\n",
                             23)
    + randomBytes(2000, 7);
const QString kNotSfx = QStringLiteral("Ce n'est pas un fichier Auto-Extractible valide !");
const QString kNoData = QStringLiteral("Pas de données trouvées dans ce fichier !");
const QString kFailed = QStringLiteral("Erreur rencontrée lors de la décompression !\r\n");

} // namespace

class TestUnpakker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void loadListing_data();
    void loadListing();
    void extractAll();
    void fullDiskShowsTheReason();
    void replacesLongerFile();
    void symlinkAtTarget();
    void danglingLinkAsDestination();
    void onlyLastLevelCreated();
    void defaultDestination_data();
    void defaultDestination();
    void loadRefused_data();
    void loadRefused();
    void extractRefused_data();
    void extractRefused();
    void closeBoxAndCancel();
    void stubsCarryNoMarker_data();
    void stubsCarryNoMarker();

    void zipExtractsEveryEntry();
    void zipCountsFailures();
    void zipFullDiskNamesTheReason();
    void zipHostileEntries();
    void zipStepError_data();
    void zipStepError();
    void zipEmptyArchiveIsASuccess();
    void zipDestinationWithoutSeparator();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    quill::ui::ScriptedUi ui_;
    std::unique_ptr<quill::ui::ScopedUi> scoped_;
    QList<int> ends_;

    QString prog() const { return dir_->filePath("setup.EXE"); }
    QString dest() const { return dir_->filePath("setup"); }
    template<class F> void attach(F& form)
    {
        form.setEndHook([this](int code) { ends_ << code; });
    }
    QStringList texts() const
    {
        QStringList out;
        for (const auto& m : ui_.messages())
            out << m.text;
        return out;
    }
};

void TestUnpakker::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    ui_.clear();
    scoped_ = std::make_unique<quill::ui::ScopedUi>(&ui_);
    ends_.clear();
}

void TestUnpakker::cleanup()
{
    scoped_.reset();
    // No temporary file of an output was left behind.
    if (QFileInfo(dest()).isDir())
        for (const QString& name : entries(dest()))
            QVERIFY2(!name.contains(".part-"), qPrintable(name));
}

void TestUnpakker::loadListing_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("listShown");
    QTest::newRow("one") << QStringList { "docs.cab" } << "Unpakker - docs.cab" << false;
    QTest::newRow("three") << QStringList { "a", "b", "c" } << "Unpakker - 3 fichier(s) trouvé(s)" << true;
    QTest::newRow("none") << QStringList {} << "Unpakker - " << false;
}

void TestUnpakker::loadListing()
{
    QFETCH(QStringList, names);
    QFETCH(QString, caption);
    QFETCH(bool, listShown);
    std::vector<std::pair<std::string, QByteArray>> files;
    QStringList sizes;
    for (const QString& n : names) {
        files.push_back({ n.toStdString(), n.toUtf8() });
        sizes << QString::number(4 + n.size());
    }
    QVERIFY(writeAll(prog(), program(kStub, files)));
    unpakker::Form1 f(prog());
    attach(f);
    const int designHeight = f.height();
    QVERIFY(f.Form_Load());
    QCOMPARE(f.windowTitle(), caption);
    auto* list = f.findChild<QListWidget*>("List1");
    auto* coll = f.findChild<QListWidget*>("Coll");
    QCOMPARE(!list->isHidden(), listShown);
    QVERIFY(coll->isHidden());
    QStringList listed, collected;
    for (int i = 0; i < list->count(); ++i)
        listed << list->item(i)->text();
    for (int i = 0; i < coll->count(); ++i)
        collected << coll->item(i)->text();
    QCOMPARE(listed, names);
    QCOMPARE(collected, sizes);
    QCOMPARE(f.height() > designHeight, listShown);
    QCOMPARE(f.findChild<QLineEdit*>("Text1")->text(), dest() + "/");
    QVERIFY(ui_.messages().empty());
    QVERIFY(ends_.isEmpty());
}

void TestUnpakker::extractAll()
{
    const std::vector<std::pair<std::string, QByteArray>> files {
        { "vide", {} },
        { "un", "x" },
        { "cinq-mille", randomBytes(4996, 1) }, // a payload of exactly 5000 bytes
        { "dix-mille-un", randomBytes(9997, 2) }, // 10001 bytes: two chunks and one byte
        { "texte.txt", text(200000) },
        { "aleatoire.bin", randomBytes(1 << 20, 3) },
        { "é è.txt", "accents" },
    };
    QVERIFY(writeAll(prog(), program(kStub, files)));
    unpakker::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    f.Command1_Click();
    QCOMPARE(texts(), QStringList());
    QCOMPARE(ends_, QList<int> { 0 });
    QStringList expected;
    for (const auto& [name, content] : files) {
        QCOMPARE(readAll(dest() + "/" + QString::fromStdString(name)), content);
        expected << QString::fromStdString(name);
    }
    expected.sort();
    QCOMPARE(entries(dest()), expected);
    QCOMPARE(f.OutputPath, dest() + "/é è.txt");
}

// A full disk: the box carries the system's reason, and nothing partial is left.
void TestUnpakker::fullDiskShowsTheReason()
{
    QVERIFY(writeAll(prog(), program(kStub, { { "petit.txt", "x" }, { "gros.txt", text(300000) } })));
    unpakker::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    {
        FileSizeLimit full(qMax<qint64>(QFileInfo(prog()).size(), 100000));
        QVERIFY(full.ok());
        f.Command1_Click();
    }
    QCOMPARE(texts().size(), 1);
    QVERIFY2(texts().front().startsWith(kFailed), qPrintable(texts().front()));
    QVERIFY2(texts().front().contains(QString::fromStdString(FileSizeLimit::reason())), qPrintable(texts().front()));
    QVERIFY2(texts().front().contains(dest() + "/gros.txt"), qPrintable(texts().front()));
    QCOMPARE(ends_, QList<int> { 1 });
    QCOMPARE(entries(dest()), QStringList { "petit.txt" });
}

void TestUnpakker::replacesLongerFile()
{
    QVERIFY(QDir(dir_->path()).mkdir("setup"));
    QVERIFY(writeAll(dest() + "/a.txt", randomBytes(100000, 4)));
    QVERIFY(writeAll(prog(), program(kStub, { { "a.txt", "court" } })));
    unpakker::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    f.Command1_Click();
    QCOMPARE(readAll(dest() + "/a.txt"), QByteArray("court"));
}

void TestUnpakker::symlinkAtTarget()
{
    QVERIFY(QDir(dir_->path()).mkdir("setup"));
    QVERIFY(QDir(dir_->path()).mkdir("ailleurs"));
    const QString victim = dir_->filePath("ailleurs/victime");
    QVERIFY(writeAll(victim, "intact"));
    QVERIFY(QFile::link(victim, dest() + "/a.txt"));
    QVERIFY(writeAll(prog(), program(kStub, { { "a.txt", "nouveau" } })));
    unpakker::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    f.Command1_Click();
    QCOMPARE(ends_, QList<int> { 0 });
    QVERIFY(!QFileInfo(dest() + "/a.txt").isSymLink());
    QCOMPARE(readAll(dest() + "/a.txt"), QByteArray("nouveau"));
    QCOMPARE(readAll(victim), QByteArray("intact"));
}

void TestUnpakker::danglingLinkAsDestination()
{
    // A link where the folder should be, pointing nowhere: nothing is made through it.
    const QString nowhere = dir_->filePath("nulle-part");
    QVERIFY(QFile::link(nowhere, dest()));
    QVERIFY(writeAll(prog(), program(kStub, { { "a.txt", "a" } })));
    unpakker::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    f.Command1_Click();
    QCOMPARE(ui_.messages().size(), size_t(1));
    QVERIFY(texts().first().startsWith(kFailed + "76: "));
    QVERIFY(!QFileInfo::exists(nowhere));
    QCOMPARE(ends_, QList<int> { 1 });
}

void TestUnpakker::defaultDestination_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("folder");
    QTest::newRow("upper case") << "setup.EXE"
                                << "setup";
    QTest::newRow("lower case") << "setup.exe"
                                << "setup";
    QTest::newRow("two dots") << "docs.v2.exe"
                              << "docs.v2";
    // Renamed: the folder must not be the program itself.
    QTest::newRow("other extension") << "setup.bin"
                                     << "setup";
    // Without an extension: a folder beside the program, never the program itself.
    QTest::newRow("leading dot") << ".setup"
                                 << ".setup_fichiers";
    QTest::newRow("no extension") << "setup"
                                  << "setup_fichiers";
}

void TestUnpakker::defaultDestination()
{
    QFETCH(QString, program);
    QFETCH(QString, folder);
    const QByteArray bytes = sfxtest::program(kStub, { { "a.txt", "a" } });
    const QString path = dir_->filePath(program);
    QVERIFY(writeAll(path, bytes));
    unpakker::Form1 f(path);
    attach(f);
    QVERIFY(f.Form_Load());
    QCOMPARE(f.findChild<QLineEdit*>("Text1")->text(), dir_->filePath(folder) + "/");
    unpakkerzip::Form1 z(path);
    attach(z);
    QVERIFY(z.Form_Load());
    QCOMPARE(z.findChild<QLineEdit*>("Text1")->text(), dir_->filePath(folder) + "/");
}

void TestUnpakker::onlyLastLevelCreated()
{
    QVERIFY(writeAll(prog(), program(kStub, { { "a.txt", "a" } })));
    unpakker::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    // The default folder is made when missing; a missing parent is not.
    const QString deep = dir_->filePath("manque/dossier/");
    f.findChild<QLineEdit*>("Text1")->setText(deep);
    f.Command1_Click();
    QCOMPARE(ui_.messages().size(), size_t(1));
    QVERIFY(texts().first().startsWith(kFailed + "76: "));
    QCOMPARE(ui_.messages().front().title, QStringLiteral("ERREUR"));
    QVERIFY(!QFileInfo::exists(dir_->filePath("manque")));
    QCOMPARE(ends_, QList<int> { 1 });
}

void TestUnpakker::loadRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    auto hostile = [](const std::vector<std::string>& names, const std::string& count = {}) {
        std::string t = "\r\n-=#NOOFFILES#=-\r\n" + (count.empty() ? std::to_string(names.size()) : count)
            + "\r\n-=#FILNAME#=-\r\n";
        for (const auto& n : names)
            t += n + "\r\n";
        t += "-=#LOFS#=-\r\n";
        for (size_t i = 0; i < names.size(); ++i)
            t += "5\r\n";
        t += "-=#SELFEXTRACT#=-\r\n";
        for (size_t i = 0; i < names.size(); ++i)
            t += "HE0\rx";
        return kStub + bytes(t);
    };
    QTest::newRow("bare stub") << kStub;
    QTest::newRow("parent") << hostile({ "ok.txt", "../x" });
    QTest::newRow("absolute") << hostile({ "/etc/x" });
    QTest::newRow("folder") << hostile({ "a/b" });
    QTest::newRow("backslash") << hostile({ "..\\x" });
    QTest::newRow("dot dot") << hostile({ ".." });
    QTest::newRow("count 10^9") << hostile({ "a" }, "1000000000");
    QTest::newRow("count 32768") << hostile({ "a" }, "32768");
    QTest::newRow("count text") << hostile({ "a" }, "trois");
    QTest::newRow("empty file") << QByteArray();
}

void TestUnpakker::loadRefused()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(writeAll(prog(), bytes));
    unpakker::Form1 f(prog());
    attach(f);
    QVERIFY(!f.Form_Load());
    QCOMPARE(ui_.messages().size(), size_t(1));
    const auto m = ui_.messages().front();
    QCOMPARE(m.text, kNotSfx);
    QCOMPARE(m.title, QStringLiteral("ERREUR"));
    QCOMPARE(m.icon, Icon::Critical);
    QCOMPARE(ends_, QList<int> { 1 });
    // Nothing was written anywhere near the program.
    QCOMPARE(entries(dir_->path()), QStringList { "setup.EXE" });
    QCOMPARE(entries(QFileInfo(dir_->path()).path()).contains("x"), false);
}

void TestUnpakker::extractRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("firstWritten");

    const QByteArray a = text(3000);
    const QByteArray good = program(kStub, { { "a.txt", a }, { "b.txt", randomBytes(20000, 5) } });
    const std::string pa = quill::HuffmanEncode(str(a));
    QTest::newRow("cut inside the payloads") << good.left(good.size() - 7000) << kNoData << false;
    QTest::newRow("cut inside the first payload") << good.left(good.size() - 20010) << kNoData << false;
    QTest::newRow("no payload marker") << good.left(good.indexOf("-=#SELFEXTRACT#=-")) << kNoData << false;
    QTest::newRow("size 10^12") << programWithPayloads(kStub, { "a.txt", "b.txt" }, { pa, "HE0\rb" })
                                       .replace("\r\n5\r\n", "\r\n1000000000000\r\n")
                                << kNoData << false;
    QByteArray nan = programWithPayloads(kStub, { "a.txt", "b.txt" }, { pa, "HE0\rb" });
    nan.replace("\r\n5\r\n", "\r\ncinq\r\n");
    QTest::newRow("size not a number") << nan << kFailed + "13: Type incompatible : cinq" << false;
    QTest::newRow("not a Huffman stream")
        << programWithPayloads(kStub, { "a.txt", "b.txt" }, { pa, "HE1\rnot a stream" })
        << kFailed + "-2147221504: Ce fichier n'a pas été compressé avec Quillz ou fichier invalide !" << true;
    std::string badSum = quill::HuffmanEncode(str(text(5000)));
    // The checksum follows "HE2" CR, the table length, CR and the table.
    const size_t lengthEnd = badSum.find('\r', 4);
    const size_t sumAt = lengthEnd + 1 + std::stoul(badSum.substr(4, lengthEnd - 4));
    badSum[sumAt] = char(badSum[sumAt] ^ 1);
    QTest::newRow("wrong checksum") << programWithPayloads(kStub, { "a.txt", "b.txt" }, { pa, badSum })
                                    << kFailed + "-2147221504: Données du fichier invalides !" << true;
    const std::string cut = quill::HuffmanEncode(str(text(5000)));
    QTest::newRow("stream cut short") << programWithPayloads(
        kStub, { "a.txt", "b.txt" }, { pa, cut.substr(0, cut.size() - 1) })
                                      << kFailed + "-2147221504: D'autres données en cours..." << true;
    // The payloads end the program: sizes that stop short of its end are refused before anything
    // is written, instead of a cut file and a normal end.
    const QString sizes = kFailed
        + "321: Format de fichier incorrect : les tailles des fichiers (%1 octets) ne "
          "correspondent pas aux données du programme (%2 octets)";
    const qsizetype both = qsizetype(pa.size()) + 5;
    QTest::newRow("size line one too small")
        << programWithPayloads(kStub, { "a.txt", "b.txt" }, { pa, "HE0\rb" }).replace("\r\n5\r\n", "\r\n4\r\n")
        << sizes.arg(both - 1).arg(both) << false;
    QTest::newRow("bytes after the last payload")
        << programWithPayloads(kStub, { "a.txt", "b.txt" }, { pa, "HE0\rb" }) + "more" << sizes.arg(both).arg(both + 4)
        << false;
}

void TestUnpakker::extractRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(bool, firstWritten);
    // A file that was there before must come through any failure whole.
    QVERIFY(QDir(dir_->path()).mkdir("setup"));
    QVERIFY(writeAll(dest() + "/b.txt", "précieux"));
    QVERIFY(writeAll(prog(), bytes));
    unpakker::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    f.Command1_Click();
    QCOMPARE(texts(), QStringList { message });
    QCOMPARE(ui_.messages().front().title, QStringLiteral("ERREUR"));
    QCOMPARE(ui_.messages().front().icon, Icon::Critical);
    QCOMPARE(f.findChild<QLabel*>("Status")->text(), QStringLiteral("Extraction abandonée!"));
    QCOMPARE(ends_, QList<int> { 1 });
    QCOMPARE(readAll(dest() + "/b.txt"), QByteArray("précieux"));
    QCOMPARE(entries(dest()), firstWritten ? (QStringList { "a.txt", "b.txt" }) : QStringList { "b.txt" });
    if (firstWritten)
        QCOMPARE(readAll(dest() + "/a.txt"), text(3000));
}

void TestUnpakker::closeBoxAndCancel()
{
    QVERIFY(writeAll(prog(), program(kStub, { { "a.txt", "a" } })));
    unpakker::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QVERIFY(!f.close());
    QVERIFY(f.isVisible());
    QVERIFY(ends_.isEmpty());
    QTest::mouseClick(f.findChild<QPushButton*>("Command2"), Qt::LeftButton);
    QCOMPARE(ends_, QList<int> { 0 });
    QVERIFY(!f.isVisible());
    QVERIFY(!QFileInfo::exists(dest()));
}

void TestUnpakker::stubsCarryNoMarker_data()
{
    QTest::addColumn<QString>("stub");
    QTest::newRow("Unpakker") << QStringLiteral(QUILL_UNPAKKER_STUB);
    QTest::newRow("UnpakkerZIP") << QStringLiteral(QUILL_UNPAKKERZIP_STUB);
}

void TestUnpakker::stubsCarryNoMarker()
{
    QFETCH(QString, stub);
    quill::SfxFileSource src(QFile::encodeName(stub).toStdString());
    QVERIFY(src.size() > 100000);
    quill::SfxLineReader reader(src);
    std::string line;
    uint64_t lines = 0;
    while (reader.next(line, 32)) {
        ++lines;
        for (std::string_view m :
            { quill::SfxMarkerCount, quill::SfxMarkerNames, quill::SfxMarkerSizes, quill::SfxMarkerPayloads })
            QVERIFY2(line != m, qPrintable(QString("marker line %1 in %2").arg(QString::fromStdString(line), stub)));
    }
    QVERIFY(lines > 0);

    // Run bare, the stub refuses itself.
    QVERIFY(QFile::copy(stub, prog()));
    unpakker::Form1 f(prog());
    attach(f);
    QVERIFY(!f.Form_Load());
    QCOMPARE(texts(), QStringList { kNotSfx });
}

void TestUnpakker::zipExtractsEveryEntry()
{
    const QByteArray a = text(7000), b = randomBytes(3000, 8), c = "crochets";
    const QByteArray zip = makeZip(
        dir_->filePath("docs.zip"), { { "docs/", {} }, { "docs/a.txt", a }, { "b.txt", b }, { "c[1].txt", c } });
    QVERIFY(!zip.isEmpty());
    QVERIFY(QFile::remove(dir_->filePath("docs.zip")));
    QVERIFY(writeAll(prog(), program(kStub, { { "docs.zip", zip } })));

    unpakkerzip::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    QCOMPARE(f.windowTitle(), QStringLiteral("Unpakker - docs.zip"));
    QCOMPARE(f.findChild<QLineEdit*>("Text1")->text(), dest() + "/");
    QString captionDuringZip;
    ui_.onMsgBox([&](const quill::ui::Message&) { captionDuringZip = f.windowTitle(); });
    f.Command1_Click();

    QCOMPARE(texts(), QStringList { "Extraction terminée avec succès !" });
    QCOMPARE(ui_.messages().front().title, QStringLiteral("Terminé"));
    QCOMPARE(ui_.messages().front().icon, Icon::Information);
    QCOMPARE(ends_, QList<int> { 0 });
    QCOMPARE(f.ZipPath, dest() + "/docs.zip");
    QCOMPARE(f.DestFolder, dest());
    QCOMPARE(captionDuringZip, "Quillpak - " + f.ZipPath);
    QCOMPARE(entries(dest()), (QStringList { "a.txt", "b.txt", "c[1].txt", "docs.zip" }));
    QCOMPARE(readAll(dest() + "/a.txt"), a);
    QCOMPARE(readAll(dest() + "/b.txt"), b);
    QCOMPARE(readAll(dest() + "/c[1].txt"), c);
    QCOMPARE(readAll(dest() + "/docs.zip"), zip);

    // One row per named entry, carrying its 1-based index; the folder entry has none.
    auto* list = f.findChild<QTreeWidget*>("lvwArchive");
    QCOMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("a.txt"));
    QCOMPARE(list->topLevelItem(0)->text(5), QStringLiteral("docs/"));
    QCOMPARE(list->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 2);
    QCOMPARE(list->topLevelItem(2)->data(0, Qt::UserRole).toInt(), 4);
    QVERIFY(list->isHidden());
}

void TestUnpakker::zipCountsFailures()
{
    const QByteArray zip = makeZip(dir_->filePath("z.zip"), { { "a.txt", "a" }, { "b.txt", "b" }, { "c.txt", "c" } });
    QVERIFY(writeAll(prog(), program(kStub, { { "docs.zip", zip } })));
    // An entry whose file already exists is not overwritten, and counts as not extracted.
    QVERIFY(QDir(dir_->path()).mkdir("setup"));
    QVERIFY(writeAll(dest() + "/b.txt", "ancien"));
    unpakkerzip::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    f.Command1_Click();
    // Which file, and why.
    QCOMPARE(texts(),
        QStringList { "Extraction terminée : 1 fichier(s) sur 3 n'ont pas pu être extraits !\r\n"
                      "b.txt : un fichier de ce nom existe déjà dans le dossier, il n'est pas remplacé" });
    QCOMPARE(ui_.messages().front().icon, Icon::Exclamation);
    QCOMPARE(readAll(dest() + "/b.txt"), QByteArray("ancien"));
    QCOMPARE(readAll(dest() + "/a.txt"), QByteArray("a"));
    QCOMPARE(readAll(dest() + "/c.txt"), QByteArray("c"));
}

// A full disk during the ZIP step: the entry is named with the system's reason.
void TestUnpakker::zipFullDiskNamesTheReason()
{
    const QByteArray zip = makeZip(dir_->filePath("z.zip"), { { "petit.txt", "p" }, { "gros.txt", text(400000) } });
    QVERIFY(writeAll(prog(), program(kStub, { { "docs.zip", zip } })));
    unpakkerzip::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    {
        FileSizeLimit full(200000);
        QVERIFY(full.ok());
        f.Command1_Click();
    }
    QCOMPARE(texts(),
        QStringList { "Extraction terminée : 1 fichier(s) sur 2 n'ont pas pu être extraits !\r\n"
                      "gros.txt : écriture impossible ("
            + QString::fromStdString(FileSizeLimit::reason()) + ")" });
    QCOMPARE(readAll(dest() + "/petit.txt"), QByteArray("p"));
    QVERIFY(!QFileInfo::exists(dest() + "/gros.txt"));
}

void TestUnpakker::zipHostileEntries()
{
    // Entries that name places outside the folder, and links: only plain files land, inside.
    const QString zipPath = dir_->filePath("evil.zip");
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    QVERIFY(z);
    const std::string absolute = QFile::encodeName(dir_->filePath("abs-x")).toStdString();
    const std::vector<std::pair<std::string, std::string>> items { { "../x", "1" }, { absolute, "2" }, { "..", "3" },
        { "a\\..\\..\\y", "4" }, { "lien", "../x" }, { "ok.txt", "ok" }, { "lien2", "/etc/passwd" } };
    for (const auto& [name, data] : items) {
        const zip_int64_t i = zip_file_add(
            z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        QVERIFY(i >= 0);
        if (name.rfind("lien", 0) == 0)
            QCOMPARE(zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, 0120777u << 16), 0);
    }
    QCOMPARE(zip_close(z), 0);
    const QByteArray zip = readAll(zipPath);
    QVERIFY(QFile::remove(zipPath));
    QVERIFY(writeAll(prog(), program(kStub, { { "evil.zip", zip } })));

    const QStringList before = entries(dir_->path());
    unpakkerzip::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    f.Command1_Click();
    QCOMPARE(ends_, QList<int> { 0 });
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages().front().title, QStringLiteral("Terminé"));
    // Each entry left out is named with its reason.
    const QString text = ui_.messages().front().text;
    QVERIFY2(text.contains("\r\n../x : nom refusé, il sortirait du dossier de destination"), qPrintable(text));
    QVERIFY2(text.contains("\r\nlien : lien, données endommagées"), qPrintable(text));
    QVERIFY2(!text.contains("ok.txt"), qPrintable(text));
    // Nothing new beside the destination, and no link inside it.
    QStringList expected = QStringList(before) << "setup";
    expected.sort();
    QCOMPARE(entries(dir_->path()), expected);
    for (const QString& name : entries(dest()))
        QVERIFY2(!QFileInfo(dest() + "/" + name).isSymLink(), qPrintable(name));
    QCOMPARE(readAll(dest() + "/ok.txt"), QByteArray("ok"));
}

void TestUnpakker::zipStepError_data()
{
    QTest::addColumn<QByteArray>("carried");
    QTest::addColumn<QString>("number");
    const QByteArray zip = makeZip(dir_->filePath("z.zip"), { { "a.txt", text(5000) } });
    // A local header cut short: the control cannot read the archive.
    QTest::newRow("cut archive") << zip.left(40) << "62: ";
    // Nothing the control can list, and no empty archive either: never reported as a success.
    QTest::newRow("not an archive") << QByteArray("Ceci n'est pas une archive ZIP.\n") << "75: ";
}

void TestUnpakker::zipStepError()
{
    QFETCH(QByteArray, carried);
    QFETCH(QString, number);
    QVERIFY(writeAll(prog(), program(kStub, { { "docs.zip", carried } })));
    unpakkerzip::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    f.Command1_Click();
    QCOMPARE(ui_.messages().size(), size_t(1));
    QVERIFY2(texts().first().startsWith(kFailed + number), qPrintable(texts().first()));
    QCOMPARE(f.findChild<QLabel*>("Status")->text(), QStringLiteral("Extraction abandonée!"));
    QCOMPARE(ends_, QList<int> { 1 });
    QCOMPARE(entries(dest()), QStringList());
}

void TestUnpakker::zipEmptyArchiveIsASuccess()
{
    // An archive of no entries is a lone end record.
    const QByteArray empty = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    QVERIFY(writeAll(prog(), program(kStub, { { "docs.zip", empty } })));
    unpakkerzip::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    f.Command1_Click();
    QCOMPARE(texts(), QStringList { QStringLiteral("Extraction terminée avec succès !") });
    QCOMPARE(ends_, QList<int> { 0 });
}

void TestUnpakker::zipDestinationWithoutSeparator()
{
    const QByteArray zip = makeZip(dir_->filePath("z.zip"), { { "a.txt", "a" } });
    QVERIFY(writeAll(prog(), program(kStub, { { "docs.zip", zip } })));
    unpakkerzip::Form1 f(prog());
    attach(f);
    QVERIFY(f.Form_Load());
    const QString out = dir_->filePath("sortie");
    f.findChild<QLineEdit*>("Text1")->setText(out);
    f.Command1_Click();
    QCOMPARE(f.DestFolder, out);
    QCOMPARE(f.ZipPath, out + "/docs.zip");
    QCOMPARE(readAll(out + "/a.txt"), QByteArray("a"));
}

QTEST_MAIN(TestUnpakker)
#include "tst_unpakker.moc"
