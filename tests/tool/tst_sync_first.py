"""The first sync of a phone book with an address book: both ways, then quiet.

Run: tst_sync_first.py TOOL SERVER [CASE...]   (SERVER: one of sync_servers.SERVERS)"""

import os
import signal
import subprocess
import threading
import urllib.parse

import sync_case
import sync_servers
from sync_case import values, card, Phone, names, QUIET, read, SyncCase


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
        r = subprocess.run([sync_case.TOOL, "check", self.db], capture_output=True, text=True)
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


# Cards a phone has on the server: 3.0 and 4.0, more numbers than the record has room for.
PHONE_CARDS = [
    ("ann.vcf", card("ann-uid", "Ann Smith", "TEL;TYPE=cell:+1 555 0101\nTEL;TYPE=work:222\n"
                     "EMAIL:ann@example.org\nORG:Acme\nBDAY:19800102", version="3.0")),
    ("bob.vcf", card("bob-uid", "Bob Jones", "TEL;PREF=2:333\nTEL;PREF=1:444\n"
                     "NOTE:met at work")),
    ("cid.vcf", card("cid-uid", "Cid", "EMAIL;TYPE=home:cid@example.org\n"
                     "ADR;TYPE=home:;;1 Main St;Town;;;")),
]


class TestMatching(SyncCase):
    """A first sync of a phone book that holds the server's people already pairs them with
    their cards: nothing sent, nothing taken in twice, and changes flow as usual after."""

    def export(self, name="export.vcf"):
        path = os.path.join(self.dir, name)
        with open(path, "w", newline="") as f:
            f.write("".join(self.phone.cards().values()))
        return path

    def import_file(self, path):
        r = subprocess.run([sync_case.TOOL, "import", path, self.db], capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_the_servers_own_export_imported_then_synced(self):
        for name, text in PHONE_CARDS:
            self.phone.put(name, text)
        self.import_file(self.export())
        self.add(("Dora Here", "555"))
        before = self.phone.cards()
        r = self.sync()
        self.assertIn("1 pushed, 0 pulled, 0 deleted here, 0 deleted there, 0 conflicts, "
                      "3 matched", r.stdout)
        for who in ("Ann Smith", "Bob Jones", "Cid"):
            self.assertIn("matched: " + who, r.stdout)
        cards = self.phone.cards()
        self.assertEqual(names(cards), ["Ann Smith", "Bob Jones", "Cid", "Dora Here"])
        for href, text in before.items():
            self.assertEqual(cards[href], text, "a matched card is left as it was")
        self.assertEqual(sorted(t[0] for t in self.rows().values()),
                         ["Ann Smith", "Bob Jones", "Cid", "Dora Here"])
        self.assertIn(QUIET, self.sync(url=False).stdout)
        # Changes flow both ways from the state the pairing noted.
        bob = [k for k, t in self.rows().items() if t[0] == "Bob Jones"][0]
        self.change_here(bob, "change")
        self.phone.edit(self.server.book + "ann.vcf", "TEL;TYPE=cell:+1 555 0101",
                        "TEL;TYPE=cell:+1 555 0199")
        r = self.sync(url=False)
        self.assertIn("pushed: Bob Jones", r.stdout)
        self.assertIn("pulled: Ann Smith", r.stdout)
        self.assertEqual(values(self.phone.cards(), "TEL")["Bob Jones"], ["333", "L"])
        self.assertIn(("Ann Smith", "+1 555 0199"),
                      [t[:2] for t in self.rows().values()])
        self.assertIn(QUIET, self.sync(url=False).stdout)

    def test_same_texts_without_a_uid(self):
        for name, text in PHONE_CARDS:
            self.phone.put(name, text)
        # Typed in by hand: the same name, phone and e-mail; another Description.
        self.add(("Ann Smith", "+1 555 0101", "ann@example.org", None, "from the office"),
                 ("Cid", None, "cid@example.org"),
                 ("Bob Jones", "444"), ("Bob Jones", "444"))
        r = self.sync()
        self.assertIn("matched: Ann Smith", r.stdout)
        self.assertIn("matched: Cid", r.stdout)
        self.assertIn("not matched: Bob Jones (records", r.stdout)
        self.assertIn("2 pushed, 1 pulled, 0 deleted here, 0 deleted there, 0 conflicts, "
                      "2 matched", r.stdout)
        self.assertEqual(names(self.phone.cards()),
                         ["Ann Smith", "Bob Jones", "Bob Jones", "Bob Jones", "Cid"])
        self.assertIn(QUIET, self.sync(url=False).stdout)

    def test_one_export_imported_twice_pairs_nobody_twice(self):
        self.phone.put(*PHONE_CARDS[1])
        path = self.export()
        self.import_file(path)
        self.import_file(path)
        r = self.sync()
        self.assertIn("not matched: Bob Jones (records", r.stdout)
        self.assertIn("same UID", r.stdout)
        self.assertIn("2 pushed, 1 pulled", r.stdout)
        self.assertEqual(len(self.rows()), 3)
        self.assertEqual(names(self.phone.cards()), ["Bob Jones"] * 3)


MANY = 40


def path(href):
    return urllib.parse.unquote(urllib.parse.urlsplit(href).path)


class TestManyNewCards(SyncCase):
    """Many records sent at once: in bulk (a POST of many cards, the server naming them) where
    the server takes cards so (Cyrus), by a PUT each elsewhere. Either way each record's card
    is noted where the server put it, a later edit goes there, and a run killed while the
    cards go out leaves none of them twice."""

    EXPECTED = ["Person %02d" % i for i in range(MANY)]

    def many(self, db=None):
        return self.add(*[(n, "555-%04d" % i) for i, n in enumerate(self.EXPECTED)], db=db)

    def in_bulk(self):
        return sync_case.KIND == "cyrus"

    def assert_noted(self, keys, db=None):
        cards = self.phone.cards()
        self.assertEqual(sorted(names(cards)), self.EXPECTED)
        self.assertEqual(sorted(path(self.href_of(k, db)) for k in keys),
                         sorted(path(h) for h in cards))

    def test_sent_in_bulk_where_the_server_takes_it(self):
        keys = self.many()
        seen = self.record_headers()
        r = self.sync()
        self.assertIn("%d pushed" % MANY, r.stdout)
        methods = [m for m, in seen]
        if self.in_bulk():
            # One card first (what the server does with it shows it takes cards in bulk),
            # then the others in one.
            self.assertEqual(methods.count("POST"), 2, methods)
            self.assertNotIn("PUT", methods)
        else:
            self.assertEqual(methods.count("PUT"), MANY, methods)
            self.assertNotIn("POST", methods)
        self.assert_noted(keys)
        self.server.proxy.reset()
        self.assertIn(QUIET, self.sync(url=False).stdout)
        self.assertEqual(len(self.server.proxy.requests()), 1, self.server.proxy.requests())
        self.change_here(keys[3], "change")
        self.assertIn("1 pushed", self.sync(url=False).stdout)
        self.assertEqual(values(self.phone.cards(), "TEL")["Person 03"], ["L"])
        self.assert_noted(keys)

    def test_killed_while_sending_in_bulk(self):
        if not self.in_bulk():
            self.skipTest("this server takes no cards in bulk")
        # Killed as the proxy takes the first POST (one card) or the second (the others),
        # which then reaches the server all the same: the cards are there, not noted.
        for nth, pushed in ((1, MANY - 1), (2, 0)):
            with self.subTest(post=nth):
                db = self.fresh_book("killed%d" % nth)
                keys = self.many(db)
                seen, pid, started = [0], [], threading.Event()

                def kill(method, _path, _headers, _body):
                    if method == "POST":
                        seen[0] += 1
                        if seen[0] == nth and started.wait(10):
                            os.kill(pid[0], signal.SIGKILL)
                    return None

                self.server.proxy.fault = kill
                p = subprocess.Popen(
                    [sync_case.TOOL, "sync", "--url", self.book_url, "--user",
                     sync_servers.USER, "--password-file", self.pwfile, db],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                pid.append(p.pid)
                started.set()
                self.assertEqual(p.wait(60), -signal.SIGKILL)
                self.server.proxy.fault = None
                r = self.sync(db=db)
                # Found again as the records' own cards (their UIDs), not as look-alikes.
                self.assertIn("%d pushed, 0 pulled" % pushed, r.stdout)
                self.assertNotIn("matched", r.stdout)
                self.assert_noted(keys, db)
                self.assertIn(QUIET, self.sync(db=db, url=False).stdout)


if __name__ == "__main__":
    sync_case.main()
