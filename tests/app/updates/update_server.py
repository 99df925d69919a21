#!/usr/bin/python3
"""A small update server for the tests, on 127.0.0.1.

Answers each path from a routes file that the test may rewrite between requests:
  {"/latest.json": {"status": 200, "body": "...", "headers": {...}},
   "/pkg.tar.gz": {"status": 200, "body_file": "/tmp/.../pkg.tar.gz"},
   "/stalled": {"status": 200, "body_file": "...", "stall_after": 100},
   "/trickled": {"status": 200, "body_file": "...", "trickle": 0.05},   # a byte each 0.05 s
   "/held": {"status": 200, "body_file": "...", "wait_for_file": "/tmp/.../go"},
   "/moved": {"status": 302, "location": "http://..."},
   "/slow.json": {"status": 200, "body": "...", "delay": 0.5}}
Unknown paths answer 404. Every request is appended to the log file as one JSON line with its
path and headers. Prints the port it listens on, then serves until its standard input ends: the
test holds the other end, so the server goes with the test however the test ends.
"""
import argparse
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

log_lock = threading.Lock()


def make_handler(routes_path, log_path):
    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            with log_lock, open(log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers),
                                      "time": time.monotonic()}) + "\n")
            with open(routes_path, encoding="utf-8") as f:
                routes = json.load(f)
            route = routes.get(self.path)
            if route is None:
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            time.sleep(route.get("delay", 0))
            if "wait_for_file" in route:
                while not os.path.exists(route["wait_for_file"]):
                    time.sleep(0.02)
            body = b""
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            elif "body" in route:
                body = route["body"].encode("utf-8")
            status = route.get("status", 200)
            self.send_response(status)
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if "location" in route:
                self.send_header("Location", route["location"])
            if status != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status == 204:
                return
            trickle = route.get("trickle")
            if trickle is not None:
                try:
                    for i in range(len(body)):
                        self.wfile.write(body[i:i + 1])
                        self.wfile.flush()
                        time.sleep(trickle)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the client gave up, as it should
                return
            stall_after = route.get("stall_after")
            if stall_after is not None:
                self.wfile.write(body[:stall_after])
                self.wfile.flush()
                time.sleep(3600)
                return
            self.wfile.write(body)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.routes, args.log))
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    sys.exit(main())
