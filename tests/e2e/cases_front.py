"""One copy at a time against other users and as feedback: a single-instance name taken by
another user does not keep the program from starting, and a second copy brings the running
one to the front before it ends."""

import hashlib
import os
import re
import subprocess
import time

import a11y
from cases_startup import good_setup
from steps import (check, check_file_untouched, check_no_journal, exit_program, register,
                   settle, start)
from xsession import run, wait_until

# Binds the abstract-namespace names given on the command line, listening on the first one
# only, prints "ready" and holds them until stdin closes.
SQUATTER = r"""
import socket, sys
held = []
for i, name in enumerate(sys.argv[1:]):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind("\0" + name)
    if i == 0:
        s.listen(4)
    held.append(s)
print("ready", flush=True)
sys.stdin.read()
"""


def instance_name(folder, uid):
    """The name the program takes first for a folder: its user id and a hash of the folder."""
    digest = hashlib.sha256(os.path.realpath(folder).encode()).hexdigest()[:32]
    return f"zorvek-phonebook-{uid}-{digest}"


class Squatter:
    """Another local user holding names of the program's single-instance namespace."""

    def __init__(self, names, user="nobody"):
        self.proc = subprocess.Popen(["runuser", "-u", user, "--", "/usr/bin/python3", "-c",
                                      SQUATTER, *names], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        check(line == "ready", f"the other user could not bind the names: {line!r}")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)


def bound_names(prefix):
    """The abstract-namespace names in use that start with `prefix`."""
    with open("/proc/net/unix") as f:
        names = [line.split()[-1] for line in f.read().splitlines()[1:] if len(line.split()) > 7]
    return {n[1:] for n in names if n.startswith("@" + prefix)}


def second_copy(session, ctx):
    """Starts another copy, which must end at once, silently, with status 0."""
    second = session.start_program(ctx.exe)
    rc = second.wait_exit(10, "the second copy to end")
    check(rc == 0, f"the second copy ended with status {rc}")
    check(not second.log().strip(), f"the second copy wrote {second.log()!r}")


def name_taken_by_another_user(session, ctx):
    base = instance_name(ctx.app_dir, os.getuid())
    # The name itself (listening) and the next one (bound only, refusing connections).
    squatter = Squatter([base, base + "-1"])
    try:
        program, wid = start(session, ctx)
        a11y.wait_box(program.pid, "Full Name", lambda t: t.startswith("Varnik"),
                      what="the first record while another user holds the name")
        held = bound_names(base)
        check(held == {base, base + "-1", base + "-2"},
              f"names bound beside the other user's: {sorted(held)}")
        # This user's second copy still finds the first and ends.
        second_copy(session, ctx)
        settle(program, 0.5)
        check(program.running(), "the first copy ended")
        check(session.windows() == [wid], f"windows after the second copy: {session.windows()}")
        exit_program(session, program, wid)
    finally:
        squatter.stop()


register("single-instance-other-user", name_taken_by_another_user, setup=good_setup(),
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)))


# ---- a second copy brings the first to the front ----------------------------------------------

def stacking(session):
    out = run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], env=session.env).stdout
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


def on_top(session, wid):
    order = stacking(session)
    return bool(order) and order[-1] == wid


class Cover:
    """Another program's window placed over the main window and made active."""

    def __init__(self, session, title):
        self.session = session
        self.title = title
        self.proc = subprocess.Popen(["xmessage", "-geometry", "900x500+150+60", "-title", title,
                                      "A window over the phone book."], env=session.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wid = wait_until(lambda: (session.windows(title) or [None])[0], 10,
                              f"the {title!r} window")
        session.activate(self.wid)
        wait_until(lambda: on_top(session, self.wid), 5, f"the {title!r} window on top")

    def close(self):
        self.proc.kill()
        self.proc.wait(timeout=5)


def second_copy_to_front(session, ctx):
    program, wid = start(session, ctx)
    a11y.wait_box(program.pid, "Full Name", lambda t: t.startswith("Varnik"),
                  what="the first record")

    # Browse mode: raised and active.
    cover = Cover(session, "cover-browse")
    try:
        check(session.active_window() == cover.wid, "the cover window is not active")
        second_copy(session, ctx)
        wait_until(lambda: session.active_window() == wid, 5,
                   "the second copy to make the main window active")
        wait_until(lambda: on_top(session, wid), 5, "the main window on top")
        session.screenshot("front-browse.png")
    finally:
        cover.close()

    # Add mode: raised over the other window, which stays active.
    session.activate(wid)
    session.key("Insert")
    a11y.wait_box(program.pid, "Full Name", lambda t: t == "", what="add mode")
    cover = Cover(session, "cover-add")
    try:
        second_copy(session, ctx)
        wait_until(lambda: on_top(session, wid), 5, "the second copy to raise the main window")
        settle(program, 0.5)
        check(session.active_window() == cover.wid,
              "in add mode the second copy took the focus from the active window")
        session.screenshot("front-add.png")
    finally:
        cover.close()
    session.activate(wid)
    session.key("Escape")  # asks to save; No returns to browse mode
    from steps import answer, expect_box
    box = expect_box(session, program, "Question", "Do you want to save this record?",
                     ["Yes", "No", "Cancel"])
    answer(session, program, box, "No")
    exit_program(session, program, wid)


register("second-copy-to-front", second_copy_to_front, setup=good_setup(),
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)), timeout=90,
         keep=("front-browse.png", "front-add.png"))
