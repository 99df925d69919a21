#!/usr/bin/python3
"""The update flow's last messages on a real desktop: the program (update_desktop_probe, the
program on the real backend with test updater settings) on a private session bus with a tray
host and a notification server (tests/support/zelvar_testing), fetching a real package signed by
the real minisign from a local server.

    update_desktop_test.py <path to update_desktop_probe>
"""
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
from zelvar_testing.desktop import NotificationServer, Watcher  # noqa: E402
from zelvar_testing.programs import Program  # noqa: E402
from zelvar_testing.waiting import wait_until  # noqa: E402

PROBE = None
WAIT = 60


class PackageServer:
    """http://127.0.0.1:<port>/latest.json and /p.tar.gz, offering 1.0.2."""

    def __init__(self, manifest_for, package):
        with open(package, "rb") as f:
            body = f.read()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path == "/latest.json":
                    content = json.dumps(manifest_for(self.server.server_address[1])).encode()
                elif self.path == "/p.tar.gz":
                    content = body
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(content)))
                self.end_headers()
                self.wfile.write(content)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.http = Server(("127.0.0.1", 0), Handler)
        self.port = self.http.server_address[1]
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def stop(self):
        self.http.shutdown()
        self.http.server_close()


class DesktopCase(unittest.TestCase):
    """The program on the private desktop: its home, the tray's watcher and a notification
    server, a signing key, and helpers to make a package and start the program."""
    # Whether the desktop shows status icons.
    tray_host = True

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelvar-update-desktop-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.watcher = Watcher(host=self.tray_host)
        self.addCleanup(self.watcher.stop)
        self.notifications = NotificationServer()
        self.addCleanup(self.notifications.stop)
        key = os.path.join(self.root, "test.key")
        self.public_key = os.path.join(self.root, "test.pub")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", self.public_key, "-s", key],
                       check=True, capture_output=True)
        self.key = key

    def package(self, executable_text, mode=0o755):
        """A package whose bin/zelvar holds `executable_text` with `mode`, signed for 1.0.2."""
        top = os.path.join(self.root, "source", "Zelvar-1.0.2")
        os.makedirs(os.path.join(top, "bin"))
        with open(os.path.join(top, "bin", "zelvar"), "w") as f:
            f.write(executable_text)
        os.chmod(os.path.join(top, "bin", "zelvar"), mode)
        package = os.path.join(self.root, "p.tar.gz")
        subprocess.run(["tar", "-czf", package, "-C", os.path.join(self.root, "source"),
                        "Zelvar-1.0.2"], check=True)
        subprocess.run(["minisign", "-S", "-s", self.key, "-m", package, "-x", package + ".sig",
                        "-t", "version:1.0.2"], check=True, capture_output=True,
                       stdin=subprocess.DEVNULL)
        with open(package + ".sig", "rb") as f:
            signature = __import__("base64").b64encode(f.read()).decode()
        server = PackageServer(lambda port: {
            "version": "1.0.2", "url": f"http://127.0.0.1:{port}/p.tar.gz",
            "signature": signature}, package)
        self.addCleanup(server.stop)
        return server

    def start(self, executable, server, args, show_window, **extra_env):
        with open(self.public_key, "rb") as f:
            pubkey = __import__("base64").b64encode(f.read()).decode()
        env = dict(os.environ)
        env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "ZELVAR_URL": f"http://127.0.0.1:{server.port}",
            "ZELVAR_PROBE_FOLDER": self.root,
            "ZELVAR_PROBE_UPDATER": json.dumps({
                "endpoints": [f"http://127.0.0.1:{server.port}/latest.json"],
                "pubkey": pubkey, "dangerousInsecureTransportProtocol": True}),
        })
        if show_window:
            env["ZELVAR_PROBE_SHOW_WINDOW"] = "1"
        env.update(extra_env)
        self.log = os.path.join(self.root, "program.log")
        program = Program(executable, args, env, self.log)
        self.addCleanup(program.kill)
        return program

    def bundled_probe(self):
        """The probe as the program of a bundle in the test's folder, which updates itself."""
        bundle = os.path.join(self.root, "apps", "Zelvar")
        os.makedirs(os.path.join(bundle, "bin"))
        executable = os.path.join(bundle, "bin", "zelvar")
        shutil.copy2(PROBE, executable)
        return executable

    def received(self):
        return [params.unpack()[3:5] for params in self.notifications.received]


class UpdateOnTheDesktop(DesktopCase):

    def test_a_failed_installation_on_quit_is_shown_before_the_program_ends(self):
        # A package without an executable program fails to install, with its message.
        server = self.package("#!/bin/sh\nexit 0\n", mode=0o644)
        process = self.start(self.bundled_probe(), server, [], show_window=True)
        item = self.watcher.wait_for_item(WAIT)
        wait_until(lambda: ("Zelvar 1.0.2 est prête", "Elle s'installera quand vous quitterez "
                            "Zelvar, ou tout de suite depuis le menu de l'icône près de "
                            "l'horloge.") in self.received(), WAIT, "the announcement")
        item.click("Quitter Zelvar")
        wait_until(lambda: process.poll() is not None, WAIT, "the program to end")
        self.assertEqual(process.returncode, 0)
        # Sent before the end or never: what the bus delivered is read after it.
        failures = lambda: [body for title, body in self.received()
                            if title == "Mise à jour impossible"]
        with open(self.log) as log:
            wait_until(failures, 10, f"the failure message ({self.received()}, {log.read()})")
        failures = failures()
        self.assertEqual(len(failures), 1, self.received())
        self.assertEqual(failures[0], "L'installation n'a pas pu démarrer (the package holds no "
                                      "executable bin/zelvar). Nouvel essai plus tard.")

    def test_a_restart_that_cannot_start_the_new_version_says_so_and_ends_clearly(self):
        server = self.package("not a program\n")
        executable = self.bundled_probe()
        # Hidden, the automatic check installs at once and restarts.
        process = self.start(executable, server, ["--minimized"], show_window=False)
        wait_until(lambda: process.poll() is not None, WAIT, "the program to end")
        self.assertEqual(process.returncode, 126)
        wait_until(lambda: any(title == "Redémarrage impossible" for title, _ in self.received()),
                   WAIT, "the restart failure message")
        self.assertIn(("Redémarrage impossible",
                       f"Zelvar n'a pas pu redémarrer (cannot restart {os.path.realpath(executable)}"
                       ": Exec format error). Relancez Zelvar pour continuer."), self.received())


# What the package's bin/zelvar does when the restart executes it: leaves a mark and ends.
RESTARTED_INTO_THE_UPDATE = "#!/bin/sh\necho restarted > \"$ZELVAR_PROBE_FOLDER/restarted\"\n"
READY_WITHOUT_TRAY = ("Zelvar 1.0.2 est prête", "Elle s'installera quand vous quitterez Zelvar.")


class WithoutTrayHost(DesktopCase):
    """A desktop that shows no status icons: closing only minimises the window, the tray's
    menu does not exist, and updates still reach the user."""

    tray_host = False

    def setUp(self):
        super().setUp()
        self.notifications.capabilities.append("actions")

    def start_in_bundle(self, show_window=True, **extra_env):
        server = self.package(RESTARTED_INTO_THE_UPDATE)
        bundle = os.path.join(self.root, "apps", "Zelvar")
        os.makedirs(os.path.join(bundle, "bin"))
        executable = os.path.join(bundle, "bin", "zelvar")
        shutil.copy2(PROBE, executable)
        return self.start(executable, server, [], show_window=show_window, **extra_env)

    def window_of(self, process):
        found = []

        def search():
            result = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                     str(process.pid)], capture_output=True, text=True)
            found[:] = result.stdout.split()
            return found

        wait_until(search, WAIT, "the program's window")
        return found[0]

    def restarted(self, process):
        wait_until(lambda: process.poll() is not None, WAIT, "the program to end")
        with open(self.log) as log:
            self.assertEqual(process.returncode, 0, log.read())
        self.assertTrue(os.path.exists(os.path.join(self.root, "restarted")),
                        "the update was not installed")

    def announcement(self):
        wait_until(lambda: READY_WITHOUT_TRAY in self.received(), WAIT, "the announcement")
        params = self.notifications.received[self.received().index(READY_WITHOUT_TRAY)]
        return params.unpack()

    def test_announcement_names_no_tray_and_offers_to_install(self):
        process = self.start_in_bundle()
        notification = self.announcement()
        actions = notification[5]
        self.assertIn("Installer et redémarrer", actions)
        install = actions[actions.index("Installer et redémarrer") - 1]
        self.assertIsNone(process.poll())
        # The program listens for the choice once the notification service has answered; the
        # user's choice is made again until the program has heard it (it then restarts).
        number = self.received().index(READY_WITHOUT_TRAY) + 1

        def choose():
            self.notifications.invoke(number, install)
            return process.poll() is not None

        wait_until(choose, WAIT, "the program to install and restart")
        self.restarted(process)

    def test_ctrl_q_installs_the_pending_update(self):
        process = self.start_in_bundle()
        window = self.window_of(process)
        self.announcement()
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True)
        self.restarted(process)


class WithTrayHost(DesktopCase):

    def test_ctrl_q_leaves_the_pending_update_to_the_tray(self):
        server = self.package(RESTARTED_INTO_THE_UPDATE)
        bundle = os.path.join(self.root, "apps", "Zelvar")
        os.makedirs(os.path.join(bundle, "bin"))
        executable = os.path.join(bundle, "bin", "zelvar")
        shutil.copy2(PROBE, executable)
        process = self.start(executable, server, [], show_window=True)
        self.watcher.wait_for_item(WAIT)
        wait_until(lambda: any(title == "Zelvar 1.0.2 est prête" for title, _ in self.received()),
                   WAIT, "the announcement")
        self.assertNotIn(READY_WITHOUT_TRAY, self.received())
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(process.pid)],
                               capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], check=True)
        wait_until(lambda: process.poll() is not None, WAIT, "the program to end")
        self.assertEqual(process.returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.root, "restarted")))


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv[1])
    del sys.argv[1]
    unittest.main(verbosity=2)
