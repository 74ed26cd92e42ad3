// The archive list on its own, offscreen: rows from a source whose texts are made when drawn or
// sorted, rows added in a packed block, sorting once per request with the selection following
// its rows, long sorts that let the window run and give way to a newer change, and selections
// in long lists, and the report view driven as a user does, with keys and clicks.

#include "manager/archivelist.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <numeric>
#include <vector>

namespace
{

// Keeps the thread busy for two microseconds: a row text that costs what a real archive's does,
// so that a sort of a few hundred thousand rows lasts long enough to let the window run on any
// machine.
void costlyText()
{
    QElapsedTimer spent;
    spent.start();
    while (spent.nsecsElapsed() < 2000) { }
}

// Rows named by number, counting every text asked of it.
class CountingRows : public ArchiveList::RowSource
{
public:
    explicit CountingRows(int rows, bool costly = false)
        : rows_(rows)
        , costly_(costly)
    {
    }
    int rowCount() const override { return rows_; }
    QString text(int row, int column) const override
    {
        ++asked;
        if (costly_)
            costlyText();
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
    bool costly_;
};

// The text of a column (1 to 3) of the entry numbered n: names in mixed case and scripts that
// often sort equal (the same name in another case, or twice; letters outside the first plane, a
// lone half of a surrogate pair; letters whose case folding crosses the 256th unit), a column of
// a few values only, and numbers compared as text with some empty.
QString cell(int n, int column)
{
    const quint32 h = quint32(n) * 2654435761u;
    switch (column) {
    case 1: {
        // The micro sign folds to a letter beyond the first 256, and a capital letter beyond them
        // folds to a letter within them.
        static const char* const stems[] = { "fichier", "Fichier", "FICHIER", "éclair", "Éclair", "zèbre", "日本", "a",
            "\U00010400z", "\U00010428", "\uFF21", "\uFF41", "µ", "\u039C", "\u03BC", "ÿ", "\u0178" };
        constexpr quint32 count = std::size(stems) + 1;
        const QString stem
            = h % count == count - 1 ? QString(QChar(0xD801)) + QLatin1Char('b') : QString::fromUtf8(stems[h % count]);
        return stem + QString::number((h >> 8) % 2000);
    }
    case 2: {
        static const char* const values[] = { "a", "B", "b", "A", "" };
        return QString::fromUtf8(values[(h >> 3) % 5]);
    }
    case 3:
        return h % 7 == 0 ? QString() : QString::number((h >> 4) % 100000);
    default:
        return QString();
    }
}

// Rows showing the entries numbered in a list, each tagged with its number.
class EntryRows : public ArchiveList::RowSource
{
public:
    explicit EntryRows(std::vector<int> entries, bool costly)
        : entries_(std::move(entries))
        , costly_(costly)
    {
    }
    int rowCount() const override { return int(entries_.size()); }
    QString text(int row, int column) const override
    {
        if (costly_)
            costlyText();
        return cell(entries_[size_t(row)], column);
    }
    qint32 tag(int row) const override { return entries_[size_t(row)]; }
    const std::vector<int>& entries() const { return entries_; }

private:
    std::vector<int> entries_;
    bool costly_;
};

std::shared_ptr<EntryRows> entryRows(int first, int count, bool costly = false)
{
    std::vector<int> entries(size_t(std::max(count, 0)));
    std::iota(entries.begin(), entries.end(), first);
    return std::make_shared<EntryRows>(std::move(entries), costly);
}

// The tags of entries in the order a sort by the column must give: ascending text without
// regard to case, equal texts in the order they came.
QList<qint32> sortedTags(const std::vector<int>& entries, int column)
{
    std::vector<std::pair<QString, int>> keyed;
    keyed.reserve(entries.size());
    for (int n : entries)
        keyed.emplace_back(cell(n, column), n);
    std::stable_sort(keyed.begin(), keyed.end(),
        [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
    QList<qint32> tags;
    tags.reserve(qsizetype(keyed.size()));
    for (const auto& k : keyed)
        tags << k.second;
    return tags;
}

QList<qint32> shownTags(const ArchiveList& list)
{
    QList<qint32> tags;
    for (int r = 0; r < list.rowCount(); ++r)
        tags << list.tag(r);
    return tags;
}

QList<int> span(int first, int last)
{
    QList<int> rows;
    for (int r = first; r <= last; ++r)
        rows << r;
    return rows;
}

// Keys typed to whatever has the focus, one after the other: "Shift+Down Down Ctrl+End".
void type(const QString& keys)
{
    for (const QString& key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QKeyCombination combination = QKeySequence(key)[0];
        QTest::keyClick(QApplication::focusWidget(), combination.key(), combination.keyboardModifiers());
    }
}

// A list in a window of its own above a line edit (where Tab goes), shown and active, its report
// view holding the focus; the rows of a source, some selected, one current.
class ShownList
{
public:
    explicit ShownList(int rows)
    {
        auto* layout = new QVBoxLayout(&window);
        list = new ArchiveList(&window);
        after = new QLineEdit(&window);
        layout->addWidget(list);
        layout->addWidget(after);
        list->setColumnCount(3);
        list->setRowSource(std::make_shared<CountingRows>(rows));
        window.resize(400, 300);
        window.show();
    }
    // False when the window could not take the focus.
    bool focus()
    {
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        view()->setFocus();
        return QApplication::focusWidget() == view();
    }
    void start(int current, const QList<int>& selected)
    {
        for (int r : selected)
            list->setSelected(r, true);
        if (current >= 0)
            list->setCurrentRow(current);
    }
    ReportView* view() const { return list->reportView(); }
    int currentRow() const { return view()->currentIndex().row(); }
    // The whole row shows in the viewport.
    bool inView(int row) const
    {
        const QRect shown = view()->viewport()->rect();
        const QRect cell = view()->visualRect(view()->model()->index(row, 0));
        return cell.top() >= shown.top() && cell.bottom() <= shown.bottom();
    }
    int rowsPerPage() const { return view()->viewport()->height() / view()->rowHeight(0); }

    QWidget window;
    ArchiveList* list;
    QLineEdit* after;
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
    void sortAfterChangeEqualsFullSort_data();
    void sortAfterChangeEqualsFullSort();
    void windowRunsDuringLongSort_data();
    void windowRunsDuringLongSort();
    void changeDuringSortLeavesNewestRowsSorted_data();
    void changeDuringSortLeavesNewestRowsSorted();
    void listGoneDuringSort_data();
    void listGoneDuringSort();
    void selectedRowsOfLongList();
    void inputDuringLongSortIsDropped_data();
    void inputDuringLongSortIsDropped();
    void dialogOpenedDuringLongSortTakesInput();
    void keysMoveBetweenRows_data();
    void keysMoveBetweenRows();
    void pageKeysMoveByWhatShows();
    void leftRightScrollTheColumns();
    void tabLeavesTheList();
    void clicksTakeWholeRows();
    void focusFrameGoesRoundTheRow();
    void headerClickAsksForSort();
    void rowsFitTheFont();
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
    // Kept as given, also a half of a surrogate pair that no encoding would carry.
    QTest::newRow("lone surrogate") << QStringList { QString(QChar(0xD800)) + QStringLiteral("x"),
        QStringLiteral("ÿ") };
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

// A sorted list given new rows (an archive read again after a change) shows them in the order a
// full sort gives, for short lists sorted at once and long ones sorted aside.
void TestArchiveList::sortAfterChangeEqualsFullSort_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("firstAfter"); // the new rows: entries firstAfter .. firstAfter + after - 1
    QTest::addColumn<int>("after");
    QTest::newRow("names, one row gone") << 1 << 30000 << 1 << 29999;
    QTest::newRow("names, rows added") << 1 << 30000 << 0 << 30010;
    QTest::newRow("few values, all ties") << 2 << 30000 << 0 << 30000;
    QTest::newRow("numbers as text, empty ones") << 3 << 20000 << 5 << 20000;
    QTest::newRow("short list") << 1 << 6 << 0 << 5;
    QTest::newRow("to one row") << 2 << 30000 << 7 << 1;
    QTest::newRow("to no row") << 3 << 30000 << 0 << 0;
    QTest::newRow("from no row") << 2 << 0 << 0 << 8000;
}

void TestArchiveList::sortAfterChangeEqualsFullSort()
{
    QFETCH(int, column);
    QFETCH(int, before);
    QFETCH(int, firstAfter);
    QFETCH(int, after);
    ArchiveList list;
    list.setColumnCount(3);
    list.resize(400, 300);
    list.show();
    list.setRowSource(entryRows(0, before));
    list.sortByColumn(column);
    const auto rows = entryRows(firstAfter, after);
    list.setRowSource(rows);
    QCOMPARE(list.sortColumn(), column);
    QCOMPARE(list.rowSource(), rows.get());
    QCOMPARE(shownTags(list), sortedTags(rows->entries(), column));
    // A click on another column's header orders the same rows again.
    const int other = column % 3 + 1;
    list.sortByColumn(other);
    QCOMPARE(shownTags(list), sortedTags(rows->entries(), other));
}

// While a long list is sorted the window's timers run, and the list shows either the rows it
// showed (a click on a header) or the new rows in their source's order, never a mix.
void TestArchiveList::windowRunsDuringLongSort_data()
{
    QTest::addColumn<bool>("newRows");
    QTest::newRow("click on a header") << false;
    QTest::newRow("new rows of a sorted list") << true;
}

void TestArchiveList::windowRunsDuringLongSort()
{
    QFETCH(bool, newRows);
    constexpr int count = 300000;
    ArchiveList list;
    list.setColumnCount(3);
    list.resize(400, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    if (newRows) {
        list.setRowSource(std::make_shared<CountingRows>(10));
        list.sortByColumn(1);
    } else {
        list.setRowSource(std::make_shared<CountingRows>(count, true));
    }
    int ticks = 0;
    QStringList seen;
    QTimer ticker;
    ticker.setInterval(0);
    connect(&ticker, &QTimer::timeout, &list, [&] {
        ++ticks;
        // CountingRows in its own order: tags 1, 2, 3…; sorted by column 1: count, count - 1…
        const QString shown = QStringLiteral("%1 rows, %2 %3").arg(list.rowCount()).arg(list.tag(0)).arg(list.tag(1));
        if (!seen.contains(shown))
            seen << shown;
    });
    ticker.start();
    if (newRows)
        list.setRowSource(std::make_shared<CountingRows>(count, true));
    else
        list.sortByColumn(1);
    ticker.stop();
    QVERIFY2(ticks > 0, "the sort held the window's thread from start to end");
    QCOMPARE(seen, QStringList { QStringLiteral("300000 rows, 1 2") });
    QCOMPARE(list.tag(0), count);
    QCOMPARE(list.tag(count - 1), 1);
    QCOMPARE(list.text(0, 1), QStringLiteral("n0000001"));
}

// A change made while a long sort runs (from the window's own events) takes its place: the list
// ends with the newest rows, in the newest sort's order.
void TestArchiveList::changeDuringSortLeavesNewestRowsSorted_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("whileNewRows"); // the sort of new rows, else of a header click
    for (bool whileNewRows : { false, true }) {
        const char* during = whileNewRows ? "new rows" : "header click";
        QTest::addRow("new rows, during %s", during) << QStringLiteral("rows") << whileNewRows;
        QTest::addRow("another column, during %s", during) << QStringLiteral("column") << whileNewRows;
        QTest::addRow("a row added, during %s", during) << QStringLiteral("add") << whileNewRows;
        QTest::addRow("cleared, during %s", during) << QStringLiteral("clear") << whileNewRows;
    }
}

void TestArchiveList::changeDuringSortLeavesNewestRowsSorted()
{
    QFETCH(QString, change);
    QFETCH(bool, whileNewRows);
    constexpr int count = 150000;
    ArchiveList list;
    list.setColumnCount(3);
    list.resize(400, 300);
    list.show();
    list.setRowSource(entryRows(0, whileNewRows ? 10 : count, true));
    if (whileNewRows)
        list.sortByColumn(1);
    const auto newest = entryRows(7, 20000);
    bool sorting = true;
    bool changedWhileSorting = false;
    QTimer::singleShot(0, &list, [&] {
        changedWhileSorting = sorting;
        if (change == QLatin1String("rows"))
            list.setRowSource(newest);
        else if (change == QLatin1String("column"))
            list.sortByColumn(2);
        else if (change == QLatin1String("add"))
            list.addRow({ QStringLiteral("0"), QStringLiteral("zz"), QString() }, -1);
        else
            list.clear();
    });
    if (whileNewRows)
        list.setRowSource(entryRows(0, count, true));
    else
        list.sortByColumn(1);
    sorting = false;
    QVERIFY(changedWhileSorting);
    QCoreApplication::processEvents();
    QList<qint32> expected;
    if (change == QLatin1String("rows")) {
        QCOMPARE(list.sortColumn(), 1);
        expected = sortedTags(newest->entries(), 1);
    } else if (change == QLatin1String("column")) {
        QCOMPARE(list.sortColumn(), 2);
        QCOMPARE(list.reportView()->horizontalHeader()->sortIndicatorSection(), 1);
        std::vector<int> all(count);
        std::iota(all.begin(), all.end(), 0);
        expected = sortedTags(all, 2);
    } else if (change == QLatin1String("add")) {
        // "0" comes before every name; the row added comes after the source's rows inside.
        QCOMPARE(list.sortColumn(), 1);
        QCOMPARE(list.rowCount(), count + 1);
        QCOMPARE(list.tag(0), -1);
        std::vector<int> all(count);
        std::iota(all.begin(), all.end(), 0);
        expected = QList<qint32> { -1 } + sortedTags(all, 1);
    } else {
        QCOMPARE(list.sortColumn(), 1);
    }
    QCOMPARE(shownTags(list), expected);
}

// The list destroyed (its window closed) while it sorts: the sort ends without touching it.
void TestArchiveList::listGoneDuringSort_data()
{
    QTest::addColumn<QString>("sort");
    QTest::newRow("click on a header") << QStringLiteral("header");
    QTest::newRow("new rows of a sorted list") << QStringLiteral("rows");
    QTest::newRow("rows added to a sorted list") << QStringLiteral("add");
}

void TestArchiveList::listGoneDuringSort()
{
    QFETCH(QString, sort);
    constexpr int count = 150000;
    auto* window = new QWidget;
    auto* list = new ArchiveList(window);
    QPointer<ArchiveList> alive(list);
    list->setColumnCount(3);
    window->resize(400, 300);
    window->show();
    list->setRowSource(std::make_shared<CountingRows>(sort == QLatin1String("rows") ? 5 : count, true));
    if (sort != QLatin1String("header"))
        list->sortByColumn(2);
    // Closed at the sort's first turn of the event loop.
    auto closeWindow = [window] { QTimer::singleShot(0, qApp, [window] { delete window; }); };
    if (sort == QLatin1String("header")) {
        closeWindow();
        list->sortByColumn(1);
    } else if (sort == QLatin1String("rows")) {
        closeWindow();
        list->setRowSource(std::make_shared<CountingRows>(count, true));
    } else {
        list->addRow({ QStringLiteral("x"), QStringLiteral("a") });
        closeWindow(); // after the sort the added row asks for, once the loop runs
        QCoreApplication::processEvents();
    }
    QVERIFY(alive.isNull());
    QCoreApplication::processEvents();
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

// Clicks and keys given while a long sort runs aimed at rows that are about to move: none of them
// reaches the rows once the sort is done, and the list takes input again afterwards.
void TestArchiveList::inputDuringLongSortIsDropped_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("newRows"); // the sort of new rows, else of a header click
    for (bool newRows : { false, true }) {
        const char* during = newRows ? "new rows" : "header click";
        QTest::addRow("click on a row, during %s", during) << QStringLiteral("click") << newRows;
        QTest::addRow("double click on a row, during %s", during) << QStringLiteral("double") << newRows;
        QTest::addRow("keys to the list, during %s", during) << QStringLiteral("keys") << newRows;
    }
}

void TestArchiveList::inputDuringLongSortIsDropped()
{
    QFETCH(QString, input);
    QFETCH(bool, newRows);
    constexpr int count = 150000;
    ArchiveList list;
    list.setColumnCount(3);
    list.resize(400, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.setRowSource(std::make_shared<CountingRows>(newRows ? 10 : count, true));
    if (newRows)
        list.sortByColumn(1);
    ReportView* view = list.reportView();
    list.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&list));
    view->setFocus();
    QCOMPARE(QApplication::focusWidget(), view);
    int doubleClicks = 0;
    connect(&list, &ArchiveList::rowDoubleClicked, &list, [&] { ++doubleClicks; });
    int sent = 0;
    QTimer::singleShot(0, &list, [&] {
        // The third row as it shows now, where the pointer is.
        const QPoint at = view->visualRect(view->model()->index(2, 0)).center();
        if (input == QLatin1String("click"))
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        else if (input == QLatin1String("double")) {
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
        } else {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        }
        ++sent;
    });
    if (newRows)
        list.setRowSource(std::make_shared<CountingRows>(count, true));
    else
        list.sortByColumn(1);
    QCOMPARE(sent, 1); // given while the sort ran
    QCoreApplication::processEvents();
    QCOMPARE(list.selectedRows(), QList<int>());
    QCOMPARE(doubleClicks, 0);
    QCOMPARE(view->currentIndex().row(), -1);
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    // Input given once the sort is done reaches its row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(view->model()->index(2, 0)).center());
    QCOMPARE(list.selectedRows(), QList<int> { 2 });
    QCOMPARE(list.tag(2), count - 2);
}

// A dialog that a timer opens while a long sort runs waits for its answer: a click on its button
// reaches it, though input to the list is dropped meanwhile.
void TestArchiveList::dialogOpenedDuringLongSortTakesInput()
{
    ArchiveList list;
    list.setColumnCount(3);
    list.resize(400, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.setRowSource(std::make_shared<CountingRows>(150000, true));
    int answer = -1;
    QTimer::singleShot(0, &list, [&] {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Question"), QStringLiteral("Continuer ?"),
            QMessageBox::Yes | QMessageBox::No, &list);
        QTimer::singleShot(0, &box, [&] { QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton); });
        // Never left waiting: a box the click missed is closed with No.
        QTimer::singleShot(5000, &box, [&] { box.done(QMessageBox::No); });
        answer = box.exec();
    });
    list.sortByColumn(1);
    QCOMPARE(answer, int(QMessageBox::Yes));
    QCOMPARE(list.tag(0), 150000);
}

// The keys of a list of rows, each row taken whole: the current row moves and the selection
// follows it, widens with Shift or stays with Ctrl; the current row always shows.
void TestArchiveList::keysMoveBetweenRows_data()
{
    QTest::addColumn<int>("current"); // -1: none set
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("currentAfter");
    QTest::addColumn<QList<int>>("selectedAfter");
    // 200 rows.
    // The focus makes the first row current, selecting nothing.
    QTest::newRow("Down from the row the focus made current") << -1 << QList<int>() << "Down" << 1 << QList<int> { 1 };
    QTest::newRow("Down") << 5 << QList<int> { 5 } << "Down" << 6 << QList<int> { 6 };
    QTest::newRow("Up") << 5 << QList<int> { 5 } << "Up" << 4 << QList<int> { 4 };
    QTest::newRow("Up on the first row") << 0 << QList<int> { 0 } << "Up" << 0 << QList<int> { 0 };
    QTest::newRow("Down on the last row") << 199 << QList<int> { 199 } << "Down" << 199 << QList<int> { 199 };
    QTest::newRow("Shift+Down widens") << 5 << QList<int> { 5 } << "Shift+Down Shift+Down" << 7 << span(5, 7);
    QTest::newRow("Shift+Up after Shift+Down narrows")
        << 5 << QList<int> { 5 } << "Shift+Down Shift+Down Shift+Up" << 6 << span(5, 6);
    QTest::newRow("Down after Shift+Down drops the others")
        << 5 << QList<int> { 5 } << "Shift+Down Down" << 7 << QList<int> { 7 };
    QTest::newRow("End") << 5 << QList<int> { 5 } << "End" << 199 << QList<int> { 199 };
    QTest::newRow("Home") << 150 << QList<int> { 150 } << "Home" << 0 << QList<int> { 0 };
    QTest::newRow("End from the row the focus made current")
        << -1 << QList<int>() << "End" << 199 << QList<int> { 199 };
    QTest::newRow("Shift+End") << 195 << QList<int> { 195 } << "Shift+End" << 199 << span(195, 199);
    QTest::newRow("Shift+Home") << 3 << QList<int> { 3 } << "Shift+Home" << 0 << span(0, 3);
    QTest::newRow("Ctrl+End moves without selecting") << 5 << QList<int> { 5 } << "Ctrl+End" << 199 << QList<int> { 5 };
    QTest::newRow("Ctrl+Home moves without selecting")
        << 150 << QList<int> { 150 } << "Ctrl+Home" << 0 << QList<int> { 150 };
    QTest::newRow("Ctrl+Down and Ctrl+Space add a row")
        << 5 << QList<int> { 5 } << "Ctrl+Down Ctrl+Down Ctrl+Space" << 7 << QList<int> { 5, 7 };
    QTest::newRow("Ctrl+A") << 5 << QList<int> { 5 } << "Ctrl+A" << 5 << span(0, 199);
}

void TestArchiveList::keysMoveBetweenRows()
{
    QFETCH(int, current);
    QFETCH(QList<int>, selected);
    QFETCH(QString, keys);
    QFETCH(int, currentAfter);
    QFETCH(QList<int>, selectedAfter);
    ShownList shown(200);
    QVERIFY(shown.focus());
    shown.start(current, selected);
    type(keys);
    QCOMPARE(shown.currentRow(), currentAfter);
    QCOMPARE(shown.list->selectedRows(), selectedAfter);
    if (currentAfter >= 0) {
        QCOMPARE(shown.view()->currentIndex().column(), 0);
        QVERIFY(shown.inView(currentAfter));
    }
    QCOMPARE(QApplication::focusWidget(), shown.view());
}

// Page Down and Page Up move by the rows that show, and the row they reach shows.
void TestArchiveList::pageKeysMoveByWhatShows()
{
    ShownList shown(200);
    QVERIFY(shown.focus());
    shown.start(0, { 0 });
    const int page = shown.rowsPerPage();
    QVERIFY2(page > 3 && page < 100, qPrintable(QString::number(page)));
    type(QStringLiteral("PgDown"));
    const int down = shown.currentRow();
    QVERIFY2(down >= page - 2 && down <= page, qPrintable(QStringLiteral("%1 of %2").arg(down).arg(page)));
    QVERIFY(shown.inView(down));
    QCOMPARE(shown.list->selectedRows(), QList<int> { down });
    type(QStringLiteral("PgDown"));
    const int further = shown.currentRow();
    QVERIFY2(further >= down + page - 2 && further <= down + page, qPrintable(QString::number(further)));
    QVERIFY(shown.inView(further));
    QVERIFY(!shown.inView(0));
    type(QStringLiteral("PgUp PgUp"));
    QCOMPARE(shown.currentRow(), 0);
    QVERIFY(shown.inView(0));
    type(QStringLiteral("Shift+PgDown"));
    QCOMPARE(shown.list->selectedRows(), span(0, down));
}

// Left and Right scroll the columns of a list wider than its window, neither moving the current
// row nor changing the selection; moving through the rows afterwards keeps the columns scrolled.
void TestArchiveList::leftRightScrollTheColumns()
{
    ShownList shown(200);
    for (int c = 1; c <= 3; ++c)
        shown.list->setColumnWidth(c, 6000);
    QVERIFY(shown.focus());
    shown.start(5, { 5 });
    QScrollBar* across = shown.view()->horizontalScrollBar();
    QVERIFY(across->maximum() > 0);
    QCOMPARE(across->value(), 0);
    type(QStringLiteral("Right Right"));
    const int scrolled = across->value();
    QVERIFY(scrolled > 0);
    QCOMPARE(shown.currentRow(), 5);
    QCOMPARE(shown.list->selectedRows(), QList<int> { 5 });
    type(QStringLiteral("Down End Home"));
    QCOMPARE(shown.currentRow(), 0);
    QCOMPARE(across->value(), scrolled);
    type(QStringLiteral("Left"));
    QVERIFY(across->value() < scrolled);
    for (int i = 0; i < 100 && across->value() > 0; ++i)
        type(QStringLiteral("Left"));
    QCOMPARE(across->value(), 0);
    QCOMPARE(shown.list->selectedRows(), QList<int> { 0 });
    QCOMPARE(QApplication::focusWidget(), shown.view());
}

// Tab goes to the next widget of the window, not to another cell of the row.
void TestArchiveList::tabLeavesTheList()
{
    ShownList shown(20);
    QVERIFY(shown.focus());
    shown.start(5, { 5 });
    type(QStringLiteral("Tab"));
    QCOMPARE(QApplication::focusWidget(), shown.after);
    QCOMPARE(shown.currentRow(), 5);
    QCOMPARE(shown.list->selectedRows(), QList<int> { 5 });
    type(QStringLiteral("Shift+Tab"));
    QCOMPARE(QApplication::focusWidget(), shown.view());
}

// A click on any column of a row takes the whole row; Ctrl adds a row; a double click on any
// column names its row.
void TestArchiveList::clicksTakeWholeRows()
{
    ShownList shown(200);
    QVERIFY(shown.focus());
    ReportView* view = shown.view();
    auto at = [view](int row, int column) { return view->visualRect(view->model()->index(row, column)).center(); };
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(4, 2));
    QCOMPARE(shown.list->selectedRows(), QList<int> { 4 });
    QCOMPARE(view->currentIndex(), view->model()->index(4, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, at(6, 1));
    QCOMPARE(shown.list->selectedRows(), (QList<int> { 4, 6 }));
    QList<int> doubled;
    connect(shown.list, &ArchiveList::rowDoubleClicked, shown.list, [&](int row) { doubled << row; });
    // As the system gives a double click: a click, then the second press as a double click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at(3, 2));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at(3, 2));
    QCOMPARE(doubled, QList<int> { 3 });
    // Keys go on from the row clicked.
    type(QStringLiteral("Shift+Down"));
    QCOMPARE(shown.list->selectedRows(), span(3, 4));
}

// The focused list frames its current row across every column, not one cell of it.
void TestArchiveList::focusFrameGoesRoundTheRow()
{
    ShownList shown(50);
    QVERIFY(shown.focus());
    shown.start(3, {}); // current, not selected: only the frame marks it
    ReportView* view = shown.view();
    auto cells = [view](int row) {
        QList<QImage> shots;
        for (int column = 0; column < 3; ++column)
            shots << view->viewport()->grab(view->visualRect(view->model()->index(row, column))).toImage();
        return shots;
    };
    const QList<QImage> focused = cells(3);
    const QList<QImage> other = cells(4);
    shown.after->setFocus();
    QCOMPARE(QApplication::focusWidget(), shown.after);
    const QList<QImage> unfocused = cells(3);
    for (int column = 0; column < 3; ++column) {
        QVERIFY2(focused[column] != unfocused[column], qPrintable(QStringLiteral("column %1").arg(column + 1)));
        QCOMPARE(cells(4)[column], other[column]);
    }
}

// A click on a column's header asks for the sort by that column and leaves the selection as it
// is; sorted as the window does on that signal, the column's header shows the mark and the
// selection follows its rows.
void TestArchiveList::headerClickAsksForSort()
{
    ShownList shown(200);
    QVERIFY(shown.focus());
    ArchiveList* list = shown.list;
    list->setColumnWidth(2, 1500);
    shown.start(2, { 2 }); // tag 3
    QList<int> clicked;
    connect(list, &ArchiveList::columnClicked, list, [&](int column) {
        clicked << column;
        list->sortByColumn(column);
    });
    QHeaderView* header = shown.view()->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(1) + 5, 5));
    QCOMPARE(clicked, QList<int> { 2 });
    QCOMPARE(list->sortColumn(), 2);
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), 1);
    // Column 2 is "a" on the rows tagged 1, 3, 5…, "B" on the others.
    QCOMPARE(list->tag(0), 1);
    QCOMPARE(list->tag(1), 3);
    QCOMPARE(list->tag(100), 2);
    QCOMPARE(list->selectedRows(), QList<int> { 1 });
    QCOMPARE(shown.currentRow(), 1);
}

// Rows are as high as a line of the list's font or a small icon needs, all alike, and follow a
// change of font.
void TestArchiveList::rowsFitTheFont()
{
    ShownList shown(50);
    ReportView* view = shown.view();
    const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    QVERIFY(view->rowHeight(0) >= std::max(view->fontMetrics().height(), icon));
    QCOMPARE(view->rowHeight(49), view->rowHeight(0));
    QFont large = shown.list->font();
    large.setPixelSize(std::max(view->fontMetrics().height(), icon) * 2);
    shown.list->setFont(large);
    QVERIFY2(view->rowHeight(0) >= QFontMetrics(large).height(),
        qPrintable(QStringLiteral("%1 < %2").arg(view->rowHeight(0)).arg(QFontMetrics(large).height())));
    QCOMPARE(view->rowHeight(49), view->rowHeight(0));
}

QTEST_MAIN(TestArchiveList)
#include "tst_archivelist.moc"
