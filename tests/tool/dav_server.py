#!/usr/bin/python3
"""One Radicale on 127.0.0.1 (sync_servers.py's, behind its proxy) for a test written in
another language: prints "URL USER PASSWORD" on one line, then keeps the server until its
standard input closes, and stops it.

    dav_server.py"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sync_servers  # noqa: E402

server = sync_servers.Radicale()
server.start()
try:
    print(server.origin + server.book, sync_servers.USER, sync_servers.PASSWORD, flush=True)
    sys.stdin.read()
finally:
    server.stop()
