"""Start-up: files the program must refuse, one copy at a time, and the first window."""

import os
import random
import re
import shutil
import signal

import a11y
from steps import (REPORT, Locker, check, check_file_untouched, check_no_journal, exit_program,
                   expect_box, init_db, register, remember_file, settle, sql, start)
from xsession import SCREEN_W, TITLE, WindowWatcher, run, wait_until

FULL_TABLE = ("TBL_PERSON_ID INTEGER PRIMARY KEY AUTOINCREMENT, "
              "TXT0 TEXT, TXT1 TEXT, TXT2 TEXT, TXT3 TEXT, TXT4 TEXT")


# ---- bad files ----------------------------------------------------------------------------------

def make_random(ctx):
    with open(ctx.db, "wb") as f:
        f.write(random.Random(20031030).randbytes(8192))


def make_jet(ctx):
    header = b"\x00\x01\x00\x00Standard Jet DB\x00"
    assert len(header) == 20
    with open(ctx.db, "wb") as f:
        f.write(header + bytes(4096 - len(header)))


def make_truncated(ctx):
    whole = os.path.join(ctx.root, "whole.mdb")
    init_db(ctx, whole, sample=2000)
    with open(whole, "rb") as f:
        data = f.read()
    with open(ctx.db, "wb") as f:
        f.write(data[: len(data) // 2])


def make_schema(*statements):
    def make(ctx):
        sql(ctx.db, ";".join(statements))
    return make


def make_shared_for_reading(ctx):
    init_db(ctx)
    # A new phone book is for its owner only; this one is shared for reading.
    os.chmod(ctx.db, 0o644)


def make_copied_page(ctx):
    """A sound file of 2000 persons with its last leaf page of records copied over its first,
    the way a faulty disk or copy damages a file: every page is well formed."""
    whole = os.path.join(ctx.root, "whole.mdb")
    init_db(ctx, whole, sample=2000)
    leaves = [r["pageno"] for r in sql(whole, "SELECT pageno FROM dbstat WHERE name = "
                                              "'TBL_PERSON' AND pagetype = 'leaf' ORDER BY path")]
    size = sql(whole, "PRAGMA page_size")[0]["page_size"]
    with open(whole, "rb") as f:
        data = bytearray(f.read())
    last = data[(leaves[-1] - 1) * size: leaves[-1] * size]
    data[(leaves[0] - 1) * size: leaves[0] * size] = last
    with open(ctx.db, "wb") as f:
        f.write(data)


def make_unreadable(ctx):
    init_db(ctx)
    os.chown(ctx.db, 0, 0)
    os.chmod(ctx.db, 0o600)


# name -> (how the file is made, user running the program, pattern the report must match)
BAD_FILES = {
    "missing": (lambda ctx: None, "root", None),
    "folder": (lambda ctx: os.mkdir(ctx.db), "root", None),
    "empty": (lambda ctx: open(ctx.db, "wb").close(), "root", None),
    "random": (make_random, "root", None),
    "jet": (make_jet, "root", re.compile(r'convert "[^"]*database\.mdb"\. ')),
    "truncated": (make_truncated, "root", None),
    "no-table": (make_schema("CREATE TABLE PEOPLE(ID INTEGER PRIMARY KEY, NAME TEXT)",
                             "INSERT INTO PEOPLE VALUES(1, 'Varnik')"), "root", None),
    "missing-column": (make_schema(
        "CREATE TABLE TBL_PERSON(TBL_PERSON_ID INTEGER PRIMARY KEY AUTOINCREMENT, "
        "TXT0 TEXT, TXT1 TEXT, TXT2 TEXT, TXT3 TEXT)",
        "INSERT INTO TBL_PERSON VALUES(1, 'Varnik', NULL, NULL, NULL)"), "root", None),
    "text-key": (make_schema(
        "CREATE TABLE TBL_PERSON(TBL_PERSON_ID TEXT PRIMARY KEY, "
        "TXT0 TEXT, TXT1 TEXT, TXT2 TEXT, TXT3 TEXT, TXT4 TEXT)",
        "INSERT INTO TBL_PERSON VALUES('1', 'Varnik', NULL, NULL, NULL, NULL)"), "root", None),
    "unreadable": (make_unreadable, "nobody", None),
    # Readable but not writable by the user: refused before anything could be lost.
    "read-only": (make_shared_for_reading, "nobody",
                  re.compile(r'^\(-2147217920\) - Cannot open the phone book "[^"]*": you \(user '
                             r'nobody\) may not write to the file or in its folder "[^"]*", so '
                             r'the phone book could not save any change\. Make them yours, for '
                             r'example: sudo chown nobody ')),
    "copied-page": (make_copied_page, "root",
                    re.compile(r'the file is damaged: .* run: \S*zorvek-phonebook-db"? check '
                               r'--repair "[^"]*database\.mdb"\.$')),
    "locked": (lambda ctx: init_db(ctx), "root",
               re.compile(r"Close the other program and start this program again; to start a "
                          r"new phone book instead")),
}


# Damaged files: the report advises saving what can still be read, not a new phone book.
DAMAGED = {"copied-page"}


def bad_file_drive(kind):
    def drive(session, ctx):
        locker = Locker(ctx.db) if kind == "locked" else None
        watcher = WindowWatcher(session)
        watcher.start()
        try:
            program = session.start_program(ctx.exe)

            def reported():
                check(not watcher.main_windows(), "the main window was shown")
                check(program.running(), f"the program ended (status {program.proc.returncode})"
                                         " without a report")
                return a11y.alerts(program.pid)

            wait_until(reported, 30, "the start-up report", interval=0.05)
            box = expect_box(session, program, TITLE, REPORT, ["OK"])
            extra = BAD_FILES[kind][2]
            if kind in DAMAGED:
                session.screenshot("report.png")
            check(kind == "read-only" or kind in DAMAGED
                  or "zorvek-phonebook-db init" in box.text,
                  f"the report does not say how to make a database: {box.text!r}")
            if extra is not None:
                check(extra.search(box.text), f"the report does not match {extra.pattern!r}: "
                                              f"{box.text!r}")
            check(box.text.endswith(".") and ".." not in box.text,
                  f"the report does not end with one period: {box.text!r}")
            check(not box.icon_shown, "the report shows an icon")
            settle(program, 0.5)
            boxes = a11y.alerts(program.pid)
            check(len(boxes) == 1, f"{len(boxes)} message boxes are open: {boxes}")
            session.key("Return")
            rc = program.wait_exit(5, "the program to end after OK")
            check(rc >= 0, f"the program was ended by signal {-rc}")
            ctx.data["report"] = box.text
        finally:
            watcher.stop()
            if locker:
                locker.release()
        shown = watcher.main_windows()
        check(not shown, f"a main window was shown: {shown}")
        check(len(watcher.seen) == 1, f"{len(watcher.seen)} windows titled {TITLE!r} appeared")

    return drive


def bad_file_verify(ctx):
    check_file_untouched(ctx)
    check_no_journal(ctx)


def advice_runs(ctx):
    """The report's command, run as printed by a shell whose PATH holds no build folder,
    makes the missing phone book."""
    bad_file_verify(ctx)
    m = re.search(r"run: (.+)\.$", ctx.data["report"])
    check(m, f"the report gives no command: {ctx.data['report']!r}")
    done = run(["/bin/sh", "-c", m.group(1)], env={"PATH": "/usr/bin:/bin"}, timeout=60,
               check_rc=False)
    check(done.returncode == 0, f"the advised command {m.group(1)!r} failed "
                                f"({done.returncode}): {done.stderr.strip()}")
    made = sql(ctx.db, "SELECT TBL_PERSON_ID FROM TBL_PERSON", readonly=True)
    check(made and made[0]["TBL_PERSON_ID"] == 1, f"the advised command made {made}")


def bad_file_setup(kind):
    def setup(ctx):
        if kind == "missing":
            # Installed side by side, as the build and scripts/run leave them.
            shutil.copy2(ctx.tool, os.path.join(ctx.app_dir, "zorvek-phonebook-db"))
        BAD_FILES[kind][0](ctx)
        remember_file(ctx)
    return setup


for _kind, (_make, _user, _extra) in BAD_FILES.items():
    register(f"bad-file-{_kind}", bad_file_drive(_kind), setup=bad_file_setup(_kind),
             verify=advice_runs if _kind == "missing" else bad_file_verify, user=_user,
             keep=("report.png",) if _kind in DAMAGED else ())


# ---- one copy at a time -------------------------------------------------------------------------

def good_setup(sample=None):
    def setup(ctx):
        init_db(ctx, sample=sample)
        remember_file(ctx)
    return setup


def single_instance(session, ctx):
    first, wid = start(session, ctx)
    name = a11y.box_text(first.pid, "Full Name")
    watcher = WindowWatcher(session)
    watcher.start()
    try:
        second = session.start_program(ctx.exe)
        rc = second.wait_exit(10, "the second copy to end")
        check(rc == 0, f"the second copy ended with status {rc}")
        settle(first, 0.5)
    finally:
        watcher.stop()
    check(set(watcher.seen) == {wid}, f"the second copy showed a window: {watcher.seen}")
    check(first.running(), "the first copy ended")
    check(a11y.box_text(first.pid, "Full Name") == name, "the first copy's window changed")
    check(not a11y.alerts(first.pid), "the first copy shows a message box")

    first.proc.send_signal(signal.SIGKILL)
    first.wait_exit(5)
    third, wid3 = start(session, ctx)
    check(a11y.box_text(third.pid, "Full Name").startswith("Varnik"),
          "the copy started after SIGKILL does not show the first record")
    exit_program(session, third, wid3)


register("single-instance", single_instance, setup=good_setup(),
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)))


# ---- a good database ----------------------------------------------------------------------------

def good_start(session, ctx):
    program, wid = start(session, ctx)
    check(session.window_name(wid) == TITLE, f"the window is titled {session.window_name(wid)!r}")
    x, y, w, h = session.frame_geometry(wid)
    ctx.data["geometry"] = [x, y, w, h]
    check(y == 50, f"the window's top edge is {y} px from the top of the screen, not 50")
    centred = (SCREEN_W - w) // 2
    check(abs(x - centred) <= 1, f"the window's left edge is at {x}, not centred ({centred})")
    hints = run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"], env=session.env).stdout
    least = re.search(r"minimum size: (\d+) by (\d+)", hints)
    most = re.search(r"maximum size: (\d+) by (\d+)", hints)
    check(least and most and least.groups() == most.groups(),
          f"the user can resize the window: {hints.strip()}")
    name = a11y.wait_box(program.pid, "Full Name", lambda t: t.startswith("Varnik"),
                         what="the first record's full name")
    ctx.data["first name"] = name

    # Esc asks; Enter answers No and the window stays.
    session.key("Escape")
    expect_box(session, program, "Question", "Do you want to exit?", ["Yes", "No"])
    session.key("Return")
    a11y.wait_no_alert(program.pid)
    # Page Down shows the next record: the program is still there and browsing.
    session.key("Next")
    a11y.wait_box(program.pid, "Full Name", lambda t: t != name,
                  what="Page Down to show the next record after No")
    check(session.windows() == [wid], "the main window is gone after No")
    exit_program(session, program, wid)
    said = program.log().strip()
    check(not said, f"the program wrote on a normal start and exit: {said!r}")


register("good-start", good_start, setup=good_setup(sample=5),
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)))


# ---- no display ---------------------------------------------------------------------------------

def no_display(session, ctx):
    # name -> (changes to the environment, what the message must say)
    kinds = {
        "unset": ({"DISPLAY": None, "WAYLAND_DISPLAY": None},
                  "no display found (neither DISPLAY nor WAYLAND_DISPLAY is set)"),
        "unreachable": ({"DISPLAY": ":9999", "WAYLAND_DISPLAY": None},
                        'no display could be reached (DISPLAY is ":9999")'),
    }
    for kind, (changes, said) in kinds.items():
        env = session.program_env()
        env.pop("QT_QPA_PLATFORM", None)
        for key, value in changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        done = run([ctx.exe], env=env, timeout=30, check_rc=False)
        check(done.returncode == 1, f"{kind}: the program ended with status {done.returncode}, "
                                    f"not 1: {done.stderr!r}")
        out = (done.stdout + done.stderr).strip()
        check(out == f"zorvek-phonebook: {said}; start the phone book from a desktop session.",
              f"{kind}: the program said {out!r}")


register("no-display", no_display, setup=good_setup(),
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)))
