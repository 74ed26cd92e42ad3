#include "manager/archivelist.h"

#include "common/heldinput.h"
#include "manager/quitgate.h"

#include <QAbstractTableModel>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QStyle>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace
{

constexpr int TagRole = Qt::UserRole + 1;
constexpr uint16_t NoIcon = 0xFFFF;

// A long sort lets the window run between slices of its work, as the reading of an archive does.
// A slice is shorter than the reading's: a user notices a tenth of a second, and the turn between
// two slices (a repaint, the window's timers) adds its own time to the slice's.
constexpr qint64 SliceMs = 25;
// Shorter lists are ordered at once on the window's thread: a thread would cost more.
constexpr int AsideRows = 4096;

// Thrown inside the ordering of a sort that was given up.
struct SortCancelled {
};

// One sort under way. Its keys, the texts of the sort column one after the other, are made on
// the window's thread (the only one where rows make texts); the order is made from them on a
// worker. A change of the rows, another sort or the end of the list gives the sort up.
//
// Texts compare as the system's strings do without regard to case: unit by unit, each unit
// case-folded, a low surrogate after a high one folded with it as one character, the shorter
// text first when one begins the other. The worker folds each key once before ordering, so that
// a comparison reads plain units; a key with surrogates keeps its units and is folded as it is
// compared. A key whose units all fold within the first 256 (most names) is kept one byte a
// unit, the others two: the keys of a million names then take half the room.
struct SortRun {
    // Marks, in ends: a key kept unfolded; a key of one byte a unit.
    static constexpr size_t Unfolded = size_t(1) << (sizeof(size_t) * 8 - 1);
    static constexpr size_t Narrow = Unfolded >> 1;
    static constexpr size_t Marks = Unfolded | Narrow;

    std::vector<unsigned char> bytes;
    std::vector<size_t> ends; // where each row's key ends in bytes, with the marks
    std::vector<int> order;
    std::atomic<bool> cancelled { false }; // read by the worker
    bool abandoned = false;
    bool turned = false; // the window ran meanwhile: input may be held

    // Whether a unit folds to a unit below 256: Latin-1 but the micro sign, which folds to mu.
    static bool narrowUnit(char16_t c) { return c < 0x100 && c != 0xB5; }

    void add(const QString& key)
    {
        const auto* units = reinterpret_cast<const char16_t*>(key.utf16());
        const auto count = size_t(key.size());
        const size_t at = bytes.size();
        if (std::all_of(units, units + count, narrowUnit)) {
            bytes.resize(at + count);
            std::transform(units, units + count, bytes.begin() + std::ptrdiff_t(at),
                [](char16_t c) { return static_cast<unsigned char>(c); });
            ends.push_back(bytes.size() | Narrow);
            return;
        }
        bytes.resize(at + count * 2);
        std::memcpy(bytes.data() + at, units, count * 2);
        ends.push_back(bytes.size());
    }

    // A key: where its bytes start, its length in units and how they are kept.
    struct Key {
        const unsigned char* data;
        size_t length;
        bool narrow;
        bool unfolded;
        char16_t unit(size_t i) const
        {
            if (narrow)
                return data[i];
            char16_t c;
            std::memcpy(&c, data + i * 2, 2);
            return c;
        }
    };
    Key key(int row) const
    {
        const size_t start = row > 0 ? ends[size_t(row) - 1] & ~Marks : 0;
        const size_t end = ends[size_t(row)];
        const bool narrow = end & Narrow;
        const size_t size = (end & ~Marks) - start;
        return { bytes.data() + start, narrow ? size : size / 2, narrow, bool(end & Unfolded) };
    }

    // Folds the keys in place; a key whose units do not fold one for one is marked instead.
    void fold()
    {
        static const auto latin = [] {
            std::array<unsigned char, 256> folded {};
            for (int c = 0; c < 256; ++c)
                folded[size_t(c)]
                    = narrowUnit(char16_t(c)) ? static_cast<unsigned char>(QChar::toCaseFolded(char32_t(c))) : 0;
            return folded;
        }();
        for (size_t row = 0; row < ends.size(); ++row) {
            const Key k = key(int(row));
            unsigned char* data = bytes.data() + (k.data - bytes.data());
            if (k.narrow) {
                std::transform(data, data + k.length, data, [](unsigned char c) { return latin[c]; });
                continue;
            }
            bool plain = true;
            for (size_t i = 0; i < k.length && plain; ++i) {
                const char16_t c = k.unit(i);
                plain = !QChar::isSurrogate(c) && QChar::toCaseFolded(char32_t(c)) <= 0xFFFF;
            }
            if (!plain) {
                ends[row] |= Unfolded;
                continue;
            }
            for (size_t i = 0; i < k.length; ++i) {
                const auto folded = char16_t(QChar::toCaseFolded(char32_t(k.unit(i))));
                std::memcpy(data + i * 2, &folded, 2);
            }
        }
    }

    // The value a unit of an unfolded key compares by; last: the unit before it.
    static char32_t folded(char16_t unit, char16_t& last)
    {
        char32_t c = unit;
        if (QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last))
            c = QChar::surrogateToUcs4(last, unit);
        last = unit;
        return QChar::toCaseFolded(c);
    }

    bool less(int a, int b) const
    {
        const Key ka = key(a);
        const Key kb = key(b);
        const size_t common = std::min(ka.length, kb.length);
        if (ka.narrow && kb.narrow) {
            const int order = common > 0 ? std::memcmp(ka.data, kb.data, common) : 0;
            return order != 0 ? order < 0 : ka.length < kb.length;
        }
        char16_t lastA = 0, lastB = 0;
        for (size_t i = 0; i < common; ++i) {
            const char32_t va = ka.unfolded ? folded(ka.unit(i), lastA) : ka.unit(i);
            const char32_t vb = kb.unfolded ? folded(kb.unit(i), lastB) : kb.unit(i);
            if (va != vb)
                return va < vb;
        }
        return ka.length < kb.length;
    }

    // Gives the keys' memory back once the order is made.
    void dropKeys()
    {
        std::vector<unsigned char>().swap(bytes);
        std::vector<size_t>().swap(ends);
    }

    // Ascending; rows that sort equal keep the order they came in.
    void sort()
    {
        fold();
        unsigned calls = 0;
        try {
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                if ((++calls & 0xFFF) == 0 && cancelled.load(std::memory_order_relaxed))
                    throw SortCancelled();
                return less(a, b);
            });
        } catch (const SortCancelled&) {
        }
    }
};

// Lets the window repaint and run its timers; input is dropped, so that no click reaches a row
// about to move. False once the sort was given up meanwhile, or the program asked to end (the
// rows then stay as they show).
bool turn(SortRun& run)
{
    run.turned = true;
    quill::BusyTurn();
    return !run.abandoned && !quitgate::EndRequested();
}

} // namespace

// The rows of a list and their order on screen; the column headers with the widths they were
// given. Rows are numbered internally in the order they came (the source's rows first, then the
// rows added); order_ maps a row on screen to its internal number while the list is sorted.
class ArchiveModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;
    ~ArchiveModel() override { abandonSort(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : count(); }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(headers_.size());
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= count())
            return QVariant();
        const int r = internal(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return textOf(r, index.column());
        case Qt::DecorationRole: {
            if (index.column() == 0 && r < sourceRows_)
                if (QIcon own = source_->icon(r); !own.isNull())
                    return own;
            const uint16_t icon = index.column() == 0 ? iconOf(r) : NoIcon;
            return icon == NoIcon ? QVariant() : QVariant(icons_[icon]);
        }
        case TagRole:
            return tagOf(r);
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

    // Rows on screen (from 0) to what they show.
    QString text(int row, int section) const
    {
        return row >= 0 && row < count() ? textOf(internal(row), section) : QString();
    }
    qint32 tag(int row) const { return row >= 0 && row < count() ? tagOf(internal(row)) : 0; }

    void clear()
    {
        if (count() == 0 && !source_)
            return;
        beginResetModel();
        dropRows();
        endResetModel();
    }

    void setSource(std::shared_ptr<const ArchiveList::RowSource> source, const QIcon& icon)
    {
        beginResetModel();
        dropRows();
        source_ = std::move(source);
        sourceRows_ = source_ ? std::max(source_->rowCount(), 0) : 0;
        sourceIcon_ = iconIndex(icon);
        endResetModel();
        // Until they are sorted like the rows before, the new rows show in their source's order.
        if (sorted())
            sort(sortSection_);
    }

    const ArchiveList::RowSource* source() const { return own_.empty() ? source_.get() : nullptr; }

    void append(const QList<ArchiveList::Row>& rows)
    {
        if (rows.isEmpty())
            return;
        // A sort under way would leave these rows out.
        abandonSort();
        const int first = count();
        // Room for all of them at once: grown row by row, the packed texts of a large batch would
        // be copied again and again while the window waits. (Ten bytes cover a text's header.)
        size_t bytes = 0;
        for (const ArchiveList::Row& row : rows)
            for (const QString& t : row.texts)
                bytes += size_t(t.size()) * 2 + 10;
        reserveMore(pool_, bytes);
        reserveMore(own_, size_t(rows.size()));
        beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
        for (const ArchiveList::Row& row : rows)
            store(row);
        // Shown after the rows before them until sorted (no order yet: every row where it came).
        if (!order_.empty())
            for (int r = first; r < count(); ++r)
                order_.push_back(r);
        endInsertRows();
        // Rows added one by one or in batches are sorted once, when the listing gives the
        // event loop back or somebody reads the rows, whichever comes first.
        if (sorted() && !sortPending_) {
            sortPending_ = true;
            QMetaObject::invokeMethod(
                this, [this] { settle(); }, Qt::QueuedConnection);
        }
    }

    // Sorts the rows added since the last sort. Asked while a sort runs (from the window's
    // events meanwhile), the rows are read as they show.
    void settle()
    {
        if (sortPending_ && !running_)
            sort(sortSection_);
    }

    // Orders the rows by the texts of a section, ascending, without regard to case; rows that
    // sort equal keep the order they came in. The selection and the current row follow their
    // rows. A long sort lets the window run meanwhile (not its input); the rows keep the order
    // they show until the new one is whole. Another sort or a change of the rows meanwhile
    // takes this one's place; the list may even be gone when this returns.
    void sort(int section, Qt::SortOrder = Qt::AscendingOrder) override
    {
        if (section < 0 || section >= int(headers_.size()))
            return;
        abandonSort();
        sortSection_ = section;
        sortPending_ = false;
        const auto run = std::make_shared<SortRun>();
        running_ = run;
        if (!makeOrder(*run, section)) {
            // Given up for a newer change, or the model is gone: nothing of it may be touched.
            if (!run->abandoned)
                running_.reset(); // the program ends: the rows stay as they show
            else if (run->turned && !quitgate::EndRequested())
                quill::DropHeldInput(); // the change that took its place may not have turned
            return;
        }
        running_.reset();
        std::vector<int> order = std::move(run->order);
        run->dropKeys();
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Where each internal row goes on screen.
        std::vector<int> position(static_cast<size_t>(count()));
        for (int p = 0; p < count(); ++p)
            position[size_t(order[size_t(p)])] = p;
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& i : before)
            after << index(position[size_t(internal(i.row()))], i.column());
        order_ = std::move(order);
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        // Clicks and keys held while the rows were being ordered aimed at rows that have moved.
        if (run->turned)
            quill::DropHeldInput();
    }

    int sortSection() const { return sortSection_; }

private:
    // One added row: its texts packed in pool_ from start, each as a header (its length in
    // characters, shifted left once, the low bit set for two bytes per character; seven bits a
    // byte) and its characters: one byte each when all are below 256 (most names), else two.
    struct OwnRow {
        uint64_t start;
        qint32 tag;
        uint16_t icon;
        uint16_t texts;
    };

    // Room for more items, at least doubling when it grows, so that rows added one by one stay
    // linear.
    template<typename T> static void reserveMore(std::vector<T>& v, size_t more)
    {
        if (v.capacity() - v.size() < more)
            v.reserve(std::max(v.size() + more, v.capacity() * 2));
    }
    bool sorted() const { return sortSection_ >= 0; }
    int count() const { return sourceRows_ + int(own_.size()); }
    int internal(int row) const { return order_.empty() ? row : order_[size_t(row)]; }

    QString textOf(int r, int section) const
    {
        if (r < sourceRows_)
            return source_->text(r, section + 1);
        const OwnRow& o = own_[size_t(r - sourceRows_)];
        if (section < 0 || section >= o.texts)
            return QString();
        const char* p = pool_.data() + o.start;
        for (int c = 0;; ++c) {
            uint64_t header = 0;
            for (int shift = 0;; shift += 7) {
                const auto byte = static_cast<unsigned char>(*p++);
                header |= uint64_t(byte & 0x7F) << shift;
                if (!(byte & 0x80))
                    break;
            }
            const bool wide = header & 1;
            const auto length = qsizetype(header >> 1);
            if (c == section) {
                if (!wide)
                    return QString::fromLatin1(p, length);
                QString text(length, Qt::Uninitialized);
                std::memcpy(text.data(), p, size_t(length) * 2);
                return text;
            }
            p += wide ? length * 2 : length;
        }
    }
    qint32 tagOf(int r) const { return r < sourceRows_ ? source_->tag(r) : own_[size_t(r - sourceRows_)].tag; }
    uint16_t iconOf(int r) const { return r < sourceRows_ ? sourceIcon_ : own_[size_t(r - sourceRows_)].icon; }

    // Icons are kept once each: a listing shows a handful of pictures over many rows.
    uint16_t iconIndex(const QIcon& icon)
    {
        if (icon.isNull())
            return NoIcon;
        const auto it = iconByKey_.find(icon.cacheKey());
        if (it != iconByKey_.end())
            return it->second;
        if (icons_.size() >= NoIcon)
            return NoIcon;
        const auto n = uint16_t(icons_.size());
        icons_.push_back(icon);
        iconByKey_.emplace(icon.cacheKey(), n);
        return n;
    }

    void store(const ArchiveList::Row& row)
    {
        OwnRow o { pool_.size(), row.tag, iconIndex(row.icon),
            uint16_t(std::min<qsizetype>(row.texts.size(), 0xFFFF)) };
        for (int c = 0; c < o.texts; ++c) {
            const QString& t = row.texts.at(c);
            const bool wide = std::any_of(t.cbegin(), t.cend(), [](QChar ch) { return ch.unicode() > 0xFF; });
            for (uint64_t header = uint64_t(t.size()) << 1 | (wide ? 1 : 0);; header >>= 7) {
                pool_.push_back(char((header & 0x7F) | (header > 0x7F ? 0x80 : 0)));
                if (header <= 0x7F)
                    break;
            }
            if (wide) {
                const auto* bytes = reinterpret_cast<const char*>(t.constData());
                pool_.insert(pool_.end(), bytes, bytes + t.size() * 2);
            } else {
                const size_t at = pool_.size();
                pool_.resize(at + size_t(t.size()));
                std::transform(t.cbegin(), t.cend(), pool_.begin() + std::ptrdiff_t(at),
                    [](QChar ch) { return char(ch.unicode()); });
            }
        }
        own_.push_back(o);
    }

    void dropRows()
    {
        abandonSort();
        source_.reset();
        sourceRows_ = 0;
        own_.clear();
        own_.shrink_to_fit();
        pool_.clear();
        pool_.shrink_to_fit();
        order_.clear();
        order_.shrink_to_fit();
        sortPending_ = false;
        icons_.clear();
        iconByKey_.clear();
        sourceIcon_ = NoIcon;
    }

    // Makes the sort's keys and order; false when the sort was given up meanwhile.
    bool makeOrder(SortRun& run, int section)
    {
        const int n = count();
        run.ends.reserve(size_t(n));
        QElapsedTimer slice;
        slice.start();
        for (int r = 0; r < n; ++r) {
            run.add(textOf(r, section));
            if ((r & 0xFF) != 0xFF)
                continue;
            // Room for all keys at once, from the length of the first ones, so that no copy of
            // the keys made so far lengthens a slice later.
            if (r == 0x3FF)
                run.bytes.reserve(run.bytes.size() / size_t(r + 1) * size_t(n) * 5 / 4);
            if (slice.elapsed() >= SliceMs) {
                slice.restart(); // the turn's own work counts in the next slice
                if (!turn(run))
                    return false;
            }
        }
        run.order.resize(size_t(n));
        std::iota(run.order.begin(), run.order.end(), 0);
        if (n < AsideRows) {
            run.sort();
            return true;
        }
        return quill::WaitAside([&run] { run.sort(); },
            [&run] {
                run.turned = true;
                return !run.abandoned && !quitgate::EndRequested();
            },
            [&run] { run.cancelled = true; });
    }

    // Gives up the sort under way, if any: its order would not fit the rows any more.
    void abandonSort()
    {
        if (!running_)
            return;
        running_->abandoned = true;
        running_->cancelled = true;
        running_.reset();
    }

    std::shared_ptr<const ArchiveList::RowSource> source_;
    int sourceRows_ = 0;
    uint16_t sourceIcon_ = NoIcon;
    std::vector<OwnRow> own_;
    std::vector<char> pool_;
    std::vector<QIcon> icons_;
    std::unordered_map<qint64, uint16_t> iconByKey_;
    std::vector<int> order_;
    int sortSection_ = -1;
    bool sortPending_ = false; // rows were added since the last sort
    std::shared_ptr<SortRun> running_; // the sort under way
    std::vector<QString> headers_ { QString() };
    std::vector<int> twips_ { -1 }; // -1: never set
};

ArchiveList::ArchiveList(QWidget* parent)
    : QWidget(parent)
    , model_(new ArchiveModel(this))
    , report_(new ReportView(this))
    , icons_(new QListView(this))
    , stack_(new QStackedLayout(this))
{
    report_->setObjectName(QStringLiteral("reportView"));
    report_->setModel(model_);

    icons_->setObjectName(QStringLiteral("iconView"));
    icons_->setModel(model_);
    // One selection for every view, so changing the view keeps it.
    icons_->setSelectionModel(report_->selectionModel());
    icons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    icons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setMovement(QListView::Static);
    icons_->setUniformItemSizes(true);

    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(report_);
    stack_->addWidget(icons_);
    stack_->setCurrentWidget(report_);

    report_->viewport()->installEventFilter(this);
    icons_->viewport()->installEventFilter(this);

    connect(report_->horizontalHeader(), &QHeaderView::sectionClicked, this,
        [this](int section) { Q_EMIT columnClicked(section + 1); });
    connect(report_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // A column the user resized keeps its new width in twips.
        if (size > 0 && section < model_->columnCount())
            model_->setTwips(section, toTwips(size));
    });
    auto doubleClicked = [this](const QModelIndex& index) {
        if (index.isValid())
            Q_EMIT rowDoubleClicked(index.row());
    };
    connect(report_, &QAbstractItemView::doubleClicked, this, doubleClicked);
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
        report_->setColumnHidden(section, true);
        model_->setTwips(section, 0);
        return;
    }
    report_->setColumnHidden(section, false);
    report_->setColumnWidth(section, toPixels(twips));
    model_->setTwips(section, twips);
}

int ArchiveList::columnWidth(int column) const
{
    if (column < 1 || column > model_->columnCount())
        return 0;
    if (report_->isColumnHidden(column - 1))
        return 0;
    const int set = model_->twips(column - 1);
    return set >= 0 ? set : toTwips(report_->columnWidth(column - 1));
}

int ArchiveList::twipsFor(const QString& text) const
{
    // Room for the text, the cell's margins and the header's sort mark.
    const int pixels = report_->fontMetrics().horizontalAdvance(text)
        + 2 * report_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, report_) + 16;
    return toTwips(pixels);
}

bool ArchiveList::isColumnHidden(int column) const
{
    return column >= 1 && report_->isColumnHidden(column - 1);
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

void ArchiveList::setRowSource(std::shared_ptr<const RowSource> source, const QIcon& icon)
{
    model_->setSource(std::move(source), icon);
}

const ArchiveList::RowSource* ArchiveList::rowSource() const
{
    return model_->source();
}

int ArchiveList::rowCount() const
{
    model_->settle();
    return model_->rowCount();
}

QString ArchiveList::text(int row, int column) const
{
    model_->settle();
    if (column < 1 || column > model_->columnCount())
        return QString();
    return model_->text(row, column - 1);
}

qint32 ArchiveList::tag(int row) const
{
    model_->settle();
    return model_->tag(row);
}

bool ArchiveList::isSelected(int row) const
{
    model_->settle();
    const QModelIndex i = model_->index(row, 0);
    return i.isValid() && report_->selectionModel()->isRowSelected(row, QModelIndex());
}

void ArchiveList::setSelected(int row, bool selected)
{
    model_->settle();
    const QModelIndex i = model_->index(row, 0);
    if (!i.isValid())
        return;
    report_->selectionModel()->select(
        i, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

QList<int> ArchiveList::selectedRows() const
{
    model_->settle();
    // From the selection's ranges: a few rows chosen in a long list cost a few steps.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : report_->selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.push_back(r);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<int> out;
    out.reserve(qsizetype(rows.size()));
    for (int r : rows)
        if (report_->selectionModel()->isRowSelected(r, QModelIndex()))
            out << r;
    return out;
}

int ArchiveList::selectedItem() const
{
    model_->settle();
    const QModelIndex current = report_->selectionModel()->currentIndex();
    if (current.isValid() && report_->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return current.row();
    const QList<int> rows = selectedRows();
    return rows.isEmpty() ? -1 : rows.first();
}

void ArchiveList::setCurrentRow(int row)
{
    model_->settle();
    const QModelIndex i = model_->index(row, 0);
    if (i.isValid())
        report_->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
}

void ArchiveList::clearSelection()
{
    report_->selectionModel()->clearSelection();
}

void ArchiveList::selectAll()
{
    model_->settle();
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    const QItemSelection all(model_->index(0, 0), model_->index(rows - 1, std::max(model_->columnCount() - 1, 0)));
    report_->selectionModel()->select(all, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void ArchiveList::invertSelection()
{
    model_->settle();
    const int rows = model_->rowCount();
    if (rows == 0)
        return;
    const QItemSelection all(model_->index(0, 0), model_->index(rows - 1, std::max(model_->columnCount() - 1, 0)));
    report_->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

int ArchiveList::rowAt(const QPoint& pos) const
{
    model_->settle();
    QAbstractItemView* v = currentView();
    const QModelIndex i = v->indexAt(v->viewport()->mapFrom(this, pos));
    return i.isValid() ? i.row() : -1;
}

QRect ArchiveList::rowRect(int row) const
{
    model_->settle();
    QAbstractItemView* v = currentView();
    const QRect r = v->visualRect(model_->index(row, 0));
    if (r.isEmpty())
        return QRect();
    return QRect(v->viewport()->mapTo(this, r.topLeft()), r.size());
}

void ArchiveList::setView(View view)
{
    view_ = view;
    if (view == Report) {
        stack_->setCurrentWidget(report_);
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
    // The mark first: a long sort lets the window run, and another may take its place.
    report_->horizontalHeader()->setSortIndicatorShown(true);
    report_->horizontalHeader()->setSortIndicator(column - 1, Qt::AscendingOrder);
    model_->sort(column - 1, Qt::AscendingOrder);
}

int ArchiveList::sortColumn() const
{
    return model_->sortSection() + 1;
}

void ArchiveList::setColors(const QColor& back, const QColor& text)
{
    for (QAbstractItemView* v : { static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(icons_) }) {
        QPalette p = v->palette();
        p.setColor(QPalette::Base, back);
        p.setColor(QPalette::Text, text);
        v->setPalette(p);
    }
}

QColor ArchiveList::backColor() const
{
    return report_->palette().color(QPalette::Base);
}

QColor ArchiveList::textColor() const
{
    return report_->palette().color(QPalette::Text);
}

void ArchiveList::setListToolTip(const QString& text)
{
    toolTip_ = text;
    report_->viewport()->setToolTip(text);
    icons_->viewport()->setToolTip(text);
}

QString ArchiveList::listToolTip() const
{
    return toolTip_;
}

QAbstractItemView* ArchiveList::currentView() const
{
    return view_ == Report ? static_cast<QAbstractItemView*>(report_) : static_cast<QAbstractItemView*>(icons_);
}

bool ArchiveList::eventFilter(QObject* watched, QEvent* event)
{
    // A double click's second press arrives as a double-click event.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return QWidget::eventFilter(watched, event);
    auto* viewport = qobject_cast<QWidget*>(watched);
    QAbstractItemView* v = viewport == report_->viewport() ? static_cast<QAbstractItemView*>(report_)
                                                           : static_cast<QAbstractItemView*>(icons_);
    auto* me = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonDblClick && me->button() != Qt::RightButton)
        return QWidget::eventFilter(watched, event);
    const QModelIndex i = v->indexAt(me->position().toPoint());
    Q_EMIT mouseDown(me->button(), i.isValid() ? i.row() : -1, me->globalPosition().toPoint());
    return me->button() == Qt::RightButton;
}
