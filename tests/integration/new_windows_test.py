#!/usr/bin/python3
"""New windows asked for by the hosted application, in the real program on a virtual display with
a window manager and the stand-in server on http://localhost:3100.

A new-window request for the server's origin (a link with target="_blank", window.open with a
same-origin or no address, a middle, Ctrl or Shift click on a link) opens a secondary window in
the same session; one for another origin goes to the default application (a recorder here). The
clicks are real ones through the X server: WebKit opens no window that no click asked for.

    new_windows_test.py   (ZELVAR_BINARY and ZELVAR_ARTEFACTS come from the environment)
"""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from zelvar_testing.driven_page import DRIVER, REPORT, DrivenPageServer
from zelvar_testing.programs import Program, desktop_home, read_lines
from zelvar_testing.waiting import wait_until

ZELVAR = os.environ.get("ZELVAR_BINARY", "")
ARTEFACTS = os.environ.get("ZELVAR_ARTEFACTS", tempfile.gettempdir())
WAIT = 60
ORIGIN = "http://localhost:3100"
COOKIE = "session=ouverte"

# Each control is a box at a fixed place, so that xdotool can click it.
BOX = "position:fixed;left:%dpx;top:%dpx;width:300px;height:60px;display:block"
CONTROLS = {
    "blank": (20, 20), "plain": (340, 20), "open": (660, 20), "open-empty": (980, 20),
    "other-blank": (20, 100), "other-open": (340, 100), "closing": (660, 100),
}

DASHBOARD = """<!doctype html><meta charset="utf-8"><title>Tableau de bord</title>
<body style="font:18px sans-serif">
<a id="blank" href="/opened/blank" target="_blank" style="%(blank)s">cible _blank</a>
<a id="plain" href="/opened/plain" style="%(plain)s">lien simple</a>
<button id="open" style="%(open)s" onclick="window.open('/opened/script')">window.open</button>
<button id="open-empty" style="%(open-empty)s"
        onclick="var w = window.open(); if (w) w.location.href = '/opened/empty';">vide</button>
<a id="other-blank" href="%(other)s/away/blank" target="_blank" style="%(other-blank)s">ailleurs</a>
<button id="other-open" style="%(other-open)s"
        onclick="report('other-open', window.open('%(other)s/away/script') === null)">ailleurs</button>
<a id="closing" href="/opened/closing" target="_blank" style="%(closing)s">se ferme</a>
<script>
%(report)s
window.addEventListener("pageshow", function () { report("pageshow", location.pathname); });
window.addEventListener("message", function (event) { report("message", event.data); });
%(driver)s
</script></body>"""

# A secondary page tries a page command, greets its opener, says what it saw, and closes itself
# when asked to.
OPENED = """<!doctype html><meta charset="utf-8"><title>Ouvert : %(name)s</title>
<body style="font:18px sans-serif;background:#E0F2FE"><h1>Fenêtre secondaire : %(name)s</h1>
<script>
%(report)s
if (window.opener) window.opener.postMessage("bonjour de %(name)s", "*");
var call = window.__ZELVAR__?.core?.invoke?.("server_url", {});
Promise.resolve(call).then(function (value) { return { resolved: value }; },
                           function (error) { return { rejected: error }; })
  .then(function (bridge) {
    return report("opened", { name: "%(name)s", opener: !!window.opener,
                              bridge: call === undefined ? "none" : bridge });
  })
  .then(function () { if (%(close)s) window.close(); });
</script></body>"""


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=30)


class NewWindowsTest(unittest.TestCase):

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zelvar-new-windows-")
        self.recorded, home_env = desktop_home(self.home)
        self.env = dict(os.environ)
        self.env.update(home_env)
        self.env.update({"ZELVAR_URL": ORIGIN, "LANG": "C.UTF-8"})
        self.other = DrivenPageServer(port=0)
        self.other_origin = "http://127.0.0.1:%d" % self.other.http.server_address[1]
        self.server = DrivenPageServer(self.respond)
        self.process = None

    def tearDown(self):
        if self.process:
            self.process.kill()
        self.server.stop()
        self.other.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def respond(self, request, path):
        if path == "/login":
            return request.reply(204)
        if path == "/dashboard":
            places = {name: BOX % place for name, place in CONTROLS.items()}
            body = DASHBOARD % dict(places, other=self.other_origin, report=REPORT, driver=DRIVER)
            return request.reply(200, body.encode(), headers=[("Set-Cookie", COOKIE + "; Path=/")])
        if path.startswith("/opened/"):
            name = path[len("/opened/"):]
            body = OPENED % {"name": name, "report": REPORT,
                             "close": "true" if name == "closing" else "false"}
            return request.reply(200, body.encode())
        request.reply(404)

    # The program and its windows, seen from outside.

    def windows(self):
        found = run("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid))
        return [w for w in found.stdout.split() if self.geometry(w)[2] > 300]

    def geometry(self, window):
        fields = {}
        for line in run("xwininfo", "-id", window).stdout.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        if "Width" not in fields:
            return (0, 0, 0, 0)
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def name(self, window):
        return run("xdotool", "getwindowname", window).stdout.strip()

    def activate(self, window):
        run("xdotool", "windowactivate", "--sync", window)
        wait_until(lambda: run("xdotool", "getactivewindow").stdout.strip() == window, WAIT,
                   "the focus on " + window)

    def click(self, control, button=1, modifier=None):
        self.activate(self.main)
        x, y = CONTROLS[control]
        command = ["xdotool", "mousemove", "--window", self.main, str(x + 150), str(y + 30)]
        if modifier:
            command += ["keydown", modifier]
        command += ["click", str(button)]
        if modifier:
            command += ["keyup", modifier]
        run(*command)

    def start(self):
        self.process = Program(ZELVAR, [], self.env)
        self.main = wait_until(lambda: self.windows() and self.windows()[0], WAIT, "the window")
        wait_until(lambda: self.server.reported("pageshow"), WAIT, "the dashboard")

    def secondary(self):
        return wait_until(lambda: [w for w in self.windows() if w != self.main], WAIT,
                          "a secondary window")[0]

    def assert_main_page_in_place(self):
        self.assertEqual(self.server.run("return location.pathname;"),
                         {"ok": True, "value": "/dashboard"})
        self.assertEqual(self.server.reported("pageshow"), ["/dashboard"])  # never reloaded

    # The cases.

    def test_new_windows_for_the_server_open_beside_the_main_one_in_the_same_session(self):
        self.start()
        main_box = self.geometry(self.main)
        cases = [
            # (what the user does, the page asked for)
            ("a link with target=_blank", lambda: self.click("blank"), "blank"),
            ("window.open with a same-origin address", lambda: self.click("open"), "script"),
            ("window.open with no address", lambda: self.click("open-empty"), "empty"),
            ("a middle click on a link", lambda: self.click("plain", button=2), "plain"),
            ("a Ctrl click on a link", lambda: self.click("plain", modifier="ctrl"), "plain"),
            ("a Shift click on a link", lambda: self.click("plain", modifier="shift"), "plain"),
        ]
        for what, act, name in cases:
            with self.subTest(what):
                path = "/opened/" + name
                before = len(self.server.requests_for(path))
                act()
                window = self.secondary()
                requests = wait_until(lambda: self.server.requests_for(path)[before:], WAIT,
                                      "the request for " + path)
                self.assertIn(COOKIE, requests[0].get("Cookie", ""))  # signed in there too
                wait_until(lambda: self.name(window) == "Ouvert : " + name, WAIT, "its title")
                seen = wait_until(lambda: [r for r in self.server.reported("opened")
                                           if r["name"] == name], WAIT, "the page")[-1]
                # No page commands there: a call is refused without reaching the program.
                self.assertIn(seen["bridge"],
                              ("none", {"rejected": "no page commands in this window"}))
                # window.open gives the page its opener; a click the program turned into a new
                # window does not (a target=_blank link is the engine's to say: browsers give
                # it none by default).
                if name != "blank":
                    self.assertEqual(seen["opener"], name in ("script", "empty"))
                if seen["opener"]:
                    wait_until(lambda: "bonjour de " + name in self.server.reported("message"),
                               WAIT, "the message to the main page")

                # 80 % of the main window, centred over it (give or take the frame).
                x, y, width, height = self.geometry(window)
                self.assertLessEqual(abs(width - round(main_box[2] * 0.8)), 2)
                self.assertLessEqual(abs(height - round(main_box[3] * 0.8)), 2)
                self.assertLessEqual(abs((x + width / 2) - (main_box[0] + main_box[2] / 2)), 40)
                self.assertLessEqual(abs((y + height / 2) - (main_box[1] + main_box[3] / 2)), 40)
                if name == "blank":
                    run("import", "-window", "root",
                        os.path.join(ARTEFACTS, "secondary-window.png"))

                self.assert_main_page_in_place()
                # Ctrl+W closes the secondary window, and only it.
                self.activate(window)
                run("xdotool", "key", "--clearmodifiers", "ctrl+w")
                wait_until(lambda: self.windows() == [self.main], WAIT, "the window to close")
        self.assertEqual(read_lines(self.recorded), [])
        self.assertIsNone(self.process.poll())

    def test_a_secondary_window_closes_itself_and_other_origins_go_to_the_default_application(self):
        self.start()
        self.click("closing")
        wait_until(lambda: [r for r in self.server.reported("opened") if r["name"] == "closing"],
                   WAIT, "the page that closes itself")
        wait_until(lambda: self.windows() == [self.main], WAIT, "window.close() to close it")

        for control, address in (("other-blank", "/away/blank"), ("other-open", "/away/script")):
            with self.subTest(control):
                self.click(control)
                wait_until(lambda: self.other_origin + address in read_lines(self.recorded), WAIT,
                           "the default application for " + control)
                self.assertEqual(self.windows(), [self.main])
                self.assertFalse(self.other.requested(address))
        self.assertEqual(self.server.reported("other-open"), [True])  # window.open gave null
        self.assertEqual(read_lines(self.recorded),
                         [self.other_origin + "/away/blank", self.other_origin + "/away/script"])
        self.assert_main_page_in_place()

    def test_the_program_ends_with_its_secondary_windows(self):
        self.start()
        self.click("blank")
        window = self.secondary()
        wait_until(lambda: self.name(window) == "Ouvert : blank", WAIT, "the secondary page")
        # Ctrl+Q there ends the whole program by its ordinary exit path.
        self.activate(window)
        run("xdotool", "key", "--clearmodifiers", "ctrl+q")
        self.assertEqual(self.process.wait(timeout=30), 0)
        self.assertEqual(run("xdotool", "search", "--pid", str(self.process.pid)).stdout.split(),
                         [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
