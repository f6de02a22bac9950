"""What the sync keeps of the cards: unknown properties, vCard 2.1, texts at their limits.

Run: tst_sync_cards.py TOOL SERVER [CASE...]   (SERVER: one of sync_servers.SERVERS)"""

import os
import quopri
import subprocess

import requests

import sync_case
from sync_case import card, QUIET, SyncCase, unfolded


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
                 "Lange Stra\u00dfe 12, Hinterhaus, Aufgang B, dritter Stock links\n"
                 "10115 Berlin\nDeutschland", "caf\u00e9\nline2")

    def test_vcard21_quoted_printable(self):
        if sync_case.KIND == "cyrus":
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
        subprocess.run([sync_case.TOOL, "init", other], check=True, capture_output=True)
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
        subprocess.run([sync_case.TOOL, "init", other], check=True, capture_output=True)
        self.sync(db=other)
        self.assertEqual(sorted(self.rows(other).values(), key=repr),
                         sorted(extremes, key=repr))


if __name__ == "__main__":
    sync_case.main()
