#include "manager/archivelist.h"

#include <QAbstractTableModel>

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMouseEvent>
#include <QSortFilterProxyModel>
#include <QStackedLayout>
#include <QStyle>
#include <QTreeView>

namespace
{

constexpr int TagRole = Qt::UserRole + 1;

} // namespace

// The rows of a list: a text per column, a tag and an icon each; the column headers with the
// widths they were given.
class ArchiveModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(headers_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(rows_.size()))
            return QVariant();
        const ArchiveList::Row& r = rows_[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return index.column() < r.texts.size() ? r.texts.at(index.column()) : QString();
        case Qt::DecorationRole:
            return index.column() == 0 && !r.icon.isNull() ? QVariant(r.icon) : QVariant();
        case TagRole:
            return r.tag;
        default:
            return QVariant();
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < int(headers_.size()))
            return headers_[size_t(section)];
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    void setColumnCount(int count)
    {
        count = std::max(count, 1);
        const int now = int(headers_.size());
        if (count > now) {
            beginInsertColumns(QModelIndex(), now, count - 1);
            headers_.resize(size_t(count));
            twips_.resize(size_t(count), -1);
            endInsertColumns();
        } else if (count < now) {
            beginRemoveColumns(QModelIndex(), count, now - 1);
            headers_.resize(size_t(count));
            twips_.resize(size_t(count));
            endRemoveColumns();
        }
    }

    void setHeader(int section, const QString& text)
    {
        headers_[size_t(section)] = text;
        Q_EMIT headerDataChanged(Qt::Horizontal, section, section);
    }
    QString header(int section) const { return headers_[size_t(section)]; }
    void setTwips(int section, int twips) { twips_[size_t(section)] = twips; }
    int twips(int section) const { return twips_[size_t(section)]; }

    void clear()
    {
        if (rows_.empty())
            return;
        beginResetModel();
        rows_.clear();
        endResetModel();
    }

    void append(const QList<ArchiveList::Row>& rows)
    {
        if (rows.isEmpty())
            return;
        const int first = int(rows_.size());
        beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
        rows_.insert(rows_.end(), rows.begin(), rows.end());
        endInsertRows();
    }

private:
    std::vector<ArchiveList::Row> rows_;
    std::vector<QString> headers_ { QString() };
    std::vector<int> twips_ { -1 }; // -1: never set
};

ArchiveList::ArchiveList(QWidget* parent)
    : QWidget(parent)
    , model_(new ArchiveModel(this))
    , proxy_(new QSortFilterProxyModel(this))
    , tree_(new QTreeView(this))
    , icons_(new QListView(this))
    , stack_(new QStackedLayout(this))
{
    proxy_->setSourceModel(model_);
    proxy_->setDynamicSortFilter(true);
    proxy_->setSortCaseSensitivity(Qt::CaseInsensitive);
    proxy_->setSortLocaleAware(false);

    tree_->setObjectName(QStringLiteral("reportView"));
    tree_->setModel(proxy_);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setUniformRowHeights(true);
    tree_->setAllColumnsShowFocus(true);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->header()->setSectionsClickable(true);
    tree_->header()->setSectionsMovable(false);
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSortIndicatorShown(false);

    icons_->setObjectName(QStringLiteral("iconView"));
    icons_->setModel(proxy_);
    // One selection for every view, so changing the view keeps it.
    icons_->setSelectionModel(tree_->selectionModel());
    icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    icons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setMovement(QListView::Static);
    icons_->setUniformItemSizes(true);

    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(tree_);
    stack_->addWidget(icons_);
    stack_->setCurrentWidget(tree_);

    tree_->viewport()->installEventFilter(this);
    icons_->viewport()->installEventFilter(this);

    connect(tree_->header(), &QHeaderView::sectionClicked, this,
        [this](int section) { Q_EMIT columnClicked(section + 1); });
    connect(tree_->header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // A column the user resized keeps its new width in twips.
        if (size > 0 && section < model_->columnCount())
            model_->setTwips(section, toTwips(size));
    });
    auto doubleClicked = [this](const QModelIndex& index) {
        if (index.isValid())
            Q_EMIT rowDoubleClicked(index.row());
    };
    connect(tree_, &QAbstractItemView::doubleClicked, this, doubleClicked);
    connect(icons_, &QAbstractItemView::doubleClicked, this, doubleClicked);
}

ArchiveList::~ArchiveList() = default;

namespace
{

// Widths in twips were measured against a design font of about 5.5 pixels per character at
// 96 dots per inch; a larger font in use widens the columns in proportion, so their texts fit.
double fontScale(const QWidget* w)
{
    const double perChar = w->fontMetrics().averageCharWidth() * 96.0 / std::max(w->logicalDpiX(), 1);
    return std::max(1.0, perChar / 5.5);
}

} // namespace

int ArchiveList::toPixels(int twips) const
{
    return qRound(twips * logicalDpiX() / 1440.0 * fontScale(this));
}

int ArchiveList::toTwips(int pixels) const
{
    return qRound(pixels * 1440.0 / std::max(logicalDpiX(), 1) / fontScale(this));
}

void ArchiveList::setColumnCount(int count)
{
    model_->setColumnCount(count);
}

int ArchiveList::columnCount() const
{
    return model_->columnCount();
}

void ArchiveList::setColumnHeader(int column, const QString& header)
{
    if (column < 1)
        return;
    if (column > model_->columnCount())
        setColumnCount(column);
    model_->setHeader(column - 1, header);
}

QString ArchiveList::columnHeader(int column) const
{
    return column >= 1 && column <= model_->columnCount() ? model_->header(column - 1) : QString();
}

void ArchiveList::setColumnWidth(int column, int twips)
{
    if (column < 1)
        return;
    if (column > model_->columnCount())
        setColumnCount(column);
    const int section = column - 1;
    if (twips <= 0) {
        tree_->setColumnHidden(section, true);
        model_->setTwips(section, 0);
        return;
    }
    tree_->setColumnHidden(section, false);
    tree_->setColumnWidth(section, toPixels(twips));
    model_->setTwips(section, twips);
}

int ArchiveList::columnWidth(int column) const
{
    if (column < 1 || column > model_->columnCount())
        return 0;
    if (tree_->isColumnHidden(column - 1))
        return 0;
    const int set = model_->twips(column - 1);
    return set >= 0 ? set : toTwips(tree_->columnWidth(column - 1));
}

int ArchiveList::twipsFor(const QString& text) const
{
    // Room for the text, the cell's margins and the header's sort mark.
    const int pixels = tree_->fontMetrics().horizontalAdvance(text)
        + 2 * tree_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree_) + 16;
    return toTwips(pixels);
}

bool ArchiveList::isColumnHidden(int column) const
{
    return column >= 1 && tree_->isColumnHidden(column - 1);
}

void ArchiveList::clear()
{
    model_->clear();
}

void ArchiveList::addRow(const QStringList& texts, qint32 tag, const QIcon& icon)
{
    model_->append({ Row { texts, tag, icon } });
}

void ArchiveList::addRows(const QList<Row>& rows)
{
    model_->append(rows);
}

int ArchiveList::rowCount() const
{
    return proxy_->rowCount();
}

QString ArchiveList::text(int row, int column) const
{
    if (column < 1)
        return QString();
    return proxy_->index(row, column - 1).data(Qt::DisplayRole).toString();
}

qint32 ArchiveList::tag(int row) const
{
    return proxy_->index(row, 0).data(TagRole).toInt();
}

bool ArchiveList::isSelected(int row) const
{
    const QModelIndex i = proxy_->index(row, 0);
    return i.isValid() && tree_->selectionModel()->isRowSelected(row, QModelIndex());
}

void ArchiveList::setSelected(int row, bool selected)
{
    const QModelIndex i = proxy_->index(row, 0);
    if (!i.isValid())
        return;
    tree_->selectionModel()->select(
        i, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

QList<int> ArchiveList::selectedRows() const
{
    QList<int> rows;
    for (int r = 0; r < proxy_->rowCount(); ++r)
        if (tree_->selectionModel()->isRowSelected(r, QModelIndex()))
            rows << r;
    return rows;
}

int ArchiveList::selectedItem() const
{
    const QModelIndex current = tree_->selectionModel()->currentIndex();
    if (current.isValid() && tree_->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return current.row();
    const QList<int> rows = selectedRows();
    return rows.isEmpty() ? -1 : rows.first();
}

void ArchiveList::setCurrentRow(int row)
{
    const QModelIndex i = proxy_->index(row, 0);
    if (i.isValid())
        tree_->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
}

void ArchiveList::clearSelection()
{
    tree_->selectionModel()->clearSelection();
}

void ArchiveList::selectAll()
{
    const int rows = proxy_->rowCount();
    if (rows == 0)
        return;
    const QItemSelection all(proxy_->index(0, 0), proxy_->index(rows - 1, std::max(proxy_->columnCount() - 1, 0)));
    tree_->selectionModel()->select(all, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ArchiveList::invertSelection()
{
    const int rows = proxy_->rowCount();
    if (rows == 0)
        return;
    const QItemSelection all(proxy_->index(0, 0), proxy_->index(rows - 1, std::max(proxy_->columnCount() - 1, 0)));
    tree_->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

int ArchiveList::rowAt(const QPoint& pos) const
{
    QAbstractItemView* v = currentView();
    const QModelIndex i = v->indexAt(v->viewport()->mapFrom(this, pos));
    return i.isValid() ? i.row() : -1;
}

QRect ArchiveList::rowRect(int row) const
{
    QAbstractItemView* v = currentView();
    const QRect r = v->visualRect(proxy_->index(row, 0));
    if (r.isEmpty())
        return QRect();
    return QRect(v->viewport()->mapTo(this, r.topLeft()), r.size());
}

void ArchiveList::setView(View view)
{
    view_ = view;
    if (view == Report) {
        stack_->setCurrentWidget(tree_);
        return;
    }
    const int small = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    const int large = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
    switch (view) {
    case Icon:
        icons_->setViewMode(QListView::IconMode);
        icons_->setIconSize(QSize(large, large));
        icons_->setFlow(QListView::LeftToRight);
        icons_->setGridSize(QSize(large * 3, large * 2 + fontMetrics().height() * 2));
        icons_->setWordWrap(true);
        break;
    case SmallIcon:
        icons_->setViewMode(QListView::ListMode);
        icons_->setIconSize(QSize(small, small));
        icons_->setFlow(QListView::LeftToRight);
        icons_->setGridSize(QSize());
        icons_->setWordWrap(false);
        break;
    case List:
    case Report:
        icons_->setViewMode(QListView::ListMode);
        icons_->setIconSize(QSize(small, small));
        icons_->setFlow(QListView::TopToBottom);
        icons_->setGridSize(QSize());
        icons_->setWordWrap(false);
        break;
    }
    // setViewMode resets these.
    icons_->setMovement(QListView::Static);
    icons_->setWrapping(true);
    icons_->setResizeMode(QListView::Adjust);
    stack_->setCurrentWidget(icons_);
}

void ArchiveList::sortByColumn(int column)
{
    if (column < 1 || column > model_->columnCount())
        return;
    proxy_->sort(column - 1, Qt::AscendingOrder);
    tree_->header()->setSortIndicatorShown(true);
    tree_->header()->setSortIndicator(column - 1, Qt::AscendingOrder);
}

int ArchiveList::sortColumn() const
{
    return proxy_->sortColumn() + 1;
}

void ArchiveList::setColors(const QColor& back, const QColor& text)
{
    for (QAbstractItemView* v : { static_cast<QAbstractItemView*>(tree_), static_cast<QAbstractItemView*>(icons_) }) {
        QPalette p = v->palette();
        p.setColor(QPalette::Base, back);
        p.setColor(QPalette::Text, text);
        v->setPalette(p);
    }
}

QColor ArchiveList::backColor() const
{
    return tree_->palette().color(QPalette::Base);
}

QColor ArchiveList::textColor() const
{
    return tree_->palette().color(QPalette::Text);
}

void ArchiveList::setListToolTip(const QString& text)
{
    toolTip_ = text;
    tree_->viewport()->setToolTip(text);
    icons_->viewport()->setToolTip(text);
}

QString ArchiveList::listToolTip() const
{
    return toolTip_;
}

QAbstractItemView* ArchiveList::currentView() const
{
    return view_ == Report ? static_cast<QAbstractItemView*>(tree_) : static_cast<QAbstractItemView*>(icons_);
}

bool ArchiveList::eventFilter(QObject* watched, QEvent* event)
{
    // A double click's second press arrives as a double-click event.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);
    auto* viewport = qobject_cast<QWidget*>(watched);
    QAbstractItemView* v = viewport == tree_->viewport() ? static_cast<QAbstractItemView*>(tree_)
                                                         : static_cast<QAbstractItemView*>(icons_);
    auto* me = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonDblClick && me->button() != Qt::RightButton)
        return QWidget::eventFilter(watched, event);
    const QModelIndex i = v->indexAt(me->position().toPoint());
    Q_EMIT mouseDown(me->button(), i.isValid() ? i.row() : -1, me->globalPosition().toPoint());
    return me->button() == Qt::RightButton;
}
