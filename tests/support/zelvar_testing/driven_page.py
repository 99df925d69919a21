"""A page the test drives, served by a local HTTP server (the stand-in for the hosted
application on http://localhost:3100 by default).

The page runs DRIVER, a script that asks GET /next for a piece of script to run, runs it as the
body of an async function and posts its answer to POST /answer; pages may also post what they
see to POST /report. The test queues script with `send` (no answer awaited) or `run` (waits for
the answer), or has the page call the bridge with `call`. Everything else a page asks for is
answered by the test's `respond(request, path)`, which the server tells apart from its own
routes; it replies through `request.reply`."""
import json
import threading
import http.server

from .servers import serve
from .waiting import WAIT_SECONDS, wait_until

# Runs the queued scripts, one at a time, for as long as the page lives. A script's result is
# posted as {ok: true, value}; what it throws or rejects with as {ok: false, value}, an Error as
# its text (a bridge call rejects with the program's own error value, which stays as it is).
DRIVER = """
(async function () {
  for (;;) {
    var next = await fetch("/next", { cache: "no-store" }).catch(function () { return null; });
    if (!next || next.status !== 200) {
      await new Promise(function (done) { setTimeout(done, 50); });
      continue;
    }
    var command = await next.json(), answer;
    try {
      answer = { ok: true,
                 value: await (new Function("return (async function () {" + command.code + "})()"))() };
    } catch (error) {
      answer = { ok: false, value: error instanceof Error ? String(error) : error };
    }
    await fetch("/answer", { method: "POST", body: JSON.stringify({ id: command.id, answer: answer }) })
        .catch(function () {});
  }
})();
"""

# How a page reports what it sees: report(name, value) posts {name, value} to /report.
REPORT = """
function report(name, value) {
  return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) });
}
"""


def bridge_call(name, args):
    """The script that calls the program's bridge and answers with what it gives."""
    return "return await window.__ZELVAR__.core.invoke(%s, %s);" % (json.dumps(name),
                                                                    json.dumps(args))


class DrivenPageServer:
    """The server of a driven page on host:port. `respond(request, path)` answers every GET but
    /next; without it they all get an empty page. GET requests other than /next are recorded
    with their headers."""

    def __init__(self, respond=None, host="127.0.0.1", port=3100):
        self.lock = threading.Lock()
        self.requests = []   # (path, headers)
        self.reports = []    # the bodies posted to /report
        self.commands = []
        self.answers = {}
        self.next_id = 1
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def reply(self, status, body=b"", content_type="text/html; charset=utf-8",
                      headers=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the page went elsewhere, or away, before reading the answer

            def do_GET(self):
                path = self.path.split("?", 1)[0]
                if path == "/next":
                    with server.lock:
                        command = server.commands.pop(0) if server.commands else None
                    no_store = [("Cache-Control", "no-store")]
                    if command is None:
                        return self.reply(204, headers=no_store)
                    return self.reply(200, json.dumps(command).encode(), "application/json",
                                      no_store)
                with server.lock:
                    server.requests.append((path, dict(self.headers.items())))
                if respond is None:
                    return self.reply(200, b"<!doctype html><title>page</title>")
                respond(self, path)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                message = json.loads(body or b"null")
                with server.lock:
                    if self.path == "/answer":
                        server.answers[message["id"]] = message["answer"]
                    elif self.path == "/report":
                        server.reports.append(message)
                self.reply(204)

        self.http = serve(host, port, Handler)

    def stop(self):
        self.http.shutdown()
        self.http.server_close()

    def requested(self, path):
        with self.lock:
            return any(requested == path for requested, _ in self.requests)

    def requests_for(self, path):
        """The headers of each request for `path`, in order."""
        with self.lock:
            return [headers for requested, headers in self.requests if requested == path]

    def reported(self, name):
        """The values of the {name, value} reports named `name`, in order."""
        with self.lock:
            return [report["value"] for report in self.reports
                    if isinstance(report, dict) and report.get("name") == name]

    def last_report(self):
        with self.lock:
            return self.reports[-1] if self.reports else None

    def clear_reports(self):
        with self.lock:
            self.reports.clear()

    def send(self, code):
        """Has the page run `code` without waiting for its answer: a navigation or a download
        that it starts may cancel the answer on its way. Gives the command's id."""
        with self.lock:
            command_id = self.next_id
            self.next_id += 1
            self.commands.append({"id": command_id, "code": code})
        return command_id

    def run(self, code, seconds=WAIT_SECONDS):
        """Has the page run `code` and gives its answer, {ok, value}."""
        command_id = self.send(code)

        def answered():
            with self.lock:
                return self.answers.get(command_id)
        return wait_until(answered, seconds, "the page to run " + code)

    def call(self, name, args=None):
        """Has the page call the bridge command `name`; gives the answer, {ok, value}."""
        return self.run(bridge_call(name, args or {}))
