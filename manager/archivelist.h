#pragma once
// The list view of the archive window (lvwArchive, and ListView for RAR archives): rows with a
// text per column, a small icon and a tag, in four view modes that share one selection, sortable
// by a column in ascending text order.
//
// Columns are numbered from 1 (column 1 is the row's own text), rows from 0 in display order:
// once sorted, row 0 is the first row on screen. A row keeps its tag wherever sorting moves it.
//
// Rows come either from addRow / addRows (their texts kept in one packed block) or from a row
// source that makes a row's texts when the row is drawn or sorted, so that a listing of a
// million entries keeps no text per row. Sorting orders the rows once per request: a
// permutation over the rows, from keys made for that sort and dropped after it. A long sort
// lets the window repaint and run its timers (its input waits, as while an archive is read):
// the keys are made in slices between turns of the event loop, the order on a worker thread.

#include "manager/reportview.h"

#include <QIcon>
#include <QList>
#include <QWidget>
#include <memory>

class ArchiveModel;
class QAbstractItemView;
class QListView;
class QStackedLayout;

class ArchiveList : public QWidget
{
    Q_OBJECT

public:
    // The window system's numbers of the four views.
    enum View { Icon = 0, SmallIcon = 1, List = 2, Report = 3 };

    explicit ArchiveList(QWidget* parent = nullptr);
    ~ArchiveList() override;

    // Columns. Widths are in twips (1/1440 inch); a width of 0 hides the column.
    void setColumnCount(int count);
    int columnCount() const;
    void setColumnHeader(int column, const QString& header);
    QString columnHeader(int column) const;
    void setColumnWidth(int column, int twips);
    int columnWidth(int column) const;
    bool isColumnHidden(int column) const;
    // The width, in twips, that shows text whole in this list's font (with the cell margins).
    int twipsFor(const QString& text) const;

    // Rows.
    void clear();
    // texts[0] is the row's text, texts[1] the second column's and so on.
    void addRow(const QStringList& texts, qint32 tag = 0, const QIcon& icon = QIcon());
    struct Row {
        QStringList texts;
        qint32 tag = 0;
        QIcon icon;
    };
    // Adds many rows at once (a listing): much faster than one by one.
    void addRows(const QList<Row>& rows);

    // Rows whose texts are made when asked for. A source never changes once shown: a new
    // listing hands over a new source.
    class RowSource
    {
    public:
        virtual ~RowSource() = default;
        virtual int rowCount() const = 0;
        // The text of a column (from 1) of a row (from 0, in the source's order).
        virtual QString text(int row, int column) const = 0;
        virtual qint32 tag(int row) const = 0;
        // The row's own picture, for sources whose rows differ; null: the icon given with the source.
        virtual QIcon icon(int row) const
        {
            Q_UNUSED(row);
            return QIcon();
        }
    };
    // Replaces every row by the source's rows, each with the icon; sorted like the rows before.
    // Until a long sort is done, the new rows show in the source's order. The events handled
    // meanwhile may hand over another source or destroy the list: the newest change wins.
    void setRowSource(std::shared_ptr<const RowSource> source, const QIcon& icon = QIcon());
    // The source of the rows shown, or nullptr (none, or rows added one by one since).
    const RowSource* rowSource() const;
    int rowCount() const;
    QString text(int row, int column = 1) const;
    qint32 tag(int row) const;

    // Selection, shared by the four views.
    bool isSelected(int row) const;
    void setSelected(int row, bool selected);
    QList<int> selectedRows() const;
    // The row that single-entry commands work on: the current row when it is selected, else the
    // first selected row; -1 when no row is selected.
    int selectedItem() const;
    // Makes the row current without changing the selection.
    void setCurrentRow(int row);
    void clearSelection();
    void selectAll();
    void invertSelection();

    // The row at a point of this widget, or -1.
    int rowAt(const QPoint& pos) const;
    // Where a row is shown, in this widget's coordinates (empty when it is not shown).
    QRect rowRect(int row) const;

    View view() const { return view_; }
    void setView(View view);

    // Sorts by the column from now on, also the rows added later. Until a long sort is done,
    // the rows keep the order they show; the events handled meanwhile may start another sort,
    // change the rows or destroy the list: the newest change wins.
    void sortByColumn(int column);
    // The sort column, or 0 when the list is not sorted.
    int sortColumn() const;

    void setColors(const QColor& back, const QColor& text);
    QColor backColor() const;
    QColor textColor() const;

    void setListToolTip(const QString& text);
    QString listToolTip() const;

    // The view in use; the report view for Report, the icon view for the three others.
    QAbstractItemView* currentView() const;
    ReportView* reportView() const { return report_; }
    QListView* iconView() const { return icons_; }

Q_SIGNALS:
    // A click on the header of a column (from 1).
    void columnClicked(int column);
    // A mouse button pressed over the list; row is -1 over no row. Right presses stop here:
    // the window decides what they select.
    void mouseDown(Qt::MouseButton button, int row, const QPoint& globalPos);
    void rowDoubleClicked(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int toPixels(int twips) const;
    int toTwips(int pixels) const;

    ArchiveModel* model_;
    ReportView* report_;
    QListView* icons_;
    QStackedLayout* stack_;
    View view_ = Report;
    QString toolTip_;
};
