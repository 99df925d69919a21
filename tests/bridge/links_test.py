#!/usr/bin/python3
"""Outside links, navigations and permissions in the real program, under a virtual display.

Runs the built `zelvar` with ZELVAR_URL pointing at a local server on http://localhost:3100 (the
development origin the permissions grant). Its pages click links, open windows, load frames and
post forms towards a second origin, and report what they saw to their server. The system opener
is real (GIO's default application for the scheme); the test's own HOME makes a small recorder
program the default application for http, https, mailto and tel, so every address handed to the
opener is written to a file instead of starting a browser.

    links_test.py <path to zelvar>
"""
import http.server
import json
import os
import sys
import tempfile
import threading
import unittest

from zelvar_testing.programs import Program, desktop_home, read_lines
from zelvar_testing.servers import serve
from zelvar_testing.waiting import wait_for
from zelvar_testing.desktop import NotificationServer
from zelvar_testing.waiting import wait_until

ZELVAR = None
WATCHDOG_SECONDS = 120


class Recorder:
    """What the two servers received: reports posted by pages and every request line."""

    def __init__(self):
        self.lock = threading.Lock()
        self.reports = {}
        self.requests = []

    def add_report(self, name, value):
        with self.lock:
            self.reports.setdefault(name, []).append(value)

    def add_request(self, line):
        with self.lock:
            self.requests.append(line)

    def report(self, name):
        with self.lock:
            return self.reports[name][-1] if name in self.reports else None

    def wait_for(self, name, seconds=WATCHDOG_SECONDS):
        if not wait_for(lambda: name in self.reports, seconds):
            raise AssertionError(
                f"no report '{name}' within {seconds} s; got {sorted(self.reports)}")
        return self.report(name)


HELPERS = """<script>
function report(name, value) {
  return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) });
}
function settle(promise) {
  return promise.then(function (v) { return { ok: true, value: v }; },
                      function (e) { return { ok: false, value: e }; });
}
function loaded() {
  return document.readyState === "complete" ? Promise.resolve()
      : new Promise(function (done) { addEventListener("load", done); });
}
// Resolves once the default application has been handed `address` (the server reads its record):
// the next navigation may go, this one was decided. A navigation that starts loading cancels the
// page's requests in flight: such a question is asked again.
async function opened(address) {
  for (;;) {
    try {
      var answer = await fetch("/opened", { cache: "no-store" });
      if ((await answer.json()).indexOf(address) >= 0) return;
    } catch (cancelled) {
    }
    await new Promise(function (done) { setTimeout(done, 50); });
  }
}
</script>"""

# "@OTHER@" is the second origin, http://127.0.0.1:<port>.
PAGES = {
    "/login": "<p>login</p>",
    "/dashboard": """
<a id="cross" href="@OTHER@/outside?x=1#frag">autre site</a>
<a id="mail" href="mailto:someone@example.org">mail</a>
<a id="js" href="javascript:report('javascript-ran', true)">js</a>
<a id="data" href="data:text/html,hello">data</a>
<a id="same" href="/same">même site</a>
<form id="form" method="post" action="@OTHER@/form"><input name="a" value="1"></form>
<iframe src="mailto:frame@example.org"></iframe>
<object data="@OTHER@/object" type="text/html"></object>
<iframe src="/wander"></iframe>
<script>
// The wandering frame says when it has reported: leaving the page earlier would cancel it.
var wandered = new Promise(function (done) {
  addEventListener("message", function (event) { if (event.data === "wandered") done(); });
});
(async function () {
  await loaded();
  document.getElementById("cross").click();
  document.getElementById("mail").click();
  document.getElementById("js").click();
  document.getElementById("data").click();
  var refused = await settle(window.__ZELVAR__.core.invoke("open_external", { url: "data:text/html,hello" }));
  var crossOpen = window.open("@OTHER@/popup");
  var sameOpen = window.open("/same-popup");
  var frame = document.createElement("iframe");
  frame.src = "@OTHER@/frame";
  document.body.appendChild(frame);
  await opened("@OTHER@/outside?x=1#frag");
  await opened("mailto:someone@example.org");
  await opened("@OTHER@/popup");
  report("dashboard", {
    location: location.href,
    dataRefused: refused,
    crossOpenIsNull: crossOpen === null,
    sameOpenIsNull: sameOpen === null,
    server: window.__ZELVAR_SERVER__
  });
  document.getElementById("form").submit();
  await opened("@OTHER@/form");
  location.href = "@OTHER@/assigned";
  await opened("@OTHER@/assigned");
  // The top frame's own navigation to a mail address still reaches the default application.
  location.href = "mailto:top@example.org";
  await opened("mailto:top@example.org");
  // Sent before leaving: a navigation cancels a report still in flight.
  await report("still-on-dashboard", location.href);
  await wandered;
  document.getElementById("same").click();
})();
</script>""",
    # A frame on the server's own origin that tries, on its own, to leave for a mail address
    # and for the other origin.
    "/wander": """
<script>
function pause(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
(async function () {
  await pause(100);
  location.href = "mailto:wander@example.org";
  await pause(200);
  location.href = "@OTHER@/wandered";
  await pause(200);
  await report("wandered", location.href);
  parent.postMessage("wandered", "*");
})();
</script>""",
    "/same": """
<script>
(async function () {
  await report("same", location.href);
  await loaded();
  location.href = "/redirect";
  await opened("@OTHER@/redirected");
  report("after-redirect", location.href);
})();
</script>""",
    "/commands": """
<script>
(async function () {
  var call = window.__ZELVAR__.core.invoke;
  report("commands", {
    set_unread: await settle(call("set_unread", { count: 2 })),
    notify: await settle(call("notify", { title: "t", body: "b" })),
    open_external: await settle(call("open_external", { url: "https://example.org/" })),
    server_url: await settle(call("server_url", {})),
    opener: await settle(call("opener.open_url", { url: "https://example.org/" })),
    server: window.__ZELVAR_SERVER__
  });
})();
</script>""",
}


def make_handler(recorder, other_origin, dashboard="/dashboard", opened_file=None):
    """Serves PAGES; /opened answers the addresses handed to the default application so far."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            recorder.add_request(f"GET {self.path}")
            path = self.path.split("?", 1)[0]
            if path == "/opened":
                data = json.dumps(read_lines(opened_file) if opened_file else []).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(data)
                return
            if path == "/redirect":
                self.send_response(302)
                self.send_header("Location", f"{other_origin}/redirected")
                self.end_headers()
                return
            if path == "/dashboard" and dashboard != "/dashboard":
                path = dashboard
            body = PAGES.get(path)
            if body is None:
                self.send_response(404)
                self.end_headers()
                return
            data = (HELPERS + body.replace("@OTHER@", other_origin)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length)
            recorder.add_request(f"POST {self.path}")
            if self.path == "/report":
                message = json.loads(body)
                recorder.add_report(message["name"], message["value"])
            self.send_response(204)
            self.end_headers()

    return Handler


class OutsideLinks(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelvar-links-")
        self.recorded, self.env = desktop_home(self.root)
        self.main = Recorder()
        self.other = Recorder()
        self.other_server = serve("127.0.0.1", 0, make_handler(self.other, "unused"))
        other_origin = f"http://127.0.0.1:{self.other_server.server_address[1]}"
        self.other_origin = other_origin
        self.main_server = serve("127.0.0.1", 3100, make_handler(self.main, other_origin, opened_file=self.recorded))

    def tearDown(self):
        self.main_server.shutdown()
        self.main_server.server_close()
        self.other_server.shutdown()
        self.other_server.server_close()

    def launch(self, server_url):
        env = dict(os.environ)
        env.update(self.env)
        env["ZELVAR_URL"] = server_url
        return Program(ZELVAR, [], env)

    def wait_for_opened(self, expected):
        if not wait_for(lambda: expected <= set(read_lines(self.recorded)), WATCHDOG_SECONDS):
            self.fail(f"opener got {read_lines(self.recorded)}, expected {sorted(expected)}")

    def test_other_origins_go_to_the_default_applications_and_the_window_stays(self):
        run = self.launch("http://localhost:3100")
        try:
            dashboard = self.main.wait_for("dashboard")
            self.assertEqual(dashboard["location"], "http://localhost:3100/dashboard")
            self.assertEqual(dashboard["server"], "http://localhost:3100")
            self.assertEqual(dashboard["dataRefused"], {"ok": False, "value": "adresse refusée"})
            self.assertTrue(dashboard["crossOpenIsNull"])
            self.assertTrue(dashboard["sameOpenIsNull"])
            self.assertEqual(self.main.wait_for("javascript-ran"), True)
            # The frame on the server's origin stayed where it was.
            self.assertEqual(self.main.wait_for("wandered"), "http://localhost:3100/wander")
            self.assertEqual(self.main.wait_for("still-on-dashboard"),
                             "http://localhost:3100/dashboard")
            self.assertEqual(self.main.wait_for("same"), "http://localhost:3100/same")
            self.assertEqual(self.main.wait_for("after-redirect"), "http://localhost:3100/same")
            o = self.other_origin
            # The top frame's own navigations and the clicks reach the default applications;
            # the last of them comes after every frame has tried.
            self.wait_for_opened({
                f"{o}/outside?x=1#frag",
                "mailto:someone@example.org",
                f"{o}/popup",
                f"{o}/form",
                f"{o}/assigned",
                "mailto:top@example.org",
                f"{o}/redirected",
            })
        finally:
            run.stop()
        opened = read_lines(self.recorded)
        # Frames launch nothing: neither one loaded from another origin or a mail address, nor
        # one on the server's origin that navigates itself there.
        for address in (f"{self.other_origin}/frame", f"{self.other_origin}/object",
                        "mailto:frame@example.org", "mailto:wander@example.org",
                        f"{self.other_origin}/wandered"):
            self.assertNotIn(address, opened)
        self.assertFalse([a for a in opened if a.startswith("data:") or "javascript" in a], opened)
        self.assertNotIn(f"{self.other_origin}/same-popup", opened)
        # Nothing was fetched from the other origin: every navigation there was cancelled first.
        self.assertEqual(self.other.requests, [])
        self.assertIn("GET /redirect", self.main.requests)

    def test_a_server_without_grants_gets_the_acl_error_for_every_command(self):
        self.main_server.shutdown()
        self.main_server.server_close()
        self.main_server = serve("127.0.0.1", 3100,
                                 make_handler(self.main, self.other_origin, "/commands",
                                              opened_file=self.recorded))
        # The same server, named by its numeric address: an origin that no grant names.
        run = self.launch("http://127.0.0.1:3100")
        try:
            commands = self.main.wait_for("commands")
        finally:
            run.stop()
        self.assertEqual(commands.pop("server"), "http://127.0.0.1:3100")
        for name, answer in commands.items():
            command = "opener.open_url" if name == "opener" else name
            self.assertEqual(answer, {"ok": False, "value": f"Command {command} not allowed by ACL"})
        self.assertEqual(read_lines(self.recorded), [])

    def test_the_development_origin_may_call_its_three_commands_but_not_server_url(self):
        self.main_server.shutdown()
        self.main_server.server_close()
        self.main_server = serve("127.0.0.1", 3100,
                                 make_handler(self.main, self.other_origin, "/commands",
                                              opened_file=self.recorded))
        notifications = NotificationServer()
        run = self.launch("http://localhost:3100")
        try:
            # The notification server answers while the test waits (it runs on this thread).
            wait_until(lambda: "commands" in self.main.reports, WATCHDOG_SECONDS, "the commands")
            commands = self.main.wait_for("commands")
            self.wait_for_opened({"https://example.org/"})
        finally:
            run.stop()
            notifications.stop()
        self.assertEqual(commands["set_unread"], {"ok": True, "value": None})
        self.assertEqual(commands["open_external"], {"ok": True, "value": None})
        self.assertEqual(commands["server_url"],
                         {"ok": False, "value": "Command server_url not allowed by ACL"})
        self.assertEqual(commands["opener"],
                         {"ok": False, "value": "Command opener.open_url not allowed by ACL"})
        self.assertEqual(commands["notify"], {"ok": True, "value": None})
        self.assertEqual(len(notifications.received), 1)
        notification = notifications.received[0].unpack()
        self.assertEqual((notification[0], notification[3], notification[4]), ("Zelvar", "t", "b"))


if __name__ == "__main__":
    ZELVAR = sys.argv.pop(1)
    unittest.main(verbosity=2)
