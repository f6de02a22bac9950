"""Real CardDAV servers for the sync tests: Debian's radicale, xandikos and Cyrus IMAP's
CardDAV, started on 127.0.0.1 with free ports and a temporary folder, each behind a small
loopback proxy that checks the password (xandikos has none of its own), counts requests and
can be told to fail in the ways a network or server fails. Nothing here reaches any other
address."""

import http.client
import http.server
import imaplib
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import base64

USER = "alice"
PASSWORD = "s3cret-Pässwörd"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if process.poll() is not None:
            raise RuntimeError("the server ended at start-up")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the server did not start within %d s" % seconds)


class Proxy:
    """Forwards to the server. `fault(method, path, headers, body)` may return
    (status, headers, body) to answer instead, "stall" to keep the connection silent, or None
    to forward; `after(method, path, status, body)` may rewrite the server's answer body.
    `strip_put_etag` answers PUTs without the server's ETag header, as servers that change
    the card they were sent may do."""

    def __init__(self, upstream_port, check_password):
        self.upstream_port = upstream_port
        self.check_password = check_password
        self.fault = None
        self.after = None
        self.strip_put_etag = False
        self.log = []
        self.lock = threading.Lock()
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def handle_any(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with proxy.lock:
                    proxy.log.append((self.command, self.path))
                if proxy.check_password and not proxy.authorized(self.command, self.headers):
                    return self.answer(401, {"WWW-Authenticate": proxy.challenge()}, b"")
                if proxy.fault:
                    canned = proxy.fault(self.command, self.path, self.headers, body)
                    if canned == "stall":
                        time.sleep(8)
                        self.close_connection = True
                        return
                    if canned == "drop":
                        self.close_connection = True
                        return
                    if canned:
                        return self.answer(*canned)
                conn = http.client.HTTPConnection("127.0.0.1", proxy.upstream_port, timeout=30)
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("host", "connection", "keep-alive")}
                conn.request(self.command, self.path, body=body, headers=headers)
                r = conn.getresponse()
                data = r.read()
                # Hop-by-hop headers are the proxy's own (Cyrus offers an upgrade to h2c).
                out = {k: v for k, v in r.getheaders()
                       if k.lower() not in ("connection", "keep-alive", "transfer-encoding",
                                            "content-length", "server", "date", "upgrade",
                                            "alt-svc")}
                conn.close()
                if proxy.strip_put_etag and self.command == "PUT":
                    out = {k: v for k, v in out.items() if k.lower() != "etag"}
                if proxy.after:
                    data = proxy.after(self.command, self.path, r.status, data)
                self.answer(r.status, out, data)

            def answer(self, status, headers, body):
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            do_GET = do_PUT = do_DELETE = do_PROPFIND = do_REPORT = do_MKCOL = handle_any
            do_OPTIONS = do_HEAD = do_POST = do_PROPPATCH = handle_any

        class Quiet(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a client killed in the middle of an answer

        self.server = Quiet(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    digest = False  # asks for Digest (RFC 7616, MD5, qop=auth) instead of Basic
    NONCE = "0123456789abcdef"

    def challenge(self):
        if self.digest:
            return 'Digest realm="test", nonce="%s", qop="auth", algorithm=MD5' % self.NONCE
        return 'Basic realm="test"'

    def authorized(self, method, headers):
        given = headers.get("Authorization") or ""
        if not self.digest:
            return given == "Basic " + base64.b64encode((USER + ":" + PASSWORD).encode()).decode()
        if not given.startswith("Digest "):
            return False
        import hashlib
        import re
        f = dict(re.findall(r'(\w+)="?([^",]*)"?', given[7:]))
        md5 = lambda t: hashlib.md5(t.encode()).hexdigest()
        ha1 = md5("%s:test:%s" % (USER, PASSWORD))
        ha2 = md5("%s:%s" % (method, f.get("uri", "")))
        expected = md5(":".join([ha1, self.NONCE, f.get("nc", ""), f.get("cnonce", ""),
                                 "auth", ha2]))
        return f.get("username") == USER and f.get("response") == expected

    def requests(self):
        with self.lock:
            return list(self.log)

    def reset(self):
        with self.lock:
            self.log.clear()
        self.fault = None
        self.after = None
        self.strip_put_etag = False

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Server:
    """One running server with a proxy in front; `url` is the proxy's, `direct` the
    server's own (the "phone" talks to it directly)."""

    kind = None

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="zorvek-dav-")
        self.port = free_port()
        self.process = None

    def start(self):
        self.spawn("w")
        try:
            wait_for_port(self.port, self.process)
            self.proxy = Proxy(self.port, self.kind == "xandikos")
            self.origin = "http://127.0.0.1:%d" % self.proxy.port
            self.direct = "http://127.0.0.1:%d" % self.port
            self.setup()
        except BaseException:
            self.stop()
            raise

    def spawn(self, mode):
        # The log is the child's own once started: our copy of the descriptor is closed. A
        # session of its own: the server's own children are stopped with it.
        with open(os.path.join(self.dir, "server.log"), mode) as log:
            self.process = subprocess.Popen(self.command(), cwd=self.dir,
                                            stdout=subprocess.DEVNULL, stderr=log,
                                            start_new_session=True)

    def stop(self):
        if getattr(self, "proxy", None):
            self.proxy.stop()
        self.end_process()
        shutil.rmtree(self.dir, ignore_errors=True)

    def end_process(self):
        if not self.process:
            return
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        # Children the server left (Cyrus's httpd keeps the listening socket) go too.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def restart(self):
        """The server stopped and started again on the same port and storage; the proxy
        stays (requests meanwhile find no server behind it)."""
        self.end_process()
        self.spawn("a")
        wait_for_port(self.port, self.process)

    def auth(self):
        if self.kind == "cyrus":
            return (USER.encode(), PASSWORD.encode())  # UTF-8, as the tool sends it
        return (USER, PASSWORD) if self.kind == "radicale" else None


class Radicale(Server):
    kind = "radicale"
    principal = "/alice/"

    def command(self):
        users = os.path.join(self.dir, "users")
        with open(users, "w") as f:
            f.write("%s:%s\n" % (USER, PASSWORD))
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write("[server]\nhosts = 127.0.0.1:%d\nmax_connections = 8\ntimeout = 10\n"
                    "[auth]\ntype = htpasswd\nhtpasswd_filename = %s\n"
                    "htpasswd_encryption = plain\n[storage]\nfilesystem_folder = %s\n"
                    "[logging]\nlevel = warning\n[web]\ntype = none\n"
                    % (self.port, users, os.path.join(self.dir, "storage")))
        return ["radicale", "--config", config]

    def setup(self):
        self.book = self.make_book("book", "Contacts")

    def make_book(self, name, display):
        import requests
        body = ('<?xml version="1.0" encoding="utf-8"?><d:mkcol xmlns:d="DAV:" '
                'xmlns:c="urn:ietf:params:xml:ns:carddav"><d:set><d:prop><d:resourcetype>'
                '<d:collection/><c:addressbook/></d:resourcetype><d:displayname>%s'
                '</d:displayname></d:prop></d:set></d:mkcol>' % display)
        r = requests.request("MKCOL", self.direct + "/alice/%s/" % name, data=body,
                             auth=self.auth(), timeout=10)
        assert r.status_code == 201, r.status_code
        return "/alice/%s/" % name


class Xandikos(Server):
    kind = "xandikos"
    principal = "/user/"

    def command(self):
        return ["xandikos", "-d", os.path.join(self.dir, "data"), "--defaults",
                "-l", "127.0.0.1", "-p", str(self.port)]

    def setup(self):
        self.book = "/user/contacts/addressbook/"

    def make_book(self, name, display):
        import requests
        body = ('<?xml version="1.0" encoding="utf-8"?><d:mkcol xmlns:d="DAV:" '
                'xmlns:c="urn:ietf:params:xml:ns:carddav"><d:set><d:prop><d:resourcetype>'
                '<d:collection/><c:addressbook/></d:resourcetype><d:displayname>%s'
                '</d:displayname></d:prop></d:set></d:mkcol>' % display)
        path = "/user/contacts/%s/" % name
        r = requests.request("MKCOL", self.direct + path, timeout=10)
        assert r.status_code == 201, r.status_code
        # Its MKCOL makes a plain collection; the properties are set afterwards.
        body = body.replace("d:mkcol", "d:propertyupdate")
        r = requests.request("PROPPATCH", self.direct + path, data=body, timeout=10,
                             headers={"Content-Type": "application/xml"})
        assert r.status_code == 207, r.status_code
        return path


MKCOL = ('<?xml version="1.0" encoding="utf-8"?><d:mkcol xmlns:d="DAV:" '
         'xmlns:c="urn:ietf:params:xml:ns:carddav"><d:set><d:prop><d:resourcetype>'
         '<d:collection/><c:addressbook/></d:resourcetype><d:displayname>%s'
         '</d:displayname></d:prop></d:set></d:mkcol>')


class Cyrus(Server):
    """Cyrus IMAP's httpd with its CardDAV module, under a master process of its own: its
    configuration, spool, databases and password file (sasldb) in the temporary folder. The
    user's INBOX is made by a first IMAP login; the address book "Default" by the first
    CardDAV request."""

    kind = "cyrus"
    principal = "/dav/addressbooks/user/%s/" % USER
    BIN = "/usr/lib/cyrus/bin"

    def command(self):
        conf = os.path.join(self.dir, "imapd.conf")
        if not os.path.exists(conf):
            self.configure(conf)
        return [os.path.join(self.BIN, "master"), "-C", conf, "-M",
                os.path.join(self.dir, "cyrus.conf"), "-p", os.path.join(self.dir, "master.pid"),
                "-D"]

    def configure(self, conf):
        d = self.dir
        for sub in ["conf/db", "conf/socket", "conf/proc", "conf/lock", "conf/sieve", "spool"]:
            os.makedirs(os.path.join(d, sub), exist_ok=True)
        # Its services refuse to run as root: as root they run as Debian's cyrus user.
        user = pwd.getpwuid(os.geteuid()).pw_name if os.geteuid() != 0 else "cyrus"
        # Not the HTTP port again: that one is free until the server binds it.
        self.imap_port = free_port()
        while self.imap_port == self.port:
            self.imap_port = free_port()
        sasldb = os.path.join(d, "sasldb2")
        with open(conf, "w") as f:
            f.write("\n".join([
                "configdirectory: %s/conf" % d, "proc_path: %s/conf/proc" % d,
                "mboxname_lockpath: %s/conf/lock" % d, "sievedir: %s/conf/sieve" % d,
                "lmtpsocket: %s/conf/socket/lmtp" % d, "idlesocket: %s/conf/socket/idle" % d,
                "notifysocket: %s/conf/socket/notify" % d, "defaultpartition: default",
                "partition-default: %s/spool" % d, "cyrus_user: %s" % user,
                "servername: 127.0.0.1", "httpmodules: carddav", "allowplaintext: yes",
                "sasl_pwcheck_method: auxprop", "sasl_auxprop_plugin: sasldb",
                "sasl_sasldb_path: %s" % sasldb, "sasl_mech_list: PLAIN",
                "autocreate_quota: 0", "httpallowcompress: no", ""]))
        with open(os.path.join(d, "cyrus.conf"), "w") as f:
            f.write('START {\n  recover cmd="ctl_cyrusdb -C %s -r"\n}\nSERVICES {\n'
                    '  imap cmd="imapd -C %s" listen="127.0.0.1:%d" prefork=0 maxchild=4\n'
                    '  http cmd="httpd -C %s" listen="127.0.0.1:%d" prefork=1 maxchild=16\n'
                    '}\nEVENTS {\n}\n' % (conf, conf, self.imap_port, conf, self.port))
        subprocess.run(["saslpasswd2", "-p", "-c", "-f", sasldb, "-u", "127.0.0.1", USER],
                       input=PASSWORD.encode(), check=True, timeout=20)
        if os.geteuid() == 0:
            subprocess.run(["chown", "-R", user, d], check=True)

    def setup(self):
        wait_for_port(self.imap_port, self.process)
        imap = imaplib.IMAP4("127.0.0.1", self.imap_port, timeout=10)
        try:
            imap.authenticate("PLAIN", lambda _: b"\0" + (USER + "\0" + PASSWORD).encode())
        finally:
            imap.logout()
        self.book = self.principal + "Default/"
        import requests
        r = requests.request("PROPFIND", self.direct + self.book, auth=self.auth(), timeout=10,
                             headers={"Depth": "0", "Content-Type": "application/xml"},
                             data='<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop>'
                                  '<d:resourcetype/></d:prop></d:propfind>')
        assert r.status_code == 207, (r.status_code, r.text)

    def make_book(self, name, display):
        import requests
        path = self.principal + name + "/"
        r = requests.request("MKCOL", self.direct + path, data=MKCOL % display,
                             auth=self.auth(), timeout=10,
                             headers={"Content-Type": "application/xml"})
        assert r.status_code == 201, (r.status_code, r.text)
        return path


SERVERS = {"radicale": Radicale, "xandikos": Xandikos, "cyrus": Cyrus}


def version(kind):
    package = {"cyrus": "cyrus-caldav"}.get(kind, kind)
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                         text=True)
    return out.stdout.strip()
