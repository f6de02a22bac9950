"""A large first sync both ways killed (SIGKILL) at random moments, each followed by a clean
run: nothing is lost and nothing is there twice, on either side.

Run: tst_sync_kill.py TOOL SERVER [ROUNDS]"""

import os
import random
import signal
import subprocess
import sys
import time
import unittest

import sync_servers
import tst_sync
from tst_sync import card, names

ROUNDS = 20
LOCAL = 60
REMOTE = 20


class TestInterrupted(tst_sync.SyncCase):
    def fresh_round(self, n):
        book = self.server.make_book("round%d" % n, "Round %d" % n)
        self.server.book = book
        self.phone = tst_sync.Phone(self.server)
        for i in range(REMOTE):
            self.phone.put("r%d.vcf" % i, card("r%d-%d" % (n, i), "Remote %03d" % i,
                                              "TEL:%d" % i))
        db = os.path.join(self.dir, "round%d.mdb" % n)
        subprocess.run([tst_sync.TOOL, "init", db], check=True, capture_output=True)
        self.add(*[("Local %03d" % i, str(i)) for i in range(LOCAL)], db=db)
        return db

    def start(self, db):
        return subprocess.Popen(
            [tst_sync.TOOL, "sync", "--url", self.book_url, "--user", sync_servers.USER,
             "--password-file", self.pwfile, db],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_killed_then_finished(self):
        rounds = int(os.environ.get("ZORVEK_SYNC_KILLS", ROUNDS))
        seed = int(os.environ.get("ZORVEK_SYNC_SEED", time.time()))
        rng = random.Random(seed)
        expected = sorted(["Local %03d" % i for i in range(LOCAL)] +
                          ["Remote %03d" % i for i in range(REMOTE)])
        # How long an uninterrupted run takes, to place the kills within it.
        db = self.fresh_round(0)
        began = time.monotonic()
        self.assertEqual(self.start(db).wait(120), 0)
        whole = time.monotonic() - began
        for n in range(1, rounds + 1):
            with self.subTest(round=n, seed=seed):
                db = self.fresh_round(n)
                at = rng.uniform(0.0, whole)
                p = self.start(db)
                time.sleep(at)
                p.send_signal(signal.SIGKILL)
                p.wait(30)
                self.sync(db=db)
                here = sorted(t[0] for t in self.rows(db).values())
                there = sorted(names(self.phone.cards()))
                self.assertEqual(here, expected, "kill at %.3f s" % at)
                self.assertEqual(there, expected, "kill at %.3f s" % at)
                r = subprocess.run([tst_sync.TOOL, "check", db], capture_output=True, text=True)
                self.assertIn("sound", r.stdout, r.stderr)
                r = self.sync(db=db, url=False)
                self.assertIn(tst_sync.QUIET, r.stdout)


if __name__ == "__main__":
    tst_sync.TOOL, tst_sync.KIND = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
