#!/usr/bin/python3
"""The README's synopsis of the tool is, line for line, the usage each command's --help
gives (without "Usage: ").

    tst_readme.py TOOL README
"""

import re
import subprocess
import sys
import unittest

TOOL = README = None


def help_text(*command):
    done = subprocess.run([TOOL, *command, "--help"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return done.stdout


class ReadmeSynopsis(unittest.TestCase):
    def test_synopsis_is_the_commands_usage(self):
        block = help_text().split("Commands:\n", 1)[1].split("\n\n", 1)[0]
        expected = []
        for c in re.findall(r"^  ([a-z][a-z-]*)\b", block, re.M):
            first, *rest = help_text(c).split("\n\n", 1)[0].splitlines()
            expected.append(first.removeprefix("Usage: "))
            expected += [line[len("Usage: "):] for line in rest]
        with open(README, encoding="utf-8") as f:
            readme = f.read()
        section = readme.split("## The companion tool\n", 1)[1]
        synopsis = section.split("```sh\n", 1)[1].split("```", 1)[0].splitlines()
        self.assertEqual(synopsis, expected)


if __name__ == "__main__":
    README = sys.argv.pop(2)
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
