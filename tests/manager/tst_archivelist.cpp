// The archive list on its own, offscreen: rows from a source whose texts are made when drawn or
// sorted, rows added in a packed block, sorting once per request with the selection following
// its rows, and selections in long lists.

#include "manager/archivelist.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>
#include <QtTest>
#include <atomic>
#include <memory>

namespace
{

// Rows named by number, counting every text asked of it.
class CountingRows : public ArchiveList::RowSource
{
public:
    explicit CountingRows(int rows)
        : rows_(rows)
    {
    }
    int rowCount() const override { return rows_; }
    QString text(int row, int column) const override
    {
        ++asked;
        // Column 1 runs backwards, so that a sort by it reverses the rows; column 2 repeats.
        switch (column) {
        case 1:
            return QStringLiteral("n%1").arg(rows_ - row, 7, 10, QLatin1Char('0'));
        case 2:
            return row % 2 ? QStringLiteral("B") : QStringLiteral("a");
        default:
            return QString();
        }
    }
    qint32 tag(int row) const override { return row + 1; }
    mutable std::atomic<long> asked { 0 };

private:
    int rows_;
};

} // namespace

class TestArchiveList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sourceTextsMadeWhenDrawn();
    void sortAsksEachKeyOnce();
    void sortIsStableAndKeepsSelection();
    void addedRowsKeepTextsAndIcons_data();
    void addedRowsKeepTextsAndIcons();
    void addedRowsJoinSourceRows();
    void selectedRowsOfLongList();
};

// A long listing shown: only the rows on screen are asked for their texts.
void TestArchiveList::sourceTextsMadeWhenDrawn()
{
    ArchiveList list;
    list.setColumnCount(3);
    list.resize(400, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    auto rows = std::make_shared<CountingRows>(200000);
    list.setRowSource(rows);
    QCoreApplication::processEvents();
    list.reportView()->viewport()->repaint();
    QCOMPARE(list.rowCount(), 200000);
    QVERIFY2(rows->asked < 5000, qPrintable(QString::number(rows->asked)));
    QCOMPARE(list.text(199999, 1), QStringLiteral("n0000001"));
    QCOMPARE(list.tag(199999), 200000);
    QCOMPARE(list.rowSource(), rows.get());
}

// A sort asks each row for its key once, and later repaints do not sort again.
void TestArchiveList::sortAsksEachKeyOnce()
{
    ArchiveList list;
    list.setColumnCount(3);
    list.resize(400, 300);
    list.show();
    auto rows = std::make_shared<CountingRows>(100000);
    list.setRowSource(rows);
    QCoreApplication::processEvents();
    const long before = rows->asked;
    list.sortByColumn(1);
    const long sorting = rows->asked - before;
    QVERIFY2(sorting >= 100000 && sorting < 100000 + 5000, qPrintable(QString::number(sorting)));
    QCOMPARE(list.text(0, 1), QStringLiteral("n0000001"));
    QCOMPARE(list.tag(0), 100000);
    const long sorted = rows->asked;
    list.reportView()->viewport()->repaint();
    list.setSelected(5, true);
    QCoreApplication::processEvents();
    QVERIFY(rows->asked - sorted < 5000);
    // A new listing comes sorted the same way, in one sort.
    auto next = std::make_shared<CountingRows>(50000);
    list.setRowSource(next);
    QVERIFY(next->asked < 50000 + 5000);
    QCOMPARE(list.sortColumn(), 1);
    QCOMPARE(list.text(0, 1), QStringLiteral("n0000001"));
}

void TestArchiveList::sortIsStableAndKeepsSelection()
{
    ArchiveList list;
    list.setColumnCount(3);
    list.setRowSource(std::make_shared<CountingRows>(6));
    // Rows 0..5: column 2 is a, B, a, B, a, B.
    list.setSelected(1, true);
    list.setSelected(4, true);
    list.setCurrentRow(4);
    list.sortByColumn(2);
    QStringList order;
    for (int r = 0; r < list.rowCount(); ++r)
        order << list.text(r, 2) + QString::number(list.tag(r));
    // Case does not count, and equal keys keep their order.
    QCOMPARE(order, (QStringList { "a1", "a3", "a5", "B2", "B4", "B6" }));
    QList<qint32> tags;
    for (int r : list.selectedRows())
        tags << list.tag(r);
    QCOMPARE(tags, (QList<qint32> { 5, 2 }));
    QCOMPARE(list.tag(list.selectedItem()), 5);
}

void TestArchiveList::addedRowsKeepTextsAndIcons_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("one text") << QStringList { "seul" };
    QTest::newRow("empty texts between") << QStringList { "a", "", "", "d" };
    QTest::newRow("no texts") << QStringList {};
    QTest::newRow("long and wide") << QStringList { QString(70000, QChar(0x00E9)), QStringLiteral("日本語 ✓") };
}

void TestArchiveList::addedRowsKeepTextsAndIcons()
{
    QFETCH(QStringList, texts);
    ArchiveList list;
    list.setColumnCount(4);
    QPixmap red(8, 8), blue(8, 8);
    red.fill(Qt::red);
    blue.fill(Qt::blue);
    const QIcon icons[2] = { QIcon(red), QIcon(blue) };
    QList<ArchiveList::Row> rows;
    for (int i = 0; i < 100; ++i)
        rows.append({ texts, i * 3, icons[i % 2] });
    list.addRows(rows);
    list.addRow(texts, -7);
    QCOMPARE(list.rowCount(), 101);
    for (int r : { 0, 1, 99, 100 }) {
        for (int c = 1; c <= 5; ++c)
            QCOMPARE(list.text(r, c), c <= texts.size() ? texts.at(c - 1) : QString());
        QCOMPARE(list.tag(r), r == 100 ? -7 : r * 3);
        const QVariant icon = list.reportView()->model()->index(r, 0).data(Qt::DecorationRole);
        QCOMPARE(icon.isValid(), r != 100);
        if (r != 100)
            QCOMPARE(icon.value<QIcon>().cacheKey(), icons[r % 2].cacheKey());
    }
    QCOMPARE(list.rowSource(), nullptr);
}

// Rows added after a source's come after them, and sort among them.
void TestArchiveList::addedRowsJoinSourceRows()
{
    ArchiveList list;
    list.setColumnCount(3);
    list.setRowSource(std::make_shared<CountingRows>(3));
    list.addRow({ QStringLiteral("n0000002x") }, 99);
    QCOMPARE(list.rowCount(), 4);
    QCOMPARE(list.tag(3), 99);
    QCOMPARE(list.rowSource(), nullptr);
    list.sortByColumn(1);
    QCOMPARE(list.text(2, 1), QStringLiteral("n0000002x"));
    list.addRow({ QStringLiteral("n0") }, 100);
    QCOMPARE(list.tag(0), 100);
    list.clear();
    QCOMPARE(list.rowCount(), 0);
    QCOMPARE(list.sortColumn(), 1);
}

void TestArchiveList::selectedRowsOfLongList()
{
    ArchiveList list;
    list.setColumnCount(3);
    list.setRowSource(std::make_shared<CountingRows>(300000));
    list.selectAll();
    QCOMPARE(list.selectedRows().size(), 300000);
    list.clearSelection();
    for (int r : { 299999, 7, 150000 })
        list.setSelected(r, true);
    QCOMPARE(list.selectedRows(), (QList<int> { 7, 150000, 299999 }));
    list.invertSelection();
    QCOMPARE(list.selectedRows().size(), 299997);
    QVERIFY(!list.isSelected(7));
}

QTEST_MAIN(TestArchiveList)
#include "tst_archivelist.moc"
