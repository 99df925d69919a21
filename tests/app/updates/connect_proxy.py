#!/usr/bin/python3
"""A small HTTP proxy for the tests, on 127.0.0.1, that only tunnels (CONNECT).

Each tunnel that ends is appended to the log file as one JSON line:
  {"connect": "127.0.0.1:8443", "sent": <bytes client to server>, "received": <bytes back>}
Any other request is answered 405 and logged as {"refused": "<request line>"}. Prints the port
it listens on, then serves until its standard input ends (the test holds the other end).
"""
import argparse
import json
import socket
import socketserver
import sys
import threading

log_lock = threading.Lock()


def relay(source, target, counter):
    """Copies one direction until its end, then lets the other side see the end too."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            target.sendall(data)
            counter[0] += len(data)
    except OSError:
        pass
    finally:
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def make_handler(log_path):
    def log(entry):
        with log_lock, open(log_path, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            head = b""
            while b"\r\n\r\n" not in head:
                data = self.request.recv(4096)
                if not data:
                    return
                head += data
            request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
            parts = request_line.split()
            if len(parts) != 3 or parts[0] != "CONNECT":
                self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                log({"refused": request_line})
                return
            host, port = parts[1].rsplit(":", 1)
            try:
                upstream = socket.create_connection((host, int(port)))
            except OSError:
                self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                log({"connect": parts[1], "failed": True})
                return
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            early = head.split(b"\r\n\r\n", 1)[1]
            sent, received = [len(early)], [0]
            if early:
                upstream.sendall(early)
            back = threading.Thread(target=relay, args=(upstream, self.request, received))
            back.start()
            relay(self.request, upstream, sent)
            back.join()
            upstream.close()
            log({"connect": parts[1], "sent": sent[0], "received": received[0]})

    return Handler


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), make_handler(args.log))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    sys.exit(main())
