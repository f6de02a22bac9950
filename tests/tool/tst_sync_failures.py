"""Failures and repairs: a repaired file, each failure leaving the file as it was, stops and
restarts while sending, authentication, certificates, plain HTTP.

Run: tst_sync_failures.py TOOL SERVER [CASE...]   (SERVER: one of sync_servers.SERVERS)"""

import fcntl
import os
import sqlite3
import subprocess
import threading
import time

import sync_case
import sync_servers
from sync_case import card, Phone, names, QUIET, read, SyncCase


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



def cards_sent(method, body):
    """The cards a request sends: one by PUT, as many as it holds by POST (in bulk)."""
    if method == "PUT":
        return 1
    return body.count(b"BEGIN:VCARD") if method == "POST" else 0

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
        r = subprocess.run([sync_case.TOOL, "check", "--repair=" + repaired, damaged],
                           capture_output=True, text=True, timeout=60)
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
        # The server full, or the connection gone, after ten cards (by PUT, or in bulk): the
        # next run sends the rest, nothing twice.
        for n, (answer, expected) in enumerate([((507, {}, b""), "the server is full (507)"),
                                                ("drop", "closed the connection")]):
            with self.subTest(answer=expected):
                db = os.path.join(self.dir, "stopped%d.mdb" % n)
                subprocess.run([sync_case.TOOL, "init", db], check=True, capture_output=True)
                self.server.book = self.server.make_book("stopped%d" % n, "Stopped")
                self.phone = Phone(self.server)
                self.add(*[("P%d" % i,) for i in range(30)], db=db)
                count = {"n": 0}

                def stop_after_ten(method, path, headers, body):
                    count["n"] += cards_sent(method, body)
                    return answer if count["n"] > 10 else None

                self.server.proxy.fault = stop_after_ten
                r = self.sync(db=db, status=1)
                self.assertIn(expected, r.stderr)
                self.server.proxy.reset()
                self.sync(db=db)
                self.assertEqual(sorted(names(self.phone.cards())),
                                 sorted("P%d" % i for i in range(30)))
                self.assertEqual(len(self.rows(db)), 30)

    def test_server_restarted_while_sending(self):
        # 600 records, three chunks of PUTs (or six POSTs in bulk); the server goes away and
        # comes back as the 250th card goes out. The run ends well or with status 1 and the failed request named; the next
        # run sends the rest. Nothing twice, nothing lost, on either side.
        records = [("P%03d" % i, str(i)) for i in range(600)]
        self.add(*records)
        count = {"n": 0}
        restarts = []

        def restart_at_250(method, path, headers, body):
            count["n"] += cards_sent(method, body)
            if count["n"] >= 250 and not restarts:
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
            self.assertRegex(r.stderr, "(PUT|POST) http://127.0.0.1:%d%s[^:]*: " % (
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

    def test_refused_when_the_phone_book_opens_the_file_before_the_commit(self):
        # The phone book opens the file while the run is under way, after the check at its
        # start (the tool's seam stops it just before it looks again): nothing is committed
        # and nothing sent.
        self.add(("Ann",))
        self.phone.put("p.vcf", card("p", "Paul"))
        before, cards = read(self.db), self.phone.cards()
        seam = os.path.join(self.dir, "seam")
        os.mkdir(seam)
        with open(self.db, "rb") as held:
            def take():
                deadline = time.monotonic() + 60
                while not os.path.exists(os.path.join(seam, "waiting")):
                    if time.monotonic() > deadline:
                        return
                    time.sleep(0.01)
                fcntl.flock(held, fcntl.LOCK_SH)
                open(os.path.join(seam, "go"), "w").close()

            taker = threading.Thread(target=take)
            taker.start()
            try:
                r = self.sync(status=None, env={"ZORVEK_TEST_BEFORE_RECHECK": seam})
            finally:
                open(os.path.join(seam, "go"), "w").close()
                taker.join()
        self.assertTrue(os.path.exists(os.path.join(seam, "waiting")), r.stderr)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("the phone book has this file open", r.stderr)
        self.assertEqual(read(self.db), before)
        self.assertEqual(self.phone.cards(), cards)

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
        r = subprocess.run([sync_case.TOOL, "sync", "--url", self.book_url, "--user",
                            sync_servers.USER, self.db], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ, ZORVEK_CARDDAV_PASSWORD=sync_servers.PASSWORD),
                           stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(sync_servers.PASSWORD, r.stdout + r.stderr)
        r = self.sync(url="http://192.0.2.1/book/", status=2)
        self.assertIn("--allow-http", r.stderr)
        r = self.sync(url="https://%s:%s@example.org/" % (sync_servers.USER, "pw"), status=2)
        self.assertIn("not in the URL", r.stderr)
        self.assertNotIn(":pw@", r.stderr)


if __name__ == "__main__":
    sync_case.main()
