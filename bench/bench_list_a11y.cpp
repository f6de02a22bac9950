// What a screen reader's walk over a result list of 100,000 rows costs the program: every
// accessible child of the list asked for and its name read, as an AT-SPI client walking the
// tree does, on the toolkit's list and, side by side, on a plain QTableView over the same
// model. Prints the children, the time, the cell objects left behind and the ratios, with
// the targets (MISSED where one is missed, and the count last): the toolkit's walk reaches the
// rows in sight only while its table counts every row, and the cell objects stay bounded.
// Runs on the offscreen platform.

#include "bench_common.h"
#include "bench_targets.h"

#include "app/toolkit/accessible.h"
#include "app/toolkit/listview.h"
#include "common/vocabulary.h"

#include <QAccessible>
#include <QApplication>
#include <QTableView>

#include <cstdio>
#include <memory>

namespace {

using namespace bench;

constexpr int Rows = 100000;

class GeneratedRows : public tk::ListSource {
public:
    int count() const override { return Rows; }
    QString key(int row) const override { return QString::number(row); }
    QString text(int row, int column) const override
    {
        switch (column) {
        case 0:
            return QStringLiteral("Person %1").arg(row);
        case 1:
            return QStringLiteral("555 %1").arg(row, 6, 10, QLatin1Char('0'));
        default:
            return QStringLiteral("person%1@example.com").arg(row);
        }
    }
};

void addColumns(tk::ListModel *model)
{
    model->addColumn({vocab::fieldLabel(0), 2200, Qt::AlignLeft});
    model->addColumn({vocab::fieldLabel(1), 2200, Qt::AlignLeft});
    model->addColumn({vocab::fieldLabel(2), 3000, Qt::AlignLeft});
}

struct Walk {
    int children = 0;
    int rows = 0;
    double ms = 0;
    qsizetype characters = 0;
};

// Every child of the view's accessible object and its name, then the row count.
Walk walk(QWidget *view)
{
    Walk w;
    const auto t0 = Clock::now();
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
    if (!list || !list->tableInterface())
        die("the list has no accessible table");
    w.children = list->childCount();
    for (int i = 0; i < w.children; ++i) {
        QAccessibleInterface *child = list->child(i);
        if (!child)
            die("a child of the list is missing");
        w.characters += child->text(QAccessible::Name).size();
    }
    w.rows = list->tableInterface()->rowCount();
    w.ms = msSince(t0);
    return w;
}

// The same window size as the main window's result list.
template <typename View> void prepare(View *view)
{
    view->resize(473, 129);
    view->show();
    QApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto source = std::make_shared<GeneratedRows>();

    tk::ListView ours;
    addColumns(ours.listModel());
    ours.SetSource(source);
    prepare(&ours);

    QTableView plain;
    tk::ListModel plainModel;
    addColumns(&plainModel);
    plainModel.setSource(source);
    plain.setModel(&plainModel);
    prepare(&plain);

    // A first walk makes every object; a second one finds them made.
    const Walk ourFirst = walk(&ours);
    const Walk ourAgain = walk(&ours);
    const Walk plainFirst = walk(&plain);
    const Walk plainAgain = walk(&plain);
    auto *ourList =
        dynamic_cast<tk::ListAccessible *>(QAccessible::queryAccessibleInterface(&ours));
    if (!ourList)
        die("the toolkit's list has not its own accessible table");

    // A walk by the table interface over the whole list: the cell objects stay bounded.
    const auto t0 = Clock::now();
    for (int row = 0; row < Rows; ++row)
        (void)ourList->cellAt(row, 0)->text(QAccessible::Name);
    const double byTable = msSince(t0);

    std::printf("result list of %d rows, 3 columns, %d x %d pixels\n", Rows, 473, 129);
    std::printf("%-34s %10s %8s %10s %10s\n", "", "children", "rows", "first ms", "again ms");
    std::printf("%-34s %10d %8d %10.1f %10.1f   target: children of the rows in sight, rows "
                "%d%s%s\n",
                "toolkit list (rows in sight)", ourFirst.children, ourFirst.rows, ourFirst.ms,
                ourAgain.ms, Rows, targets.mark(ourFirst.children < Rows),
                targets.wrong(ourFirst.rows == Rows, "  (WRONG ROW COUNT)"));
    std::printf("%-34s %10d %8d %10.1f %10.1f\n", "plain QTableView (every cell)",
                plainFirst.children, plainFirst.rows, plainFirst.ms, plainAgain.ms);
    std::printf("ratio plain / toolkit: first walk %.0fx, again %.0fx\n",
                plainFirst.ms / ourFirst.ms, plainAgain.ms / ourAgain.ms);
    std::printf(
        "toolkit list, cell (r, 0) through the table for every row: %.1f ms, %d cell "
        "objects kept (target: at most %d beyond those in sight)%s\n",
        byTable, ourList->cellObjectCount(), tk::ListCellCacheLimit,
        targets.mark(ourList->cellObjectCount() <= ourFirst.children + tk::ListCellCacheLimit));
    return targets.finish();
}
