#!/usr/bin/python3
"""The Debian package as a system administrator uses it: it installs with apt-get, the program
starts from /usr/bin, and removing the package leaves nothing of it on the machine. The system's
package manager updates it: the packaged program never asks for updates by itself.

Installing a package changes the machine, so this runs only as root (CI's case) and is skipped
with its reason elsewhere. Run on a virtual display with a private /tmp and network; CTest passes
ZELVAR_BUILD_DIR, the build whose CPack configuration makes the package, and
ZELVAR_UPDATE_PROBE_DIR, where the same build packs a variant of the program whose updater asks
ZELVAR_UPDATE_PROBE_ENDPOINT (see update_probe/CMakeLists.txt).
"""
import glob
import http.server
import json
import os
import re
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from zelvar_testing.desktop import NotificationServer, Watcher
from zelvar_testing.programs import Program, zelvar_windows
from zelvar_testing.waiting import assert_nothing_happens_within, wait_until

BUILD_DIR = os.environ.get("ZELVAR_BUILD_DIR", "")
PROBE_DIR = os.environ.get("ZELVAR_UPDATE_PROBE_DIR", "")
PROBE_ENDPOINT = os.environ.get("ZELVAR_UPDATE_PROBE_ENDPOINT", "")
WAIT = 120
SOCKET = "/tmp/app_zelvar_desktop_si.sock"
# The program's first automatic check comes 20 s after its start; watching 30 s leaves a margin.
FIRST_CHECK_WINDOW = 30
MARKER = b"ZELVAR_BUNDLE_TYPE="


def bundle_type_marker(program):
    """The kind of package written into the program's marker ("" as the build leaves it)."""
    with open(program, "rb") as f:
        data = f.read()
    kinds = [match.group(1).decode()
             for match in re.finditer(re.escape(MARKER) + rb"([a-z]*)\0", data)]
    assert len(kinds) == 1, f"{program}: bundle-type markers {kinds}"
    return kinds[0]


class UpdateServer:
    """The update endpoint's server: offers version 1.0.2 and records every request."""

    def __init__(self, endpoint):
        self.requests = []
        parts = urllib.parse.urlsplit(endpoint)
        recorded = self.requests
        manifest = json.dumps({
            "version": "1.0.2",
            "url": f"http://{parts.netloc}/Zelvar-1.0.2.tar.gz",
            "signature": "not a signature: nothing may get this far",
        }).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                recorded.append(self.path)
                body = manifest if self.path == parts.path else b"not a package"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.http = Server((parts.hostname, parts.port), Handler)
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def stop(self):
        self.http.shutdown()
        self.http.server_close()


def notifications(server):
    """(title, body) of each notification received so far."""
    return [(params.unpack()[3], params.unpack()[4]) for params in server.received]


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **options)


def why_not_here():
    if os.geteuid() != 0:
        return "installing a package needs root"
    for tool in ("apt-get", "dpkg", "dpkg-shlibdeps", "cpack"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if run("dpkg-query", "-W", "-f=${Status}", "zelvar").stdout.startswith("install"):
        return "a zelvar package is already installed on this machine"
    return None


@unittest.skipIf(why_not_here(), why_not_here())
class DebianPackageTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelvar-deb-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def make_package(self, build=BUILD_DIR):
        """The package that the CPack configuration in `build` makes."""
        out = os.path.join(self.root, "package")
        made = run("cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"),
                   "-B", out)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        packages = glob.glob(os.path.join(out, "zelvar_*_amd64.deb"))
        self.assertEqual(len(packages), 1, os.listdir(out))
        return packages[0]

    def install(self, package):
        installed = run("apt-get", "install", "-y", "--no-install-recommends", package,
                        env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.addCleanup(run, "apt-get", "remove", "-y", "zelvar")
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)

    def home(self, name):
        home = os.path.join(self.root, name)
        return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                    XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                    XDG_CACHE_HOME=os.path.join(home, ".cache"), ZELVAR_URL="http://127.0.0.1:9")

    def test_installs_starts_and_goes_away_entirely(self):
        package = self.make_package()
        fields = run("dpkg-deb", "--field", package, "Package", "Version", "Depends").stdout
        self.assertIn("Package: zelvar", fields)
        self.assertIn("libwebkit2gtk-4.1-0", fields, "dependencies are read off the binary")
        # Recommended, so that spelling and media work out of the box yet stay optional.
        recommends = run("dpkg-deb", "--field", package, "Recommends").stdout.strip()
        self.assertEqual(sorted(name.strip() for name in recommends.split(",")),
                         ["gstreamer1.0-libav", "gstreamer1.0-plugins-bad",
                          "gstreamer1.0-plugins-good", "hunspell-en-us", "hunspell-fr"])
        lintian = shutil.which("lintian")
        if lintian:
            # Shown, not judged: its tags change with its version. Debian 12's lintian leaves one,
            # no-manual-page (the program has no manual page).
            print(run(lintian, "--no-tag-display-limit", package).stdout, file=sys.stderr)

        self.install(package)
        files = [path for path in run("dpkg", "-L", "zelvar").stdout.splitlines()
                 if path and not os.path.isdir(path)]
        for expected in ["/usr/bin/zelvar", "/usr/lib/zelvar/zelvar-app",
                         "/usr/share/applications/zelvar.desktop",
                         "/usr/share/icons/hicolor/32x32/apps/zelvar.png",
                         "/usr/share/metainfo/app.zelvar.desktop.metainfo.xml",
                         "/usr/share/doc/zelvar/copyright"]:
            self.assertIn(expected, files)

        # The packaging step told the program what holds it; the build's own copy names no kind.
        self.assertEqual(bundle_type_marker("/usr/lib/zelvar/zelvar-app"), "deb")
        self.assertEqual(bundle_type_marker(os.path.join(BUILD_DIR, "app", "zelvar-app")), "")

        env = self.home("home")
        home = env["HOME"]
        program = Program("/usr/bin/zelvar", [], env, os.path.join(self.root, "zelvar.log"))
        try:
            wait_until(lambda: os.path.exists(SOCKET) and zelvar_windows(True), WAIT,
                       "the installed program's window")
            # /usr/bin/zelvar, the launcher, runs the program proper in its place.
            self.assertEqual(os.readlink(f"/proc/{program.process.pid}/exe"),
                             "/usr/lib/zelvar/zelvar-app")
        finally:
            program.stop()
        self.assertEqual(program.process.returncode, 0)
        # Installed for every user, it writes no desktop entry of its own.
        self.assertFalse(os.path.exists(os.path.join(home, ".local", "share", "applications",
                                                     "zelvar.desktop")))

        removed = run("apt-get", "remove", "-y", "zelvar",
                      env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual([path for path in files if os.path.lexists(path)], [])
        self.assertFalse(run("dpkg-query", "-W", "-f=${Status}", "zelvar").stdout
                         .startswith("install ok"))

    def test_the_packaged_program_leaves_its_updates_to_the_system(self):
        server = UpdateServer(PROBE_ENDPOINT)
        self.addCleanup(server.stop)
        watcher = Watcher()
        self.addCleanup(watcher.stop)
        notices = NotificationServer()
        self.addCleanup(notices.stop)

        # The same program unpacked as a bundle in the user's folder does ask the server, and
        # soon: what the package must not do is something this program and server would do.
        bundle = os.path.join(self.root, "apps", "Zelvar")
        subprocess.run(["cmake", "--install", PROBE_DIR, "--component", "update_probe",
                        "--prefix", bundle], check=True, capture_output=True)
        unpacked = Program(os.path.join(bundle, "bin", "zelvar"), [], self.home("bundle"),
                           os.path.join(self.root, "bundle.log"))
        try:
            wait_until(lambda: server.requests, WAIT, "the bundle's automatic update check")
        finally:
            unpacked.stop()
        wait_until(lambda: not os.path.exists(SOCKET), WAIT, "the bundle's instance to end")
        server.requests.clear()

        self.install(self.make_package(PROBE_DIR))
        self.assertEqual(bundle_type_marker("/usr/lib/zelvar/zelvar-app"), "deb")
        program = Program("/usr/bin/zelvar", [], self.home("home"),
                          os.path.join(self.root, "zelvar.log"))
        self.addCleanup(program.stop)
        item = watcher.wait_for_item(WAIT, after=len(watcher.registrations))
        wait_until(lambda: zelvar_windows(True), WAIT, "the installed program's window")
        started = time.monotonic()

        # The tray's check answers at once, without asking the server.
        item.click("Rechercher les mises à jour")
        system_message = ("Mise à jour impossible",
                          "Zelvar installé dans /usr/bin/zelvar se met à jour par le gestionnaire "
                          "de paquets du système, pas de lui-même.")
        wait_until(lambda: notifications(notices), WAIT, "the manual check's answer")
        self.assertEqual(notifications(notices), [system_message])

        # Past the time of its first automatic check, with its window in sight, the program has
        # asked nothing, downloaded nothing and announced nothing.
        assert_nothing_happens_within(
            max(0.0, FIRST_CHECK_WINDOW - (time.monotonic() - started)),
            lambda: server.requests, "the packaged program asked the update server")
        self.assertFalse(program.ended())
        self.assertEqual(notifications(notices), [system_message])
        program.stop()
        self.assertEqual(program.process.returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
