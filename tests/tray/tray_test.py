#!/usr/bin/python3
"""The tray icon, its menu, the unread displays, notifications and start at login in the real
program, on a private session bus with test peers (see zelvar_testing.desktop) and a virtual
display.

The program runs with its own HOME and XDG_CONFIG_HOME, and ZELVAR_URL pointing at a local
server on http://localhost:3100 (the development origin that may call set_unread and notify).
That server's /dashboard is a page the test drives: it fetches the next command, calls the
page bridge with it and posts the answer back.

    tray_test.py <path to zelvar>
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

from zelvar_testing.desktop import GLib, LauncherListener, NotificationServer, Watcher
from zelvar_testing.driven_page import DRIVER, DrivenPageServer
from zelvar_testing.programs import Program, zelvar_windows
from zelvar_testing.waiting import WAIT_SECONDS as WAIT
from zelvar_testing.waiting import assert_nothing_happens_within, wait_until

ZELVAR = None
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

AUTOSTART_LABEL = "Ouvrir à l'ouverture de session"

DRIVEN_PAGE = ('<!doctype html><meta charset="utf-8"><title>driven</title><script>' + DRIVER +
               '</script>')
NO_STORE = [("Cache-Control", "no-store")]


class LocalServer(DrivenPageServer):
    """http://localhost:3100: records requests, serves the driven page at /dashboard and holds
    /login unanswered when asked to, so that the start page stays where it is."""

    def __init__(self, hold_login):
        self.released = threading.Event()

        def respond(request, path):
            if path == "/login" and hold_login:
                self.released.wait()
                return
            if path == "/dashboard":
                return request.reply(200, DRIVEN_PAGE.encode(), headers=NO_STORE)
            request.reply(200, b"<!doctype html><title>page</title>", headers=NO_STORE)
        super().__init__(respond)

    def stop(self):
        self.released.set()
        super().stop()


def window_titles():
    titles = []
    for window in zelvar_windows(False):
        result = subprocess.run(["xdotool", "getwindowname", window], capture_output=True,
                                text=True)
        titles.append(result.stdout.rstrip("\n"))
    return titles


def png_argb(path):
    """The image's pixels as a tray host expects them: ARGB bytes, straight alpha."""
    rgba = subprocess.run(["convert", path, "-depth", "8", "RGBA:-"], capture_output=True,
                          check=True).stdout
    argb = bytearray(len(rgba))
    argb[0::4] = rgba[3::4]
    argb[1::4] = rgba[0::4]
    argb[2::4] = rgba[1::4]
    argb[3::4] = rgba[2::4]
    return bytes(argb)


def exec_as_desktops_read_it(entry_path):
    """The Exec line's arguments as desktops read them: key-file escapes, then "%%" as "%",
    then the quoting rules."""
    key_file = GLib.KeyFile()
    key_file.load_from_file(entry_path, GLib.KeyFileFlags.NONE)
    exec_line = key_file.get_string("Desktop Entry", "Exec").replace("%%", "\0")
    assert "%" not in exec_line, exec_line
    ok, argv = GLib.shell_parse_argv(exec_line.replace("\0", "%"))
    return argv


class TrayTest(unittest.TestCase):
    hold_login = True

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelvar-tray-")
        self.config = os.path.join(self.root, "config")
        self.entry = os.path.join(self.config, "autostart", "Zelvar.desktop")
        self.server = LocalServer(self.hold_login)
        self.addCleanup(self.server.stop)
        self.programs = []
        self.addCleanup(self.stop_programs)
        self.peers = []
        self.addCleanup(lambda: [peer.stop() for peer in self.peers])

    def stop_programs(self):
        for program in self.programs:
            program.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def add_peer(self, peer):
        self.peers.append(peer)
        return peer

    def start(self, args=("--minimized",), url="http://localhost:3100", executable=None,
              extra_env=None):
        env = dict(os.environ)
        env.update(extra_env or {})
        env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "ZELVAR_URL": url,
        })
        # The window was hidden at the last exit, so a start with --minimized keeps it hidden
        # (without a stored state the first start shows it).
        state = os.path.join(self.config, "app.zelvar.desktop", ".window-state.json")
        os.makedirs(os.path.dirname(state), exist_ok=True)
        with open(state, "w") as f:
            json.dump({"main": {"width": 1360, "height": 860, "x": 280, "y": 110, "prev_x": 280,
                                "prev_y": 110, "maximized": False, "visible": False,
                                "decorated": True, "fullscreen": False}}, f)
        log = os.path.join(self.root, f"zelvar-{len(self.programs)}.log")
        program = Program(executable or ZELVAR, list(args), env, log)
        self.programs.append(program)
        return program

    def wait_visible(self, what):
        wait_until(lambda: zelvar_windows(True), WAIT, what)

    def assert_hidden_for_a_while(self):
        # A window shown by mistake maps within moments.
        assert_nothing_happens_within(1.5, lambda: zelvar_windows(True), "a window showed")


class TrayItem(TrayTest):
    def test_item_registers_with_its_properties_menu_and_icon(self):
        # Registered at login already: the entry starts ticked.
        os.makedirs(os.path.dirname(self.entry))
        with open(self.entry, "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n")
        watcher = self.add_peer(Watcher())
        self.start()
        item = watcher.wait_for_item(WAIT)
        self.assertTrue(item.name.startswith("org.kde.StatusNotifierItem-"), item.name)

        props = item.properties()
        for name, value in {"Id": "zelvar", "Title": "Zelvar", "Category": "ApplicationStatus",
                            "Status": "Active", "ItemIsMenu": False}.items():
            self.assertEqual(props.lookup_value(name, None).unpack(), value, name)
        tooltip = props.lookup_value("ToolTip", None)
        self.assertEqual(tooltip.get_type_string(), "(sa(iiay)ss)")
        self.assertEqual(tooltip.unpack(), ("", [], "Zelvar", ""))
        self.assertEqual(props.lookup_value("Menu", None).get_type_string(), "o")

        pixmaps = {width: (height, bytes(pixels))
                   for width, height, pixels in props.lookup_value("IconPixmap", None).unpack()}
        self.assertEqual(sorted(pixmaps), [16, 22, 24, 32, 48, 64, 128, 256])
        for size, height_and_pixels in pixmaps.items():
            self.assertEqual(height_and_pixels[0], size)
            self.assertEqual(len(height_and_pixels[1]), size * size * 4)
        icons = os.path.join(SOURCE_DIR, "app", "icons")
        self.assertEqual(pixmaps[32][1], png_argb(os.path.join(icons, "32x32.png")))
        self.assertEqual(pixmaps[128][1], png_argb(os.path.join(icons, "128x128.png")))
        self.assertEqual(pixmaps[256][1], png_argb(os.path.join(icons, "128x128@2x.png")))

        revision, root, entries = item.layout()
        self.assertEqual(root, {"children-display": "submenu"})
        shown = [(e["id"], e.get("type", "standard"), e.get("label"), e.get("toggle-type"),
                  e.get("toggle-state")) for e in entries]
        self.assertEqual(shown, [
            (1, "standard", "Ouvrir Zelvar", None, None),
            (2, "separator", None, None, None),
            (3, "standard", "Tableau de bord", None, None),
            (4, "standard", "Calendrier", None, None),
            (5, "standard", "Tâches", None, None),
            (6, "separator", None, None, None),
            (7, "standard", AUTOSTART_LABEL, "checkmark", 1),
            (8, "standard", "Rechercher les mises à jour", None, None),
            (9, "standard", "Quitter Zelvar", None, None),
        ])
        self.assertTrue(all(e["enabled"] for e in entries))

        # A host's left click: the hidden window comes forward.
        self.assert_hidden_for_a_while()
        item.activate()
        self.wait_visible("the window to show after Activate")

    def test_item_registers_when_a_watcher_appears_and_again_when_it_restarts(self):
        self.start()
        # The program is up (its start page probes the server) with no watcher on the bus:
        # nothing to register with.
        wait_until(lambda: self.server.requested("/login"), WAIT, "the start page's probe")
        watcher = self.add_peer(Watcher())
        item = watcher.wait_for_item(WAIT)
        self.assertEqual(item.property("Id").unpack(), "zelvar")
        watcher.stop()
        restarted = self.add_peer(Watcher())
        item = restarted.wait_for_item(WAIT)
        self.assertEqual(item.property("Title").unpack(), "Zelvar")
        self.assertEqual(item.property("ToolTip").unpack()[2], "Zelvar")


class MenuEntries(TrayTest):
    def test_open_shows_the_window_and_the_shortcuts_load_their_pages(self):
        watcher = self.add_peer(Watcher())
        self.start()
        item = watcher.wait_for_item(WAIT)
        self.assert_hidden_for_a_while()
        item.click("Ouvrir Zelvar")
        self.wait_visible("the window to show after 'open'")
        for label, path in [("Tableau de bord", "/dashboard"), ("Calendrier", "/calendar"),
                            ("Tâches", "/tasks")]:
            item.click(label)
            wait_until(lambda: self.server.requested(path), WAIT, f"the window to load {path}")

    def test_calendar_loads_its_page_and_brings_the_hidden_window_forward(self):
        watcher = self.add_peer(Watcher())
        self.start()
        item = watcher.wait_for_item(WAIT)
        self.assert_hidden_for_a_while()
        item.click("Calendrier")
        wait_until(lambda: self.server.requested("/calendar"), WAIT, "the calendar to load")
        self.wait_visible("the window to show after 'calendar'")

    def test_the_window_comes_forward_when_the_server_address_does_not_parse(self):
        watcher = self.add_peer(Watcher())
        self.start(url="http://[not an address")
        item = watcher.wait_for_item(WAIT)
        self.assert_hidden_for_a_while()
        item.click("Tâches")
        self.wait_visible("the window to show after 'tasks'")
        self.assertFalse(self.server.requested("/tasks"))

    def test_autostart_entry_follows_the_real_state_of_the_file(self):
        watcher = self.add_peer(Watcher())
        self.start()
        item = watcher.wait_for_item(WAIT)
        self.assertEqual(item.toggle_state(AUTOSTART_LABEL), 0)

        item.click(AUTOSTART_LABEL)
        wait_until(lambda: os.path.exists(self.entry), WAIT, "the autostart entry")
        wait_until(lambda: item.toggle_state(AUTOSTART_LABEL) == 1, WAIT, "the tick")
        # Hosts that keep the menu hear of the change.
        wait_until(lambda: ("ItemsPropertiesUpdated", ([(7, {
            "label": AUTOSTART_LABEL, "enabled": True, "visible": True,
            "toggle-type": "checkmark", "toggle-state": 1})], [])) in item.menu_changes,
            WAIT, "ItemsPropertiesUpdated with the tick")
        self.assertEqual(exec_as_desktops_read_it(self.entry),
                         [os.path.realpath(ZELVAR), "--minimized"])
        validated = subprocess.run(["desktop-file-validate", self.entry], capture_output=True,
                                   text=True)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)

        item.click(AUTOSTART_LABEL)
        wait_until(lambda: not os.path.exists(self.entry), WAIT, "the entry to go")
        wait_until(lambda: item.toggle_state(AUTOSTART_LABEL) == 0, WAIT, "the tick to go")

        # A file where the autostart folder should be: registering fails and the tick, which
        # the menu itself sets on a click, goes back to the real state.
        shutil.rmtree(os.path.dirname(self.entry))
        with open(os.path.dirname(self.entry), "w") as f:
            f.write("in the way")
        seen = len(item.menu_changes)
        item.click(AUTOSTART_LABEL)
        wait_until(lambda: len([c for c in item.menu_changes[seen:]
                                if c[0] == "ItemsPropertiesUpdated"]) >= 2,
                   WAIT, "the tick to be set and taken back")
        self.assertEqual(item.toggle_state(AUTOSTART_LABEL), 0)
        self.assertTrue(os.path.isfile(os.path.dirname(self.entry)))

    def test_quit_ends_the_program_with_code_zero(self):
        watcher = self.add_peer(Watcher())
        program = self.start()
        item = watcher.wait_for_item(WAIT)
        item.click("Quitter Zelvar")
        self.assertEqual(program.process.wait(WAIT), 0)

    def test_autostart_entry_names_the_target_of_a_link_in_an_odd_folder(self):
        odd = os.path.join(self.root, "R&D \"Zelvar\" it's $HOME 100% `x`", "bin")
        os.makedirs(odd)
        target = os.path.join(odd, "zelvar")
        shutil.copy2(ZELVAR, target)
        # The entry point starts the program that lies beside it, as in the build folder.
        shutil.copy2(os.path.join(os.path.dirname(ZELVAR), "zelvar-app"),
                     os.path.join(odd, "zelvar-app"))
        links = os.path.join(self.root, "links")
        os.makedirs(links)
        link = os.path.join(links, "zelvar")
        os.symlink(target, link)

        watcher = self.add_peer(Watcher())
        self.start(executable=link)
        item = watcher.wait_for_item(WAIT)
        item.click(AUTOSTART_LABEL)
        wait_until(lambda: os.path.exists(self.entry), WAIT, "the autostart entry")
        self.assertEqual(exec_as_desktops_read_it(self.entry),
                         [os.path.realpath(target), "--minimized"])
        validated = subprocess.run(["desktop-file-validate", self.entry], capture_output=True,
                                   text=True)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)


class PageDisplays(TrayTest):
    hold_login = False  # the start page goes on to the driven /dashboard

    def test_set_unread_changes_tooltip_title_and_launcher_badge(self):
        watcher = self.add_peer(Watcher())
        launcher = self.add_peer(LauncherListener())
        self.start(args=())
        item = watcher.wait_for_item(WAIT)
        wait_until(lambda: self.server.requested("/dashboard"), WAIT, "the driven page")
        rows = [
            (2, "Zelvar \u2014 2 notifications", "Zelvar (2)", 2, True),
            (1, "Zelvar \u2014 1 notification", "Zelvar (1)", 1, True),
            (4294967295, "Zelvar \u2014 4294967295 notifications", "Zelvar (4294967295)",
             4294967295, True),
            (0, "Zelvar", "Zelvar", 0, False),
        ]
        for count, tooltip, title, badge, badge_visible in rows:
            with self.subTest(count=count):
                signals = len(item.item_signals)
                updates = len(launcher.updates)
                self.assertEqual(self.server.call("set_unread", {"count": count}),
                                 {"ok": True, "value": None})
                wait_until(lambda: len(item.item_signals) > signals, WAIT, "NewToolTip")
                self.assertIn("NewToolTip", item.item_signals[signals:])
                self.assertEqual(item.property("ToolTip").unpack(), ("", [], tooltip, ""))
                wait_until(lambda: title in window_titles(), WAIT, f"the title {title}")
                wait_until(lambda: len(launcher.updates) > updates, WAIT, "a launcher update")
                update = launcher.updates[-1]
                self.assertEqual(update.get_type_string(), "(sa{sv})")
                uri, properties = update.get_child_value(0), update.get_child_value(1)
                self.assertEqual(uri.unpack(), "application://zelvar.desktop")
                self.assertEqual(properties.lookup_value("count", None).get_type_string(), "x")
                self.assertEqual(properties.unpack(),
                                 {"count": badge, "count-visible": badge_visible})

    def test_notify_reaches_the_server_cut_and_its_errors_come_back(self):
        notifications = self.add_peer(NotificationServer())
        self.start()
        wait_until(lambda: self.server.requested("/dashboard"), WAIT, "the driven page")
        title = "é" * 100 + "\U0001F600" * 20 + "x"  # 121 code points
        body = "b" * 239 + "e\u0301"  # 241 code points: the accent is the one cut off
        self.assertEqual(self.server.call("notify", {"title": title, "body": body, "path": "/x"}),
                         {"ok": True, "value": None})
        self.assertEqual(len(notifications.received), 1)
        received = notifications.received[0]
        self.assertEqual(received.get_type_string(), "(susssasa{sv}i)")
        self.assertEqual(received.unpack(), (
            "Zelvar", 0, "zelvar", "é" * 100 + "\U0001F600" * 20, "b" * 239 + "e",
            ["default", ""], {"desktop-entry": "zelvar"}, -1))

        # The same texts twice make two notifications.
        self.assertEqual(self.server.call("notify", {"title": "t", "body": "b"})["ok"], True)
        self.assertEqual(self.server.call("notify", {"title": "t", "body": "b"})["ok"], True)
        self.assertEqual(len(notifications.received), 3)

        # A server that reads markup gets the body escaped, so it shows as the page wrote it.
        notifications.capabilities = ["body", "body-markup"]
        self.server.call("notify", {"title": "a < b", "body": "<b>gras</b> & <img src=x>"})
        self.assertEqual(notifications.received[-1].unpack()[3:5],
                         ("a < b", "&lt;b&gt;gras&lt;/b&gt; &amp; &lt;img src=x&gt;"))

        notifications.refuse_with = "Trop de notifications"
        self.assertEqual(self.server.call("notify", {"title": "t", "body": "b"}),
                         {"ok": False, "value": "cannot show the notification: Trop de notifications"})

        notifications.stop()
        self.peers.remove(notifications)
        answer = self.server.call("notify", {"title": "t", "body": "b"})
        self.assertFalse(answer["ok"])
        self.assertTrue(answer["value"].startswith("cannot show the notification: "),
                        answer["value"])
        self.assertIn("org.freedesktop.Notifications", answer["value"])


class NoSessionBus(TrayTest):
    hold_login = False

    def test_the_program_runs_without_a_session_bus_and_notify_reports_it(self):
        program = self.start(extra_env={
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.root, "no-bus"),
            "NO_AT_BRIDGE": "1",
        })
        wait_until(lambda: self.server.requested("/dashboard"), WAIT, "the driven page")
        self.assertEqual(self.server.call("set_unread", {"count": 3}), {"ok": True, "value": None})
        answer = self.server.call("notify", {"title": "t", "body": "b"})
        self.assertFalse(answer["ok"])
        self.assertTrue(answer["value"].startswith("cannot show the notification: no session bus"),
                        answer["value"])
        self.assertIsNone(program.process.poll())


if __name__ == "__main__":
    ZELVAR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
