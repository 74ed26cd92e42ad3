// The entry properties dialog: its texts for stored, grown, empty and large entries, CRC and date
// values in French, and nothing at all without a selected row.

#include "control/quillbox.h"
#include "craftedzip.h"
#include "manager/archivelist.h"
#include "manager/forms.h"
#include "manager/frmarchive.h"
#include "manager/frmproperties.h"
#include "manager/module1.h"
#include "platform/ui/scriptedui.h"
#include "testenv.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QtTest>
#include <memory>

class TestFrmProperties : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void texts_data();
    void texts();
    void selectedRowByTag();
    void noSelectedRowDoesNothing();
    void fromTheWindowCommand();

private:
    std::unique_ptr<frmArchive> open(const QList<CraftedEntry>& entries);

    PrivateHome home_;
    QTemporaryDir dir_;
    quill::ui::ScriptedUi ui_;
};

void TestFrmProperties::initTestCase()
{
    QVERIFY(dir_.isValid());
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    quill::ui::setCurrent(&ui_);
}

void TestFrmProperties::init()
{
    ResetModule1();
    ClearFormShowers();
    RegisterForms();
}

std::unique_ptr<frmArchive> TestFrmProperties::open(const QList<CraftedEntry>& entries)
{
    const QString path = dir_.path() + "/p.zip";
    [&] { QVERIFY(writeCrafted(path, entries)); }();
    auto w = std::make_unique<frmArchive>();
    w->Form_Load(QString());
    Module1.ZipArchivePath = path;
    w->OuvrirZIP();
    return w;
}

void TestFrmProperties::texts_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<quint32>("size");
    QTest::addColumn<quint32>("packed");
    QTest::addColumn<quint32>("crc");
    QTest::addColumn<quint16>("date");
    QTest::addColumn<quint16>("time");
    QTest::addColumn<QStringList>("expected"); // name, size, packed, ratio, date, path, CRC
    const QLocale fr;
    const quint16 xmas = (26 << 9) | (12 << 5) | 25;
    const quint16 afternoon = (13 << 11) | (45 << 5) | 15;
    QTest::newRow("stored") << QByteArray("readme.txt") << 100u << 100u << 0xABCDu << xmas << afternoon
                            << QStringList { "readme.txt", "100 Octets", "100 Octets", "0%", "25/12/2006 13:45:30", "",
                                   "ABCD" };
    QTest::newRow("grown") << QByteArray("Docs/Sub/File.TXT") << 100u << 120u << 0xFFFFFFFFu << xmas << afternoon
                           << QStringList { "File.TXT", "100 Octets", "120 Octets", "-20%", "25/12/2006 13:45:30",
                                  "docs/sub/", "FFFFFFFF" };
    QTest::newRow("empty") << QByteArray("empty.dat") << 0u << 0u << 0u << xmas << quint16(0)
                           << QStringList { "empty.dat", " Octets", " Octets", "0%", "25/12/2006", "", "0" };
    QTest::newRow("half to even up") << QByteArray("e.bin") << 8u << 1u << 0x80000000u << xmas << afternoon
                                     << QStringList { "e.bin", "8 Octets", "1 Octets", "88%", "25/12/2006 13:45:30", "",
                                            "80000000" };
    QTest::newRow("half to even down") << QByteArray("f.bin") << 8u << 3u << 1u << xmas << afternoon
                                       << QStringList { "f.bin", "8 Octets", "3 Octets", "62%", "25/12/2006 13:45:30",
                                              "", "1" };
    QTest::newRow("thousands") << QByteArray("big.bin") << 1234567u << 1000u << 0x0BADF00Du << xmas << afternoon
                               << QStringList { "big.bin", fr.toString(1234567) + " Octets",
                                      fr.toString(1000) + " Octets", "100%", "25/12/2006 13:45:30", "", "BADF00D" };
    // 3 GiB: shown as its real, unsigned size.
    QTest::newRow("3 GiB") << QByteArray("huge.iso") << 0xC0000000u << 16u << 0x12345678u << xmas << afternoon
                           << QStringList { "huge.iso", fr.toString(qulonglong(0xC0000000u)) + " Octets", "16 Octets",
                                  "100%", "25/12/2006 13:45:30", "", "12345678" };
    // Far past -32768 per cent: the real value, not a wrapped one.
    QTest::newRow("ratio below 16 bits") << QByteArray("tiny") << 1u << 400u << 2u << xmas << afternoon
                                         << QStringList { "tiny", "1 Octets", "400 Octets", "-39900%",
                                                "25/12/2006 13:45:30", "", "2" };
}

void TestFrmProperties::texts()
{
    QFETCH(QByteArray, name);
    QFETCH(quint32, size);
    QFETCH(quint32, packed);
    QFETCH(quint32, crc);
    QFETCH(quint16, date);
    QFETCH(quint16, time);
    QFETCH(QStringList, expected);
    auto w = open({ { name, size, packed, crc, date, time } });
    QCOMPARE(w->lvwArchive()->rowCount(), 1);
    w->lvwArchive()->setSelected(0, true);
    frmProperties d(w->archiveContext());
    QVERIFY(d.Form_Load());
    QCOMPARE(d.windowTitle(), QStringLiteral("Quillpak - Propriétés du fichier"));
    const QLabel* values[] = { d.lblFilename(), d.lblSize(), d.lblCompressed(), d.lblCompRatio(), d.lblDate(),
        d.lblFilePath(), d.lblHexCRC() };
    for (int i = 0; i < 7; ++i)
        QCOMPARE(values[i]->text(), expected[i]);
}

void TestFrmProperties::selectedRowByTag()
{
    // A folder entry first, then rows sorted by name: the row's tag picks the entry.
    auto w = open({ { "dir/", 0, 0 }, { "dir/zz.txt", 10, 10 }, { "aa.txt", 20, 20 } });
    w->lvwArchive_ColumnClick(1);
    QCOMPARE(w->lvwArchive()->text(0, 1), QStringLiteral("aa.txt"));
    QCOMPARE(w->lvwArchive()->tag(0), 3);
    w->lvwArchive()->setSelected(1, true);
    frmProperties d(w->archiveContext());
    QVERIFY(d.Form_Load());
    QCOMPARE(d.lblFilename()->text(), QStringLiteral("zz.txt"));
    QCOMPARE(d.lblFilePath()->text(), QStringLiteral("dir/"));

    // The right-clicked row of a multiple selection is the one shown.
    w->lvwArchive()->selectAll();
    w->lvwArchive_MouseDown(Qt::RightButton, 0, QPoint());
    frmProperties d2(w->archiveContext());
    QVERIFY(d2.Form_Load());
    QCOMPARE(d2.lblFilename()->text(), QStringLiteral("aa.txt"));
    QCOMPARE(d2.parentWidget(), w.get());
}

void TestFrmProperties::noSelectedRowDoesNothing()
{
    auto w = open({ { "a.txt", 5, 5 } });
    w->lvwArchive()->clearSelection();
    bool shown = false;
    // Would close a dialog shown by mistake, so that the test cannot hang. Bound to this test's
    // scope: when no dialog runs an event loop, it must not fire later, in another test.
    QObject scope;
    QTimer::singleShot(0, &scope, [&] {
        if (QWidget* m = QApplication::activeModalWidget()) {
            shown = true;
            m->close();
        }
    });
    w->mnuPopupProperties_Click();
    QVERIFY(!shown);
    QVERIFY(ui_.messages().empty());
    QVERIFY(!w->findChild<frmProperties*>());
}

void TestFrmProperties::fromTheWindowCommand()
{
    // The properties command of the window: the registered dialog shows that window's selected
    // row, owned by the window.
    auto w = open({ { "dir/one.txt", 10, 10 }, { "two.txt", 20, 20 } });
    w->lvwArchive()->setSelected(1, true);
    QString shown;
    QWidget* owner = nullptr;
    QObject scope; // the timer goes with the test if no dialog shows
    QTimer::singleShot(0, &scope, [&] {
        auto* d = qobject_cast<frmProperties*>(QApplication::activeModalWidget());
        if (!d)
            return;
        shown = d->lblFilename()->text();
        owner = d->parentWidget();
        d->close();
    });
    w->mnuPopupProperties_Click();
    QCOMPARE(shown, w->lvwArchive()->text(1, 1));
    QCOMPARE(owner, static_cast<QWidget*>(w.get()));
}

QTEST_MAIN(TestFrmProperties)
#include "tst_frmproperties.moc"
