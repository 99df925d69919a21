#!/usr/bin/python3
"""The whole program as a user has it: the bundle installed in the user's home, started from
there, walking the roads a person takes through it.

Around it, on a virtual display with a window manager and a private session bus:
  - the development stand-in of the hosted application (dev/server.py) on http://localhost:3100;
  - a tray host, a notification server and a launcher-badge listener (tests/tray);
  - a default application for web, mail and phone addresses that records what it is given;
  - an HTTPS update server on the address compiled into the test bundles, publishing a release
    made by scripts/release with the test's key.

The pages are driven with the keyboard through the X server, as a person would.

    e2e_test.py <bundles folder> <update endpoint> <artefacts folder>
"""
import filecmp
import http.server
import json
import os
import shutil
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from zelvar_testing.desktop import GLib, LauncherListener, NotificationServer, Watcher
from zelvar_testing.programs import Program, desktop_home, read_lines, zelvar_windows
from zelvar_testing.waiting import assert_nothing_happens_within, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))

BUNDLES = ENDPOINT = ARTEFACTS = None
WAIT = 60
SOCKET = "/tmp/app_zelvar_desktop_si.sock"
SYSTEM_CERTIFICATES = "/etc/ssl/certs/ca-certificates.crt"


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def ended(program):
    return program.process.poll() is not None


def pause(seconds):
    """Lets time pass while the test peers keep answering on the bus: the pace of typing, and
    the moment a page needs to paint before a picture that nothing asserts on. Never a wait for
    an outcome."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not GLib.MainContext.default().iteration(False):
            time.sleep(0.02)


class StandIn:
    """dev/server.py, started as the README's run command starts it, logging each request."""

    def __init__(self, root):
        self.log = os.path.join(root, "stand-in.log")
        self.output = os.path.join(root, "stand-in.out")
        with open(self.output, "w") as output:
            self.process = subprocess.Popen(
                [sys.executable, os.path.join(SOURCE_DIR, "dev", "server.py"), "--log", self.log],
                stderr=output)
        wait_until(self.started, WAIT, "the stand-in server")

    def started(self):
        """It says so once it listens; it ends at once when the port is taken."""
        said = "".join(read_lines(self.output))
        if self.process.poll() is not None:
            raise AssertionError(f"the stand-in server ended at its start: {said}")
        return said.startswith("stand-in server on ")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)

    def lines(self):
        return read_lines(self.log)

    def loaded(self, path, after=0):
        """The page at `path` finished loading (its load beacon) after line `after`."""
        beacon = "POST /loaded?page=" + urllib.parse.quote(path, safe="")
        return any(line.startswith(beacon + " ") for line in self.lines()[after:])

    def page_loads(self, after=0):
        return [line for line in self.lines()[after:] if line.startswith("POST /loaded")]


class UpdateServer:
    """HTTPS on the endpoint's port: 204 until a release is published, then its manifest and
    package. Records each request with its Accept and User-Agent headers."""

    def __init__(self, root, port):
        self.folder = os.path.join(root, "updates")
        os.makedirs(self.folder)
        self.requests = []
        self.certificate = os.path.join(root, "update-server.pem")
        key = os.path.join(root, "update-server.key")
        run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", self.certificate)
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append((self.path, self.headers.get("Accept"),
                                        self.headers.get("User-Agent")))
                path = os.path.join(server.folder, os.path.basename(self.path))
                if not os.path.isfile(path):
                    self.send_response(204 if self.path == "/latest.json" else 404)
                    self.end_headers()
                    return
                with open(path, "rb") as f:
                    body = f.read()
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.http = Server(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certificate, key)
        self.http.socket = context.wrap_socket(self.http.socket, server_side=True)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def stop(self):
        self.http.shutdown()
        self.http.server_close()

    def publish(self, package, version, key):
        """Signs the package and writes latest.json with scripts/release, as a release does."""
        base = f"https://127.0.0.1:{self.http.server_address[1]}"
        run(os.path.join(SOURCE_DIR, "scripts", "release"), package, version, key, base,
            self.folder)
        shutil.copy(package, self.folder)


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zelvar-e2e-")
        cls.home = os.path.join(cls.root, "home")
        os.makedirs(cls.home)
        cls.opened, cls.desktop_env = desktop_home(cls.home)
        cls.bundle = os.path.join(cls.home, ".local", "opt", "Zelvar")
        cls.executable = os.path.join(cls.bundle, "bin", "zelvar")
        cls.state_file = os.path.join(cls.desktop_env["XDG_CONFIG_HOME"], "app.zelvar.desktop",
                                      ".window-state.json")
        cls.stand_in = StandIn(cls.root)
        # Only with a private network and mount namespace is the endpoint's port ours and may
        # the test trust its own certificate; elsewhere the update story is skipped.
        cls.private = bool(os.environ.get("PRIVATE_DESKTOP_NAMESPACES")) and os.geteuid() == 0
        cls.update_server = UpdateServer(
            cls.root, urllib.parse.urlsplit(ENDPOINT).port if cls.private else 0)
        cls.watcher = Watcher()
        cls.notifications = NotificationServer()
        cls.launcher = LauncherListener()
        # Installed as a user installs the bundle: copied into a folder of their own.
        shutil.copytree(os.path.join(BUNDLES, "1.0.1", "Zelvar"), cls.bundle, symlinks=True)

    @classmethod
    def tearDownClass(cls):
        for peer in (cls.launcher, cls.notifications, cls.watcher):
            peer.stop()
        cls.update_server.stop()
        cls.stand_in.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.programs = []
        self.addCleanup(lambda: [program.stop() for program in self.programs])

    def start(self, *args):
        env = dict(os.environ)
        env.update(self.desktop_env)
        env["ZELVAR_URL"] = "http://localhost:3100"
        log = os.path.join(self.root, f"zelvar-{self.id().split('.')[-1]}-{len(self.programs)}.log")
        program = Program(self.executable, list(args), env, log)
        self.programs.append(program)
        return program

    def window(self):
        return wait_until(lambda: zelvar_windows(True), WAIT, "the window to be visible")[0]

    def has_title(self, title):
        # The toolkit's own hidden leader window has the class too: any of them counts.
        return any(run("xdotool", "getwindowname", window).rstrip("\n") == title
                   for window in zelvar_windows(False))

    def assert_hidden_for_a_while(self):
        # A window shown by mistake maps within moments.
        assert_nothing_happens_within(2, lambda: zelvar_windows(True), "a window showed")

    def press(self, *keys):
        window = self.window()
        # On a loaded machine the window manager may take longer to hand over the focus than
        # xdotool waits for it: ask again until it has.
        wait_until(lambda: subprocess.run(["xdotool", "windowactivate", "--sync", window],
                                          capture_output=True).returncode == 0,
                   WAIT, "the window to take the focus")
        for key in keys:
            run("xdotool", "key", "--clearmodifiers", key)
            pause(0.15)

    def wait_for_opened(self, address):
        wait_until(lambda: address in read_lines(self.opened), WAIT, f"the opener to get {address}")

    def quit_from_tray(self, item, program):
        item.click("Quitter Zelvar")
        wait_until(lambda: ended(program), WAIT, "the program to end after 'quit'")
        self.assertEqual(program.process.returncode, 0)
        self.assertFalse(os.path.exists(SOCKET), "the instance socket is left behind")

    def test_0_the_bundle_and_its_package_hold_an_installable_program(self):
        share = os.path.join(self.bundle, "share")
        self.assertTrue(os.access(self.executable, os.X_OK))
        entry = os.path.join(share, "applications", "zelvar.desktop")
        run("desktop-file-validate", entry)
        key_file = GLib.KeyFile()
        key_file.load_from_file(entry, GLib.KeyFileFlags.NONE)
        self.assertEqual(key_file.get_string("Desktop Entry", "Exec"), "zelvar")
        self.assertEqual(key_file.get_string("Desktop Entry", "Icon"), "zelvar")
        self.assertEqual(key_file.get_string("Desktop Entry", "StartupWMClass"), "zelvar")
        run("appstreamcli", "validate", "--no-net",
            os.path.join(share, "metainfo", "app.zelvar.desktop.metainfo.xml"))
        for size in (32, 128, 256):
            icon = os.path.join(share, "icons", "hicolor", f"{size}x{size}", "apps", "zelvar.png")
            self.assertEqual(run("identify", "-format", "%wx%h", icon), f"{size}x{size}")

        # The published package unpacks to one folder, the bundle.
        package = os.path.join(BUNDLES, "1.0.2", "Zelvar-1.0.2-linux-x86_64.tar.gz")
        names = run("tar", "-tzf", package).split()
        self.assertEqual({name.split("/")[0] for name in names}, {"Zelvar"})
        self.assertIn("Zelvar/bin/zelvar", names)

    def test_1_a_day_with_the_program_then_a_start_at_login_in_the_tray(self):
        registered = len(self.watcher.registrations)
        program = self.start()
        item = self.watcher.wait_for_item(WAIT, after=registered)

        # Launch: the start page probes the server, then the dashboard replaces it.
        wait_until(lambda: self.stand_in.loaded("/dashboard"), WAIT, "the dashboard to load")
        lines = self.stand_in.lines()
        self.assertTrue(any(line.startswith("GET /login ") for line in lines), lines)
        dashboard = next(line for line in lines if line.startswith("GET /dashboard "))
        self.assertIn("ZelvarApp ZelvarDesktop/1.0.1", dashboard)
        window = self.window()

        # The dashboard reports three unread items: title, tooltip and badge follow.
        wait_until(lambda: self.has_title("Zelvar (3)"), WAIT, "the title 'Zelvar (3)'")
        wait_until(lambda: item.property("ToolTip").unpack()[2] == "Zelvar \u2014 3 notifications",
                   WAIT, "the tooltip")
        wait_until(lambda: self.launcher.updates, WAIT, "the launcher badge")
        self.assertEqual(self.launcher.updates[-1].unpack(),
                         ("application://zelvar.desktop", {"count": 3, "count-visible": True}))
        pause(1)  # let the page paint before the picture
        os.makedirs(ARTEFACTS, exist_ok=True)
        # With the window manager's frame, whose title shows the count.
        run("import", "-frame", "-window", window, os.path.join(ARTEFACTS, "e2e-dashboard.png"))

        # Keyboard through the page, as a person would: the header's three links, then the
        # notification button, the outside link, the mail and the phone addresses.
        loads = len(self.stand_in.page_loads())
        self.press("Tab", "Tab", "Tab", "Tab", "space")
        wait_until(lambda: self.notifications.received, WAIT, "the notification")
        self.assertEqual(self.notifications.received[-1].unpack(), (
            "Zelvar", 0, "zelvar", "Nouvelle réservation",
            "Salle Horizon, jeudi 10 h \u2013 11 h, par Camille.", ["default", ""],
            {"desktop-entry": "zelvar"}, -1))
        self.press("Tab", "Return")
        self.wait_for_opened("https://example.org/aide")
        self.press("Tab", "Return")
        self.wait_for_opened("mailto:support@zelvar.app")
        self.press("Tab", "Return")
        self.wait_for_opened("tel:+33123456789")
        # The window stayed on the dashboard: nothing else loaded, and it is still on screen.
        assert_nothing_happens_within(1, lambda: self.stand_in.page_loads()[loads:],
                                      "the window loaded another page")
        self.assertEqual(self.stand_in.page_loads()[loads:], [])
        self.assertEqual(zelvar_windows(True), [window])

        # The tray's calendar shortcut.
        item.click("Calendrier")
        wait_until(lambda: self.stand_in.loaded("/calendar"), WAIT, "the calendar to load")
        wait_until(lambda: self.has_title("Zelvar (1)"), WAIT, "the calendar's count in the title")

        # Closing hides; the program stays in the tray.
        run("wmctrl", "-i", "-c", window)
        wait_until(lambda: not zelvar_windows(True), WAIT, "the window to hide")
        self.assertFalse(ended(program))

        # Opening it again shows the running one; the second start ends at once with 0.
        second = self.start()
        self.assertEqual(second.process.wait(WAIT), 0)
        self.window()
        self.assertFalse(ended(program))

        # Closed again and quit from the tray: the state says hidden.
        run("wmctrl", "-i", "-c", self.window())
        wait_until(lambda: not zelvar_windows(True), WAIT, "the window to hide")
        self.quit_from_tray(item, program)
        with open(self.state_file) as f:
            state = json.load(f)["main"]
        self.assertEqual((state["width"], state["height"], state["visible"]), (1360, 860, False))

        # The next login starts it with --minimized: it stays in the tray.
        registered = len(self.watcher.registrations)
        program = self.start("--minimized")
        item = self.watcher.wait_for_item(WAIT, after=registered)
        self.assert_hidden_for_a_while()
        item.click("Ouvrir Zelvar")
        self.window()
        self.quit_from_tray(item, program)

    def test_2_an_update_is_announced_then_installed_when_quitting(self):
        if not self.private:
            self.skipTest("the test update server needs a private network and mount namespace")
        # The update server's certificate joins the system's trusted ones, in this test's own
        # mount namespace only.
        trusted = os.path.join(self.root, "trusted.pem")
        with open(trusted, "wb") as out:
            for path in (SYSTEM_CERTIFICATES, self.update_server.certificate):
                with open(path, "rb") as f:
                    out.write(f.read())
        run("mount", "--bind", trusted, SYSTEM_CERTIFICATES)
        self.addCleanup(subprocess.run, ["umount", SYSTEM_CERTIFICATES])

        package = os.path.join(BUNDLES, "1.0.2", "Zelvar-1.0.2-linux-x86_64.tar.gz")
        self.update_server.publish(package, "1.0.2", os.path.join(BUNDLES, "update.key"))

        registered = len(self.watcher.registrations)
        lines = len(self.stand_in.lines())
        notified = len(self.notifications.received)
        program = self.start()
        item = self.watcher.wait_for_item(WAIT, after=registered)
        self.window()

        # The first automatic check finds 1.0.2 while the window is on screen: announced.
        wait_until(lambda: len(self.notifications.received) > notified, WAIT,
                   "the update announcement")
        announcement = self.notifications.received[-1].unpack()
        self.assertEqual(announcement[3:5], (
            "Zelvar 1.0.2 est prête",
            "Elle s'installera quand vous quitterez Zelvar, ou tout de suite depuis le menu de "
            "l'icône près de l'horloge."))
        item.entry_id("Installer la mise à jour 1.0.2 et redémarrer")
        self.assertIn(("/latest.json", "application/json", "Zelvar/1.0.1"),
                      self.update_server.requests)
        self.assertIn(("/Zelvar-1.0.2-linux-x86_64.tar.gz", "application/octet-stream",
                       "Zelvar/1.0.1"), self.update_server.requests)
        self.assertTrue(filecmp.cmp(self.executable,
                                    os.path.join(BUNDLES, "1.0.1", "Zelvar", "bin", "zelvar"),
                                    shallow=False), "installed before quitting")

        # Quitting installs it and starts the new version in its place.
        registered = len(self.watcher.registrations)
        item.click("Quitter Zelvar")
        item = self.watcher.wait_for_item(WAIT, after=registered)
        wait_until(lambda: any("ZelvarDesktop/1.0.2" in line
                               for line in self.stand_in.lines()[lines:]), WAIT,
                   "the new version to load the dashboard")
        self.assertFalse(ended(program), "the new version runs in the same process")
        self.assertTrue(filecmp.cmp(self.executable,
                                    os.path.join(BUNDLES, "1.0.2", "Zelvar", "bin", "zelvar"),
                                    shallow=False))
        # The previous version stays beside the new one until the new one has run a while.
        wait_until(lambda: os.listdir(os.path.dirname(self.bundle)) == ["Zelvar"], WAIT,
                   "the previous version to go once the new one has run properly")
        self.quit_from_tray(item, program)


if __name__ == "__main__":
    BUNDLES, ENDPOINT, ARTEFACTS = (os.path.abspath(sys.argv[1]), sys.argv[2],
                                    os.path.abspath(sys.argv[3]))
    del sys.argv[1:4]
    unittest.main(verbosity=2)
