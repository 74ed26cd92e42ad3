// The delete dialog: its design state, the whole archive (No, Yes, a file that cannot be
// removed), the selected rows with same-named entries in other folders, a typed pattern, and the
// dialog as the window's delete command opens it.

#include "control/quillbox.h"
#include "manager/archivelist.h"
#include "manager/forms.h"
#include "manager/frmarchive.h"
#include "manager/frmdelete.h"
#include "manager/frmprogress.h"
#include "manager/module1.h"
#include "manager/quitgate.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>
#include <memory>

using quill::ui::Answer;
using quill::ui::Buttons;
using quill::ui::Icon;
using quill::ui::ScriptedUi;

class TestFrmDelete : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void designState();
    void wholeArchiveNo();
    void wholeArchiveYes();
    void wholeArchiveCannotBeRemoved();
    void selectedRows_data();
    void selectedRows();
    void typedPattern();
    void fromTheWindowCommand();

private:
    std::unique_ptr<frmArchive> openFixture();
    // Stored names of the archive's entries, in order (read afresh).
    QStringList entryNames() const;
    int rowOf(frmArchive& w, const QString& name, const QString& folder) const;

    PrivateHome home_;
    QTemporaryDir dir_;
    ScriptedUi ui_;
    QString path_;
};

void TestFrmDelete::initTestCase()
{
    QVERIFY(dir_.isValid());
    quill::ui::setCurrent(&ui_);
    path_ = dir_.path() + "/del.zip";
}

void TestFrmDelete::init()
{
    ResetModule1();
    ui_.clear();
    ClearFormShowers();
    quitgate::Reset();
    frmDelete::SetArchiveRemover(nullptr);
}

void TestFrmDelete::cleanup()
{
    frmDelete::SetArchiveRemover(nullptr);
}

std::unique_ptr<frmArchive> TestFrmDelete::openFixture()
{
    // The same base name in three folders, and the pattern characters in a name.
    [&] {
        QVERIFY(MakeZip(path_,
            { { "docs/", {} }, { "docs/a.txt", "docs a" }, { "other/a.txt", "other a" }, { "a.txt", "root a" },
                { "b.txt", "bee" }, { "x[1].txt", "bracket" } }));
    }();
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ZipArchivePath = path_;
    w->OuvrirZIP();
    return w;
}

QStringList TestFrmDelete::entryNames() const
{
    Quillbox box;
    box.setFilename(path_);
    QStringList names;
    for (int i = 1; i <= box.GetEntryNum(); ++i)
        names << QString::fromUtf8(box.GetEntry(i).RawName);
    return names;
}

int TestFrmDelete::rowOf(frmArchive& w, const QString& name, const QString& folder) const
{
    ArchiveList* l = w.lvwArchive();
    for (int r = 0; r < l->rowCount(); ++r)
        if (l->text(r, 1) == name && l->text(r, 6) == folder)
            return r;
    return -1;
}

void TestFrmDelete::designState()
{
    auto w = openFixture();
    frmDelete d(w->archiveContext());
    QCOMPARE(d.windowTitle(), QStringLiteral("Quillpak - Supprimer fichier(s) de l'archive"));
    QCOMPARE(d.fraFiles()->title(), QStringLiteral("Fichiers"));
    QCOMPARE(d.optEntire()->text(), QStringLiteral("&Tous les fichiers"));
    QCOMPARE(d.optSelected()->text(), QStringLiteral("&Fichier(s)  Selectionné(s)"));
    QCOMPARE(d.optFiles()->text(), QStringLiteral("&Filchiers :"));
    QVERIFY(d.optSelected()->isChecked());
    QCOMPARE(d.txtFiles()->text(), QStringLiteral("*.*"));
    QCOMPARE(d.cmdDelete()->text(), QStringLiteral("Suppimer"));
    QCOMPARE(d.cmdDelete()->toolTip(), QStringLiteral("Supprime les fichiers de l'archive"));
    QCOMPARE(d.cmdCancel()->text(), QStringLiteral("Annuler"));
    QCOMPARE(d.cmdCancel()->toolTip(), QStringLiteral("Fermer supprimer fichiers"));
    // Cancel closes without touching the archive.
    d.show();
    d.cmdCancel()->click();
    QVERIFY(!d.isVisible());
    QCOMPARE(entryNames().size(), 6);
}

void TestFrmDelete::wholeArchiveNo()
{
    auto w = openFixture();
    w->lvwArchive()->setSelected(0, true);
    frmDelete d(w->archiveContext());
    d.show();
    d.optEntire()->setChecked(true);
    ui_.answerMsgBox(Answer::No);
    d.cmdDelete_Click();
    QCOMPARE(ui_.messages().size(), size_t(1));
    const auto m = ui_.messages()[0];
    QCOMPARE(m.text, QStringLiteral("Confirmer la suppression ?") + path_);
    QCOMPARE(m.title, QStringLiteral("Suppression de fichier archive"));
    QCOMPARE(m.icon, Icon::Question);
    QCOMPARE(m.buttons, Buttons::YesNo);
    QVERIFY(!d.isVisible());
    QVERIFY(QFile::exists(path_));
    QCOMPARE(entryNames().size(), 6);
    QCOMPARE(w->zipCtl()->Filename(), path_);
    QCOMPARE(w->lvwArchive()->rowCount(), 5);
}

void TestFrmDelete::wholeArchiveYes()
{
    auto w = openFixture();
    const QString neighbour = dir_.path() + "/neighbour.txt";
    QFile n(neighbour);
    QVERIFY(n.open(QIODevice::WriteOnly));
    n.close();
    frmDelete d(w->archiveContext());
    d.optEntire()->setChecked(true);
    ui_.answerMsgBox(Answer::Yes);
    d.cmdDelete_Click();
    QVERIFY(!QFile::exists(path_));
    QVERIFY(QFile::exists(neighbour));
    QVERIFY(w->zipCtl()->Filename().isEmpty());
    QCOMPARE(w->lvwArchive()->rowCount(), 0);
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillpak - "));
    QCOMPARE(w->panelText(1), QStringLiteral("0 fichier(s) "));
    // Add and delete have nothing to work on any more.
    int shown = 0;
    SetFormShower(FormId::frmDelete, [&](const FormRequest&) { ++shown; });
    w->mnuDelete_Click();
    QCOMPARE(shown, 0);
}

void TestFrmDelete::wholeArchiveCannotBeRemoved()
{
    auto w = openFixture();
    int tried = 0;
    frmDelete::SetArchiveRemover([&](const QString& path, QString* why) {
        ++tried;
        [&] { QCOMPARE(path, path_); }();
        *why = QStringLiteral("Opération non permise");
        return false;
    });
    frmDelete d(w->archiveContext());
    d.show();
    d.optEntire()->setChecked(true);
    ui_.answerMsgBox(Answer::Yes);
    d.cmdDelete_Click();
    QCOMPARE(tried, 1);
    const auto m = ui_.messages();
    QCOMPARE(m.size(), size_t(2));
    QCOMPARE(m[1].icon, Icon::Exclamation);
    QVERIFY(m[1].text.contains(path_));
    QVERIFY(m[1].text.contains(QStringLiteral("Opération non permise")));
    QVERIFY(!d.isVisible());
    // The archive stays open and listed.
    QVERIFY(QFile::exists(path_));
    QCOMPARE(w->zipCtl()->Filename(), path_);
    QCOMPARE(w->lvwArchive()->rowCount(), 5);
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillpak - ") + path_);
}

void TestFrmDelete::selectedRows_data()
{
    QTest::addColumn<QStringList>("select"); // "folder|name" of the rows to select
    QTest::addColumn<QStringList>("left");
    const QStringList all { "docs/", "docs/a.txt", "other/a.txt", "a.txt", "b.txt", "x[1].txt" };
    QTest::newRow("none") << QStringList() << all;
    QTest::newRow("a.txt in a folder") << QStringList { "docs/|a.txt" }
                                       << QStringList { "docs/", "other/a.txt", "a.txt", "b.txt", "x[1].txt" };
    QTest::newRow("a.txt at the root") << QStringList { "|a.txt" }
                                       << QStringList { "docs/", "docs/a.txt", "other/a.txt", "b.txt", "x[1].txt" };
    QTest::newRow("pattern characters") << QStringList { "|x[1].txt" }
                                        << QStringList { "docs/", "docs/a.txt", "other/a.txt", "a.txt", "b.txt" };
    QTest::newRow("two rows") << QStringList { "other/|a.txt", "|b.txt" }
                              << QStringList { "docs/", "docs/a.txt", "a.txt", "x[1].txt" };
}

void TestFrmDelete::selectedRows()
{
    QFETCH(QStringList, select);
    QFETCH(QStringList, left);
    auto w = openFixture();
    // Sorted by name: rows and entry indexes differ.
    w->lvwArchive_ColumnClick(1);
    for (const QString& s : select) {
        const int row = rowOf(*w, s.section('|', 1), s.section('|', 0, 0));
        QVERIFY(row >= 0);
        w->lvwArchive()->setSelected(row, true);
    }
    QStringList progress;
    connect(w->zipCtl(), &Quillbox::OnDeleteProgress, this,
        [&](qint16, const QString&) { progress << frmProgress::current()->lblWorking()->text(); });
    frmDelete d(w->archiveContext());
    d.show();
    QVERIFY(d.optSelected()->isChecked());
    d.cmdDelete_Click();
    QVERIFY(!d.isVisible());
    QCOMPARE(entryNames(), left);
    QCOMPARE(progress.size(), select.size());
    QVERIFY(!frmProgress::current());
    QCOMPARE(w->lvwArchive()->rowCount(), int(left.size()) - 1);
}

void TestFrmDelete::typedPattern()
{
    auto w = openFixture();
    // A typed pattern keeps matching base names in every folder, without regard to case.
    frmDelete d(w->archiveContext());
    d.optFiles()->setChecked(true);
    d.txtFiles()->setText(QStringLiteral("A.TXT"));
    d.cmdDelete_Click();
    QCOMPARE(entryNames(), (QStringList { "docs/", "b.txt", "x[1].txt" }));
    QCOMPARE(w->lvwArchive()->rowCount(), 2);
    QCOMPARE(w->panelText(1), QStringLiteral("2 fichier(s) "));

    // A pattern that matches nothing changes nothing.
    frmDelete again(w->archiveContext());
    again.optFiles()->setChecked(true);
    again.txtFiles()->setText(QStringLiteral("*.doc"));
    again.cmdDelete_Click();
    QCOMPARE(entryNames().size(), 3);
    QVERIFY(ui_.messages().empty());
}

void TestFrmDelete::fromTheWindowCommand()
{
    // The delete command of the window: the registered dialog works on that window's archive
    // and selected row, and the list follows.
    RegisterForms();
    auto w = openFixture();
    const int row = rowOf(*w, "a.txt", "other/");
    QVERIFY(row >= 0);
    w->lvwArchive()->setSelected(row, true);
    bool seen = false;
    QObject scope; // the timer goes with the test if no dialog shows
    QTimer::singleShot(0, &scope, [&] {
        auto* d = qobject_cast<frmDelete*>(QApplication::activeModalWidget());
        QVERIFY(d);
        seen = true;
        QVERIFY(d->optSelected()->isChecked());
        d->cmdDelete()->click();
    });
    w->mnuDelete_Click();
    QVERIFY(seen);
    QCOMPARE(entryNames(), (QStringList { "docs/", "docs/a.txt", "a.txt", "b.txt", "x[1].txt" }));
    QCOMPARE(w->lvwArchive()->rowCount(), 4);
    QVERIFY(ui_.messages().empty());
}

QTEST_MAIN(TestFrmDelete)
#include "tst_frmdelete.moc"
