"""Sync of the phone book with a CardDAV address book, against real servers started here: every
theme's cases (tst_sync_<theme>.py) against one server.

Run: tst_sync.py TOOL SERVER [CASE...]   (SERVER: one of sync_servers.SERVERS; CASE as
TestMerge or TestMerge.test_prefer)"""

import sys
import types

import sync_case

THEMES = ["first", "merge", "cards", "clients", "server", "terminal", "failures"]


def main():
    cases = types.ModuleType("cases")
    for theme in THEMES:
        module = __import__("tst_sync_" + theme)
        for name in dir(module):
            if name.startswith("Test"):
                setattr(cases, name, getattr(module, name))
    sync_case.main(cases)


if __name__ == "__main__":
    main()
