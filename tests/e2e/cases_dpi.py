"""The windows on dense screens: with QT_SCALE_FACTOR 1.5 and 2, and at 144 logical dots per
inch. The windows keep their size in twips, the pointers are drawn at the screen's scale, and
no control sticks out of the control that holds it. Each setting keeps its screenshots (the
main window, its result list, the About window) for a look."""

import ctypes
import os

import a11y
from cases_a11y import search_rows
from cases_about import close_about, open_about
from cases_find import leave_find
from cases_records import start_first_record
from steps import check, exit_program, init_db, register, settle, sql
from xsession import run, wait_until

MAIN_CLIENT_WIDTH = 7335  # twips
ABOUT_SIZE = (10095, 5055)  # twips
POINTER = 32  # pixels at 96 dots per inch


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                ("name", ctypes.c_char_p)]


def pointer_size(display):
    """The size of the pointer image the X server shows now (XFixes)."""
    x11 = ctypes.CDLL("libX11.so.6")
    xfixes = ctypes.CDLL("libXfixes.so.3")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, f"cannot open {display}")
    try:
        image = xfixes.XFixesGetCursorImage(dpy).contents
        return image.width, image.height
    finally:
        x11.XCloseDisplay(dpy)


def client_size(session, wid):
    info = run(["xwininfo", "-id", str(wid)], env=session.env).stdout
    get = lambda key: int(next(ln.split(":")[1] for ln in info.splitlines()
                               if ln.strip().startswith(key)))
    return get("Width"), get("Height")


def near(a, b):
    return abs(a - b) <= 1


# What scrolls inside its control: the result list's cells and headers (its columns are wider
# than the list) and a drop-down list's entries.
SCROLLED = ("table cell", "table column header", "list", "list item")


def clipped(root):
    """Showing controls that stick out of the showing control holding them (by more than a
    pixel), as (role, name, parent role, parent name)."""
    out = []
    for acc in a11y.walk(root):
        if not a11y.showing(acc) or a11y.role(acc) in SCROLLED:
            continue
        box = acc.queryComponent().getExtents(0)
        for child in a11y._children(acc):
            role = a11y.role(child)
            if not a11y.showing(child) or role in SCROLLED:
                continue
            inner = child.queryComponent().getExtents(0)
            if (inner.x < box.x - 1 or inner.y < box.y - 1 or
                    inner.x + inner.width > box.x + box.width + 1 or
                    inner.y + inner.height > box.y + box.height + 1):
                out.append((role, a11y.name(child), a11y.role(acc), a11y.name(acc)))
    return out


def client_origin(session, wid):
    info = run(["xwininfo", "-id", str(wid)], env=session.env).stdout
    get = lambda key: int(next(ln.split(":")[1] for ln in info.splitlines()
                               if ln.strip().startswith(key)))
    return get("Absolute upper-left X"), get("Absolute upper-left Y")


def point_at_twips(session, wid, x, y, pixels_per_twip):
    """Moves the pointer to a point of the main window's client area given in twips."""
    left, top = client_origin(session, wid)
    session.xdo("mousemove", "--sync", str(left + round(x * pixels_per_twip)),
                str(top + round(y * pixels_per_twip)))


def dense_screen(pixels_per_twip):
    def drive(session, ctx):
        program, wid = start_first_record(session, ctx)
        width, _ = client_size(session, wid)
        expected = MAIN_CLIENT_WIDTH * pixels_per_twip
        check(near(width, expected), f"the main window is {width} px wide inside, not "
                                     f"{expected:.1f} ({MAIN_CLIENT_WIDTH} twips)")
        frame = a11y.main_frame(program.pid)
        check(not clipped(frame), f"controls stick out: {clipped(frame)}")
        # The pointer over a command button: the hand, drawn at the screen's scale.
        point_at_twips(session, wid, 2520 + 500, 4080 + 180, pixels_per_twip)  # on "Next"
        settle(program, 0.3)
        size = pointer_size(session.display)
        want = round(POINTER * pixels_per_twip * 15)
        check(size == (want, want), f"the pointer is {size}, not {want} x {want} pixels")
        session.screenshot("main.png")

        compact = search_rows(session, program, wid, "a")
        settle(program, 0.5)
        frame = a11y.main_frame(program.pid)
        check(not clipped(frame), f"in find mode controls stick out: {clipped(frame)}")
        session.screenshot("find.png")
        leave_find(session, program, wid, compact)

        session.activate(wid)
        about = open_about(session, program)
        x, y, w, h = session.frame_geometry(about.wid)
        want_about = tuple(t * pixels_per_twip for t in ABOUT_SIZE)
        check(near(w, want_about[0]) and near(h, want_about[1]),
              f"the About window is {w} x {h}, not {want_about} ({ABOUT_SIZE} twips)")
        check(not clipped(about.dialog), f"the About window's labels stick out: "
                                         f"{clipped(about.dialog)}")
        settle(program, 0.3)
        shot = session.screenshot("about.png")
        run(["convert", shot, "-crop", f"{w}x{h}+{x}+{y}", "+repage",
             os.path.join(session.out_dir, "about-window.png")], env=session.env, timeout=20)
        close_about(session, program, about)
        exit_program(session, program, wid)

    return drive


def setup(ctx):
    init_db(ctx, sample=30)


# Name, the program's environment, pixels per twip, and a screen as dense: the usual screen
# of the other cases with as many pixels again per pixel.
SETTINGS = [
    ("scale-1.5", {"QT_SCALE_FACTOR": "1.5"}, 1.5 / 15, (1920, 1536)),
    ("scale-2", {"QT_SCALE_FACTOR": "2"}, 2 / 15, (2560, 2048)),
    ("dpi-144", {"QT_FONT_DPI": "144"}, 1 / 10, (1920, 1536)),
]

for _name, _env, _ratio, _screen in SETTINGS:
    def _with_settings(drive, env):
        def run_case(session, ctx):
            session.program_settings.update(env)
            drive(session, ctx)
        return run_case

    register(f"dense-screen-{_name}", _with_settings(dense_screen(_ratio), _env), setup=setup,
             timeout=120, keep=("main.png", "find.png", "about.png", "about-window.png"),
             screen=_screen)


# ---- the window's place in the screen's pixels, with Qt's scaling on ---------------------------

FIND_BOTTOM = 5040 + 735  # twips below the client area's top


def window_place(twips_per_pixel):
    """The window's top 50 screen pixels below the screen's top, and below the Find frame
    120 twips and 25 screen pixels to the window's outer bottom: the twips converted with the
    screen's twips per pixel, the pixels not scaled by Qt."""
    def drive(session, ctx):
        program, wid = start_first_record(session, ctx)
        settle(program, 0.5)
        x, y, w, h = session.frame_geometry(wid)
        # Qt places windows on its own pixel grid: at a ratio of 1.5 the nearest places are
        # 49.5 and 51 screen pixels.
        ratio = 15 / twips_per_pixel
        check(y == 50 if ratio == int(ratio) or ratio == 1.25 else near(y, 50),
              f"the window's top is {y} screen pixels below the screen's top, not 50")
        client_w, _ = client_size(session, wid)
        check(near(client_w, MAIN_CLIENT_WIDTH / twips_per_pixel),
              f"the client area is {client_w} px wide, not {MAIN_CLIENT_WIDTH} twips")
        _, client_top = client_origin(session, wid)
        session.key("alt+f")
        wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "push button", "Stop Find"),
                   10, "Alt+F to enter find mode", interval=0.05)
        settle(program, 0.3)
        find = next((a for a in a11y.walk(a11y.main_frame(program.pid))
                     if a11y.name(a) == "Find" and a11y.role(a) != "push button"
                     and a11y.showing(a)), None)
        check(find is not None, "the Find frame is not showing in find mode")
        e = find.queryComponent().getExtents(0)
        # AT-SPI gives Qt's device-independent pixels.
        find_bottom = round((e.y + e.height) * ratio) - client_top
        check(near(find_bottom, FIND_BOTTOM / twips_per_pixel),
              f"the Find frame ends {find_bottom} px below the client area's top, not "
              f"{FIND_BOTTOM / twips_per_pixel:.1f} ({FIND_BOTTOM} twips)")
        # The outer height is the Find frame's bottom in the client area, 120 twips and 25
        # pixels for the window's frame (title bar and borders).
        margin = h - find_bottom
        want = 120 / twips_per_pixel + 25
        check(abs(margin - want) <= 1, f"the outer height is {margin} screen pixels more than the "
                                       f"Find frame's bottom, not {want:.1f} (120 twips and "
                                       f"25 pixels)")
        with open(os.path.join(session.out_dir, "place.txt"), "w") as f:
            f.write(f"top {y} px, outer height {h} px, Find frame's bottom {find_bottom} px, "
                    f"below it {margin} px\n")
        session.screenshot("place.png")
        session.key("Escape")
        wait_until(lambda: a11y.find(a11y.main_frame(program.pid), "push button", "Find"), 10,
                   "Esc to leave find mode", interval=0.05)
        exit_program(session, program, wid)

    return drive


# Logical DPI as a desktop sets it (Xft.dpi; QT_FONT_DPI is the same to Qt), which Qt turns
# into its device pixel ratio: 1, 1.25 and 1.5.
for _dpi, _tpp, _screen in ((96, 15, None), (120, 12, (1600, 1280)), (144, 10, (1920, 1536))):
    def _at_dpi(drive, dpi):
        def run_case(session, ctx):
            session.program_settings.update({"QT_FONT_DPI": str(dpi)})
            drive(session, ctx)
        return run_case

    register(f"window-place-dpi-{_dpi}", _at_dpi(window_place(_tpp), _dpi), setup=setup,
             timeout=90, keep=("place.png", "place.txt"), screen=_screen)
