#!/usr/bin/python3
"""The program's key stories with the program as a Wayland client of a headless weston.

Run through tests/support/private-desktop and tests/wayland/run-under-weston (a private
/tmp, session bus and Wayland runtime folder; GDK_BACKEND=wayland and no DISPLAY, so the
program cannot fall back to X11):

    wayland_test.py <path to zelvar>

weston's headless backend has no input devices and no xdg-activation, so nothing here clicks
or types, and the compositor cannot show whether an activation token was used. What the test
looks at instead:
- the Wayland requests of the program (WAYLAND_DEBUG=client): the toplevel, its title, its
  window geometry;
- what the page itself sees: document.visibilityState and its size, reported to the server;
- the session bus (launcher badge), the state file, and the program's debug line that says a
  window was presented with a given activation token;
- a screenshot of the compositor's output, saved to $ZELVAR_ARTEFACTS.
"""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from zelvar_testing.desktop import LauncherListener, TrayOnTheDesktop
from zelvar_testing.driven_page import DRIVER, DrivenPageServer
from zelvar_testing.programs import Program
from zelvar_testing.waiting import WAIT_SECONDS as WAIT
from zelvar_testing.waiting import assert_nothing_happens_within, wait_until

ZELVAR = None
ARTEFACTS = os.environ.get("ZELVAR_ARTEFACTS", tempfile.gettempdir())
BACKGROUND = "#0F766E"

# The dashboard reports what it sees, and runs the scripts the test queues for it.
DASHBOARD = """<!doctype html><meta charset="utf-8"><title>Tableau de bord</title>
<body style="margin:0;background:%s;color:white;font:40px sans-serif">
<h1 style="margin:60px">Tableau de bord</h1><p style="margin:60px">Zelvar sous Wayland</p>
<script>
function report() {
  fetch("/report", { method: "POST", body: JSON.stringify({
    visibility: document.visibilityState, width: innerWidth, height: innerHeight }) });
}
document.addEventListener("visibilitychange", report);
report();
%s
</script>""" % (BACKGROUND, DRIVER)


def serve_dashboard(request, path):
    """http://localhost:3100 (the development origin, which may call set_unread): the start
    page's probe and the dashboard above."""
    body = DASHBOARD if path == "/dashboard" else "<!doctype html><title>page</title>"
    request.reply(200, body.encode(), headers=[("Cache-Control", "no-store")])


def visibility_is(server, state):
    report = server.last_report()
    return report is not None and report["visibility"] == state


class WaylandTest(unittest.TestCase):

    def setUp(self):
        self.assertEqual(os.environ.get("GDK_BACKEND"), "wayland")
        self.assertNotIn("DISPLAY", os.environ)
        self.root = tempfile.mkdtemp(prefix="zelvar-wayland-")
        self.config = os.path.join(self.root, "config")
        self.state_file = os.path.join(self.config, "app.zelvar.desktop", ".window-state.json")
        self.server = DrivenPageServer(serve_dashboard)
        self.addCleanup(self.server.stop)
        # A desktop that shows status icons: closing the window hides it into the tray.
        self.tray = TrayOnTheDesktop()
        self.addCleanup(self.tray.stop)
        self.programs = []
        self.addCleanup(self.stop_processes)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "ZELVAR_URL": "http://localhost:3100",
            "WAYLAND_DEBUG": "client",
            "G_MESSAGES_DEBUG": "Zelvar",
        })

    def stop_processes(self):
        if os.environ.get("KEEP_LOGS"):
            for program in self.programs:
                shutil.copy(program.log_path, os.environ["KEEP_LOGS"])
        for program in self.programs:
            program.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def store(self, **fields):
        record = {"width": 1360, "height": 860, "x": 280, "y": 110, "prev_x": 280,
                  "prev_y": 110, "maximized": False, "visible": True, "decorated": True,
                  "fullscreen": False}
        record.update(fields)
        os.makedirs(os.path.dirname(self.state_file), exist_ok=True)
        with open(self.state_file, "w") as state:
            json.dump({"main": record}, state)

    def stored(self):
        with open(self.state_file) as state:
            return json.load(state)["main"]

    def start(self, *args, **extra_env):
        env = dict(self.env)
        env.update(extra_env)
        log_path = os.path.join(self.root, "zelvar-%d.log" % len(self.programs))
        program = Program(ZELVAR, args, env, log_path)
        self.programs.append(program)
        return program

    def requests(self, process, pattern):
        """The program's own Wayland requests matching `pattern` (a regular expression)."""
        return re.findall(r"-> " + pattern, process.output())

    def ended(self, process, timeout=30):
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the process did not end")

    def wait_for_dashboard(self, visibility="visible"):
        wait_until(lambda: visibility_is(self.server, visibility), WAIT,
                   f"the dashboard, {visibility}")

    def painted_share(self, shot):
        """Takes a screenshot of the compositor's output into `shot` and gives the share of it
        painted in the dashboard's background colour."""
        shot_folder = tempfile.mkdtemp(dir=self.root)
        result = subprocess.run(["weston-screenshooter"], cwd=shot_folder, capture_output=True,
                                text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        shots = glob.glob(os.path.join(shot_folder, "*.png"))
        self.assertEqual(len(shots), 1)
        shutil.move(shots[0], shot)
        shutil.rmtree(shot_folder)
        share = subprocess.run(
            ["convert", shot, "-fill", "black", "+opaque", BACKGROUND, "-fill", "white",
             "-opaque", BACKGROUND, "-format", "%[fx:mean]", "info:"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(share.returncode, 0, share.stderr)
        return float(share.stdout)

    def test_start_goes_from_the_start_page_to_the_dashboard_as_a_wayland_client(self):
        process = self.start()
        self.wait_for_dashboard()
        # A toplevel of its own on the compositor, titled as on X11.
        self.assertTrue(self.requests(process, r"xdg_surface@\d+\.get_toplevel\("))
        self.assertIn('"Zelvar"', " ".join(self.requests(process, r"xdg_toplevel@\d+\.set_title\(.*\)")))
        # Nothing stored: the default size, placed by the compositor.
        report = self.server.last_report()
        self.assertEqual((report["width"], report["height"]), (1360, 860))

        # The dashboard's background covers about the window's share of the screen once the
        # page has painted; shots are taken until it does (the last one is looked at by a
        # person too).
        os.makedirs(ARTEFACTS, exist_ok=True)
        shot = os.path.join(ARTEFACTS, "wayland-dashboard.png")
        wait_until(lambda: self.painted_share(shot) > 0.4, WAIT,
                   "the dashboard painted on the compositor's output")

    def test_unread_count_reaches_the_title_and_the_launcher_badge(self):
        launcher = LauncherListener()
        self.addCleanup(launcher.stop)
        process = self.start()
        self.wait_for_dashboard()
        self.assertEqual(self.server.call("set_unread", {"count": 3}), {"ok": True, "value": None})
        wait_until(lambda: self.requests(process, r'xdg_toplevel@\d+\.set_title\("Zelvar \(3\)"\)'),
                   WAIT, "the title with the count")
        wait_until(lambda: launcher.updates, WAIT, "a launcher update")
        self.assertEqual(launcher.updates[-1].get_child_value(1).unpack(),
                         {"count": 3, "count-visible": True})

    def test_close_hides_the_window_and_a_second_launch_brings_it_back_with_its_token(self):
        process = self.start()
        self.wait_for_dashboard()
        toplevels = len(self.requests(process, r"xdg_surface@\d+\.get_toplevel\("))
        # weston's headless output has no input devices for the close button or Ctrl+W: the
        # page closes the window instead, which reaches the window as the same close request.
        # WebKit stops running a page that closed its window, so from here on the Wayland
        # requests tell what happens.
        self.server.send("window.close(); return null;")
        wait_until(lambda: self.requests(process, r"xdg_toplevel@\d+\.destroy\("), WAIT,
                   "the toplevel taken off the screen")
        self.assertIsNone(process.poll())

        second = self.start(XDG_ACTIVATION_TOKEN="wayland-token-7f3a")
        self.assertEqual(self.ended(second), 0)
        wait_until(lambda: len(self.requests(process, r"xdg_surface@\d+\.get_toplevel\(")) >
                   toplevels, WAIT, "a new toplevel")
        self.assertIn("window 'main' presented with activation token wayland-token-7f3a",
                      process.output())
        # The second launch ended before it opened the display.
        self.assertEqual(self.requests(second, r"\S+"), [])

        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended(process), 0)

    def test_quit_saves_the_state_and_keeps_the_position_of_another_session(self):
        self.store(width=1100, height=700, x=417, y=133, prev_x=400, prev_y=120)
        process = self.start()
        self.wait_for_dashboard()
        report = self.server.last_report()
        self.assertEqual((report["width"], report["height"]), (1100, 700))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended(process), 0)
        self.assertEqual(self.stored(), {"width": 1100, "height": 700, "x": 417, "y": 133,
                                         "prev_x": 400, "prev_y": 120, "maximized": False,
                                         "visible": True, "decorated": True,
                                         "fullscreen": False})

    def test_minimized_start_loads_the_dashboard_without_a_toplevel(self):
        self.store(visible=False)
        process = self.start("--minimized")
        self.wait_for_dashboard("hidden")
        assert_nothing_happens_within(
            1.5, lambda: self.requests(process, r"xdg_surface@\d+\.get_toplevel\("),
            "a toplevel appeared")
        self.assertTrue(self.requests(process, r"wl_compositor@\d+\.create_surface\("),
                        "not a Wayland client")
        self.assertIsNone(process.poll())
        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended(process), 0)
        self.assertFalse(self.stored()["visible"])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: wayland_test.py <path to zelvar>")
    ZELVAR = sys.argv.pop(1)
    unittest.main(verbosity=2)
