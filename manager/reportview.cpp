#include "manager/reportview.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

namespace
{

// Cells drawn without a focus frame of their own: the view draws one round the current row.
class RowCells : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem cell(option);
        cell.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, cell, index);
    }
};

} // namespace

ReportView::ReportView(QWidget* parent)
    : QTableView(parent)
{
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setCornerButtonEnabled(false);
    setSelectionMode(ExtendedSelection);
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    setItemDelegate(new RowCells(this));

    // Rows all of one height, with no size of their own to keep up to date.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView* columns = horizontalHeader();
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setSectionsClickable(true);
    columns->setSectionsMovable(false);
    columns->setStretchLastSection(false);
    columns->setSortIndicatorShown(false);
    fitRowHeight();
}

void ReportView::fitRowHeight()
{
    // The height of a row with a small icon and a line of text in this font.
    QStyleOptionViewItem row;
    initViewItemOption(&row);
    row.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    row.text = QStringLiteral("Xg");
    const int height = style()->sizeFromContents(QStyle::CT_ItemViewItem, &row, QSize(), this).height();
    QHeaderView* rows = verticalHeader();
    if (height <= 0 || height == rows->defaultSectionSize())
        return;
    rows->setMinimumSectionSize(std::min(height, rows->minimumSectionSize()));
    rows->setDefaultSectionSize(height);
}

QModelIndex ReportView::indexAt(const QPoint& pos) const
{
    const QModelIndex cell = QTableView::indexAt(pos);
    return cell.isValid() ? cell.siblingAtColumn(0) : cell;
}

void ReportView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    // Up and down only: the columns stay where the user scrolled them.
    QScrollBar* across = horizontalScrollBar();
    const int left = across->value();
    QTableView::scrollTo(index, hint);
    across->setValue(left);
}

QModelIndex ReportView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QAbstractItemModel* rows = model();
    const int count = rows ? rows->rowCount(rootIndex()) : 0;
    if (count == 0 || rows->columnCount(rootIndex()) == 0)
        return QModelIndex();
    switch (cursorAction) {
    case MoveHome:
        return rows->index(0, 0, rootIndex());
    case MoveEnd:
        return rows->index(count - 1, 0, rootIndex());
    default:
        break;
    }
    const QModelIndex next = QTableView::moveCursor(cursorAction, modifiers);
    return next.isValid() ? next.siblingAtColumn(0) : next;
}

void ReportView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right) {
        QTableView::keyPressEvent(event);
        return;
    }
    QScrollBar* across = horizontalScrollBar();
    const bool back = (event->key() == Qt::Key_Left) != (layoutDirection() == Qt::RightToLeft);
    across->setValue(across->value() + (back ? -across->singleStep() : across->singleStep()));
    event->accept();
}

QRect ReportView::rowBand(int row) const
{
    const int height = rowHeight(row);
    if (height <= 0)
        return QRect();
    const QHeaderView* columns = horizontalHeader();
    const QRect band(-columns->offset(), rowViewportPosition(row), columns->length(), height);
    return QStyle::visualRect(layoutDirection(), viewport()->rect(), band);
}

void ReportView::updateRow(int row)
{
    const int height = rowHeight(row);
    if (height > 0)
        viewport()->update(0, rowViewportPosition(row), viewport()->width(), height);
}

void ReportView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !(hasFocus() || viewport()->hasFocus()))
        return;
    const QRect band = rowBand(current.row());
    if (!event->region().intersects(band))
        return;
    QPainter painter(viewport());
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.rect = band;
    frame.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Normal : QPalette::Disabled;
    const bool selected = selectionModel() && selectionModel()->isRowSelected(current.row(), rootIndex());
    frame.backgroundColor = palette().color(group, selected ? QPalette::Highlight : QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}

void ReportView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // The frame goes round the whole row, not only the cell the base class repaints.
    if (previous.isValid())
        updateRow(previous.row());
    if (current.isValid())
        updateRow(current.row());
}

void ReportView::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    updateRow(currentIndex().row());
}

void ReportView::focusOutEvent(QFocusEvent* event)
{
    QTableView::focusOutEvent(event);
    updateRow(currentIndex().row());
}

void ReportView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitRowHeight();
}
