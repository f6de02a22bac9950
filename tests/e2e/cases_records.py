"""Record commands by keyboard: add (ASCII, non-ASCII, line breaks), edit, delete, the
protected record, a save the file refuses, close requests from the window manager, and
SIGKILL in the middle of saving."""

import os
import random
import signal
import time

import a11y
from steps import (REPORT, Locker, answer, ask, check, check_file_untouched,
                   check_no_journal, exit_program, expect_box, init_db, register, remember_file,
                   rows, settle, sql, start)
from xsession import run, wait_until

NOTE, QUESTION = "Note", "Question"
SAVE_QUESTION = "Do you want to save this record?"
DELETE_QUESTION = "Do you want to delete this record?"


def wait_focus(program, box_name, timeout=10):
    def focused():
        widget = a11y.focused_widget(program.pid)
        return widget is not None and a11y.role(widget) == "text" and \
            a11y.name(widget) == box_name

    wait_until(focused, timeout, f"the focus in the {box_name!r} box", interval=0.04)


def shown(value):
    return "" if value is None else value


def fill(session, program, texts):
    """Types into the record boxes from Full Name on, Tab between them."""
    for i, text in enumerate(texts):
        if i:
            session.key("Tab")
        if text:
            session.type(text)
    names = ("Full Name", "Phone", "EMail", "Address", "Description")[: len(texts)]
    for box, text in zip(names, texts):
        a11y.wait_box(program.pid, box, lambda t, text=text: t == text,
                      what=f"the {box!r} box to hold what was typed")


def start_first_record(session, ctx):
    program, wid = start(session, ctx)
    a11y.wait_box(program.pid, "Full Name", lambda t: t.startswith("Varnik"),
                  what="the first record")
    return program, wid


# ---- add ----------------------------------------------------------------------------------------

ADDED = ["Zed Testperson", "555 0100", "zed@example.com"]


def add_record(session, ctx):
    before = rows(ctx.db)
    program, wid = start_first_record(session, ctx)
    session.key("Insert")
    wait_focus(program, "Full Name")
    wait_until(lambda: not any(a11y.box_texts(program.pid).values()), 10,
               "Add New to empty the record boxes", interval=0.05)
    fill(session, program, ADDED)
    # Cancel keeps add mode and the typed texts; Enter asks again and answers Yes.
    ask(session, program, ["Return"], QUESTION, SAVE_QUESTION, ["Yes", "No", "Cancel"], "Cancel")
    settle(program)
    kept = list(a11y.box_texts(program.pid, ("Full Name", "Phone", "EMail")).values())
    check(kept == ADDED, f"after Cancel the boxes show {kept}")
    check(rows(ctx.db) == before, "Save answered Cancel wrote to the file")
    ask(session, program, ["Return"], QUESTION, SAVE_QUESTION, ["Yes", "No", "Cancel"], "Return")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == ADDED[0], what="the saved record")
    exit_program(session, program, wid)

    after = rows(ctx.db)
    new = [r for r in after if r not in before]
    check(len(after) == len(before) + 1 and len(new) == 1, f"the file gained {new}")
    row = new[0]
    check([row["TXT0"], row["TXT1"], row["TXT2"]] == ADDED, f"the file holds {row}")
    check(row["TXT3"] is None and row["TXT4"] is None,
          f"empty boxes were not stored as Null: {row}")
    types = sql(ctx.db, "SELECT typeof(TXT3) AS a, typeof(TXT4) AS d FROM TBL_PERSON "
                        f"WHERE TBL_PERSON_ID = {int(row['TBL_PERSON_ID'])}", readonly=True)
    check(types == [{"a": "null", "d": "null"}], f"TXT3, TXT4 are stored as {types}")

    # The next start shows it: Ctrl+Page Down and End go to the last record.
    program, wid = start_first_record(session, ctx)
    session.key("ctrl+Next")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == ADDED[0], what="the added record")
    check(a11y.box_text(program.pid, "Phone") == ADDED[1], "the added phone is not shown")
    session.key("Home")
    a11y.wait_box(program.pid, "Full Name", lambda t: t.startswith("Varnik"), what="the first")
    session.key("End")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == ADDED[0], what="the last record")
    exit_program(session, program, wid)


register("add-record", add_record, setup=lambda ctx: init_db(ctx, sample=20))


# Non-ASCII texts (typed through spare key codes) and line breaks in the multi-line boxes;
# Enter there starts a new line and asks nothing; Esc asks the save question.
TYPED = {"Full Name": "Jürgen Weiß", "Phone": "", "EMail": "jw@example.org",
         "Address": "Am Mühlbach 3\n10115 Berlin", "Description": "Łódź\nÇağan's friend"}


def add_multiline(session, ctx):
    before = rows(ctx.db)
    program, wid = start_first_record(session, ctx)
    session.key("Insert")
    wait_focus(program, "Full Name")
    for i, (box, text) in enumerate(TYPED.items()):
        if i:
            session.key("Tab")
            wait_focus(program, box)
        for j, line in enumerate(text.split("\n")):
            if j:
                # Enter either starts a line or asks; the new line shows it did not ask.
                session.key("Return")
                so_far = "\n".join(text.split("\n")[:j]) + "\n"
                a11y.wait_box(program.pid, box, lambda t, s=so_far: t == s,
                              what=f"Enter to start a new line in the {box!r} box")
                check(not a11y.alerts(program.pid), f"Enter in the {box!r} box asked something")
            session.type(line)
        a11y.wait_box(program.pid, box, lambda t, text=text: t == text,
                      what=f"the {box!r} box to hold what was typed")
    ask(session, program, ["Escape"], QUESTION, SAVE_QUESTION, ["Yes", "No", "Cancel"], "Return")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == TYPED["Full Name"],
                  what="the saved record")
    exit_program(session, program, wid)

    new = [r for r in rows(ctx.db) if r not in before]
    check(len(new) == 1, f"the file gained {new}")
    stored = [new[0][f"TXT{i}"] for i in range(5)]
    stored = [v.replace("\r\n", "\n") if v else v for v in stored]
    check(stored == [t or None for t in TYPED.values()], f"the file holds {stored}")

    program, wid = start_first_record(session, ctx)
    session.key("End")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == TYPED["Full Name"], what="the last")
    shown_now = a11y.box_texts(program.pid)
    check(shown_now == TYPED, f"the record shows {shown_now} after a restart")
    exit_program(session, program, wid)


register("add-multiline", add_multiline, setup=lambda ctx: init_db(ctx, sample=5))


# ---- an empty table ------------------------------------------------------------------------------

EMPTY_REFUSALS = [
    (["alt+e"], "There is no record to edit!"),
    (["Delete"], "There is no record to delete!"),
    (["alt+f"], "There is no record to find!"),
    (["alt+o"], "There is no record to sort!"),
]


def refused_edit(session, program, what):
    """Alt+E, whose answer in an empty table is known: once its box shows, every key sent
    before it has been handled too (the program takes its keys in order). That box must be
    the only one, and the record boxes empty."""
    session.key("alt+e")
    box = expect_box(session, program, NOTE, EMPTY_REFUSALS[0][1], ["OK"])
    boxes = a11y.alerts(program.pid)
    check(len(boxes) == 1, f"{what} showed a message: {boxes}")
    check(not any(a11y.box_texts(program.pid).values()), f"{what} shows a record")
    answer(session, program, box, "Return")


def empty_table(session, ctx):
    program, wid = start(session, ctx)
    refused_edit(session, program, "an empty table")
    for keys, text in EMPTY_REFUSALS:
        ask(session, program, keys, NOTE, text, ["OK"], "Return")
    for key in ("Home", "Prior", "Next", "End"):
        session.key(key)
    refused_edit(session, program, "moving in an empty table")
    check(rows(ctx.db) == [], "the refusals wrote to the file")

    # The first record of an empty table is saved and shown.
    session.key("Insert")
    wait_focus(program, "Full Name")
    fill(session, program, ["First Person"])
    ask(session, program, ["Return"], QUESTION, SAVE_QUESTION, ["Yes", "No", "Cancel"], "Return")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == "First Person", what="the first record")
    saved = rows(ctx.db)
    check([r["TXT0"] for r in saved] == ["First Person"], f"the file holds {saved}")
    check(saved[0]["TBL_PERSON_ID"] != 1, "a new record reused key 1")
    exit_program(session, program, wid)


def empty_setup(ctx):
    init_db(ctx)
    sql(ctx.db, "DELETE FROM TBL_PERSON")


register("empty-table", empty_table, setup=empty_setup)


# ---- edit, delete, the protected record ---------------------------------------------------------

def edit_delete(session, ctx):
    before = rows(ctx.db)
    second, third = before[1], before[2]
    program, wid = start_first_record(session, ctx)

    session.key("Next")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == shown(second["TXT0"]),
                  what="the second record")
    session.key("alt+e")
    wait_focus(program, "Full Name")
    session.key("Tab")
    wait_focus(program, "Phone")
    session.key("ctrl+a")
    session.type("555 0199")
    a11y.wait_box(program.pid, "Phone", lambda t: t == "555 0199", what="the typed phone")
    ask(session, program, ["Return"], QUESTION, SAVE_QUESTION, ["Yes", "No", "Cancel"], "Return")
    settle(program)
    edited = dict(second, TXT1="555 0199")
    after_edit = [edited if r["TBL_PERSON_ID"] == second["TBL_PERSON_ID"] else r for r in before]
    check(rows(ctx.db) == after_edit, "the file does not hold exactly the edited phone")
    check(a11y.box_text(program.pid, "Phone") == "555 0199", "the new phone is not shown")

    # Delete: Enter answers No (the default), then Yes deletes.
    ask(session, program, ["Delete"], QUESTION, DELETE_QUESTION, ["Yes", "No"], "Return")
    settle(program)
    check(rows(ctx.db) == after_edit, "Delete answered No changed the file")
    ask(session, program, ["Delete"], QUESTION, DELETE_QUESTION, ["Yes", "No"], "Yes")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == shown(third["TXT0"]),
                  what="the record after the deleted one")
    after_delete = [r for r in after_edit if r["TBL_PERSON_ID"] != second["TBL_PERSON_ID"]]
    check(rows(ctx.db) == after_delete, "the file does not lack exactly the deleted record")

    # The protected record refuses both.
    session.key("Home")
    a11y.wait_box(program.pid, "Full Name", lambda t: t.startswith("Varnik"), what="key 1")
    for keys, text in ((["alt+e"], "You can not edit Varnik information! ;-)"),
                       (["Delete"], "You can not delete Varnik information! ;-)")):
        session.key(*keys)
        box = expect_box(session, program, NOTE, text, ["OK"])
        check(box.icon_shown, f"the refusal {text!r} shows no icon")
        session.key("Return")
        a11y.wait_no_alert(program.pid)
        session.activate(wid)
    settle(program)
    check(a11y.box_text(program.pid, "Full Name").startswith("Varnik"), "the display changed")
    check(rows(ctx.db) == after_delete, "a refusal changed the file")
    exit_program(session, program, wid)


register("edit-delete", edit_delete, setup=lambda ctx: init_db(ctx, sample=20))


# ---- a save the file refuses --------------------------------------------------------------------

def refused_setup(owner):
    def setup(ctx):
        init_db(ctx, sample=3)
        ctx.data["second"] = shown(rows(ctx.db)[1]["TXT0"])
        if owner == "nobody":
            os.chown(ctx.app_dir, 65534, 65534)
            os.chown(ctx.db, 65534, 65534)
        remember_file(ctx)
    return setup


def refused_drive(block):
    def drive(session, ctx):
        program, wid = start_first_record(session, ctx)
        release = block(ctx)
        try:
            session.key("Insert")
            wait_focus(program, "Full Name")
            typed = ["Rita Refused", "555 0111"]
            fill(session, program, typed)
            ask(session, program, ["Return"], QUESTION, SAVE_QUESTION, ["Yes", "No", "Cancel"],
                "Return")
            box = expect_box(session, program, NOTE, REPORT, ["OK"], timeout=40)
            ctx.data["report"] = box.text
            check(box.icon_shown, "the report of the refused save shows no icon")
            session.key("Return")
            a11y.wait_no_alert(program.pid)
            session.activate(wid)
            settle(program)
            shown_now = a11y.box_texts(program.pid, ("Full Name", "Phone"))
            check(list(shown_now.values()) == typed,
                  f"after the refused save the boxes show {shown_now}, not the typed texts")
            # Still in add mode: Enter asks again; No drops the texts and browses.
            ask(session, program, ["Return"], QUESTION, SAVE_QUESTION, ["Yes", "No", "Cancel"],
                "No")
            a11y.wait_box(program.pid, "Full Name", lambda t: t.startswith("Varnik"),
                          what="the record shown before Add New")
            session.key("Next")
            a11y.wait_box(program.pid, "Full Name", lambda t: t == ctx.data["second"],
                          what="the next record (the window still browses)")
        finally:
            release()
        exit_program(session, program, wid)

    return drive


def made_read_only(ctx):
    os.chmod(ctx.db, 0o444)
    os.chmod(ctx.app_dir, 0o555)
    return lambda: None


def locked_after(ctx):
    return Locker(ctx.db).release


def refused_verify(ctx):
    check_file_untouched(ctx)
    check_no_journal(ctx)


# (A file and folder read-only from the start are refused at start-up: bad-file-read-only.)
for _name, _block, _user in (("made-read-only", made_read_only, "nobody"),
                             ("locked", locked_after, "root")):
    register(f"save-refused-{_name}", refused_drive(_block),
             setup=refused_setup("nobody" if _name == "made-read-only" else "root"),
             verify=refused_verify, user=_user, timeout=90)


# ---- close requests from the window manager ---------------------------------------------------

def close_window(session, wid):
    """The window manager's close (WM_DELETE_WINDOW), as its close command sends it."""
    run(["wmctrl", "-i", "-c", hex(wid)], env=session.env)


def wm_state(session, wid):
    return run(["xprop", "-id", str(wid), "_NET_WM_STATE"], env=session.env).stdout


def wm_passed_on(session, wid):
    """Waits until the window manager has handled every request sent to it so far. It
    handles them in order: once it has answered a later one (a state set on the window and
    taken off again), it has sent an earlier close request on to the program."""
    for how, there in (("add", True), ("remove", False)):
        run(["wmctrl", "-i", "-r", hex(wid), "-b", f"{how},above"], env=session.env)
        wait_until(lambda t=there: ("_NET_WM_STATE_ABOVE" in wm_state(session, wid)) == t, 10,
                   f"the window manager to {how} a state of the window")


def check_close_refused(session, program, wid, what, sign):
    """A close request refused silently. `sign()` sends keys with a known effect and waits
    for it: the program takes the close request before those keys, so by then it has
    handled the request, and no box may be open."""
    close_window(session, wid)
    wm_passed_on(session, wid)
    sign()
    boxes = a11y.alerts(program.pid)
    check(not boxes, f"a close request {what} showed {boxes}")
    check(program.running() and wid in session.windows(), f"a close request {what} ended it")


def close_request(session, ctx):
    program, wid = start_first_record(session, ctx)

    # Browse mode: Alt+F4, the window manager's close key, runs Exit with its question; No
    # keeps the program. (openbox turns the key into the close request: this case is on the
    # x-timing list of tests/e2e/CMakeLists.txt.)
    session.activate(wid)
    session.key("alt+F4")
    box = expect_box(session, program, QUESTION, "Do you want to exit?", ["Yes", "No"])
    answer(session, program, box, "No")
    session.key("Next")
    a11y.wait_box(program.pid, "Full Name", lambda t: not t.startswith("Varnik"),
                  what="Page Down to show the next record after No")
    check(program.running() and wid in session.windows(), "Exit answered No ended the program")
    session.key("Prior")
    a11y.wait_box(program.pid, "Full Name", lambda t: t.startswith("Varnik"), what="key 1")

    # Add mode: refused, the typed text stays. (A letter typed after the request shows that
    # the program has handled it.)
    session.key("Insert")
    wait_focus(program, "Full Name")
    fill(session, program, ["Close Test"])

    def typed_after():
        session.type("!")
        a11y.wait_box(program.pid, "Full Name", lambda t: t == "Close Test!",
                      what="the letter typed after the close request")

    check_close_refused(session, program, wid, "in add mode", typed_after)
    ask(session, program, ["Escape"], QUESTION, SAVE_QUESTION, ["Yes", "No", "Cancel"], "No")
    a11y.wait_box(program.pid, "Full Name", lambda t: t.startswith("Varnik"), what="browse mode")

    # Find mode: refused. (Tab after the request moves the focus to the search text.)
    session.key("alt+f")
    wait_until(lambda: a11y.focused_role(program.pid) == "combo box", 10,
               "the focus in the find field list", interval=0.05)
    check_close_refused(session, program, wid, "in find mode",
                        lambda: (session.key("Tab"), wait_focus(program, "Find text")))
    session.key("Escape")
    wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "push button", "Find"), 10,
               "Esc to leave find mode", interval=0.05)

    # Browse mode again, through the window manager's close: Yes ends the program.
    close_window(session, wid)
    box = expect_box(session, program, QUESTION, "Do you want to exit?", ["Yes", "No"])
    answer(session, program, box, "Yes", reactivate=False)
    rc = program.wait_exit(10, "the program to end after Exit answered Yes")
    check(rc == 0, f"the program ended with status {rc}")


register("close-request", close_request, setup=lambda ctx: (init_db(ctx, sample=3),
                                                           remember_file(ctx)),
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)))


# ---- SIGKILL during saves -----------------------------------------------------------------------

def kill_round(session, ctx, rng, round_no, acknowledged):
    """Adds records until SIGKILL lands at a random moment of a random save."""
    program, _wid = start_first_record(session, ctx)
    kill_at = rng.randrange(1, 4)
    # Mostly within the first milliseconds after Yes, where the write happens.
    delay = rng.choice([0.0, rng.uniform(0.0, 0.002), rng.uniform(0.0, 0.01),
                        rng.uniform(0.0, 0.04)])
    for i in range(1, kill_at + 1):
        record = [f"Kill Test {round_no}-{i}", f"555 07{round_no}{i}"]
        session.key("Insert")
        wait_focus(program, "Full Name")
        fill(session, program, record)
        session.key("Return")
        expect_box(session, program, QUESTION, SAVE_QUESTION, ["Yes", "No", "Cancel"])
        session.key("Return", delay_ms=0 if i == kill_at else 40)
        if i == kill_at:
            time.sleep(delay)
            program.proc.send_signal(signal.SIGKILL)
            program.wait_exit(5)
            return record, delay
        a11y.wait_no_alert(program.pid)
        a11y.wait_box(program.pid, "Full Name", lambda t, n=record[0]: t == n,
                      what="the saved record to be shown")
        acknowledged.append(record)
    raise AssertionError("unreachable")


def kill_rounds(session, ctx, rounds):
    """Rounds of saves, each ended by SIGKILL during a save; after each, every acknowledged
    save must be in the file (the killed one may or may not be) and the file sound."""
    seed = ctx.data["seed"]
    rng = random.Random(seed)
    print(f"seed {seed} (ZPB_SEED={seed} replays it)", flush=True)
    before = rows(ctx.db)
    acknowledged = []
    outcomes = []
    checked = 0
    for round_no in range(1, rounds + 1):
        killed, delay = kill_round(session, ctx, rng, round_no, acknowledged)
        integrity = sql(ctx.db, "PRAGMA integrity_check")
        check(integrity == [{"integrity_check": "ok"}], f"integrity check: {integrity}")
        after = rows(ctx.db)
        checked += len(after)
        check(after[: len(before)] == before, "records that were there before changed")
        added = [[r["TXT0"], r["TXT1"]] for r in after[len(before):]]
        kept = [r for r in added if r not in acknowledged]
        check([r for r in added if r in acknowledged] == acknowledged and kept in ([], [killed]),
              f"saved {acknowledged} (then killed during {killed}); the file holds {added}")
        acknowledged.extend(kept)  # a kept record is acknowledged by the file itself
        outcomes.append(f"killed {delay * 1000:.1f} ms after Yes: {'kept' if kept else 'lost'}")

    # The next start opens the file as usual.
    program, wid = start_first_record(session, ctx)
    exit_program(session, program, wid)
    return outcomes, checked


def kill_during_save(session, ctx):
    outcomes, _checked = kill_rounds(session, ctx, 3)
    ctx.data["outcome"] = "; ".join(outcomes)
    print(ctx.data["outcome"], flush=True)


def kill_setup(ctx, sample=3):
    init_db(ctx, sample=sample)
    ctx.data["seed"] = int(os.environ.get("ZPB_SEED", time.time_ns() % 1_000_000))
    print(f"seed {ctx.data['seed']} (ZPB_SEED={ctx.data['seed']} replays it)", flush=True)


# A journal file may stay after SIGKILL (one made but not yet written is not "hot", so no
# one removes it); SQLite ignores it, and so does this case.
register("kill-during-save", kill_during_save, setup=kill_setup, timeout=120)


# The same as a soak: ZPB_SOAK_ROUNDS rounds (8 unless set), each a start, saves and a kill.
SOAK_ROUNDS = int(os.environ.get("ZPB_SOAK_ROUNDS", "8"))


def soak_kill_during_save(session, ctx):
    outcomes, checked = kill_rounds(session, ctx, SOAK_ROUNDS)
    kept = sum(o.endswith("kept") for o in outcomes)
    ctx.data["summary"] = (f"soak: {SOAK_ROUNDS} rounds, {len(outcomes)} kills during saves "
                           f"({kept} saves kept by the file, {len(outcomes) - kept} gone before "
                           f"acknowledged), {checked} rows checked")
    print(ctx.data["summary"], flush=True)


register("soak-kill-during-save", soak_kill_during_save,
         setup=lambda ctx: kill_setup(ctx, sample=200),
         timeout=60 + 15 * SOAK_ROUNDS)
