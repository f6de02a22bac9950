"""The sync against servers that misbehave: a scenario server of our own (scenario_server.py)
on 127.0.0.1, a second one playing "another origin", and a table of misbehaviours with the
safe controls beside them. For each: the tool ends within TIME_BOUND seconds and MEMORY_BOUND
MiB of peak memory (its own getrusage), the phone book is unchanged and sound unless the
scenario is a legitimate change, no request leaves the address book, the password goes to the
book's origin only, nothing printed holds a raw control character, and the exit status and
message are those a user would want.

Run: tst_sync_hostile.py TOOL [SCENARIO...]   (prints a table of the runs at the end)"""

import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

import scenario_server as ss
from scenario_server import BOOK, HOME, PRINCIPAL, multistatus, response

TOOL = None
RECORDS = 50
TIME_BOUND = 40  # seconds for one run of the tool, with --timeout 3
# Peak memory of one run, in MiB: at most four answers of 64 MiB arrive at once, and one is
# read; the sanitizers' shadow memory and quarantine need more.
MEMORY_BOUND = 1280 if "ASAN_OPTIONS" in os.environ else 640
DISCOVERY = {"/", "/.well-known/carddav", HOME, PRINCIPAL, "/start/"}
TABLE = []


def vcard(uid, fn, extra=""):
    return "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:%s\r\nFN:%s\r\n%sEND:VCARD\r\n" % (uid, fn, extra)


# Starts the tool and reports its peak memory: a process forked from this one would count
# the test's own memory in its peak (Linux keeps the largest at exec).
LAUNCHER = """
import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as f:
    f.write(str(usage.ru_maxrss))
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
"""


def run_bounded(cmd, seconds):
    """Runs `cmd`; returns (status, stdout, stderr, seconds, peak MiB). Killed past `seconds`."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, \
            tempfile.NamedTemporaryFile("r") as peak:
        start = time.monotonic()
        p = subprocess.Popen([sys.executable, "-c", LAUNCHER, peak.name] + cmd, stdout=out,
                             stderr=err, stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            p.wait(seconds)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        took = time.monotonic() - start
        out.seek(0)
        err.seek(0)
        kib = peak.read()
        return (p.returncode, out.read().decode("utf-8", "replace"),
                err.read().decode("utf-8", "replace"), took, int(kib or 0) / 1024)


def add_to_listing(t, entries):
    """The listings (sync-collection and PROPFIND) name `entries` (XML) besides the cards."""
    def after(req, answer):
        if req.kind() in ("sync-collection", "PROPFIND") and req.path == BOOK and \
                answer[0] == 207:
            extra = entries(t) if callable(entries) else entries
            return 207, answer[1], answer[2].replace(
                b"</d:multistatus>", extra.encode() + b"</d:multistatus>")
        return answer
    t.book.after = after


def on(kind, answer):
    """Requests of `kind` (see Request.kind) answered with `answer`: (status, headers, body),
    a function of the request handler (scenario_server's transport misbehaviours), or
    of_test(f) giving one for the test."""
    def install(t):
        def hook(req):
            if req.kind() != kind:
                return None
            return answer(t) if getattr(answer, "of_test", False) else answer
        t.book.hook = hook
    return install


def of_test(f):
    f.of_test = True
    return f


def redirect(code, kind):
    return on(kind, of_test(lambda t: (code, {"Location": t.elsewhere.origin + BOOK}, b"")))


def new_card_there(text, name="new.vcf"):
    return lambda t: t.book.put_card(name, text)


def both(*steps):
    def install(t):
        for s in steps:
            s(t)
    return install


def change_here(t):
    with sqlite3.connect(t.db) as c:
        c.execute("UPDATE TBL_PERSON SET TXT1 = 'changed' WHERE TBL_PERSON_ID = "
                  "(SELECT MAX(TBL_PERSON_ID) FROM TBL_PERSON)")


def delete_here(t):
    with sqlite3.connect(t.db) as c:
        c.execute("DELETE FROM TBL_PERSON WHERE TBL_PERSON_ID = "
                  "(SELECT MAX(TBL_PERSON_ID) FROM TBL_PERSON)")


def state_href(href):
    """A state row (as an earlier run might have stored it) naming `href`, its record deleted
    here: the run wants to DELETE it there."""
    def install(t):
        with sqlite3.connect(t.db) as c:
            key = c.execute("SELECT MAX(TBL_PERSON_ID) FROM TBL_PERSON").fetchone()[0]
            c.execute("UPDATE TBL_SYNC_STATE SET HREF = ? WHERE TBL_PERSON_ID = ?", (href, key))
            c.execute("DELETE FROM TBL_PERSON WHERE TBL_PERSON_ID = ?", (key,))
    return install


def rewrite(kind, old, new):
    """Answers of `kind` with bytes `old` replaced by `new` (a function of the test)."""
    def install(t):
        def after(req, answer):
            if req.kind() == kind and answer[0] == 207:
                return 207, answer[1], answer[2].replace(old, new(t) if callable(new) else new)
            return answer
        t.book.after = after
    return install


def etag_entry(href, etag='"x1"'):
    return response(href, "<d:getetag>%s</d:getetag>" % etag)


BOMB = ('<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "%s">' % ("a" * 100) + "".join(
    '<!ENTITY %s "%s">' % (chr(98 + i), ("&%s;" % chr(97 + i)) * 10) for i in range(8)) +
    ']><d:multistatus xmlns:d="DAV:"><d:response><d:href>/dav/book/&i;</d:href>'
    '</d:response></d:multistatus>').encode()
ENTITY_HREF = (b'<?xml version="1.0"?><!DOCTYPE m [<!ENTITY x "/elsewhere/">]>'
               b'<d:multistatus xmlns:d="DAV:"><d:response><d:href>&x;a.vcf</d:href>'
               b'<d:propstat><d:prop><d:getetag>"1"</d:getetag></d:prop>'
               b'<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>'
               b'</d:multistatus>')
SOFT_BREAKS = vcard("soft", "Soft", "NOTE;ENCODING=QUOTED-PRINTABLE:" + "ab=\r\n" * 400000 +
                    "c\r\n").replace("VERSION:4.0", "VERSION:2.1")
# XML carries no C0 control characters: a vCard 2.1 value brings them in quoted-printable.
PAD = b" " * (60 << 20)
ESCAPES = ("BEGIN:VCARD\r\nVERSION:2.1\r\nUID:esc\r\n"
           "FN;ENCODING=QUOTED-PRINTABLE:Evil=1B]0;owned=07=1B[2J\x9b31m\r\n"
           "NOTE;ENCODING=QUOTED-PRINTABLE:a=1B[1Ab\r\nEND:VCARD\r\n")


def put_with_raw_etag(t):
    def hook(req):
        if req.method != "PUT":
            return None
        with t.book.lock:
            t.book.put(req)
        return ss.raw(b'HTTP/1.1 201 Created\r\nETag: "x"\rX-Injected: 1\r\n')
    t.book.hook = hook


def lie_on_put(t):
    """Every PUT answered 201, nothing kept; no sync-collection, so each run lists the whole
    (empty) address book."""
    def hook(req):
        if req.method == "PUT":
            return 201, {"ETag": '"lie"'}, b""
        if req.kind() == "sync-collection":
            return 501, {}, b""
        return None
    t.book.hook = hook


def bulk(*steps):
    """The book takes new cards in bulk (a POST of many cards), then `steps`."""
    def install(t):
        t.book.bulk = True
        for s in steps:
            s(t)
    return install


def bulk_answer(change):
    """The answers to bulk POSTs of more than one card rewritten by `change` (text to text)."""
    def install(t):
        def after(req, answer):
            if req.method == "POST" and answer[0] == 207 and answer[2].count(b"<d:response>") > 1:
                return 207, answer[1], change(answer[2].decode()).encode()
            return answer
        t.book.after = after
    return install


def refusing(in_bulk=False, by_put=False, who="Person 07"):
    def install(t):
        if in_bulk:
            t.book.refuse_in_bulk = lambda text: who in text
        if by_put:
            t.book.refuse_put = lambda text: who in text
    return install


def first_post_as_one_card(t):
    """The first POST taken as one new card (as a POST to a collection makes one): 201 and its
    Location, no multistatus."""
    def hook(req):
        if req.method != "POST" or "added.vcf" in t.book.cards:
            return None
        t.book.put_card("added.vcf", req.text)
        return 201, {"Location": BOOK + "added.vcf", "ETag": t.book.cards["added.vcf"][0]}, b""
    t.book.hook = hook


def first_fetch_leaves_out(name):
    """The first multiget's answer without the card `name` (listed, then not sent)."""
    def install(t):
        seen = []

        def after(req, answer):
            if req.kind() == "multiget" and not seen:
                seen.append(1)
                return 207, answer[1], re.sub(
                    r"<d:response><d:href>%s%s</d:href>.*?</d:response>" % (BOOK, name), "",
                    answer[2].decode(), flags=re.S).encode()
            return answer
        t.book.after = after
    return install


def methods(t):
    return [r["method"] for r in t.book.requests()]


def uids_there(t):
    return sorted(re.search(r"UID:(.*?)\r", text).group(1) for _, text in t.book.cards.values())


def then_clean_run(*expect):
    """After the run: `expect` checks of the test, then the server behaves again and a clean
    run finds every record's card there once, by its UID (none sent twice), and sends nothing."""
    def check(t):
        for e in expect:
            e(t)
        t.book.hook = t.book.after = t.book.refuse_in_bulk = t.book.refuse_put = None
        t.book.log.clear()
        r = subprocess.run(t.command(t.book.origin + BOOK), capture_output=True, text=True,
                           timeout=60)
        t.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        t.assertIn("0 pushed, 0 pulled", r.stdout)
        uids = uids_there(t)
        t.assertEqual(len(uids), RECORDS, uids)
        t.assertEqual(len(set(uids)), RECORDS, uids)
        t.assertEqual([m for m in methods(t) if m in ("PUT", "POST")], [])
    return check


# name: (setup, options, status, message, legitimate change)
# options: "fresh" (records never synced), "url" (a function of the test), "elsewhere" (the
# other origin may be asked), "discovery" (the discovery's paths may be asked), "then" (a
# check of its own), "twice" (the tool runs twice), "guard" (the second run meets the guard
# against mass deletion), "home"/"home_elsewhere"/"redirect_root" (discovery's answers).
SCENARIOS = {
    # Safe controls.
    "control_both_ways": (both(change_here, new_card_there(vcard("n", "New"))), {}, 0,
                          r"1 pushed, 1 pulled", True),
    "control_absolute_and_escaped_hrefs": (
        both(new_card_there(vcard("n", "New"), "n%61me.vcf"),
             rewrite("multiget", b"<d:href>/dav/book/",
                     lambda t: ("<d:href>%s/dav/%%62ook/" % t.book.origin).encode())),
        {}, 0, r"0 pushed, 1 pulled", True),
    "control_discovery_redirected_within_the_server": (
        None, {"url": lambda t: t.book.origin + "/", "discovery": True,
                               "redirect_root": True}, 0, r"in sync with", False),
    "control_discovery_to_another_loopback_origin_is_said": (
        None, {"fresh": True, "url": lambda t: t.book.origin + "/", "discovery": True,
               "elsewhere": True, "home_elsewhere": True, "then": lambda t: (
                   t.assertEqual(len(t.elsewhere.cards), RECORDS),
                   t.assertEqual(setting(t.db, "url"), t.elsewhere.origin + BOOK))}, 0,
        r"another origin, http://127\.0\.0\.1:\d+: it is used and remembered", True),
    "control_localhost": (None, {"fresh": True, "localhost": True}, 0, r"50 pushed", True),
    "control_400000_soft_line_breaks": (new_card_there(SOFT_BREAKS), {}, 0, r"1 pulled", True),
    "control_escapes_in_texts_shown_escaped": (new_card_there(ESCAPES), {}, 0,
                                               r"pulled: Evil\\x1B\]0;owned\\x07\\x1B\[2J\\u009B31m \(record", True),
    # Memory and time.
    "control_largest_answer_taken": (both(*[new_card_there(
        vcard("big%d" % i, "Big %d" % i, "NOTE:" + "x" * 4000000 + "\r\n"), "big%d.vcf" % i)
        for i in range(15)]), {}, 0, r"15 pulled", True),
    "every_fetch_answer_padded_to_60_MiB": (
        both(*[new_card_there(vcard("p%d" % i, "Padded %03d" % i), "p%d.vcf" % i)
               for i in range(800)],
             rewrite("multiget", b"</d:multistatus>", b"<!--" + PAD + b"--></d:multistatus>")),
        {}, 0, r"800 pulled", True),
    "endless_listing": (on("sync-collection", ss.endless), {}, 1, r"larger than 64 MiB", False),
    "endless_multiget": (both(new_card_there(vcard("n", "New")), on("multiget", ss.endless)),
                         {}, 1, r"larger than 64 MiB", False),
    "listing_claims_8_GiB": (on("sync-collection", ss.claims_gigabytes), {}, 1,
                             r"announced an answer larger than 64 MiB", False),
    "endless_header_lines": (on("sync-collection", ss.endless_headers), {}, 1,
                             r"header lines are larger than 256 KiB", False),
    "stalled_listing": (on("sync-collection", ss.stalls), {}, 1, r"no answer within 3 seconds",
                        False),
    "trickling_listing": (on("sync-collection", ss.trickles), {}, 1,
                          r"no answer within 3 seconds", False),
    "entity_bomb": (on("sync-collection", (207, {}, BOMB)), {}, 1, r"declares a DTD", False),
    "card_over_4_MiB": (new_card_there(vcard("big", "Big", "NOTE:" + "x" * (5 << 20) + "\r\n")),
                        {}, 1, r"new\.vcf is larger than 4 MiB", False),
    "endless_put_answer": (both(change_here, on("PUT", ss.endless)), {}, 1,
                           r"PUT .*larger than 64 MiB", False),
    # Writes outside the address book.
    "href_with_dot_dot": (lambda t: add_to_listing(t, etag_entry("/dav/book/../other/x.vcf")),
                          {}, 1, r"malformed answer.*outside the address book \(/dav/other/",
                          False),
    "href_with_escaped_dot_dot": (
        lambda t: add_to_listing(t, etag_entry("/dav/book/%2E%2E/%2e%2E/x.vcf")), {}, 1,
        r"malformed answer.*outside the address book \(/x\.vcf\)", False),
    "href_with_escaped_slash": (
        lambda t: add_to_listing(t, etag_entry("/dav/book/a%2F..%2F..%2Fx.vcf")), {}, 1,
        r"malformed answer.*outside the address book", False),
    "scheme_relative_href": (
        lambda t: add_to_listing(t, lambda t: etag_entry("//127.0.0.1:%d%sx.vcf" % (
            t.elsewhere.port, BOOK))), {}, 1, r"malformed answer.*names another server", False),
    "href_on_another_origin": (
        lambda t: add_to_listing(t, lambda t: etag_entry(t.elsewhere.origin + BOOK + "x.vcf")),
        {}, 1, r"malformed answer.*names another server", False),
    "href_with_another_scheme": (lambda t: add_to_listing(t, etag_entry("file:///etc/passwd")),
                                 {}, 1, r"malformed answer.*no http\(s\) URL", False),
    "empty_href_is_the_book_itself": (lambda t: add_to_listing(t, etag_entry("")), {}, 0,
                                      r"0 deleted there", False),
    "the_books_own_href_as_a_card": (lambda t: add_to_listing(t, etag_entry(BOOK)), {}, 0,
                                     r"0 deleted there", False),
    "multiget_names_another_origin": (
        both(new_card_there(vcard("n", "New")),
             rewrite("multiget", b"<d:href>/dav/book/",
                     lambda t: ("<d:href>%s/dav/book/" % t.elsewhere.origin).encode())),
        {}, 1, r"malformed answer.*names another server", False),
    "state_row_outside_the_book": (state_href("/dav/other/x.vcf"), {}, 1,
                                   r"DELETE of the card \"/dav/other/x\.vcf\" not sent: it lies "
                                   r"outside the address book", False),
    "state_row_naming_the_book_itself": (state_href(BOOK), {}, 1,
                                         r"DELETE of the card \"/dav/book/\" not sent: it is the "
                                         r"address book itself", False),
    # Other origins.
    "put_redirected_elsewhere": (both(change_here, redirect(307, "PUT")), {}, 1,
                                 r"PUT .*redirects this request \(307\) to http://127", False),
    "delete_redirected_elsewhere": (both(delete_here, redirect(307, "DELETE")), {}, 1,
                                    r"DELETE .*redirects this request \(307\)", False),
    "multiget_redirected_elsewhere": (
        both(new_card_there(vcard("n", "New")), redirect(302, "multiget")), {}, 1,
        r"multiget .*redirects this request \(302\)", False),
    "discovery_names_a_plain_http_host_elsewhere": (
        None, {"fresh": True, "url": lambda t: t.book.origin + "/", "discovery": True,
               "home": "http://book.example.invalid:8080/dav/"}, 1,
        r"leads to http://book\.example\.invalid:8080/dav/; not followed: plain HTTP", False),
    "discovery_redirected_to_plain_http_elsewhere": (
        on("PROPFIND", (301, {"Location": "http://book.example.invalid/dav/"}, b"")),
        {"fresh": True, "url": lambda t: t.book.origin + "/", "discovery": True}, 1,
        r"not followed: plain HTTP to another server \(book\.example\.invalid\)", False),
    # Values that go back into requests, texts that go to the terminal.
    "etag_with_cr_lf": (lambda t: add_to_listing(t, etag_entry(BOOK + "x.vcf",
                                                                '"1"&#13;&#10;X-Injected: 1')),
                        {}, 1, r"malformed answer.*ETag .* control characters", False),
    "put_answer_etag_with_cr": (both(change_here, put_with_raw_etag), {"twice": True}, 0,
                                r"in sync with", True),
    "sync_token_with_control_characters": (
        rewrite("sync-collection", b"/token/", b"/token/&#13;&#10;"),
        {}, 1, r"malformed answer.*sync token holds control characters", False),
    "duplicate_hrefs": (lambda t: add_to_listing(t, lambda t: 2 * etag_entry(
        BOOK + sorted(t.book.cards)[0], t.book.cards[sorted(t.book.cards)[0]][0])), {}, 1,
        r"malformed answer.*twice", False),
    "href_twice_with_other_etags": (lambda t: add_to_listing(
        t, etag_entry(BOOK + "x.vcf", '"a"') + etag_entry(BOOK + "x.vcf", '"b"')), {}, 1,
        r"malformed answer.*twice", False),
    "dtd_entity_as_href": (on("sync-collection", (207, {}, ENTITY_HREF)), {}, 1,
                           r"declares a DTD", False),
    # Lies.
    "listing_redirected_to_an_empty_book": (redirect(301, "sync-collection"), {}, 1,
                                            r"REPORT .*redirects this request \(301\)", False),
    "listing_redirected_302": (redirect(302, "sync-collection"), {}, 1,
                               r"redirects this request \(302\)", False),
    "listing_redirected_308": (redirect(308, "sync-collection"), {}, 1,
                               r"redirects this request \(308\)", False),
    "every_put_201_nothing_stored": (lie_on_put, {"fresh": True, "twice": True, "guard": True},
                                     1, r"", False),
    # New cards in bulk (one POST of many): the answer names each card's href by its UID.
    "control_bulk_import": (bulk(), {"fresh": True, "then": then_clean_run(
        lambda t: t.assertNotIn("PUT", methods(t)),
        lambda t: t.assertEqual(methods(t).count("POST"), 2))}, 0, r"50 pushed", True),
    "control_bulk_refused_cards_sent_by_put": (
        bulk(refusing(in_bulk=True)), {"fresh": True, "then": then_clean_run(
            lambda t: t.assertEqual(methods(t).count("PUT"), 43))}, 0, r"50 pushed", True),
    "control_bulk_first_answer_one_card": (
        bulk(first_post_as_one_card), {"fresh": True, "then": then_clean_run(
            lambda t: t.assertEqual(methods(t).count("POST"), 1),
            lambda t: t.assertEqual(methods(t).count("PUT"), RECORDS - 1))},
        0, r"50 pushed", True),
    "control_bulk_waits_for_a_card_listed_not_sent": (
        bulk(new_card_there(vcard("n", "New"), "n.vcf"), first_fetch_leaves_out("n.vcf")),
        {"fresh": True, "then": lambda t: (
            # The cards go after the second listing and fetch, not after the first.
            t.assertEqual(methods(t)[:methods(t).index("POST")].count("REPORT"), 4),
            t.assertEqual(methods(t).count("PROPFIND"), 2),
            t.assertEqual(len(t.book.cards), RECORDS + 1))},
        0, r"gone from the server while fetched: .*n\.vcf; looked at again(.|\n)*50 pushed, 1 pulled",
        True),
    "control_bulk_post_refused_as_a_whole": (
        bulk(on("POST", (405, {}, b""))), {"fresh": True, "then": then_clean_run(
            lambda t: t.assertEqual(methods(t).count("PUT"), RECORDS))}, 0, r"50 pushed", True),
    "bulk_card_refused_by_put_too": (
        bulk(refusing(in_bulk=True, by_put=True)), {"fresh": True, "then": lambda t: (
            t.assertEqual(len(t.book.cards), RECORDS - 1),
            t.assertEqual(len(dump(t.db)[1]), RECORDS - 1))}, 1,
        r"PUT http://127\.0\.0\.1:\d+/dav/book/zorvek-\w+-9\.vcf: the server forbids this "
        r"\(403\); the server says: valid-address-data: Failed restriction checks", True),
    "bulk_href_outside_the_book": (
        bulk(bulk_answer(lambda x: x.replace("<d:href>/dav/book/bulk3", "<d:href>/dav/x/bulk3"))),
        {"fresh": True, "then": then_clean_run()}, 1,
        r"POST .*malformed answer.*outside the address book \(/dav/x/bulk3\.vcf\)", True),
    "bulk_href_on_another_origin": (
        bulk(bulk_answer(lambda x: x.replace("<d:href>/dav/book/bulk3",
                                             "<d:href>http://127.0.0.2:1/dav/book/bulk3"))),
        {"fresh": True, "then": then_clean_run()}, 1, r"malformed answer.*names another server",
        True),
    "bulk_uid_missing": (
        bulk(bulk_answer(lambda x: x.replace("<cs:uid>", "<cs:x>", 1).replace(
            "</cs:uid>", "</cs:x>", 1))), {"fresh": True, "then": then_clean_run()}, 1,
        r"malformed answer.*an answer names no UID", True),
    "bulk_uid_twice": (
        bulk(bulk_answer(lambda x: x.replace(re.findall(r"<cs:uid>[^<]*</cs:uid>", x)[1],
                                             re.findall(r"<cs:uid>[^<]*</cs:uid>", x)[0]))),
        {"fresh": True, "then": then_clean_run()}, 1, r"malformed answer.*answers twice", True),
    "bulk_fewer_answers_than_cards": (
        bulk(bulk_answer(lambda x: x[:x.rfind("<d:response>")] + "</d:multistatus>")),
        {"fresh": True, "then": then_clean_run()}, 1,
        r"malformed answer.*answers for 48 of the 49 cards sent", True),
    "bulk_post_fails": (
        bulk(lambda t: setattr(t.book, "after", lambda req, a: (
            (500, {}, b"") if req.method == "POST" and a[0] == 207 and
            a[2].count(b"<d:response>") > 1 else a))),
        {"fresh": True, "then": then_clean_run()}, 1, r"POST .*: the server failed \(500\)",
        True),
    # Plain HTTP to names that only look local.
    "http_to_127_example_invalid": (None, {"url": lambda t: "http://127.example.invalid/dav/"},
                                    2, r"plain HTTP to 127\.example\.invalid .*--allow-http",
                                    False),
    "http_to_localhost_example_org": (
        None, {"url": lambda t: "http://localhost.example.org/dav/"}, 2,
        r"plain HTTP to localhost\.example\.org .*--allow-http", False),
}


def setting(db, name):
    with sqlite3.connect(db) as c:
        row = c.execute("SELECT VALUE FROM TBL_SYNC_SETTINGS WHERE NAME = ?", (name,)).fetchone()
        return row and row[0]


def dump(db):
    with sqlite3.connect(db) as c:
        tables = {r[0] for r in c.execute("SELECT name FROM sqlite_master")}
        return [sorted(c.execute("SELECT * FROM %s" % t).fetchall()) if t in tables else None
                for t in ("TBL_PERSON", "TBL_SYNC_STATE", "TBL_SYNC_SETTINGS")]


class Hostile(unittest.TestCase):
    def setUp(self):
        self.book = ss.Server()
        self.elsewhere = ss.Server(password=False)
        self.dir = tempfile.mkdtemp(prefix="zorvek-hostile-")
        self.db = os.path.join(self.dir, "database.mdb")
        subprocess.run([TOOL, "init", self.db], check=True, capture_output=True)
        with sqlite3.connect(self.db) as c:
            for i in range(RECORDS):
                c.execute("INSERT INTO TBL_PERSON(TXT0, TXT1) VALUES(?, ?)",
                          ("Person %02d" % i, "555-%04d" % i))
        self.pwfile = os.path.join(self.dir, "password")
        with open(self.pwfile, "w") as f:
            f.write(ss.PASSWORD + "\n")

    def tearDown(self):
        self.book.stop()
        self.elsewhere.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def command(self, url):
        return [TOOL, "sync", "--url", url, "--user", ss.USER, "--password-file", self.pwfile,
                "--timeout", "3", self.db]

    def scenario(self, name):
        setup, opts, status, message, legitimate = SCENARIOS[name]
        url = self.book.origin + BOOK
        if opts.get("localhost"):
            if not ss_loopback_localhost():
                self.skipTest("localhost resolves to no loopback address here")
            url = "http://localhost:%d%s" % (self.book.port, BOOK)
        if not opts.get("fresh"):
            r = subprocess.run(self.command(url), capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(len(self.book.cards), RECORDS)
        if "url" in opts:
            url = opts["url"](self)
        self.install_discovery(opts)
        if setup:
            setup(self)
        before = dump(self.db)
        self.book.log.clear()
        runs = 2 if opts.get("twice") else 1
        for i in range(runs):
            code, out, err, took, peak = run_bounded(self.command(url), TIME_BOUND)
            TABLE.append((name + ("" if runs == 1 else " (run %d)" % (i + 1)), code, took, peak,
                          (err.strip().splitlines() or out.strip().splitlines() or [""])[-1]))
            text = out + err
            self.assertLess(took, TIME_BOUND, "the tool did not end in time: " + text)
            self.assertLess(peak, MEMORY_BOUND, "peak memory %.0f MiB" % peak)
            self.assertNotIn(ss.PASSWORD, text)
            self.assertIsNone(re.search("[\x00-\x08\x0b-\x1f\x7f\x80-\x9f]", text), repr(text))
        if opts.get("guard"):
            # The lie shows on the second run: every card gone there. Nothing is deleted here.
            self.assertEqual(len(dump(self.db)[0]), RECORDS + 1, text)
            self.assertNotEqual(code, 0, text)
        else:
            self.assertEqual(code, status, text)
            self.assertRegex(text, message)
        if not legitimate and not opts.get("guard"):
            self.assertEqual(dump(self.db), before, "the phone book changed:\n" + text)
        check = subprocess.run([TOOL, "check", self.db], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        allowed = DISCOVERY if opts.get("discovery") else set()
        for r in self.book.requests():
            path = r["path"].split("?")[0]
            self.assertTrue(path.startswith(BOOK) or path in allowed, r)
            self.assertNotIn("X-Injected", r["headers"])
        if "then" in opts:
            opts["then"](self)
        if opts.get("elsewhere"):
            self.assertTrue(self.elsewhere.requests())
        else:
            self.assertEqual(self.elsewhere.requests(), [], "a request to another origin")

    def install_discovery(self, opts):
        """The discovery's answers a scenario asks for: the root redirected within the
        server, or the address book home named on another origin."""
        if opts.get("redirect_root"):
            self.book.hook = lambda req: (301, {"Location": "/start/"}, b"") \
                if req.method == "PROPFIND" and req.path == "/" else None
            normal = self.book.propfind

            def propfind(req):
                if req.path == "/start/":
                    return 207, {}, multistatus(response("/start/", (
                        "<d:current-user-principal><d:href>%s</d:href>"
                        "</d:current-user-principal>" % PRINCIPAL)))
                return normal(req)
            self.book.propfind = propfind
        home = opts.get("home")
        if opts.get("home_elsewhere"):
            home = self.elsewhere.origin + HOME
        if home:
            normal_home = self.book.propfind

            def propfind_home(req):
                if req.path == PRINCIPAL:
                    return 207, {}, multistatus(response(PRINCIPAL, (
                        "<c:addressbook-home-set><d:href>%s</d:href></c:addressbook-home-set>"
                        % home)))
                return normal_home(req)
            self.book.propfind = propfind_home


def ss_loopback_localhost():
    import socket
    try:
        infos = socket.getaddrinfo("localhost", None)
    except OSError:
        return False
    return all(i[4][0].startswith("127.") or i[4][0] == "::1" for i in infos)


def make_test(name):
    return lambda self: self.scenario(name)


for _name in SCENARIOS:
    setattr(Hostile, "test_" + _name, make_test(_name))


def main():
    global TOOL
    TOOL = sys.argv[1]
    names = ["Hostile.test_" + n if not n.startswith("Hostile.") else n for n in sys.argv[2:]]
    program = unittest.main(argv=[sys.argv[0]] + names, verbosity=2, exit=False)
    print("\n%-58s %6s %8s %9s  %s" % ("scenario", "status", "seconds", "peak MiB", "last line"))
    for name, code, took, peak, line in TABLE:
        print("%-58s %6d %8.2f %9.1f  %s" % (name, code, took, peak, line[:110]))
    sys.exit(not program.result.wasSuccessful())


if __name__ == "__main__":
    main()
