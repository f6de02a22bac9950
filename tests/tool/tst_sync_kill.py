"""A large first sync both ways killed (SIGKILL) at random moments, and as each of its steps
begins, each kill followed by a clean run: nothing is lost and nothing is there twice, on
either side, and the sync's state names every record once, each by a card the server has.

The round is large enough for the states between the tool's steps: the local records go out
in two chunks of PUTs (200 a chunk, each noted in a transaction of its own) and the server's
cards come in through two addressbook-multiget batches (100 a batch).

Run: tst_sync_kill.py TOOL SERVER [CASE]; ZORVEK_SYNC_KILLS rounds (20), ZPB_SEED
replays the kill moments of an earlier run (its seed is printed)."""

import os
import random
import signal
import sqlite3
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

import requests

import sync_servers
import sync_case
from sync_case import card, names

ROUNDS = 20
LOCAL = 250
REMOTE = 150
CHUNK = 200  # PUTs per chunk (tools/sync/run.cpp)
BATCH = 100  # cards per addressbook-multiget (tools/sync/server.cpp)


def phase(log, kept):
    """Where a killed run was, from the requests the proxy had seen and the state rows the
    file kept: a word for the step and the figures it is told from."""
    methods = [m for m, _ in log]
    puts, reports = methods.count("PUT"), methods.count("REPORT")
    fetches = -(-REMOTE // BATCH)
    noted = max(0, kept - REMOTE)
    if not reports:
        step = "finding the book"
    elif not puts:
        step = "listing" if reports == 1 else "before sending" if kept else "fetching"
    elif reports > 1 + fetches:
        step = "after sending"
    elif puts == noted:
        step = "after chunk %d" % (-(-puts // CHUNK))
    else:
        step = "sending chunk %d" % ((puts - 1) // CHUNK + 1)
    return "%s (%d REPORTs, %d PUTs sent; %d state rows kept)" % (step, reports, puts, kept)


def state_rows(db):
    c = sqlite3.connect(db)
    try:
        try:
            return dict(c.execute("SELECT TBL_PERSON_ID, HREF FROM TBL_SYNC_STATE"))
        except sqlite3.OperationalError:  # no tables yet
            return {}
    finally:
        c.close()


def path(href):
    return urllib.parse.unquote(urllib.parse.urlsplit(href).path)


QUERY = ('<?xml version="1.0"?><c:addressbook-query xmlns:d="DAV:" '
         'xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><c:address-data/></d:prop>'
         '<c:filter/></c:addressbook-query>')


class TestInterrupted(sync_case.SyncCase):
    def cards(self):
        """Every card of the book, {href: text}, in one request (the phone's GET a card takes
        seconds for a book this large)."""
        r = requests.request("REPORT", self.phone.url(""), data=QUERY, auth=self.phone.auth,
                             headers={"Depth": "1", "Content-Type": "application/xml"},
                             timeout=30)
        self.assertEqual(r.status_code, 207, r.text)
        out = {}
        for resp in ET.fromstring(r.content).findall("{DAV:}response"):
            data = resp.find(".//{urn:ietf:params:xml:ns:carddav}address-data")
            if data is not None and data.text:
                out[resp.find("{DAV:}href").text] = data.text
        return out

    def fresh_round(self, name):
        self.server.book = self.server.make_book(name, name)
        self.phone = sync_case.Phone(self.server)
        for i in range(REMOTE):
            self.phone.put("r%d.vcf" % i, card("%s-%d" % (name, i), "Remote %03d" % i,
                                              "TEL:%d" % i))
        db = os.path.join(self.dir, name + ".mdb")
        subprocess.run([sync_case.TOOL, "init", db], check=True, capture_output=True)
        self.add(*[("Local %03d" % i, str(i)) for i in range(LOCAL)], db=db)
        self.server.proxy.reset()
        return db

    def start(self, db):
        return subprocess.Popen(
            [sync_case.TOOL, "sync", "--url", self.book_url, "--user", sync_servers.USER,
             "--password-file", self.pwfile, db],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    EXPECTED = sorted(["Local %03d" % i for i in range(LOCAL)] +
                      ["Remote %03d" % i for i in range(REMOTE)])

    def assert_in_sync(self, db, where):
        here = sorted(t[0] for t in self.rows(db).values())
        cards = self.cards()
        self.assertEqual(here, self.EXPECTED, where)
        self.assertEqual(sorted(names(cards)), self.EXPECTED, where)
        # Each record has its state row, and each row names a card there (one card each).
        state = state_rows(db)
        self.assertEqual(sorted(state), sorted(self.rows(db)), where)
        self.assertEqual(sorted(path(h) for h in state.values()),
                         sorted(path(h) for h in cards), where)

    def finish(self, db, p, where):
        """After the kill: tells where it fell, then a clean run, which leaves both sides the
        same and in sync; and the next run finds nothing to do."""
        status = p.wait(30)
        where += ", " + ("after its end (status %d)" % status if status >= 0 else
                         phase(self.server.proxy.requests(), len(state_rows(db))))
        print(where, file=sys.stderr, flush=True)
        self.server.proxy.reset()
        self.sync(db=db)
        self.assert_in_sync(db, where)
        r = subprocess.run([sync_case.TOOL, "check", db], capture_output=True, text=True)
        self.assertIn("sound", r.stdout, r.stderr)
        r = self.sync(db=db, url=False)
        self.assertIn(sync_case.QUIET, r.stdout, where)

    def test_killed_then_finished(self):
        rounds = int(os.environ.get("ZORVEK_SYNC_KILLS", ROUNDS))
        seed = int(os.environ.get("ZPB_SEED", time.time()))
        rng = random.Random(seed)
        # How long an uninterrupted run takes, to place the kills within it; and that it
        # takes the steps the kills are to fall between.
        db = self.fresh_round("whole")
        began = time.monotonic()
        self.assertEqual(self.start(db).wait(300), 0)
        whole = time.monotonic() - began
        methods = [m for m, _ in self.server.proxy.requests()]
        self.assertEqual(methods.count("PUT"), LOCAL)
        self.assertGreater(LOCAL, CHUNK)
        self.assertGreaterEqual(methods.count("REPORT"), 1 + 2)
        self.assert_in_sync(db, "uninterrupted")
        print("\n%s, seed %d: an uninterrupted run takes %.2f s" % (sync_case.KIND, seed, whole),
              file=sys.stderr, flush=True)
        # One kill in each of `rounds` equal stretches of the run, in a random order.
        stretches = list(range(rounds))
        rng.shuffle(stretches)
        for n, stretch in enumerate(stretches, 1):
            with self.subTest(round=n, seed=seed):
                db = self.fresh_round("round%d" % n)
                at = (stretch + rng.random()) * whole / rounds
                p = self.start(db)
                time.sleep(at)
                p.send_signal(signal.SIGKILL)
                self.finish(db, p, "round %d: killed at %.3f s" % (n, at))

    # Killed as the proxy takes the request named, which then reaches the server all the same
    # (its answer never read): what was sent is there, not noted.
    STEPS = [
        ("the second multiget", "REPORT", 3),
        ("the first PUT", "PUT", 1),
        ("the first PUT of chunk 2", "PUT", CHUNK + 1),
        ("the last PUT", "PUT", LOCAL),
        ("the listing after sending", "REPORT", 2 + -(-REMOTE // BATCH)),
    ]

    def test_killed_at_each_step(self):
        for n, (step, method, nth) in enumerate(self.STEPS):
            with self.subTest(step=step):
                db = self.fresh_round("step%d" % n)
                seen, started = [0], threading.Event()
                pid = []

                def kill(m, _path, _headers, _body):
                    if m == method:
                        seen[0] += 1
                        if seen[0] == nth and started.wait(10):
                            os.kill(pid[0], signal.SIGKILL)
                    return None

                self.server.proxy.fault = kill
                p = self.start(db)
                pid.append(p.pid)
                started.set()
                self.finish(db, p, "killed at " + step)

if __name__ == "__main__":
    sync_case.main()
