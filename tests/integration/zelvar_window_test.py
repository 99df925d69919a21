#!/usr/bin/python3
"""The real program and the exit probe on a virtual display with a window manager, looked at
from outside with xdotool, xwininfo and wmctrl the way a person would see them.

Run through tests/support/private-desktop (a private /tmp, so that no other test's Zelvar
takes these launches through the single-instance channel); CTest passes the paths in the
environment:
ZELVAR_BINARY, GTK_EXIT_PROBE and ZELVAR_ARTEFACTS (where the screenshot goes).
"""
import json
import os
import signal
import sys
import tempfile
import unittest

from zelvar_testing.desktop import TrayOnTheDesktop
from zelvar_testing.waiting import assert_nothing_happens_within, wait_for
from zelvar_testing.window_tests import PAGES, DesktopTest, Server, run

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "..", "..", "app", "zelvar.conf.json"), encoding="utf-8") as config:
    VERSION = json.load(config)["version"]
ZELVAR = os.environ.get("ZELVAR_BINARY", "")
PROBE = os.environ.get("GTK_EXIT_PROBE", "")
ARTEFACTS = os.environ.get("ZELVAR_ARTEFACTS", tempfile.gettempdir())

USER_AGENT = ("Mozilla/5.0 (X11; Linux " + os.uname().machine + ") AppleWebKit/605.1.15 "
              "(KHTML, like Gecko) Version/17.0 Safari/605.1.15 ZelvarApp ZelvarDesktop/" + VERSION)


class ZelvarWindowTest(DesktopTest):

    def setUp(self):
        super().setUp()
        # A desktop that shows status icons: closing the window hides it into the tray.
        tray = TrayOnTheDesktop()
        self.addCleanup(tray.stop)
        self.site = os.path.join(self.home, "site")
        os.makedirs(self.site)
        for name, text in PAGES.items():
            with open(os.path.join(self.site, name), "w") as page:
                page.write(text)

    def serve(self, hold_login=0):
        server = Server(self.site, hold_login)
        self.addCleanup(server.stop)
        return server

    def zelvar(self, server, *args):
        return self.start([ZELVAR] + list(args), ZELVAR_URL=server.origin)

    def test_window_is_centred_at_its_size_and_keeps_its_minimum(self):
        server = self.serve()
        process = self.zelvar(server)
        window = self.visible_window(process)
        self.assertTrue(wait_for(lambda: server.report("dashboard")), "the dashboard never loaded")
        x, y, width, height, state = self.geometry(window)
        self.assertEqual((width, height), (1360, 860))
        self.assertLessEqual(abs(x - (1920 - 1360) // 2), 10)
        self.assertLessEqual(abs(y - (1080 - 860) // 2), 40)  # the title bar sits above

        run("xdotool", "windowsize", window, "200", "200")
        # The window manager asks for 200x200 and the window answers with its minimum.
        wait_for(lambda: self.geometry(window)[2:4] == (380, 560))
        _, _, width, height, _ = self.geometry(window)
        self.assertEqual((width, height), (380, 560))

    def test_pages_get_the_user_agent_and_the_server_global_in_the_top_frame_only(self):
        server = self.serve()
        process = self.zelvar(server)
        self.assertTrue(wait_for(lambda: server.report("dashboard") and server.report("inner")))
        self.assertEqual(server.request("/login")["headers"]["User-Agent"], USER_AGENT)
        self.assertEqual(server.request("/dashboard")["headers"]["User-Agent"], USER_AGENT)
        self.assertEqual(server.report("dashboard")["value"], {"server": server.origin})
        self.assertEqual(server.report("inner")["value"], {"server": "undefined"})
        self.assertIsNone(process.poll())

    def test_minimized_start_loads_the_page_without_showing_the_window(self):
        # A first run shows the window whatever the arguments say; a stored hidden state keeps
        # it hidden from then on.
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "app.zelvar.desktop")
        os.makedirs(folder)
        with open(os.path.join(folder, ".window-state.json"), "w") as state:
            json.dump({"main": {"width": 1360, "height": 860, "x": 280, "y": 110, "prev_x": 280,
                                "prev_y": 110, "maximized": False, "visible": False,
                                "decorated": True, "fullscreen": False}}, state)
        server = self.serve()
        process = self.zelvar(server, "--minimized")
        self.assertTrue(wait_for(lambda: server.report("dashboard")), "the dashboard never loaded")
        assert_nothing_happens_within(1, lambda: self.windows(process.pid, visible_only=True),
                                      "the window showed")
        self.assertEqual(self.windows(process.pid, visible_only=True), [])
        self.assertIsNone(process.poll())

    def test_close_button_hides_the_window_and_the_program_runs_on(self):
        server = self.serve()
        process = self.zelvar(server)
        window = self.visible_window(process)
        # What the close button does: the window manager asks the window to close.
        run("wmctrl", "-i", "-c", window)
        self.assertTrue(wait_for(lambda: not self.windows(process.pid, visible_only=True)))
        assert_nothing_happens_within(1, lambda: process.poll() is not None, "the program ended")
        self.assertIsNone(process.poll())
        self.assertEqual(self.geometry(window)[4], "IsUnMapped")

        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended(process), 0)

    def test_ctrl_w_hides_the_window_and_the_program_runs_on(self):
        server = self.serve()
        process = self.zelvar(server)
        window = self.visible_window(process)
        self.assertTrue(wait_for(lambda: server.report("dashboard")))
        run("xdotool", "windowactivate", "--sync", window)
        run("xdotool", "key", "--clearmodifiers", "ctrl+w")
        self.assertTrue(wait_for(lambda: not self.windows(process.pid, visible_only=True)))
        assert_nothing_happens_within(1, lambda: process.poll() is not None, "the program ended")
        self.assertIsNone(process.poll())

    def test_start_page_screenshot(self):
        # The server holds the start page's probe, so the start page stays on screen.
        server = self.serve(hold_login=8)
        process = self.zelvar(server)
        self.visible_window(process)
        os.makedirs(ARTEFACTS, exist_ok=True)
        shot = os.path.join(ARTEFACTS, "start-page.png")

        def painted():
            # An empty window compresses to a few kilobytes; the painted start page does not.
            result = run("import", "-window", "root", shot)
            return result if result.returncode != 0 or os.path.getsize(shot) > 10000 else None
        result = wait_for(painted) or run("import", "-window", "root", shot)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreater(os.path.getsize(shot), 10000)
        self.assertIsNone(server.request("/dashboard"))


class ExitTest(DesktopTest):
    """The exit paths of the GTK backend, on the probe program, whose log shows the hooks."""

    def probe(self, mode):
        log = os.path.join(self.home, "probe.log")
        return self.start([PROBE, mode, log]), log

    def lines(self, log):
        if not os.path.exists(log):
            return []
        with open(log) as text:
            return text.read().split()

    def test_requested_exit_code_is_the_process_status(self):
        process, log = self.probe("exit:42")
        self.assertEqual(self.ended(process), 42)
        self.assertEqual(self.lines(log)[2:], ["exit-hook"])

    def test_termination_signals_end_the_program_through_the_exit_hooks(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=number.name):
                process, log = self.probe("wait")
                self.assertTrue(wait_for(lambda: "ready" in self.lines(log)))
                process.send_signal(number)
                self.assertEqual(self.ended(process), 0)
                self.assertEqual(self.lines(log)[-1], "exit-hook")
                os.remove(log)

    def test_ctrl_q_ends_the_program_through_the_exit_hooks(self):
        process, log = self.probe("wait")
        window = self.visible_window(process)
        self.assertTrue(wait_for(lambda: "ready" in self.lines(log)))
        run("xdotool", "windowactivate", "--sync", window)
        run("xdotool", "key", "--clearmodifiers", "ctrl+q")
        self.assertEqual(self.ended(process), 0)
        self.assertEqual(self.lines(log)[-1], "exit-hook")

    def test_restart_code_starts_the_same_program_again(self):
        process, log = self.probe("restart")
        self.assertEqual(self.ended(process, timeout=30), 0)
        pid = str(process.pid)
        self.assertEqual(self.lines(log), ["start", pid, "exit-hook", "start", pid, "exit-hook"])


if __name__ == "__main__":
    if not (ZELVAR and PROBE):
        sys.exit("ZELVAR_BINARY and GTK_EXIT_PROBE must name the programs under test")
    unittest.main(verbosity=2)
