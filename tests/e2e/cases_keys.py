"""What a keyboard user meets in the real window: Alt with a letter never types, the buttons
and drop-down lists are drawn flat in their colours (sampled from screenshots), and the focus
shows from the start."""

import subprocess

import pyatspi

import a11y
from cases_a11y import search_rows
from cases_records import start_first_record, wait_focus
from steps import (answer, check, check_file_untouched, check_no_journal, exit_program,
                   expect_box, init_db, register, remember_file, settle, sql)
from xsession import wait_until

LIGHT_BLUE = (192, 192, 255)
LIGHT_YELLOW = (255, 255, 204)


def setup(ctx):
    init_db(ctx, sample=5)
    remember_file(ctx)


# ---- Alt with a letter --------------------------------------------------------------------------

def alt_letters(session, ctx):
    program, wid = start_first_record(session, ctx)
    # Add mode: Alt+X (no button has it) and Alt+A (About, disabled here) type nothing.
    session.key("Insert")
    wait_focus(program, "Full Name")
    session.type("Bob")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == "Bob", what="the typed name")
    # A letter typed after them shows when they have been handled (keys come in order).
    session.key("alt+x", "alt+a")
    session.type("!")
    a11y.wait_box(program.pid, "Full Name", lambda t: t.endswith("!"),
                  what="the letter typed after Alt+X, Alt+A")
    check(a11y.box_text(program.pid, "Full Name") == "Bob!",
          f"Alt+X, Alt+A changed the name to {a11y.box_text(program.pid, 'Full Name')!r}")
    check(not a11y.alerts(program.pid), "Alt+X, Alt+A in add mode showed a message")
    session.key("Escape")
    box = expect_box(session, program, "Question", "Do you want to save this record?",
                     ["Yes", "No", "Cancel"])
    answer(session, program, box, "No")

    # Find mode: Alt+F (the toggle is "Stop Find" now) and Alt+O (Sort, disabled) type
    # nothing into the search text.
    session.key("alt+f")
    wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "push button", "Stop Find"), 10,
               "Alt+F to enter find mode", interval=0.05)
    session.key("Tab")
    wait_focus(program, "Find text")
    session.type("Var")
    a11y.wait_box(program.pid, "Find text", lambda t: t == "Var", what="the search text")
    session.key("alt+f", "alt+o")
    session.type("!")
    a11y.wait_box(program.pid, "Find text", lambda t: t.endswith("!"),
                  what="the letter typed after Alt+F, Alt+O")
    check(a11y.box_text(program.pid, "Find text") == "Var!",
          f"Alt+F, Alt+O changed the search text to "
          f"{a11y.box_text(program.pid, 'Find text')!r}")
    check(a11y.find(a11y.main_frame(program.pid), "push button", "Stop Find") is not None,
          "Alt+F left find mode")
    session.key("Escape")
    wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "push button", "Find"), 10,
               "Esc to leave find mode", interval=0.05)
    exit_program(session, program, wid)


register("alt-letters", alt_letters, setup=setup,
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)))


# ---- colours and the focus mark, from screenshots ------------------------------------------------

def pixels(session, shot, box):
    """The pixels of `box` (x, y, width, height) of a screenshot, as (r, g, b) tuples."""
    x, y, w, h = box
    data = subprocess.run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth",
                           "8", "ppm:-"], capture_output=True, timeout=20, check=True).stdout
    # P6, width, height, maximum, then the samples.
    fields = data.split(maxsplit=4)
    width, height, raw = int(fields[1]), int(fields[2]), fields[4]
    return [tuple(raw[i:i + 3]) for i in range(0, width * height * 3, 3)]


def share(values, colour):
    return sum(1 for v in values if v == colour) / max(len(values), 1)


def extents(program, role, name):
    found = a11y.find(a11y.main_frame(program.pid), role, name)
    check(found is not None, f"the main window has no {role} {name!r}")
    e = found.queryComponent().getExtents(0)
    return e.x, e.y, e.width, e.height


def flat_colours(session, ctx):
    program, wid = start_first_record(session, ctx)
    settle(program, 0.5)
    start_shot = session.screenshot("colours-browse.png")
    for name in ("First", "Add New", "Delete", "Exit"):
        x, y, w, h = extents(program, "push button", name)
        whole = pixels(session, start_shot, (x, y, w, h))
        band = pixels(session, start_shot, (x + 3, y + 2, w - 6, 1))  # inside the edge
        check(share(band, LIGHT_BLUE) == 1.0,
              f"{name}: above its caption the button is not R192 G192 B255: "
              f"{sorted(set(band))[:6]}")
        check(share(whole, LIGHT_BLUE) > 0.5,
              f"{name}: only {share(whole, LIGHT_BLUE):.0%} of the button is R192 G192 B255")

    # The focus mark: "Add New" has the focus at the start and shows it; after Tab it looks
    # like the other buttons again.
    add_new = extents(program, "push button", "Add New")
    marked = pixels(session, start_shot, add_new)
    session.key("Tab")
    wait_until(lambda: a11y.name(a11y.focused_widget(program.pid)) == "Edit", 10,
               "Tab to move the focus to Edit", interval=0.05)
    settle(program, 0.3)
    plain = pixels(session, session.screenshot("colours-tab.png"), add_new)
    check(marked != plain, "Add New looks the same with and without the focus")

    # Find mode shows the drop-down list, closed, in R255 G255 B204.
    session.key("shift+Tab")
    session.key("alt+f")
    wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "push button", "Stop Find"), 10,
               "Alt+F to enter find mode", interval=0.05)
    settle(program, 0.5)
    find_shot = session.screenshot("colours-find.png")
    combos = [a for a in a11y.walk(a11y.main_frame(program.pid))
              if a11y.role(a) == "combo box" and a11y.showing(a)]
    check(len(combos) == 1, f"{len(combos)} drop-down lists show in find mode")
    e = combos[0].queryComponent().getExtents(0)
    values = pixels(session, find_shot, (e.x, e.y, e.width, e.height))
    check(share(values, LIGHT_YELLOW) > 0.5,
          f"only {share(values, LIGHT_YELLOW):.0%} of the closed drop-down list is "
          "R255 G255 B204")
    session.key("Escape")
    wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "push button", "Find"), 10,
               "Esc to leave find mode", interval=0.05)
    exit_program(session, program, wid)


register("flat-colours", flat_colours, setup=setup,
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)),
         keep=("colours-browse.png", "colours-tab.png", "colours-find.png"))


# ---- picking a single match by keyboard -----------------------------------------------------------

def pick_by_keyboard(session, ctx):
    program, wid = start_first_record(session, ctx)
    wanted = ctx.data["wanted"]
    session.key("alt+f")
    wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "push button", "Stop Find"), 10,
               "Alt+F to enter find mode", interval=0.05)
    session.key("Tab")
    wait_focus(program, "Find text")
    session.type(wanted)
    a11y.wait_box(program.pid, "Find text", lambda t: t == wanted, what="the search text")
    session.key("Return")
    wait_until(lambda: a11y.focused_role(program.pid) in a11y.ROW_CONTAINERS, 10,
               "the result list to take the focus", interval=0.05)
    rows = a11y.rows(a11y.result_list(program.pid))
    check(len(rows) == 1 and rows[0][0] == wanted, f"the search listed {rows}")
    # The one match is current, not picked: Space picks it, and Stop Find keeps it.
    session.key("space")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == wanted, what="Space to pick the match")
    session.key("Escape")
    wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "push button", "Find"), 10,
               "Esc to leave find mode", interval=0.05)
    settle(program, 0.3)
    check(a11y.box_text(program.pid, "Full Name") == wanted,
          f"Stop Find showed {a11y.box_text(program.pid, 'Full Name')!r}, not the pick")
    exit_program(session, program, wid)


def pick_setup(ctx):
    setup(ctx)
    ctx.data["wanted"] = "Quentin Uniquename"
    sql(ctx.db, "INSERT INTO TBL_PERSON(TXT0, TXT1) VALUES ('Quentin Uniquename', '555 0999')")
    remember_file(ctx)


register("pick-by-keyboard", pick_by_keyboard, setup=pick_setup,
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)))


# ---- no default button in browse mode, however it is entered ------------------------------------

def default_buttons(program):
    return [a11y.name(b) for b in a11y.walk(a11y.main_frame(program.pid))
            if a11y.role(b) == "push button" and pyatspi.STATE_IS_DEFAULT in a11y.states(b)]


def wait_focus_on(program, role, name=None):
    """A drop-down list may be named after its entry: `name` None takes any name."""
    def there():
        w = a11y.focused_widget(program.pid)
        return w is not None and a11y.role(w) == role and name in (None, a11y.name(w))

    wait_until(there, 10, f"the focus on the {role} {name or ''}", interval=0.04)


def browse_without_default(session, ctx):
    program, wid = start_first_record(session, ctx)
    settle(program, 0.5)
    check(not default_buttons(program), f"default at the start: {default_buttons(program)}")
    save = extents(program, "push button", "Save")
    plain = pixels(session, session.screenshot("default-start.png"), save)

    def back_in_browse(how, toggle):
        wait_focus_on(program, "push button", toggle)
        settle(program, 0.3)
        defaults = default_buttons(program)
        check(not defaults, f"{how}: {defaults} the default button in browse mode")
        shot = session.screenshot("default-after.png")
        check(pixels(session, shot, save) == plain,
              f"{how}: Save is drawn otherwise than at the start (a default's frame)")

    # (how, keys that enter a mode, the control to reach, its role and name)
    routes = [
        ("Esc from find in the find text", ["alt+f"], ["Tab"], "text", "Find text", "Find"),
        ("Esc from find in the field list", ["alt+f"], [], "combo box", None, "Find"),
        ("Esc from find on its button", ["alt+f"], ["Tab", "Tab"], "push button", "Find now",
         "Find"),
        ("Esc from sort in the sort list", ["alt+o"], [], "combo box", None, "Sort"),
        ("Esc from sort on its button", ["alt+o"], ["Tab"], "push button", "Sort now", "Sort"),
    ]
    for how, enter, moves, role, name, toggle in routes:
        session.key(*enter)
        wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "push button",
                                     f"Stop {toggle}"), 10, f"{how}: the mode", interval=0.05)
        if moves:
            session.key(*moves)
        wait_focus_on(program, role, name)
        session.key("Escape")
        back_in_browse(how, toggle)

    # Esc in a multi-line box of add mode, the save question answered No.
    session.key("Insert")
    wait_focus(program, "Full Name")
    session.key("Tab", "Tab", "Tab", "Tab")
    wait_focus(program, "Description")
    session.key("Escape")
    box = expect_box(session, program, "Question", "Do you want to save this record?",
                     ["Yes", "No", "Cancel"])
    answer(session, program, box, "No")
    back_in_browse("Esc in Description, answered No", "Add New")
    exit_program(session, program, wid)


register("browse-without-default", browse_without_default, setup=setup,
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)),
         keep=("default-start.png", "default-after.png"))


# ---- the result list's focus mark, and right-to-left text, from screenshots ---------------------

BLUE = (0, 0, 255)  # the result list's text colour, which its focus mark is drawn in


def cell_box(table_acc, row, column):
    e = table_acc.queryTable().getAccessibleAt(row, column).queryComponent().getExtents(0)
    return e.x, e.y, e.width, e.height


def row_top_line(table_acc, row):
    """The pixel line just inside the top of a row, across its first two cells (the text never
    reaches it; the focus mark runs along it)."""
    x, y, w, _ = cell_box(table_acc, row, 0)
    x2, _, w2, _ = cell_box(table_acc, row, 1)
    return x + 3, y + 1, x2 + w2 - x - 6, 1


def result_list_focus(session, ctx):
    program, wid = start_first_record(session, ctx)
    search_rows(session, program, wid, "a")
    wait_until(lambda: a11y.focused_role(program.pid) in a11y.ROW_CONTAINERS, 10,
               "the result list to take the focus", interval=0.05)
    settle(program, 0.5)
    table = a11y.result_list(program.pid)
    first = row_top_line(table, 0)
    second = row_top_line(table, 1)
    shot = session.screenshot("list-focus.png")
    # The focused row is the first, marked at once; the second is not.
    check(share(pixels(session, shot, first), BLUE) >= 0.2,
          f"the focused first row shows no focus mark: "
          f"{sorted(set(pixels(session, shot, first)))[:6]}")
    check(share(pixels(session, shot, second), BLUE) == 0, "the second row shows a mark")
    # Down moves the mark (and picks the row); Tab takes the focus away and the mark with it.
    session.key("Down")
    settle(program, 0.5)
    shot = session.screenshot("list-focus-down.png")
    selected = pixels(session, shot, second)
    check(len(set(selected)) > 1, "the second row shows no focus mark after Down")
    check(share(pixels(session, shot, first), BLUE) == 0, "the first row keeps its mark")
    session.key("Tab")
    wait_until(lambda: a11y.focused_role(program.pid) not in a11y.ROW_CONTAINERS, 10,
               "Tab to move the focus out of the list", interval=0.05)
    settle(program, 0.5)
    shot = session.screenshot("list-no-focus.png")
    check(pixels(session, shot, second) != selected,
          "the picked row keeps its focus mark without the focus")
    session.key("Escape")
    exit_program(session, program, wid)


def list_focus_setup(ctx):
    init_db(ctx, sample=30)
    remember_file(ctx)


register("result-list-focus", result_list_focus, setup=list_focus_setup,
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)),
         keep=("list-focus.png", "list-focus-down.png", "list-no-focus.png"))


# A record in Hebrew, with a Latin name to search for after its Hebrew start.
RTL = ["שלום Zedrtl", "טלפון 555 0100", "דואל zed@example.com", "רחוב הרצל 12\nתל אביב",
       "הערה ראשונה\nשורה שנייה"]
BOXES = ("Full Name", "Phone", "EMail", "Address", "Description")


def ink_span(values, width):
    """The first and last column of a pixel box (row by row, `width` wide) holding text ink:
    dark bluish pixels (the texts are navy or blue; frames and scroll bars are grey)."""
    cols = [i % width for i, (r, g, b) in enumerate(values) if r < 120 and g < 120 and b > r + 30]
    return (min(cols), max(cols)) if cols else None


def right_to_left(session, ctx):
    program, wid = start_first_record(session, ctx)
    session.key("End")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == RTL[0], what="the Hebrew record")
    settle(program, 0.5)
    shot = session.screenshot("rtl-record.png")
    for name in BOXES:
        x, y, w, h = extents(program, "text", name)
        inner = (x + 3, y + 3, w - 6, min(h - 6, 18))  # the first line
        span = ink_span(pixels(session, shot, inner), inner[2])
        check(span is not None, f"{name}: no text in sight")
        check(span[0] > inner[2] // 3, f"{name}: the right-to-left text starts at {span[0]} of "
                                       f"{inner[2]} px, not at the right")
    # The result list's cells.
    search_rows(session, program, wid, "Zedrtl")
    settle(program, 0.5)
    table = a11y.result_list(program.pid)
    shot = session.screenshot("rtl-list.png")
    for column in (0, 1):
        x, y, w, h = cell_box(table, 0, column)
        inner = (x + 4, y + 3, w - 8, h - 6)  # inside the focus mark
        span = ink_span(pixels(session, shot, inner), inner[2])
        check(span is not None, f"column {column}: no text in sight")
        check(span[0] > inner[2] // 3, f"column {column}: the right-to-left text starts at "
                                       f"{span[0]} of {inner[2]} px, not at the right")
    session.key("Escape")
    exit_program(session, program, wid)


def rtl_setup(ctx):
    init_db(ctx, sample=3)
    values = ", ".join("'" + t.replace("'", "''") + "'" for t in RTL)
    sql(ctx.db, f"INSERT INTO TBL_PERSON(TXT0, TXT1, TXT2, TXT3, TXT4) VALUES ({values})")
    remember_file(ctx)


register("right-to-left", right_to_left, setup=rtl_setup,
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)),
         keep=("rtl-record.png", "rtl-list.png"))
