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
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

from zelvar_testing.desktop import TrayOnTheDesktop
from zelvar_testing.waiting import assert_nothing_happens_within, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "..", "..", "app", "zelvar.conf.json"), encoding="utf-8") as config:
    VERSION = json.load(config)["version"]
ZELVAR = os.environ.get("ZELVAR_BINARY", "")
PROBE = os.environ.get("GTK_EXIT_PROBE", "")
ARTEFACTS = os.environ.get("ZELVAR_ARTEFACTS", tempfile.gettempdir())

USER_AGENT = ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
              "(KHTML, like Gecko) Version/17.0 Safari/605.1.15 ZelvarApp ZelvarDesktop/" + VERSION)

REPORT = """<script>
function report(name, value) {
  fetch("/report", { method: "POST", body: JSON.stringify({ name: name, value: value }) });
}
</script>"""

PAGES = {
    "dashboard.html": """<!doctype html><meta charset="utf-8"><title>Tableau de bord</title>
%s<body style="background:#F1F5F9;font-family:sans-serif"><h1>Tableau de bord</h1>
<iframe src="/inner.html"></iframe>
<script>report("dashboard", { server: window.__ZELVAR_SERVER__ === undefined ? null
                                                                 : window.__ZELVAR_SERVER__ });
</script></body>""" % REPORT,
    "inner.html": """<!doctype html><meta charset="utf-8">%s
<script>report("inner", { server: typeof window.__ZELVAR_SERVER__ });</script>""" % REPORT,
}


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=30)


class Server:
    """tests/integration/test_server.py on two fresh ports, with its requests collected."""

    def __init__(self, root, hold_login=0):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "test_server.py"), "--root", root,
             "--hold-login", str(hold_login)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.process.stdout.readline())["ports"][0]
        self.origin = "http://127.0.0.1:%d" % self.port
        self.requests = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.requests.append(json.loads(line))

    def request(self, path):
        with self.lock:
            return next((r for r in self.requests if r["path"] == path), None)

    def report(self, name):
        with self.lock:
            for record in self.requests:
                if record["method"] == "POST" and record["path"] == "/report":
                    body = json.loads(record["body"])
                    if body["name"] == name:
                        return body
        return None

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class DesktopTest(unittest.TestCase):
    """Each test gets its own HOME and XDG folders, and ends every process it started."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zelvar-window-test-")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
        })
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=10)
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, command, **extra_env):
        env = dict(self.env)
        env.update(extra_env)
        process = subprocess.Popen(command, env=env)
        self.processes.append(process)
        return process

    def windows(self, pid, visible_only):
        command = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else [])
        found = run(*command, "--pid", str(pid)).stdout.split()
        # GTK keeps a tiny hidden leader window per program besides the real toplevels.
        return [w for w in found if self.geometry(w)[2] > 100]

    def visible_window(self, process):
        found = wait_for(lambda: self.windows(process.pid, visible_only=True))
        self.assertTrue(found, "no window appeared")
        return found[0]

    def geometry(self, window):
        fields = {}
        for line in run("xwininfo", "-id", window).stdout.splitlines():
            if ":" in line:
                key, _, value = line.strip().partition(":")
                fields[key] = value.strip()
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]), fields["Map State"])

    def ended(self, process, timeout=15):
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the process did not end")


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
