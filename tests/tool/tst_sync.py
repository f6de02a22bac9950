"""Sync of the phone book with a CardDAV address book, against real servers started here.

Run: tst_sync.py TOOL SERVER [CASE...]   (SERVER: radicale or xandikos)"""

import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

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
    """A second client, changing the address book the way a phone would."""

    def __init__(self, server):
        self.base = server.direct
        self.book = server.book
        self.auth = server.auth()

    def url(self, name):
        return self.base + self.book + name

    def put(self, name, text):
        r = requests.put(self.url(name), data=text.encode("utf-8"), auth=self.auth,
                         headers={"Content-Type": "text/vcard; charset=utf-8"}, timeout=10)
        assert r.status_code in (200, 201, 204), (r.status_code, r.text)

    def get(self, href):
        r = requests.get(self.base + href, auth=self.auth, timeout=10)
        return r.text if r.status_code == 200 else None

    def delete(self, href):
        r = requests.delete(self.base + href, auth=self.auth, timeout=10)
        assert r.status_code in (200, 204), r.status_code

    def cards(self):
        """Every card of the book: {href: text}."""
        body = ('<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:getetag/>'
                '</d:prop></d:propfind>')
        r = requests.request("PROPFIND", self.base + self.book, data=body, auth=self.auth,
                             headers={"Depth": "1", "Content-Type": "application/xml"},
                             timeout=10)
        import xml.etree.ElementTree as ET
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


def read(path):
    with open(path, "rb") as f:
        return f.read()


class SyncCase(unittest.TestCase):
    def setUp(self):
        self.server = sync_servers.SERVERS[KIND]()
        self.server.start()
        self.phone = Phone(self.server)
        self.dir = tempfile.mkdtemp(prefix="zorvek-sync-")
        self.db = os.path.join(self.dir, "database.mdb")
        subprocess.run([TOOL, "init", self.db], check=True, capture_output=True)
        self.pwfile = os.path.join(self.dir, "password")
        with open(self.pwfile, "w") as f:
            f.write(sync_servers.PASSWORD + "\n")

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    @property
    def book_url(self):
        return self.server.origin + self.server.book

    def sync(self, *args, db=None, url=True, status=0, env=None):
        cmd = [TOOL, "sync"]
        if url:
            cmd += ["--url", self.book_url if url is True else url]
        cmd += ["--user", sync_servers.USER, "--password-file", self.pwfile, "--timeout", "3"]
        cmd += list(args) + [db or self.db]
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=120,
                           env=dict(os.environ, **(env or {})))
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

    def href_of(self, key):
        with sqlite3.connect(self.db) as c:
            return c.execute("SELECT HREF FROM TBL_SYNC_STATE WHERE TBL_PERSON_ID = ?",
                             (key,)).fetchone()[0]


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
        # Nothing changed since: one request each, nothing done; once the sync token of the
        # server is noted, nothing written either.
        for _ in range(2):
            self.server.proxy.reset()
            before = read(self.db)
            r = self.sync(url=False)
            self.assertIn(QUIET, r.stdout)
            self.assertEqual(len(self.server.proxy.requests()), 1, self.server.proxy.requests())
        self.assertEqual(read(self.db), before)


def main():
    global TOOL, KIND
    TOOL, KIND = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
