"""The first sync of a phone book with an address book: both ways, then quiet.

Run: tst_sync_first.py TOOL SERVER [CASE...]   (SERVER: one of sync_servers.SERVERS)"""

import subprocess

import sync_case
from sync_case import card, Phone, names, QUIET, read, SyncCase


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


if __name__ == "__main__":
    sync_case.main()
