"""Installing: `cmake --install` of the tested build into a temporary prefix, the desktop entry
and the metainfo validated, the installed launcher started as a Wayland desktop starts it and
ended, a reinstall that leaves the phone book byte for byte as it was, scripts/uninstall,
which removes everything but the phone book, and a staged (DESTDIR) install."""

import os
import struct

import a11y
from steps import (REPORT, check, exit_program, expect_box, fingerprint, main_window, register,
                   settle, sql)
from xsession import run

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
SCREENSHOT = os.path.join(PROJECT, "packaging", "screenshots", "main-window.png")
APP_ID = "com.example.varnik.phonebook"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

# Everything the install puts under the prefix, the phone book included.
INSTALLED = sorted(
    ["bin/zorvek-phonebook", "bin/zorvek-phonebook-db",
     "lib/zorvek-phonebook/zorvek-phonebook", "lib/zorvek-phonebook/zorvek-phonebook-db",
     "lib/zorvek-phonebook/database.mdb", "lib/zorvek-phonebook/installed-files",
     f"share/applications/{APP_ID}.desktop", f"share/metainfo/{APP_ID}.metainfo.xml",
     "share/man/man1/zorvek-phonebook-db.1",
     "share/icons/hicolor/scalable/apps/zorvek-phonebook.svg"]
    + [f"share/icons/hicolor/{n}x{n}/apps/zorvek-phonebook.png" for n in ICON_SIZES])


def prefix_of(ctx):
    return os.path.join(ctx.root, "prefix with blanks")


def db_of(ctx):
    return os.path.join(prefix_of(ctx), "lib", "zorvek-phonebook", "database.mdb")


def listing(root):
    found = []
    for folder, _dirs, files in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files]
    return sorted(found)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(33)
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


def install(ctx, prefix=None, destdir=None):
    build = os.path.dirname(ctx.tool)
    env = dict(os.environ)  # with the sanitizer settings of the test
    if destdir:
        env["DESTDIR"] = destdir
    return run(["cmake", "--install", build, "--prefix", prefix or prefix_of(ctx)], env=env,
               timeout=120).stdout


def setup(ctx):
    prefix = prefix_of(ctx)
    out = install(ctx)
    check("Created the phone book" in out, f"the install made no phone book:\n{out}")
    found = listing(prefix)
    check(found == INSTALLED, f"installed {found}, not {INSTALLED}")
    for n in ICON_SIZES:
        path = os.path.join(prefix, f"share/icons/hicolor/{n}x{n}/apps/zorvek-phonebook.png")
        check(png_size(path) == (n, n), f"the {n} px icon is {png_size(path)}")

    desktop = os.path.join(prefix, "share", "applications", f"{APP_ID}.desktop")
    done = run(["desktop-file-validate", desktop], check_rc=False)
    print(f"$ desktop-file-validate {desktop}\n{done.stdout}{done.stderr}", flush=True)
    check(done.returncode == 0 and not (done.stdout + done.stderr).strip(),
          f"desktop-file-validate: {done.stdout}{done.stderr}")
    with open(desktop) as f:
        entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
    launcher = os.path.join(prefix, "bin", "zorvek-phonebook")
    for key, value in (("Exec", f'"{launcher}"'), ("TryExec", launcher),
                       ("Icon", "zorvek-phonebook"),
                       ("Categories", "Office;ContactManagement;")):
        check(entry.get(key) == value, f"the desktop entry's {key} is {entry.get(key)!r}")
    for key in ("Name", "GenericName", "Comment", "Keywords"):
        check(entry.get(key), f"the desktop entry has no {key}")

    metainfo = os.path.join(prefix, "share", "metainfo", f"{APP_ID}.metainfo.xml")
    done = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo], check_rc=False,
               timeout=60)
    print(f"$ appstreamcli validate --no-net --pedantic {metainfo}\n{done.stdout}{done.stderr}",
          flush=True)
    check(done.returncode == 0, f"appstreamcli validate: {done.stdout}{done.stderr}")
    with open(metainfo) as f:
        text = f.read()
    width, height = png_size(SCREENSHOT)
    check(f'width="{width}" height="{height}"' in text,
          "the metainfo's screenshot is not the size of packaging/screenshots/main-window.png")

    # The tool's launcher finds the phone book beside the installed tool, from anywhere.
    done = run([os.path.join(prefix, "bin", "zorvek-phonebook-db"), "check"], timeout=60)
    check("protected record: key 1" in done.stdout, f"check said: {done.stdout}")
    ctx.data["installed"] = fingerprint(db_of(ctx))


def drive(session, ctx):
    # As a Wayland desktop starts the entry: no platform chosen, a Wayland display named.
    env = session.program_env()
    del env["QT_QPA_PLATFORM"]
    env.update({"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-zpb-none"})
    program = session.start_program(os.path.join(prefix_of(ctx), "bin", "zorvek-phonebook"),
                                    env)
    wid = main_window(session, program)
    real = os.readlink(f"/proc/{program.pid}/exe")
    check(real == os.path.join(prefix_of(ctx), "lib", "zorvek-phonebook", "zorvek-phonebook"),
          f"the launcher started {real}")
    with open(f"/proc/{program.pid}/environ", "rb") as f:
        environ = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
    check(environ.get(b"QT_QPA_PLATFORM") == b"xcb",
          f"the program runs with QT_QPA_PLATFORM={environ.get(b'QT_QPA_PLATFORM')!r}")
    a11y.wait_box(program.pid, "Full Name", lambda t: t.startswith("Varnik"),
                  what="the installed phone book's first record")
    settle(program, 0.5)
    # The window with its frame, for the metainfo.
    tree = run(["xwininfo", "-tree", "-id", hex(wid)], env=session.env).stdout
    frame = tree.split("Parent window id: ", 1)[1].split()[0]
    shot = os.path.join(ctx.out_dir, "main-window.png")
    run(["import", "-window", frame, shot], env=session.env, timeout=20)
    session.screenshot("screen.png")
    exit_program(session, program, wid)
    check(png_size(shot) == png_size(SCREENSHOT),
          f"the main window is {png_size(shot)} now; copy {shot} (kept in the artifacts) to "
          "packaging/screenshots/main-window.png")


def verify(ctx):
    prefix = prefix_of(ctx)
    db = db_of(ctx)
    check(fingerprint(db) == ctx.data["installed"], "looking at the phone book changed it")
    # A phone book in use: a person added, so it differs from any new one.
    sql(db, "INSERT INTO TBL_PERSON(TXT0, TXT1) VALUES('Ilse Upgrade', '555 0177')")
    before, inode = fingerprint(db), os.stat(db).st_ino
    out = install(ctx)
    check("Kept the phone book" in out and "Created" not in out,
          f"the reinstall did not keep the phone book:\n{out}")
    check(fingerprint(db) == before and os.stat(db).st_ino == inode,
          "the reinstall changed or replaced the phone book")
    check(listing(prefix) == INSTALLED, f"the reinstall left {listing(prefix)}")

    done = run([os.path.join(PROJECT, "scripts", "uninstall"), prefix], timeout=60)
    check(f"The phone book is kept: {db}" in done.stdout, f"uninstall said: {done.stdout}")
    left = listing(prefix)
    check(left == ["lib/zorvek-phonebook/database.mdb"], f"uninstall left {left}")
    check(fingerprint(db) == before, "uninstall changed the phone book")

    # A staged install, as a package is built: the same files under DESTDIR, listed without
    # it, and no phone book (the next package's would replace it).
    stage = os.path.join(ctx.root, "stage")
    install(ctx, prefix="/usr/local", destdir=stage)
    staged = listing(os.path.join(stage, "usr", "local"))
    check(staged == [f for f in INSTALLED if not f.endswith("database.mdb")],
          f"the staged install holds {staged}")
    with open(os.path.join(stage, "usr/local/lib/zorvek-phonebook/installed-files")) as f:
        listed = sorted(f.read().split())
    check(listed == staged, f"the staged install lists {listed}")


register("install", drive, setup=setup, verify=verify, timeout=90,
         keep=("main-window.png", "screen.png"))


# ---- the advice for a missing phone book names the tool as the user can type it ----------------

def missing_setup(ctx):
    install(ctx)
    os.remove(db_of(ctx))


def missing_report(session, ctx, path):
    """Starts the installed launcher with this PATH; returns the report's text after OK and the
    status 1 of the failed start."""
    env = session.program_env()
    env["PATH"] = path
    program = session.start_program(os.path.join(prefix_of(ctx), "bin", "zorvek-phonebook"),
                                    env)
    box = expect_box(session, program, "Zorvek Phone Book", REPORT, ["OK"], timeout=30)
    session.key("Return")
    rc = program.wait_exit(5, "the program to end after OK")
    check(rc == 1, f"the failed start ended with status {rc}, not 1")
    return box.text


def missing_drive(session, ctx):
    bin_dir = os.path.join(prefix_of(ctx), "bin")
    db = db_of(ctx)
    # The launcher on PATH: the bare name.
    text = missing_report(session, ctx, f"{bin_dir}:/usr/bin:/bin")
    check(text.endswith(f' To create a new phone book, run: zorvek-phonebook-db init "{db}".'),
          f"with the launcher on PATH the report says: {text!r}")
    ctx.data["advice"] = text
    # Not on PATH: the tool beside the program, quoted (the prefix has blanks).
    text = missing_report(session, ctx, "/usr/bin:/bin")
    beside = os.path.join(prefix_of(ctx), "lib", "zorvek-phonebook", "zorvek-phonebook-db")
    check(text.endswith(f' To create a new phone book, run: "{beside}" init "{db}".'),
          f"without the launcher on PATH the report says: {text!r}")


def missing_verify(ctx):
    """The bare advice, run as printed by a shell with the launcher on PATH, makes the phone
    book."""
    check(not os.path.exists(db_of(ctx)), "the failed starts made a phone book")
    command = ctx.data["advice"].rsplit("run: ", 1)[1][:-1]
    done = run(["/bin/sh", "-c", command],
               env={"PATH": f"{os.path.join(prefix_of(ctx), 'bin')}:/usr/bin:/bin"},
               timeout=60, check_rc=False)
    check(done.returncode == 0, f"{command!r} failed ({done.returncode}): {done.stderr}")
    made = sql(db_of(ctx), "SELECT TBL_PERSON_ID FROM TBL_PERSON", readonly=True)
    check(made and made[0]["TBL_PERSON_ID"] == 1, f"the advised command made {made}")


register("install-missing-advice", missing_drive, setup=missing_setup, verify=missing_verify,
         timeout=90)
