#pragma once
// The report view of the archive list: a table of rows and columns that keeps nothing per row
// (a listing of a million entries is handed over without laying out a million items), shown
// and driven as a list of whole rows.
//
// A row is selected, focused and made current as a whole: the current index stays in the first
// column, the focus frame goes round the row, the arrows Up and Down and the page keys move by
// rows, Home and End (with Ctrl or not) go to the first and the last row, Left and Right scroll
// the columns. Moving through the rows scrolls them up and down only. Tab leaves the list. The
// vertical header stays hidden, its rows all the height the font and the small icons need.

#include <QTableView>

class ReportView : public QTableView
{
    Q_OBJECT

public:
    explicit ReportView(QWidget* parent = nullptr);

    // The index of the row at a point of the viewport (in the first column), or none.
    QModelIndex indexAt(const QPoint& pos) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitRowHeight();
    // Where a row shows in the viewport, across every column.
    QRect rowBand(int row) const;
    void updateRow(int row);
};
