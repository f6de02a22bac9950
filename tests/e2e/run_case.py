#!/usr/bin/python3
"""Runs one case of the real-program tests.

    run_case.py CASE --program build/zorvek-phonebook --tool build/zorvek-phonebook-db
    run_case.py --list

A case has three steps. `setup` runs here as root: it makes a temporary folder, copies the
program into it and prepares database.mdb with the tool (or leaves it missing or bad).
`drive` runs in a child started as the case's user inside its own `dbus-run-session`: it
starts Xvfb on a free display, openbox and the accessibility bus, runs the program, acts on
it with xdotool only and reads its windows through AT-SPI. `verify` runs here again as root
and checks the file. Everything the case started is stopped at the end, pass or fail; on a
failure the screenshot and logs are kept in the artifacts folder."""

import argparse
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import cases  # noqa: E402  (registers every case)
from xsession import CaseFailure  # noqa: E402

PROGRAM_NAME = "zorvek-phonebook"
SKIPPED = 77  # CTest's SKIP_RETURN_CODE
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer")


class Context:
    """What the three steps of a case share; `data` travels between them as JSON."""

    def __init__(self, root, case, tool=None):
        self.root = root
        self.case = case
        self.tool = tool
        self.app_dir = os.path.join(root, "app")
        self.exe = os.path.join(self.app_dir, PROGRAM_NAME)
        self.db = os.path.join(self.app_dir, "database.mdb")
        self.home = os.path.join(root, "home")
        self.run_dir = os.path.join(root, "run")
        self.out_dir = os.path.join(root, "out")
        self.data = {}

    def _file(self):
        return os.path.join(self.out_dir, "context.json")

    def save(self):
        with open(self._file(), "w") as f:
            json.dump({"tool": self.tool, "data": self.data}, f)

    def load(self):
        with open(self._file()) as f:
            saved = json.load(f)
        self.tool, self.data = saved["tool"], saved["data"]


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


# ---- the child: one desktop, one user ---------------------------------------------------------

def inner(case_name, root):
    from xsession import XSession

    case = cases.CASES[case_name]
    ctx = Context(root, case_name)
    ctx.load()
    session = XSession(ctx.out_dir, case.screen)

    def too_long(signum, frame):
        raise CaseFailure(f"the case did not end within {case.timeout} s")

    signal.signal(signal.SIGALRM, too_long)
    signal.alarm(case.timeout)
    failed = False
    try:
        session.start()
        import a11y
        a11y.warm_up()
        log(f"desktop {session.display} ready")
        case.drive(session, ctx)
        for program in session.programs:
            found = [m for m in SANITIZER_REPORTS if m in program.log()]
            if found:
                raise CaseFailure(f"{os.path.basename(program.log_path)} holds a sanitizer "
                                  f"report ({found[0]!r})")
    except BaseException as e:  # noqa: BLE001  every failure ends in the report below
        failed = True
        signal.alarm(0)
        with open(os.path.join(ctx.out_dir, "failure.txt"), "w") as f:
            f.write(traceback.format_exc())
        print(traceback.format_exc(), flush=True)
        if session.display:
            session.screenshot("failure.png")
            try:
                with open(os.path.join(ctx.out_dir, "desktop.txt"), "w") as f:
                    f.write(session.diagnose())
            except Exception:  # noqa: BLE001  a broken desktop must not hide the failure
                traceback.print_exc()
        for program in session.programs:
            text = program.log().strip()
            if text:
                print(f"--- output of {os.path.basename(program.log_path)} ---\n{text}",
                      flush=True)
        if not isinstance(e, Exception):
            raise
    finally:
        signal.alarm(0)
        session.stop()
        ctx.save()
    return 1 if failed else 0


# ---- the parent: set-up and checks as root ------------------------------------------------------

def user_ids(user):
    entry = pwd.getpwnam(user)
    return entry.pw_uid, entry.pw_gid


def make_case_folder(case, program):
    root = tempfile.mkdtemp(prefix=f"zpb-e2e-{case.name}-")
    os.chmod(root, 0o755)
    ctx = Context(root, case.name)
    os.mkdir(ctx.app_dir, 0o755)
    for path, mode in ((ctx.home, 0o700), (ctx.run_dir, 0o700), (ctx.out_dir, 0o755)):
        os.mkdir(path, mode)
        os.chmod(path, mode)
        if case.user != "root":
            os.chown(path, *user_ids(case.user))
    shutil.copy2(program, ctx.exe)
    os.chmod(ctx.exe, 0o755)
    return ctx


def x11_socket_dir():
    # Xvfb run by another user cannot make this folder with the right owner.
    path = "/tmp/.X11-unix"
    try:
        os.mkdir(path)
        os.chmod(path, 0o1777)
    except FileExistsError:
        pass


def run_child(case, ctx):
    env = {
        "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
        "HOME": ctx.home,
        "XDG_RUNTIME_DIR": ctx.run_dir,
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "PYTHONDONTWRITEBYTECODE": "1",
    }
    # The sanitizer settings come from the test's environment (ZORVEK_SANITIZER_ENV).
    for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    # The leak suppressions go where the case's user can read them.
    match = re.search(r"suppressions=([^:]*)", env.get("LSAN_OPTIONS", ""))
    if match:
        copy = os.path.join(ctx.root, "lsan.supp")
        shutil.copy(match.group(1), copy)
        os.chmod(copy, 0o644)
        env["LSAN_OPTIONS"] = env["LSAN_OPTIONS"].replace(match.group(0), f"suppressions={copy}")
    if "ZPB_SOAK_ROUNDS" in os.environ:
        env["ZPB_SOAK_ROUNDS"] = os.environ["ZPB_SOAK_ROUNDS"]
    script = os.path.abspath(sys.argv[0])
    if case.user != "root":
        # That user runs a copy of the harness: the source tree may lie where it cannot go
        # (under /root, say).
        harness = os.path.join(ctx.root, "harness")
        shutil.copytree(HERE, harness, ignore=shutil.ignore_patterns("__pycache__"))
        for folder, _dirs, files in os.walk(harness):
            os.chmod(folder, 0o755)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o644)
        script = os.path.join(harness, os.path.basename(script))
    args = ["dbus-run-session", "--", sys.executable, "-B", script,
            "--inner", case.name, "--dir", ctx.root]
    if case.user != "root":
        uid, gid = user_ids(case.user)
        args = ["setpriv", f"--reuid={uid}", f"--regid={gid}", "--clear-groups", "--"] + args
    output = open(os.path.join(ctx.out_dir, "case.log"), "ab")
    child = subprocess.Popen(args, env=env, cwd=ctx.root, start_new_session=True, stdout=output,
                             stderr=subprocess.STDOUT)
    try:
        rc = child.wait(timeout=case.timeout + 20)
    except subprocess.TimeoutExpired:
        log("the case's child hung; killing it")
        rc = 1
    finally:
        # Whatever the child left behind (program, openbox, Xvfb, buses) goes with its group.
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()
        output.close()
    return rc


def print_file(path):
    try:
        with open(path, "rb") as f:
            sys.stdout.write(f.read().decode(errors="replace"))
    except OSError:
        pass
    sys.stdout.flush()


def keep_artifacts(ctx, artifacts, names=None):
    """Copies the case's output, or only `names` of it, to the artifacts folder."""
    target = os.path.join(artifacts, ctx.case)
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target, exist_ok=True)
    for name in os.listdir(ctx.out_dir):
        if name != "context.json" and (names is None or name in names):
            shutil.copy(os.path.join(ctx.out_dir, name), target)
    log(f"{'screenshot and logs' if names is None else ', '.join(names)} kept in {target}")


def remove_tree(root):
    # A case may leave folders read-only; make them writable again first.
    for folder, dirs, _files in os.walk(root):
        for d in dirs:
            os.chmod(os.path.join(folder, d), 0o755)
    shutil.rmtree(root, ignore_errors=True)


def outer(args):
    case = cases.CASES[args.case]
    artifacts = args.artifacts or os.path.join(os.path.dirname(os.path.abspath(args.program)),
                                               "e2e-artifacts")
    for built in (args.program, args.tool):
        if not os.access(built, os.X_OK):
            log(f"FAILED: {built} is not built")
            return 1
    x11_socket_dir()
    ctx = make_case_folder(case, args.program)
    ctx.tool = os.path.abspath(args.tool)
    started = time.monotonic()
    passed = False
    try:
        case.setup(ctx)
        ctx.save()
        if case.user != "root":
            os.chown(os.path.join(ctx.out_dir, "context.json"), *user_ids(case.user))
        rc = run_child(case, ctx)
        ctx.load()
        if "summary" in ctx.data:  # a case's figures, shown whether it passes or fails
            log(ctx.data["summary"])
        if rc == 0:
            case.verify(ctx)
            passed = True
    except CaseFailure as e:
        log(f"FAILED: {e}")
        with open(os.path.join(ctx.out_dir, "failure.txt"), "a") as f:
            f.write(f"verify: {e}\n")
    except Exception:
        traceback.print_exc()
    finally:
        log(f"{case.name}: {'passed' if passed else 'FAILED'} in "
            f"{time.monotonic() - started:.1f} s")
        if not passed:
            print_file(os.path.join(ctx.out_dir, "case.log"))
            keep_artifacts(ctx, artifacts)
        elif case.keep:
            keep_artifacts(ctx, artifacts, case.keep)
        if args.keep:
            log(f"case folder kept: {ctx.root}")
        else:
            remove_tree(ctx.root)
    return 0 if passed else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("case", nargs="?")
    parser.add_argument("--program")
    parser.add_argument("--tool")
    parser.add_argument("--artifacts", help="where failures keep their screenshot and logs")
    parser.add_argument("--keep", action="store_true", help="keep the case folder")
    parser.add_argument("--list", action="store_true", help="print the names of all cases")
    parser.add_argument("--inner", metavar="CASE", help=argparse.SUPPRESS)
    parser.add_argument("--dir", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.list:
        print("\n".join(cases.CASES))
        return 0
    if args.inner:
        return inner(args.inner, args.dir)
    if not args.case or args.case not in cases.CASES:
        parser.error(f"name one case of: {', '.join(cases.CASES)}")
    if not args.program or not args.tool:
        parser.error("--program and --tool are needed")
    if os.geteuid() != 0 and cases.CASES[args.case].user != "root":
        why = f"{args.case} runs the program as {cases.CASES[args.case].user}, which needs root"
        if os.environ.get("CI") == "true":  # CI runs every case
            log(f"FAILED: {why}, and CI=true")
            return 1
        log(f"skipped: {why}")
        return SKIPPED
    return outer(args)


if __name__ == "__main__":
    sys.exit(main())
