"""Find with the result list, and sort by full name, driven by keyboard."""

import pyatspi

import a11y
from cases_records import shown, start_first_record
from steps import (ask, check, check_file_untouched, check_no_journal, exit_program, init_db,
                   register, remember_file, settle, sql)
from xsession import wait_until

# Rows added after the protected record, in this order of entry: (full name, phone, e-mail).
PERSONS = [
    ("delta Moss", "555 0201", "delta@example.com"),
    ("Ada Sonnet", "555 0202", "ada@example.com"),
    ("charlie Fox", "555 0203", None),
    ("Bo Jonsson", None, "bo@example.com"),
    ("alpha Reed", "555 0205", "alpha@example.com"),
    ("Cy Masonry", "555 0206", "cy@example.com"),
    ("echo Ward", "555 0207", "echo@example.com"),
    ("Dee O'Brien", "555 0208", "dee@example.com"),
    ("bravo Lee", "555 0209", None),
]
SEARCH = "son"  # in "Ada Sonnet" (other letter case), "Bo Jonsson", "Cy Masonry"


def quote(value):
    return "NULL" if value is None else "'" + value.replace("'", "''") + "'"


def setup(ctx):
    init_db(ctx)
    values = ", ".join(f"({quote(n)}, {quote(p)}, {quote(e)})" for n, p, e in PERSONS)
    sql(ctx.db, f"INSERT INTO TBL_PERSON(TXT0, TXT1, TXT2) VALUES {values}")
    ctx.data["names"] = [r["TXT0"] for r in
                         sql(ctx.db, "SELECT TXT0 FROM TBL_PERSON ORDER BY TBL_PERSON_ID")]
    remember_file(ctx)


def outer_height(session, wid):
    return session.frame_geometry(wid)[3]


def focused_combo(program):
    widget = a11y.focused_widget(program.pid)
    return widget if widget is not None and a11y.role(widget) == "combo box" else None


def combo_choice(combo):
    """The entry a drop-down list shows: the item AT-SPI marks selected, or the entry the list
    is named after (a list without an accessible name of its own carries its current text);
    None when neither tells."""
    items = [i for i in a11y.walk(combo) if a11y.role(i) == "list item"]
    for item in items:
        if pyatspi.STATE_SELECTED in a11y.states(item):
            return a11y.name(item)
    if a11y.name(combo) in [a11y.name(i) for i in items]:
        return a11y.name(combo)
    return None


def start_search(session, program, wid, text, grow_seconds=10):
    """Find mode, the text typed into the search box, Enter: the window grows. Returns the
    compact height."""
    compact = outer_height(session, wid)
    session.key("alt+f")
    wait_until(lambda: focused_combo(program), 10, "the focus in the find field list")
    session.key("Tab")
    session.type(text)
    session.key("Return")
    wait_until(lambda: outer_height(session, wid) > compact, grow_seconds,
               f"the window to grow above its compact height {compact}")
    return compact


def search(session, program, wid, text, expected_rows):
    """A search (start_search) whose list shows exactly `expected_rows` (full name, phone,
    e-mail). Returns the compact height."""
    compact = start_search(session, program, wid, text)

    def listed():
        found = a11y.result_list(program.pid)
        return found is not None and [r[:3] for r in a11y.rows(found)] == expected_rows

    try:
        wait_until(listed, 10, "the result list to show the matches", interval=0.1)
    except AssertionError:
        found = a11y.result_list(program.pid)
        raise AssertionError(f"searching {text!r}: expected the rows {expected_rows}; the list "
                             f"shows {a11y.rows(found) if found is not None else None}") from None
    return compact


def leave_find(session, program, wid, compact):
    session.key("Escape")
    wait_until(lambda: outer_height(session, wid) == compact, 10,
               "the window to return to its compact height")


def find_and_pick(session, program, wid):
    matches = [p for p in PERSONS if SEARCH.casefold() in p[0].casefold()]
    expected_rows = [[n, shown(p), shown(e)] for n, p, e in matches]
    compact = search(session, program, wid, SEARCH, expected_rows)
    a11y.wait_box(program.pid, "Full Name", lambda t: t == matches[0][0],
                  what="the first match")

    # Pick rows by keyboard: the boxes follow the row under the cursor.
    def picked():
        name = a11y.box_text(program.pid, "Full Name")
        return next((i for i, m in enumerate(matches) if m[0] == name), None)

    session.key("Down")
    settle(program)
    first = picked()
    check(first is not None, "Down in the result list picked no match")
    check(first < len(matches) - 1, "Down went past the rows")
    session.key("Down")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == matches[first + 1][0],
                  what="the row below")
    session.key("Up")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == matches[first][0],
                  what="the row above")
    texts = a11y.box_texts(program.pid, ("Full Name", "Phone", "EMail"))
    check(list(texts.values()) == expected_rows[first], f"the picked record shows {texts}")

    leave_find(session, program, wid, compact)
    a11y.wait_box(program.pid, "Full Name", lambda t: t == matches[first][0],
                  what="the picked record to stay current after Stop Find")


def sort_by_name(session, program, ctx):
    session.key("alt+o")
    combo = wait_until(lambda: focused_combo(program), 10, "the focus in the sort list")
    # Down walks "Data Entry", "Full Name" and stays on the last entry.
    for _ in range(3):
        combo = focused_combo(program) or combo  # a fresh look each time
        if combo_choice(combo) == "Full Name":
            break
        session.key("Down")
        settle(program, 0.2)
    combo = focused_combo(program) or combo
    check(combo_choice(combo) in (None, "Full Name"),
          f"the sort list shows {combo_choice(combo)!r}")
    session.key("Return")
    session.key("Escape")
    names = [shown(n) for n in ctx.data["names"]]
    order = sorted(names, key=str.casefold)  # the names differ beyond case and spacing
    session.key("Home")
    for i, name in enumerate(order):
        if i:
            session.key("Next")
        a11y.wait_box(program.pid, "Full Name", lambda t, name=name: t == name,
                      what=f"name {i + 1} in full-name order, {name!r}")


# Search texts holding a quote or the record set's wildcard characters find exactly the
# names that hold them, and nothing that a wildcard would match.
LITERAL = [
    ("Dee O'Brien", "O'Brien"),
    ("Fifty 50% Off", "50%"),
    ("Under a_b Score", "a_b"),
    ("Bracket [x] Name", "[x]"),
    ("Star * Person", "*"),
    ("Mark ? Twain", "?"),
]
DECOYS = ["Dee OBrien", "Fifty 50 Off", "Fifty 500 Off", "Under axb Score", "Bracket x Name",
          "Star Person", "Mark Twain"]


def literal_setup(ctx):
    init_db(ctx)
    names = [n for n, _ in LITERAL] + DECOYS
    sql(ctx.db, "INSERT INTO TBL_PERSON(TXT0) VALUES " + ", ".join(f"({quote(n)})" for n in names))
    remember_file(ctx)


def find_literal(session, ctx):
    program, wid = start_first_record(session, ctx)
    for name, text in LITERAL:
        compact = search(session, program, wid, text, [[name, "", ""]])
        a11y.wait_box(program.pid, "Full Name", lambda t, name=name: t == name,
                      what=f"the one match of {text!r}")
        leave_find(session, program, wid, compact)
        session.activate(wid)
    exit_program(session, program, wid)


def find_sort_refusals(session, ctx):
    program, wid = start_first_record(session, ctx)
    session.key("Next")
    current = a11y.wait_box(program.pid, "Full Name", lambda t: t == PERSONS[0][0],
                            what="the second record")

    # An empty search text, then a text nothing holds.
    session.key("alt+f")
    wait_until(lambda: focused_combo(program), 10, "the focus in the find field list")
    session.key("Tab")
    ask(session, program, ["Return"], "Note", "You did not specify criteria!", ["OK"], "Return")
    compact = outer_height(session, wid)
    session.type("no such name")
    ask(session, program, ["Return"], "Note", "There is no record with this criteria!", ["OK"],
        "Return")
    check(outer_height(session, wid) == compact, "the window grew for a search without match")
    check(a11y.box_text(program.pid, "Full Name") == "", "the display was not cleared")
    # Stop Find shows again the record that was current when find mode began.
    session.key("Escape")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == current,
                  what="the record current before the search")

    # Sort with no field chosen.
    session.key("alt+o")
    wait_until(lambda: focused_combo(program), 10, "the focus in the sort list")
    ask(session, program, ["Return"], "Note", "You did not specify field name to sort!", ["OK"],
        "Return")
    session.key("Escape")
    settle(program)
    session.key("Next")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == PERSONS[1][0],
                  what="the next record in the order of entry")
    exit_program(session, program, wid)


def find(session, ctx):
    program, wid = start_first_record(session, ctx)
    find_and_pick(session, program, wid)
    exit_program(session, program, wid)


def sort(session, ctx):
    program, wid = start_first_record(session, ctx)
    sort_by_name(session, program, ctx)
    exit_program(session, program, wid)


def untouched(ctx):
    check_file_untouched(ctx)
    check_no_journal(ctx)


register("find", find, setup=setup, verify=untouched, timeout=90)
register("sort", sort, setup=setup, verify=untouched, timeout=90)
register("find-sort-refusals", find_sort_refusals, setup=setup, verify=untouched, timeout=90)
register("find-literal", find_literal, setup=literal_setup, verify=untouched, timeout=90)
