"""Sync of the phone book with a CardDAV address book, against real servers started here.

Run: tst_sync.py TOOL SERVER [CASE...]   (SERVER: radicale, xandikos or cyrus)"""

import os
import pty
import quopri
import re
import resource
import select
import shlex
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import termios
import threading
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


class TestFirstSync(SyncCase):
    def test_both_ways_then_quiet(self):
        self.add(("Ann Local", "+1 555 0100", "ann@example.org", "1 Main St\nTown", "note"),
                 ("Bob Local",))
        self.phone.put("p1.vcf", card("p1", "Carl Phone", "TEL;TYPE=work:111\n"
                                      "TEL;TYPE=cell,pref:222\nEMAIL:carl@example.org\n"
                                      "item1.TEL:333\nitem1.X-ABLabel:other\nORG:Acme\n"
                                      "BDAY:19800102\nPHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ",
                                      version="3.0"))
        self.phone.put("p2.vcf", card("p2", "Dora Phone", "TEL;PREF=2:444\nTEL;PREF=1:555\n"
                                      "EMAIL:d1@example.org\nEMAIL;PREF=1:d2@example.org"))
        r = self.sync()
        self.assertIn("pushed: Ann Local", r.stdout)
        self.assertIn("pulled: Carl Phone", r.stdout)
        rows = sorted(self.rows().values(), key=lambda t: t[0])
        self.assertEqual([t[0] for t in rows], ["Ann Local", "Bob Local", "Carl Phone",
                                                "Dora Phone"])
        self.assertEqual(rows[2][1:3], ("222", "carl@example.org"))
        self.assertEqual(rows[3][1:3], ("555", "d2@example.org"))
        cards = self.phone.cards()
        self.assertEqual(names(cards), ["Ann Local", "Bob Local", "Carl Phone", "Dora Phone"])
        author = subprocess.run(["sqlite3", self.db, "SELECT TXT0 FROM TBL_PERSON WHERE "
                                 "TBL_PERSON_ID = 1"], capture_output=True, text=True).stdout
        self.assertNotIn(author.strip(), names(cards))
        # The sync's tables are the tool's own: check knows them.
        r = subprocess.run([TOOL, "check", self.db], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("other objects: none", r.stdout)
        # Nothing changed since: one request each, nothing done; once the sync token of the
        # server is noted, nothing written either.
        for _ in range(2):
            self.server.proxy.reset()
            before = read(self.db)
            r = self.sync(url=False)
            self.assertIn(QUIET, r.stdout)
            self.assertEqual(len(self.server.proxy.requests()), 1, self.server.proxy.requests())
        self.assertEqual(read(self.db), before)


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


class TestMerge(SyncCase):
    # name, change here, change there, line printed, phones here after, phones there after
    TABLE = [
        ("A", "change", None, "pushed: A", ["L"], ["L"]),
        ("B", None, "change", "pulled: B", ["P"], ["P"]),
        ("C", "delete", None, "deleted there", [], []),
        ("D", None, "delete", "deleted here: D", [], []),
        ("E", "change", "delete", "pushed: E", ["L"], ["L"]),
        ("F", "delete", "change", "pulled: F", ["P"], ["P"]),
        ("G", "delete", "delete", None, [], []),
        ("H", "same", "same", None, ["S"], ["S"]),
        ("I", "change", "change", "conflict: I", ["L", "P"], ["L", "P"]),
        ("J", None, None, None, ["0"], ["0"]),
    ]

    def synced(self, names):
        keys = dict(zip(names, self.add(*[(n, "0") for n in names])))
        self.sync()
        return keys

    def apply(self, keys, name, here, there):
        key = keys[name]
        self.change_here(key, here)
        href = self.href_of(key)
        if there == "change":
            self.phone.edit(href, ":0\r\n", ":P\r\n")
        elif there == "same":
            self.phone.edit(href, ":0\r\n", ":S\r\n")
        elif there == "delete":
            self.phone.delete(href)

    def phones_here(self):
        out = {}
        for t in self.rows().values():
            out.setdefault(t[0], []).append(t[1])
        return out

    def test_each_row_then_quiet(self):
        keys = self.synced([row[0] for row in self.TABLE])
        for name, here, there, *_ in self.TABLE:
            self.apply(keys, name, here, there)
        r = self.sync(url=False)
        here = self.phones_here()
        there = values(self.phone.cards(), "TEL")
        for name, _, _, line, phones_here, phones_there in self.TABLE:
            with self.subTest(row=name):
                if line:
                    self.assertIn(line, r.stdout)
                else:
                    self.assertNotIn(": %s " % name, r.stdout)
                self.assertEqual(sorted(here.get(name, [])), phones_here)
                self.assertEqual(sorted(there.get(name, [])), phones_there)
        self.assertIn("1 conflict;", r.stdout)
        self.server.proxy.reset()
        r = self.sync(url=False)
        self.assertIn(QUIET, r.stdout)
        self.assertLessEqual(len(self.server.proxy.requests()), 2)

    def test_prefer(self):
        for prefer, expected in [("local", "L"), ("server", "P")]:
            with self.subTest(prefer=prefer):
                keys = self.synced(["K-" + prefer])
                self.apply(keys, "K-" + prefer, "change", "change")
                r = self.sync("--prefer", prefer, url=False)
                self.assertIn("conflict: K-" + prefer, r.stdout)
                self.assertIn("--prefer " + prefer, r.stdout)
                self.assertEqual(self.phones_here()["K-" + prefer], [expected])
                self.assertEqual(values(self.phone.cards(), "TEL")["K-" + prefer], [expected])

    def test_412_is_a_conflict(self):
        keys = self.synced(["A"])
        self.apply(keys, "A", "change", None)
        href = self.href_of(keys["A"])
        phone = self.phone

        def meanwhile(method, path, headers, body):
            if method == "PUT" and headers.get("If-Match") and self.server.proxy.fault:
                self.server.proxy.fault = None
                phone.edit(href, ":0\r\n", ":P\r\n")
            return None

        self.server.proxy.fault = meanwhile
        r = self.sync(url=False)
        self.assertIn("conflict: A", r.stdout)
        self.assertEqual(sorted(self.phones_here()["A"]), ["L", "P"])
        self.assertEqual(sorted(values(self.phone.cards(), "TEL")["A"]), ["L", "P"])

    def test_dry_run_changes_nothing(self):
        keys = self.synced(["A", "B", "C"])
        self.apply(keys, "A", "change", None)
        self.apply(keys, "B", None, "change")
        self.apply(keys, "C", "delete", None)
        self.add(("New Here",))
        self.phone.put("new.vcf", card("new-there", "New There"))
        before_db, before_cards = read(self.db), self.phone.cards()
        r = self.sync("--dry-run", url=False)
        for line in ["would be pushed: A", "would be pulled: B", "would be deleted there",
                     "would be pushed: New Here", "would be pulled: New There",
                     "dry run (nothing changed)"]:
            self.assertIn(line, r.stdout)
        self.assertEqual(read(self.db), before_db)
        self.assertEqual(self.phone.cards(), before_cards)
        self.sync(url=False)
        self.assertEqual(sorted(t[0] for t in self.rows().values()),
                         ["A", "B", "New Here", "New There"])


class TestPutWithoutEtag(SyncCase):
    """A server that answers PUTs without an ETag (it may have changed the card): the next
    run knows its own cards by their texts and takes the server's ETags."""

    # name, change here after the first sync, --dry-run first, line printed
    TABLE = [
        ("quiet", None, False, None),
        ("deleted here", "delete", False, "deleted there: "),
        ("deleted here, dry run first", "delete", True, "deleted there: "),
        ("edited here", "change", False, "pushed: B"),
    ]

    def test_next_runs_take_the_servers_etags(self):
        for n, (name, here, dry, line) in enumerate(self.TABLE):
            with self.subTest(case=name):
                db = self.fresh_book("noetag%d" % n)
                keys = dict(zip("AB", self.add(("A", "0"), ("B", "0"), db=db)))
                self.server.proxy.strip_put_etag = True
                self.sync(db=db)
                self.server.proxy.reset()
                with sqlite3.connect(db) as c:
                    self.assertEqual(c.execute("SELECT ETAG FROM TBL_SYNC_STATE").fetchall(),
                                     [("",), ("",)])
                href = self.href_of(keys["B"], db)
                cards_before = self.phone.cards()
                self.change_here(keys["B"], here, db)
                if dry:
                    before = read(db)
                    r = self.sync("--dry-run", db=db, url=False)
                    self.assertIn("would be deleted there: " + self.server.origin + href,
                                  r.stdout)
                    self.assertNotIn("pulled:", r.stdout)
                    self.assertEqual(read(db), before)
                seen = self.record_headers("If-Match", "If-None-Match")
                r = self.sync(db=db, url=False)
                self.assertNotIn("pulled:", r.stdout)
                self.assertNotIn("conflict:", r.stdout)
                expected = {"A": "0", "B": "L" if here == "change" else "0"}
                if here == "delete":
                    del expected["B"]
                self.assertEqual(sorted((t[0], t[1]) for t in self.rows(db).values()),
                                 sorted(expected.items()))
                self.assertEqual(self.texts_there(), sorted(expected.items()))
                sent = [s for s in seen if s[0] in ("PUT", "DELETE")]
                if line:
                    self.assertIn(line, r.stdout)
                    self.assertEqual(len(sent), 1, seen)
                    self.assertEqual(sent[0][0], "DELETE" if here == "delete" else "PUT")
                    self.assertTrue(sent[0][1], seen)  # the server's ETag, never empty
                    self.assertIsNone(sent[0][2], seen)
                else:
                    self.assertIn(QUIET, r.stdout)
                    self.assertEqual(sent, [])
                    self.assertEqual(self.phone.cards(), cards_before)
                for _ in range(2):
                    self.server.proxy.reset()
                    r = self.sync(db=db, url=False)
                    self.assertIn(QUIET, r.stdout)
                    self.assertEqual(len(self.server.proxy.requests()), 1,
                                     self.server.proxy.requests())

    def test_server_without_etags(self):
        # No ETag anywhere, in listings nor in answers: what is sent goes without a condition,
        # never with an empty one.
        def no_etags(method, path, status, body):
            return re.sub(rb"<([\w:]*)getetag\b[^>]*(/>|>[^<]*</\1getetag>)", b"", body)

        keys = dict(zip("ABC", self.add(("A", "0"), ("B", "0"), ("C", "0"))))
        self.server.proxy.strip_put_etag = True
        self.server.proxy.after = no_etags
        self.sync()
        self.change_here(keys["B"], "delete")
        self.change_here(keys["C"], "change")
        seen = self.record_headers("If-Match", "If-None-Match")
        r = self.sync(url=False)
        self.assertIn("deleted there: ", r.stdout)
        self.assertIn("pushed: C", r.stdout)
        self.assertEqual(sorted(s for s in seen if s[0] in ("PUT", "DELETE")),
                         [("DELETE", None, None), ("PUT", None, None)])
        self.assertEqual(self.texts_there(), [("A", "0"), ("C", "L")])
        self.assertIn(QUIET, self.sync(url=False).stdout)


def gone_in_multiget(name):
    """An `after` for the proxy: the card `name` answered with a 404 status of its own inside
    the multiget's multistatus, the other cards as the server sent them."""
    def after(method, path, status, body):
        if method != "REPORT" or b"address-data" not in body:
            return body
        root = ET.fromstring(body)
        for resp in root.findall("{DAV:}response"):
            if resp.find("{DAV:}href").text.endswith("/" + name):
                for child in list(resp):
                    if child.tag != "{DAV:}href":
                        resp.remove(child)
                ET.SubElement(resp, "{DAV:}status").text = "HTTP/1.1 404 Not Found"
        return ET.tostring(root)

    return after


class TestGoneMeanwhile(SyncCase):
    """A card deleted on the server, or said to be gone, between the listing and the PUT,
    DELETE or fetch of it: the card is named, nothing is lost, the next run is clean."""

    # name, change here, change there before the run, the request caught, its answer
    # ("forward": the phone deletes the card just before the server gets the request;
    # "gone": a 404 status for the card inside each multiget's answer, the card still there),
    # the run's exit status, the line naming the card ({url}: its URL), (name, phone) on both
    # sides after the next run
    TABLE = [
        ("DELETE, deleted meanwhile", "delete", None, "DELETE", "forward", 0,
         "deleted there: {url}", [("A", "0")]),
        ("DELETE answered 410", "delete", None, "DELETE", 410, 0, "deleted there: {url}",
         [("A", "0")]),
        ("PUT, deleted meanwhile", "change", None, "PUT", "forward", 0,
         "pushed: B (record {key}), deleted there but changed here: kept",
         [("A", "0"), ("B", "L")]),
        ("PUT answered 404", "change", None, "PUT", 404, 0,
         "pushed: B (record {key}), deleted there but changed here: kept",
         [("A", "0"), ("B", "L")]),
        ("PUT answered 410", "change", None, "PUT", 410, 0,
         "pushed: B (record {key}), deleted there but changed here: kept",
         [("A", "0"), ("B", "L")]),
        ("multiget, changed card deleted meanwhile", None, "change", "multiget", "forward", 0,
         "gone from the server while fetched: {url}; looked at again\ndeleted here: B",
         [("A", "0")]),
        ("multiget, changed card 404 inside", None, "change", "multiget", "gone", 1,
         "gone from the server while fetched: {url}; looked at again\n"
         "zorvek-phonebook-db sync: the server lists cards it then does not send",
         [("A", "0"), ("B", "P")]),
        ("multiget, new card 404 inside", None, "new", "multiget", "gone", 1,
         "gone from the server while fetched: {url}; looked at again\n"
         "zorvek-phonebook-db sync: the server lists cards it then does not send",
         [("A", "0"), ("B", "0"), ("N", "1")]),
    ]

    def test_each_then_the_next_run(self):
        for n, (name, here, there, caught, answer, status, line, expected) in enumerate(
                self.TABLE):
            with self.subTest(case=name):
                db = self.fresh_book("gone%d" % n)
                keys = dict(zip("AB", self.add(("A", "0"), ("B", "0"), db=db)))
                self.sync(db=db)
                href = self.href_of(keys["B"], db)
                self.change_here(keys["B"], here, db)
                if there == "change":
                    self.phone.edit(href, ":0\r\n", ":P\r\n")
                elif there == "new":
                    self.phone.put("n.vcf", card("n", "N", "TEL:1"))
                    href = self.server.book + "n.vcf"
                phone, proxy = self.phone, self.server.proxy

                def fault(method, path, headers, body):
                    hit = (method == caught and path == href) or (
                        caught == "multiget" and method == "REPORT" and
                        b"addressbook-multiget" in body)
                    if not hit or answer == "gone":
                        return None
                    proxy.fault = None
                    phone.delete(href)
                    return None if answer == "forward" else (answer, {}, b"")

                proxy.fault = fault
                url = self.server.origin + href
                if answer == "gone":
                    proxy.after = gone_in_multiget(href.rsplit("/", 1)[1])
                    # A dry run names the card and ends, nothing to look at again.
                    before = read(db)
                    r = self.sync("--dry-run", db=db, url=False)
                    self.assertEqual(r.stdout.count("gone from the server while fetched: " +
                                                    url), 1, r.stdout)
                    self.assertEqual(read(db), before)
                r = self.sync(db=db, url=False, status=status)
                out = r.stdout + r.stderr
                self.assertIn(line.format(url=url, key=keys["B"]), out)
                self.assertNotIn("conflict:", out)
                proxy.reset()
                self.sync(db=db, url=False)
                self.assertEqual(sorted(t[:2] for t in self.rows(db).values()), expected)
                self.assertEqual(self.texts_there(), expected)
                r = self.sync(db=db, url=False)
                self.assertIn(QUIET, r.stdout)


class TestCards(SyncCase):
    RICH = {
        "3.0": "TEL;TYPE=work:111\nitem1.TEL;TYPE=pref:222\n"
               "item1.X-ABLabel:mobile\nEMAIL;TYPE=INTERNET:r1@example.org\n"
               "EMAIL;TYPE=INTERNET:r2@example.org\nORG:Acme;Sales\nBDAY:1980-01-02\n"
               "CATEGORIES:friends,work\nX-OTHER-APP;X-P=1:keep me\n"
               "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQAAAQABAA==\n"
               "ADR;TYPE=home:;;Old Street 1;Town;;12345;Land",
        "4.0": "N:Rich;Ria;;;\nTEL;VALUE=uri;TYPE=work:tel:111\nTEL;PREF=1;TYPE=cell:222\n"
               "EMAIL:r1@example.org\nEMAIL:r2@example.org\nORG:Acme;Sales\n"
               "BDAY:19800102\nX-OTHER-APP;X-P=1:keep me\n"
               "PHOTO:data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD\n"
               "ADR;TYPE=home;LABEL=\"Old Street 1\\nTown\":;;Old Street 1;Town;;;",
    }

    def test_unknown_properties_kept(self):
        for version, extra in self.RICH.items():
            with self.subTest(version=version):
                name = "Ria Rich " + version
                self.phone.put(version + ".vcf", card("rich" + version, name, extra, version))
                self.sync()
                key = [k for k, t in self.rows().items() if t[0] == name][0]
                self.assertEqual(self.rows()[key][1:3], ("222", "r1@example.org"))
                href = self.href_of(key)
                before = unfolded(self.phone.get(href))
                self.sqlexec("UPDATE TBL_PERSON SET TXT1 = '+49 30 999', TXT4 = 'new note' "
                             "WHERE TBL_PERSON_ID = ?", key)
                self.sync(url=False)
                after = unfolded(self.phone.get(href))
                gone = [l for l in before if l not in after]
                self.assertEqual(len(gone), 1, gone)
                self.assertIn("222", gone[0])
                changed = [l for l in after if "+49 30 999" in l]
                self.assertEqual(len(changed), 1, after)
                self.assertTrue(changed[0].split(":")[0].split(";")[0].endswith("TEL"))
                self.assertIn("item1." if version == "3.0" else "PREF=1", changed[0])
                self.assertIn("NOTE:new note", after)

    # As a phone writes vCard 2.1: quoted-printable UTF-8, a soft line break ("=" at the end)
    # inside the address, bare TYPE parameters.
    V21 = ("BEGIN:VCARD\r\nVERSION:2.1\r\n"
           "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=B6rg;;;\r\n"
           "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=B6rg M=C3=BCller\r\n"
           "TEL;CELL;PREF:+49 170 1234567\r\nTEL;HOME:030 111\r\n"
           "EMAIL;INTERNET:joerg@example.org\r\n"
           "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Lange Stra=C3=9Fe 12, Hinter=\r\n"
           "haus, Aufgang B, dritter Stock links;Berlin;;10115;Deutschland\r\n"
           "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:caf=C3=A9=0D=0Aline2\r\n"
           "X-PHONE-APP;X-P=1:keep me\r\nBDAY:1980-01-02\r\nUID:v21-card\r\nEND:VCARD\r\n")
    V21_TEXTS = ("J\u00f6rg M\u00fcller", "+49 170 1234567", "joerg@example.org",
                 "Lange Stra\u00dfe 12, Hinterhaus, Aufgang B, dritter Stock links\nBerlin\n"
                 "10115\nDeutschland", "caf\u00e9\nline2")

    def test_vcard21_quoted_printable(self):
        if KIND == "cyrus":
            self.skipTest("Cyrus refuses vCard 2.1 (403 supported-address-data)")
        url = self.phone.url("v21.vcf")
        r = requests.put(url, data=self.V21.encode(), auth=self.phone.auth, timeout=10,
                         headers={"Content-Type": "text/vcard"})
        if r.status_code == 400:
            # radicale refuses the soft line break, and stores a 2.1 card re-encoded anyway.
            self.phone.put("v21.vcf", self.V21.replace("=\r\nhaus", "haus"))
        else:
            self.assertIn(r.status_code, (200, 201, 204))

        def note_text(lines):
            """The NOTE of the card by vCard 2.1's rules (no backslash escape for a line
            break: radicale's re-encoded card keeps its "\\n" as it is)."""
            note = [l for l in lines if l.upper().startswith("NOTE")]
            self.assertEqual(len(note), 1, lines)
            head, value = note[0].split(":", 1)
            if "QUOTED-PRINTABLE" in head.upper():
                return quopri.decodestring(value.encode()).decode("utf-8").replace("\r\n", "\n")
            return value

        stored = self.phone.get(self.server.book + "v21.vcf")
        expected = self.V21_TEXTS
        if stored == self.V21:
            self.assertEqual(note_text(stored.split("\r\n")), self.V21_TEXTS[4])
        else:
            expected = expected[:4] + (note_text(stored.split("\r\n")),)
        r = self.sync()
        self.assertIn("pulled: " + self.V21_TEXTS[0], r.stdout)
        self.assertEqual(list(self.rows().values()), [expected])
        key = list(self.rows())[0]
        href = self.href_of(key)
        before = self.phone.get(href).split("\r\n")
        self.sqlexec("UPDATE TBL_PERSON SET TXT1 = '+49 30 999' WHERE TBL_PERSON_ID = ?", key)
        r = self.sync(url=False)
        self.assertIn("pushed: " + self.V21_TEXTS[0], r.stdout)
        after = self.phone.get(href).split("\r\n")
        # The phone's text alone is rewritten, in its place and with its parameters; every
        # other line is as it was, byte for byte.
        self.assertEqual(len(after), len(before), after)
        changed = [i for i in range(len(after)) if after[i] != before[i]]
        self.assertEqual(len(changed), 1, after)
        old, new = before[changed[0]], after[changed[0]]
        self.assertEqual((old.split(":")[1], new.split(":")[1]), ("+49 170 1234567", "+49 30 999"))
        self.assertEqual(old.split(":")[0], new.split(":")[0])
        self.assertEqual(note_text(after), expected[4])
        other = os.path.join(self.dir, "other.mdb")
        subprocess.run([TOOL, "init", other], check=True, capture_output=True)
        self.sync(db=other)
        self.assertEqual(list(self.rows(other).values()),
                         [expected[:1] + ("+49 30 999",) + expected[2:]])
        self.assertIn(QUIET, self.sync(url=False).stdout)

    def test_text_extremes_round_trip(self):
        extremes = [
            ("Non-BMP \U0001D11E \U0001F600", "+1 (555) 010-0199", "x@example.org", None, None),
            ("\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627", None, None,
             "\u05e8\u05d7\u05d5\u05d1 1\n\u05ea\u05dc \u05d0\u05d1\u05d9\u05d1", None),
            ('Quote "Q" O\'Neil', "a;b,c\\d", None, "Line 1\nLine 2\n\nLine 4", "semi;colon"),
            ("Carriage\r\nReturn", None, None, "tab\there\r\nCR", "ctl \x01 char"),
            (None, "only a phone", None, None, None),
            ("Long " + "x" * 300, None, None, None, "\u00e9" * 200),
        ]
        self.add(*extremes)
        self.sync()
        other = os.path.join(self.dir, "other.mdb")
        subprocess.run([TOOL, "init", other], check=True, capture_output=True)
        self.sync(db=other)
        self.assertEqual(sorted(self.rows(other).values(), key=repr),
                         sorted(extremes, key=repr))


class TestSecondClient(SyncCase):
    """Another client edits the tool's cards as a vCard 3.0 and as a 4.0 client would (Cyrus,
    which stores 3.0, converts for each); a second phone book is filled by a sync and by an
    import of the server's own export. Each keeps what the first one holds."""

    RECORDS = [
        ("Ludwig van Beethoven", "+49 228 981", "lvb@example.org",
         "Park Avenue 124\nYork YO1 1XY", "note"),
        ("Smith, Ann", "555 0101", None, "Line 1\nLine 2\n\nLine 4", None),
        ("Caret ^ and \"quotes\"", "1", None, "a^b \"c\"\nd", "semi;colon, comma"),
        ("Madonna", None, None, None, None),
    ]

    def names_there(self):
        """{FN: N} of every card, the card as the server stores it."""
        out = {}
        for text in Phone(self.server, "3.0").cards().values():
            lines = unfolded(text)
            get = lambda p: [l.split(":", 1)[1] for l in lines
                             if l.split(":", 1)[0].split(";")[0].upper() == p]
            out[get("FN")[0]] = get("N")
        return out

    def test_edited_by_each_client_then_synced_on(self):
        keys = self.add(*self.RECORDS)
        self.sync()
        self.assertEqual(self.names_there(), {
            "Ludwig van Beethoven": ["van Beethoven;Ludwig;;;"], "Smith\\, Ann": ["Smith;Ann;;;"],
            "Caret ^ and \"quotes\"": ["\"quotes\";Caret ^ and;;;"], "Madonna": ["Madonna;;;;"]})
        # Each client in turn changes the phone of every card; the tool takes the change,
        # then sends one of its own into the card the client wrote.
        for n, version in enumerate(["3.0", "4.0"]):
            with self.subTest(client=version):
                phone = Phone(self.server, version)
                for key in keys:
                    href = self.href_of(key)
                    text = phone.get(href)
                    self.assertIn("VERSION:" + version if KIND == "cyrus" else "VERSION:",
                                  text)
                    lines = [l for l in text.split("\r\n") if l]
                    tel = [i for i, l in enumerate(lines) if l.upper().startswith("TEL")]
                    new = "TEL:%s-%d" % (version, key)
                    if tel:
                        lines[tel[0]] = new
                    else:
                        lines.insert(len(lines) - 1, new)
                    phone.put(href.rsplit("/", 1)[1], "\r\n".join(lines) + "\r\n")
                r = self.sync(url=False)
                self.assertIn("0 pushed, %d pulled" % len(keys), r.stdout)
                phones = {k: t[1] for k, t in self.rows().items()}
                self.assertEqual(phones, {k: "%s-%d" % (version, k) for k in keys})
                self.sqlexec("UPDATE TBL_PERSON SET TXT2 = ? WHERE TBL_PERSON_ID = ?",
                             "mail%d@example.org" % n, keys[0])
                r = self.sync(url=False)
                self.assertIn("1 pushed, 0 pulled", r.stdout)
                self.assertIn(QUIET, self.sync(url=False).stdout)
        expected = sorted(self.rows().values(), key=repr)
        # A second phone book synced from the server: the same records.
        other = os.path.join(self.dir, "other.mdb")
        subprocess.run([TOOL, "init", other], check=True, capture_output=True)
        self.sync(db=other)
        self.assertEqual(sorted(self.rows(other).values(), key=repr), expected)

    def test_filled_from_the_servers_export(self):
        self.add(*self.RECORDS)
        self.sync()
        expected = sorted(self.rows().values(), key=repr)
        # The server's own export: the book as one file where it gives one (else its cards one
        # after the other), and each card as a vCard 3.0 client gets it (Cyrus converts).
        r = requests.get(self.server.direct + self.server.book, auth=self.phone.auth,
                         timeout=10)
        r.encoding = "utf-8"
        whole = r.text if r.status_code == 200 and "BEGIN:VCARD" in r.text else "".join(
            self.phone.cards().values())
        exports = {"the book": whole, "3.0": "".join(Phone(self.server, "3.0").cards().values())}
        for name, export in exports.items():
            with self.subTest(export=name):
                self.assertEqual(export.count("BEGIN:VCARD"), len(self.RECORDS))
                path = os.path.join(self.dir, "export.vcf")
                with open(path, "w", encoding="utf-8", newline="") as f:
                    f.write(export)
                other = os.path.join(self.dir, "imported %s.mdb" % name)
                subprocess.run([TOOL, "init", other], check=True, capture_output=True)
                r = subprocess.run([TOOL, "import", "--strict", path, other],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(sorted(self.rows(other).values(), key=repr), expected)


class TestServerSide(SyncCase):
    def test_discovery_from_the_server_root(self):
        self.add(("Ann",))
        r = self.sync(url=self.server.origin + "/")
        self.assertIn("in sync with " + self.book_url, r.stdout)
        self.assertEqual(names(self.phone.cards()), ["Ann"])
        # The address book found is remembered, with the user.
        r = self.sync(url=False)
        self.assertIn("in sync with " + self.book_url, r.stdout)

    def test_several_books_are_listed(self):
        second = self.server.make_book("work", "Work people")
        before = read(self.db)
        r = self.sync(url=self.server.origin + "/", status=1)
        self.assertIn("several address books", r.stderr)
        self.assertIn(self.server.origin + second, r.stderr)
        self.assertIn("Work people", r.stderr)
        self.assertIn(self.book_url, r.stderr)
        # One numbered line per book, its name and its URL.
        listed = re.findall(r"^  (\d+)  (.+)  (\S+)$", r.stderr, re.M)
        self.assertEqual(sorted(n for n, _, _ in listed), ["1", "2"], r.stderr)
        self.assertIn(("Work people", self.server.origin + second),
                      [(name, url) for _, name, url in listed])
        self.assertIn(self.book_url, [url for _, _, url in listed])
        self.assertEqual(read(self.db), before)

    def test_group_cards_are_not_persons(self):
        self.phone.put("p.vcf", card("p", "Paul"))
        self.phone.put("g4.vcf", card("g4", "Friends", "KIND:group\nMEMBER:urn:uuid:p"))
        self.phone.put("g3.vcf", card("g3", "Family", "X-ADDRESSBOOKSERVER-KIND:group",
                                      version="3.0"))
        self.sync()
        self.assertEqual([t[0] for t in self.rows().values()], ["Paul"])
        for _ in range(2):
            self.server.proxy.reset()
            r = self.sync(url=False)
            self.assertIn(QUIET, r.stdout)
            self.assertEqual(len(self.server.proxy.requests()), 1)
        self.phone.edit(self.server.book + "g4.vcf", "FN:Friends", "FN:Old friends")
        self.phone.delete(self.server.book + "g3.vcf")
        r = self.sync(url=False)
        self.assertIn(QUIET, r.stdout)
        self.assertEqual([t[0] for t in self.rows().values()], ["Paul"])

    def test_without_sync_collection(self):
        def no_sync_report(method, path, headers, body):
            if method == "REPORT" and b"sync-collection" in body:
                return (501, {}, b"")
            return None

        self.server.proxy.fault = no_sync_report
        self.add(("Ann",))
        self.phone.put("p.vcf", card("p", "Paul"))
        self.sync()
        self.assertEqual(sorted(t[0] for t in self.rows().values()), ["Ann", "Paul"])
        self.server.proxy.log.clear()
        r = self.sync(url=False)
        self.assertIn(QUIET, r.stdout)
        self.assertEqual([m for m, _ in self.server.proxy.requests()],
                         ["REPORT", "PROPFIND"])
        self.phone.edit(self.server.book + "p.vcf", "FN:Paul", "FN:Paula")
        self.sync(url=False)
        self.assertEqual(sorted(t[0] for t in self.rows().values()), ["Ann", "Paula"])

    def test_many_cards_in_batches(self):
        self.add(*[("Person %03d" % i, str(i)) for i in range(250)])
        self.sync()
        other = os.path.join(self.dir, "other.mdb")
        subprocess.run([TOOL, "init", other], check=True, capture_output=True)
        self.server.proxy.log.clear()
        self.sync(db=other)
        methods = [m for m, _ in self.server.proxy.requests()]
        self.assertEqual(len(self.rows(other)), 250)
        self.assertNotIn("GET", methods)
        self.assertLessEqual(methods.count("REPORT"), 1 + 3)


class TestTerminal(SyncCase):
    def args(self, *more, url=None):
        return ["sync", "--url", url or self.book_url, "--user", sync_servers.USER,
                "--timeout", "3"] + list(more) + [self.db]

    def test_password_asked_without_echo(self):
        # typed, exit status, expected on the terminal
        table = [("wrong password", "wrong", 1, "refused the user name or password (401)"),
                 ("the password", sync_servers.PASSWORD, 0, "pushed: Ann")]
        self.add(("Ann",))
        for name, typed, status, expected in table:
            with self.subTest(typed=name):
                code, shown = self.on_terminal(self.args(), [(PROMPT, typed + "\n")],
                                               ended=self.assert_terminal_as_it_was)
                self.assertEqual(code, status, shown)
                self.assertIn(expected, shown)
                self.assertNotIn(typed, shown)
        self.assertEqual(names(self.phone.cards()), ["Ann"])

    def test_stopped_at_the_prompt_then_on(self):
        # Ctrl-Z at the prompt, in a shell with job control, and fg: the shell had the echo
        # back while the tool was stopped; the tool turns it off again before the password.
        self.add(("Ann",))
        line = " ".join(shlex.quote(a) for a in [TOOL] + self.args()) + "\n"

        def once_the_echo_is_off(shown):
            deadline = time.monotonic() + 10
            while termios.tcgetattr(self.terminal)[3] & termios.ECHO:
                self.assertLess(time.monotonic(), deadline, "the echo is left on after fg")
                time.sleep(0.02)
            return sync_servers.PASSWORD + "\n"

        os.environ["PS1"], ps1 = "$ ", os.environ.get("PS1")
        try:
            code, shown = self.on_terminal(
                None, [("$ ", line), (PROMPT, "\x1a"), ("Stopped", "fg\n"),
                       ("sync", once_the_echo_is_off), ("in sync with", "exit\n")],
                command=["bash", "--norc", "--noprofile", "-i"])
        finally:
            if ps1 is None:
                del os.environ["PS1"]
            else:
                os.environ["PS1"] = ps1
        self.assertEqual(code, 0, shown)  # the shell's: that of the tool, its last command
        self.assertIn("pushed: Ann", shown)
        self.assertNotIn(sync_servers.PASSWORD, shown)
        self.assertEqual(names(self.phone.cards()), ["Ann"])

    def assert_terminal_as_it_was(self, master):
        """The terminal's settings are a new one's again: the echo back on, nothing else left
        changed."""
        master2, slave2 = pty.openpty()
        fresh = termios.tcgetattr(slave2)
        os.close(master2)
        os.close(slave2)
        now = termios.tcgetattr(master)
        self.assertTrue(now[3] & termios.ECHO, "the echo is left off")
        self.assertEqual(now, fresh)

    def test_signal_at_the_prompt_gives_the_echo_back(self):
        # what ends the tool at the prompt: typed on the terminal, or a signal sent to it
        table = [("Ctrl-C", "\x03", signal.SIGINT), ("Ctrl-\\", "\x1c", signal.SIGQUIT),
                 ("SIGTERM", signal.SIGTERM, signal.SIGTERM),
                 ("SIGHUP", signal.SIGHUP, signal.SIGHUP)]
        self.add(("Ann",))
        before = read(self.db)
        core = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, core[1]))  # SIGQUIT's core dump
        try:
            for name, answer, sig in table:
                with self.subTest(by=name):
                    code, shown = self.on_terminal(self.args(), [(PROMPT, answer)],
                                                   ended=self.assert_terminal_as_it_was)
                    self.assertIn(code, (-sig, 128 + sig), shown)
                    self.assertEqual(read(self.db), before)
        finally:
            resource.setrlimit(resource.RLIMIT_CORE, core)
        # A signal the tool was started to ignore (nohup) is ignored at the prompt too.
        ignored = signal.signal(signal.SIGHUP, signal.SIG_IGN)
        try:
            code, shown = self.on_terminal(
                self.args(), [(PROMPT, signal.SIGHUP), ("", sync_servers.PASSWORD + "\n")],
                ended=self.assert_terminal_as_it_was)
        finally:
            signal.signal(signal.SIGHUP, ignored)
        self.assertEqual(code, 0, shown)
        self.assertNotIn(sync_servers.PASSWORD, shown)
        self.assertEqual(names(self.phone.cards()), ["Ann"])

    def test_several_books_chosen_on_the_terminal(self):
        second = self.server.make_book("work", "Work people")
        work = Phone(self.server)
        work.book = second
        work.put("w.vcf", card("w", "Wendy Work"))
        self.add(("Ann",))
        question = "Which one (1-2)? "

        def number_of_work(shown):
            return re.search(r"^  (\d+)  Work people  (\S+)$", shown, re.M).group(1) + "\n"

        before = read(self.db)
        root = self.server.origin + "/"
        for answer in ["3\n", "work\n"]:
            with self.subTest(answer=answer):
                code, shown = self.on_terminal(
                    self.args("--password-file", self.pwfile, url=root), [(question, answer)])
                self.assertEqual(code, 1, shown)
                self.assertIn("several address books: name the one to sync with --url", shown)
                self.assertEqual(read(self.db), before)
        code, shown = self.on_terminal(self.args("--password-file", self.pwfile, url=root),
                                       [(question, number_of_work)])
        self.assertEqual(code, 0, shown)
        listed = re.findall(r"^  (\d+)  (.+)  (\S+)$", shown, re.M)
        self.assertIn(("Work people", self.server.origin + second),
                      [(name, url) for _, name, url in listed])
        self.assertIn(self.book_url, [url for _, _, url in listed])
        self.assertIn("in sync with " + self.server.origin + second, shown)
        self.assertEqual(names(work.cards()), ["Ann", "Wendy Work"])
        self.assertEqual(self.phone.cards(), {})
        # The choice is remembered: the next run asks nothing.
        r = self.sync(url=False)
        self.assertIn("in sync with " + self.server.origin + second, r.stdout)
        self.assertIn(QUIET, r.stdout)


def leaves(path, table):
    """The page size and the leaf pages of `table` (SQLite's dbstat)."""
    c = sqlite3.connect(path)
    try:
        size = c.execute("PRAGMA page_size").fetchone()[0]
        pages = [r[0] for r in c.execute("SELECT pageno FROM dbstat WHERE name = ? AND "
                                         "pagetype = 'leaf' ORDER BY pageno", (table,))]
        return size, pages
    finally:
        c.close()


def schema(path):
    c = sqlite3.connect(path)
    try:
        return sorted(c.execute("SELECT type, name, tbl_name, sql FROM sqlite_schema"), key=repr)
    finally:
        c.close()


class TestRepair(SyncCase):
    def test_repaired_file_syncs_on(self):
        # Records from both sides, long enough for several pages of TBL_PERSON.
        note = "n" * 400
        self.add(*[("Here %02d" % i, str(i), None, None, note) for i in range(15)])
        for i in range(15):
            self.phone.put("t%02d.vcf" % i, card("t%02d" % i, "There %02d" % i, "NOTE:" + note))
        self.sync()
        rows_before, cards_before = self.rows(), self.phone.cards()
        self.assertEqual(len(cards_before), 30)
        # A leaf of the table in the middle scribbled over: its records are lost.
        size, pages = leaves(self.db, "TBL_PERSON")
        self.assertGreaterEqual(len(pages), 3)
        data = bytearray(read(self.db))
        at = (pages[len(pages) // 2] - 1) * size
        data[at:at + 300] = b"\xa5" * 300
        damaged = os.path.join(self.dir, "damaged.mdb")
        repaired = os.path.join(self.dir, "repaired.mdb")
        with open(damaged, "wb") as f:
            f.write(data)
        r = subprocess.run([TOOL, "check", "--repair=" + repaired, damaged], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        kept = self.rows(repaired)
        lost = sorted(t[0] for k, t in rows_before.items() if k not in kept)
        self.assertTrue(lost and kept, r.stdout)
        self.assertIn("sync state: %d rows kept, %d dropped\n" % (len(kept), len(lost)), r.stdout)
        self.assertEqual(schema(repaired), schema(self.db))

        # The address book remembered; the lost records come back from the server, and
        # nothing is sent, deleted or taken twice.
        r = self.sync(db=repaired, url=False)
        for name in lost:
            self.assertIn("pulled: " + name, r.stdout)
        self.assertIn("0 pushed, %d pulled, 0 deleted here, 0 deleted there, 0 conflicts"
                      % len(lost), r.stdout)
        self.assertEqual(sorted(self.rows(repaired).values(), key=repr),
                         sorted(rows_before.values(), key=repr))
        self.assertEqual(self.phone.cards(), cards_before)
        r = self.sync(db=repaired, url=False)
        self.assertIn(QUIET, r.stdout)


class TestFailures(SyncCase):
    MALFORMED = (207, {"Content-Type": "application/xml"},
                 b"<d:multistatus xmlns:d='DAV:'><d:response><d:href>/x</d:href>")
    # A plain collection that names neither a principal nor an address book home.
    PLAIN = (207, {"Content-Type": "application/xml"},
             b"<d:multistatus xmlns:d='DAV:'><d:response><d:href>/plain/</d:href><d:propstat>"
             b"<d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
             b"<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>")
    # name, fault on the proxy, the URL's change, password file text, expected in stderr
    TABLE = [
        ("401", None, None, "wrong\n", "refused the user name or password (401)"),
        ("403", lambda m, p, h, b: (403, {}, b""), None, None, "forbids this (403)"),
        ("404", None, "nothing-here/", None, "nothing at this address (404)"),
        ("500", lambda m, p, h, b: (500, {}, b"") if m == "REPORT" else None, None, None,
         "the server failed (500)"),
        ("malformed", lambda m, p, h, b: TestFailures.MALFORMED if m == "REPORT" else None,
         None, None, "malformed XML"),
        ("timeout", lambda m, p, h, b: "stall" if m == "REPORT" else None, None, None,
         "no answer within 3 seconds"),
        ("refused", None, "refused", None, "connection was refused"),
        ("not an address book",
         lambda m, p, h, b: TestFailures.PLAIN if m == "PROPFIND" else None, "plain/", None,
         "not an address book"),
    ]

    def test_each_failure_leaves_the_file_as_it_was(self):
        self.add(("Ann", "0"))
        self.sync()
        self.sqlexec("UPDATE TBL_PERSON SET TXT1 = 'changed'")
        self.phone.put("p.vcf", card("p", "Paul"))
        before = read(self.db)
        for name, fault, url, password, expected in self.TABLE:
            with self.subTest(failure=name):
                self.server.proxy.reset()
                self.server.proxy.fault = fault
                with open(self.pwfile, "w") as f:
                    f.write(password or sync_servers.PASSWORD + "\n")
                target = True
                if url == "refused":
                    target = "http://127.0.0.1:%d/book/" % sync_servers.free_port()
                elif url:
                    target = self.server.origin + self.server.principal + url
                r = self.sync(url=target, status=1)
                self.assertIn(expected, r.stderr)
                self.assertEqual(read(self.db), before)
        self.server.proxy.reset()
        with open(self.pwfile, "w") as f:
            f.write(sync_servers.PASSWORD + "\n")
        self.sync()
        self.assertEqual(sorted(t[:2] for t in self.rows().values()),
                         [("Ann", "changed"), ("Paul", None)])

    def test_stopped_while_sending_then_the_rest(self):
        # The server full, or the connection gone, after ten cards: the next run sends the
        # rest, nothing twice.
        for n, (answer, expected) in enumerate([((507, {}, b""), "the server is full (507)"),
                                                ("drop", "closed the connection")]):
            with self.subTest(answer=expected):
                db = os.path.join(self.dir, "stopped%d.mdb" % n)
                subprocess.run([TOOL, "init", db], check=True, capture_output=True)
                self.server.book = self.server.make_book("stopped%d" % n, "Stopped")
                self.phone = Phone(self.server)
                self.add(*[("P%d" % i,) for i in range(30)], db=db)
                count = {"n": 0}

                def stop_after_ten(method, path, headers, body):
                    if method == "PUT":
                        count["n"] += 1
                        if count["n"] > 10:
                            return answer
                    return None

                self.server.proxy.fault = stop_after_ten
                r = self.sync(db=db, status=1)
                self.assertIn(expected, r.stderr)
                self.server.proxy.reset()
                self.sync(db=db)
                self.assertEqual(sorted(names(self.phone.cards())),
                                 sorted("P%d" % i for i in range(30)))
                self.assertEqual(len(self.rows(db)), 30)

    def test_server_restarted_while_sending(self):
        # 600 records, three chunks of PUTs; the server goes away and comes back during the
        # second. The run ends well or with status 1 and the failed request named; the next
        # run sends the rest. Nothing twice, nothing lost, on either side.
        records = [("P%03d" % i, str(i)) for i in range(600)]
        self.add(*records)
        count = {"n": 0}
        restarts = []

        def restart_at_250(method, path, headers, body):
            if method == "PUT":
                count["n"] += 1
                if count["n"] == 250:
                    restarts.append(threading.Thread(target=self.server.restart))
                    restarts[0].start()
            return None

        self.server.proxy.fault = restart_at_250
        r = self.sync(status=None)
        for t in restarts:
            t.join(30)
        self.assertEqual(len(restarts), 1)
        self.assertIn(r.returncode, (0, 1), r.stderr)
        if r.returncode == 1:
            self.assertRegex(r.stderr, "PUT http://127.0.0.1:%d%s[^:]*: " % (
                self.server.proxy.port, self.server.book))
            self.assertIn("the next run sends the rest", r.stderr)
        self.server.proxy.reset()
        self.sync(url=False)
        self.assertEqual(sorted(t[:2] for t in self.rows().values()), records)
        self.assertEqual(self.texts_there(), records)
        r = self.sync(url=False)
        self.assertIn(QUIET, r.stdout)

    def test_unreadable_card_is_named_and_the_rest_synced(self):
        self.phone.put("good.vcf", card("good", "Good"))
        self.phone.put("bad.vcf", card("bad", "Bad"))

        def spoil(method, path, status, body):
            if method == "REPORT" and b"address-data" in body:
                return body.replace(b"FN:Bad", b"FN;ENCODING=b:!!not base64!!")
            return body

        self.server.proxy.after = spoil
        r = self.sync(status=1)
        self.assertIn("bad.vcf", r.stderr)
        self.assertEqual([t[0] for t in self.rows().values()], ["Good"])
        self.server.proxy.reset()
        self.sync()
        self.assertEqual(sorted(t[0] for t in self.rows().values()), ["Bad", "Good"])

    def test_digest_authentication(self):
        if not self.server.proxy.check_password:
            self.skipTest("this server checks its own password (Basic)")
        self.server.proxy.digest = True
        self.add(("Ann",))
        self.phone.put("p.vcf", card("p", "Paul"))
        self.sync()
        self.assertEqual(sorted(t[0] for t in self.rows().values()), ["Ann", "Paul"])
        with open(self.pwfile, "w") as f:
            f.write("wrong\n")
        r = self.sync(url=False, status=1)
        self.assertIn("refused the user name or password (401)", r.stderr)

    def test_refused_while_the_phone_book_has_the_file_open(self):
        import fcntl
        self.add(("Ann",))
        before = read(self.db)
        with open(self.db, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_SH)
            r = self.sync(status=1)
        self.assertIn("the phone book has this file open", r.stderr)
        self.assertEqual(read(self.db), before)
        self.assertEqual(self.phone.cards(), {})

    def test_certificate_not_trusted(self):
        import http.server
        import ssl
        key, cert = os.path.join(self.dir, "key.pem"), os.path.join(self.dir, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days",
                        "1", "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        httpd = http.server.HTTPServer(("127.0.0.1", 0), http.server.BaseHTTPRequestHandler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
        thread = threading.Thread(target=httpd.serve_forever, daemon=True)
        thread.start()
        try:
            r = self.sync(url="https://127.0.0.1:%d/book/" % httpd.server_address[1], status=1)
            self.assertIn("certificate is not trusted", r.stderr)
        finally:
            httpd.shutdown()
            httpd.server_close()

    def test_password_from_the_environment_and_plain_http_refused(self):
        self.add(("Ann",))
        r = subprocess.run([TOOL, "sync", "--url", self.book_url, "--user", sync_servers.USER,
                            self.db], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, ZORVEK_CARDDAV_PASSWORD=sync_servers.PASSWORD),
                           stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(sync_servers.PASSWORD, r.stdout + r.stderr)
        r = self.sync(url="http://192.0.2.1/book/", status=2)
        self.assertIn("--allow-http", r.stderr)
        r = self.sync(url="https://%s:%s@example.org/" % (sync_servers.USER, "pw"), status=2)
        self.assertIn("not in the URL", r.stderr)
        self.assertNotIn(":pw@", r.stderr)


def main():
    global TOOL, KIND
    TOOL, KIND = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
