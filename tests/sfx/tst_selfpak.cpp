// The Selfpak form: what it proposes for the open archive, the ".EXE" rule, the save dialog, and a
// build from the form with its result box, its error box and its states.

#include "builders/huffman_encode.h"
#include "builders/selfpak/selfpak.h"
#include "common/sfxlayout.h"
#include "platform/ui/scriptedui.h"
#include "tests/sfx/sfxfixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace sfxtest;
using quill::ui::Icon;

class TestSelfpak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void activate_data();
    void activate();
    void exeRule_data();
    void exeRule();
    void browse();
    void build_data();
    void build();
    void resultText_data();
    void resultText();
    void stubMissing();
    void onlyEmptyFiles();
    void noArchive();
    void cancel();
    void escapeDuringBuild();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    quill::ui::ScriptedUi ui_;
    std::unique_ptr<quill::ui::ScopedUi> scoped_;

    QString path(const QString& name) const { return dir_->filePath(name); }
    // Type 1 fills only the ZIP fields and type 2 only the cabinet fields; any other type leaves
    // both empty. StubFolder always points at the prog folder, so this can only be called after
    // init has made dir_.
    SelfpakState state(qint16 type, const QString& archive) const
    {
        SelfpakState s;
        s.ArchiveType = type;
        const QString name = QFileInfo(archive).fileName();
        if (type == 1) {
            // ScriptedUi records every dialog call and message box the form makes and answers save
            // dialogs from a queue; it is cleared and reinstalled through scoped_ for each test,
            // so each test sees only its own calls.
            s.ZipArchivePath = archive;
            s.ZipArchiveName = name;
        } else if (type == 2) {
            s.CabArchivePath = archive;
            s.CabArchiveName = name;
        }
        s.StubFolder = path("prog");
        return s;
    }
    // findChild returns null when no child has this type and object name; the tests dereference
    // the result directly, so a renamed widget stops the run rather than failing one check.
    template<class T> static T* child(QWidget& w, const char* name) { return w.findChild<T*>(name); }
};

void TestSelfpak::initTestCase()
{
    // The French locale makes the form's number formatting use a decimal comma, which the ratio
    // strings in resultText_data depend on.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
}

void TestSelfpak::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QVERIFY(QDir(dir_->path()).mkdir("prog"));
    // Each stub begins with its own text line and a different seeded random tail, so the build
    // test can tell which stub was put in front of the archive.
    QVERIFY(writeAll(path("prog/Unpakker.Dat"), "UNPAKKER-STUB\r\n" + randomBytes(500, 1)));
    QVERIFY(writeAll(path("prog/UnpakkerZIP.Dat"), "UNPAKKERZIP-STUB\r\n" + randomBytes(700, 2)));
    // The previous test's recorded calls and messages are dropped before the scripted UI is
    // installed again.
    ui_.clear();
    scoped_ = std::make_unique<quill::ui::ScopedUi>(&ui_);
}

void TestSelfpak::cleanup()
{
    // Uninstalling the scripted UI here keeps it from outliving the test that set it up.
    scoped_.reset();
}

void TestSelfpak::activate_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("proposed");
    // For a ZIP or a cabinet, the proposed name is the archive path with its extension replaced by
    // "exe"; the other types propose nothing and put nothing in the hidden lists.
    QTest::newRow("zip") << 1 << "/data/docs.exe";
    QTest::newRow("cab") << 2 << "/data/docs.exe";
    QTest::newRow("rar") << 3 << "";
    QTest::newRow("none") << 0 << "";
}

void TestSelfpak::activate()
{
    QFETCH(int, type);
    QFETCH(QString, proposed);
    // Types 3 and 0 are given the ZIP path, but state() stores no path for them.
    const QString archive = type == 2 ? "/data/docs.cab" : "/data/docs.zip";
    Selfpak f(state(qint16(type), archive));
    f.show();
    QCOMPARE(f.windowTitle(), QStringLiteral("Créer un fichier Auto-Extractible .EXE"));
    QCOMPARE(child<QLineEdit>(f, "Text3")->text(), proposed);
    auto* list = child<QListWidget>(f, "List1");
    auto* coll = child<QListWidget>(f, "Coll");
    QVERIFY(list->isHidden() && coll->isHidden());
    QCOMPARE(list->count(), proposed.isEmpty() ? 0 : 1);
    if (!proposed.isEmpty()) {
        QCOMPARE(list->item(0)->text(), archive);
        QCOMPARE(coll->item(0)->text(), QFileInfo(archive).fileName());
    }
    // Apply is asserted enabled in every row, including the rows whose proposed name is empty.
    QVERIFY(child<QPushButton>(f, "Command2")->isEnabled());
    QCOMPARE(child<QPushButton>(f, "Command2")->text(), QStringLiteral("Appliquer..."));
}

void TestSelfpak::exeRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    // The rule being checked is a case-insensitive ".exe" at the very end of the text: a lone
    // ".exe" passes, while a trailing blank, a missing dot or an empty text fails.
    QTest::newRow("lower") << "/x/a.exe" << true;
    QTest::newRow("mixed") << "/x/a.ExE" << true;
    QTest::newRow("upper") << "/x/a.EXE" << true;
    QTest::newRow("only the ending") << ".exe" << true;
    QTest::newRow("other") << "/x/a.zip" << false;
    QTest::newRow("trailing blank") << "/x/a.exe " << false;
    QTest::newRow("no dot") << "/x/aexe" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSelfpak::exeRule()
{
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    Selfpak f(state(1, "/data/docs.zip"));
    f.show();
    // setText changes the field's text, and the Apply state is read back right after it.
    child<QLineEdit>(f, "Text3")->setText(name);
    QCOMPARE(child<QPushButton>(f, "Command2")->isEnabled(), enabled);
}

void TestSelfpak::browse()
{
    Selfpak f(state(1, "/data/docs.zip"));
    f.show();
    // Queues the answer for the next save dialog the form opens.
    ui_.answerSave(path("choisi.EXE"));
    QTest::mouseClick(child<QPushButton>(f, "Command3"), Qt::LeftButton);
    QCOMPARE(child<QLineEdit>(f, "Text3")->text(), path("choisi.EXE"));
    QVERIFY(child<QPushButton>(f, "Command2")->isEnabled());
    const auto& call = ui_.calls().back();
    QCOMPARE(call.kind, quill::ui::ScriptedUi::Kind::SaveFile);
    QCOMPARE(call.file.title, QStringLiteral("Choix du fichier .EXE"));
    QCOMPARE(call.file.filter, QStringLiteral("Exécutables (*.EXE)|*.EXE"));
    // In this case the dialog is opened with an empty file name.
    QCOMPARE(call.file.fileName, QString());

    // Cancelling empties the name and disables Apply.
    QTest::mouseClick(child<QPushButton>(f, "Command3"), Qt::LeftButton);
    QCOMPARE(child<QLineEdit>(f, "Text3")->text(), QString());
    QVERIFY(!child<QPushButton>(f, "Command2")->isEnabled());
}

void TestSelfpak::build_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("stub");
    // A ZIP archive must be preceded by UnpakkerZIP.Dat, a cabinet by Unpakker.Dat.
    QTest::newRow("zip") << 1 << "UnpakkerZIP.Dat";
    QTest::newRow("cab") << 2 << "Unpakker.Dat";
}

void TestSelfpak::build()
{
    QFETCH(int, type);
    QFETCH(QString, stub);
    const QString archive = path(type == 1 ? "docs.zip" : "docs.cab");
    const QByteArray content = randomBytes(10000, 3);
    QVERIFY(writeAll(archive, content));
    const QString output = path("docs.exe");
    // The existing file is larger than the program to be built, so leftover bytes would show if it
    // were written over in place instead of replaced.
    QVERIFY(writeAll(output, randomBytes(90000, 4))); // replaced whole

    Selfpak f(state(qint16(type), archive));
    f.show();
    QCOMPARE(child<QLineEdit>(f, "Text3")->text(), output);
    QTest::mouseClick(child<QPushButton>(f, "Command2"), Qt::LeftButton);

    const QString name = QFileInfo(archive).fileName();
    // Expected layout: the stub, then a trailer naming the archive with a payload size of 10004,
    // which is the 4-byte "HE0\r" tag plus the 10000 archive bytes, stored as they are.
    const QByteArray expected = readAll(path("prog/" + stub))
        + bytes(quill::SfxWriteTrailer({ name.toStdString() }, { 10004 })) + "HE0\r" + content;
    QCOMPARE(readAll(output), expected);
    QCOMPARE(ui_.messages().size(), size_t(1));
    const auto m = ui_.messages().front();
    QCOMPARE(m.title, QStringLiteral("Quillz Selfpak"));
    QCOMPARE(m.icon, Icon::Information);
    // The result text uses the archive size, 10000, as the total and the whole program's size as
    // the length.
    QCOMPARE(m.text, SelfpakResultText(output, 10000, quint64(expected.size())));
    QVERIFY(m.text.startsWith("Le fichier (" + output + ") a été crée avec succès !\r\n"));

    auto* apply = child<QPushButton>(f, "Command2");
    QCOMPARE(apply->text(), QStringLiteral("&Quitter"));
    QCOMPARE(apply->toolTip(), QStringLiteral("Fermer"));
    // After a successful build, Command1 is disabled and Apply has turned into the quit button.
    QVERIFY(!child<QPushButton>(f, "Command1")->isEnabled());
    QCOMPARE(f.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(child<QLabel>(f, "Status")->text(), output + " a été crée avec succès !");

    // "&Quitter" closes and writes nothing more.
    QVERIFY(QFile::remove(output));
    // The file was removed first, so its absence after this click shows that quitting builds
    // nothing again.
    QTest::mouseClick(apply, Qt::LeftButton);
    QVERIFY(!f.isVisible());
    QVERIFY(!QFileInfo::exists(output));
}

void TestSelfpak::resultText_data()
{
    QTest::addColumn<quint64>("total");
    QTest::addColumn<quint64>("length");
    QTest::addColumn<QString>("ratio");
    // The ratio is (total - length) / total as a percentage with two decimals: 10000 against 40000
    // gives -30000 / 10000 = -300,00%, against 7500 it gives 25,00%, and 1 against 6000001 gives
    // -600000000,00%.
    QTest::newRow("larger") << quint64(10000) << quint64(40000) << "-300,00%";
    QTest::newRow("smaller") << quint64(10000) << quint64(7500) << "25,00%";
    QTest::newRow("much larger") << quint64(1) << quint64(6000001) << "-600000000,00%";
}

void TestSelfpak::resultText()
{
    QFETCH(quint64, total);
    QFETCH(quint64, length);
    QFETCH(QString, ratio);
    QCOMPARE(SelfpakResultText("/x/a.exe", total, length),
        "Le fichier (/x/a.exe) a été crée avec succès !\r\n\r\nTaille du fichier zip : " + QString::number(total)
            + " Octets \r\n\r\nTaille du fichier Auto-extractible : " + QString::number(length)
            + " Octets \r\n\r\nRatio de compression : " + ratio + ".");
}

void TestSelfpak::stubMissing()
{
    // Only the ZIP stub is removed, so the build fails while reading it; the two-byte archive
    // itself is enough for this case.
    QVERIFY(QFile::remove(path("prog/UnpakkerZIP.Dat")));
    QVERIFY(writeAll(path("docs.zip"), "PK"));
    Selfpak f(state(1, path("docs.zip")));
    f.show();
    QTest::mouseClick(child<QPushButton>(f, "Command2"), Qt::LeftButton);
    QCOMPARE(ui_.messages().size(), size_t(1));
    const auto m = ui_.messages().front();
    QCOMPARE(m.icon, Icon::Critical);
    QVERIFY2(m.text.startsWith("Erreur lors de la création du fichier Auto-Extractible !\r\n53: "), qPrintable(m.text));
    QVERIFY(!QFileInfo::exists(path("docs.exe")));
    // The folder listing shows that no partial program or other file was left behind.
    QCOMPARE(entries(dir_->path()), (QStringList { "docs.zip", "prog" }));
    // Back to ready: the build may be tried again.
    QCOMPARE(child<QPushButton>(f, "Command2")->text(), QStringLiteral("Appliquer..."));
    QVERIFY(child<QPushButton>(f, "Command1")->isEnabled());
    QCOMPARE(f.cursor().shape(), Qt::ArrowCursor);
}

void TestSelfpak::onlyEmptyFiles()
{
    // With an empty archive the payload is just the 4-byte "HE0\r" tag, so the trailer records 4
    // and the total size is 0.
    QVERIFY(writeAll(path("vide.cab"), {}));
    Selfpak f(state(2, path("vide.cab")));
    f.show();
    QTest::mouseClick(child<QPushButton>(f, "Command2"), Qt::LeftButton);
    // Built, but no ratio to show.
    QVERIFY(ui_.messages().empty());
    QCOMPARE(readAll(path("vide.exe")),
        readAll(path("prog/Unpakker.Dat")) + bytes(quill::SfxWriteTrailer({ "vide.cab" }, { 4 })) + "HE0\r");
    QCOMPARE(child<QPushButton>(f, "Command2")->text(), QStringLiteral("&Quitter"));
    // Unlike the build with content, Command1 stays enabled after this build.
    QVERIFY(child<QPushButton>(f, "Command1")->isEnabled());
}

void TestSelfpak::noArchive()
{
    // Type 0 stores no archive path; the output name is typed by hand so that Apply can be
    // clicked.
    Selfpak f(state(0, {}));
    f.show();
    child<QLineEdit>(f, "Text3")->setText(path("rien.exe"));
    QTest::mouseClick(child<QPushButton>(f, "Command2"), Qt::LeftButton);
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages().front().icon, Icon::Critical);
    QVERIFY(!QFileInfo::exists(path("rien.exe")));
}

void TestSelfpak::cancel()
{
    Selfpak f(state(1, "/data/docs.zip"));
    f.show();
    // Command1 closes the form without building and without any message.
    QTest::mouseClick(child<QPushButton>(f, "Command1"), Qt::LeftButton);
    QVERIFY(!f.isVisible());
    QVERIFY(ui_.messages().empty());
}

void TestSelfpak::escapeDuringBuild()
{
    // The build yields once per file; Escape then must not close the form under it.
    const QString archive = path("docs.zip");
    QVERIFY(writeAll(archive, randomBytes(1000, 5)));
    Selfpak f(state(1, archive));
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    bool pressed = false;
    QTimer::singleShot(0, &f, [&] {
        QTest::keyClick(&f, Qt::Key_Escape);
        pressed = true;
    });
    QTest::mouseClick(child<QPushButton>(f, "Command2"), Qt::LeftButton);
    QVERIFY(pressed);
    QVERIFY(f.isVisible());
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(child<QPushButton>(f, "Command2")->text(), QStringLiteral("&Quitter"));
    // Once built, Escape closes as usual.
    QTest::keyClick(&f, Qt::Key_Escape);
    QVERIFY(!f.isVisible());
}

QTEST_MAIN(TestSelfpak)
#include "tst_selfpak.moc"
