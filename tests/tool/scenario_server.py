"""A small CardDAV server of the tests' own, on 127.0.0.1, that answers like a normal one until
a scenario makes it misbehave. One address book in memory at BOOK, a principal and a home for
discovery, Basic authentication. It logs every request (method, path, whether the password
came with it, the header lines) and reads at most MAX_BODY bytes of one request."""

import base64
import html
import http.server
import re
import threading
import time
import urllib.parse

USER = "alice"
PASSWORD = "s3cret-Pässwörd"
BOOK = "/dav/book/"
HOME = "/dav/"
PRINCIPAL = "/dav/principal/"
MAX_BODY = 16 << 20

HEAD = '<?xml version="1.0" encoding="utf-8"?>\n'
NS = 'xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"'


def escape(text):
    return html.escape(text, quote=False)


def response(href, props="", status="HTTP/1.1 200 OK"):
    """One <d:response>; `props` is the XML inside <d:prop>, None for a bare status."""
    if props is None:
        return "<d:response><d:href>%s</d:href><d:status>%s</d:status></d:response>" % (
            href, status)
    return ("<d:response><d:href>%s</d:href><d:propstat><d:prop>%s</d:prop>"
            "<d:status>%s</d:status></d:propstat></d:response>" % (href, props, status))


def multistatus(inner):
    return (HEAD + "<d:multistatus %s>%s</d:multistatus>" % (NS, inner)).encode("utf-8")


def etag_prop(etag):
    return "<d:getetag>%s</d:getetag>" % escape(etag)


class Request:
    def __init__(self, method, path, headers, body):
        self.method, self.path, self.headers, self.body = method, path, headers, body
        self.text = body.decode("utf-8", "replace")

    def kind(self):
        """What the request asks, as a scenario names it."""
        if self.method == "REPORT":
            return "multiget" if "addressbook-multiget" in self.text else "sync-collection"
        return self.method


class Server:
    """`hook(request)` may return an answer to send instead of the normal one: (status,
    headers, body) or a function of the handler that writes what it likes; `after(request,
    answer)` may change the normal answer. `lie_on_put` answers PUTs 201 and keeps nothing."""

    def __init__(self, password=True):
        self.cards = {}  # name -> (etag, text)
        self.serial = 0
        self.password = password
        # Takes new cards in bulk (as Cyrus does): a POST of many cards to the book, each
        # stored under a name of the server's own; `refuse_in_bulk(text)` refuses a card there
        # (and, as Cyrus does, every card after it in the same POST) and `refuse_put(text)`
        # one sent by PUT, with the reason Cyrus gives.
        self.bulk = False
        self.refuse_in_bulk = None
        self.refuse_put = None
        self.hook = None
        self.after = None
        self.log = []
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = 30

            def log_message(self, *args):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length > MAX_BODY:
                    self.close_connection = True
                    return
                body = self.rfile.read(length) if length else b""
                given = self.headers.get("Authorization") or ""
                with server.lock:
                    server.log.append({"method": self.command, "path": self.path,
                                       "password": bool(given), "headers": str(self.headers)})
                req = Request(self.command, urllib.parse.urlsplit(self.path).path,
                              self.headers, body)
                if server.password and given != server.authorization():
                    return self.send(401, {"WWW-Authenticate": 'Basic realm="test"'}, b"")
                answer = server.hook(req) if server.hook else None
                if answer is None:
                    with server.lock:
                        answer = server.answer(req)
                    if server.after:
                        answer = server.after(req, answer)
                if callable(answer):
                    answer(self)
                    self.close_connection = True
                else:
                    self.send(*answer)

            def send(self, status, headers, body):
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                if "Content-Length" not in headers:
                    self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_PUT = do_POST = do_DELETE = do_PROPFIND = do_REPORT = do_OPTIONS = \
                handle_any

        class Quiet(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass  # the tool gave up on an answer

        self.httpd = Quiet(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.origin = "http://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    @staticmethod
    def authorization():
        return "Basic " + base64.b64encode((USER + ":" + PASSWORD).encode()).decode()

    def requests(self):
        with self.lock:
            return list(self.log)

    def token(self):
        return "http://scenario.invalid/token/%d" % self.serial

    def put_card(self, name, text):
        with self.lock:
            self.serial += 1
            self.cards[name] = ('"%d"' % self.serial, text)

    # The normal answers.

    def answer(self, req):
        if req.method == "PROPFIND":
            return self.propfind(req)
        if req.method == "REPORT" and req.path == BOOK:
            if req.kind() == "multiget":
                return self.multiget(req)
            return self.sync_collection(req)
        if req.method == "PUT" and req.path.startswith(BOOK):
            return self.put(req)
        if req.method == "POST" and req.path == BOOK and self.bulk:
            return self.post(req)
        if req.method == "DELETE" and req.path.startswith(BOOK):
            return self.delete(req)
        if req.method == "GET" and req.path.startswith(BOOK):
            name = req.path[len(BOOK):]
            if name in self.cards:
                return 200, {"ETag": self.cards[name][0]}, self.cards[name][1].encode()
        return 404, {}, b""

    def book_entry(self):
        methods = "".join('<d:supported-method name="%s"/>' % m for m in (
            ["GET", "PUT", "DELETE", "PROPFIND", "REPORT"] + (["POST"] if self.bulk else [])))
        return response(BOOK, "<d:resourcetype><d:collection/><c:addressbook/></d:resourcetype>"
                        "<d:displayname>Contacts</d:displayname>"
                        "<d:supported-method-set>%s</d:supported-method-set>" % methods)

    def card_entries(self):
        return "".join(response(BOOK + n, etag_prop(e) + "<d:resourcetype/>")
                       for n, (e, _) in sorted(self.cards.items()))

    def propfind(self, req):
        depth = req.headers.get("Depth", "0")
        if req.path == BOOK:
            return 207, {}, multistatus(self.book_entry() +
                                        (self.card_entries() if depth == "1" else ""))
        if req.path in ("/", "/.well-known/carddav"):
            return 207, {}, multistatus(response(req.path, (
                "<d:current-user-principal><d:href>%s</d:href></d:current-user-principal>"
                % PRINCIPAL)))
        if req.path == PRINCIPAL:
            return 207, {}, multistatus(response(PRINCIPAL, (
                "<c:addressbook-home-set><d:href>%s</d:href></c:addressbook-home-set>" % HOME)))
        if req.path == HOME:
            home = response(HOME, "<d:resourcetype><d:collection/></d:resourcetype>")
            return 207, {}, multistatus(home + (self.book_entry() if depth == "1" else ""))
        return 404, {}, b""

    def sync_collection(self, req):
        token = re.search(r"<d:sync-token>(.*?)</d:sync-token>", req.text, re.S)
        token = html.unescape(token.group(1)) if token else ""
        if token and token != self.token():
            return 403, {}, multistatus("")  # the tool then asks for everything
        entries = "" if token else "".join(
            response(BOOK + n, etag_prop(e)) for n, (e, _) in sorted(self.cards.items()))
        return 207, {}, multistatus(entries + "<d:sync-token>%s</d:sync-token>"
                                    % escape(self.token()))

    def multiget(self, req):
        out = []
        for href in re.findall(r"<d:href>(.*?)</d:href>", req.text, re.S):
            name = html.unescape(href)[len(BOOK):]
            if name not in self.cards:
                name = urllib.parse.unquote(name)
            if name in self.cards:
                e, text = self.cards[name]
                out.append(response(BOOK + name, etag_prop(e) +
                                    "<c:address-data>%s</c:address-data>" % escape(text)))
            else:
                out.append(response(html.unescape(href), None, "HTTP/1.1 404 Not Found"))
        return 207, {}, multistatus("".join(out))

    def post(self, req):
        out, refused = [], False
        for text in re.findall(r"BEGIN:VCARD\r\n.*?END:VCARD\r\n", req.text, re.S):
            uid = re.search(r"^UID:(.*?)\r$", text, re.M).group(1)
            refused = refused or bool(self.refuse_in_bulk and self.refuse_in_bulk(text))
            if refused:
                out.append("<d:response><d:href/><d:status>HTTP/1.1 403 Forbidden</d:status>"
                           "<d:error><c:valid-address-data/><d:responsedescription>Failed "
                           "restriction checks</d:responsedescription><cs:uid>%s</cs:uid>"
                           "</d:error></d:response>" % escape(uid))
                continue
            self.serial += 1
            name = "bulk%d.vcf" % self.serial
            self.cards[name] = ('"%d"' % self.serial, text)
            out.append(response(BOOK + name, "<d:getetag>%d</d:getetag><cs:uid>%s</cs:uid>" % (
                self.serial, escape(uid))))
        return 207, {}, multistatus("".join(out)).replace(
            b"<d:multistatus ", b'<d:multistatus xmlns:cs="http://calendarserver.org/ns/" ')

    def put(self, req):
        if self.refuse_put and self.refuse_put(req.text):
            return 403, {"Content-Type": "application/xml"}, (
                HEAD + '<d:error %s><c:valid-address-data/><d:responsedescription>Failed '
                'restriction checks</d:responsedescription></d:error>' % NS).encode()
        name = req.path[len(BOOK):]
        have = self.cards.get(name)
        if req.headers.get("If-None-Match") == "*" and have:
            return 412, {}, b""
        if req.headers.get("If-Match") and (not have or have[0] != req.headers["If-Match"]):
            return 412, {}, b""
        self.serial += 1
        etag = '"%d"' % self.serial
        self.cards[name] = (etag, req.body.decode("utf-8"))
        return (204 if have else 201), {"ETag": etag}, b""

    def delete(self, req):
        name = req.path[len(BOOK):]
        have = self.cards.get(name)
        if not have:
            return 404, {}, b""
        if req.headers.get("If-Match") and have[0] != req.headers["If-Match"]:
            return 412, {}, b""
        self.serial += 1
        del self.cards[name]
        return 204, {}, b""


# Answers that misbehave at the transport level: functions of the request handler.

def endless(handler, chunk=b"<d:x>" + b"a" * 65536 + b"</d:x>"):
    """A 207 that never ends (chunked, no length), until the tool hangs up."""
    handler.send_response(207)
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    handler.wfile.write(b"%x\r\n%s\r\n" % (len(HEAD), HEAD.encode()))
    try:
        for _ in range(1 << 20):
            handler.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
    except OSError:
        pass


def claims_gigabytes(handler):
    handler.send_response(207)
    handler.send_header("Content-Length", str(8 << 30))
    handler.end_headers()
    try:
        handler.wfile.write(HEAD.encode())
        time.sleep(20)
    except OSError:
        pass


def stalls(handler):
    """Headers, then silence."""
    handler.send_response(207)
    handler.send_header("Content-Length", "1000")
    handler.end_headers()
    handler.wfile.flush()
    time.sleep(20)


def trickles(handler):
    """A byte now and then, for ever."""
    handler.send_response(207)
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()
    try:
        for _ in range(200):
            handler.wfile.write(b"1\r\n \r\n")
            handler.wfile.flush()
            time.sleep(0.2)
    except OSError:
        pass


def endless_headers(handler):
    handler.send_response(207)
    try:
        for i in range(1 << 20):
            handler.send_header("X-Filler-%d" % i, "f" * 1000)
            if i % 100 == 0:
                handler.flush_headers()
    except OSError:
        pass


def raw(status_line_and_headers, body=b""):
    """An answer written as raw bytes (header lines the http.server would refuse)."""
    def write(handler):
        handler.wfile.write(status_line_and_headers + b"Content-Length: %d\r\n\r\n" % len(body)
                            + body)
    return write
