"""Local HTTP servers for the tests, on 127.0.0.1 only."""
import errno
import http.server
import socketserver
import threading
import time

# Another test run on this machine may hold a fixed port for a while (without a private network,
# see private-desktop): a server waits this long for it.
PORT_PATIENCE_SECONDS = 180


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(host, port, handler):
    """Serves `handler` on host:port (port 0: a free one, see `server_address`) from a thread of
    its own; stop it with `shutdown()` and `server_close()`."""
    deadline = time.monotonic() + PORT_PATIENCE_SECONDS
    while True:
        try:
            server = Server((host, port), handler)
            break
        except OSError as error:
            if error.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(1)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server
