#!/usr/bin/python3
"""The launchers of an installed tree, each in front of a stand-in program that reports what it
was started with: they find the program in ../lib/zorvek-phonebook/ from wherever they are
called (through a symbolic link too, and under a folder name with blanks), pass the arguments
and the exit status through, and start the phone book on xcb unless QT_QPA_PLATFORM is set.

    tst_launchers.py BUILD/packaging/bin
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN = None

STAND_IN = """#!/bin/sh
printf 'exe=%s\\n' "$0"
printf 'platform=%s\\n' "${QT_QPA_PLATFORM-(unset)}"
for a in "$@"; do printf 'arg=%s\\n' "$a"; done
exit 7
"""


class Launchers(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zpb-launchers- with blanks ")
        self.addCleanup(shutil.rmtree, self.root)
        os.makedirs(os.path.join(self.root, "bin"))
        lib = os.path.join(self.root, "lib", "zorvek-phonebook")
        os.makedirs(lib)
        for name in ("zorvek-phonebook", "zorvek-phonebook-db"):
            shutil.copy(os.path.join(BIN, name), os.path.join(self.root, "bin", name))
            with open(os.path.join(lib, name), "w") as f:
                f.write(STAND_IN)
            os.chmod(os.path.join(lib, name), 0o755)

    def launch(self, name, env_changes, args=(), via_link=False, by_name=False):
        env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
        env.update({"XDG_SESSION_TYPE": "wayland", "WAYLAND_DISPLAY": "wayland-0"})
        for key, value in env_changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        launcher = os.path.join(self.root, "bin", name)
        if via_link:
            link = os.path.join(self.root, "elsewhere", name)
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.symlink(launcher, link)
            launcher = link
        if by_name:
            env["PATH"] = os.path.dirname(launcher) + os.pathsep + env.get("PATH", "")
            launcher = name
        done = subprocess.run([launcher, *args], env=env, cwd="/", capture_output=True,
                              text=True, timeout=30)
        report = {}
        for line in done.stdout.splitlines():
            key, _, value = line.partition("=")
            report.setdefault(key, []).append(value)
        return done.returncode, report

    def test_platform(self):
        program = os.path.join(self.root, "bin", "..", "lib", "zorvek-phonebook",
                               "zorvek-phonebook")
        cases = [  # what QT_QPA_PLATFORM is (None: not set), what the program gets
            (None, "xcb"),
            ("", "xcb"),
            ("wayland", "wayland"),
            ("offscreen", "offscreen"),
        ]
        for given, expected in cases:
            with self.subTest(given=given):
                rc, report = self.launch("zorvek-phonebook", {"QT_QPA_PLATFORM": given})
                self.assertEqual(rc, 7)
                self.assertEqual(report["exe"], [program])
                self.assertEqual(report["platform"], [expected])

    def test_found_through_a_link_or_by_name_with_arguments_passed(self):
        args = ["check", "a file with blanks.mdb", "--", "*", "$HOME"]
        for name in ("zorvek-phonebook", "zorvek-phonebook-db"):
            for how in ("via_link", "by_name"):
                with self.subTest(name=name, how=how):
                    rc, report = self.launch(name, {}, args, **{how: True})
                    self.assertEqual(rc, 7)
                    self.assertEqual(report["exe"], [os.path.join(
                        self.root, "bin", "..", "lib", "zorvek-phonebook", name)])
                    self.assertEqual(report.get("arg"), args)

    def test_tool_launcher_leaves_the_platform_alone(self):
        rc, report = self.launch("zorvek-phonebook-db", {"QT_QPA_PLATFORM": None})
        self.assertEqual(report["platform"], ["(unset)"])


if __name__ == "__main__":
    BIN = sys.argv.pop(1)
    unittest.main(verbosity=2)
