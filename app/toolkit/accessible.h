#pragma once

#include <QAccessibleTableInterface>
#include <QAccessibleWidget>
#include <QHash>
#include <QPair>

class QWidget;

// What assistive technology (a screen reader, through AT-SPI) finds in the toolkit's windows.
// installAccessibility() puts the interfaces below in place of the stock ones:
// - a top-level Form is a frame named by its caption;
// - a container marked with readAsOneText() is one object named by its accessible name,
//   without the controls inside it;
// - a ListView is a table of its rows: the table interface reaches every row and counts
//   them all, while its children are only the column headers and the cells of the rows in
//   sight, so a walk over the children costs the visible rows, not the whole list.
namespace tk {

class ListView;

// Once per program, before the first window is shown (ListView and Form do it themselves).
void installAccessibility();

// The container reads as one text: its accessible name. Its controls stay on screen but are
// not presented apart.
void readAsOneText(QWidget *container);

// The most cell objects a list keeps besides the visible ones; older ones are released.
inline constexpr int ListCellCacheLimit = 256;

class ListAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListAccessible(ListView *view);
    ~ListAccessible() override;

    ListView *view() const;

    // QAccessibleInterface
    QAccessible::Role role() const override { return QAccessible::Table; }
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override { return nullptr; }
    QAccessibleInterface *summary() const override { return nullptr; }
    QAccessibleInterface *cellAt(int row, int column) const override;
    int columnCount() const override;
    int rowCount() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedCellCount() const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override;
    QList<QAccessibleInterface *> selectedCells() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override;
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override;
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent *event) override;

    // The rows in sight, first and last (-1, -1 with none).
    QPair<int, int> visibleRows() const;
    // The child index of a cell in sight, or -1.
    int childIndexOfCell(int row, int column) const;
    // How many cell objects exist now (for the tests).
    int cellObjectCount() const
    {
        forgetOldRows();
        return static_cast<int>(m_cells.size());
    }

private:
    QAccessibleInterface *header(int column) const;
    void releaseCells() const;
    void trimCells() const;
    // Releases the cells when the rows were replaced since they were made.
    void forgetOldRows() const;

    mutable QHash<QPair<int, int>, QAccessible::Id> m_cells;
    mutable QList<QPair<int, int>> m_cellOrder; // oldest first
    mutable QHash<int, QAccessible::Id> m_headers;
    mutable quint64 m_resets = 0;
};

} // namespace tk
