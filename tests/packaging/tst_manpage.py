#!/usr/bin/python3
"""The tool's manual page, as man shows it: it formats without a warning, whatis finds its
name line, its synopsis and exit status say what this test spells out (the commands and
options the README documents), and every paragraph and list item of every --help text (the
tool's and each command's) is in it word for word.

    tst_manpage.py TOOL PAGE
"""

import re
import subprocess
import sys
import unittest

TOOL = PAGE = None

# Each command with its options, spelled here: the README's list of commands, with sync's
# --allow-http and --timeout.
SYNOPSIS = [
    "init [--sample N] [PATH]",
    "export [--format csv|vcard|vcard3] [--output FILE] [DB]",
    "import [--format csv|vcard] [--dry-run] [--strict] [--separator C] [--encoding NAME] "
    "FILE [DB]",
    "convert [--table NAME] [--dry-run] [--time-limit S] OLD.mdb [NEW]",
    "check [--repair[=NEW]] [DB]",
    "sync [--url URL] [--user NAME] [--password-file FILE] [--prefer local|server] [--dry-run] "
    "[--allow-http] [--timeout SECONDS] [DB]",
]


def words(text):
    """Words as a reader sees them: case, punctuation at a word's ends, bullets and line
    breaks do not count."""
    out = []
    for w in text.split():
        w = w.strip(".,;:()\"'").lower()
        if w and w not in ("-", "o", "\u2022"):
            out.append(w)
    return out


def help_text(*command):
    done = subprocess.run([TOOL, *command, "--help"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return done.stdout


def commands():
    block = help_text().split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"^  ([a-z][a-z-]*)\b", block, re.M)


def rendered():
    done = subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=200n", "-rHY=0", "-ww",
                           PAGE], capture_output=True, text=True, timeout=30)
    return done


class ManualPage(unittest.TestCase):
    def test_formats_without_warnings(self):
        done = rendered()
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stderr, "")

    def test_whatis_finds_the_name_line(self):
        done = subprocess.run(["lexgrog", PAGE], capture_output=True, text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn('"zorvek-phonebook-db - the companion tool of Zorvek Phone Book"',
                      done.stdout)

    def test_every_help_text_is_in_the_page(self):
        page = " ".join(words(rendered().stdout))
        texts = {"(the tool)": help_text()}
        self.assertIn("init", commands())
        for c in commands():
            texts[c] = help_text(c)
            self.assertTrue(texts[c].startswith(f"Usage: zorvek-phonebook-db {c}"), texts[c])
        for name, text in texts.items():
            # Paragraphs, and each item of a list on its own: the page sets them apart.
            parts = re.split(r"\n\s*\n|\n(?=  \S)", text)
            for part in parts:
                part = re.sub(r"^Usage: ", "", part.strip())
                part = re.sub(r"^Exit status: ", "", part)
                with self.subTest(help=name, part=part[:40]):
                    self.assertIn(" ".join(words(part)), page)

    def test_sections_and_synopsis_as_documented(self):
        page = rendered().stdout
        heads = [line for line in page.splitlines() if re.match(r"^[A-Z][A-Z ]+$", line)]
        for head in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS"):
            self.assertIn(head, heads)
        synopsis = page.split("SYNOPSIS", 1)[1].split("DESCRIPTION", 1)[0]
        lines = [" ".join(line.split()) for line in synopsis.splitlines() if line.strip()]
        for usage in SYNOPSIS:
            with self.subTest(usage=usage):
                self.assertIn("zorvek-phonebook-db " + usage, lines)
        status = " ".join(page.split("EXIT STATUS", 1)[1].split())
        for said in ("0 done", "1 failed", "2 a mistake in the command line"):
            self.assertIn(said, status)

    def test_synopsis_lists_each_command(self):
        done = rendered().stdout
        synopsis = done.split("SYNOPSIS", 1)[1].split("DESCRIPTION", 1)[0]
        for c in commands():
            usage = help_text(c).splitlines()[0].removeprefix("Usage: ")
            self.assertIn(usage, synopsis)


if __name__ == "__main__":
    PAGE = sys.argv.pop(2)
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
