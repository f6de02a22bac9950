"""What a screen reader finds in both windows, through the accessibility bus: every control
with its role and name (and none without a name), the position as one text, the result list
read cell by cell with the column names, the message boxes as alerts with their text; and a
walk over a result list of 100,000 rows that costs the rows in sight, not the whole list."""

import os
import time

import pyatspi

import a11y
from cases_about import close_about, open_about
from cases_find import leave_find, start_search
from cases_records import start_first_record
from steps import answer, check, exit_program, expect_box, init_db, register, settle, sql
from xsession import TITLE, wait_until

# Objects that only hold other objects: a multi-line box's viewport and scroll-bar holders.
# Everything else is a control a screen reader presents, and needs a name.
CONTAINERS = ("filler",)
COLUMNS = ["Full Name", "Phone", "EMail"]
TREE_FILE = "accessible-tree.txt"


def tree(acc, depth=0, out=None):
    """The accessible tree below `acc`: one "role 'name'" line per object, indented by depth;
    objects not on screen are marked."""
    out = [] if out is None else out
    mark = "" if a11y.showing(acc) else "  (not showing)"
    out.append(f"{'  ' * depth}{a11y.role(acc)} {a11y.name(acc)!r}{mark}")
    for child in a11y._children(acc):
        tree(child, depth + 1, out)
    return out


def named(acc):
    """A cell with no text (a Null column) is named by its column, in its description."""
    if a11y.role(acc) == "table cell":
        return bool(a11y.name(acc) or acc.description)
    return bool(a11y.name(acc))


def unnamed(root):
    return [f"{a11y.role(a)} in {a11y.role(a.parent)} {a11y.name(a.parent)!r}"
            for a in a11y.walk(root) if a11y.role(a) not in CONTAINERS and not named(a)]


def record(session, title, root):
    """Prints the tree under a title, keeps it in the case's tree file, and fails on a control
    without a name."""
    lines = [f"== {title}"] + tree(root)
    print("\n".join(lines), flush=True)
    with open(os.path.join(session.out_dir, TREE_FILE), "a") as f:
        f.write("\n".join(lines) + "\n\n")
    missing = unnamed(root)
    check(not missing, f"{title}: controls without a name: {missing}")


def one(root, role, name):
    found = [a for a in a11y.walk(root) if a11y.role(a) == role and a11y.name(a) == name]
    check(len(found) == 1, f"expected one {role} named {name!r}, found {len(found)}")
    return found[0]


def search_rows(session, program, wid, text):
    """Find mode, `text` searched in the full names, the result list shown; returns the
    compact height."""
    compact = start_search(session, program, wid, text, grow_seconds=30)
    wait_until(lambda: a11y.result_list(program.pid), 10, "the result list", interval=0.1)
    return compact


def check_cells(table_acc, expected_rows):
    """Each cell in sight names its column: by its description and by the table's header."""
    table = table_acc.queryTable()
    check(table.nColumns == 3, f"the list has {table.nColumns} columns")
    headers = [a11y.name(table.getColumnHeader(c)) for c in range(3)]
    check(headers == COLUMNS, f"the column headers read {headers}")
    for r, row in enumerate(expected_rows):
        for c, value in enumerate(row):
            cell = table.getAccessibleAt(r, c)
            check(cell is not None, f"no cell at {r}, {c}")
            check(a11y.role(cell) == "table cell", f"cell {r}, {c} is a {a11y.role(cell)}")
            check(a11y.name(cell) == value, f"cell {r}, {c} reads {a11y.name(cell)!r}, "
                                            f"not {value!r}")
            check(cell.description == COLUMNS[c], f"cell {r}, {c} is described as "
                                                  f"{cell.description!r}, not {COLUMNS[c]!r}")


def accessible_tree(session, ctx):
    program, wid = start_first_record(session, ctx)
    frame = a11y.main_frame(program.pid)
    check(a11y.role(frame) == "frame", f"the main window is a {a11y.role(frame)!r}, not a frame")
    check(a11y.name(frame) == TITLE, f"the main window is named {a11y.name(frame)!r}")
    record(session, "main window, browse mode", frame)
    count = ctx.data["count"]
    position = one(frame, "label", f"Record 1 of {count}")
    check(a11y._children(position) == [], "the position frame still has children")
    one(frame, "push button", "Find now")
    one(frame, "push button", "Sort now")
    one(frame, "push button", "Find")
    one(frame, "push button", "Sort")
    session.key("Next")
    wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "label",
                                 f"Record 2 of {count}"), 10, "the position to read record 2")

    # The result list, cell by cell.
    compact = search_rows(session, program, wid, "Sample")
    frame = a11y.main_frame(program.pid)
    record(session, "main window, find mode with the result list", frame)
    table_acc = a11y.result_list(program.pid)
    check(a11y.role(table_acc) == "table", f"the result list is a {a11y.role(table_acc)!r}")
    names = [r["TXT0"] for r in sql(ctx.db, "SELECT TXT0, TXT1, TXT2 FROM TBL_PERSON "
                                            "WHERE TXT0 LIKE '%Sample%' ORDER BY TBL_PERSON_ID")]
    check(table_acc.queryTable().nRows == len(names),
          f"the list counts {table_acc.queryTable().nRows} rows, not {len(names)}")
    rows = sql(ctx.db, "SELECT TXT0, TXT1, TXT2 FROM TBL_PERSON WHERE TXT0 LIKE '%Sample%' "
                       "ORDER BY TBL_PERSON_ID LIMIT 3")
    check_cells(table_acc, [[r["TXT0"] or "", r["TXT1"] or "", r["TXT2"] or ""] for r in rows])
    # Down picks a row: the focused cell is in the row the boxes show.
    session.key("Down")
    settle(program, 0.5)
    shown_name = a11y.box_text(program.pid, "Full Name")
    table_acc = a11y.result_list(program.pid)
    focused = [a for a in a11y._children(table_acc) if a11y.focused(a)]
    check(len(focused) == 1, f"{len(focused)} cells of the list are focused")
    check(a11y.name(focused[0]) == shown_name,
          f"the focused cell reads {a11y.name(focused[0])!r}, the boxes show {shown_name!r}")
    leave_find(session, program, wid, compact)

    # The About window.
    session.activate(wid)
    about = open_about(session, program)
    check(a11y.name(about.dialog) == "About", f"the About window is named "
                                              f"{a11y.name(about.dialog)!r}")
    record(session, "About window", about.dialog)
    one(about.dialog, "push button", "Close")
    close_about(session, program, about)

    # A message box: an alert that carries its text.
    session.key("Escape")
    box = expect_box(session, program, "Question", "Do you want to exit?", ["Yes", "No"])
    check(a11y.role(box.acc) == "alert", f"the box is a {a11y.role(box.acc)!r}, not an alert")
    check(box.acc.description == "Do you want to exit?",
          f"the alert is described as {box.acc.description!r}")
    record(session, "message box", box.acc)
    answer(session, program, box, "No")
    exit_program(session, program, wid)


def tree_setup(ctx):
    init_db(ctx, sample=30)
    # Every fifth person's name holds "Sample", for a result list of a few rows.
    sql(ctx.db, "UPDATE TBL_PERSON SET TXT0 = TXT0 || ' Sample' WHERE TBL_PERSON_ID % 5 = 0")
    ctx.data["count"] = sql(ctx.db, "SELECT COUNT(*) AS n FROM TBL_PERSON")[0]["n"]


register("accessible-tree", accessible_tree, setup=tree_setup, timeout=120, keep=(TREE_FILE,))


# ---- a result list of 100,000 rows ----------------------------------------------------------

BIG = 100000
WALK_FILE = "walk.txt"


def big_list(session, ctx):
    program, wid = start_first_record(session, ctx)
    compact = search_rows(session, program, wid, "Sample")
    table_acc = wait_until(lambda: a11y.result_list(program.pid), 10, "the result list")

    # The walk a screen reader makes: every child, its role and name.
    t0 = time.monotonic()
    children = list(a11y.walk(table_acc))[1:]
    names = [(a11y.role(a), a11y.name(a)) for a in children]
    walked = time.monotonic() - t0
    table = table_acc.queryTable()
    t1 = time.monotonic()
    count = table.nRows
    last = [a11y.name(table.getAccessibleAt(count - 1, c)) for c in range(3)]
    reached = time.monotonic() - t1
    figures = (f"walk over the children of a list of {count} rows: {len(children)} objects in "
               f"{walked * 1000:.0f} ms; the row count and the last row through the table in "
               f"{reached * 1000:.0f} ms")
    print(figures, flush=True)
    with open(os.path.join(session.out_dir, WALK_FILE), "w") as f:
        f.write(figures + "\n")

    check(count == BIG + 1, f"the list counts {count} rows, not {BIG + 1}")
    headers = [n for r, n in names if r == "table column header"]
    check(headers == COLUMNS, f"the headers read {headers}")
    cells = [n for r, n in names if r == "table cell"]
    check(0 < len(cells) <= 3 * 20, f"the list has {len(cells)} cells among its children: the "
                                    "rows in sight are at most 20")
    expected = sql(ctx.db, "SELECT TXT0, TXT1, TXT2 FROM TBL_PERSON "
                           "ORDER BY TBL_PERSON_ID DESC LIMIT 1")[0]
    check(last == [expected["TXT0"] or "", expected["TXT1"] or "", expected["TXT2"] or ""],
          f"the last row reads {last}")
    # The program answers at once after the walk: Down picks the next row.
    before = a11y.box_text(program.pid, "Full Name")
    session.key("Down")
    session.key("Down")
    a11y.wait_box(program.pid, "Full Name", lambda t: t != before, timeout=10,
                  what="Down in the result list after the walk")
    check(pyatspi.STATE_SHOWING in a11y.states(table_acc), "the list is not showing")
    leave_find(session, program, wid, compact)
    exit_program(session, program, wid)


def big_setup(ctx):
    init_db(ctx, sample=BIG)
    sql(ctx.db, "UPDATE TBL_PERSON SET TXT0 = COALESCE(TXT0, '') || ' Sample'")


register("result-list-100k", big_list, setup=big_setup, timeout=150, keep=(WALK_FILE,))
