"""The case registry and the steps that cases share: making and reading database files,
starting the program up to its main window, and answering its message boxes."""

import hashlib
import json
import os
import re
import subprocess
import time

import a11y
from xsession import check, run, wait_until

CASES = {}
REPORT = re.compile(r"^\(-?\d+\) - .+", re.S)


class Case:
    """`keep` names files of the case's output (screenshots) that go to the artifacts folder
    whether the case passes or fails; `screen` is the size of the case's X screen."""

    def __init__(self, name, drive, setup=None, verify=None, user="root", timeout=60, keep=(),
                 screen=None):
        self.name = name
        self.screen = screen  # the X screen's size in pixels; None: xsession's default
        self.drive = drive
        self.setup = setup or (lambda ctx: None)
        self.verify = verify or (lambda ctx: None)
        self.user = user
        self.timeout = timeout
        self.keep = tuple(keep)


def register(name, drive, **kwargs):
    check(name not in CASES, f"two cases named {name}")
    CASES[name] = Case(name, drive, **kwargs)


# ---- files --------------------------------------------------------------------------------------

def init_db(ctx, path=None, sample=None):
    args = [ctx.tool, "init"]
    if sample:
        args += ["--sample", str(sample)]
    run(args + [path or ctx.db], timeout=60)


def sql(db, statement, readonly=False):
    """Rows of `statement` as dicts, through the sqlite3 command-line program."""
    args = ["sqlite3", "-json", "-bail"]
    if readonly:
        args.append("-readonly")
    done = run(args + [db, statement], timeout=30)
    return json.loads(done.stdout) if done.stdout.strip() else []


def rows(db):
    return sql(db, "SELECT * FROM TBL_PERSON ORDER BY TBL_PERSON_ID", readonly=True)


def fingerprint(path):
    """What the file is: missing, a folder, or the hash of its bytes."""
    if not os.path.lexists(path):
        return "missing"
    if os.path.isdir(path):
        return "folder:" + ",".join(sorted(os.listdir(path)))
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def remember_file(ctx):
    ctx.data["fingerprint"] = fingerprint(ctx.db)
    ctx.data["listing"] = sorted(os.listdir(ctx.app_dir))


def check_file_untouched(ctx):
    check(fingerprint(ctx.db) == ctx.data["fingerprint"],
          "database.mdb changed (its bytes differ from before the program started)")
    left = sorted(os.listdir(ctx.app_dir))
    check(left == ctx.data["listing"],
          f"the program's folder changed: {ctx.data['listing']} became {left}")


def check_no_journal(ctx):
    extra = [n for n in os.listdir(ctx.app_dir) if n.startswith("database.mdb-")]
    check(not extra, f"left beside the database: {extra}")


class Locker:
    """Another program that holds database.mdb with an exclusive lock until released."""

    def __init__(self, db):
        self.proc = subprocess.Popen(["sqlite3", db], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.proc.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline().strip()
        check(line == "locked", f"sqlite3 could not lock the file: {line!r}")

    def release(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("ROLLBACK;\n.quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=10)


# ---- the program --------------------------------------------------------------------------------

def main_window(session, program, timeout=20):
    """Waits for the program's main window; returns its X window id."""

    def find():
        check(program.running(), f"the program ended with status {program.proc.returncode} "
                                 "before showing its main window")
        boxes = a11y.alerts(program.pid)
        check(not boxes, f"the program showed a message box instead: {boxes}")
        for wid in session.windows():
            if session.window_type(wid) != "DIALOG" and session.window_pid(wid) == program.pid:
                return wid
        return None

    wid = wait_until(find, timeout, "the main window", interval=0.03)
    wait_until(lambda: a11y.main_frame(program.pid) is not None, 10,
               "the main window to be reachable through AT-SPI", interval=0.1)
    session.activate(wid)
    session.main_wid = wid
    return wid


def start(session, ctx, timeout=20):
    """Starts the program and waits for its main window; returns (program, window id)."""
    program = session.start_program(ctx.exe)
    return program, main_window(session, program, timeout)


def alert_window(session, title):
    wids = [w for w in session.windows(title) if session.window_type(w) == "DIALOG"]
    return wids[0] if wids else None


def expect_box(session, program, title, text, buttons, timeout=10):
    """Waits for a message box with exactly this title, text (a string or a compiled
    pattern) and buttons; activates it and returns it."""
    box = a11y.wait_alert(program.pid, timeout)
    check(box.title == title, f"the box's title is {box.title!r}, not {title!r}: {box}")
    if isinstance(text, str):
        check(box.text == text, f"the box says {box.text!r}, not {text!r}")
    else:
        check(text.search(box.text), f"the box says {box.text!r}, which does not match "
                                     f"{text.pattern!r}")
    check(box.buttons == list(buttons), f"the box's buttons are {box.buttons}, not "
                                        f"{list(buttons)}")
    wid = wait_until(lambda: alert_window(session, title), 10, f"the {title!r} box's window")
    session.activate(wid)
    return box


def answer(session, program, box, how, reactivate=True):
    """Answers an open box with a key ("Return", "Escape") or by pressing a named button, then
    gives the focus back to the main window."""
    if how in ("Return", "Escape", "space"):
        session.key(how)
    else:
        box.press(how)
    a11y.wait_closed(program.pid, box)
    if reactivate and not a11y.alerts(program.pid) and session.main_wid in session.windows():
        session.activate(session.main_wid)


def ask(session, program, keys, title, text, buttons, how, reactivate=True):
    """Sends `keys` to the main window, expects the box and answers it."""
    session.key(*keys)
    box = expect_box(session, program, title, text, buttons)
    answer(session, program, box, how, reactivate)


def exit_program(session, program, wid):
    """Esc in browse mode, then Yes to "Do you want to exit?": the program ends."""
    session.activate(wid)
    ask(session, program, ["Escape"], "Question", "Do you want to exit?", ["Yes", "No"], "Yes",
        reactivate=False)
    rc = program.wait_exit(10, "the program to end after Exit answered Yes")
    check(rc == 0, f"the program ended with status {rc} after Exit")


def settle(program, seconds=0.3):
    """Lets queued events reach the program before the next look."""
    time.sleep(seconds)
    check(program.running(), f"the program ended (status {program.proc.returncode})")
