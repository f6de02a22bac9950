#pragma once

#include <QAbstractTableModel>
#include <QAccessible>
#include <QString>
#include <QTableView>

#include <memory>
#include <vector>

// "ListView": a report-style list (one row per item, column headers) over a model, so that
// a million rows fill in milliseconds.
namespace tk {

// Where the rows come from. Column 0 is the item's text, columns 1.. its sub-items.
class ListSource {
public:
    virtual ~ListSource() = default;
    virtual int count() const = 0;
    virtual QString key(int row) const = 0;
    virtual QString text(int row, int column) const = 0;
    virtual QString toolTip(int /*row*/, int /*column*/) const { return {}; }
};

struct ListColumn {
    QString text;
    int widthTwips = 1440;
    Qt::Alignment alignment = Qt::AlignLeft;
};

class ListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void addColumn(const ListColumn &column);
    const std::vector<ListColumn> &columns() const { return m_columns; }
    // Replaces every row at once (nullptr: no rows).
    void setSource(std::shared_ptr<const ListSource> source);
    const ListSource *source() const { return m_source.get(); }
    // How many times the rows were replaced.
    quint64 resets() const { return m_resets; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    std::vector<ListColumn> m_columns;
    std::shared_ptr<const ListSource> m_source;
    quint64 m_resets = 0;
};

class ListView : public QTableView {
    Q_OBJECT
public:
    explicit ListView(QWidget *parent = nullptr);

    ListModel *listModel() const { return m_model; }

    // Column headers.
    void AddColumn(const QString &text, int widthTwips, Qt::Alignment alignment = Qt::AlignLeft);
    int ColumnCount() const { return static_cast<int>(m_model->columns().size()); }

    // Rows: all of them from one source (nullptr: no rows).
    void SetSource(std::shared_ptr<const ListSource> source);
    int ItemCount() const { return m_model->rowCount(); }
    QString ItemKey(int row) const;
    QString ItemText(int row, int column = 0) const;

    // The settings a report list takes at load, by name.
    void SetAllowColumnReorder(bool allow);
    void SetAppearance(int appearance); // 0 flat, 1 three-dimensional
    void SetArrange(int arrange);       // icon arrangement; a report has none
    void SetCheckboxes(bool on);
    void SetFlatScrollBar(bool flat);
    void SetFullRowSelect(bool on);
    void SetGridLines(bool on);
    void SetHideColumnHeaders(bool hide);
    void SetHideSelection(bool hide);
    void SetHotTracking(bool on);
    void SetHoverSelection(bool on);
    void SetLabelEdit(int labelEdit); // 0 automatic, 1 manual
    void SetLabelWrap(bool wrap);
    void SetMultiSelect(bool on);
    void SetPictureAlignment(int alignment);
    void SetSorted(bool sorted);
    // Accepted and not kept: the list never sorts its rows (SetSorted refuses).
    void SetSortKey(int key);
    void SetSortOrder(int order);
    void SetTextBackground(int background);
    void SetView(int view); // 3 report; other views are not offered

    bool HotTracking() const { return m_hotTracking; }
    bool HideSelection() const { return m_hideSelection; }
    int hoverRow() const { return m_hoverRow; }

signals:
    // A row was clicked, or chosen with the keyboard: moved to (arrows, Page Up and Down, Home
    // and End, which go to the first and the last row) or picked with Space.
    void ItemClick(int row);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void applySelectionColors();
    // Tells assistive technology about a cell in sight.
    void announceCell(QAccessible::Event type, const QModelIndex &index);
    ListModel *m_model;
    bool m_hotTracking = false;
    bool m_hideSelection = true;
    bool m_keyMove = false;
    int m_hoverRow = -1;
};

} // namespace tk
