"""The three-way merge against a real server: each change on either side, conflicts,
servers that answer without ETags, cards gone between the listing and their turn.

Run: tst_sync_merge.py TOOL SERVER [CASE...]   (SERVER: one of sync_servers.SERVERS)"""

import re
import sqlite3
import xml.etree.ElementTree as ET

import sync_case
from sync_case import card, names, QUIET, read, SyncCase, values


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


class TestMassDeletion(SyncCase):
    """A run that would delete every record or card synced, or more than half of them and
    more than 10, changes nothing until asked with --allow-mass-delete."""

    def synced(self, n):
        keys = self.add(*[("P%02d" % i, str(i)) for i in range(n)])
        self.sync()
        return keys

    def test_emptied_server_empties_nothing_here(self):
        self.synced(12)
        for href in self.phone.cards():
            self.phone.delete(href)
        before = read(self.db)
        r = self.sync(url=False, status=1)
        # A full listing shows the book empty; changes since a token name every card gone.
        self.assertRegex(r.stderr, "lists no cards at all|no longer lists any of the 12 cards")
        self.assertIn("delete all 12 records", r.stderr)
        self.assertIn("--allow-mass-delete", r.stderr)
        self.assertNotIn("deleted here:", r.stdout)
        self.assertEqual(read(self.db), before)
        r = self.sync("--allow-mass-delete", url=False)
        self.assertIn("12 deleted here", r.stdout)
        self.assertEqual(self.rows(), {})

    def test_records_deleted_here_are_deleted_there_within_bounds(self):
        keys = self.synced(20)
        # A few: deleted there as usual.
        for k in keys[:3]:
            self.change_here(k, "delete")
        r = self.sync(url=False)
        self.assertIn("3 deleted there", r.stdout)
        # 11 of the 17 left: more than half and more than 10.
        for k in keys[3:14]:
            self.change_here(k, "delete")
        before = self.phone.cards()
        r = self.sync(url=False, status=1)
        self.assertIn("11 of the 17 records", r.stderr)
        self.assertIn("--allow-mass-delete", r.stderr)
        self.assertEqual(self.phone.cards(), before)
        r = self.sync("--allow-mass-delete", url=False)
        self.assertIn("11 deleted there", r.stdout)
        self.assertEqual(len(self.phone.cards()), 6)
        self.assertIn(QUIET, self.sync(url=False).stdout)


if __name__ == "__main__":
    sync_case.main()
