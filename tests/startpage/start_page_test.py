#!/usr/bin/python3
"""The start page in WebKitGTK, served the way the program serves it.

Each test opens a GTK window with a web view on zelvar://localhost/index.html, the page as the
build fills it in, with the server global put in place by a document-start script as the main
window does. A second document-start script swaps the page's timer functions for a virtual clock
that the test moves forward, so the 8 s probe time-out and the 15 s countdown take no real time.
The servers are real HTTP servers on 127.0.0.1 whose answers each test decides.

Run under a display: tests/support/private-desktop --no-window-manager /usr/bin/python3 start_page_test.py
--page src/index.html --server-url https://app.zelvar.app --screenshots DIR
"""

import argparse
import atexit
import faulthandler
import http.server
import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse


def make_private_home():
    """Gives the process its own HOME and XDG folders before GTK or WebKit read them."""
    root = tempfile.mkdtemp(prefix="zelvar-start-page-")
    atexit.register(shutil.rmtree, root, True)
    for variable, name in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                           ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                           ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(root, name)
        os.makedirs(path, mode=0o700)
        os.environ[variable] = path


make_private_home()

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib, Gtk, WebKit2  # noqa: E402

from zelvar_testing.waiting import assert_nothing_happens_within  # noqa: E402

PLACEHOLDER = "@ZELVAR_SERVER_URL@"
START_URL = "zelvar://localhost/index.html"
WAIT_SECONDS = 15

# Set from the command line in main().
PAGE_TEMPLATE = ""
BUILD_SERVER_URL = ""
SCREENSHOTS = ""

# Replaces the page's timer functions with a clock that only moves when the test says so.
# Timers that fall due during one advance run in time order, each at its own due time.
VIRTUAL_CLOCK = r"""
(function () {
  var now = 0;
  var nextId = 1;
  var timers = new Map();
  window.__pageErrors = [];
  window.addEventListener("error", function (event) {
    window.__pageErrors.push(String(event.message));
  });
  window.addEventListener("unhandledrejection", function (event) {
    window.__pageErrors.push("unhandled rejection: " + String(event.reason));
  });
  function add(callback, delay, args, repeating) {
    if (typeof callback !== "function") {
      throw new Error("virtual clock: only function callbacks are supported");
    }
    var id = nextId++;
    var step = Math.max(0, Number(delay) || 0);
    timers.set(id, {callback: callback, args: args, step: step, due: now + step,
                    repeating: repeating});
    return id;
  }
  window.setTimeout = function (callback, delay) {
    return add(callback, delay, Array.prototype.slice.call(arguments, 2), false);
  };
  window.setInterval = function (callback, delay) {
    return add(callback, delay, Array.prototype.slice.call(arguments, 2), true);
  };
  window.clearTimeout = window.clearInterval = function (id) {
    timers.delete(id);
  };
  window.__clock = {
    advance: function (ms) {
      var target = now + ms;
      for (;;) {
        var nextKey = null;
        var next = null;
        timers.forEach(function (timer, id) {
          if (timer.due <= target && (next === null || timer.due < next.due)) {
            nextKey = id;
            next = timer;
          }
        });
        if (next === null) {
          break;
        }
        now = next.due;
        if (next.repeating) {
          next.due += Math.max(1, next.step);
        } else {
          timers.delete(nextKey);
        }
        try {
          next.callback.apply(window, next.args);
        } catch (error) {
          window.__pageErrors.push("timer: " + String(error));
        }
      }
      now = target;
    },
    repeating: function () {
      var count = 0;
      timers.forEach(function (timer) {
        if (timer.repeating) {
          count += 1;
        }
      });
      return count;
    }
  };
})();
"""

# What the page shows, read in one go.
VIEW_STATE = r"""
(function () {
  function shown(element) {
    return element !== null && getComputedStyle(element).display !== "none";
  }
  var status = document.getElementById("status");
  var countdown = document.getElementById("countdown");
  return {
    href: location.href,
    offline: document.body !== null && document.body.classList.contains("is-offline"),
    status: shown(status),
    bar: shown(document.querySelector(".bar")),
    notice: shown(document.querySelector(".offline")),
    heading: (document.querySelector(".offline h1") || {}).textContent || null,
    crashed: shown(document.querySelector(".crashed")),
    crashText: shown(document.querySelector(".crashed"))
      ? document.querySelector(".crashed").innerText : null,
    countdown: countdown === null ? null : countdown.textContent,
    countdowns: window.__clock ? window.__clock.repeating() : null,
    errors: window.__pageErrors || []
  };
})()
"""


def page_as_built(server_url):
    return PAGE_TEMPLATE.replace(PLACEHOLDER, server_url)


def iterate_until(condition, what, timeout=WAIT_SECONDS):
    """Runs the GLib main loop until condition() holds; fails after timeout seconds."""
    context = GLib.MainContext.default()
    wake = GLib.timeout_add(10, lambda: True)
    try:
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout} s waiting for {what}")
            context.iteration(True)
    finally:
        GLib.source_remove(wake)


class Request:
    def __init__(self, method, target, headers):
        self.method = method
        self.target = target
        self.headers = headers
        self.outcome = None
        self.decided = threading.Event()

    def is_probe(self):
        # The target is a path, or a whole URL when the request came through the proxy.
        path = self.target if self.target.startswith("/") else urllib.parse.urlsplit(
            self.target).path
        return path.endswith("/login") or self.method == "CONNECT"


class TestServer:
    """An HTTP server on 127.0.0.1 that also serves as an HTTP proxy.

    With login_status set, a probe ("…/login") is answered at once with that status; otherwise
    each probe is held, connection open and no answer, until the test answers or drops it.
    Anything else gets a small page, and a CONNECT (an HTTPS request through the proxy) gets 502.
    """

    def __init__(self, login_status=None):
        self.login_status = login_status
        self.requests = []
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_CONNECT(self):
                server._record(self)
                self.send_response(502)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True

            def do_GET(self):
                request = server._record(self)
                if request.is_probe():
                    if server.login_status is not None:
                        return self._reply(server.login_status, b"login")
                    request.decided.wait(120)
                    outcome = request.outcome or "drop"
                    if outcome == "drop":
                        self.close_connection = True
                        self.connection.shutdown(socket.SHUT_RDWR)
                        return
                    return self._reply(outcome, b"login")
                self._reply(200, b"<!doctype html><title>Dashboard</title><p>Tableau de bord")

            def _reply(self, status, body):
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.httpd.server_port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def _record(self, handler):
        # The request line as sent: the handler's own path folds a leading "//" into "/".
        target = handler.requestline.split(" ")[1]
        request = Request(handler.command, target, dict(handler.headers))
        with self.lock:
            self.requests.append(request)
        return request

    def seen(self):
        with self.lock:
            return list(self.requests)

    def probes(self):
        return [r for r in self.seen() if r.is_probe()]

    def wait_for_probes(self, count):
        return iterate_until(lambda: len(self.probes()) >= count and self.probes(),
                             f"{count} probe(s) at the server")

    def answer(self, index, status):
        self._decide(index, status)

    def drop(self, index):
        self._decide(index, "drop")

    def _decide(self, index, outcome):
        request = self.probes()[index]
        request.outcome = outcome
        request.decided.set()

    def close(self):
        for request in self.seen():
            request.decided.set()
        self.httpd.shutdown()
        self.httpd.server_close()


NO_GLOBAL = object()


class StartPage:
    """A GTK window showing the start page from the zelvar scheme, as the main window does."""

    def __init__(self, html, server_global=NO_GLOBAL, proxy=None, query=""):
        self.html = html.encode("utf-8")
        self.context = WebKit2.WebContext(
            website_data_manager=WebKit2.WebsiteDataManager.new_ephemeral())
        self.context.register_uri_scheme("zelvar", self._serve)
        # Registered as the program registers it: its own pages are a secure context.
        self.context.get_security_manager().register_uri_scheme_as_secure("zelvar")
        if proxy is not None:
            self.context.get_website_data_manager().set_network_proxy_settings(
                WebKit2.NetworkProxyMode.CUSTOM, WebKit2.NetworkProxySettings.new(proxy, None))

        scripts = WebKit2.UserContentManager()
        scripts.add_script(self._start_script(VIRTUAL_CLOCK))
        if server_global is not NO_GLOBAL:
            scripts.add_script(
                self._start_script(f"window.__ZELVAR_SERVER__ = {json.dumps(server_global)};"))
        self.view = WebKit2.WebView(web_context=self.context, user_content_manager=scripts)
        self.window = Gtk.Window(title="Zelvar")
        self.window.set_default_size(1360, 860)
        self.window.add(self.view)
        self.window.show_all()
        self.view.load_uri(START_URL + query)

    @staticmethod
    def _start_script(source):
        return WebKit2.UserScript.new(source, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                      WebKit2.UserScriptInjectionTime.START, None, None)

    def _serve(self, request):
        if request.get_uri().split("?")[0] != START_URL:
            request.finish_error(GLib.Error.new_literal(
                Gio.io_error_quark(), "not found", Gio.IOErrorEnum.NOT_FOUND))
            return
        stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(self.html))
        request.finish(stream, len(self.html), "text/html")

    def close(self):
        self.window.destroy()

    def run_async(self, start, finish, what):
        """Starts an asynchronous call of the view with a completion callback, runs the loop
        until it completes, and returns what `finish` makes of the result."""
        box = {}

        def done(view, result):
            try:
                box["value"] = finish(view, result)
            except GLib.Error as error:
                box["error"] = error.message

        start(done)
        iterate_until(lambda: box, what)
        if "error" in box:
            raise AssertionError(f"{what} failed: {box['error']}")
        return box["value"]

    def evaluate(self, script):
        value = self.run_async(
            lambda done: self.view.evaluate_javascript(script, -1, None, None, None, done),
            lambda view, result: view.evaluate_javascript_finish(result),
            f"a script in the page ({script[:80]})")
        text = value.to_json(0)
        return None if text is None else json.loads(text)

    def state(self):
        return self.evaluate(VIEW_STATE)

    def advance(self, ms):
        self.evaluate(f"window.__clock.advance({ms})")

    def wait_for(self, predicate, what):
        box = {}

        def check():
            box["state"] = self.state()
            return predicate(box["state"])

        try:
            iterate_until(check, what)
        except AssertionError as error:
            raise AssertionError(f"{error}; last state {box.get('state')}") from None
        return box["state"]

    def wait_until_loaded(self, url):
        iterate_until(lambda: self.view.get_uri() == url and not self.view.is_loading(),
                      f"{url} to load")

    def next_frame(self):
        """Waits until the page has painted twice more, so a snapshot shows what it holds."""
        self.run_async(
            lambda done: self.view.call_async_javascript_function(
                "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));",
                -1, None, None, None, None, done),
            lambda view, result: view.call_async_javascript_function_finish(result),
            "two painted frames")

    def snapshot(self, path):
        surface = self.run_async(
            lambda done: self.view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE,
                                                WebKit2.SnapshotOptions.NONE, None, done),
            lambda view, result: view.get_snapshot_finish(result),
            "a snapshot")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        surface.write_to_png(path)
        return GdkPixbuf.Pixbuf.new_from_file(path)


def is_probing(state):
    return (not state["offline"] and state["status"] and state["bar"] and not state["notice"])


def is_offline(state):
    return state["offline"] and state["notice"] and not state["status"] and not state["bar"]


def pixel(pixbuf, x, y):
    data = pixbuf.get_pixels()
    at = y * pixbuf.get_rowstride() + x * pixbuf.get_n_channels()
    return tuple(data[at:at + 3])


class StartPageTest(unittest.TestCase):

    def setUp(self):
        self.servers = []
        self.pages = []

    def tearDown(self):
        for page in self.pages:
            on_page = (page.view.get_uri() or "").split("?")[0] == START_URL
            errors = page.state()["errors"] if on_page else []
            page.close()
            self.assertEqual(errors, [], "errors in the page")
        for server in self.servers:
            server.close()
        Gtk.Settings.get_default().props.gtk_application_prefer_dark_theme = False
        Gtk.Settings.get_default().props.gtk_enable_animations = True

    def server(self, login_status=None):
        server = TestServer(login_status)
        self.servers.append(server)
        return server

    def open(self, html, server_global=NO_GLOBAL, proxy=None, query=""):
        page = StartPage(html, server_global, proxy, query)
        self.pages.append(page)
        return page

    def open_offline(self, server):
        """Opens the page against a held server and lets the first probe time out."""
        page = self.open(page_as_built(BUILD_SERVER_URL), server.base)
        server.wait_for_probes(1)
        page.advance(8000)
        state = page.wait_for(is_offline, "the offline view")
        self.assertEqual(state["countdown"], "15")
        return page

    def test_any_answer_opens_the_dashboard_in_place_of_the_start_page(self):
        for status in (200, 404, 500):
            with self.subTest(status=status):
                server = self.server(login_status=status)
                page = self.open(page_as_built(BUILD_SERVER_URL), server.base)
                dashboard = server.base + "/dashboard"
                page.wait_until_loaded(dashboard)

                [probe] = server.probes()
                self.assertEqual(probe.target, "/login")
                # An opaque request that no cache answers: WebKit marks no-cors requests
                # and sends no-cache headers for requests in "no-store" mode.
                self.assertEqual(probe.headers.get("Sec-Fetch-Mode"), "no-cors")
                self.assertEqual(probe.headers.get("Cache-Control"), "no-cache")
                self.assertEqual(probe.headers.get("Pragma"), "no-cache")

                self.assertEqual(page.evaluate("history.length"), 1)
                self.assertFalse(page.view.can_go_back())
                self.assertEqual(page.view.get_back_forward_list().get_back_list(), [])
                page.view.go_back()
                page.evaluate("history.back()")
                assert_nothing_happens_within(0.5, lambda: page.view.get_uri() != dashboard,
                                              "the view went back")
                self.assertEqual(page.view.get_uri(), dashboard)
                self.assertEqual(page.evaluate("location.href"), dashboard)

    def test_silent_server_shows_the_notice_after_8000_ms_and_counts_down_to_a_new_probe(self):
        server = self.server()
        page = self.open(page_as_built(BUILD_SERVER_URL), server.base)
        server.wait_for_probes(1)
        self.assertTrue(is_probing(page.state()))

        page.advance(7999)
        self.assertTrue(is_probing(page.state()))
        page.advance(1)
        state = page.wait_for(is_offline, "the offline view")
        self.assertEqual((state["countdown"], state["countdowns"]), ("15", 1))

        for seconds_left in range(14, 0, -1):
            page.advance(1000)
            state = page.state()
            self.assertTrue(is_offline(state), state)
            self.assertEqual(state["countdown"], str(seconds_left))
        self.assertEqual(len(server.probes()), 1)

        # At 0 the next attempt begins: the probing view again and a second probe.
        page.advance(1000)
        state = page.state()
        self.assertEqual(state["countdown"], "0")
        self.assertTrue(is_probing(state), state)
        self.assertEqual(state["countdowns"], 0)
        server.wait_for_probes(2)

        page.advance(8000)
        state = page.wait_for(is_offline, "the offline view after the second probe")
        self.assertEqual((state["countdown"], state["countdowns"]), ("15", 1))

    def test_online_event_and_retry_button_probe_at_once_and_stop_the_countdown(self):
        triggers = {
            "online event": "window.dispatchEvent(new Event('online'))",
            "retry button": "document.getElementById('retry').click()",
        }
        for name, trigger in triggers.items():
            with self.subTest(trigger=name):
                server = self.server()
                page = self.open_offline(server)
                page.advance(3000)
                self.assertEqual(page.state()["countdown"], "12")

                page.evaluate(trigger)
                server.wait_for_probes(2)
                state = page.state()
                self.assertTrue(is_probing(state), state)
                self.assertEqual(state["countdowns"], 0)

                # The stopped countdown does not come back: the failed probe starts a fresh
                # one, which counts down one second per second.
                server.drop(1)
                state = page.wait_for(is_offline, "the offline view after the failed probe")
                self.assertEqual((state["countdown"], state["countdowns"]), ("15", 1))
                page.advance(1000)
                self.assertEqual(page.state()["countdown"], "14")

    def test_online_event_during_a_probe_leaves_at_most_one_countdown(self):
        def both_dropped_later_one_replaces(page, server):
            server.drop(0)
            page.wait_for(is_offline, "the offline view after the first probe")
            page.advance(3000)
            self.assertEqual(page.state()["countdown"], "12")
            server.drop(1)
            page.wait_for(lambda s: s["countdown"] == "15", "the second countdown")

        def both_timed_out(page, server):
            page.advance(8000)
            page.wait_for(is_offline, "the offline view after both time-outs")

        def first_dropped_second_answers(page, server):
            server.drop(0)
            page.wait_for(is_offline, "the offline view after the first probe")
            server.answer(1, 503)

        def first_answers_second_dropped(page, server):
            server.answer(0, 200)
            server.drop(1)

        for outcome in (both_dropped_later_one_replaces, both_timed_out):
            with self.subTest(outcome=outcome.__name__):
                server = self.server()
                page = self.open(page_as_built(BUILD_SERVER_URL), server.base)
                server.wait_for_probes(1)
                page.evaluate("window.dispatchEvent(new Event('online'))")
                server.wait_for_probes(2)
                outcome(page, server)

                state = page.wait_for(is_offline, "the offline view")
                self.assertEqual((state["countdown"], state["countdowns"]), ("15", 1))
                page.advance(1000)
                self.assertEqual(page.state()["countdown"], "14")
                page.advance(14000)
                server.wait_for_probes(3)
                assert_nothing_happens_within(0.3, lambda: len(server.probes()) > 3,
                                              "another probe")
                self.assertEqual(len(server.probes()), 3)
                self.assertEqual(page.state()["countdowns"], 0)

        for outcome in (first_dropped_second_answers, first_answers_second_dropped):
            with self.subTest(outcome=outcome.__name__):
                server = self.server()
                page = self.open(page_as_built(BUILD_SERVER_URL), server.base)
                server.wait_for_probes(1)
                page.evaluate("window.dispatchEvent(new Event('online'))")
                server.wait_for_probes(2)
                outcome(page, server)
                page.wait_until_loaded(server.base + "/dashboard")
                self.assertEqual(len(server.probes()), 2)

    def test_window_views_show_at_once_and_return_only_to_the_servers_origin(self):
        server = self.server(login_status=204)
        other = "http://127.0.0.2:%d" % server.httpd.server_port
        rows = [
            ("offline", server.base + "/calendar?week=2", "Pas de connexion Internet",
             server.base + "/calendar?week=2"),
            ("certificate", server.base + "/tasks", "Le certificat du serveur n'est pas reconnu.",
             server.base + "/tasks"),
            ("offline", other + "/calendar", "Pas de connexion Internet",
             server.base + "/dashboard"),
            ("offline", "javascript:alert(1)", "Pas de connexion Internet",
             server.base + "/dashboard"),
            ("offline", "", "Pas de connexion Internet", server.base + "/dashboard"),
        ]
        for view, wanted, heading, destination in rows:
            with self.subTest(view=view, wanted=wanted):
                query = "?view=" + view
                if wanted:
                    query += "&return=" + urllib.parse.quote(wanted, safe="")
                probes_before = len(server.probes())
                page = self.open(page_as_built(BUILD_SERVER_URL), server.base, query=query)
                # The window already knows: no probe first, the notice and its countdown now.
                state = page.wait_for(is_offline, "the offline view")
                self.assertEqual(state["heading"], heading)
                self.assertEqual(state["countdown"], "15")
                self.assertEqual(state["countdowns"], 1)
                self.assertEqual(len(server.probes()), probes_before)
                page.evaluate("document.getElementById('retry').click()")
                page.wait_until_loaded(destination)
                self.pages.remove(page)
                page.close()

    def test_probe_failure_after_a_certificate_view_says_no_connection(self):
        server = self.server()
        page = self.open(page_as_built(BUILD_SERVER_URL), server.base, query="?view=certificate")
        state = page.wait_for(is_offline, "the certificate view")
        self.assertEqual(state["heading"], "Le certificat du serveur n'est pas reconnu.")
        page.advance(15000)
        server.wait_for_probes(1)
        server.drop(0)
        state = page.wait_for(lambda s: is_offline(s) and s["countdown"] == "15",
                              "the offline view again")
        self.assertEqual(state["heading"], "Pas de connexion Internet")

    def test_crash_view_waits_for_the_user_and_reloads_the_page(self):
        server = self.server(login_status=204)
        query = "?view=crash&return=" + urllib.parse.quote(server.base + "/tasks", safe="")
        page = self.open(page_as_built(BUILD_SERVER_URL), server.base, query=query)
        state = page.wait_for(lambda s: s["crashed"], "the crash view")
        self.assertIn("La page s'est arrêtée de façon inattendue.", state["crashText"])
        self.assertIn("Recharger", state["crashText"])
        self.assertFalse(state["status"] or state["bar"] or state["notice"])
        # Neither time nor the network brings it away by itself.
        page.advance(60000)
        page.evaluate("window.dispatchEvent(new Event('online'))")
        assert_nothing_happens_within(0.5, lambda: server.probes() or page.state()["countdowns"],
                                      "a probe or a countdown from the crash view")
        page.evaluate("document.getElementById('reload').click()")
        page.wait_until_loaded(server.base + "/tasks")

    def test_server_global_forms(self):
        # A stand-in for the production address, reached through the test server as a proxy,
        # shows where a page built with it sends its probe when the global is missing or empty.
        stand_in = "http://app.zelvar.test"
        server = self.server(login_status=200)
        rows = [
            ("missing", NO_GLOBAL, stand_in + "/login", stand_in + "/dashboard"),
            ("empty", "", stand_in + "/login", stand_in + "/dashboard"),
            ("no slash", server.base, "/login", server.base + "/dashboard"),
            ("one slash", server.base + "/", "/login", server.base + "/dashboard"),
            ("two slashes", server.base + "//", "//login", server.base + "//dashboard"),
        ]
        for name, server_global, probe, destination in rows:
            with self.subTest(server_global=name):
                before = len(server.probes())
                falls_back = server_global in (NO_GLOBAL, "")
                page = self.open(page_as_built(stand_in), server_global,
                                 proxy=server.base if falls_back else None)
                page.wait_until_loaded(destination)
                probes = server.probes()[before:]
                self.assertEqual([p.target for p in probes], [probe])

    def test_page_as_built_falls_back_to_the_build_server_address(self):
        server = self.server(login_status=404)
        self.open(page_as_built(BUILD_SERVER_URL), "", proxy=server.base)
        [probe] = server.wait_for_probes(1)
        address = urllib.parse.urlsplit(BUILD_SERVER_URL)
        if address.scheme == "https":
            # Through a proxy an HTTPS request shows only its host: the path travels encrypted.
            self.assertEqual((probe.method, probe.target), ("CONNECT", f"{address.hostname}:"
                                                            f"{address.port or 443}"))
        else:
            self.assertEqual(probe.target, BUILD_SERVER_URL.rstrip("/") + "/login")

    def test_texts_and_colours_in_light_and_dark_with_screenshots(self):
        expected = {
            "title": "Zelvar",
            "brand": "Zelvar",
            "status": "Connexion à Zelvar…",
            "heading": "Pas de connexion Internet",
            "text": "Zelvar a besoin d'Internet pour afficher les réservations et le planning à "
                    "jour de toute l'équipe. Nouvel essai automatique dans 15 s.",
            "button": "Réessayer maintenant",
            "lang": "fr",
        }
        texts = r"""({
          title: document.title,
          brand: document.querySelector(".brand").textContent.trim(),
          status: document.getElementById("status").textContent,
          heading: document.querySelector("[aria-live=polite] h1").textContent,
          text: document.querySelector("[aria-live=polite] p").textContent,
          button: document.getElementById("retry").textContent,
          lang: document.documentElement.lang
        })"""
        backgrounds = {"light": (0xF1, 0xF5, 0xF9), "dark": (0x0A, 0x14, 0x20)}
        for scheme, background in backgrounds.items():
            with self.subTest(scheme=scheme):
                Gtk.Settings.get_default().props.gtk_application_prefer_dark_theme = (
                    scheme == "dark")
                server = self.server()
                page = self.open(page_as_built(BUILD_SERVER_URL), server.base)
                server.wait_for_probes(1)
                self.assertEqual(page.evaluate(texts), expected)

                page.next_frame()
                shot = page.snapshot(os.path.join(SCREENSHOTS, f"probing-{scheme}.png"))
                self.assertEqual(pixel(shot, 4, 4), background)

                page.advance(8000)
                page.wait_for(is_offline, "the offline view")
                page.next_frame()
                shot = page.snapshot(os.path.join(SCREENSHOTS, f"offline-{scheme}.png"))
                self.assertEqual(pixel(shot, 4, 4), background)

    def test_reduced_motion_keeps_the_bar_segment_in_place(self):
        moving = r"""document.getAnimations().map(
            a => a.effect.getKeyframes().some(k => "transform" in k))"""
        for reduced, expected in ((False, [True]), (True, [False])):
            with self.subTest(reduced_motion=reduced):
                Gtk.Settings.get_default().props.gtk_enable_animations = not reduced
                server = self.server()
                page = self.open(page_as_built(BUILD_SERVER_URL), server.base)
                server.wait_for_probes(1)
                self.assertEqual(
                    page.evaluate("matchMedia('(prefers-reduced-motion: reduce)').matches"),
                    reduced)
                self.assertEqual(page.evaluate(moving), expected)


def main():
    global PAGE_TEMPLATE, BUILD_SERVER_URL, SCREENSHOTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--server-url", required=True)
    parser.add_argument("--screenshots", required=True)
    args, rest = parser.parse_known_args()
    with open(args.page, encoding="utf-8") as f:
        PAGE_TEMPLATE = f.read()
    BUILD_SERVER_URL = args.server_url
    SCREENSHOTS = args.screenshots
    # The watchdog: a hang anywhere ends the run with the stacks instead of blocking CTest.
    faulthandler.dump_traceback_later(240, exit=True)
    unittest.main(argv=[sys.argv[0], "-v"] + rest)


if __name__ == "__main__":
    main()
