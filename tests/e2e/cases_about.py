"""The About window: opened with Alt+A, its texts, centred on the screen, dragged by its title
with the pointer, closed with Esc, and a fresh centred window at the next showing."""

import os
import time

import a11y
from cases_records import start_first_record
from steps import (check, check_file_untouched, check_no_journal, exit_program, init_db,
                   register, remember_file, settle)
from xsession import SCREEN_H, SCREEN_W, CaseFailure, run, wait_until

WIDTH, HEIGHT = 673, 337  # 10095 x 5055 twips at 15 twips per pixel
NAME_LINE = "Application Name: Zorvek Phone Book"
VERSION_LINE = "Version: 1.0.7 - Date: 2003/10/30 - 1382/08/07"
DRAG = (150, 190)  # how far the pointer moves while the title is held


class About:
    """One showing of the About window: its X window and its AT-SPI dialog."""

    def __init__(self, wid, dialog):
        self.wid = wid
        self.dialog = dialog

    def labels(self):
        return [a11y.name(a) for a in a11y.walk(self.dialog) if a11y.role(a) == "label"]

    def point_on(self, label):
        """A point on the label named `label`, left of the close button at the title's right
        end."""
        found = a11y.find(self.dialog, "label", label)
        check(found is not None, f"the About window has no label {label!r}: {self.labels()}")
        box = found.queryComponent().getExtents(0)  # screen coordinates
        return box.x + box.width // 3, box.y + box.height // 2


def about_dialog(program):
    for top in a11y.top_levels(program.pid, ("dialog", "window", "frame", "filler")):
        if a11y.find(top, "label", "About") is not None:
            return top
    return None


def other_windows(session, program):
    """The program's visible windows other than its main window."""
    out = session.xdo("search", "--onlyvisible", "--pid", str(program.pid), check_rc=False)
    return [int(w) for w in out.split() if int(w) != session.main_wid]


def open_about(session, program):
    session.key("alt+a")
    wids = wait_until(lambda: other_windows(session, program), 10, "the About window")
    check(len(wids) == 1, f"Alt+A showed {len(wids)} windows: {wids}")
    dialog = wait_until(lambda: about_dialog(program), 10,
                        "the About window to be reachable through AT-SPI", interval=0.05)
    about = About(wids[0], dialog)
    session.activate(about.wid)
    return about


def geometry(session, about):
    return session.frame_geometry(about.wid)


def check_centred(session, about):
    x, y, w, h = geometry(session, about)
    check((w, h) == (WIDTH, HEIGHT), f"the About window is {w} x {h} px with its frame, not "
                                     f"{WIDTH} x {HEIGHT} (a frame or a title bar was added?)")
    centre = ((SCREEN_W - w) // 2, (SCREEN_H - h) // 2)
    check(abs(x - centre[0]) <= 1 and abs(y - centre[1]) <= 1,
          f"the About window is at {x}, {y}, not centred at {centre}")
    return x, y


def drag(session, point, button, offset, steps=6):
    """Holds `button` at `point` and moves the pointer by `offset` in small steps."""
    x, y = point
    session.xdo("mousemove", "--sync", str(x), str(y))
    time.sleep(0.15)
    session.xdo("mousedown", str(button))
    time.sleep(0.2)
    for i in range(1, steps + 1):
        session.xdo("mousemove", "--sync", str(x + offset[0] * i // steps),
                    str(y + offset[1] * i // steps))
        time.sleep(0.06)
    time.sleep(0.2)
    session.xdo("mouseup", str(button))


def wait_place(session, about, place, what):
    last = []

    def there():
        last[:] = [geometry(session, about)[:2]]
        return tuple(last[0]) == tuple(place)

    try:
        wait_until(there, 5, what, interval=0.05)
    except CaseFailure:
        raise CaseFailure(f"{what}: the About window is at {last[0]}, not at {place}") from None


def close_about(session, program, about):
    session.key("Escape")
    wait_until(lambda: about.wid not in other_windows(session, program), 10,
               "Esc to close the About window")
    wait_until(lambda: about_dialog(program) is None, 10,
               "the About window to leave the accessibility tree", interval=0.05)
    wait_until(lambda: session.active_window() == session.main_wid, 10,
               "the main window to be active again after the About window closed")


def about_window(session, ctx):
    program, wid = start_first_record(session, ctx)
    first = a11y.box_text(program.pid, "Full Name")

    about = open_about(session, program)
    state = run(["xprop", "-id", str(about.wid), "_NET_WM_STATE"], env=session.env).stdout
    check("_NET_WM_STATE_SKIP_TASKBAR" in state, f"the About window has a task-bar entry: "
                                                 f"{state.strip()}")
    check("_NET_WM_STATE_MODAL" in state, f"the About window is not modal: {state.strip()}")
    labels = about.labels()
    check(labels and labels[0] == "About", f"the About window's title reads {labels[:1]}")
    check(NAME_LINE in labels, f"no line reads {NAME_LINE!r}: {labels}")
    check(VERSION_LINE in labels, f"no line reads {VERSION_LINE!r}: {labels}")
    x0, y0 = check_centred(session, about)
    settle(program, 0.3)  # the bands and the labels painted
    shot = session.screenshot("about.png")
    run(["convert", shot, "-crop", f"{WIDTH}x{HEIGHT}+{x0}+{y0}", "+repage",
         os.path.join(session.out_dir, "about-window.png")], env=session.env, timeout=20)

    # A right-button drag on the title, and a left-button drag on a line, leave the window
    # where it is; a left-button drag on the title then moves it by the pointer's offset. The
    # program takes the pointer's events in order, so once the last drag has moved the window
    # it has handled the first two: had either moved it, it would not be where the last one
    # puts it.
    drag(session, about.point_on("About"), 3, DRAG)
    drag(session, about.point_on(NAME_LINE), 1, DRAG)
    moved = (x0 + DRAG[0], y0 + DRAG[1])
    drag(session, about.point_on("About"), 1, DRAG)
    wait_place(session, about, moved, "a right-button drag on the title and a left-button drag "
                                      "on a line (which must not move it), then a left-button "
                                      "drag on the title (which moves it by the pointer's offset)")
    check(about.wid in other_windows(session, program), "the drags closed the About window")
    session.screenshot("about-dragged.png")

    # The main window takes no input while the About window is shown: its "Next" button, no
    # longer under the About window, ignores a click.
    next_button = a11y.find(a11y.main_frame(program.pid), "push button", "Next")
    box = next_button.queryComponent().getExtents(0)
    bx, by = box.x + box.width // 2, box.y + box.height // 2
    check(not (moved[0] <= bx < moved[0] + WIDTH and moved[1] <= by < moved[1] + HEIGHT),
          "the About window still covers the main window's Next button")
    session.xdo("mousemove", "--sync", str(bx), str(by))
    session.xdo("click", "1")
    # The program takes the click before the Esc that closes the About window: once that
    # window is gone, the click has been handled.
    session.activate(about.wid)
    close_about(session, program, about)
    check(a11y.box_text(program.pid, "Full Name") == first,
          "a click on Next reached the main window while the About window was shown")

    # The main window works again: Page Down shows the next record.
    session.key("Next")
    second = a11y.wait_box(program.pid, "Full Name", lambda t: t != first,
                           what="Page Down to show the next record")
    check(second, "the next record has no full name")

    # A fresh window, centred again rather than where the last one was dragged to.
    again = open_about(session, program)
    check(again.wid != about.wid, "the second showing reused the first window")
    check(NAME_LINE in again.labels(), f"the second showing lacks {NAME_LINE!r}")
    check_centred(session, again)
    close_about(session, program, again)
    check(a11y.box_text(program.pid, "Full Name") == second,
          "the second showing changed the shown record")
    exit_program(session, program, wid)


def setup(ctx):
    init_db(ctx, sample=5)
    remember_file(ctx)


register("about-window", about_window, setup=setup,
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)),
         timeout=90, keep=("about.png", "about-window.png", "about-dragged.png"))


# ---- the first Esc after a click ----------------------------------------------------------------

def click_at(session, point):
    x, y = point
    session.xdo("mousemove", "--sync", str(x), str(y))
    time.sleep(0.15)
    session.xdo("click", "1")


def about_first_escape(session, ctx):
    program, wid = start_first_record(session, ctx)
    main = a11y.main_frame(program.pid)
    box = a11y.find(main, "push button", "Next").queryComponent().getExtents(0)
    on_main = (box.x + box.width // 2, box.y + box.height // 2)  # outside the About window
    # name -> (what the pointer does before the one Esc, how far it moves the window)
    clicks = {
        "on the title": (lambda about: click_at(session, about.point_on("About")), (0, 0)),
        "on the main window": (lambda about: click_at(session, on_main), (0, 0)),
        "and drag of the title": (lambda about: drag(session, about.point_on("About"), 1, DRAG),
                                  DRAG),
    }
    for what, (act, moves) in clicks.items():
        about = open_about(session, program)
        x0, y0 = check_centred(session, about)
        settle(program, 0.3)
        act(about)
        wait_place(session, about, (x0 + moves[0], y0 + moves[1]),
                   f"the About window after a click {what}")
        settle(program, 0.5)
        check(about.wid in other_windows(session, program), f"a click {what} closed it")
        focus = [a11y.role(a) for a in a11y.walk(about.dialog) if a11y.focused(a)]
        check(focus == ["push button"], f"after a click {what} the focus in the About window "
                                        f"is on {focus}, not on its close button")
        session.key("Escape")
        try:
            wait_until(lambda: about.wid not in other_windows(session, program), 3,
                       f"the first Esc after a click {what} to close the About window")
        except CaseFailure:
            raise CaseFailure(f"the first Esc after a click {what} did not close the About "
                              f"window (active window {session.active_window()}, About "
                              f"{about.wid}; focused in About: {focus})") from None
        wait_until(lambda: session.active_window() == session.main_wid, 10,
                   "the main window to be active again")
    # After the drag the mouse works as before: a click on Next shows the next record.
    first = a11y.box_text(program.pid, "Full Name")
    click_at(session, on_main)
    a11y.wait_box(program.pid, "Full Name", lambda t: t != first,
                  what="a click on Next after the About window was dragged")
    exit_program(session, program, wid)


register("about-first-escape", about_first_escape, setup=setup,
         verify=lambda ctx: (check_file_untouched(ctx), check_no_journal(ctx)), timeout=90)
