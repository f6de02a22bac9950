#!/usr/bin/python3
"""The manual pages of both programs, as man shows them: they format without a warning,
whatis finds their name lines, they have the sections a reader looks for, and every
paragraph and list item of every --help text of the tool (its own and each command's) is in
its page word for word; the synopsis and the exit status say what this test spells out
(the commands and options the README documents). The help texts themselves: aligned, every
option shown.

    tst_manpage.py TOOL PAGES-DIR VERSION
"""

import re
import subprocess
import sys
import unittest

TOOL = PAGES = VERSION = None
PROGRAMS = ("zorvek-phonebook", "zorvek-phonebook-db")
SECTIONS = ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
            "ENVIRONMENT", "EXAMPLES")

# Each command with its options, spelled here: the README's list of commands, with sync's
# --allow-http, --allow-mass-delete, --create and --timeout.
SYNOPSIS = [
    "init [--sample N] [PATH]",
    "export [--format csv|vcard|vcard3] [--output FILE] [DB]",
    "import [--format csv|vcard] [--dry-run] [--strict] [--separator C] [--encoding NAME] "
    "FILE [DB]",
    "convert [--table NAME] [--dry-run] [--time-limit S] OLD.mdb [NEW]",
    "check [--repair[=NEW]] [DB]",
    "sync [--url URL] [--user NAME] [--password-file FILE] [--prefer local|server] [--dry-run] "
    "[--allow-http] [--allow-mass-delete] [--create NAME] [--timeout SECONDS] [DB]",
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


def run_tool(*args):
    done = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    return done.stdout


def help_text(*command):
    return run_tool(*command, "--help")


def commands():
    block = help_text().split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"^  ([a-z][a-z-]*)\b", block, re.M)


def page(program):
    return f"{PAGES}/{program}.1"


def rendered(program, *extra):
    return subprocess.run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=200n", "-rHY=0", "-ww",
                           *extra, page(program)], capture_output=True, text=True, timeout=30)


class ManualPages(unittest.TestCase):
    def test_format_without_warnings(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                done = subprocess.run(["groff", "-man", "-ww", "-z", page(program)],
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))

    def test_whatis_finds_the_name_lines(self):
        for program, line in (("zorvek-phonebook", "a phone book for one person"),
                              ("zorvek-phonebook-db", "the companion tool of Zorvek Phone Book")):
            with self.subTest(program=program):
                done = subprocess.run(["lexgrog", page(program)], capture_output=True,
                                      text=True, timeout=30)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertIn(f'"{program} - {line}"', done.stdout)

    def test_sections_in_order_and_version(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                text = rendered(program).stdout
                heads = [l for l in text.splitlines() if l and l == l.upper() and l[0] != " "]
                self.assertEqual([h for h in heads if h in SECTIONS], list(SECTIONS))
                self.assertIn(f"Zorvek Phone Book {VERSION}", text)

    def test_every_help_text_is_in_the_page(self):
        text = " ".join(words(rendered("zorvek-phonebook-db").stdout))
        texts = {"(the tool)": help_text()}
        self.assertIn("init", commands())
        for c in commands():
            texts[c] = help_text(c)
            self.assertTrue(texts[c].startswith(f"Usage: zorvek-phonebook-db {c}"), texts[c])
        for name, help in texts.items():
            # Paragraphs, and each item of a list on its own: the page sets them apart.
            for part in re.split(r"\n\s*\n|\n(?=  \S)", help):
                part = re.sub(r"^Usage: ", "", part.strip())
                part = re.sub(r"^Exit status: ", "", part)
                with self.subTest(help=name, part=part[:40]):
                    self.assertIn(" ".join(words(part)), text)

    def test_sections_and_synopsis_as_documented(self):
        page = rendered("zorvek-phonebook-db").stdout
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
        text = rendered("zorvek-phonebook-db").stdout
        synopsis = text.split("SYNOPSIS", 1)[1].split("DESCRIPTION", 1)[0]
        for c in commands():
            usage = " ".join(help_text(c).split("\n\n", 1)[0].removeprefix("Usage: ").split())
            self.assertIn(usage, " ".join(synopsis.split()))


class HelpTexts(unittest.TestCase):
    def test_continuation_lines_line_up(self):
        for c in commands():
            with self.subTest(command=c):
                usage, rest = help_text(c).split("\n\n", 1)
                lines = usage.splitlines()
                indent = len(f"Usage: zorvek-phonebook-db {c} ")
                for line in lines[1:]:
                    self.assertEqual(len(line) - len(line.lstrip()), indent, line)
                options = rest.split("Options:\n", 1)[1].split("\n\n", 1)[0].splitlines()
                # An option's text starts at one column for all, on the tag's line or (for a
                # long tag) the next, and goes on there.
                tagged = [re.match(r"  -\S+(?:,? \S+)*? {2,}(\S)", l) for l in options]
                columns = {m.start(1) for m in tagged if m}
                self.assertEqual(len(columns), 1, options)
                column = columns.pop()
                for line, m in zip(options, tagged):
                    if not m and not line.startswith("  -"):
                        self.assertEqual(len(line) - len(line.lstrip()), column, line)

    def test_every_accepted_option_is_shown(self):
        # export's short form of --output; and the sync's options the top-level help once
        # left out.
        self.assertIn("-o, --output FILE", help_text("export"))
        top = help_text()
        for option in ("--allow-http", "--timeout SECONDS", "--version"):
            self.assertIn(option, top)

    def test_version(self):
        self.assertEqual(run_tool("--version"), f"zorvek-phonebook-db {VERSION}\n")


if __name__ == "__main__":
    VERSION = sys.argv.pop(3)
    PAGES = sys.argv.pop(2)
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
