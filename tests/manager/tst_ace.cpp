// The ACE view of the archive window: OuvrirACE's columns, caption and status bar, the listing
// and the extraction of modUnACE, and the Module1 helpers behind the rows.

#include "archive/reporttext.h"
#include "manager/archivelist.h"
#include "manager/frmarchive.h"
#include "manager/module1.h"
#include "manager/modunace.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"

#include <QDirIterator>
#include <QLocale>
#include <QTest>
#include <zlib.h>

using quill::ui::Icon;
using quill::ui::ScriptedUi;

namespace
{

// Builds the path of a sample archive in the ace folder of the test corpus; QUILL_CORPUS_DIR is a
// string literal joined to the folder at compile time.
QString corpus(const char* name)
{
    return QStringLiteral(QUILL_CORPUS_DIR "/ace/") + QLatin1String(name);
}

// The exact text and title of the box expected when an ACE archive cannot be read, both on opening
// and on extraction.
const QString OpenError = QStringLiteral("Archive vide ou entête du fichier ACE corrompu !");
const QString OpenErrorTitle = QStringLiteral("Erreur - Pas de fichers dans l'archive");

} // namespace

// One window and one scripted UI serve every test function; init() clears what a test leaves
// behind in Module1, the recorded messages and the list.
class TestAce : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void opensAndLists();
    void unreadableArchive();
    void extractsEverything();
    void extractionOfUnreadableArchive();
    void dateWords_data();
    void dateWords();
    void attributes_data();
    void attributes();
    void ratio_data();
    void ratio();

private:
    void open(const QString& path);

    // Declared first, so HOME and XDG_CONFIG_HOME already point to the temporary folder when the
    // window is made in initTestCase.
    PrivateHome home_;
    // Records message boxes instead of showing them, so tests read their text, title and icon from
    // messages().
    ScriptedUi ui_;
    std::unique_ptr<frmArchive> window_;
};

void TestAce::initTestCase()
{
    // Set before the window is made, so any text formatted by locale follows the French locale
    // that the expected strings assume.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    quill::ui::setCurrent(&ui_);
    // Made after setCurrent, so every box the window raises goes to ui_.
    window_ = std::make_unique<frmArchive>();
}

void TestAce::init()
{
    // Module1 is global state: without a reset, a previous test's archive type or paths would
    // carry over.
    ResetModule1();
    ui_.clear();
    window_->lvwArchive()->clear();
}

// The archive to open goes through Module1, not through an argument: its path and file name are
// set before OuvrirACE runs.
void TestAce::open(const QString& path)
{
    Module1.AceArchivePath = path;
    Module1.AceArchiveName = QFileInfo(path).fileName();
    window_->OuvrirACE();
}

void TestAce::opensAndLists()
{
    const QString path = corpus("zdir.ace");
    open(path);
    ArchiveList* list = window_->lvwArchive();
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveAce));
    // The folder keeps its trailing slash.
    QCOMPARE(Module1.AceArchiveFolder, QFileInfo(path).path() + QLatin1Char('/'));
    QVERIFY(ui_.messages().empty());
    QCOMPARE(list->rowCount(), 30);
    // Columns are numbered from 1; the blank headers are columns 5 and 8, which stay hidden.
    const QStringList headers { "Fichier", "Taille", "Compressé", "Taux", "", "Date/Heure", "Attributs", "" };
    for (int c = 1; c <= 8; ++c)
        QCOMPARE(list->columnHeader(c), headers[c - 1]);
    QVERIFY(list->isColumnHidden(5));
    QVERIFY(list->isColumnHidden(8));
    QVERIFY(!list->isColumnHidden(6));
    // Headers and values show whole: the design widths are only minimums.
    for (int c : { 2, 3, 4, 6, 7 }) {
        // twipsFor gives a text's width in twips, so each column is at least as wide as its header
        // and every value in it.
        QVERIFY2(list->columnWidth(c) >= list->twipsFor(list->columnHeader(c)), qPrintable(list->columnHeader(c)));
        for (int r = 0; r < list->rowCount(); ++r)
            QVERIFY2(list->columnWidth(c) >= list->twipsFor(list->text(r, c)), qPrintable(list->text(r, c)));
    }
    QVERIFY(window_->windowTitle().endsWith(QStringLiteral(" - ") + path));
    QCOMPARE(window_->panelText(1), QStringLiteral(" 30 Fichiers "));
    // The spaces are part of the panel texts, including the two before the byte count.
    QCOMPARE(window_->panelText(2), QStringLiteral("zdir.ace :  19519 Octets "));

    QCOMPARE(list->text(0, 1), QStringLiteral("zman"));
    // The first row is a folder, so its attribute text ends in the folder letter D.
    QCOMPARE(list->text(0, 7).right(1), QStringLiteral("D"));
    int row = -1;
    for (int r = 0; r < list->rowCount(); ++r) {
        if (list->text(r, 1) == QLatin1String("zman\\man8\\resize2fs.8"))
            row = r;
    }
    QVERIFY(row >= 0);
    QCOMPARE(list->text(row, 2), QStringLiteral("5490"));
    const quint64 packed = list->text(row, 3).toULongLong();
    QVERIFY(packed > 0 && packed < 5490);
    // The ratio is the integer percentage of packed over size: a packed size of 2000 gives 200000
    // / 5490 = 36, shown as " 36%".
    QCOMPARE(list->text(row, 4), QLatin1Char(' ') + QString::number(packed * 100 / 5490) + QLatin1Char('%'));
    QVERIFY(!list->text(row, 6).isEmpty());
    QVERIFY(list->text(row, 5).isEmpty());
}

void TestAce::unreadableArchive()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("faux.ace"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A hundred 'z' bytes, which no reader can take for an ACE header.
    f.write(QByteArray(100, 'z'));
    f.close();
    open(path);
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].text, OpenError);
    QCOMPARE(ui_.messages()[0].title, OpenErrorTitle);
    // The box carries no icon.
    QCOMPARE(ui_.messages()[0].icon, Icon::None);
    QCOMPARE(window_->lvwArchive()->rowCount(), 0);
    QCOMPARE(window_->panelText(1), QStringLiteral(" 0 Fichiers "));
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveAce));
}

void TestAce::extractsEverything()
{
    open(corpus("ZGFX2.ace"));
    QTemporaryDir dest;
    // 229 is the number of entries written; the file below is then checked against its known CRC,
    // computed with zlib's crc32 from 0.
    QCOMPARE(modUnACE::ExtraireACE(Module1.AceArchivePath, dest.path() + QLatin1Char('/'), QString()), 229);
    QFile f(dest.filePath(QStringLiteral("ZGFX2/extra/sub/InGame.pal")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    QCOMPARE(quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()))), 0x42529309u);

    // The ACE 2.0 archive: its three folders and 35 files come out.
    QTemporaryDir dest2;
    QCOMPARE(modUnACE::ExtraireACE(corpus("dir2.ace"), dest2.path() + QLatin1Char('/'), QString()), 38);
    QVERIFY(QFile::exists(dest2.filePath(QStringLiteral("dir2/gtkam-folder-camera.png"))));
    QVERIFY(QFile::exists(dest2.filePath(QStringLiteral("dir2/lessecho"))));

    // A hostile name: nothing is written anywhere, and the report says why (its caller, the
    // extract dialog, shows it in its one box).
    QTemporaryDir dest3;
    // The same archive is refused twice: ExtraireACE returns a count of 0, and ExtractACE returns
    // a Report. Neither call writes anything, and neither raises a box.
    QCOMPARE(modUnACE::ExtraireACE(corpus("dirtraversal1.ace"), dest3.path() + QLatin1Char('/'), QString()), 0);
    const quill::archive::Report refused
        = modUnACE::ExtractACE(corpus("dirtraversal1.ace"), dest3.path() + QLatin1Char('/'), QString());
    QDirIterator it(dest3.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY(!it.hasNext());
    QVERIFY(!refused.results.empty());
    QCOMPARE(refused.done(), size_t(0));
    const QString why = quill::archive::ReportText(refused);
    QVERIFY2(why.contains(QStringLiteral("nom refusé")), qPrintable(why));
    QCOMPARE(ui_.messages().size(), size_t(0));
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveAce));
}

void TestAce::extractionOfUnreadableArchive()
{
    open(corpus("onefile.ace"));
    QTemporaryDir dest;
    // A path that does not exist: extraction returns 0 and shows the open error, while the listing
    // that was open keeps its one row.
    QCOMPARE(
        modUnACE::ExtraireACE(dest.filePath(QStringLiteral("absent.ace")), dest.path() + QLatin1Char('/'), QString()),
        0);
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].text, OpenError);
    // The open archive stays listed as ACE.
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveAce));
    QCOMPARE(window_->lvwArchive()->rowCount(), 1);
}

void TestAce::dateWords_data()
{
    QTest::addColumn<qint32>("fileTime");
    QTest::addColumn<QDateTime>("expected");
    // Packs a DOS date in the high 16 bits and the time in the low 16, with seconds halved. For
    // 2044, the year offset 64 << 9 = 0x8000 sets the top bit, so the word and its HiWord are
    // negative.
    auto word = [](int y, int mo, int d, int h, int mi, int s) {
        return qint32((quint32(((y - 1980) << 9) | (mo << 5) | d) << 16) | quint32((h << 11) | (mi << 5) | (s / 2)));
    };
    QTest::newRow("2035-12-31 23:59:58") << word(2035, 12, 31, 23, 59, 58)
                                         << QDateTime(QDate(2035, 12, 31), QTime(23, 59, 58));
    QTest::newRow("2044, top bit set") << word(2044, 3, 1, 8, 0, 0) << QDateTime(QDate(2044, 3, 1), QTime(8, 0));
    QTest::newRow("2107") << word(2107, 12, 31, 0, 0, 0) << QDateTime(QDate(2107, 12, 31), QTime(0, 0));
    // Month 0 and day 0 form no valid date, and ConvertDosDateTime is expected to return
    // 1601-01-01 00:00 for it.
    QTest::newRow("date word 0") << word(1980, 0, 0, 12, 0, 0) << QDateTime(QDate(1601, 1, 1), QTime(0, 0));
}

void TestAce::dateWords()
{
    QFETCH(qint32, fileTime);
    QFETCH(QDateTime, expected);
    const qint16 date = HiWord(fileTime);
    const qint32 time = LoWord(fileTime);
    // LoWord must give the low half unsigned, 0 to 65535, even when the high half is negative.
    QVERIFY(time >= 0 && time <= 65535);
    QCOMPARE(ConvertDosDateTime(date, time), expected);
}

void TestAce::attributes_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("archive") << 0x20 << "A----";
    QTest::newRow("archive read-only") << 0x21 << "AR---";
    QTest::newRow("read-only hidden") << 0x03 << "-RH--";
    QTest::newRow("folder") << 0x10 << "----D";
    // 0x80 and 0x800 add no letter; only the system bit 0x04 shows.
    QTest::newRow("system and others") << (0x04 | 0x80 | 0x800) << "---S-";
}

void TestAce::attributes()
{
    QFETCH(qint32, value);
    QTEST(AttribString(value), "text");
}

void TestAce::ratio_data()
{
    QTest::addColumn<quint64>("pack");
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("text");
    // 1000 * 100 / 3000 = 33; a stored entry larger than its data gives more than 100%.
    QTest::newRow("a third") << quint64(1000) << quint64(3000) << " 33%";
    QTest::newRow("stored, larger") << quint64(3100) << quint64(3000) << " 103%";
    // Past 21474836 packed bytes, packed * 100 no longer fits a signed 32-bit integer; here
    // 30000000 * 100 / 40000000 = 75.
    QTest::newRow("past 21474836 packed bytes") << quint64(30000000) << quint64(40000000) << " 75%";
    QTest::newRow("4 GiB") << quint64(0xFFFFFFFFu) << quint64(0xFFFFFFFFu) << " 100%";
    QTest::newRow("huge") << quint64(1) << quint64(UINT64_MAX) << " 0%";
    // A size of 0 gives an empty text rather than a division by zero.
    QTest::newRow("empty entry") << quint64(0) << quint64(0) << "";
}

void TestAce::ratio()
{
    QFETCH(quint64, pack);
    QFETCH(quint64, size);
    QTEST(modUnACE::AceRatioText(pack, size), "text");
}

QTEST_MAIN(TestAce)
#include "tst_ace.moc"
