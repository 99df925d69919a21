#!/usr/bin/python3
"""The real program and the desktop session around it: a desktop without a tray (the window
must stay reachable), a display that goes away under the program (logout), and the session
manager ending the session. Looked at from outside, with the fake desktop services of
zelvar_testing.desktop on the private session bus.

Run through tests/support/private-desktop; CTest passes ZELVAR_BINARY.
"""
import json
import os
import signal
import subprocess
import unittest

from zelvar_testing.desktop import SessionManager, Watcher
from zelvar_testing.waiting import assert_nothing_happens_within, wait_for, wait_until
from zelvar_testing.window_tests import PAGES, DesktopTest, Server, run

ZELVAR = os.environ.get("ZELVAR_BINARY", "")

# The instance socket of the program (its path is fixed; private-desktop gives /tmp per test).
SOCKET = "/tmp/app_zelvar_desktop_si.sock"

HIDDEN_AT_EXIT = {"main": {"width": 1360, "height": 860, "x": 280, "y": 110, "prev_x": 280,
                           "prev_y": 110, "maximized": False, "visible": False,
                           "decorated": True, "fullscreen": False}}


class SessionDesktopTest(DesktopTest):

    def setUp(self):
        super().setUp()
        # The accessibility bridge plays no part here, and its start-up on a fresh session bus
        # can hold the program's exit back.
        self.env["NO_AT_BRIDGE"] = "1"
        site = os.path.join(self.home, "site")
        os.makedirs(site)
        for name, text in PAGES.items():
            with open(os.path.join(site, name), "w") as page:
                page.write(text)
        self.server = Server(site)
        self.addCleanup(self.server.stop)
        self.peers = []
        self.addCleanup(lambda: [peer.stop() for peer in self.peers])

    def add_peer(self, peer):
        self.peers.append(peer)
        return peer

    def zelvar(self, *args, **extra_env):
        return self.start([ZELVAR] + list(args), ZELVAR_URL=self.server.origin, **extra_env)

    def state_file(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "app.zelvar.desktop",
                            ".window-state.json")

    def store_hidden_window(self):
        os.makedirs(os.path.dirname(self.state_file()))
        with open(self.state_file(), "w") as state:
            json.dump(HIDDEN_AT_EXIT, state)

    def stored(self):
        with open(self.state_file()) as state:
            return json.load(state)["main"]

    def dashboard_loaded(self):
        wait_until(lambda: self.server.report("dashboard"), 60, "the dashboard")

    def any_window(self, process):
        found = wait_for(lambda: self.windows(process.pid, visible_only=False))
        self.assertTrue(found, "the program has no window")
        return found[0]

    @staticmethod
    def iconic(window):
        """Minimised: the window manager keeps it in the task bar, off the screen."""
        return "window state: Iconic" in run("xprop", "-id", window, "WM_STATE").stdout

    def hidden(self, window):
        """Withdrawn: neither on the screen nor in the task bar."""
        return self.geometry(window)[4] == "IsUnMapped" and not self.iconic(window)

    def still_runs(self, process):
        assert_nothing_happens_within(1, lambda: process.poll() is not None, "the program ended")


class NoTrayTest(SessionDesktopTest):
    """A stock desktop without a status-icon host: closing must not leave the window out of
    reach. Whenever a host is there, the tray behaviour is the one it always was."""

    def test_close_minimises_while_no_host_shows_the_tray_and_hides_once_one_does(self):
        watcher = self.add_peer(Watcher(host=False))
        process = self.zelvar()
        window = self.visible_window(process)
        self.dashboard_loaded()
        wait_until(lambda: watcher.host_answers, 60, "the program to ask about the host")

        run("wmctrl", "-i", "-c", window)
        wait_until(lambda: self.iconic(window), 60, "the window to be minimised")
        self.still_runs(process)

        # A host registers: the window stays in the task bar until it is closed again, and then
        # it goes into the tray.
        watcher.set_host(True)
        run("wmctrl", "-i", "-a", window)
        wait_until(lambda: self.windows(process.pid, visible_only=True), 60, "the window back")
        run("wmctrl", "-i", "-c", window)
        wait_until(lambda: self.hidden(window), 60, "the window hidden into the tray")

        # The last host goes while the window waits in the tray: it comes back minimised.
        watcher.set_host(False)
        wait_until(lambda: self.iconic(window), 60, "the window minimised when the tray went")
        self.assertEqual(self.windows(process.pid, visible_only=True), [])
        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended(process), 0)

    def test_watcher_that_ends_brings_the_hidden_window_to_the_task_bar(self):
        watcher = self.add_peer(Watcher())
        process = self.zelvar()
        window = self.visible_window(process)
        wait_until(lambda: watcher.host_answers, 60, "the program to ask about the host")
        run("wmctrl", "-i", "-c", window)
        wait_until(lambda: self.hidden(window), 60, "the window hidden into the tray")
        watcher.stop()
        wait_until(lambda: self.iconic(window), 60, "the window minimised when the tray went")
        self.still_runs(process)

    def test_minimized_start_without_a_tray_is_minimised_not_invisible(self):
        self.store_hidden_window()
        process = self.zelvar("--minimized")
        self.dashboard_loaded()
        window = self.any_window(process)
        wait_until(lambda: self.iconic(window), 60, "the window minimised")
        self.assertEqual(self.windows(process.pid, visible_only=True), [])
        self.still_runs(process)

    def test_minimized_start_with_a_tray_stays_hidden_in_it(self):
        self.add_peer(Watcher())
        self.store_hidden_window()
        process = self.zelvar("--minimized")
        self.dashboard_loaded()
        assert_nothing_happens_within(
            1.5, lambda: [w for w in self.windows(process.pid, False) if self.iconic(w)]
            or self.windows(process.pid, True), "the window showed")
        self.still_runs(process)


class DisplayLossTest(SessionDesktopTest):
    """The X server ends under the program, as at logout: the program ends by its ordinary
    exit path, keeping the window's place and leaving no instance socket behind."""

    def own_display(self):
        # -noreset: with no window manager on it, the server would reset whenever its last client
        # (an xdotool call of the test) hangs up, and drop a program connecting at that moment.
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.addCleanup(lambda: server.poll() is None and (server.kill(), server.wait()))
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        self.assertTrue(number, "Xvfb gave no display")
        return server, ":" + number

    def on(self, display, *command):
        return subprocess.run(command, capture_output=True, text=True, timeout=30,
                              env=dict(os.environ, DISPLAY=display))

    def geometry_on(self, display, window):
        fields = {}
        for line in self.on(display, "xwininfo", "-id", window).stdout.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return (int(fields.get("Absolute upper-left X", -1)),
                int(fields.get("Absolute upper-left Y", -1)),
                int(fields.get("Width", -1)), int(fields.get("Height", -1)))

    def test_lost_display_saves_the_window_state_and_removes_the_socket(self):
        xserver, display = self.own_display()
        process = self.zelvar(DISPLAY=display)

        def window():
            found = self.on(display, "xdotool", "search", "--onlyvisible", "--pid",
                            str(process.pid)).stdout.split()
            return [w for w in found if self.geometry_on(display, w)[2] > 100]
        found = wait_until(window, 60, "the window on the program's display")[0]
        self.dashboard_loaded()
        wait_until(lambda: os.path.exists(SOCKET), 60, "the instance socket")

        # No window manager on this display: the window goes exactly where it is put.
        self.on(display, "xdotool", "windowsize", found, "900", "700")
        self.on(display, "xdotool", "windowmove", found, "150", "120")
        wait_until(lambda: self.geometry_on(display, found) == (150, 120, 900, 700), 60,
                   "the window moved and resized")
        # The program hears of the move after the X server has made it. A key pressed now
        # reaches it behind that news on the same connection, and its effect (the zoom level,
        # kept at once) says the program has read both.
        self.on(display, "xdotool", "windowfocus", "--sync", found)
        self.on(display, "xdotool", "key", "ctrl+plus")
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "app.zelvar.desktop",
                                "settings.json")
        wait_until(lambda: os.path.exists(settings), 60, "the zoom level kept")

        xserver.terminate()
        xserver.wait(timeout=30)
        self.assertEqual(self.ended(process, timeout=60), 0)
        record = self.stored()
        self.assertEqual((record["x"], record["y"]), (150, 120), record)
        self.assertEqual((record["width"], record["height"]), (900, 700), record)
        self.assertTrue(record["visible"], record)
        self.assertFalse(os.path.exists(SOCKET))


class SessionManagerTest(SessionDesktopTest):
    """A desktop session manager on the bus: the program registers with it, lets the session
    end whenever asked, and ends when the session does, without asking the page."""

    def test_the_program_registers_agrees_to_end_and_ends_with_the_session(self):
        manager = self.add_peer(SessionManager())
        process = self.zelvar(DESKTOP_AUTOSTART_ID="autostart-1234")
        window = self.visible_window(process)
        self.dashboard_loaded()
        app_id, startup_id, _ = manager.wait_for_client()
        self.assertEqual((app_id, startup_id), ("zelvar", "autostart-1234"))

        run("xdotool", "windowmove", "--sync", window, "120", "90")
        wait_until(lambda: abs(self.geometry(window)[0] - 120) < 20, 60, "the window moved")

        # Asked whether the session may end, it says yes and runs on. (The question may have
        # been asked more than once before the first answer came.)
        manager.query_until_answered()
        self.assertEqual(set(manager.responses), {(True, "")})
        self.still_runs(process)
        answered = len(manager.responses)

        manager.send("EndSession", 0)
        self.assertEqual(self.ended(process, timeout=60), 0)
        # The answer to EndSession was on the bus before the program ended.
        wait_until(lambda: len(manager.responses) > answered, 30, "the answer to EndSession")
        self.assertEqual(set(manager.responses), {(True, "")})
        record = self.stored()
        self.assertTrue(record["visible"], record)
        self.assertLess(abs(record["x"] - 120), 20, record)
        self.assertFalse(os.path.exists(SOCKET))

    def test_stop_ends_the_program(self):
        manager = self.add_peer(SessionManager())
        process = self.zelvar()
        self.visible_window(process)
        self.dashboard_loaded()
        manager.wait_for_client()
        manager.query_until_answered()
        manager.send("Stop")
        self.assertEqual(self.ended(process, timeout=60), 0)
        self.assertTrue(os.path.exists(self.state_file()))
        self.assertFalse(os.path.exists(SOCKET))

    def test_without_a_session_manager_the_program_runs_on(self):
        process = self.zelvar()
        self.visible_window(process)
        self.dashboard_loaded()
        self.still_runs(process)
        process.send_signal(signal.SIGTERM)
        self.assertEqual(self.ended(process), 0)


if __name__ == "__main__":
    if not ZELVAR:
        raise SystemExit("ZELVAR_BINARY must name the program under test")
    unittest.main(verbosity=2)
