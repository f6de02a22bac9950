"""Finding the address book and listing it: discovery, several books, group cards, servers
without sync-collection, many cards.

Run: tst_sync_server.py TOOL SERVER [CASE...]   (SERVER: one of sync_servers.SERVERS)"""

import os
import re
import subprocess
import xml.etree.ElementTree as ET

import requests

import sync_case
from sync_case import card, names, QUIET, read, SyncCase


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
        subprocess.run([sync_case.TOOL, "init", other], check=True, capture_output=True)
        self.server.proxy.log.clear()
        self.sync(db=other)
        methods = [m for m, _ in self.server.proxy.requests()]
        self.assertEqual(len(self.rows(other)), 250)
        self.assertNotIn("GET", methods)
        self.assertLessEqual(methods.count("REPORT"), 1 + 3)


class TestCreate(SyncCase):
    """A user without an address book is told how to make one, and --create makes it."""

    def propfind(self, path, depth, prop):
        body = ('<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:%s/></d:prop>'
                '</d:propfind>' % prop)
        r = requests.request("PROPFIND", self.server.direct + path, data=body,
                             auth=self.server.auth(), timeout=10,
                             headers={"Depth": str(depth), "Content-Type": "application/xml"})
        return r.status_code, ET.fromstring(r.content) if r.status_code == 207 else None

    def books(self):
        """{path: display name} of the address books in the user's home."""
        home = self.server.book.rstrip("/").rsplit("/", 1)[0] + "/"
        _, root = self.propfind(home, 1, "resourcetype")
        out = {}
        for resp in root.findall("{DAV:}response"):
            types = resp.find(".//{DAV:}resourcetype")
            if types is not None and types.find(
                    "{urn:ietf:params:xml:ns:carddav}addressbook") is not None:
                href = resp.find("{DAV:}href").text
                _, one = self.propfind(href, 0, "displayname")
                out[href] = one.find(".//{DAV:}displayname").text
        return out

    def test_no_book_then_created(self):
        if sync_case.KIND == "cyrus":
            self.skipTest("Cyrus keeps its default address book (a DELETE of it: 404)")
        r = requests.delete(self.server.direct + self.server.book, auth=self.server.auth(),
                            timeout=10)
        self.assertIn(r.status_code, (200, 204))
        self.add(("Ann", "1"))
        before = read(self.db)
        r = self.sync(url=self.server.origin + "/", status=1)
        self.assertIn("no address book for this user", r.stderr)
        self.assertIn("--create NAME", r.stderr)
        self.assertEqual(read(self.db), before)
        r = self.sync("--create", "My Phone", url=self.server.origin + "/")
        home = self.server.book.rstrip("/").rsplit("/", 1)[0] + "/"
        self.assertIn('made the address book "My Phone": %s%smy-phone/'
                      % (self.server.origin, home), r.stdout)
        self.assertIn("1 pushed", r.stdout)
        self.assertEqual(self.books(), {home + "my-phone/": "My Phone"})
        self.server.book = home + "my-phone/"
        self.assertEqual(names(sync_case.Phone(self.server).cards()), ["Ann"])
        # Remembered: the next run syncs with it.
        r = self.sync(url=False)
        self.assertIn("in sync with %s%smy-phone/" % (self.server.origin, home), r.stdout)
        self.assertIn(QUIET, r.stdout)

    def test_taken_name_and_synced_book_are_refused(self):
        taken = self.server.book.rstrip("/").rsplit("/", 1)[1]
        if taken != taken.lower():
            # Cyrus's "Default": the URL --create makes of a name is in lower case, another.
            taken = self.server.make_book("taken", "Taken").rstrip("/").rsplit("/", 1)[1]
        r = self.sync("--create", taken, url=self.server.origin + "/", status=1)
        self.assertIn("something there already", r.stderr)
        self.add(("Ann",))
        self.sync()
        r = self.sync("--create", "Other", url=self.server.origin + "/", status=1)
        self.assertIn("already synced with", r.stderr)
        self.assertNotIn("Other", self.books().values())


if __name__ == "__main__":
    sync_case.main()
