// What assistive technology finds in both windows: roles and names of the controls, the
// position as one text, and the result list as a table whose children are the rows in sight.
#include "fixture.h"

#include "app/toolkit/accessible.h"
#include "app/toolkit/listview.h"
#include "common/vocabulary.h"
#include "ui/about/frm2.h"
#include "ui/main/frm1.h"

#include <QAccessible>
#include <QAccessibleTableCellInterface>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <memory>

namespace Cmd = vocab::Cmd;

namespace {

// The interface belongs to Qt's accessibility cache: callers don't delete it and may use it only
// while the object lives. It is never null, since qFatal ends the program first.
QAccessibleInterface *accessible(QObject *object)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(object);
    if (!iface)
        qFatal("no accessible interface");
    return iface;
}

QString nameOf(QObject *object)
{
    return accessible(object)->text(QAccessible::Name);
}

// Rows "Person i" / "555 i" / "pi@example.com", made as they are asked for.
class ManyRows : public tk::ListSource {
public:
    explicit ManyRows(int count) : m_count(count) {}
    int count() const override { return m_count; }
    QString key(int row) const override { return QString::number(row); }
    QString text(int row, int column) const override
    {
        const QString n = QString::number(row);
        return column == 0   ? QStringLiteral("Person ") + n
               : column == 1 ? QStringLiteral("555 ") + n
                             : QStringLiteral("p") + n + QStringLiteral("@example.com");
    }

private:
    int m_count;
};

// A list like the main window's result list, shown, with `rows` rows.
std::unique_ptr<tk::ListView> shownList(int rows)
{
    auto list = std::make_unique<tk::ListView>();
    list->AddColumn(QStringLiteral("Full Name"), 2200);
    list->AddColumn(QStringLiteral("Phone"), 2200);
    list->AddColumn(QStringLiteral("EMail"), 3000);
    list->SetSource(std::make_shared<ManyRows>(rows));
    // The size of the main window's list at 96 DPI. It limits how many rows are in sight, and the
    // child counts in the tests follow from that.
    list->resize(473, 129);
    list->show();
    return list;
}

} // namespace

// Each test builds its own window or list and drops it at its end, so none depends on another.
// Interface pointers are taken afresh in each test, because they die with their widget.
class TstAccessible : public QObject {
    Q_OBJECT

private slots:
    void mainWindowRolesAndNames();
    void positionReadsAsOneText();
    void aboutWindowNames();
    void listChildrenAreTheRowsInSight();
    void listCellsNameTheirColumn();
    void listKeepsFewCellObjects();
    void listFocusIsTheCurrentCell();
    void emptyList();

private:
    windowfixture::Windows m_windows;
};

void TstAccessible::mainWindowRolesAndNames()
{
    auto f = m_windows.shown(testbook::people(3));
    QCOMPARE(accessible(f.get())->role(), QAccessible::Window); // a frame on AT-SPI
    QCOMPARE(nameOf(f.get()), QStringLiteral("Zorvek Phone Book"));
    f->SetCaption(QStringLiteral("Other title"));
    QCOMPARE(nameOf(f.get()), QStringLiteral("Other title"));

    // The picture buttons say what they do, apart from the command buttons "Find" and "Sort".
    const struct {
        QWidget *control;
        QAccessible::Role role;
        QString name;
    } controls[] = {
        {f->cmdFind, QAccessible::Button, QStringLiteral("Find now")},
        {f->cmdSort, QAccessible::Button, QStringLiteral("Sort now")},
        {f->cmd[Cmd::Find], QAccessible::Button, QStringLiteral("Find")},
        {f->cmd[Cmd::Sort], QAccessible::Button, QStringLiteral("Sort")},
        {f->lvwData, QAccessible::Table, QStringLiteral("Results")},
        {f->fraData, QAccessible::Grouping, QStringLiteral("Show Record")},
    };
    for (const auto &c : controls) {
        QCOMPARE(accessible(c.control)->role(), c.role);
        QCOMPARE(nameOf(c.control), c.name);
    }
    // The scroll bars of the multi-line boxes are named after their box.
    auto *address = qobject_cast<QAbstractScrollArea *>(f->txt[3]->widget());
    // The cast gives null unless the box is a scroll area, so the test stops here rather than
    // reading a scroll bar that isn't there.
    QVERIFY(address);
    QCOMPARE(nameOf(address->verticalScrollBar()), QStringLiteral("Address"));
}

void TstAccessible::positionReadsAsOneText()
{
    auto f = m_windows.shown(testbook::people(3));
    // One interface pointer serves the whole test: the name has to be worked out on each request,
    // going from "Record 1 of 3" to 3 and then 2 as the record changes.
    QAccessibleInterface *position = accessible(f->fraCurrentRecord);
    QCOMPARE(position->role(), QAccessible::StaticText);
    QCOMPARE(position->text(QAccessible::Name), QStringLiteral("Record 1 of 3"));
    QCOMPARE(position->childCount(), 0); // not the labels "1", ":", "3" apart
    // The labels on screen stay as they are.
    QCOMPARE(f->lblAbsolutePosition->Caption() + f->lblTo->Caption() + f->lblRecordCount->Caption(),
             QStringLiteral("1:3"));

    f->cmd_Click(Cmd::Last);
    QCOMPARE(position->text(QAccessible::Name), QStringLiteral("Record 3 of 3"));
    f->cmd_Click(Cmd::Previous);
    QCOMPARE(position->text(QAccessible::Name), QStringLiteral("Record 2 of 3"));
    // Among the window's children it stands in place of the frame.
    QAccessibleInterface *window = accessible(f.get());
    QVERIFY(window->indexOfChild(position) >= 0);
}

void TstAccessible::aboutWindowNames()
{
    // The window is neither loaded nor shown: its names and roles are already there after
    // construction.
    frm2 about;
    QCOMPARE(accessible(&about)->role(), QAccessible::Dialog);
    QCOMPARE(nameOf(&about), QStringLiteral("About"));
    QCOMPARE(nameOf(about.cmdReturn()), QStringLiteral("Close"));
    QCOMPARE(accessible(about.cmdReturn())->role(), QAccessible::Button);
}

void TstAccessible::listChildrenAreTheRowsInSight()
{
    auto list = shownList(100000);
    // The cast reaches visibleRows(), childIndexOfCell() and cellObjectCount(), which Qt's own
    // interface doesn't have.
    auto *table = dynamic_cast<tk::ListAccessible *>(accessible(list.get()));
    QVERIFY(table);
    QCOMPARE(table->rowCount(), 100000);
    QCOMPARE(table->columnCount(), 3);

    // Run once for each scroll position. A failed comparison leaves only the lambda, so the
    // failure is recorded and the test goes on to the next position.
    const auto check = [&](int firstRow) {
        const auto [first, last] = table->visibleRows();
        QCOMPARE(first, firstRow);
        QVERIFY2(last - first + 1 >= 3 && last - first + 1 <= 10,
                 qPrintable(QString::number(last)));
        // Three headers plus three cells for each row in sight: with rows 0 to 4 that is 3 * (1 +
        // 5) = 18 children.
        QCOMPARE(table->childCount(), 3 * (1 + last - first + 1));
        for (int i = 0; i < table->childCount(); ++i) {
            QAccessibleInterface *child = table->child(i);
            QVERIFY(child);
            QCOMPARE(table->indexOfChild(child), i);
            QCOMPARE(child->parent(), table);
        }
        QCOMPARE(table->child(table->childCount()), nullptr);
        // Headers first, then the cells row by row.
        QCOMPARE(table->child(0)->role(), QAccessible::ColumnHeader);
        QCOMPARE(table->child(2)->text(QAccessible::Name), QStringLiteral("EMail"));
        // Cell children start at 3, so a cell's index is 3 * (1 + row - first row) + column. With
        // row 50000 on top, child 4 is row 50000, column 1: "555 50000".
        QCOMPARE(table->child(3)->text(QAccessible::Name),
                 QStringLiteral("Person %1").arg(firstRow));
        QCOMPARE(table->child(4)->text(QAccessible::Name), QStringLiteral("555 %1").arg(firstRow));
        QCOMPARE(table->child(5)->tableCellInterface()->rowIndex(), firstRow);
    };
    check(0);
    list->scrollTo(list->listModel()->index(50000, 0), QAbstractItemView::PositionAtTop);
    check(50000);
    list->scrollToBottom();
    // How many rows fit isn't known beforehand, so the first row is read from the table here, and
    // check() then tests the children against it.
    const int first = table->visibleRows().first;
    QCOMPARE(table->visibleRows().second, 99999);
    check(first);

    // A cell out of sight is reached through the table, not among the children.
    QAccessibleInterface *far = table->cellAt(10, 1);
    QVERIFY(far);
    QCOMPARE(far->text(QAccessible::Name), QStringLiteral("555 10"));
    // Row 10 is far above the rows now in sight, so the cell exists but has no child index.
    QCOMPARE(table->indexOfChild(far), -1);
    QVERIFY(far->state().offscreen);
    QVERIFY(!table->child(3)->state().offscreen);
}

void TstAccessible::listCellsNameTheirColumn()
{
    auto list = shownList(5);
    QAccessibleInterface *table = accessible(list.get());
    const QStringList columns{QStringLiteral("Full Name"), QStringLiteral("Phone"),
                              QStringLiteral("EMail")};
    for (int column = 0; column < 3; ++column) {
        QAccessibleInterface *cell = table->tableInterface()->cellAt(2, column);
        QVERIFY(cell);
        QCOMPARE(cell->role(), QAccessible::Cell);
        QCOMPARE(cell->text(QAccessible::Name), list->ItemText(2, column));
        QCOMPARE(cell->text(QAccessible::Description), columns[column]);
        QAccessibleTableCellInterface *place = cell->tableCellInterface();
        QCOMPARE(place->rowIndex(), 2);
        QCOMPARE(place->columnIndex(), column);
        QCOMPARE(place->table(), table);
        const auto headers = place->columnHeaderCells();
        QCOMPARE(headers.size(), 1);
        QCOMPARE(headers[0]->text(QAccessible::Name), columns[column]);
        QCOMPARE(table->tableInterface()->columnDescription(column), columns[column]);
        // Asked again, the same object (a client keeps its path).
        QCOMPARE(table->tableInterface()->cellAt(2, column), cell);
    }
    // Five rows and three columns end at row 4 and column 2; the first index past either end gives
    // null.
    QCOMPARE(table->tableInterface()->cellAt(5, 0), nullptr);
    QCOMPARE(table->tableInterface()->cellAt(0, 3), nullptr);

    // Selection goes both ways.
    list->selectRow(1);
    QCOMPARE(table->tableInterface()->selectedRows(), QList<int>{1});
    // Whole rows are selected, so the cell in column 2 reports it although only a row was named.
    QVERIFY(table->tableInterface()->cellAt(1, 2)->state().selected);
    QVERIFY(table->tableInterface()->selectRow(3));
    QCOMPARE(list->currentIndex().row(), 3);
}

void TstAccessible::listKeepsFewCellObjects()
{
    auto list = shownList(100000);
    auto *table = dynamic_cast<tk::ListAccessible *>(accessible(list.get()));
    QVERIFY(table);
    const int inSight = table->childCount() - 3;
    // Asks for 14286 cells. As 7 leaves 1 when divided by 3, the columns go round 0, 1, 2. Without
    // a limit each request would leave an object behind.
    for (int row = 0; row < 100000; row += 7)
        QVERIFY(table->cellAt(row, row % 3));
    QVERIFY2(table->cellObjectCount() <= inSight + tk::ListCellCacheLimit,
             qPrintable(QString::number(table->cellObjectCount())));
    // The cells in sight outlive the others.
    QAccessibleInterface *top = table->child(3);
    // Another thousand cells out of sight, which could push out the object of the top cell; the
    // pointer comparison shows that it stayed.
    for (int row = 1000; row < 2000; ++row)
        table->cellAt(row, 0);
    QCOMPARE(table->child(3), top);

    // New rows: the old cell objects are released.
    list->SetSource(std::make_shared<ManyRows>(2));
    // Read before any new cell is asked for, since child() and cellAt() make objects again. The
    // pointer in top is no longer valid from here on.
    QCOMPARE(table->cellObjectCount(), 0);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->childCount(), 3 * 3);
    QCOMPARE(table->child(6)->text(QAccessible::Name), QStringLiteral("Person 1"));
}

void TstAccessible::listFocusIsTheCurrentCell()
{
    auto list = shownList(100000);
    list->activateWindow();
    list->setFocus();
    // Qt gives keyboard focus only within an active window, so the focus checks below would fail
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(list.get()));
    auto *table = dynamic_cast<tk::ListAccessible *>(accessible(list.get()));
    QVERIFY(table);
    // Far down the list: the cell comes into sight, among the children, focused.
    list->setCurrentIndex(list->listModel()->index(70000, 1));
    QAccessibleInterface *focused = table->focusChild();
    QVERIFY(focused);
    QCOMPARE(focused->text(QAccessible::Name), QStringLiteral("555 70000"));
    QVERIFY(focused->state().focused);
    // If row 69997 were the first in sight, the index would be 3 * (1 + 3) + 1 = 13.
    const int index = table->childIndexOfCell(70000, 1);
    QVERIFY(index >= 0);
    QCOMPARE(table->child(index), focused);
    list->clearFocus();
    // The current cell is still the one in row 70000; losing the keyboard focus alone leaves no
    // focused child.
    QCOMPARE(table->focusChild(), nullptr);
}

void TstAccessible::emptyList()
{
    auto list = shownList(0);
    QAccessibleInterface *table = accessible(list.get());
    QCOMPARE(table->tableInterface()->rowCount(), 0);
    QCOMPARE(table->childCount(), 3); // the headers only
    // Index 3 would be the first cell, and there is no row to give one.
    QCOMPARE(table->child(3), nullptr);
    // A list without any source counts as empty too, and its columns and their headers stay.
    list->SetSource(nullptr);
    QCOMPARE(table->childCount(), 3);
}

QTEST_MAIN(TstAccessible)
#include "tst_accessible.moc"
