// RAR in the archive window: the listing, its comment and password box, the checks before an
// extraction, and the progress window running an extraction to its result message.

#include "manager/archivelist.h"
#include "manager/forms.h"
#include "manager/frmarchive.h"
#include "manager/frmprogressrar.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "manager/rarview.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"
#include "tests/unrar/rarbytes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

using quill::ui::Icon;
using quill::ui::ScriptedUi;

class TestRar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void niceFileSize_data();
    void niceFileSize();
    void niceDosDate_data();
    void niceDosDate();
    void listing();
    void commentAndEncryptedEntries();
    void encryptedHeaders();
    void openErrors();
    void refusedBeforeExtraction_data();
    void refusedBeforeExtraction();
    void extraction();
    void extractionOfEncryptedEntries();
    void stopBeforeTheFirstEntry();
    void stopMidWay();
    void damagedArchivesNeverSucceed_data();
    void damagedArchivesNeverSucceed();
    void existingFilesKeptUnlessChosen();
    void closeStopsARunningListing();
    void anotherArchiveWhileListing();
    void reloadWhileListingStartsNothing();
    void longListingShowsItsProgress();

private:
    std::unique_ptr<frmArchive> open(const QString& path);
    QString copyOf(const QString& corpusName, const QString& as);
    // Text of the most recent message recorded by the scripted UI, or an empty string when nothing
    // was shown, so a test can compare against a refusal without indexing an empty list.
    QString lastText() const { return ui_.messages().empty() ? QString() : ui_.messages().back().text; }

    PrivateHome home_;
    // One temporary folder for the whole run: test archives and corpus copies are written here
    // under fixed names and replaced when a later test reuses a name.
    QTemporaryDir dir_;
    // Messages raised by the code under test are recorded here instead of shown; each record has a
    // title, a text and an icon, and init empties the list before every test.
    ScriptedUi ui_;
};

void TestRar::initTestCase()
{
    QVERIFY(dir_.isValid());
    // The expected texts use French formatting, as "1,5 Koct." and "Fichiers" show, so the default
    // locale is fixed once before any test formats a number.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // From here on, every message box of the code under test goes to ui_ and can be read back
    // through messages().
    quill::ui::setCurrent(&ui_);
}

void TestRar::init()
{
    // Module1, the form registry and the quit gate outlive a single test, so each is reset before
    // every test function and no counter or path leaks from the test before.
    ResetModule1();
    ui_.clear();
    ClearFormShowers();
    quitgate::Reset();
}

// Returns the destination path whether or not the copy worked. The old file is removed first
// because QFile::copy does not overwrite an existing file, so a name used again by another test
// gets the fresh corpus copy.
QString TestRar::copyOf(const QString& corpusName, const QString& as)
{
    const QString to = dir_.filePath(as);
    QFile::remove(to);
    QFile::copy(QStringLiteral(QUILL_CORPUS_DIR "/rar/") + corpusName, to);
    return to;
}

// Builds a fresh archive window and lists one archive through the shared Module1 state. The
// archive fields are set after Form_Load and before OuvrirRAR, the order every test here follows,
// and ListerRAR returns once the listing is done.
std::unique_ptr<frmArchive> TestRar::open(const QString& path)
{
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ArchiveType = ArchiveRar;
    Module1.RarArchivePath = path;
    Module1.RarArchiveName = QFileInfo(path).fileName();
    w->OuvrirRAR();
    w->ListerRAR();
    return w;
}

void TestRar::niceFileSize_data()
{
    // Sizes are passed as decimal text, which lets the last row exceed the 32-bit range:
    // 6442450944 is 6 × 1073741824 and must read "6 Goct.".
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << "0"
                       << "0 Octets";
    QTest::newRow("1023") << "1023"
                          << "1023 Octets";
    // 1024 is the first value shown in Koct.; 1023 still reads in Octets, and 1536 is 1.5 × 1024,
    // written with the French decimal comma.
    QTest::newRow("1024") << "1024"
                          << "1 Koct.";
    QTest::newRow("1536") << "1536"
                          << "1,5 Koct.";
    QTest::newRow("2048") << "2048"
                          << "2 Koct.";
    QTest::newRow("1048576") << "1048576"
                             << "1 Moct.";
    QTest::newRow("1073741824") << "1073741824"
                                << "1 Goct.";
    QTest::newRow("1.5 GiB") << "1610612736"
                             << "1,5 Goct.";
    QTest::newRow("past 4 GiB") << "6442450944"
                                << "6 Goct.";
}

void TestRar::niceFileSize()
{
    QFETCH(QString, value);
    QFETCH(QString, text);
    QCOMPARE(NiceFileSize(value), text);
}

void TestRar::niceDosDate_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("text");
    // Packed date fields: years since 1980 from bit 25, month from bit 21, day from bit 16, hour
    // from bit 11, minute from bit 5. Here 2015 packs as 35 in the year bits, and the result is
    // printed zero-padded.
    const quint32 d = (quint32(2015 - 1980) << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5);
    QTest::newRow("2015-12-31 23:59") << QString::number(d) << "31/12/2015 23:59";
    // An all-zero value still yields a date text, with unpadded fields and two spaces before the
    // time, rather than an empty string.
    QTest::newRow("zero") << "0"
                          << "0/0/1980  0:0";
    const quint32 feb = (quint32(2023 - 1980) << 25) | (2u << 21) | (30u << 16) | (1u << 11) | (2u << 5);
    // An impossible day such as 30 February is printed field by field, unpadded, as in the zero
    // row, rather than being rejected.
    QTest::newRow("30 February") << QString::number(feb) << "30/2/2023  1:2";
    // The value arrives as negative signed text. Its bits must be read back unchanged: 0xfe210000
    // has 127 in the year bits (1980 + 127 = 2107), month 1 and day 1, hence 01/01/2107 00:00.
    QTest::newRow("signed text") << QString::number(qint32(0xfe210000)) << "01/01/2107 00:00";
}

void TestRar::niceDosDate()
{
    QFETCH(QString, value);
    QFETCH(QString, text);
    QCOMPARE(NiceDosDate(value), text);
}

void TestRar::listing()
{
    const QString path = copyOf("test_read_format_rar.rar", "list.rar");
    auto w = open(path);
    ArchiveList* list = w->ListView();
    QVERIFY(list->isVisibleTo(w.get()));
    // The corpus archive gives 5 rows. Column 1 is the name, column 5 the CRC in hex, column 6 the
    // folder with a trailing backslash, and the directory row shows "0" as its CRC.
    QCOMPARE(list->rowCount(), 5);
    QCOMPARE(list->text(0, 1), QStringLiteral("test.txt"));
    QCOMPARE(list->text(0, 2), QStringLiteral("20 Octets"));
    QCOMPARE(list->text(0, 3), QStringLiteral("20 Octets"));
    QCOMPARE(list->text(0, 5), QStringLiteral("BEC8A242"));
    QCOMPARE(list->text(0, 6), QString());
    QCOMPARE(list->text(2, 1), QStringLiteral("test.txt"));
    QCOMPARE(list->text(2, 6), QStringLiteral("testdir\\"));
    QCOMPARE(list->text(3, 1), QStringLiteral("testdir"));
    QCOMPARE(list->text(3, 5), QStringLiteral("0"));
    // Column 4 holds the date in the two-digit day and month, four-digit year, hour and minute
    // form checked against this pattern.
    QVERIFY(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d$").match(list->text(0, 4)).hasMatch());
    // Every header and a full date show whole (the list's default width cut them).
    for (int c = 1; c <= 6; ++c)
        QVERIFY2(list->columnWidth(c) >= list->twipsFor(list->columnHeader(c)), qPrintable(list->columnHeader(c)));
    // Beyond the headers, the date column must also be wide enough for a whole date text from the
    // first row.
    QVERIFY(list->columnWidth(4) >= list->twipsFor(list->text(0, 4)));
    QCOMPARE(list->view(), ArchiveList::Report);
    QCOMPARE(Module1.RarFileCount, 5);
    QCOMPARE(Module1.RarTotalSize, qint64(48));
    // Panel 1 shows the file count and panel 2 the archive name with its size on disk, each padded
    // with spaces as written here.
    QCOMPARE(w->panelText(1), QStringLiteral(" 5 Fichiers "));
    QCOMPARE(w->panelText(2), QStringLiteral("list.rar :  336 Octets "));
    QVERIFY(ui_.messages().empty());
    // This archive has no comment and no encrypted entry, so the comment button stays off and the
    // password box stays hidden.
    QVERIFY(!w->btnShowComment()->isEnabled());
    QVERIFY(!w->txtPassword()->isVisibleTo(w.get()));

    // Listing again (reload) does not add up the totals twice.
    w->btnReload()->click();
    QCOMPARE(list->rowCount(), 5);
    QCOMPARE(Module1.RarFileCount, 5);
    QCOMPARE(Module1.RarTotalSize, qint64(48));

    // A multi-volume set: continued pieces are rows, not counted.
    const QString first = QStringLiteral(QUILL_CORPUS_DIR "/rar/test_read_format_rar5_multiarchive.part01.rar");
    // In the multi-volume set, pieces continued from another volume still appear as rows (9), but
    // only 2 files count. The total size is the sum of those two files, 144608 + 365672.
    auto m = open(first);
    QCOMPARE(m->ListView()->rowCount(), 9);
    QCOMPARE(Module1.RarFileCount, 2);
    QCOMPARE(Module1.RarTotalSize, qint64(144608 + 365672));
}

void TestRar::commentAndEncryptedEntries()
{
    auto w = open(copyOf("rar3-comment-psw.rar", "psw.rar"));
    // Opening an archive with a comment shows it at once, as one message with no icon and titled
    // "Commentaire Archive". The button later shows the same text under a different title.
    QCOMPARE(int(ui_.messages().size()), 1);
    QCOMPARE(ui_.messages().at(0).title, QStringLiteral("Commentaire Archive"));
    QCOMPARE(ui_.messages().at(0).text, QStringLiteral("RARcomment\n"));
    QCOMPARE(ui_.messages().at(0).icon, Icon::None);
    QCOMPARE(Module1.RarComment, QStringLiteral("RARcomment\n"));
    QVERIFY(w->btnShowComment()->isEnabled());
    // Encrypted entries: the password box shows, with the reload button.
    QVERIFY(Module1.RarHasEncrypted);
    QVERIFY(w->txtPassword()->isVisibleTo(w.get()));
    QVERIFY(w->lblpassword()->isVisibleTo(w.get()));
    QVERIFY(w->btnReload()->isEnabled());
    ui_.clear();
    w->btnShowComment()->click();
    QCOMPARE(ui_.messages().at(0).title, QStringLiteral("Commentaire de l'archive"));
    QCOMPARE(ui_.messages().at(0).text, QStringLiteral("RARcomment\n"));
    // The reload leaves the comment button off.
    w->btnReload()->click();
    QVERIFY(!w->btnShowComment()->isEnabled());
}

void TestRar::encryptedHeaders()
{
    // With encrypted headers nothing can be listed: zero rows, and one information message asking
    // for the password and the reload button.
    auto w = open(copyOf("rar3-comment-hpsw.rar", "hpsw.rar"));
    QCOMPARE(w->ListView()->rowCount(), 0);
    QCOMPARE(int(ui_.messages().size()), 1);
    QCOMPARE(ui_.messages().at(0).icon, Icon::Information);
    QCOMPARE(ui_.messages().at(0).title, QString());
    QCOMPARE(ui_.messages().at(0).text,
        QStringLiteral("Fichier crypté. pour voir le fichier, Tapez le mot de passe dans la zone de texte\r\n\r\net "
                       "cliquez sur le bouton 'Recharger l'archive' au bas de la fenêtre "));
    QVERIFY(w->txtPassword()->isVisibleTo(w.get()));
    QVERIFY(w->btnReload()->isEnabled());

    // The typed password reaches the engine, which decrypts the headers: both entries list.
    ui_.clear();
    w->txtPassword()->setText(QStringLiteral("password"));
    w->btnReload()->click();
    QCOMPARE(int(ui_.messages().size()), 0);
    // After the reload, the password box is emptied while the decrypted listing stays, and no
    // message is raised.
    QCOMPARE(w->txtPassword()->text(), QString());
    QCOMPARE(w->ListView()->rowCount(), 2);
}

void TestRar::openErrors()
{
    // Not a RAR archive inside: code 13, and the extraction is refused as corrupt.
    const QString junk = dir_.filePath("junk.rar");
    QFile f(junk);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(3000, 'j'));
    f.close();
    auto w = open(junk);
    QCOMPARE(ui_.messages().at(0).title, QStringLiteral("Erreur code 13"));
    QCOMPARE(ui_.messages().at(0).text, QStringLiteral("L'archive est corrompue ou endomagée"));
    QCOMPARE(ui_.messages().at(0).icon, Icon::Critical);
    QVERIFY(Module1.RarCorrupt);
    QCOMPARE(w->ListView()->rowCount(), 0);
    ui_.clear();
    Module1.RarExtractFolder = dir_.path();
    w->show();
    RegisterForms();
    // ShowForm for the extraction form takes the archive window as its argument. With RarCorrupt
    // set it refuses with "Fichier corrompu" and never creates a progress window.
    ShowForm(FormId::ExtraireRAR, { w.get() });
    QCOMPARE(lastText(), QStringLiteral("Fichier corrompu"));
    QVERIFY(!frmProgressRAR::instance());
    // The next open of a good archive clears it.
    auto good = open(copyOf("test_read_format_rar5_stored.rar", "good.rar"));
    // Opening a readable archive resets the corrupt flag left by the junk file.
    QVERIFY(!Module1.RarCorrupt);

    // The engine refuses other names without opening anything.
    ui_.clear();
    // An engine call on a .zip name is refused by its extension alone, with a message of its own
    // and nothing opened.
    ExtractionRAR(QStringLiteral("ObtainList"), dir_.filePath("a.zip"), QString(), QString());
    QCOMPARE(ui_.messages().at(0).title, QStringLiteral("Archive RAR incorrecte"));
    QCOMPARE(ui_.messages().at(0).text,
        QStringLiteral("Ce n'est pas une archive RAR valide! Extension incorrecte.\r\n\r\nBut I am smart and knew you "
                       "would try!"));
}

void TestRar::refusedBeforeExtraction_data()
{
    // Each row breaks one precondition of an extraction: no archive path, a non-.rar name,
    // encrypted entries with an empty password box, or no target folder.
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("text");
    QTest::newRow("no archive") << "" << false << "/x"
                                << "Pas d'archive selectionnée!";
    QTest::newRow("not .rar") << "a.zip" << false << "/x"
                              << "Sélectionnez une archive RAR valide. Archive non compatible RAR.\r\n\r\nBut I am "
                                 "smart and knew you would try!";
    QTest::newRow("password missing") << "a.rar" << true << "/x"
                                      << "S.V.P. Entrez le mot de passe!";
    QTest::newRow("no folder") << "a.rar" << false << ""
                               << "Selectionnez un dossier d'extraction";
}

void TestRar::refusedBeforeExtraction()
{
    QFETCH(QString, archive);
    QFETCH(bool, encrypted);
    QFETCH(QString, folder);
    QFETCH(QString, text);
    frmArchive w;
    w.Form_Load(QString());
    w.show();
    RegisterForms();
    Module1.RarArchivePath = archive;
    Module1.RarHasEncrypted = encrypted;
    Module1.RarExtractFolder = folder;
    // A refused extraction leaves the archive window visible, creates no progress window, and
    // makes the recorded message its last text.
    ShowForm(FormId::ExtraireRAR, { &w });
    QCOMPARE(lastText(), text);
    QVERIFY(!frmProgressRAR::instance());
    QVERIFY(w.isVisible());
}

void TestRar::extraction()
{
    // An upper-case extension is a RAR archive too.
    auto w = open(copyOf("test_read_format_rar5_multiple_files.rar", "a.RAR"));
    QCOMPARE(w->ListView()->rowCount(), 4);
    w->show();
    QTemporaryDir out;
    Module1.RarExtractFolder = out.path();
    RegisterForms();
    ShowForm(FormId::ExtraireRAR, { w.get() });
    // While extracting, the archive window is hidden and the progress window takes its place at
    // the same position. The archive window shows again once the progress window is gone.
    QVERIFY(!w->isVisible());
    QVERIFY(frmProgressRAR::instance());
    QCOMPARE(frmProgressRAR::instance()->pos(), w->pos());
    // The captions show whole, and the values beside them do not cover them.
    for (const char* pair : { "label4 lblFileNumber", "Label5 lblProgress" }) {
        const QStringList names = QString::fromLatin1(pair).split(QLatin1Char(' '));
        auto* caption = frmProgressRAR::instance()->findChild<QLabel*>(names[0]);
        auto* value = frmProgressRAR::instance()->findChild<QLabel*>(names[1]);
        QVERIFY(caption && value);
        QVERIFY2(caption->width() >= caption->fontMetrics().horizontalAdvance(caption->text()), pair);
        QVERIFY2(value->x() > caption->geometry().right(), pair);
        QVERIFY2(value->geometry().right() < frmProgressRAR::instance()->width(), pair);
    }
    // QTRY_VERIFY keeps running the event loop until the progress window is gone, which is when
    // the extraction has finished and its result message is recorded.
    QTRY_VERIFY(!frmProgressRAR::instance());
    QVERIFY(w->isVisible());
    QCOMPARE(ui_.messages().back().title, QStringLiteral("Extraction réalisée avec succès"));
    QCOMPARE(ui_.messages().back().text, QStringLiteral("Extraction terminée avec succès !"));
    QCOMPARE(Module1.RarFilesDone, 4);
    QVERIFY(!Module1.RarStop);
    // Each of the four extracted files must be 4096 bytes, and RarFilesDone must match the 4
    // entries.
    for (const char* n : { "test1.bin", "test2.bin", "test3.bin", "test4.bin" })
        QCOMPARE(QFileInfo(out.filePath(n)).size(), qint64(4096));
}

void TestRar::extractionOfEncryptedEntries()
{
    auto w = open(copyOf("test_read_format_rar_encryption_data.rar", "enc.rar"));
    w->show();
    ui_.clear();
    QTemporaryDir out;
    Module1.RarExtractFolder = out.path();
    // A wrong password is typed in. The extraction runs but writes nothing, and the reason per
    // entry is gathered into the single result message.
    w->txtPassword()->setText(QStringLiteral("guess"));
    RegisterForms();
    ShowForm(FormId::ExtraireRAR, { w.get() });
    QTRY_VERIFY(!frmProgressRAR::instance());
    // One box: the result, and the entry with its reason.
    QCOMPARE(int(ui_.messages().size()), 1);
    QCOMPARE(ui_.messages().at(0).title, QStringLiteral("Erreur"));
    QVERIFY(ui_.messages().at(0).text.startsWith(QStringLiteral("Aucun fichier extrait\n\n")));
    QVERIFY2(ui_.messages().at(0).text.contains(QStringLiteral("foo.txt : mot de passe incorrect")),
        qPrintable(ui_.messages().at(0).text));
    // The hidden-entry flag ensures that not even a hidden leftover file was written to the output
    // folder.
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TestRar::stopBeforeTheFirstEntry()
{
    auto w = open(copyOf("test_read_format_rar5_multiple_files.rar", "stop.rar"));
    w->show();
    QTemporaryDir out;
    Module1.RarExtractFolder = out.path();
    RegisterForms();
    ShowForm(FormId::ExtraireRAR, { w.get() });
    frmProgressRAR* p = frmProgressRAR::instance();
    QVERIFY(p);
    // A click on STOP before any entry is written disables the progress window at once. The run
    // ends with "Aucun fichier extrait" and an empty folder.
    p->cmdSTOP()->click();
    QVERIFY(!p->isEnabled());
    QTRY_VERIFY(!frmProgressRAR::instance());
    QCOMPARE(ui_.messages().back().text, QStringLiteral("Aucun fichier extrait"));
    // RarStop is cleared once the stopped run ends; otherwise the next extraction below would stop
    // too instead of extracting all 4 entries.
    QVERIFY(!Module1.RarStop);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
    // The next extraction starts afresh and goes through.
    ShowForm(FormId::ExtraireRAR, { w.get() });
    QTRY_VERIFY(!frmProgressRAR::instance());
    QCOMPARE(ui_.messages().back().text, QStringLiteral("Extraction terminée avec succès !"));
    QCOMPARE(Module1.RarFilesDone, 4);
}

void TestRar::stopMidWay()
{
    // A click on STOP once the first entries are written, while the others are extracted away
    // from the window: the run ends early, says so, and what it counted is what is on disk.
    constexpr int Count = 20000;
    QByteArray bytes = rarbytes::Start();
    for (int i = 0; i < Count; ++i)
        bytes += rarbytes::FileBlock({ "dir" + QByteArray::number(i % 20) + "\\f" + QByteArray::number(i), "x" });
    bytes += rarbytes::End();
    const QString path = dir_.filePath("stopped.rar");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    auto w = open(path);
    QCOMPARE(w->ListView()->rowCount(), Count);
    QTemporaryDir out;
    Module1.RarExtractFolder = out.path();
    bool clicked = false;
    QTimer watch;
    // Every millisecond the timer checks the progress window. The first time at least one entry is
    // done, it clicks STOP, and the clicked flag keeps it to that single click.
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, w.get(), [&] {
        frmProgressRAR* p = frmProgressRAR::instance();
        if (p && !clicked && Module1.RarFilesDone > 0) {
            clicked = true;
            p->cmdSTOP()->click();
        }
    });
    watch.start();
    RegisterForms();
    ShowForm(FormId::ExtraireRAR, { w.get() });
    // Extracting 20000 entries can take long, so the wait is raised to 120 seconds from the
    // default.
    QTRY_VERIFY_WITH_TIMEOUT(!frmProgressRAR::instance(), 120000);
    watch.stop();
    QVERIFY(clicked);
    QCOMPARE(int(ui_.messages().size()), 1);
    QCOMPARE(ui_.messages().back().title, QStringLiteral("Archive partiellement extraite"));
    QCOMPARE(ui_.messages().back().text, QStringLiteral("Extraction de l'archive arrêtée par l'utilisateur !"));
    // The stopped run reports a partial extraction. Its counter lies strictly between 0 and Count
    // and equals the files found across all subfolders.
    QVERIFY(Module1.RarFilesDone > 0 && Module1.RarFilesDone < Count);
    int onDisk = 0;
    for (const QString& sub : QDir(out.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        onDisk += int(QDir(out.filePath(sub)).entryList(QDir::Files).size());
    QCOMPARE(onDisk, Module1.RarFilesDone);
    QVERIFY(!Module1.RarStop);
}

void TestRar::damagedArchivesNeverSucceed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("truncated") << "truncated"
                               << "données endommagées";
    QTest::newRow("bad entry among good ones") << "crc"
                                               << "données endommagées : erreur CRC";
    QTest::newRow("missing volume") << "volume"
                                    << "volume manquant : set.part02.rar";
}

void TestRar::damagedArchivesNeverSucceed()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString path;
    // For the missing-volume case, only part01 of the set is copied under a set.part01.rar name,
    // so part02 cannot be found next to it.
    if (kind == "volume") {
        path = dir_.filePath("set.part01.rar");
        QFile::remove(path);
        QVERIFY(
            QFile::copy(QStringLiteral(QUILL_CORPUS_DIR "/rar/test_read_format_rar5_multiarchive.part01.rar"), path));
    } else {
        using rarbytes::File;
        QByteArray bytes = rarbytes::Start() + rarbytes::FileBlock(File { "a.txt", "alpha" })
            + rarbytes::FileBlock(File { "b.txt", QByteArray(300, 'b') })
            + rarbytes::FileBlock(File { "c.txt", "charlie" }) + rarbytes::End();
        // "truncated" cuts the last 200 bytes, end block included. "crc" changes the eighth of the
        // 300 'b' bytes of b.txt in place, so that entry's data no longer matches its checksum.
        if (kind == "truncated")
            bytes.chop(200);
        else
            bytes[bytes.indexOf(QByteArray(300, 'b')) + 7] = 'X';
        path = dir_.filePath(kind + ".rar");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    auto w = open(path);
    w->show();
    ui_.clear();
    QTemporaryDir out;
    Module1.RarExtractFolder = out.path();
    RegisterForms();
    ShowForm(FormId::ExtraireRAR, { w.get() });
    QTRY_VERIFY(!frmProgressRAR::instance());
    // No message, title or text, may claim success for a damaged archive, whatever was extracted.
    for (const auto& m : ui_.messages())
        QVERIFY2(!m.text.contains(QStringLiteral("succès")) && !m.title.contains(QStringLiteral("succès")),
            qPrintable(m.text));
    QVERIFY2(lastText().contains(reason), qPrintable(lastText()));
    // The reason given must be the specific damage, not the end-of-archive text.
    QVERIFY(!lastText().contains(QStringLiteral("Fin de l'archive non détectée")));
    if (kind == "crc") {
        // The entries after the bad one were extracted all the same.
        QCOMPARE(ui_.messages().back().title, QStringLiteral("Archive partiellement extraite"));
        // With the CRC error in the middle entry, a.txt and c.txt are still written, and b.txt is
        // not left behind.
        QVERIFY(QFileInfo(out.filePath("a.txt")).isFile());
        QVERIFY(QFileInfo(out.filePath("c.txt")).isFile());
        QVERIFY(!QFileInfo::exists(out.filePath("b.txt")));
    }
}

void TestRar::existingFilesKeptUnlessChosen()
{
    auto w = open(copyOf("test_read_format_rar5_multiple_files.rar", "keep.rar"));
    w->show();
    QTemporaryDir out;
    // A four-byte "mine" file stands where test2.bin will be extracted. With OptOverwrite 0 it
    // keeps its 4 bytes, only the other 3 entries count as done, and the result is partial with
    // the reason for that entry.
    QFile old(out.filePath("test2.bin"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("mine");
    old.close();
    Module1.RarExtractFolder = out.path();
    Module1.OptOverwrite = 0;
    RegisterForms();
    ui_.clear();
    ShowForm(FormId::ExtraireRAR, { w.get() });
    QTRY_VERIFY(!frmProgressRAR::instance());
    QCOMPARE(QFileInfo(out.filePath("test2.bin")).size(), qint64(4));
    QCOMPARE(ui_.messages().back().title, QStringLiteral("Archive partiellement extraite"));
    QVERIFY(lastText().contains(QStringLiteral("test2.bin : fichier existant conservé")));
    QCOMPARE(Module1.RarFilesDone, 3);
    // Chosen: replaced, and a success.
    Module1.OptOverwrite = 1;
    ShowForm(FormId::ExtraireRAR, { w.get() });
    QTRY_VERIFY(!frmProgressRAR::instance());
    QCOMPARE(QFileInfo(out.filePath("test2.bin")).size(), qint64(4096));
    QCOMPARE(lastText(), QStringLiteral("Extraction terminée avec succès !"));
}

void TestRar::closeStopsARunningListing()
{
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ArchiveType = ArchiveRar;
    Module1.RarArchivePath = copyOf("test_read_format_rar5_stored_manyfiles.rar", "many.rar");
    Module1.RarArchiveName = QStringLiteral("many.rar");
    w->OuvrirRAR();
    bool ranInside = false;
    // The zero-delay timer fires while ListerRAR is still processing events. ranInside confirms
    // the listing was running at that moment, and closing from there must stop it and clear the
    // rows, counters and panel.
    QTimer::singleShot(0, w.get(), [&] {
        ranInside = rarview::ListingRuns();
        w->Mnu_Fermer_Click();
    });
    w->ListerRAR();
    QVERIFY(ranInside);
    QVERIFY(!rarview::ListingRuns());
    QCOMPARE(w->ListView()->rowCount(), 0);
    QCOMPARE(Module1.RarFileCount, 0);
    QCOMPARE(Module1.RarTotalSize, qint64(0));
    QCOMPARE(w->panelText(1), QString());
    QVERIFY(ui_.messages().empty());
}

void TestRar::anotherArchiveWhileListing()
{
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ArchiveType = ArchiveRar;
    Module1.RarArchivePath = copyOf("test_read_format_rar5_stored_manyfiles.rar", "first.rar");
    Module1.RarArchiveName = QStringLiteral("first.rar");
    w->OuvrirRAR();
    const QString second = copyOf("test_read_format_rar5_multiple_files.rar", "second.rar");
    // A second archive is opened and listed from inside the first listing. Afterwards only its 4
    // rows and its totals remain, and no listing is left running.
    QTimer::singleShot(0, w.get(), [&] {
        Module1.RarArchivePath = second;
        Module1.RarArchiveName = QStringLiteral("second.rar");
        w->OuvrirRAR();
        w->ListerRAR();
    });
    w->ListerRAR();
    QVERIFY(!rarview::ListingRuns());
    // Only the second archive's rows and counters.
    QCOMPARE(w->ListView()->rowCount(), 4);
    QCOMPARE(w->ListView()->text(0, 1), QStringLiteral("test1.bin"));
    QCOMPARE(Module1.RarFileCount, 4);
    QCOMPARE(Module1.RarTotalSize, qint64(4 * 4096));
    QCOMPARE(w->panelText(1), QStringLiteral(" 4 Fichiers "));
}

void TestRar::reloadWhileListingStartsNothing()
{
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ArchiveType = ArchiveRar;
    Module1.RarArchivePath = copyOf("test_read_format_rar5_multiple_files.rar", "reload.rar");
    Module1.RarArchiveName = QStringLiteral("reload.rar");
    w->OuvrirRAR();
    int nested = 0;
    // Reload is forced on and clicked inside the running listing. nested shows the lambda ran
    // once, and the result is a single listing of 4 entries with totals not added twice.
    QTimer::singleShot(0, w.get(), [&] {
        w->btnReload()->setEnabled(true);
        w->btnReload()->click();
        ++nested;
    });
    w->ListerRAR();
    QCOMPARE(nested, 1);
    QCOMPARE(w->ListView()->rowCount(), 4);
    QCOMPARE(Module1.RarFileCount, 4);
    QCOMPARE(Module1.RarTotalSize, qint64(4 * 4096));
}

void TestRar::longListingShowsItsProgress()
{
    // A listing of many entries: the window keeps handling its events and shows how many
    // entries were read so far while the listing runs, then every row and the full count.
    constexpr int Count = 50000;
    QByteArray bytes = rarbytes::Start();
    // 50000 entries over 50 folders make the listing last long enough for the event loop to run
    // many times while it is still in progress.
    for (int i = 0; i < Count; ++i)
        bytes += rarbytes::FileBlock({ "dir" + QByteArray::number(i % 50) + "\\f" + QByteArray::number(i), "x" });
    bytes += rarbytes::End();
    const QString path = dir_.filePath("long.rar");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    f.close();

    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ArchiveType = ArchiveRar;
    Module1.RarArchivePath = path;
    Module1.RarArchiveName = QStringLiteral("long.rar");
    w->OuvrirRAR();
    QStringList seen; // the count panel each time the event loop ran during the listing
    QTimer tick;
    tick.setInterval(1);
    // While a listing runs, each timer tick records panel 1, so the test can see whether counts
    // short of the total were shown along the way.
    QObject::connect(&tick, &QTimer::timeout, w.get(), [&] {
        if (rarview::ListingRuns())
            seen << w->panelText(1);
    });
    tick.start();
    QElapsedTimer clock;
    clock.start();
    w->ListerRAR();
    const qint64 took = clock.elapsed();
    tick.stop();
    QCOMPARE(w->ListView()->rowCount(), Count);
    QCOMPARE(w->panelText(1), QStringLiteral(" %1 Fichiers ").arg(Count));
    QCOMPARE(Module1.RarFileCount, Count);
    QVERIFY(!seen.isEmpty());
    // A listing that lasts a while shows counts on the way, short of the whole (a fast machine
    // may list everything before the first repaint is due).
    bool partial = false;
    for (const QString& text : seen) {
        // " 123 Fichiers " trims to "123 Fichiers", and its first space-separated section gives
        // 123.
        const int n = text.trimmed().section(QLatin1Char(' '), 0, 0).toInt();
        partial = partial || (n > 0 && n < Count);
    }
    // Partial counts are required only when the listing took over 300 ms, since a fast run may
    // finish before any repaint shows one.
    if (took > 300)
        QVERIFY2(partial, qPrintable(QString::number(took) + " ms: " + seen.join(QLatin1Char('|'))));
    QCOMPARE(w->ListView()->text(Count - 1, 1), QStringLiteral("f%1").arg(Count - 1));
    // The last entry is 49999, so its folder is dir49 (49999 % 50), written with a trailing
    // backslash.
    QCOMPARE(w->ListView()->text(Count - 1, 6), QStringLiteral("dir%1\\").arg((Count - 1) % 50));
}

QTEST_MAIN(TestRar)
#include "tst_rar.moc"
