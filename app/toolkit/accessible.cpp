/*
 * Tells Qt's accessibility layer what a screen reader finds in the toolkit's widgets. A factory
 * picks an interface by widget type or by a property on the widget, and leaves other widgets to
 * Qt. A list is presented as a table whose header and cell objects are made on request, registered
 * with Qt and remembered by id. Its children are numbered headers first, then the visible rows
 * from left to right, and the lookups in both directions depend on that one numbering. Cell
 * requests first drop cells made before the last model reset, and a newly made cell triggers the
 * trimming of the cache.
 */
#include "app/toolkit/accessible.h"

#include "app/toolkit/form.h"
#include "app/toolkit/listview.h"

#include <QAccessibleTableCellInterface>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>

#include <algorithm>

namespace tk {

namespace {

// Set by readAsOneText() and read by factory(). Qt keeps an interface once it is made, so the mark
// has to be on the widget before its interface is first asked for.
constexpr char OneTextProperty[] = "tkReadAsOneText";

// A top-level window of the toolkit: a frame named by its caption.
class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(QWidget *form) : QAccessibleWidget(form, QAccessible::Window) {}

    QString text(QAccessible::Text t) const override
    {
        // An accessible name set on the form wins over the caption.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return widget()->windowTitle();
        return QAccessibleWidget::text(t);
    }
};

// A container that reads as its name alone.
class OneTextAccessible : public QAccessibleWidget {
public:
    explicit OneTextAccessible(QWidget *container)
        : QAccessibleWidget(container, QAccessible::StaticText)
    {
    }

    // The four child queries must agree that nothing is inside; otherwise a walk or a hit test
    // could still reach the controls through this object.
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
};

// A part of a list that has no widget of its own (a column header, a cell): a leaf whose
// parent is the list.
class ListPartAccessible : public QAccessibleInterface {
public:
    explicit ListPartAccessible(ListView *view) : m_view(view) {}

    // No QObject stands behind a header or a cell, so Qt reaches it by the id under which
    // ListAccessible registers it.
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString &) override {}

protected:
    // Turns null when the list is destroyed, so a header or cell object that is still held answers
    // as invalid instead of using a dead view.
    QPointer<ListView> m_view;
};

// One column header of a list.
class ListHeaderAccessible : public ListPartAccessible {
public:
    ListHeaderAccessible(ListView *view, int column) : ListPartAccessible(view), m_column(column) {}

    bool isValid() const override
    {
        // Columns can go away while a client still holds this object. The lower bound needs no
        // test, as ListAccessible::header() refuses negative columns.
        return m_view && m_column < m_view->listModel()->columnCount();
    }
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return {};
        return m_view->listModel()
            ->headerData(m_column, Qt::Horizontal, Qt::DisplayRole)
            .toString();
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QHeaderView *header = m_view->horizontalHeader();
        // The section position already takes horizontal scrolling into account, so the left edge
        // is negative for a column scrolled out to the left.
        const QRect local(header->sectionViewportPosition(m_column), 0,
                          header->sectionSize(m_column), header->height());
        return QRect(header->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        // Headers are counted as children even when the list shows no header row; they are then
        // only marked invisible.
        if (!isValid() || !m_view->horizontalHeader()->isVisible())
            s.invisible = true;
        return s;
    }

private:
    int m_column;
};

// One cell of a list: its text as the name, its column's header as the description.
class ListCellAccessible : public ListPartAccessible, public QAccessibleTableCellInterface {
public:
    ListCellAccessible(ListView *view, int row, int column)
        : ListPartAccessible(view), m_row(row), m_column(column)
    {
    }

    bool isValid() const override
    {
        // A cell stands for a position, not for a record. When the list shrinks from 10 rows to 4,
        // an object for row 7 becomes invalid, while one for row 2 speaks for whatever row 2 holds
        // now.
        return m_view && m_row < m_view->listModel()->rowCount() &&
               m_column < m_view->listModel()->columnCount();
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name:
            return m_view->ItemText(m_row, m_column);
        case QAccessible::Description:
            return m_view->listModel()
                ->headerData(m_column, Qt::Horizontal, Qt::DisplayRole)
                .toString();
        default:
            return {};
        }
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_view->visualRect(m_view->listModel()->index(m_row, m_column));
        // visualRect() is in viewport coordinates, so the viewport does the mapping; the view's
        // own origin lies above the column headers.
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.selected = isSelected();
        const QModelIndex index = m_view->listModel()->index(m_row, m_column);
        // Selection covers a whole row, but the focus belongs to the one current cell.
        s.focused = m_view->hasFocus() && m_view->currentIndex() == index;
        // cellAt() also makes cells for rows that are scrolled away, so a valid cell can be out of
        // sight.
        if (!m_view->isVisible() ||
            !m_view->viewport()->rect().intersects(m_view->visualRect(index)))
            s.offscreen = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The table cell interface is the second base class. The cast moves the pointer to that
        // base; a plain `this` turned into void* would point at the wrong one.
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface *>(this)
                   : nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override
    {
        return isValid() && m_view->selectionModel() &&
               m_view->selectionModel()->isRowSelected(m_row, QModelIndex());
    }
    QList<QAccessibleInterface *> columnHeaderCells() const override
    {
        QAccessibleInterface *list = parent();
        QAccessibleTableInterface *table = list ? list->tableInterface() : nullptr;
        if (!table)
            return {};
        return {list->child(m_column)}; // the headers come first among the list's children
    }
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

private:
    int m_row;
    int m_column;
};

// The order of the tests decides: a ListView is a table even when marked as one text, and a Form
// that is not a window falls through to the mark. Null hands the widget on to Qt's stock
// interfaces.
QAccessibleInterface *factory(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (auto *list = qobject_cast<ListView *>(widget))
        return new ListAccessible(list);
    if (qobject_cast<Form *>(widget) && widget->isWindow())
        return new FormAccessible(widget);
    if (widget->property(OneTextProperty).toBool())
        return new OneTextAccessible(widget);
    return nullptr;
}

} // namespace

void installAccessibility()
{
    // The initialiser of a static local runs once, so repeated calls do not register the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

void readAsOneText(QWidget *container)
{
    // The mark has no effect without the factory, and no list or form may have installed it yet.
    installAccessibility();
    container->setProperty(OneTextProperty, true);
}

ListAccessible::ListAccessible(ListView *view) : QAccessibleWidget(view, QAccessible::Table) {}

ListAccessible::~ListAccessible()
{
    // Registered objects are owned by Qt's interface cache, not by this one, so they are deleted
    // through their ids; otherwise they would stay behind after the list.
    releaseCells();
    for (QAccessible::Id id : std::as_const(m_headers))
        QAccessible::deleteAccessibleInterface(id);
}

ListView *ListAccessible::view() const
{
    // The constructor takes nothing but a ListView, so the static cast holds.
    return static_cast<ListView *>(widget());
}

void *ListAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

// Finds the rows under the top and the bottom pixel of the viewport, so a partly visible row
// counts. rowAt() gives -1 below the last row: with 3 rows in a viewport that has room for 10, the
// bottom probe fails and the result is {0, 2}.
QPair<int, int> ListAccessible::visibleRows() const
{
    const ListView *v = view();
    const int count = v->ItemCount();
    if (count == 0)
        return {-1, -1};
    const int first = v->rowAt(0);
    if (first < 0)
        return {-1, -1};
    int last = v->rowAt(v->viewport()->height() - 1);
    if (last < 0)
        last = count - 1;
    return {first, last};
}

int ListAccessible::columnCount() const
{
    return view()->ColumnCount();
}

int ListAccessible::rowCount() const
{
    return view()->ItemCount();
}

// The headers count as one more row. With 4 columns and rows 10 to 14 in sight there are 4 * (1 +
// 5) = 24 children; an empty list still has its 4 headers.
int ListAccessible::childCount() const
{
    const auto [first, last] = visibleRows();
    const int rows = first < 0 ? 0 : last - first + 1;
    return columnCount() * (1 + rows);
}

QAccessibleInterface *ListAccessible::header(int column) const
{
    if (column < 0 || column >= columnCount())
        return nullptr;
    // A column without an object yet reads as id 0, which Qt does not hand out.
    if (const auto id = m_headers.value(column))
        return QAccessible::accessibleInterface(id);
    auto *header = new ListHeaderAccessible(view(), column);
    m_headers.insert(column, QAccessible::registerAccessibleInterface(header));
    return header;
}

// Splits the index into row and column after taking off the headers. With 4 columns and row 10 at
// the top, index 9 leaves 5, which gives row 10 + 5 / 4 = 11 and column 5 % 4 = 1. The same index
// names another cell once the list has scrolled.
QAccessibleInterface *ListAccessible::child(int index) const
{
    const int columns = columnCount();
    if (index < 0 || columns == 0)
        return nullptr;
    if (index < columns)
        return header(index);
    const auto [first, last] = visibleRows();
    const int row = first + (index - columns) / columns;
    // With no rows in sight both first and last are -1, and a row of -1 would pass the second test
    // alone.
    if (first < 0 || row > last)
        return nullptr;
    return cellAt(row, (index - columns) % columns);
}

// The inverse of child(): with 4 columns and row 10 at the top, row 11 and column 1 give 4 * (1 +
// 11 - 10) + 1 = 9.
int ListAccessible::childIndexOfCell(int row, int column) const
{
    const auto [first, last] = visibleRows();
    if (first < 0 || row < first || row > last || column < 0 || column >= columnCount())
        return -1;
    return columnCount() * (1 + row - first) + column;
}

int ListAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    if (child->role() == QAccessible::ColumnHeader) {
        // A header is found by identity, so one that belongs to another list gives -1.
        for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }
    // Qt's tableCellInterface() is not const, hence the cast; the child is only read.
    auto *cell = const_cast<QAccessibleInterface *>(child)->tableCellInterface();
    if (!cell || cell->table() != this)
        return -1;
    return childIndexOfCell(cell->rowIndex(), cell->columnIndex());
}

// Takes screen coordinates. The header is tried first because it lies outside the viewport that
// indexAt() works in. A point past the last column or below the last row gives null, as
// logicalIndexAt() then returns -1, which header() refuses.
QAccessibleInterface *ListAccessible::childAt(int x, int y) const
{
    const ListView *v = view();
    const QPoint inHeader = v->horizontalHeader()->mapFromGlobal(QPoint(x, y));
    if (v->horizontalHeader()->isVisible() && v->horizontalHeader()->rect().contains(inHeader))
        return header(v->horizontalHeader()->logicalIndexAt(inHeader));
    const QModelIndex index = v->indexAt(v->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? cellAt(index.row(), index.column()) : nullptr;
}

QAccessibleInterface *ListAccessible::focusChild() const
{
    const ListView *v = view();
    const QModelIndex current = v->currentIndex();
    if (!v->hasFocus() || !current.isValid())
        return nullptr;
    return cellAt(current.row(), current.column());
}

// Returns the same object for a position as long as it is cached. Old cells are dropped before the
// lookup, so that no object made for replaced rows is found. The new key has to be last in
// m_cellOrder before trimCells() runs, because that is the entry it spares.
QAccessibleInterface *ListAccessible::cellAt(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return nullptr;
    forgetOldRows();
    const QPair<int, int> key(row, column);
    if (const auto id = m_cells.value(key))
        return QAccessible::accessibleInterface(id);
    auto *cell = new ListCellAccessible(view(), row, column);
    m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
    m_cellOrder.append(key);
    trimCells();
    return cell;
}

// Releases the oldest cells out of sight until the cache fits the visible cells plus the limit.
// With 5 rows of 4 columns in sight, 20 + 256 = 276 cells may stay, and the 277th pushes out the
// oldest one that is not visible.
void ListAccessible::trimCells() const
{
    const auto [first, last] = visibleRows();
    const int columns = columnCount();
    const int visible = first < 0 ? 0 : (last - first + 1) * columns;
    // The newest cell, just asked for, always stays.
    for (int i = 0; m_cells.size() > visible + ListCellCacheLimit && i < m_cellOrder.size() - 1;) {
        const QPair<int, int> key = m_cellOrder.at(i);
        if (key.first >= first && key.first <= last) {
            ++i;
            continue;
        }
        // Taking the id out of m_cells shrinks the size the loop tests. The index stays, since
        // removeAt() moves the next key into its place.
        QAccessible::deleteAccessibleInterface(m_cells.take(key));
        m_cellOrder.removeAt(i);
    }
}

void ListAccessible::forgetOldRows() const
{
    // The model's reset counter is compared on demand, so refilling the list costs nothing here
    // until somebody asks for a cell.
    const quint64 now = view()->listModel()->resets();
    if (now != m_resets) {
        releaseCells();
        m_resets = now;
    }
}

void ListAccessible::releaseCells() const
{
    for (QAccessible::Id id : std::as_const(m_cells))
        QAccessible::deleteAccessibleInterface(id);
    // Both containers are emptied together, as trimCells() expects a cell behind each key in the
    // order list.
    m_cells.clear();
    m_cellOrder.clear();
}

QString ListAccessible::columnDescription(int column) const
{
    return view()->listModel()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

QList<int> ListAccessible::selectedRows() const
{
    QList<int> rows;
    if (const QItemSelectionModel *selection = view()->selectionModel()) {
        for (const QModelIndex &index : selection->selectedRows())
            rows.append(index.row());
    }
    // The selection model gives rows in the order of its ranges, which need not run from top to
    // bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

int ListAccessible::selectedRowCount() const
{
    return static_cast<int>(selectedRows().size());
}

int ListAccessible::selectedCellCount() const
{
    // Rows are selected whole, so 2 selected rows in a list of 4 columns make 8 cells.
    return selectedRowCount() * columnCount();
}

QList<QAccessibleInterface *> ListAccessible::selectedCells() const
{
    QList<QAccessibleInterface *> cells;
    for (int row : selectedRows()) {
        for (int column = 0; column < columnCount(); ++column)
            cells.append(cellAt(row, column));
    }
    return cells;
}

bool ListAccessible::isRowSelected(int row) const
{
    const QItemSelectionModel *selection = view()->selectionModel();
    return selection && selection->isRowSelected(row, QModelIndex());
}

bool ListAccessible::selectRow(int row)
{
    if (row < 0 || row >= rowCount())
        return false;
    // Going through the view lets its selection mode decide whether other rows stay selected.
    view()->selectRow(row);
    return true;
}

bool ListAccessible::unselectRow(int row)
{
    QItemSelectionModel *selection = view()->selectionModel();
    if (!selection || row < 0 || row >= rowCount())
        return false;
    // The Rows flag extends the deselection from column 0 to the whole row; without it only that
    // one cell would be cleared.
    selection->select(view()->listModel()->index(row, 0),
                      QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
}

void ListAccessible::modelChange(QAccessibleTableModelChangeEvent *event)
{
    // The rows are replaced as a whole (forgetOldRows() releases their cells); a change of
    // the columns renames the headers.
    if (event->modelChangeType() == QAccessibleTableModelChangeEvent::ColumnsInserted ||
        event->modelChangeType() == QAccessibleTableModelChangeEvent::ColumnsRemoved ||
        event->modelChangeType() == QAccessibleTableModelChangeEvent::ModelReset) {
        // header() makes the objects anew when they are next asked for, while changes of rows
        // alone leave them in place.
        for (QAccessible::Id id : std::as_const(m_headers))
            QAccessible::deleteAccessibleInterface(id);
        m_headers.clear();
    }
}

} // namespace tk
