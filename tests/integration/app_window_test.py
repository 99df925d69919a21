#!/usr/bin/python3
"""What people expect of the program's window, in the real program on a virtual display with a
window manager, a notification server on a private session bus, and a local stand-in server
on http://localhost:3100 (the development origin, which may call notify): downloads, keys, the
mouse's back and forward buttons, zoom kept across restarts, and notifications that lead back
to the window.

The stand-in's pages are driven pages (zelvar_testing.driven_page): they run the script the test
queues and report what they see (page shows, sizes, keys).

    app_window_test.py   (ZELVAR_BINARY and ZELVAR_ARTEFACTS come from the environment)
"""
import json
import os
import shutil
import socket
import subprocess
import tempfile
import unittest

from zelvar_testing.desktop import GLib, NotificationServer, TrayOnTheDesktop
from zelvar_testing.driven_page import DRIVER, REPORT, DrivenPageServer
from zelvar_testing.programs import Program
from zelvar_testing.waiting import wait_until


ZELVAR = os.environ.get("ZELVAR_BINARY", "")
ARTEFACTS = os.environ.get("ZELVAR_ARTEFACTS", tempfile.gettempdir())
WAIT = 60
ORIGIN = "http://localhost:3100"

PAGE = """<!doctype html><meta charset="utf-8"><title>%(title)s</title>
<body style="font:18px sans-serif">
<h1>%(title)s</h1>
<a id="notes" href="/files/notes.txt" download="notes du jour.txt">notes</a>
<a id="second" href="/second">suite</a>
<script>
%(report)s
window.addEventListener("pageshow", function () { report("pageshow", location.pathname); });
document.addEventListener("keydown", function (e) { report("key", e.key); });
var last = "";
setInterval(function () {
  var size = innerWidth + "x" + innerHeight;
  if (size !== last) { last = size; report("size", { width: innerWidth, height: innerHeight }); }
}, 100);
%(driver)s
</script></body>"""

CALENDAR = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" +
            "".join("BEGIN:VEVENT\r\nSUMMARY:Réunion %d\r\nEND:VEVENT\r\n" % i for i in range(400)) +
            "END:VCALENDAR\r\n").encode()
NOTES = "Notes du jour : réunion à 10 h.\n".encode()
SCRIPT = b"#!/bin/sh\necho lanc\xc3\xa9\n"
ENTRY = b"[Desktop Entry]\nType=Application\nName=Planning\nExec=sh -c true\n"


def serve_stand_in(request, path):
    """The hosted application on 127.0.0.1:3100."""
    if path == "/login":
        return request.reply(204)
    if path in ("/dashboard", "/second"):
        # Cacheable, so that a reload that bypasses the cache can be told apart.
        body = PAGE % {"title": path[1:], "report": REPORT, "driver": DRIVER}
        return request.reply(200, body.encode(), headers=[("Cache-Control", "max-age=600")])
    if path == "/attachment":
        return request.reply(200, CALENDAR, "text/calendar", [
            ("Content-Disposition", 'attachment; filename="planning.ics"')])
    if path == "/inline-attachment":
        # A type the view could show, marked as an attachment all the same.
        return request.reply(200, NOTES, "text/plain; charset=utf-8", [
            ("Content-Disposition", "attachment; filename=\"../../compte rendu.txt\"")])
    if path == "/cut":
        # Promises far more than it sends, then hangs up.
        request.send_response(200)
        request.send_header("Content-Type", "application/pdf")
        request.send_header("Content-Length", "500000")
        request.send_header("Content-Disposition", 'attachment; filename="rapport.pdf"')
        request.end_headers()
        request.wfile.write(b"%PDF-1.7\n" + b"x" * 20000)
        request.wfile.flush()
        request.connection.shutdown(socket.SHUT_RDWR)
        return
    if path == "/script":
        # A script, its name turned around by a right-to-left override.
        return request.reply(200, SCRIPT, "application/x-sh", [
            ("Content-Disposition", "attachment; filename*=UTF-8''facture%E2%80%AEfdp.sh")])
    if path == "/entry":
        return request.reply(200, ENTRY, "application/x-desktop", [
            ("Content-Disposition", 'attachment; filename="planning.desktop"')])
    if path == "/files/notes.txt":
        return request.reply(200, NOTES, "text/plain; charset=utf-8")
    request.reply(404)


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, timeout=30)


class AppWindowTest(unittest.TestCase):

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="zelvar-app-window-")
        self.downloads = os.path.join(self.home, "Downloads")
        self.env = {k: v for k, v in os.environ.items() if k != "XDG_DOWNLOAD_DIR"}
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "ZELVAR_URL": ORIGIN,
            "LANG": "C.UTF-8",
        })
        # The recorder also takes scripts and desktop entries: were the program to hand such a
        # download to its default application, the recorder would see it.
        self.opened = self.record_what_opens(("text/calendar", "inode/directory",
                                              "application/x-shellscript",
                                              "application/x-desktop"))
        self.server = DrivenPageServer(serve_stand_in)
        self.notifications = NotificationServer(capabilities=("body", "actions"))
        # A desktop that shows status icons: closing the window hides it into the tray.
        self.tray = TrayOnTheDesktop()
        self.process = None

    def record_what_opens(self, types):
        """Makes a recorder the default application for `types`; gives the file it writes."""
        recorded = os.path.join(self.home, "opened.txt")
        recorder = os.path.join(self.home, "record-address")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % recorded)
        os.chmod(recorder, 0o755)
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\n"
                    "MimeType=%s;\n" % (recorder, ";".join(types)))
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" +
                    "".join("%s=recorder.desktop\n" % t for t in types))
        return recorded

    def opened_addresses(self):
        try:
            with open(self.opened) as f:
                return [line.rstrip("\n") for line in f]
        except FileNotFoundError:
            return []

    def click_notification(self, notice, action):
        """Acts as the notification server does when the user clicks `notice` or its button."""
        number = [p.unpack() for p in self.notifications.received].index(notice) + 1
        self.notifications.connection.emit_signal(
            None, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "ActionInvoked", GLib.Variant("(us)", (number, action)))

    def tearDown(self):
        if self.process:
            self.process.kill()
        self.notifications.stop()
        self.tray.stop()
        self.server.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    # The program.

    def start(self):
        self.process = Program(ZELVAR, [], self.env)
        self.window = wait_until(lambda: self.visible_window(), WAIT, "the window")
        wait_until(lambda: self.server.reported("pageshow") and self.server.reported("size"), WAIT,
                   "the dashboard")

    def quit(self):
        self.key("ctrl+q")
        self.assertEqual(self.process.wait(timeout=30), 0)

    def visible_window(self):
        found = run("xdotool", "search", "--onlyvisible", "--pid", str(self.process.pid)).stdout.split()
        return next((w for w in found if self.width(w) > 300), None)

    def width(self, window):
        for line in run("xwininfo", "-id", window).stdout.splitlines():
            if "Width:" in line:
                return int(line.split(":")[1])
        return 0

    def focus(self):
        run("xdotool", "windowactivate", "--sync", self.window)
        wait_until(lambda: run("xdotool", "getactivewindow").stdout.strip() == self.window,
                   WAIT, "the focus")

    def key(self, *keys):
        self.focus()
        run("xdotool", "key", "--clearmodifiers", *keys)

    def click(self, button, x=600, y=400):
        self.focus()
        run("xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", str(button))

    def wait_reports(self, name, count, what):
        return wait_until(lambda: len(self.server.reported(name)) >= count and
                          self.server.reported(name), WAIT, what)

    def last_size(self):
        return self.server.reported("size")[-1]

    def notices(self, title):
        return [params.unpack() for params in self.notifications.received
                if params.unpack()[3] == title]

    def files(self):
        return sorted(os.listdir(self.downloads)) if os.path.isdir(self.downloads) else []

    def read(self, name):
        with open(os.path.join(self.downloads, name), "rb") as file:
            return file.read()

    # Downloads.

    def test_attachments_arrive_whole_and_never_replace_each_other(self):
        self.start()
        self.assertFalse(os.path.exists(self.downloads))  # made when first needed
        for expected in (1, 2):
            self.server.send('location.href = "/attachment"')
            wait_until(lambda: len(self.notices("Téléchargement terminé")) >= expected, WAIT,
                       "download %d" % expected)
        self.assertEqual(self.files(), ["planning (1).ics", "planning.ics"])
        self.assertEqual(self.read("planning.ics"), CALENDAR)
        self.assertEqual(self.read("planning (1).ics"), CALENDAR)
        done = self.notices("Téléchargement terminé")
        self.assertEqual([n[4] for n in done], ["planning.ics", "planning (1).ics"])
        app, _, icon, _, _, actions, hints, _ = done[0]
        self.assertEqual((app, icon), ("Zelvar", "zelvar"))
        self.assertEqual(hints["desktop-entry"], "zelvar")
        self.assertEqual(actions, ["default", "", "open-folder", "Ouvrir le dossier"])

        # Clicking the notice opens the file; its button opens the folder. (GIO hands local
        # files to the application as paths.)
        self.click_notification(done[1], "default")
        wait_until(lambda: os.path.join(self.downloads, "planning (1).ics") in
                   self.opened_addresses(), WAIT, "the file to open")
        self.click_notification(done[0], "open-folder")
        wait_until(lambda: self.downloads in self.opened_addresses(), WAIT, "the folder to open")

        # A type the view could show is still saved when marked as an attachment, under a
        # safe name; a download-attribute link and a file the page makes arrive too.
        self.server.send('location.href = "/inline-attachment"')
        wait_until(lambda: len(self.notices("Téléchargement terminé")) >= 3, WAIT, "download 3")
        self.server.send('document.getElementById("notes").click()')
        wait_until(lambda: len(self.notices("Téléchargement terminé")) >= 4, WAIT, "download 4")
        self.server.send('''
            var link = document.createElement("a");
            link.href = URL.createObjectURL(new Blob(["jour;salle\\nlundi;B2\\n"], { type: "text/csv" }));
            link.download = "export.csv";
            document.body.appendChild(link);
            link.click();''')
        wait_until(lambda: len(self.notices("Téléchargement terminé")) >= 5, WAIT, "download 5")
        self.assertEqual(self.files(), ["compte rendu.txt", "export.csv", "notes du jour.txt",
                                        "planning (1).ics", "planning.ics"])
        self.assertEqual(self.read("compte rendu.txt"), NOTES)
        self.assertEqual(self.read("notes du jour.txt"), NOTES)
        self.assertEqual(self.read("export.csv"), "jour;salle\nlundi;B2\n".encode())
        self.assertEqual(run("xdotool", "search", "--onlyvisible", "--pid",
                             str(self.process.pid)).stdout.split().count(self.window), 1)

    def test_a_click_on_the_notice_of_a_download_that_would_run_shows_its_folder(self):
        self.start()
        for count, path in enumerate(("/script", "/entry"), start=1):
            self.server.send('location.href = "%s"' % path)
            wait_until(lambda: len(self.notices("Téléchargement terminé")) >= count, WAIT, path)
        # The override arrives as "_": the name reads as it is.
        self.assertEqual(self.files(), ["facture_fdp.sh", "planning.desktop"])
        self.assertEqual(self.read("facture_fdp.sh"), SCRIPT)
        self.assertEqual(self.read("planning.desktop"), ENTRY)
        for name in self.files():
            self.assertEqual(os.stat(os.path.join(self.downloads, name)).st_mode & 0o111, 0, name)
        for notice in self.notices("Téléchargement terminé"):
            before = len(self.opened_addresses())
            self.click_notification(notice, "default")
            wait_until(lambda: len(self.opened_addresses()) > before, WAIT,
                       "a click on " + notice[4])
            self.assertEqual(self.opened_addresses()[before:], [self.downloads], notice[4])
        self.assertIsNone(self.process.poll())

    def test_a_download_cut_off_leaves_nothing_and_says_why(self):
        self.start()
        self.server.send('location.href = "/cut"')
        failed = wait_until(lambda: self.notices("Téléchargement impossible"), WAIT,
                            "the failure notice")
        self.assertTrue(failed[0][4].startswith("rapport.pdf : "), failed[0][4])
        self.assertEqual(self.files(), [])  # not even the hidden partial file
        self.assertEqual(self.notices("Téléchargement terminé"), [])
        self.assertIsNone(self.process.poll())

    # Keys and mouse buttons.

    def test_keys_reload_move_through_history_find_print_and_zoom(self):
        self.start()
        first = self.last_size()
        self.assertEqual(first["width"], 1360)

        # F5 and Ctrl+R reload; Ctrl+Shift+R and Shift+F5 ask the server again past the cache.
        for keys, count in (("F5", 2), ("ctrl+r", 3), ("ctrl+shift+r", 4), ("shift+F5", 5)):
            self.key(keys)
            wait_until(lambda: len(self.server.reported("pageshow")) >= count, WAIT, keys)
        requests = self.server.requests_for("/dashboard")
        bypassing = [h for h in requests if "no-cache" in (h.get("Cache-Control", "") +
                                                            h.get("Pragma", ""))]
        self.assertGreaterEqual(len(bypassing), 2, requests)

        # Back and forward with Alt+arrows and with the mouse's buttons.
        self.server.send('location.href = "/second"')
        shows = lambda: [p for p in self.server.reported("pageshow")]
        wait_until(lambda: shows()[-1] == "/second", WAIT, "the second page")
        for move, expected in ((("key", "alt+Left"), "/dashboard"), (("key", "alt+Right"), "/second"),
                               (("click", 8), "/dashboard"), (("click", 9), "/second")):
            before = len(shows())
            if move[0] == "key":
                self.key(move[1])
            else:
                self.click(move[1])
            wait_until(lambda: len(shows()) > before and shows()[-1] == expected, WAIT,
                       "%s to %s" % (move, expected))

        # Ctrl+F opens the find bar above the page (the page gets shorter); Escape closes it and
        # the page has the keys again.
        height = self.last_size()["height"]
        self.key("ctrl+f")
        wait_until(lambda: self.last_size()["height"] < height, WAIT, "the find bar")
        self.key("s", "u", "i", "t", "e")
        # Typed into the bar, not the page (which sees only the shortcuts' modifier keys).
        self.assertEqual([k for k in self.server.reported("key") if len(k) == 1], [])
        run("import", "-window", self.window, os.path.join(ARTEFACTS, "app-find-bar.png"))
        self.key("Escape")
        wait_until(lambda: self.last_size()["height"] == height, WAIT, "the find bar to close")
        self.key("k")
        wait_until(lambda: "k" in self.server.reported("key"), WAIT, "the key in the page")

        # Ctrl+plus, Ctrl+minus, Ctrl+0 and Ctrl+wheel zoom in the browser's steps.
        for keys, width in (("ctrl+plus", 1236), ("ctrl+plus", 1088), ("ctrl+minus", 1236),
                            ("ctrl+0", 1360), ("ctrl+minus", 1511)):
            self.key(keys)
            wait_until(lambda: abs(self.last_size()["width"] - width) <= 2, WAIT,
                       "%s to give %d" % (keys, width))
        self.focus()
        run("xdotool", "mousemove", "--window", self.window, "600", "400", "keydown", "ctrl",
            "click", "4", "keyup", "ctrl")
        wait_until(lambda: self.last_size()["width"] == 1360, WAIT, "Ctrl+wheel to zoom in")

        # Ctrl+P opens the print dialog; cancelling it leaves the window as it was.
        self.key("ctrl+p")
        dialog = wait_until(lambda: [w for w in run("xdotool", "search", "--onlyvisible", "--pid",
                                                    str(self.process.pid)).stdout.split()
                                     if w != self.window and self.width(w) > 200],
                            WAIT, "the print dialog")[0]
        run("xdotool", "windowactivate", "--sync", dialog)
        run("xdotool", "key", "Escape")
        wait_until(lambda: self.visible_window() == self.window and
                   len(run("xdotool", "search", "--onlyvisible", "--pid",
                           str(self.process.pid)).stdout.split()) == 1,
                   WAIT, "the dialog to close")
        self.assertIsNone(self.process.poll())

    def test_zoom_is_kept_across_restarts(self):
        self.start()
        self.key("ctrl+plus")
        self.key("ctrl+plus")
        wait_until(lambda: abs(self.last_size()["width"] - 1088) <= 2, WAIT, "125 %")
        self.quit()
        with open(os.path.join(self.home, ".config", "app.zelvar.desktop", "settings.json")) as f:
            self.assertEqual(json.load(f), {"zoom": 1.25})

        self.server.clear_reports()
        self.start()
        wait_until(lambda: self.server.reported("size"), WAIT, "the page's size")
        self.assertLessEqual(abs(self.last_size()["width"] - 1088), 2)
        self.quit()

        # A broken file: the program starts at 100 % and says so once, without failing.
        with open(os.path.join(self.home, ".config", "app.zelvar.desktop", "settings.json"), "w") as f:
            f.write('{"zoom": "big"')
        self.server.clear_reports()
        self.start()
        wait_until(lambda: self.server.reported("size"), WAIT, "the page's size")
        self.assertEqual(self.last_size()["width"], 1360)

    def test_keys_on_the_offline_start_page_leave_it_working(self):
        self.server.stop()
        self.process = Program(ZELVAR, [], self.env)
        self.window = wait_until(lambda: self.visible_window(), WAIT, "the window")
        for keys in ("F5", "ctrl+plus", "ctrl+f", "Escape", "alt+Left", "ctrl+shift+r", "ctrl+0"):
            self.key(keys)
        self.server = DrivenPageServer(serve_stand_in)
        # The start page keeps probing and moves to the dashboard once the server answers.
        wait_until(lambda: self.server.reported("pageshow"), 90, "the dashboard")
        self.assertIsNone(self.process.poll())

    # Notifications.

    def test_a_notifications_default_action_brings_the_hidden_window_back(self):
        self.start()
        answer = self.server.run(
            'return await window.__ZELVAR__.core.invoke("notify", { title: "Réunion", body: "10 h" });')
        self.assertEqual(answer, {"ok": True, "value": None})
        notice = wait_until(lambda: self.notices("Réunion"), WAIT, "the notification")[0]
        self.assertEqual(notice[2], "zelvar")
        self.assertIn("default", notice[5])
        self.key("ctrl+w")
        wait_until(lambda: self.visible_window() is None, WAIT, "the window to hide")
        self.click_notification(notice, "default")
        wait_until(lambda: self.visible_window() == self.window, WAIT, "the window to come back")

    def test_the_pages_standard_notifications_go_the_way_of_notify(self):
        self.start()
        self.assertEqual(self.server.run("return Notification.permission;"),
                         {"ok": True, "value": "granted"})
        # WebKit passes on a request for the permission only during a click.
        self.server.run("""
            document.addEventListener("click", function () {
              Notification.requestPermission().then(function (answer) { report("asked", answer); });
            }, { once: true });
            return true;""")
        self.click(1)
        self.assertEqual(self.wait_reports("asked", 1, "the permission's answer"), ["granted"])
        # Too long a title and body are cut as for notify; the page hears its click.
        title, body = "Réunion " + "é" * 200, "Ordre du jour : " + "x" * 400
        self.server.send("""
            window.shown = new Notification(%s, { body: %s });
            window.shown.onclick = function () { report("clicked", "yes"); };
            window.shown.onerror = function () { report("error", "yes"); };
            return true;""" % (json.dumps(title), json.dumps(body)))
        notice = wait_until(lambda: self.notices(title[:120]), WAIT, "the notification")[0]
        self.assertEqual(notice[4], body[:240])
        self.assertEqual(notice[2], "zelvar")
        self.assertEqual(notice[6]["desktop-entry"], "zelvar")
        self.assertIn("default", notice[5])
        # The screen once the notification is out: WebKit shows nothing of its own.
        os.makedirs(ARTEFACTS, exist_ok=True)
        run("import", "-window", "root", os.path.join(ARTEFACTS, "app-page-notification.png"))
        self.key("ctrl+w")
        wait_until(lambda: self.visible_window() is None, WAIT, "the window to hide")
        self.click_notification(notice, "default")
        wait_until(lambda: self.visible_window() == self.window, WAIT, "the window to come back")
        self.assertEqual(self.wait_reports("clicked", 1, "the page's onclick"), ["yes"])
        self.assertEqual(self.server.reported("error"), [])

        # The page's close() withdraws what it showed, once the desktop has answered (the first)
        # and before it has (the second: closed while Notify waits for its answer).
        shown_id = [p.unpack() for p in self.notifications.received].index(notice) + 1
        self.server.run("window.shown.close(); return true;")
        wait_until(lambda: shown_id in self.notifications.closed, WAIT, "the first withdrawal")
        self.notifications.hold_answers = True
        self.server.run("""
            window.brief = new Notification("Brève", { body: "aussitôt close" });
            window.brief.onclose = function () { report("brief-closed", true); };
            return true;""")
        brief = wait_until(lambda: self.notices("Brève"), WAIT, "the brief notification")[0]
        self.server.run("window.brief.close(); return true;")
        self.wait_reports("brief-closed", 1, "the page's close")
        self.assertEqual(self.notifications.closed, [shown_id])
        self.notifications.answer_held()
        brief_id = [p.unpack() for p in self.notifications.received].index(brief) + 1
        wait_until(lambda: brief_id in self.notifications.closed, WAIT, "the second withdrawal")


if __name__ == "__main__":
    unittest.main(verbosity=2)
