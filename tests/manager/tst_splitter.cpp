// The file splitter and joiner: the piece layout byte for byte, split and join round trips,
// existing pieces, missing, short and hostile pieces, and the window Decouper.

#include "manager/decouper.h"
#include "manager/forms.h"
#include "manager/module1.h"
#include "manager/pieceset.h"
#include "manager/quitgate.h"
#include "manager/splitter.h"
#include "platform/foldertree/foldertreeview.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"
#include "tests/support/filesizelimit.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <unistd.h>

using quill::ui::Answer;
using quill::ui::Buttons;
using quill::ui::Icon;
using quill::ui::Message;
using quill::ui::ScriptedUi;
namespace pieces = quill::pieces;

namespace
{

const QString SplitError = QStringLiteral("Erreur lors de la découpe du fichier !");

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Bytes that differ from one position to the next, so a misplaced block shows.
QByteArray pattern(qint64 size, quint32 seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = char(x >> 24);
    }
    return data;
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestSplitter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void headerAndNames();
    void readHeader_data();
    void readHeader();
    void extensionCodePage();
    void pathPart_data();
    void pathPart();
    void sizeLabel_data();
    void sizeLabel();

    void splitLayout_data();
    void splitLayout();
    void splitAndJoinRoundTrip_data();
    void splitAndJoinRoundTrip();
    void reportExample();
    void emptySourceWritesNothing();
    void splitRefusals_data();
    void splitRefusals();
    void existingPiecesCancelKeepsThem();
    void existingPiecesOkReplacesThem();
    void sourceThatIsAPieceIsNeverTouched();
    void failedSplitLeavesNoPieces();
    void endingProgramStopsAtAPiece();

    void joinReadsTheHeaderCountOnly();
    void joinNeverReplacesAFile();
    void joinRefusesBadSets_data();
    void joinRefusesBadSets();

    void windowDesignState();
    void windowActivationAndFolderChange();
    void windowFileClickAndFilter();
    void windowSizeBoxTakesDigitsOnly();
    void windowSplitAndJoinButtons();
    void windowFullDiskShowsTheReason();
    void windowTexts();
    void windowIsRegistered();

private:
    QString folder() const { return dir_->path(); }
    QString path(const QString& name) const { return dir_->path() + QLatin1Char('/') + name; }

    PrivateHome home_;
    std::unique_ptr<QTemporaryDir> dir_;
    ScriptedUi ui_;
};

void TestSplitter::initTestCase()
{
    quill::ui::setCurrent(&ui_);
}

void TestSplitter::init()
{
    ResetModule1();
    ui_.clear();
    quitgate::Reset();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    SetProgramFolder(dir_->path());
}

void TestSplitter::headerAndNames()
{
    QCOMPARE(pieces::MakeHeader("doc", 3), std::string("doc  003"));
    QCOMPARE(pieces::MakeHeader("tes", 120), std::string("tes  120"));
    QCOMPARE(pieces::PieceSuffix(1), std::string(".001"));
    QCOMPARE(pieces::PieceSuffix(42), std::string(".042"));
    QCOMPARE(pieces::PieceSuffix(100), std::string(".100"));
    QCOMPARE(pieces::PieceCount(0, 1024), int64_t(0));
    QCOMPARE(pieces::PieceCount(1024, 1024), int64_t(1));
    QCOMPARE(pieces::PieceCount(1025, 1024), int64_t(2));
}

void TestSplitter::readHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("count");

    QTest::newRow("written") << QByteArray("doc  003") << true << "doc" << 3;
    QTest::newRow("longer data follows") << QByteArray("zip  999abcdef") << true << "zip" << 999;
    QTest::newRow("blank ext") << QByteArray("     001") << true << "" << 1;
    QTest::newRow("short ext") << QByteArray("a    002") << true << "a" << 2;
    QTest::newRow("blanks before digits") << QByteArray("txt    7") << true << "txt" << 7;
    QTest::newRow("latin-1") << QByteArray("\xe9t\xe9  001") << true << QString::fromUtf8("été") << 1;
    QTest::newRow("seven bytes") << QByteArray("doc  00") << false << "" << 0;
    QTest::newRow("count zero") << QByteArray("doc  000") << false << "" << 0;
    QTest::newRow("count letters") << QByteArray("doc  abc") << false << "" << 0;
    QTest::newRow("count blank") << QByteArray("doc     ") << false << "" << 0;
    QTest::newRow("count sign") << QByteArray("doc  -01") << false << "" << 0;
    QTest::newRow("slash") << QByteArray("../  001") << false << "" << 0;
    QTest::newRow("backslash") << QByteArray("..\\  001") << false << "" << 0;
    QTest::newRow("nul") << QByteArray("a\0b  001", 8) << false << "" << 0;
    QTest::newRow("control") << QByteArray("a\nb  001") << false << "" << 0;
    QTest::newRow("undefined byte") << QByteArray("a\x81"
                                                  "b  001")
                                    << false << "" << 0;
}

void TestSplitter::readHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    const auto h = pieces::ReadHeader(std::string_view(bytes.constData(), size_t(bytes.size())));
    QCOMPARE(h.has_value(), ok);
    if (ok) {
        QFETCH(QString, ext);
        QFETCH(int, count);
        QCOMPARE(QString::fromStdString(h->ext), ext);
        QCOMPARE(h->count, count);
    }
}

void TestSplitter::extensionCodePage()
{
    QCOMPARE(pieces::EncodeExtension("rapport.doc"), std::optional<std::string>("doc"));
    QCOMPARE(pieces::EncodeExtension("x.\xc3\xa9t\xc3\xa9"), std::optional<std::string>("\xe9t\xe9"));
    QCOMPARE(pieces::EncodeExtension("x.\xe2\x82\xac"
                                     "ab"),
        std::optional<std::string>("\x80"
                                   "ab"));
    QCOMPARE(pieces::DecodeExtension("\x80"), std::string("\xe2\x82\xac"));
    QVERIFY(!pieces::EncodeExtension("ab"));
    QVERIFY(!pieces::EncodeExtension("x.\xe6\x96\x87"
                                     "ab")); // outside the code page
    QVERIFY(!pieces::EncodeExtension("x.a\tb"));
    QVERIFY(!pieces::JoinedName("", ""));
    QVERIFY(!pieces::JoinedName("", "."));
    QVERIFY(!pieces::JoinedName("a", "b/c"));
    QCOMPARE(pieces::JoinedName("image.", "peg"), std::optional<std::string>("image..peg"));
}

void TestSplitter::pathPart_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::newRow("full") << "/a/b/c.doc"
                          << "c.doc"
                          << "/a/b/";
    // A backslash is a character of the name here, never a separator.
    QTest::newRow("backslash") << "/x/a\\y.txt"
                               << "a\\y.txt"
                               << "/x/";
    QTest::newRow("no separator") << "y.txt"
                                  << "y.txt"
                                  << "";
    QTest::newRow("folder") << "/a/"
                            << ""
                            << "/a/";
}

void TestSplitter::pathPart()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QCOMPARE(PathPart(path, true), name);
    QCOMPARE(PathPart(path, false), folder);
}

void TestSplitter::sizeLabel_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("1536") << qint64(1536) << " 1.5 K.Octets";
    QTest::newRow("2048") << qint64(2048) << " 2 K.Octets";
    QTest::newRow("100") << qint64(100) << " .09 K.Octets";
    QTest::newRow("empty") << qint64(0) << " 0 K.Octets";
    QTest::newRow("cut not rounded") << qint64(1023) << " .99 K.Octets";
    QTest::newRow("no hundredths") << qint64(1034) << " 1 K.Octets";
    QTest::newRow("large") << qint64(5'000'000'000) << " 4882812.5 K.Octets";
}

void TestSplitter::sizeLabel()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(SizeLabelText(bytes), text);
}

void TestSplitter::splitLayout_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("k");
    QTest::addColumn<QList<qint64>>("dataSizes");

    const qint64 s = 1024;
    QTest::newRow("shorter than a piece") << qint64(700) << 1 << QList<qint64> { 700 };
    QTest::newRow("exactly one piece") << s << 1 << QList<qint64> { s };
    QTest::newRow("one byte over") << s + 1 << 1 << QList<qint64> { s, 1 };
    QTest::newRow("three pieces") << 3 * s << 1 << QList<qint64> { s, s, s };
    QTest::newRow("two and a half") << 5 * s / 2 << 1 << QList<qint64> { s, s, s / 2 };
}

void TestSplitter::splitLayout()
{
    QFETCH(qint64, length);
    QFETCH(int, k);
    QFETCH(QList<qint64>, dataSizes);

    const QByteArray source = pattern(length);
    QVERIFY(writeFile(path("data.bin"), source));
    DecoupeFichier(path("data.bin"), k);

    const QString count = QStringLiteral("%1").arg(dataSizes.size(), 3, 10, QLatin1Char('0'));
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].text,
        QStringLiteral("Découpe du fichier terminé.\rFichier découpé en ") + count + QStringLiteral(" morceaux."));
    QCOMPARE(ui_.messages()[0].title, QStringLiteral("Information"));
    QCOMPARE(ui_.messages()[0].icon, Icon::Information);

    qint64 offset = 0;
    for (int i = 0; i < dataSizes.size(); ++i) {
        const QByteArray piece = readFile(path(QStringLiteral("data.%1").arg(i + 1, 3, 10, QLatin1Char('0'))));
        const QByteArray expected
            = (i == 0 ? QByteArray("bin  ") + count.toLatin1() : QByteArray()) + source.mid(offset, dataSizes[i]);
        QCOMPARE(piece.size(), expected.size());
        QVERIFY(piece == expected);
        offset += dataSizes[i];
    }
    QVERIFY(!QFile::exists(path(QStringLiteral("data.%1").arg(dataSizes.size() + 1, 3, 10, QLatin1Char('0')))));
    QVERIFY(readFile(path("data.bin")) == source); // the source stays
    QVERIFY(!filesIn(folder()).join(' ').contains(".part-")); // no temporary file left
}

void TestSplitter::splitAndJoinRoundTrip_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<QString>("joined");

    QTest::newRow("one piece") << "a.txt" << qint64(10) << 1400 << 1 << "a.txt";
    QTest::newRow("several") << "b.dat" << qint64(10 * 1024 + 5) << 3 << 4 << "b.dat";
    QTest::newRow("large") << "big.iso" << qint64(9 * 1024 * 1024 + 333) << 700 << 14 << "big.iso";
    QTest::newRow("past 100 pieces") << "many.bin" << qint64(101 * 1024 + 1) << 1 << 102 << "many.bin";
    QTest::newRow("no extension") << "notes" << qint64(3000) << 1 << 3 << "n.tes";
    QTest::newRow("four-letter extension") << "image.jpeg" << qint64(2000) << 1 << 2 << "image..peg";
    QTest::newRow("accented") << QString::fromUtf8("résumé.été") << qint64(1500) << 1 << 2
                              << QString::fromUtf8("résumé.été");
}

void TestSplitter::splitAndJoinRoundTrip()
{
    QFETCH(QString, name);
    QFETCH(qint64, length);
    QFETCH(int, k);
    QFETCH(int, pieces);
    QFETCH(QString, joined);

    const QByteArray source = pattern(length, uint(length));
    QVERIFY(writeFile(path(name), source));
    DecoupeFichier(path(name), k);
    const QString count = QStringLiteral("%1").arg(pieces, 3, 10, QLatin1Char('0'));
    QCOMPARE(ui_.messages().back().text.section('\r', 1), "Fichier découpé en " + count + " morceaux.");

    const QString base = name.left(name.size() - 4);
    const QString last = path(base + QLatin1Char('.') + count);
    QVERIFY(QFile::exists(last));
    QVERIFY(!QFile::exists(path(base + QStringLiteral(".%1").arg(pieces + 1, 3, 10, QLatin1Char('0')))));

    // Joining beside the source would meet it: join a copy of the pieces in another folder.
    QTemporaryDir other;
    for (int i = 1; i <= pieces; ++i) {
        const QString piece = base + QStringLiteral(".%1").arg(i, 3, 10, QLatin1Char('0'));
        QVERIFY(QFile::copy(path(piece), other.path() + '/' + piece));
    }
    ui_.clear();
    RestitueFichiers(other.path() + '/' + base + ".001");
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].text, QStringLiteral("Restitution des fichiers terminée."));
    QVERIFY(readFile(other.path() + '/' + joined) == source);
}

void TestSplitter::reportExample()
{
    const QByteArray source = pattern(3'000'000);
    QVERIFY(writeFile(path("rapport.doc"), source));
    DecoupeFichier(path("rapport.doc"), 1400);
    QCOMPARE(QFileInfo(path("rapport.001")).size(), qint64(1'433'608));
    QCOMPARE(QFileInfo(path("rapport.002")).size(), qint64(1'433'600));
    QCOMPARE(QFileInfo(path("rapport.003")).size(), qint64(132'800));
    QCOMPARE(readFile(path("rapport.001")).left(8), QByteArray("doc  003"));

    // Beside the source, the join refuses to replace it.
    ui_.clear();
    RestitueFichiers(path("rapport.001"));
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].text, QStringLiteral("Le fichier destination existe dans le répertoire !"));
    QCOMPARE(ui_.messages()[0].title, QStringLiteral("Avertissement"));
    QCOMPARE(ui_.messages()[0].icon, Icon::Exclamation);
    QVERIFY(readFile(path("rapport.doc")) == source);

    QVERIFY(QFile::remove(path("rapport.doc")));
    ui_.clear();
    RestitueFichiers(path("rapport.001"));
    QVERIFY(readFile(path("rapport.doc")) == source);
}

void TestSplitter::emptySourceWritesNothing()
{
    QVERIFY(writeFile(path("vide.txt"), QByteArray()));
    DecoupeFichier(path("vide.txt"), 1400);
    QCOMPARE(ui_.calls().size(), size_t(0));
    QCOMPARE(filesIn(folder()), QStringList { "vide.txt" });
}

void TestSplitter::splitRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("k");

    QTest::newRow("size zero") << "a.bin" << qint64(10) << 0;
    QTest::newRow("negative size") << "a.bin" << qint64(10) << -5;
    QTest::newRow("size past 32 bits") << "a.bin" << qint64(10) << 2'097'152;
    QTest::newRow("more than 999 pieces") << "a.bin" << qint64(1000 * 1024) << 1;
    QTest::newRow("name of three characters") << "abc" << qint64(10) << 1;
    QTest::newRow("extension outside the code page") << QString::fromUtf8("a.文字x") << qint64(10) << 1;
    QTest::newRow("missing source") << "" << qint64(-1) << 1;
}

void TestSplitter::splitRefusals()
{
    QFETCH(QString, name);
    QFETCH(qint64, length);
    QFETCH(int, k);
    // An earlier piece set: a refused split never reaches the question or deletes it.
    QVERIFY(writeFile(path("a.001"), "bin  001x"));
    if (length >= 0)
        QVERIFY(writeFile(path(name), pattern(length)));
    const QStringList before = filesIn(folder());

    DecoupeFichier(path(length >= 0 ? name : QStringLiteral("absent.bin")), k);
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].text, SplitError);
    QCOMPARE(ui_.messages()[0].title, QStringLiteral("Erreur"));
    QCOMPARE(ui_.messages()[0].icon, Icon::Exclamation);
    QCOMPARE(filesIn(folder()), before);
    QCOMPARE(readFile(path("a.001")), QByteArray("bin  001x"));
}

void TestSplitter::existingPiecesCancelKeepsThem()
{
    QVERIFY(writeFile(path("r.doc"), pattern(3000)));
    QVERIFY(writeFile(path("r.001"), "old1"));
    QVERIFY(writeFile(path("r.002"), "old2"));
    ui_.answerMsgBox(Answer::Cancel);
    DecoupeFichier(path("r.doc"), 1);

    QCOMPARE(ui_.messages().size(), size_t(1));
    const Message q = ui_.messages()[0];
    QCOMPARE(q.text, QStringLiteral("Supprimer les fichiers déjà découpés ?\r           Confirmez"));
    QCOMPARE(q.title, QStringLiteral("Fichier r.0XX existant"));
    QCOMPARE(q.icon, Icon::Question);
    QCOMPARE(q.buttons, Buttons::OKCancel);
    QCOMPARE(q.defaultButton, 2);
    QCOMPARE(readFile(path("r.001")), QByteArray("old1"));
    QCOMPARE(readFile(path("r.002")), QByteArray("old2"));
    QVERIFY(!QFile::exists(path("r.003")));
}

void TestSplitter::existingPiecesOkReplacesThem()
{
    const QByteArray source = pattern(1500);
    QVERIFY(writeFile(path("r.doc"), source));
    for (const char* old : { "r.001", "r.002", "r.003", "r.099", "r.100" })
        QVERIFY(writeFile(path(old), "old"));
    // Not pieces: they stay.
    QVERIFY(writeFile(path("r.0ld"), "keep"));
    QVERIFY(writeFile(path("r.0"), "keep"));
    QVERIFY(writeFile(path("R.002"), "keep"));
    ui_.answerMsgBox(Answer::OK);
    DecoupeFichier(path("r.doc"), 1);

    QCOMPARE(ui_.messages().size(), size_t(2));
    QCOMPARE(ui_.messages()[1].text.section('\r', 1), QStringLiteral("Fichier découpé en 002 morceaux."));
    QCOMPARE(readFile(path("r.001")), QByteArray("doc  002") + source.left(1024));
    QCOMPARE(readFile(path("r.002")), source.mid(1024));
    QVERIFY(!QFile::exists(path("r.003")));
    QVERIFY(!QFile::exists(path("r.099")));
    QCOMPARE(readFile(path("r.100")), QByteArray("old")); // beyond the old pattern's reach
    QCOMPARE(readFile(path("r.0ld")), QByteArray("keep"));
    QCOMPARE(readFile(path("r.0")), QByteArray("keep"));
    QCOMPARE(readFile(path("R.002")), QByteArray("keep"));
}

void TestSplitter::sourceThatIsAPieceIsNeverTouched()
{
    // A first piece split again, and a file that a piece of its own set would replace.
    const QByteArray first = QByteArray("doc  002") + pattern(2000);
    QVERIFY(writeFile(path("s.001"), first));
    ui_.answerMsgBox(Answer::OK);
    DecoupeFichier(path("s.001"), 1);
    QCOMPARE(ui_.messages().back().text, SplitError);
    QCOMPARE(readFile(path("s.001")), first);

    ui_.clear();
    const QByteArray second = pattern(3000);
    QVERIFY(writeFile(path("t.002"), second));
    DecoupeFichier(path("t.002"), 1);
    QCOMPARE(ui_.messages().back().text, SplitError);
    QCOMPARE(readFile(path("t.002")), second);
    QVERIFY(!QFile::exists(path("t.001")));

    // A source that only the deletion pattern would catch.
    ui_.clear();
    QVERIFY(writeFile(path("u.001"), "old"));
    QVERIFY(writeFile(path("u.050"), second));
    ui_.answerMsgBox(Answer::OK);
    DecoupeFichier(path("u.050"), 1);
    QCOMPARE(ui_.messages().back().text, SplitError);
    QCOMPARE(readFile(path("u.050")), second);
    QCOMPARE(readFile(path("u.001")), QByteArray("old"));
}

void TestSplitter::failedSplitLeavesNoPieces()
{
    // A folder where piece 3 goes: pieces 1 and 2 are written, then the set fails and goes.
    QVERIFY(writeFile(path("f.bin"), pattern(5000)));
    QVERIFY(QDir(folder()).mkdir("f.003"));
    DecoupeFichier(path("f.bin"), 1);
    QVERIFY(ui_.messages().back().text.startsWith(SplitError + "\r\nf.003: "));
    QVERIFY(!QFile::exists(path("f.001")));
    QVERIFY(!QFile::exists(path("f.002")));
    QVERIFY(QFileInfo(path("f.003")).isDir());
    QCOMPARE(filesIn(folder()), (QStringList { "f.003", "f.bin" }));
}

void TestSplitter::endingProgramStopsAtAPiece()
{
    // The window is closed during the work: it stops at the next piece, leaving no partial
    // output, and the program ends there.
    int ended = 0;
    QVERIFY(writeFile(path("q.bin"), pattern(3000)));
    QVERIFY(writeFile(path("p.001"), "txt  002AAAA"));
    QVERIFY(writeFile(path("p.002"), "BB"));
    const QStringList before = filesIn(folder());
    const auto whileEnding = [&ended](const std::function<void()>& work) {
        quitgate::Reset();
        quitgate::SetEnders([] {}, [&ended] { ++ended; });
        quitgate::Busy busy;
        quitgate::RequestEnd();
        work();
    };
    whileEnding([&] { DecoupeFichier(path("q.bin"), 1); });
    whileEnding([&] { RestitueFichiers(path("p.001")); });
    QCOMPARE(ended, 2);
    QCOMPARE(ui_.calls().size(), size_t(0));
    QCOMPARE(filesIn(folder()), before);
    quitgate::Reset();
}

void TestSplitter::joinReadsTheHeaderCountOnly()
{
    QVERIFY(writeFile(path("j.001"), "txt  002AAAA"));
    QVERIFY(writeFile(path("j.002"), "BB"));
    QVERIFY(writeFile(path("j.003"), "CCCC"));
    RestitueFichiers(path("j.001"));
    QCOMPARE(readFile(path("j.txt")), QByteArray("AAAABB"));
    QCOMPARE(ui_.messages().back().title, QStringLiteral("Information"));
}

void TestSplitter::joinNeverReplacesAFile()
{
    QVERIFY(writeFile(path("j.001"), "txt  001AAAA"));
    QVERIFY(writeFile(path("j.txt"), "mine"));
    RestitueFichiers(path("j.001"));
    QCOMPARE(ui_.messages().back().text, QStringLiteral("Le fichier destination existe dans le répertoire !"));
    QCOMPARE(readFile(path("j.txt")), QByteArray("mine"));

    // A link in the joined file's place, even a dangling one, is not followed or replaced.
    QVERIFY(QFile::remove(path("j.txt")));
    QVERIFY(QFile::link(path("elsewhere"), path("j.txt")));
    ui_.clear();
    RestitueFichiers(path("j.001"));
    QCOMPARE(ui_.messages().back().text, QStringLiteral("Le fichier destination existe dans le répertoire !"));
    QVERIFY(!QFile::exists(path("elsewhere")));
    QCOMPARE(filesIn(folder()), (QStringList { "j.001", "j.txt" }));
}

void TestSplitter::joinRefusesBadSets_data()
{
    QTest::addColumn<QList<QByteArray>>("set"); // pieces 001, 002... (empty: absent)
    QTest::addColumn<QString>("text");

    const QString header = QStringLiteral("L'en-tête du fichier k.001 est invalide : restitution impossible.");
    QTest::newRow("first piece missing") << QList<QByteArray> {}
                                         << "Le fichier k.001 est introuvable : restitution impossible.";
    QTest::newRow("shorter than its header") << QList<QByteArray> { "txt  0" } << header;
    QTest::newRow("count not a number") << QList<QByteArray> { "txt  x1yAAAA" } << header;
    QTest::newRow("parent folder in the name") << QList<QByteArray> { "../  001AAAA" } << header;
    QTest::newRow("slash in the name") << QList<QByteArray> { "/..  001AAAA" } << header;
    QTest::newRow("count past the pieces")
        << QList<QByteArray> { "txt  003AAAA", "BBBB" } << "Le fichier k.003 est introuvable : restitution impossible.";
    QTest::newRow("hole in the set") << QList<QByteArray> { "txt  003AAAA", QByteArray(), "CC" }
                                     << "Le fichier k.002 est introuvable : restitution impossible.";
    QTest::newRow("short middle piece") << QList<QByteArray> { "txt  003AAAA", "BBB", "CC" }
                                        << "Le fichier k.002 est incomplet ou endommagé : restitution impossible.";
    QTest::newRow("last piece too long") << QList<QByteArray> { "txt  002AAAA", "BBBBB" }
                                         << "Le fichier k.002 est incomplet ou endommagé : restitution impossible.";
    QTest::newRow("first piece without data") << QList<QByteArray> { "txt  002",
        "B" } << "Le fichier k.001 est incomplet ou endommagé : restitution impossible.";
}

void TestSplitter::joinRefusesBadSets()
{
    QFETCH(QList<QByteArray>, set);
    QFETCH(QString, text);
    QTemporaryDir outside;
    QVERIFY(QDir(folder()).mkdir("in"));
    const QString in = path("in");
    for (int i = 0; i < set.size(); ++i)
        if (!set[i].isNull())
            QVERIFY(writeFile(in + QStringLiteral("/k.%1").arg(i + 1, 3, 10, QLatin1Char('0')), set[i]));
    const QStringList before = filesIn(in);

    RestitueFichiers(in + "/k.001");
    QCOMPARE(ui_.messages().size(), size_t(1));
    QCOMPARE(ui_.messages()[0].text, text);
    QCOMPARE(ui_.messages()[0].title, QStringLiteral("Erreur"));
    QCOMPARE(ui_.messages()[0].icon, Icon::Exclamation);
    QCOMPARE(filesIn(in), before);
    QCOMPARE(filesIn(folder()), QStringList { "in" });
}

void TestSplitter::windowDesignState()
{
    Decouper w;
    QCOMPARE(w.objectName(), QStringLiteral("Decouper"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Découper / Restituer un fichier"));
    for (const char* name : { "Frame2", "Tree1", "File1", "Frame3", "Text1", "Label1", "Combo1", "Label2", "Label3",
             "Command2", "Command1", "Decouper", "Joindre" })
        QVERIFY2(w.findChild<QWidget*>(QLatin1String(name)), name);
    QCOMPARE(w.findChild<QGroupBox*>("Frame2")->title(), QStringLiteral("Dossiers : "));
    QCOMPARE(w.findChild<QGroupBox*>("Frame3")->title(), QStringLiteral("Filtre de sélection des fichiers :"));
    QCOMPARE(w.findChild<QLabel*>("Label1")->text(), QStringLiteral("Taille des partitions en Ko :"));
    QCOMPARE(w.findChild<QLabel*>("Label2")->text(), QStringLiteral("Taille :"));
    QCOMPARE(w.Command2()->text(), QStringLiteral("&Aide"));
    QCOMPARE(w.Command1()->text(), QStringLiteral("&Fermer"));
    QCOMPARE(w.DecouperButton()->text(), QStringLiteral("&Découper"));
    QCOMPARE(w.Joindre()->text(), QStringLiteral("&Restituer"));
    QVERIFY(!w.DecouperButton()->isEnabled());
    QVERIFY(!w.Joindre()->isEnabled());
    QCOMPARE(w.Text1()->text(), QStringLiteral("*.*"));
    QCOMPARE(w.Combo1()->currentText(), QStringLiteral("1400"));
    QStringList items;
    for (int i = 0; i < w.Combo1()->count(); ++i)
        items << w.Combo1()->itemText(i);
    QCOMPARE(items, (QStringList { "2800", "1400", "1200", "700", "300" }));
    QCOMPARE(Decouper::instance(), &w);
}

void TestSplitter::windowActivationAndFolderChange()
{
    QVERIFY(writeFile(path("a.txt"), "x"));
    Module1.ListBackColor = 0x0000FF; // red
    Decouper w;
    w.show();
    QCOMPARE(QDir(Module1.CurrentFolder).canonicalPath(), QDir(folder()).canonicalPath());
    QCOMPARE(w.File1()->count(), 1);
    QCOMPARE(w.File1()->palette().color(QPalette::Base), QColor(Qt::red));

    w.File1()->setCurrentRow(0);
    QVERIFY(w.DecouperButton()->isEnabled());
    QVERIFY(!w.Label3()->text().isEmpty());
    QVERIFY(QDir(folder()).mkdir("sub"));
    w.Tree1()->setSelectedFolderPath(path("sub"));
    QCOMPARE(Module1.CurrentFolder, path("sub"));
    QVERIFY(!w.DecouperButton()->isEnabled());
    QVERIFY(!w.Joindre()->isEnabled());
    QVERIFY(w.Label3()->text().isEmpty());
    QCOMPARE(w.File1()->count(), 0);
    QVERIFY(w.Command2()->isEnabled());

    // A node without a path: help goes for good, the list stays.
    w.Tree1()->setCurrentItem(w.Tree1()->topLevelItem(0));
    QVERIFY(w.Tree1()->SelectedFolderPath().isEmpty());
    QVERIFY(!w.Command2()->isEnabled());
    QCOMPARE(w.FileListPath(), path("sub"));
    w.Tree1()->setSelectedFolderPath(folder());
    QVERIFY(!w.Command2()->isEnabled());
    QCOMPARE(
        Decouper::TreeFolder("Mes Documents"), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

void TestSplitter::windowFileClickAndFilter()
{
    QVERIFY(writeFile(path("a.bin"), QByteArray(1536, 'a')));
    QVERIFY(writeFile(path("a.001"), "bin  001" + QByteArray(100, 'a')));
    QVERIFY(writeFile(path("noext"), "a"));
    QVERIFY(writeFile(path(".hidden"), "a"));
    Decouper w;
    w.show();
    auto rows = [&] {
        QStringList r;
        for (int i = 0; i < w.File1()->count(); ++i)
            r << w.File1()->item(i)->text();
        return r;
    };
    QCOMPARE(rows(), (QStringList { "a.001", "a.bin", "noext" }));

    w.File1()->setCurrentRow(1);
    QVERIFY(w.DecouperButton()->isEnabled());
    QVERIFY(!w.Joindre()->isEnabled());
    QCOMPARE(w.Label3()->text(), QStringLiteral(" 1.5 K.Octets"));
    w.File1()->setCurrentRow(0);
    QVERIFY(w.Joindre()->isEnabled());
    QCOMPARE(w.Label3()->text(), QStringLiteral(" .1 K.Octets"));

    w.Text1()->setText("*.0??");
    QCOMPARE(rows(), QStringList { "a.001" });
    w.Text1()->setText("*.BIN;noext");
    QCOMPARE(rows(), (QStringList { "a.bin", "noext" }));
    w.Text1()->setText("../*");
    QCOMPARE(w.FileListPattern(), QStringLiteral("*.*"));
    QCOMPARE(rows().size(), 3);
}

// Keys go where typing sends them: to the focus widget, which for an editable combo box is the box
// itself, not its line edit.
void TestSplitter::windowSizeBoxTakesDigitsOnly()
{
    Decouper w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QLineEdit* edit = w.Combo1()->lineEdit();
    edit->clear();
    w.Combo1()->setFocus(Qt::TabFocusReason);
    QWidget* typed = QApplication::focusWidget();
    QVERIFY(typed == w.Combo1() || typed == edit);
    QTest::keyClicks(typed, "7a0-.x0 ");
    QCOMPARE(edit->text(), QStringLiteral("700"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
    QCOMPARE(edit->text(), QStringLiteral("70"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    QTest::keyClicks(QApplication::focusWidget(), "5z");
    QCOMPARE(edit->text(), QStringLiteral("750"));
}

void TestSplitter::windowSplitAndJoinButtons()
{
    const QByteArray source = pattern(2500);
    QVERIFY(writeFile(path("w.dat"), source));
    Decouper w;
    w.show();
    w.File1()->setCurrentRow(0);

    w.Combo1()->setEditText("abc");
    w.DecouperButton()->click();
    QCOMPARE(ui_.messages().back().text, QStringLiteral(" veuillez entrer une valeur numérique"));
    QCOMPARE(ui_.messages().back().title, QStringLiteral("Erreur : valeur non numérique"));
    QCOMPARE(ui_.messages().back().icon, Icon::Information);
    QVERIFY(w.DecouperButton()->isEnabled());

    w.Combo1()->setEditText("99999999999");
    ui_.clear();
    w.DecouperButton()->click();
    QCOMPARE(ui_.messages().back().text, SplitError);
    QVERIFY(!w.DecouperButton()->isEnabled());

    // A click on the row still selected enables the button again.
    QTest::mouseClick(
        w.File1()->viewport(), Qt::LeftButton, {}, w.File1()->visualItemRect(w.File1()->item(0)).center());
    QVERIFY(w.DecouperButton()->isEnabled());
    w.Combo1()->setEditText("1");
    ui_.clear();
    w.DecouperButton()->click();
    QCOMPARE(ui_.messages().back().text.section('\r', 1), QStringLiteral("Fichier découpé en 003 morceaux."));
    QVERIFY(!w.DecouperButton()->isEnabled());
    QCOMPARE(w.File1()->count(), 4); // refreshed

    // The join button wants a first piece.
    ui_.clear();
    w.File1()->setCurrentRow(3); // w.dat
    w.Joindre()->click(); // disabled: nothing
    QCOMPARE(ui_.calls().size(), size_t(0));
    w.Joindre_Click();
    QCOMPARE(ui_.messages().back().text,
        QStringLiteral(" veuillez selectionner un fichier dont l'extention se termine par 001 !"));
    QCOMPARE(ui_.messages().back().title, QStringLiteral("Erreur : Mauvais fichier ... "));

    QVERIFY(QFile::remove(path("w.dat")));
    w.RefreshFileList();
    w.File1()->setCurrentRow(0); // w.001
    QVERIFY(w.Joindre()->isEnabled());
    ui_.clear();
    w.Joindre()->click();
    QCOMPARE(ui_.messages().back().text, QStringLiteral("Restitution des fichiers terminée."));
    QVERIFY(readFile(path("w.dat")) == source);
    QCOMPARE(w.File1()->count(), 4);
}

// A full disk while joining: the box names the file being written and the system's reason, not
// a piece; nothing partial stays. Splitting says why too.
void TestSplitter::windowFullDiskShowsTheReason()
{
    const QByteArray source = pattern(300000);
    QVERIFY(writeFile(path("g.dat"), source));
    DecoupeFichier(path("g.dat"), 100);
    QVERIFY(QFile::remove(path("g.dat")));
    Decouper w;
    w.show();
    w.RefreshFileList();
    const QList<QListWidgetItem*> first = w.File1()->findItems("g.001", Qt::MatchExactly);
    QCOMPARE(first.size(), 1);
    w.File1()->setCurrentItem(first.front());
    ui_.clear();
    {
        FileSizeLimit full(150000);
        QVERIFY(full.ok());
        w.Joindre()->click();
    }
    QCOMPARE(ui_.messages().size(), size_t(1));
    const QString text = ui_.messages().back().text;
    QVERIFY2(text.contains("g.dat: " + QString::fromStdString(FileSizeLimit::reason())), qPrintable(text));
    QVERIFY2(!text.contains("g.00"), qPrintable(text));
    QVERIFY(!QFileInfo::exists(path("g.dat")));
    QVERIFY(!filesIn(folder()).join(' ').contains(".part-"));

    QVERIFY(writeFile(path("h.dat"), source));
    ui_.clear();
    {
        FileSizeLimit full(50000);
        QVERIFY(full.ok());
        DecoupeFichier(path("h.dat"), 100);
    }
    QCOMPARE(ui_.messages().size(), size_t(1));
    QVERIFY2(ui_.messages().back().text.startsWith(
                 SplitError + "\r\nh.001: " + QString::fromStdString(FileSizeLimit::reason())),
        qPrintable(ui_.messages().back().text));
    QVERIFY(!QFileInfo::exists(path("h.001")));
}

void TestSplitter::windowTexts()
{
    Decouper w;
    w.Command2_Click();
    const Message m = ui_.messages().back();
    QCOMPARE(m.title, QStringLiteral("Information"));
    QCOMPARE(m.icon, Icon::Information);
    const QStringList lines = m.text.split('\r');
    QCOMPARE(lines.size(), 11);
    QCOMPARE(lines[0], QStringLiteral("DECOUPER :"));
    QCOMPARE(lines[2], QStringLiteral("Sélectionner la taille des partitions (Format de disquettes)."));
    QVERIFY(lines[4].isEmpty());
    QCOMPARE(lines[6], QStringLiteral("Copier à partir des disquettes de sauvegarde tous "));
    QCOMPARE(lines[10], QStringLiteral("Tous les fichiers ****.00X seront pris en compte."));
}

void TestSplitter::windowIsRegistered()
{
    ClearFormShowers();
    RegisterForms();
    bool seen = false;
    QTimer::singleShot(0, [&] {
        seen = Decouper::instance() != nullptr;
        if (Decouper::instance())
            Decouper::instance()->Command1()->click();
    });
    QVERIFY(ShowForm(FormId::Decouper, {}));
    QVERIFY(seen);
    QVERIFY(!Decouper::instance());
    ClearFormShowers();
}

QTEST_MAIN(TestSplitter)
#include "tst_splitter.moc"
