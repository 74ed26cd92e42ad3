// The cabinet view of the archive window: rows, columns, caption, status bar and commands after
// opening a cabinet from the command line and from the open command, the error box of an
// unreadable cabinet, and rows that still find their files once the list is sorted.

#include "cabbytes.h"
#include "common/error.h"
#include "manager/archivelist.h"
#include "manager/cabview.h"
#include "manager/frmarchive.h"
#include "manager/module1.h"
#include "platform/cabinet/ecextract.h"
#include "platform/ui/scriptedui.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using quill::ui::Icon;
using quill::ui::ScriptedUi;

namespace
{

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool actionEnabled(frmArchive& w, const char* name)
{
    auto* a = w.findChild<QAction*>(QLatin1String(name));
    return a && a->isEnabled();
}

const QString BadText = QStringLiteral("Fichier CAB invalide ou corrompu ! - Fichier endommagé.");
const QString BadTitle = QStringLiteral("Erreur ouverure du fichier CAB");

} // namespace

class TestCabView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void threeFilesFromTheCommandLine();
    void emptyCabinet();
    void namesWithPercentSigns();
    void fromTheOpenCommand();
    void unreadableCabinets_data();
    void unreadableCabinets();
    void rowsFindTheirFilesWhenSorted();
    void manyFiles();

private:
    std::unique_ptr<frmArchive> makeWindow(const QString& commandLine = QString());
    QString cabinet(const QString& name, const QList<CabBytesFile>& files);

    QTemporaryDir m_home;
    QTemporaryDir m_dir;
    ScriptedUi m_ui;
};

void TestCabView::initTestCase()
{
    QVERIFY(m_home.isValid() && m_dir.isValid());
    // The settings files go to a private folder, never the user's.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (m_home.path() + "/config").toLocal8Bit());
    quill::ui::setCurrent(&m_ui);
}

void TestCabView::init()
{
    ResetModule1();
    m_ui.clear();
}

std::unique_ptr<frmArchive> TestCabView::makeWindow(const QString& commandLine)
{
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(commandLine);
    return w;
}

QString TestCabView::cabinet(const QString& name, const QList<CabBytesFile>& files)
{
    const QString path = m_dir.filePath(name);
    return writeFile(path, makeStoredCabinet(files)) ? path : QString();
}

void TestCabView::threeFilesFromTheCommandLine()
{
    const QString path = cabinet("trois.cab",
        { { "zeta.txt", "z" }, { "alpha\\beta.bin", QByteArray(123456, 'b') }, { "mid.txt", QByteArray(1000, 'm') } });
    auto w = makeWindow(path);
    QCOMPARE(m_ui.count(ScriptedUi::Kind::MsgBox), 0);
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveCab));

    ArchiveList* list = w->lvwArchive();
    QVERIFY(!list->isHidden());
    QCOMPARE(list->rowCount(), 3);
    const QStringList names { "zeta.txt", "alpha/beta.bin", "mid.txt" };
    const QStringList sizes { "1", "123456", "1000" };
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(list->text(r, 1), names.at(r));
        QCOMPARE(list->text(r, 2), sizes.at(r)); // plain digits, no separators
        QCOMPARE(list->tag(r), r + 1);
    }

    QCOMPARE(list->columnHeader(1), QStringLiteral("Fichier"));
    QCOMPARE(list->columnHeader(2), QStringLiteral("Taille"));
    QCOMPARE(list->columnWidth(2), 800);
    QVERIFY(!list->isColumnHidden(1));
    QVERIFY(!list->isColumnHidden(2));
    for (int c = 3; c <= 8; ++c) {
        QCOMPARE(list->columnHeader(c), QString());
        QVERIFY(list->isColumnHidden(c));
    }
    QCOMPARE(list->listToolTip(), QStringLiteral("Double-clic pour exécuter un fichier"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillpak - ") + path);
    QCOMPARE(w->panelText(1), QStringLiteral(" 3 Fichiers "));
    QCOMPARE(w->panelText(2), QStringLiteral("trois.cab :  %1 Octets ").arg(QFileInfo(path).size()));

    // A cabinet is read-only: no add, no delete.
    QVERIFY(!actionEnabled(*w, "mnuAdd"));
    QVERIFY(!actionEnabled(*w, "mnuDelete"));
    QVERIFY(actionEnabled(*w, "mnuExtract"));
    QCOMPARE(w->ecExtract1()->CabinetPath(), path);
}

void TestCabView::emptyCabinet()
{
    const QString path = cabinet("vide.cab", {});
    auto w = makeWindow(path);
    QCOMPARE(m_ui.count(ScriptedUi::Kind::MsgBox), 0);
    QCOMPARE(w->lvwArchive()->rowCount(), 0);
    QCOMPARE(w->panelText(1), QStringLiteral(" 0 Fichiers "));
}

void TestCabView::namesWithPercentSigns()
{
    // A name with what looks like placeholders shows as it is, beside the right size.
    const QString name = QStringLiteral("vide 100%1 %2.cab");
    const QString path = cabinet(name, { { "a.txt", "abc" } });
    auto w = makeWindow();
    Module1.CabArchivePath = path;
    Module1.CabArchiveName = name;
    w->OuvrirCAB();
    QCOMPARE(m_ui.count(ScriptedUi::Kind::MsgBox), 0);
    QCOMPARE(w->panelText(1), QStringLiteral(" 1 Fichiers "));
    QCOMPARE(w->panelText(2), name + QStringLiteral(" :  %1 Octets ").arg(QFileInfo(path).size()));
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillpak - ") + path);
}

void TestCabView::fromTheOpenCommand()
{
    const QString first = cabinet("un.cab", { { "one.txt", "1" } });
    const QString second = cabinet("deux.cab", { { "a.txt", "aa" }, { "b.txt", "bbb" } });
    auto w = makeWindow(first);
    QCOMPARE(w->lvwArchive()->rowCount(), 1);
    m_ui.answerOpen({ second });
    w->mnuOpen_Click();
    QCOMPARE(m_ui.count(ScriptedUi::Kind::MsgBox), 0);
    // The open command cleared the rows of the first cabinet.
    QCOMPARE(w->lvwArchive()->rowCount(), 2);
    QCOMPARE(w->lvwArchive()->text(1, 1), QStringLiteral("b.txt"));
    QCOMPARE(w->panelText(1), QStringLiteral(" 2 Fichiers "));
    QCOMPARE(Module1.CabArchiveName, QStringLiteral("deux.cab"));
    QCOMPARE(w->ecExtract1()->CabFileList().Count(), 2);
}

void TestCabView::unreadableCabinets_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QByteArray random(3000, '\0');
    QRandomGenerator rng(7);
    for (auto& c : random)
        c = static_cast<char>(rng.bounded(256));
    const QByteArray good = makeStoredCabinet({ { "a.txt", QByteArray(500, 'a') }, { "b.txt", "b" } });
    QTest::newRow("random bytes") << random;
    QTest::newRow("cut in the header") << good.left(30);
    QTest::newRow("cut in the file entries") << good.left(50);
    QTest::newRow("empty file") << QByteArray();
}

void TestCabView::unreadableCabinets()
{
    QFETCH(QByteArray, bytes);
    const QString good = cabinet("bon.cab", { { "x.txt", "x" } });
    const QString bad = m_dir.filePath("mauvais.cab");
    QVERIFY(writeFile(bad, bytes));

    auto w = makeWindow(good);
    const QString caption = w->windowTitle();
    // As a ZIP archive leaves them: add and delete on.
    w->applyCommandColumn(CommandColumn::Zip);
    QVERIFY(actionEnabled(*w, "mnuAdd"));

    m_ui.clear();
    w->lvwArchive()->clear();
    Module1.CabArchivePath = bad;
    Module1.CabArchiveName = "mauvais.cab";
    QVERIFY(!w->Prepare());
    w->OuvrirCAB();

    const auto messages = m_ui.messages();
    QCOMPARE(messages.size(), size_t(2)); // once by Prepare, once by OuvrirCAB
    for (const auto& m : messages) {
        QCOMPARE(m.text, BadText);
        QCOMPARE(m.title, BadTitle);
        QCOMPARE(m.icon, Icon::Critical);
        QCOMPARE(m.buttons, quill::ui::Buttons::OK);
    }
    QCOMPARE(Module1.ArchiveType, qint16(ArchiveCab));
    QCOMPARE(w->lvwArchive()->rowCount(), 0);
    QVERIFY(!w->lvwArchive()->isHidden());
    // Caption and status bar keep the previous cabinet's texts.
    QCOMPARE(w->windowTitle(), caption);
    QCOMPARE(w->panelText(1), QStringLiteral(" 1 Fichiers "));
    QCOMPARE(w->panelText(2), QStringLiteral("bon.cab :  %1 Octets ").arg(QFileInfo(good).size()));
    // The cabinet commands apply all the same: no add that would overwrite the file.
    QVERIFY(!actionEnabled(*w, "mnuAdd"));
    QVERIFY(!actionEnabled(*w, "mnuDelete"));
}

void TestCabView::rowsFindTheirFilesWhenSorted()
{
    const QString path = cabinet("tri.cab",
        { { "c.txt", QByteArray(30, 'c') }, { "a.txt", QByteArray(200, 'a') }, { "b.txt", QByteArray(1, 'b') },
            { "d.txt", QByteArray(4000, 'd') } });
    auto w = makeWindow();
    ArchiveList* list = w->lvwArchive();
    list->sortByColumn(1); // sorted earlier in the run
    Module1.CabArchivePath = path;
    Module1.CabArchiveName = "tri.cab";
    w->OuvrirCAB();
    QCOMPARE(list->text(0, 1), QStringLiteral("a.txt"));
    for (int round = 0; round < 2; ++round) {
        for (int r = 0; r < list->rowCount(); ++r) {
            const ecFileItem& item = cabview::CabItemForRow(w->archiveContext(), r);
            QCOMPARE(item.CabItemName(), list->text(r, 1));
            QCOMPARE(QString::number(item.CabItemSize()), list->text(r, 2));
        }
        list->sortByColumn(2); // text order of the sizes: another order again
    }

    // Marking the file of the selected row extracts that file, not the one at its place.
    QTemporaryDir out;
    const int row = 0;
    w->ecExtract1()->CabFileList().ClearMarks();
    cabview::CabItemForRow(w->archiveContext(), row).setExtractMark(true);
    w->ecExtract1()->ExtractMarked(out.path());
    const QString name = list->text(row, 1);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList { name });
    QCOMPARE(QFileInfo(out.filePath(name)).size(), list->text(row, 2).toLongLong());

    QVERIFY_THROWS_EXCEPTION(quill::Error, cabview::CabItemForRow(w->archiveContext(), list->rowCount()));
}

void TestCabView::manyFiles()
{
    QList<CabBytesFile> files;
    for (int i = 0; i < 33000; ++i)
        files.append({ "n" + QByteArray::number(i), QByteArray() });
    const QString path = cabinet("beaucoup.cab", files);
    auto w = makeWindow(path);
    QCOMPARE(m_ui.count(ScriptedUi::Kind::MsgBox), 0);
    QCOMPARE(w->lvwArchive()->rowCount(), 33000);
    QCOMPARE(w->panelText(1), QStringLiteral(" 33000 Fichiers "));
    QCOMPARE(cabview::CabItemForRow(w->archiveContext(), 32999).CabItemName(), QStringLiteral("n32999"));
}

QTEST_MAIN(TestCabView)
#include "tst_cabview.moc"
