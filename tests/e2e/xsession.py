"""One private desktop per case: Xvfb on a free display, openbox, the accessibility bus,
the program under test, and the xdotool calls that act as the user.

Everything here runs inside the case's own `dbus-run-session`, as the case's user."""

import os
import re
import signal
import subprocess
import threading
import time

TITLE = "Zorvek Phone Book"
SCREEN_W, SCREEN_H = 1280, 1024


class CaseFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailure(message)


def wait_until(predicate, timeout, what, interval=0.02):
    """Polls `predicate` until it returns something true; returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise CaseFailure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def run(args, env=None, timeout=10, check_rc=True, input=None):
    done = subprocess.run(args, env=env, timeout=timeout, input=input, capture_output=True,
                          text=True)
    if check_rc and done.returncode != 0:
        raise CaseFailure(f"{args[0]} failed ({done.returncode}): {done.stderr.strip()}")
    return done


class Program:
    """One started copy of the program."""

    def __init__(self, session, exe, log_path, env=None):
        self.exe = exe
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self.proc = subprocess.Popen([exe], cwd=os.path.dirname(exe),
                                     env=session.program_env() if env is None else env,
                                     stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        self.started = time.monotonic()

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout, what="the program to end"):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise CaseFailure(f"timed out after {timeout} s waiting for {what}") from None

    def kill(self):
        if self.running():
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=10)
        self._log.close()

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""


class WindowWatcher(threading.Thread):
    """Records every visible window titled like the program, and its window type, from the
    moment it is started; a main window that flashes up for a few milliseconds is seen too."""

    def __init__(self, session):
        super().__init__(daemon=True)
        self.session = session
        self.seen = {}  # window id -> window type
        self.rounds = 0  # complete looks at the screen so far
        self._halt = threading.Event()

    def run(self):
        while not self._halt.is_set():
            try:
                for wid in self.session.windows():
                    if wid not in self.seen:
                        self.seen[wid] = self.session.window_type(wid)
            except Exception:  # the server may go away at the end of the case
                pass
            self.rounds += 1
            self._halt.wait(0.015)

    def look_again(self, timeout=5):
        """Returns once the watcher has looked at the whole screen again after this call."""
        start = self.rounds
        wait_until(lambda: self.rounds >= start + 2, timeout, "the window watcher did not look again")

    def stop(self):
        self._halt.set()
        self.join(timeout=5)

    def main_windows(self):
        return [w for w, t in self.seen.items() if t != "DIALOG"]


class XSession:
    def __init__(self, out_dir, screen=None):
        self.out_dir = out_dir
        self.screen = screen or (SCREEN_W, SCREEN_H)  # pixels
        self.display = None
        self.children = []  # long-lived helpers, stopped last to first
        self.programs = []
        self.main_wid = None  # the main window of the program started last
        self.env = dict(os.environ)
        self.program_settings = {}  # more environment for the program (screen scale, DPI)

    # ---- life cycle ------------------------------------------------------------------------

    def start(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.screen[0]}x{self.screen[1]}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_fd], stdout=self._log_file("xvfb.log"), stderr=subprocess.STDOUT)
        os.close(write_fd)
        self.children.append(xvfb)
        number = b""
        deadline = time.monotonic() + 15
        while not number.endswith(b"\n"):
            check(time.monotonic() < deadline and xvfb.poll() is None, "Xvfb did not start")
            chunk = os.read(read_fd, 16)
            check(chunk, "Xvfb did not report its display")
            number += chunk
        os.close(read_fd)
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                              stdout=self._log_file("openbox.log"), stderr=subprocess.STDOUT)
        self.children.append(wm)
        wait_until(self._wm_ready, 15, "openbox to manage the screen")

        # The accessibility bus must exist before the program starts, or Qt stays silent.
        run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=self.env, timeout=15)

    def stop(self):
        for program in self.programs:
            program.kill()
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait(timeout=5)

    def _log_file(self, name):
        return open(os.path.join(self.out_dir, name), "ab")

    def _wm_ready(self):
        done = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                              capture_output=True, text=True)
        return done.returncode == 0 and "window id" in done.stdout

    def program_env(self):
        env = dict(self.env)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["QT_QPA_PLATFORM"] = "xcb"
        env["QT_ACCESSIBILITY"] = "1"
        env.update(self.program_settings)
        return env

    def start_program(self, exe, env=None):
        """Starts `exe` with `env` (default: program_env())."""
        log = os.path.join(self.out_dir, f"program-{len(self.programs) + 1}.log")
        program = Program(self, exe, log, env)
        self.programs.append(program)
        return program

    def diagnose(self):
        """What the desktop looks like, for the report of a failed case."""
        lines = []
        for child in self.children + [p.proc for p in self.programs]:
            state = "running" if child.poll() is None else f"ended ({child.returncode})"
            lines.append(f"{' '.join(child.args) if isinstance(child.args, list) else child.args}"
                         f" [{child.pid}]: {state}")
        for args in (["xprop", "-root", "_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST"],
                     ["xdotool", "search", "--onlyvisible", "--name", "."]):
            done = subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=10)
            lines.append(f"$ {' '.join(args)}\n{done.stdout}{done.stderr}")
            if args[0] == "xdotool":
                for wid in done.stdout.split():
                    info = subprocess.run(["xwininfo", "-id", wid], env=self.env,
                                          capture_output=True, text=True, timeout=10).stdout
                    keep = [ln.strip() for ln in info.splitlines()
                            if "xwininfo" in ln or "Absolute" in ln or "Width" in ln
                            or "Height" in ln or "Map State" in ln or "Override" in ln]
                    lines.append("  " + "; ".join(keep))
        return "\n".join(lines)

    def screenshot(self, name):
        path = os.path.join(self.out_dir, name)
        subprocess.run(["import", "-window", "root", path], env=self.env, timeout=20,
                       capture_output=True)
        return path

    # ---- windows ---------------------------------------------------------------------------

    def xdo(self, *args, check_rc=True):
        return run(["xdotool", *args], env=self.env, check_rc=check_rc).stdout

    def windows(self, title=TITLE):
        """Visible windows whose title is exactly `title`."""
        out = self.xdo("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$",
                       check_rc=False)
        return [int(w) for w in out.split()]

    def window_type(self, wid):
        out = run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE"], env=self.env,
                  check_rc=False).stdout
        m = re.search(r"_NET_WM_WINDOW_TYPE_(\w+)", out)
        return m.group(1) if m else "NORMAL"

    def window_pid(self, wid):
        out = run(["xprop", "-id", str(wid), "_NET_WM_PID"], env=self.env, check_rc=False).stdout
        m = re.search(r"=\s*(\d+)", out)
        return int(m.group(1)) if m else None

    def window_name(self, wid):
        return self.xdo("getwindowname", str(wid)).rstrip("\n")

    def frame_geometry(self, wid):
        """Outer geometry (x, y, width, height) of a managed window, frame included."""
        info = run(["xwininfo", "-id", str(wid)], env=self.env).stdout
        get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
        x, y = get("Absolute upper-left X"), get("Absolute upper-left Y")
        w, h = get("Width"), get("Height")
        extents = run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"], env=self.env,
                      check_rc=False).stdout
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", extents)
        left, right, top, bottom = (int(v) for v in m.groups()) if m else (0, 0, 0, 0)
        return x - left, y - top, w + left + right, h + top + bottom

    def activate(self, wid):
        self.xdo("windowactivate", "--sync", str(wid), check_rc=False)
        wait_until(lambda: self.active_window() == wid, 10, f"window {wid} to become active")

    def active_window(self):
        out = self.xdo("getactivewindow", check_rc=False).strip()
        return int(out) if out.isdigit() else None

    def key(self, *keys, delay_ms=40):
        """Key strokes through the X server to the focused window (XTEST)."""
        self.xdo("key", "--delay", str(delay_ms), *keys)

    def type(self, text):
        """Types `text`; a character outside the keyboard map gets a spare key code of its
        own first, so that it is a plain key press like any other."""
        run_start = 0
        for i, ch in enumerate(text + "\0"):
            if ch.isascii() and ch != "\0":
                continue
            if i > run_start:
                self.xdo("type", "--delay", "25", text[run_start:i])
            if ch != "\0":
                self.xdo("key", "--delay", "25", self._keysym(ch))
            run_start = i + 1

    def _keysym(self, ch):
        if not hasattr(self, "_mapped"):
            self._mapped = {}
            table = run(["xmodmap", "-pke"], env=self.env).stdout
            self._spare = [int(m.group(1)) for m in
                           re.finditer(r"^keycode\s+(\d+)\s*=\s*$", table, re.M)]
        if ch not in self._mapped:
            check(self._spare, "no spare key code left for non-ASCII text")
            keysym = f"U{ord(ch):04X}"
            run(["xmodmap", "-e", f"keycode {self._spare.pop()} = {keysym}"], env=self.env)
            self._mapped[ch] = keysym
        return self._mapped[ch]
