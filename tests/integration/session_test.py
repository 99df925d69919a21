#!/usr/bin/python3
"""Living with the real program: sign-in cookies that last, pages that come back after their
process dies, a lost connection recovered, a refused certificate named, typed work kept on
quit, and the window's place kept when it is quit from the tray.

The program runs on a virtual display with a window manager and a private session bus (run
through tests/support/private-desktop), against a real HTTP(S) server on 127.0.0.1 that
this test owns, stops and starts again on the same port. What the window shows is read from
outside through the accessibility bus, as a screen reader would.

CTest passes ZELVAR_BINARY and ZELVAR_ARTEFACTS (where the screenshots go).
"""
import http.server
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse


def private_accessibility_bus():
    """Gives the accessibility bus a runtime folder of this test's own: without one it
    listens in ~/.cache, which other programs of the same user may share and replace."""
    runtime = tempfile.mkdtemp(prefix="zelvar-session-runtime-")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    subprocess.run(["dbus-update-activation-environment", "XDG_RUNTIME_DIR=" + runtime],
                   check=True, timeout=30)


private_accessibility_bus()

from zelvar_testing.desktop import TrayOnTheDesktop  # noqa: E402
from zelvar_testing.waiting import assert_nothing_happens_within  # noqa: E402
from zelvar_testing.window_tests import DesktopTest, run  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ZELVAR = os.environ.get("ZELVAR_BINARY", "")
ARTEFACTS = os.environ.get("ZELVAR_ARTEFACTS", tempfile.gettempdir())

CRASH_TEXT = "La page s'est arrêtée de façon inattendue."
CERTIFICATE_TEXT = "Le certificat du serveur n'est pas reconnu."
OFFLINE_TEXT = "Pas de connexion Internet"

# A link that covers the whole page: a click anywhere in the window follows it.
PAGE = """<!doctype html><meta charset="utf-8"><title>%(title)s</title>
<body style="margin:0"><a href="/calendar" style="display:block;height:100vh;font-size:40px">
%(title)s</a></body>"""

LEAVE_QUESTION = "Êtes-vous sûr de vouloir quitter cette page ?"

# A click anywhere runs the page's three dialogs in turn, then reports their answers in the
# address of a request.
DIALOGS = """<!doctype html><meta charset="utf-8"><title>Dialogues</title>
<body style="margin:0;height:100vh"><p>Dialogues</p>
<script>
document.body.addEventListener("click", function () {
  alert("Réunion dans cinq minutes");
  var confirmed = confirm("Réserver la salle ?");
  var name = prompt("Votre nom ?", "Ana");
  fetch("/answer/" + encodeURIComponent(JSON.stringify([confirmed, name])));
});
</script></body>"""

# A click anywhere asks for the page in full screen; each change is reported.
FULLSCREEN = """<!doctype html><meta charset="utf-8"><title>Planning</title>
<body style="margin:0;height:100vh"><p>Planning</p>
<script>
document.body.addEventListener("click", function () {
  document.documentElement.requestFullscreen();
});
document.addEventListener("fullscreenchange", function () {
  fetch("/fullscreen/" + (document.fullscreenElement !== null));
});
</script></body>"""

NOTES = """<!doctype html><meta charset="utf-8"><title>Notes</title>
<body style="margin:0"><textarea id="note" style="width:100vw;height:100vh" autofocus></textarea>
<script>
window.addEventListener("beforeunload", function (event) {
  if (document.getElementById("note").value !== "") {
    event.preventDefault();
    event.returnValue = "";
  }
});
</script></body>"""


def wait_for(condition, timeout=30.0, step=0.1):
    """Polls `condition` until it gives something true; the watchdog of every wait here."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Site:
    """The hosted application's stand-in: pages, a sign-in cookie, and a log of requests.

    "/dashboard" and "/calendar" set a lasting cookie ("remembered", Max-Age) and a session
    cookie ("session") when the request carries neither; every request is logged with the
    cookies it carried. stop() and start() keep the port, so the program sees one server go
    away and come back."""

    def __init__(self, certificate=None, dashboard=None):
        self.port = free_port()
        self.dashboard = dashboard
        self.certificate = certificate
        self.origin = ("https" if certificate else "http") + "://127.0.0.1:%d" % self.port
        self.lock = threading.Lock()
        self.log = []
        self.server = None
        self.start()

    def start(self):
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                path = self.path.split("?")[0]
                with site.lock:
                    site.log.append((path, self.headers.get("Cookie") or ""))
                if path == "/login":
                    return self.answer(204, b"")
                if path == "/dashboard" and site.dashboard:
                    return self.answer(200, site.dashboard.encode())
                if path in ("/dashboard", "/calendar"):
                    cookies = self.headers.get("Cookie") or ""
                    extra = []
                    if "remembered=" not in cookies:
                        extra.append("remembered=yes; Max-Age=86400; Path=/")
                    if "session=" not in cookies:
                        extra.append("session=yes; Path=/")
                    body = PAGE % {"title": path[1:].capitalize()}
                    return self.answer(200, body.encode(), extra)
                return self.answer(404, b"")

            def answer(self, status, body, cookies=()):
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for cookie in cookies:
                    self.send_header("Set-Cookie", cookie)
                self.end_headers()
                self.wfile.write(body)

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        self.server.daemon_threads = True
        if self.certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self.certificate)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def count(self, path):
        with self.lock:
            return sum(1 for seen, _ in self.log if seen == path)

    def cookies(self, path, nth=-1):
        with self.lock:
            seen = [cookies for logged, cookies in self.log if logged == path]
        return seen[nth] if seen else None

    def mark(self):
        with self.lock:
            return len(self.log)

    def paths_since(self, mark):
        with self.lock:
            return [path for path, _ in self.log[mark:]]


def descendants(pid):
    """The processes below `pid`, by command name: WebKit's web and network processes."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/comm" % entry) as comm:
                name = comm.read().strip()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append((int(entry), name))
    found, queue = [], [pid]
    while queue:
        for child, name in children.get(queue.pop(), []):
            found.append((child, name))
            queue.append(child)
    return found


def webkit_process(pid, kind):
    """The pid of the program's WebKit process of `kind` ("WebProcess", "NetworkProcess")."""
    prefix = ("WebKit" + kind)[:15]
    matches = [child for child, name in descendants(pid) if name.startswith(prefix)]
    return matches[0] if matches else None


def accessible_nodes(pids):
    """Every node of the accessibility trees of the applications whose process is in `pids`."""
    found = []

    def walk(node, depth):
        if node is None or depth > 40:
            return
        try:
            found.append(node)
            for index in range(node.get_child_count()):
                walk(node.get_child_at_index(index), depth + 1)
        except Exception:  # a node that went away while it was read
            return

    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        try:
            owner = application.get_process_id()
        except Exception:
            continue
        if owner in pids:
            walk(application, 0)
    return found


def texts_on_screen(pid):
    """Every name and text the program's windows show, through the accessibility bus."""
    found = []
    for node in accessible_nodes({pid} | {child for child, _ in descendants(pid)}):
        try:
            name = node.get_name()
            if name:
                found.append(name)
            text = node.get_text_iface()
            if text:
                found.append(text.get_text(0, text.get_character_count()))
        except Exception:  # a node that went away while it was read
            continue
    return "\n".join(found)


def accessible_controls(pid):
    """(role, name) of every button and text field in the program's windows."""
    found = []
    for node in accessible_nodes({pid}):
        try:
            role = node.get_role_name()
            if role in ("push button", "text", "entry"):
                found.append((role, node.get_name()))
        except Exception:  # a node that went away while it was read
            continue
    return found


class SessionTest(DesktopTest):

    def setUp(self):
        super().setUp()
        # A desktop that shows status icons: closing the window hides it into the tray.
        tray = TrayOnTheDesktop()
        self.addCleanup(tray.stop)

    def serve(self, certificate=None, dashboard=None):
        site = Site(certificate, dashboard)
        self.addCleanup(site.stop)
        return site

    def zelvar(self, site, *args):
        return self.start([ZELVAR] + list(args), ZELVAR_URL=site.origin)

    def window(self, process, visible_only=True):
        found = wait_for(lambda: self.windows(process.pid, visible_only))
        self.assertTrue(found, "no window appeared")
        return found[0]

    def shows(self, process, text, timeout=30):
        return wait_for(lambda: text in texts_on_screen(process.pid), timeout=timeout, step=0.5)

    def keys(self, window, *keys):
        run("xdotool", "windowactivate", "--sync", window)
        for key in keys:
            run("xdotool", "key", "--clearmodifiers", key)

    def shown_besides(self, process, main):
        """The program's windows on screen other than `main`: its dialogs."""
        try:
            return [w for w in self.windows(process.pid, True) if w != main]
        except KeyError:  # a window went away while it was read: a dialog that just closed
            return []

    def dialog(self, process, main):
        """The window the program shows besides `main`, once there is one: a page's dialog."""
        found = wait_for(lambda: self.shown_besides(process, main))
        self.assertTrue(found, "no dialog appeared")
        return found[0]

    def click_page(self, window):
        x, y, width, height, _ = self.geometry(window)
        run("xdotool", "windowactivate", "--sync", window)
        run("xdotool", "mousemove", "--sync", str(x + width // 2), str(y + height // 2), "click", "1")

    def kill_webkit(self, process, kind):
        pid = wait_for(lambda: webkit_process(process.pid, kind))
        self.assertIsNotNone(pid, "no %s below the program" % kind)
        os.kill(pid, signal.SIGKILL)
        self.assertTrue(wait_for(lambda: webkit_process(process.pid, kind) != pid))

    def screenshot(self, name):
        os.makedirs(ARTEFACTS, exist_ok=True)
        shot = os.path.join(ARTEFACTS, name)
        result = run("import", "-window", "root", shot)
        self.assertEqual(result.returncode, 0, result.stderr)
        return shot


class CookieTest(SessionTest):

    def signed_in_again(self, site, process):
        """Waits for the dashboard of a new run and tells whether it carried the cookie."""
        self.assertTrue(wait_for(lambda: site.count("/dashboard") >= 2), "no second dashboard")
        return "remembered=yes" in site.cookies("/dashboard")

    def test_lasting_cookie_survives_quit_kill_and_restart(self):
        for way in ("SIGTERM", "Ctrl+Q", "SIGKILL"):
            with self.subTest(way=way):
                self.end_all()
                self.fresh_home()
                site = self.serve()
                first = self.zelvar(site)
                window = self.window(first)
                self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
                self.assertEqual(site.cookies("/dashboard"), "")
                if way == "SIGTERM":
                    first.send_signal(signal.SIGTERM)
                elif way == "Ctrl+Q":
                    self.keys(window, "ctrl+q")
                else:
                    first.kill()
                self.ended(first)
                second = self.zelvar(site)
                self.assertTrue(self.signed_in_again(site, second))
                # The session cookie belonged to the run that ended.
                self.assertNotIn("session=yes", site.cookies("/dashboard"))
                second.send_signal(signal.SIGTERM)
                self.ended(second)

    def test_cookie_store_is_private_to_the_user(self):
        site = self.serve()
        process = self.zelvar(site)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
        data = os.path.join(self.env["XDG_DATA_HOME"], "zelvar")
        cache = os.path.join(self.env["XDG_CACHE_HOME"], "zelvar")
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(data, "cookies.sqlite"))))
        for folder in (data, cache):
            self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700, folder)
        process.send_signal(signal.SIGTERM)
        self.ended(process)

    def test_cookies_after_the_network_process_is_killed(self):
        site = self.serve()
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
        self.kill_webkit(process, "NetworkProcess")
        # A load started while WebKit reconnects to its new network process can fail inside
        # WebKit ("internally failed load", its own race); the user then clicks again.
        for _ in range(3):
            self.click_page(window)
            if wait_for(lambda: site.count("/calendar") >= 1, 20):
                break
        self.assertGreaterEqual(site.count("/calendar"), 1, "the clicks went nowhere")
        cookies = site.cookies("/calendar")
        self.assertIn("remembered=yes", cookies)
        # What WebKit does with the session cookie when its network process dies, recorded so
        # that a change of behaviour shows up here.
        print("session cookie after a network-process crash: %s"
              % ("kept" if "session=yes" in cookies else "lost"), file=sys.stderr)
        self.assertIsNone(process.poll())


class CrashTest(SessionTest):

    def test_hidden_window_reloads_its_page_when_its_process_is_killed(self):
        site = self.serve()
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
        self.click_page(window)
        self.assertTrue(wait_for(lambda: site.count("/calendar") == 1))
        run("wmctrl", "-i", "-c", window)
        self.assertTrue(wait_for(lambda: self.geometry(window)[4] == "IsUnMapped"))
        self.kill_webkit(process, "WebProcess")
        # The page it showed, not the start page's destination.
        self.assertTrue(wait_for(lambda: site.count("/calendar") == 2), "the page never came back")
        self.assertEqual(site.count("/dashboard"), 1)
        self.assertEqual(self.geometry(window)[4], "IsUnMapped")

    def test_three_quick_ends_show_the_crash_view_and_reload_recovers(self):
        site = self.serve()
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
        for reloads in (2, 3):
            self.kill_webkit(process, "WebProcess")
            self.assertTrue(wait_for(lambda: site.count("/dashboard") == reloads))
        self.kill_webkit(process, "WebProcess")
        self.assertTrue(self.shows(process, CRASH_TEXT), "no crash view")
        self.assertIn("Recharger", texts_on_screen(process.pid))
        self.assertEqual(site.count("/dashboard"), 3)
        self.screenshot("crash-view.png")

        # The only button of the view, reached with the keyboard.
        self.keys(window, "Tab", "Return")
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 4), "Recharger did nothing")
        self.assertIsNone(process.poll())


class ConnectionTest(SessionTest):

    def test_lost_server_shows_the_offline_view_and_returns_to_the_failed_page(self):
        site = self.serve()
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
        site.stop()
        self.click_page(window)
        self.assertTrue(self.shows(process, OFFLINE_TEXT), "no offline view")
        self.assertIn("Réessayer maintenant", texts_on_screen(process.pid))
        self.assertEqual(site.count("/calendar"), 0)

        site.start()
        mark = site.mark()
        self.keys(window, "Tab", "Return")
        self.assertTrue(wait_for(lambda: site.count("/calendar") == 1), "no return to the page")
        self.assertEqual(site.paths_since(mark), ["/login", "/calendar"])

    def test_refused_certificate_is_named_at_start(self):
        folder = os.path.join(self.home, "tls")
        os.makedirs(folder)
        certificate = (os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
        made = run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                   "-subj", "/CN=127.0.0.1", "-keyout", certificate[1], "-out", certificate[0])
        self.assertEqual(made.returncode, 0, made.stderr)
        site = self.serve(certificate)
        process = self.zelvar(site)
        self.window(process)
        self.assertTrue(self.shows(process, CERTIFICATE_TEXT), "no certificate view")
        self.assertNotIn(OFFLINE_TEXT, texts_on_screen(process.pid))
        # Nothing got through: no request ever reached the server.
        self.assertEqual(site.mark(), 0)
        self.screenshot("certificate-view.png")


class QuitTest(SessionTest):

    def test_quit_asks_the_page_holding_typed_work(self):
        # The dashboard holds a note and asks to stay once something is typed in it.
        site = self.serve(dashboard=NOTES)
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
        self.assertTrue(self.shows(process, "Notes"))
        self.keys(window, "H", "e", "l", "l", "o")

        # The question is a dialog of the program's own over the window, in its words. Escape
        # keeps the page, and the program runs on.
        self.keys(window, "ctrl+q")
        question = self.dialog(process, window)
        self.assertEqual(run("xdotool", "getwindowname", question).stdout.strip(), "Zelvar")
        self.assertTrue(self.shows(process, LEAVE_QUESTION), "the question never came")
        self.assertIsNone(process.poll(), "the program quit without asking")
        self.keys(question, "Escape")
        self.assertTrue(wait_for(lambda: LEAVE_QUESTION not in texts_on_screen(process.pid),
                                 step=0.5), "the question stayed")
        assert_nothing_happens_within(2, lambda: process.poll() is not None,
                                      "the program quit although the user stayed")

        # Asked again, Return leaves the page, and the program quits by its ordinary path.
        self.keys(window, "ctrl+q")
        self.keys(self.dialog(process, window), "Return")
        self.assertEqual(self.ended(process), 0)

    def test_a_quit_asked_twice_is_one_question(self):
        # Ctrl+Q twice before the question is up (or held until the key repeats): the user
        # answers one question, and staying keeps the program with no second question.
        site = self.serve(dashboard=NOTES)
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(self.shows(process, "Notes"))
        self.keys(window, "H", "i")
        self.keys(window, "ctrl+q", "ctrl+q")
        question = self.dialog(process, window)
        self.keys(question, "Escape")
        self.assertTrue(wait_for(lambda: question not in self.shown_besides(process, window)),
                        "the question stayed")
        assert_nothing_happens_within(
            3, lambda: process.poll() is not None or self.shown_besides(process, window),
            "a second question or the quit came after the user stayed")

        # The question is over: the next quit asks again, and leaving ends the program.
        self.keys(window, "ctrl+q")
        self.keys(self.dialog(process, window), "Return")
        self.assertEqual(self.ended(process), 0)

    def test_staying_drops_the_quit(self):
        site = self.serve(dashboard=NOTES)
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
        self.assertTrue(self.shows(process, "Notes"))
        self.keys(window, "H", "i")
        self.keys(window, "ctrl+q")
        self.keys(self.dialog(process, window), "Escape")
        self.assertTrue(wait_for(lambda: LEAVE_QUESTION not in texts_on_screen(process.pid),
                                 step=0.5), "the question stayed")

        # The page's process ends after the user stayed: the page comes back as after any
        # crash, and the program runs on.
        self.kill_webkit(process, "WebProcess")
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 2), "the page never came back")
        self.assertTrue(self.shows(process, "Notes"))
        self.assertIsNone(process.poll(), "the quit the user turned down ran after all")

        # The next quit asks the page again; the reloaded page holds nothing, so it ends.
        self.keys(window, "ctrl+q")
        self.assertEqual(self.ended(process), 0)

    def test_termination_signal_does_not_wait_for_the_page(self):
        site = self.serve(dashboard=NOTES)
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
        self.keys(window, "H", "e", "l", "l", "o")
        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended(process), 0)


class PageDialogTest(SessionTest):

    def test_page_dialogs_are_titled_zelvar_and_answer_the_page(self):
        site = self.serve(dashboard=DIALOGS)
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(self.shows(process, "Dialogues"))
        # Return gives each dialog's default answer, Escape the cautious one.
        for key, typed, answer in [("Return", "Zoe", [True, "Zoe"]), ("Escape", "", [False, None])]:
            with self.subTest(key=key):
                mark = site.mark()
                self.click_page(window)
                for text in ("Réunion dans cinq minutes", "Réserver la salle ?", "Votre nom ?"):
                    dialog = self.dialog(process, window)
                    self.assertTrue(self.shows(process, text), text + " never showed")
                    self.assertEqual(run("xdotool", "getwindowname", dialog).stdout.strip(),
                                     "Zelvar")
                    self.assertNotIn("JavaScript", texts_on_screen(process.pid))
                    if text == "Réunion dans cinq minutes" and key == "Return":
                        self.screenshot("page-dialog.png")
                    if text == "Votre nom ?" and typed:
                        # The page's default text is offered, selected: typing replaces it.
                        self.assertIn("Ana", texts_on_screen(process.pid))
                        self.keys(dialog, *typed)
                    self.keys(dialog, "Return" if text.startswith("Réunion") else key)
                    self.assertTrue(wait_for(lambda: dialog not in self.shown_besides(process,
                                                                                     window)),
                                    "the dialog stayed")
                answered = json.dumps(answer, separators=(",", ":"))
                expected = "/answer/" + urllib.parse.quote(answered, safe="")
                self.assertTrue(wait_for(lambda: expected in site.paths_since(mark)),
                                site.paths_since(mark))


class SmallThingsTest(SessionTest):

    def fullscreen(self, window):
        return "_NET_WM_STATE_FULLSCREEN" in run("xprop", "-id", window, "_NET_WM_STATE").stdout

    def test_f11_toggles_full_screen_and_the_page_still_asks_for_it(self):
        site = self.serve(dashboard=FULLSCREEN)
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(self.shows(process, "Planning"))
        _, _, width, height, _ = self.geometry(window)
        self.assertLess((width, height), (1920, 1080))

        self.keys(window, "F11")
        self.assertTrue(wait_for(lambda: self.fullscreen(window)), "F11 left the window as it was")
        self.assertTrue(wait_for(lambda: self.geometry(window)[2:4] == (1920, 1080)))
        self.keys(window, "F11")
        self.assertTrue(wait_for(lambda: not self.fullscreen(window)))
        self.assertTrue(wait_for(lambda: self.geometry(window)[2:4] == (width, height)))

        # The page's own full screen, which F11 leaves as Escape does.
        mark = site.mark()
        self.click_page(window)
        self.assertTrue(wait_for(lambda: self.fullscreen(window)), "the page's request was lost")
        self.assertTrue(wait_for(lambda: "/fullscreen/true" in site.paths_since(mark)))
        self.keys(window, "F11")
        self.assertTrue(wait_for(lambda: not self.fullscreen(window)))
        self.assertTrue(wait_for(lambda: "/fullscreen/false" in site.paths_since(mark)),
                        site.paths_since(mark))

    def test_the_find_bar_names_its_controls(self):
        site = self.serve()
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
        self.keys(window, "ctrl+f")
        wanted = [("text", "Rechercher"), ("push button", "Précédent"),
                  ("push button", "Suivant"), ("push button", "Fermer")]
        found = wait_for(lambda: all(control in accessible_controls(process.pid)
                                     for control in wanted), step=0.5)
        self.assertTrue(found, accessible_controls(process.pid))


class WindowPlaceTest(SessionTest):

    def test_window_moved_hidden_and_quit_comes_back_where_the_user_put_it(self):
        site = self.serve()
        process = self.zelvar(site)
        window = self.window(process)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 1))
        run("xdotool", "windowmove", "--sync", window, "120", "90")
        moved = wait_for(lambda: self.geometry(window)[:2] if
                         abs(self.geometry(window)[0] - 120) < 20 else None)
        self.assertTrue(moved, "the window did not move")
        run("wmctrl", "-i", "-c", window)
        self.assertTrue(wait_for(lambda: self.geometry(window)[4] == "IsUnMapped"))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended(process), 0)

        state_file = os.path.join(self.env["XDG_CONFIG_HOME"], "app.zelvar.desktop",
                                  ".window-state.json")
        with open(state_file) as text:
            record = json.load(text)["main"]
        self.assertFalse(record["visible"])
        # Not the centre of the screen ((1920 - 1360) / 2 = 280): where the user left it.
        self.assertLess(abs(record["x"] - 120), 20, record)
        self.assertLess(abs(record["y"] - 90), 40, record)

        # Shown again from the next start (a second launch brings the window forward).
        again = self.zelvar(site)
        self.assertTrue(wait_for(lambda: site.count("/dashboard") == 2))
        helper = self.zelvar(site)
        self.ended(helper)
        shown = self.window(again)
        self.assertEqual(self.geometry(shown)[:2], moved)


if __name__ == "__main__":
    if not ZELVAR:
        sys.exit("ZELVAR_BINARY must name the program under test")
    unittest.main(verbosity=2)
