"""Another client beside the tool: one that edits the tool's cards as a vCard 3.0 and as a 4.0
client would, and a phone book filled from the server's own export.

Run: tst_sync_clients.py TOOL SERVER [CASE...]   (SERVER: one of sync_servers.SERVERS)"""

import os
import subprocess

import requests

import sync_case
from sync_case import Phone, QUIET, SyncCase, unfolded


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
                    self.assertIn("VERSION:" + version if sync_case.KIND == "cyrus" else
                                  "VERSION:", text)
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
        subprocess.run([sync_case.TOOL, "init", other], check=True, capture_output=True)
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
                subprocess.run([sync_case.TOOL, "init", other], check=True, capture_output=True)
                r = subprocess.run([sync_case.TOOL, "import", "--strict", path, other],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(sorted(self.rows(other).values(), key=repr), expected)


if __name__ == "__main__":
    sync_case.main()
