"""Start-up: files the program must refuse, one copy at a time, and the first window."""

import os
import random
import re
import shutil
import signal

import a11y
from cases_about import VERSION_LINE as ABOUT_VERSION_LINE
from steps import (REPORT, Locker, check, check_file_untouched, check_no_journal, exit_program,
                   expect_box, fingerprint, init_db, register, remember_file, settle, sql, start)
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
    "truncated": (make_truncated, "root",
                  re.compile(r'the file is cut off: .* run: \S*zorvek-phonebook-db"? check '
                             r'--repair "[^"]*database\.mdb"\. It writes them into a repaired '
                             r'copy beside the file, named in its output, and keeps the damaged '
                             r'file as it is\.$')),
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
                               r'--repair "[^"]*database\.mdb"\. It writes them into a '
                               r'repaired copy beside the file, named in its output, and keeps '
                               r'the damaged file as it is\.$')),
    "locked": (lambda ctx: init_db(ctx), "root",
               re.compile(r"Close the other program and start this program again; to start a "
                          r"new phone book instead")),
}


# Damaged and cut-off files: the report advises saving what can still be read, not a new
# phone book.
DAMAGED = {"copied-page", "truncated"}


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
            # A start that failed is no success for a launcher or a script.
            check(rc == 1, f"the program ended with status {rc} after its report, not 1")
            ctx.data["status"] = rc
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


def run_advised(ctx, pattern, what):
    """Runs the command the report advises (group 1 of `pattern`) as printed, by a shell whose
    PATH holds no build folder; it must succeed."""
    bad_file_verify(ctx)
    m = re.search(pattern, ctx.data["report"])
    check(m, f"the report gives no {what}: {ctx.data['report']!r}")
    done = run(["/bin/sh", "-c", m.group(1)], env={"PATH": "/usr/bin:/bin"}, timeout=60,
               check_rc=False)
    check(done.returncode == 0, f"the advised command {m.group(1)!r} failed "
                                f"({done.returncode}): {done.stderr.strip()}")


def advice_runs(ctx):
    """The report's command, run as printed by a shell whose PATH holds no build folder,
    makes the missing phone book."""
    run_advised(ctx, r"run: (.+)\.$", "command")
    made = sql(ctx.db, "SELECT TBL_PERSON_ID FROM TBL_PERSON", readonly=True)
    check(made and made[0]["TBL_PERSON_ID"] == 1, f"the advised command made {made}")


def repair_advice_runs(ctx):
    """The report's repair command, run as printed, saves records into a copy beside the file
    and leaves the file as it was."""
    run_advised(ctx, r"run: (.+ check --repair \"[^\"]*\")\. It writes", "repair command")
    copy = os.path.join(ctx.app_dir, "database.repaired.mdb")
    saved = sql(copy, "SELECT COUNT(*) AS n FROM TBL_PERSON", readonly=True)[0]["n"]
    check(saved > 0, "the repaired copy holds no records")
    check(fingerprint(ctx.db) == ctx.data["fingerprint"], "the repair changed the damaged file")


def bad_file_setup(kind):
    def setup(ctx):
        if kind == "missing" or kind in DAMAGED:
            # Installed side by side, as the build and scripts/run leave them.
            shutil.copy2(ctx.tool, os.path.join(ctx.app_dir, "zorvek-phonebook-db"))
        BAD_FILES[kind][0](ctx)
        remember_file(ctx)
    return setup


for _kind, (_make, _user, _extra) in BAD_FILES.items():
    _verify = {"missing": advice_runs}.get(_kind, repair_advice_runs if _kind in DAMAGED
                                            else bad_file_verify)
    register(f"bad-file-{_kind}", bad_file_drive(_kind), setup=bad_file_setup(_kind),
             verify=_verify, user=_user,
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


# ---- --help and --version -----------------------------------------------------------------------

VERSION_LINE = re.compile(r"^zorvek-phonebook (\d+\.\d+\.\d+)\n$")


def help_and_version(session, ctx):
    """Both print, end with status 0 and open no window, with a display and without one; no
    phone book is looked for (there is none), nothing is made."""
    about_version = None
    watcher = WindowWatcher(session)
    watcher.start()
    try:
        for with_display in (True, False):
            env = session.program_env()
            if not with_display:
                env.pop("DISPLAY", None)
                env.pop("QT_QPA_PLATFORM", None)
            for args in (["--version"], ["--help"], ["-h"], ["--version", "--help"]):
                done = run([ctx.exe] + args, env=env, timeout=20, check_rc=False)
                what = f"{' '.join(args)} ({'with' if with_display else 'without'} a display)"
                check(done.returncode == 0, f"{what}: status {done.returncode}: {done.stderr!r}")
                check(not done.stderr, f"{what}: wrote to stderr: {done.stderr!r}")
                if args == ["--version"]:
                    m = VERSION_LINE.match(done.stdout)
                    check(m, f"{what}: printed {done.stdout!r}")
                    about_version = m.group(1)
                else:
                    out = done.stdout
                    check(out.startswith("Usage: zorvek-phonebook [--help | --version]\n"),
                          f"{what}: printed {out!r}")
                    for option in ("-h, --help", "--version", "Exit status:"):
                        check(option in out, f"{what}: the help does not name {option!r}")
                    check(max(len(line) for line in out.splitlines()) <= 79,
                          f"{what}: a line of the help is longer than 79 characters")
        # Every program has ended: one more look at the screen sees what it may have left.
        watcher.look_again()
    finally:
        watcher.stop()
    check(not watcher.seen, f"windows appeared: {watcher.seen}")
    ctx.data["version"] = about_version


def help_and_version_verify(ctx):
    check_file_untouched(ctx)
    check(not os.path.exists(ctx.db), "a phone book was made")
    # The version is the About window's (the about-window case reads that line there).
    check(ABOUT_VERSION_LINE.startswith(f"Version: {ctx.data['version']} - "),
          f"--version says {ctx.data['version']}, the About window {ABOUT_VERSION_LINE!r}")


register("help-and-version", help_and_version, setup=remember_file,
         verify=help_and_version_verify)
