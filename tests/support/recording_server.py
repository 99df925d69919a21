#!/usr/bin/python3
"""A small HTTP server for the window tests, listening on 127.0.0.1 only.

    recording_server.py --root DIR [--ports N] [--hold-login SECONDS]

Listens on N free ports (two origins when N is 2) and prints {"ports": [...]} as its first
line. Then every request it receives is printed as one JSON line: port, method, path, headers
and body. It serves the files of DIR ("/dashboard" finds "dashboard.html"), and:

    /report?...       204, so that pages can report what they see
    /redirect?to=URL  302 to URL
    /login            204, after SECONDS when --hold-login is given
    ...?delay=MS      any page, answered MS milliseconds late

It stops when its standard input closes, so it never outlives the test that started it.
"""
import argparse
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

output_lock = threading.Lock()


def emit(record):
    with output_lock:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def make_handler(root, hold_login):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *args):
            pass

        def record(self, body=""):
            emit({
                "port": self.server.server_address[1],
                "method": self.command,
                "path": self.path,
                "headers": {k: v for k, v in self.headers.items()},
                "body": body,
            })

        def answer(self, status, body=b"", content_type="text/plain", extra=None):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            for name, value in (extra or {}).items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.record()
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            time.sleep(float(query.get("delay", ["0"])[0]) / 1000)
            if url.path == "/report":
                return self.answer(204)
            if url.path == "/redirect":
                return self.answer(302, extra={"Location": query.get("to", ["/"])[0]})
            if url.path == "/login":
                time.sleep(hold_login)
                return self.answer(204)
            name = url.path.lstrip("/") or "index.html"
            for candidate in (name, name + ".html"):
                path = os.path.realpath(os.path.join(root, candidate))
                if path.startswith(root + os.sep) and os.path.isfile(path):
                    with open(path, "rb") as page:
                        return self.answer(200, page.read(), "text/html; charset=utf-8")
            return self.answer(404)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            self.record(self.rfile.read(length).decode("utf-8", "replace"))
            self.answer(200, b"<!doctype html><p>posted</p>", "text/html; charset=utf-8")

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--ports", type=int, default=1)
    parser.add_argument("--hold-login", type=float, default=0)
    options = parser.parse_args()
    handler = make_handler(os.path.realpath(options.root), options.hold_login)
    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
               for _ in range(options.ports)]
    for server in servers:
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    emit({"ports": [server.server_address[1] for server in servers]})
    sys.stdin.read()


if __name__ == "__main__":
    main()
