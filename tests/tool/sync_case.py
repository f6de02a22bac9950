"""The shared part of the sync tests against real servers started here (sync_servers.py): the
case class every theme's cases derive from, a second client playing the phone, and the
runner of one theme's module (tst_sync_<theme>.py TOOL SERVER [CASE...])."""

import os
import pty
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import requests

import sync_servers

TOOL = None
KIND = None


def card(uid, fn, extra="", version="4.0"):
    lines = ["BEGIN:VCARD", "VERSION:" + version, "UID:" + uid, "FN:" + fn]
    if version == "3.0":
        lines.append("N:%s;;;;" % fn)
    lines += [l for l in extra.split("\n") if l]
    lines.append("END:VCARD")
    return "\r\n".join(lines) + "\r\n"


class Phone:
    """A second client, changing the address book the way a phone would: one that reads and
    writes vCard 4.0, or 3.0 (it asks for the version; Cyrus, which stores 3.0, converts)."""

    def __init__(self, server, version="4.0"):
        self.base = server.direct
        self.book = server.book
        self.auth = server.auth()
        self.accept = {"Accept": "text/vcard; version=" + version}

    def url(self, name):
        return self.base + self.book + name

    def put(self, name, text):
        r = requests.put(self.url(name), data=text.encode("utf-8"), auth=self.auth,
                         headers={"Content-Type": "text/vcard; charset=utf-8"}, timeout=10)
        assert r.status_code in (200, 201, 204), (r.status_code, r.text)

    def get(self, href):
        r = requests.get(self.base + href, auth=self.auth, headers=self.accept, timeout=10)
        r.encoding = "utf-8"
        return r.text if r.status_code == 200 else None

    def delete(self, href):
        r = requests.delete(self.base + href, auth=self.auth, timeout=10)
        assert r.status_code in (200, 204), r.status_code

    def edit(self, href, old, new):
        text = self.get(href)
        assert old in text, (old, text)
        r = requests.put(self.base + href, data=text.replace(old, new).encode("utf-8"),
                         auth=self.auth, headers={"Content-Type": "text/vcard; charset=utf-8"},
                         timeout=10)
        assert r.status_code in (200, 201, 204), r.status_code

    def cards(self):
        """Every card of the book: {href: text}."""
        body = ('<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/>'
                '</d:prop></d:propfind>')
        r = requests.request("PROPFIND", self.base + self.book, data=body, auth=self.auth,
                             headers={"Depth": "1", "Content-Type": "application/xml"},
                             timeout=10)
        out = {}
        for resp in ET.fromstring(r.content).findall("{DAV:}response"):
            href = resp.find("{DAV:}href").text
            if href.rstrip("/") == self.book.rstrip("/"):
                continue
            out[href] = self.get(href)
        return out


def names(cards):
    out = []
    for text in cards.values():
        for line in text.replace("\r\n ", "").splitlines():
            if line.upper().startswith("FN"):
                out.append(line.split(":", 1)[1])
    return sorted(out)


QUIET = "0 pushed, 0 pulled, 0 deleted here, 0 deleted there, 0 conflicts"
# The password prompt on the terminal, for the servers the tests start.
PROMPT = "Password for %s at 127.0.0.1: " % sync_servers.USER


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SyncCase(unittest.TestCase):
    def setUp(self):
        # Cleanups, not tearDown: they run when the rest of setUp fails too (a server left
        # running would outlive the test).
        self.server = sync_servers.SERVERS[KIND]()
        self.server.start()
        self.addCleanup(self.server.stop)
        self.phone = Phone(self.server)
        self.dir = tempfile.mkdtemp(prefix="zorvek-sync-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.db = os.path.join(self.dir, "database.mdb")
        subprocess.run([TOOL, "init", self.db], check=True, capture_output=True)
        self.pwfile = os.path.join(self.dir, "password")
        with open(self.pwfile, "w") as f:
            f.write(sync_servers.PASSWORD + "\n")

    @property
    def book_url(self):
        return self.server.origin + self.server.book

    def sync(self, *args, db=None, url=True, status=0, env=None):
        cmd = [TOOL, "sync"]
        if url:
            cmd += ["--url", self.book_url if url is True else url]
        cmd += ["--user", sync_servers.USER, "--password-file", self.pwfile, "--timeout", "3"]
        cmd += list(args) + [db or self.db]
        # No terminal: a run by hand from one must not stop to ask a question.
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, **(env or {})), stdin=subprocess.DEVNULL)
        self.assertNotIn(sync_servers.PASSWORD, r.stdout + r.stderr)
        if status is not None:
            self.assertEqual(r.returncode, status, r.stdout + r.stderr)
        return r

    def add(self, *records, db=None):
        with sqlite3.connect(db or self.db) as c:
            keys = []
            for rec in records:
                rec = list(rec) + [None] * (5 - len(rec))
                cur = c.execute("INSERT INTO TBL_PERSON(TXT0, TXT1, TXT2, TXT3, TXT4) "
                                "VALUES(?, ?, ?, ?, ?)", rec)
                keys.append(cur.lastrowid)
        return keys

    def rows(self, db=None):
        with sqlite3.connect(db or self.db) as c:
            return {r[0]: tuple(r[1:]) for r in c.execute(
                "SELECT TBL_PERSON_ID, TXT0, TXT1, TXT2, TXT3, TXT4 FROM TBL_PERSON "
                "WHERE TBL_PERSON_ID <> 1")}

    def sqlexec(self, statement, *params):
        with sqlite3.connect(self.db) as c:
            c.execute(statement, params)

    def change_here(self, key, how, db=None):
        """A record changed as the phone book would: its phone set to L ("change") or S
        ("same"), or the record deleted ("delete"); None leaves it."""
        with sqlite3.connect(db or self.db) as c:
            if how in ("change", "same"):
                c.execute("UPDATE TBL_PERSON SET TXT1 = ? WHERE TBL_PERSON_ID = ?",
                          ("L" if how == "change" else "S", key))
            elif how == "delete":
                c.execute("DELETE FROM TBL_PERSON WHERE TBL_PERSON_ID = ?", (key,))

    def on_terminal(self, args, answers, seconds=60, ended=None, command=None):
        """Runs the tool on a pseudo-terminal that is its controlling terminal (stdin, stdout and
        stderr too), without ZORVEK_CARDDAV_PASSWORD. `answers`: (prompt, answer) in turn; the
        answer (text, or a function of what the terminal showed) is typed once the prompt has
        appeared; a signal for an answer is sent to the tool. `ended(master)` is called once
        the tool has ended, with the terminal still open; `self.terminal` is the terminal's
        side of the test meanwhile. `command` runs instead of the tool with `args`. Returns the
        exit status and all the terminal showed (LF line ends)."""
        master, slave = pty.openpty()
        env = {k: v for k, v in os.environ.items() if k != "ZORVEK_CARDDAV_PASSWORD"}
        # setsid --ctty: a session of its own, with the terminal as its controlling one.
        p = subprocess.Popen(["setsid", "--ctty"] + (command or [TOOL] + list(args)),
                             stdin=slave, stdout=slave, stderr=slave, env=env)
        os.close(slave)
        self.terminal = master
        shown, at, pending = b"", 0, list(answers)
        deadline = time.monotonic() + seconds
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    self.fail("no end within %d s; the terminal showed: %r" % (seconds, shown))
                if not select.select([master], [], [], left)[0]:
                    continue
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # EIO: nothing holds the terminal any more
                    break
                if not chunk:
                    break
                shown += chunk
                while pending and pending[0][0].encode() in shown[at:]:
                    answer = pending.pop(0)[1]
                    at = len(shown)
                    if isinstance(answer, signal.Signals):
                        p.send_signal(answer)
                        continue
                    if callable(answer):
                        answer = answer(shown.decode("utf-8", "replace").replace("\r\n", "\n"))
                    os.write(master, answer.encode())
            status = p.wait(10)
            if ended:
                ended(master)
        finally:
            os.close(master)
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertFalse(pending, "never asked: %r; the terminal showed: %r" % (pending, shown))
        return status, shown.decode("utf-8", "replace").replace("\r\n", "\n")

    def href_of(self, key, db=None):
        with sqlite3.connect(db or self.db) as c:
            return c.execute("SELECT HREF FROM TBL_SYNC_STATE WHERE TBL_PERSON_ID = ?",
                             (key,)).fetchone()[0]

    def fresh_book(self, name):
        """A new empty address book on the server and a new phone book file for it."""
        self.server.book = self.server.make_book(name, name)
        self.phone = Phone(self.server)
        db = os.path.join(self.dir, name + ".mdb")
        subprocess.run([TOOL, "init", db], check=True, capture_output=True)
        return db

    def record_headers(self, *names):
        """Notes each request's method and the headers named (None when absent)."""
        seen = []

        def note(method, path, headers, body):
            seen.append((method,) + tuple(headers.get(n) for n in names))
            return None

        self.server.proxy.fault = note
        return seen

    def texts_there(self):
        """(FN, TEL) of every card of the book, sorted."""
        out = []
        for text in self.phone.cards().values():
            lines = unfolded(text)
            get = lambda p: ([l.split(":", 1)[1] for l in lines
                              if l.split(":", 1)[0].split(";")[0].split(".")[-1].upper() == p]
                             or [None])[0]
            out.append((get("FN"), get("TEL")))
        return sorted(out, key=repr)


def unfolded(text):
    return text.replace("\r\n ", "").replace("\r\n\t", "").replace("\n ", "").splitlines()


def values(cards, prop):
    """{FN: [values of `prop`]} over the cards."""
    out = {}
    for text in cards.values():
        lines = unfolded(text)
        fn = [l.split(":", 1)[1] for l in lines if l.upper().startswith("FN")][0]
        out.setdefault(fn, []).extend(
            l.split(":", 1)[1] for l in lines
            if l.split(":", 1)[0].split(";")[0].split(".")[-1].upper() == prop)
    return out


def main(module="__main__"):
    """Runs the cases of `module` against the server named on the command line."""
    global TOOL, KIND
    TOOL, KIND = sys.argv[1], sys.argv[2]
    unittest.main(module=module, argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
