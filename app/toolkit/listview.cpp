#include "app/toolkit/listview.h"

#include "app/toolkit/accessible.h"
#include "app/toolkit/error.h"
#include "app/toolkit/kind.h"
#include "app/toolkit/twips.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include <algorithm>

namespace tk {

namespace {

// Paints the row under the mouse a little highlighted while hot tracking is on.
class HotTrackDelegate : public QStyledItemDelegate {
public:
    // The view is the delegate's parent and deletes it, so the plain pointer stays good for the
    // delegate's life.
    explicit HotTrackDelegate(ListView *view) : QStyledItemDelegate(view), m_view(view) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // Each cell tests its own row, so the whole row is tinted. A hover row of -1 matches no
        // cell.
        if (m_view->HotTracking() && index.row() == m_view->hoverRow() &&
            !(option.state & QStyle::State_Selected)) {
            QColor hot = option.palette.color(QPalette::Highlight);
            hot.setAlpha(60);
            // Filled before the base class paints, so that the text lies on top of the tint.
            painter->fillRect(option.rect, hot);
        }
        // With whole rows selected, a focus frame around one cell only would look stray.
        QStyleOptionViewItem o(option);
        if (m_view->selectionBehavior() == QAbstractItemView::SelectRows)
            o.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, o, index);
    }

protected:
    // A cell's text is laid out in the direction it is read in, as a text box lays out its
    // text: a right-to-left one from the right edge of a left-aligned column, cut off at its
    // end on the left.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (option->text.isRightToLeft())
            option->direction = Qt::RightToLeft;
    }

private:
    ListView *m_view;
};

// The column headers. Their size hint depends on the header texts, the font and the style,
// never on the rows, yet QHeaderView drops it on every reset of the model and measures the
// texts again when the list lays out: here it is kept across new rows and measured again only
// when what it depends on changes.
class ListHeader : public QHeaderView {
public:
    explicit ListHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        setSectionsClickable(true); // as a table view's own header
        connect(this, &QHeaderView::sectionCountChanged, this, &ListHeader::forget);
        connect(this, &QHeaderView::sectionResized, this, &ListHeader::forget);
        connect(this, &QHeaderView::sectionMoved, this, &ListHeader::forget);
    }

    void setModel(QAbstractItemModel *model) override
    {
        // Setting the same model again keeps the hint and avoids connecting everything twice.
        if (model == this->model())
            return;
        // Cuts every link from the old model to this header, so it has to come before the base
        // class connects the new one.
        if (QAbstractItemModel *old = this->model())
            disconnect(old, nullptr, this, nullptr);
        forget();
        QHeaderView::setModel(model);
        if (!model)
            return;
        // modelReset is deliberately absent from these connections: SetSource resets the model for
        // new rows, and the hint has to outlive that.
        connect(model, &QAbstractItemModel::headerDataChanged, this, &ListHeader::forget);
        connect(model, &QAbstractItemModel::columnsInserted, this, &ListHeader::forget);
        connect(model, &QAbstractItemModel::columnsRemoved, this, &ListHeader::forget);
        connect(model, &QAbstractItemModel::columnsMoved, this, &ListHeader::forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, &ListHeader::forget);
    }

    QSize sizeHint() const override
    {
        // A snapshot of what the size depends on. Comparing it catches changes that no connection
        // reports here, such as another sort column.
        const Measured now{count(),
                           font(),
                           style(),
                           layoutDirection(),
                           isSortIndicatorShown(),
                           sortIndicatorSection(),
                           sortIndicatorOrder()};
        // The hint is invalid at first and after forget(); either that or a changed snapshot
        // brings a new measurement.
        if (!m_hint.isValid() || !(now == m_measured)) {
            m_hint = QHeaderView::sizeHint();
            m_measured = now;
        }
        return m_hint;
    }

protected:
    bool event(QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::Polish:
        case QEvent::ApplicationFontChange:
            // Dropped before the base class handles the event, so a size asked for during the
            // handling is measured afresh.
            forget();
            break;
        default:
            break;
        }
        return QHeaderView::event(event);
    }

private:
    // The members stand in the order in which sizeHint fills them. Anything else the size comes to
    // depend on must be added in both places, and the comparison then includes it by itself.
    struct Measured {
        int count = -1;
        QFont font;
        // Only compared, never used to reach the style.
        const QStyle *style = nullptr;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool sortShown = false;
        int sortSection = -1;
        Qt::SortOrder sortOrder = Qt::AscendingOrder;
        bool operator==(const Measured &) const = default;
    };

    // A default QSize is invalid, which marks the hint as missing.
    void forget() { m_hint = QSize(); }

    // Mutable because sizeHint is const and yet fills the cache.
    mutable QSize m_hint;
    mutable Measured m_measured;
};

} // namespace

void ListModel::addColumn(const ListColumn &column)
{
    // The new column's number, taken before it is added: with two columns present it is 2, both
    // first and last of the inserted range.
    const int at = static_cast<int>(m_columns.size());
    beginInsertColumns({}, at, at);
    m_columns.push_back(column);
    endInsertColumns();
}

void ListModel::setSource(std::shared_ptr<const ListSource> source)
{
    // The source must change between begin and end, so that views drop their indexes, current cell
    // and selection before they ask about the new rows. A null source gives an empty list.
    beginResetModel();
    m_source = std::move(source);
    ++m_resets;
    endResetModel();
}

int ListModel::rowCount(const QModelIndex &parent) const
{
    // A table has no rows below a cell, so any valid parent has none.
    return parent.isValid() || !m_source ? 0 : m_source->count();
}

int ListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant ListModel::data(const QModelIndex &index, int role) const
{
    if (!m_source || !index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_source->text(index.row(), index.column());
    case Qt::ToolTipRole: {
        const QString tip = m_source->toolTip(index.row(), index.column());
        // An empty tip becomes an empty variant, the answer for having no tip.
        return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::TextAlignmentRole:
        // The column is not checked here: indexes made by the model itself are within range. The
        // column's alignment is joined with vertical centring.
        return QVariant::fromValue(m_columns[static_cast<std::size_t>(index.column())].alignment |
                                   Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Unlike a cell index, a section is a bare number from the caller and is checked at both ends.
    if (orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(m_columns.size()))
        return {};
    if (role == Qt::DisplayRole)
        return m_columns[static_cast<std::size_t>(section)].text;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(m_columns[static_cast<std::size_t>(section)].alignment |
                                   Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags ListModel::flags(const QModelIndex &index) const
{
    // No cell is editable, whatever the view's edit triggers say.
    return index.isValid() ? (Qt::ItemIsEnabled | Qt::ItemIsSelectable) : Qt::NoItemFlags;
}

ListView::ListView(QWidget *parent) : QTableView(parent), m_model(new ListModel(this))
{
    installAccessibility();
    setKindName(this, QStringLiteral("ListView"));
    setHorizontalHeader(new ListHeader(this));
    // Also creates the selection model that keyPressEvent works with.
    setModel(m_model);
    setItemDelegate(new HotTrackDelegate(this));
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    // Tab leaves the list for the next control instead of walking from cell to cell.
    setTabKeyNavigation(false);
    // Rows as high as the font needs, without a per-row size computation.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A font 16 pixels high gives rows of 20. changeEvent repeats this sum when the font changes,
    // so the two must agree.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            emit ItemClick(index.row());
    });
}

void ListView::AddColumn(const QString &text, int widthTwips, Qt::Alignment alignment)
{
    m_model->addColumn(ListColumn{text, widthTwips, alignment});
    // The width can be set only once the model has the column, as its section does not exist
    // before; the new one is the last.
    setColumnWidth(ColumnCount() - 1, toPixelsX(widthTwips));
}

void ListView::SetSource(std::shared_ptr<const ListSource> source)
{
    // The row number belonged to the old rows; the next mouse move finds the new one.
    m_hoverRow = -1;
    m_model->setSource(std::move(source));
}

QString ListView::ItemKey(int row) const
{
    const ListSource *s = m_model->source();
    // Without a source or outside the rows the answer is empty: with 3 rows only 0 to 2 reach the
    // source.
    return s && row >= 0 && row < s->count() ? s->key(row) : QString();
}

QString ListView::ItemText(int row, int column) const
{
    const ListSource *s = m_model->source();
    // Only the row is checked; the column goes to the source as given.
    return s && row >= 0 && row < s->count() ? s->text(row, column) : QString();
}

void ListView::SetAllowColumnReorder(bool allow)
{
    horizontalHeader()->setSectionsMovable(allow);
}

void ListView::SetAppearance(int appearance)
{
    // 1 is sunken and any other value plain; nothing is refused.
    setFrameShadow(appearance == 1 ? QFrame::Sunken : QFrame::Plain);
}

// Accepts any value and changes nothing, as do the other setters with an empty body.
void ListView::SetArrange(int) {}

void ListView::SetCheckboxes(bool on)
{
    // Turning off what is never on is accepted; only turning it on is refused. SetHoverSelection
    // and SetSorted follow the same rule.
    if (on)
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
}

void ListView::SetFlatScrollBar(bool) {}

void ListView::SetFullRowSelect(bool on)
{
    // The choice also reaches HotTrackDelegate, which draws the focus frame of a single cell only
    // when rows are not selected whole.
    setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

void ListView::SetGridLines(bool on)
{
    setShowGrid(on);
}

void ListView::SetHideColumnHeaders(bool hide)
{
    horizontalHeader()->setVisible(!hide);
}

void ListView::SetHideSelection(bool hide)
{
    m_hideSelection = hide;
    applySelectionColors();
}

void ListView::applySelectionColors()
{
    // Only the Inactive colours are written. The Active ones stay untouched, so switching back can
    // copy them from there.
    QPalette p = palette();
    if (m_hideSelection) {
        // Selected rows take the plain background and text colours while inactive: they look
        // unselected, but the selection itself remains.
        p.setColor(QPalette::Inactive, QPalette::Highlight,
                   p.color(QPalette::Inactive, QPalette::Base));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   p.color(QPalette::Inactive, QPalette::Text));
    } else {
        p.setColor(QPalette::Inactive, QPalette::Highlight,
                   p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   p.color(QPalette::Active, QPalette::HighlightedText));
    }
    setPalette(p);
}

void ListView::SetHotTracking(bool on)
{
    m_hotTracking = on;
    setMouseTracking(on);
    // Mouse moves over the rows go to the viewport; without tracking they arrive only while a
    // button is held down.
    viewport()->setMouseTracking(on);
}

void ListView::SetHoverSelection(bool on)
{
    if (on)
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
}

void ListView::SetLabelEdit(int labelEdit)
{
    // Texts are never edited in place; 1 (manual) would start an edit only from code.
    if (labelEdit != 0 && labelEdit != 1)
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void ListView::SetLabelWrap(bool) {}

void ListView::SetMultiSelect(bool on)
{
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection
                        : QAbstractItemView::SingleSelection);
}

void ListView::SetPictureAlignment(int) {}

void ListView::SetSorted(bool sorted)
{
    if (sorted)
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    setSortingEnabled(false);
}

void ListView::SetSortKey(int) {}

void ListView::SetSortOrder(int) {}

void ListView::SetTextBackground(int) {}

void ListView::SetView(int view)
{
    if (view != 3)
        throw Error(errc::InvalidPropertyValue, QStringLiteral("Invalid property value"));
}

void ListView::mouseMoveEvent(QMouseEvent *event)
{
    QTableView::mouseMoveEvent(event);
    if (!m_hotTracking)
        return;
    // Below the last row indexAt gives an invalid index, whose row is -1, so the highlight goes
    // out there as well.
    const int row = indexAt(event->position().toPoint()).row();
    if (row != m_hoverRow) {
        m_hoverRow = row;
        viewport()->update();
    }
}

void ListView::leaveEvent(QEvent *event)
{
    QTableView::leaveEvent(event);
    // Once the mouse has left, no move event would clear the highlighted row.
    if (m_hoverRow != -1) {
        m_hoverRow = -1;
        viewport()->update();
    }
}

QModelIndex ListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // Home and End go to the first and the last row, in the current column; sideways moves
    // are for the scroll bar.
    if ((action == MoveHome || action == MoveEnd) && m_model->rowCount() > 0) {
        // With no current cell the column is -1, and the first column is taken instead. In a list
        // of 10 rows End gives row 9; an empty list goes to the base class.
        const int column = std::max(currentIndex().column(), 0);
        return m_model->index(action == MoveHome ? 0 : m_model->rowCount() - 1, column);
    }
    return QTableView::moveCursor(action, modifiers);
}

void ListView::keyPressEvent(QKeyEvent *event)
{
    // Space picks the focused row as a click would, the first row of a fresh list included,
    // whether it is selected or not.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        const QModelIndex current = currentIndex();
        if (current.isValid()) {
            // Replaces whatever was selected, and comes before ItemClick so that its receivers
            // find the row selected.
            selectionModel()->select(current, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
            emit ItemClick(current.row());
        }
        // Accepted even without a current row, so Space reaches neither the base class nor the
        // parent.
        event->accept();
        return;
    }
    // The base class moves the current cell within this call, and currentChanged reads the flag to
    // tell key moves from others. A mouse click also changes the current cell but raises ItemClick
    // through clicked, so without the flag it would come twice.
    m_keyMove = true;
    QTableView::keyPressEvent(event);
    m_keyMove = false;
}

void ListView::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    // The focus mark: a dotted frame around the whole current row while the list has the
    // focus, selected or not (the cells draw none of their own, see HotTrackDelegate), so that
    // a keyboard user sees where Up, Down and Space act.
    const QModelIndex current = currentIndex();
    if (!hasFocus() || !current.isValid())
        return;
    QRect row;
    for (int c = 0; c < m_model->columnCount(); ++c) {
        if (!isColumnHidden(c))
            row |= visualRect(m_model->index(current.row(), c));
    }
    if (row.isEmpty())
        return;
    const bool selected = selectionModel()->isSelected(current);
    QPainter p(viewport());
    p.setPen(QPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text), 1,
                  Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    // Inside the grid lines, which lie on the cells' right and bottom edges.
    p.drawRect(row.adjusted(1, 1, -3, -3));
}

void ListView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    viewport()->update(); // the mark spans every cell of the row
}

void ListView::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void ListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (hasFocus())
        viewport()->update(); // the focus mark moves with the whole row
    // Past QTableView's own version: it announces the cell by its place among every cell of
    // the list, while the list's accessible children are the rows in sight (accessible.h).
    QAbstractItemView::currentChanged(current, previous); // scrolls the cell into sight
    if (QAccessible::isActive() && current.isValid() && hasFocus())
        announceCell(QAccessible::Focus, current);
    if (m_keyMove && current.isValid() && current.row() != previous.row())
        emit ItemClick(current.row());
}

void ListView::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive())
        return;
    // A selected row of 4 columns brings 4 indexes; the first one alone is announced.
    if (!selected.isEmpty())
        announceCell(QAccessible::SelectionAdd, selected.indexes().value(0));
    if (!deselected.isEmpty())
        announceCell(QAccessible::SelectionRemove, deselected.indexes().value(0));
}

void ListView::announceCell(QAccessible::Event type, const QModelIndex &index)
{
    // The interface may be missing or of another class; the cast then gives null and nothing is
    // announced.
    auto *list = dynamic_cast<ListAccessible *>(QAccessible::queryAccessibleInterface(this));
    const int child =
        list && index.isValid() ? list->childIndexOfCell(index.row(), index.column()) : -1;
    // A negative index means the cell has no accessible child at the moment.
    if (child < 0)
        return;
    QAccessibleEvent event(this, type);
    event.setChild(child);
    QAccessible::updateAccessibility(&event);
}

void ListView::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    // Comes after the base class has handled the change, and sets the fixed row height again,
    // which does not follow the font by itself.
    if (event->type() == QEvent::FontChange)
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
}

} // namespace tk
