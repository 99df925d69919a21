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
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tray"))
from desktop_peers import NotificationServer, wait_until  # noqa: E402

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

    def wait_for(self, name, seconds=WATCHDOG_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            with self.lock:
                if name in self.reports:
                    return self.reports[name][-1]
            time.sleep(0.05)
        raise AssertionError(f"no report '{name}' within {seconds} s; got {sorted(self.reports)}")


HELPERS = """<script>
function report(name, value) {
  return fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) });
}
function settle(promise) {
  return promise.then(function (v) { return { ok: true, value: v }; },
                      function (e) { return { ok: false, value: e }; });
}
function pause(ms) { return new Promise(function (done) { setTimeout(done, ms); }); }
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
(async function () {
  await pause(200);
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
  await pause(500);
  report("dashboard", {
    location: location.href,
    dataRefused: refused,
    crossOpenIsNull: crossOpen === null,
    sameOpenIsNull: sameOpen === null,
    server: window.__ZELVAR_SERVER__
  });
  await pause(300);
  document.getElementById("form").submit();
  await pause(500);
  location.href = "@OTHER@/assigned";
  await pause(500);
  location.href = "mailto:top@example.org";
  await pause(300);
  // Sent before leaving: a navigation cancels a report still in flight.
  await report("still-on-dashboard", location.href);
  document.getElementById("same").click();
})();
</script>""",
    # A frame on the server's own origin that tries, on its own, to leave for a mail address
    # and for the other origin.
    "/wander": """
<script>
(async function () {
  await pause(100);
  location.href = "mailto:wander@example.org";
  await pause(200);
  location.href = "@OTHER@/wandered";
  await pause(200);
  report("wandered", location.href);
})();
</script>""",
    "/same": """
<script>
(async function () {
  await report("same", location.href);
  await pause(200);
  location.href = "/redirect";
  await pause(1000);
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


def make_handler(recorder, other_origin, dashboard="/dashboard"):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            recorder.add_request(f"GET {self.path}")
            path = self.path.split("?", 1)[0]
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


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(host, port, handler):
    server = Server((host, port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def desktop_home(root):
    """A HOME whose default application for web, mail and phone addresses records them."""
    recorded = os.path.join(root, "opened.txt")
    recorder = os.path.join(root, "record-address")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{recorded}"\n')
    os.chmod(recorder, 0o755)
    applications = os.path.join(root, "data", "applications")
    os.makedirs(applications)
    schemes = ["http", "https", "mailto", "tel"]
    with open(os.path.join(applications, "recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec={recorder} %u\n"
                "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    config = os.path.join(root, "config")
    os.makedirs(config)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for s in schemes:
            f.write(f"x-scheme-handler/{s}=recorder.desktop\n")
    return recorded, {
        "HOME": root,
        "XDG_CONFIG_HOME": config,
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "XDG_DATA_DIRS": "/usr/share",
    }


def read_lines(path):
    try:
        with open(path) as f:
            return [line.rstrip("\n") for line in f]
    except FileNotFoundError:
        return []


class ProgramRun:
    def __init__(self, server_url, extra_env):
        env = dict(os.environ)
        env.update(extra_env)
        env["ZELVAR_URL"] = server_url
        # The window must not be held back by an instance of another test.
        self.process = subprocess.Popen([ZELVAR], env=env)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class OutsideLinks(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelvar-links-")
        self.recorded, self.env = desktop_home(self.root)
        self.main = Recorder()
        self.other = Recorder()
        self.other_server = serve("127.0.0.1", 0, make_handler(self.other, "unused"))
        other_origin = f"http://127.0.0.1:{self.other_server.server_address[1]}"
        self.other_origin = other_origin
        self.main_server = serve("127.0.0.1", 3100, make_handler(self.main, other_origin))

    def tearDown(self):
        self.main_server.shutdown()
        self.main_server.server_close()
        self.other_server.shutdown()
        self.other_server.server_close()

    def wait_for_opened(self, expected):
        deadline = time.monotonic() + WATCHDOG_SECONDS
        while time.monotonic() < deadline:
            if expected <= set(read_lines(self.recorded)):
                return
            time.sleep(0.1)
        self.fail(f"opener got {read_lines(self.recorded)}, expected {sorted(expected)}")

    def test_other_origins_go_to_the_default_applications_and_the_window_stays(self):
        run = ProgramRun("http://localhost:3100", self.env)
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
                                 make_handler(self.main, self.other_origin, "/commands"))
        # The same server, named by its numeric address: an origin that no grant names.
        run = ProgramRun("http://127.0.0.1:3100", self.env)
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
                                 make_handler(self.main, self.other_origin, "/commands"))
        notifications = NotificationServer()
        run = ProgramRun("http://localhost:3100", self.env)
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
