#!/usr/bin/python3
"""The entry point bin/zelvar as a bundle holds it: a small launcher that loads nothing of GTK,
GIO or WebKitGTK, hands a later launch over to the running instance by itself (arguments,
working directory and activation token, at the shared channel or at the private one in the
user's runtime folder), and otherwise runs the program proper, lib/zelvar/zelvar-app, in its
place.

Run on a virtual display with a private /tmp (the instance socket has a fixed path there). CTest
passes ZELVAR_BUILD_DIR, the build whose program is installed as a bundle with `cmake --install`.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import unittest

from zelvar_testing.programs import Program, install_bundle, zelvar_windows
from zelvar_testing.waiting import assert_nothing_happens_within, wait_until

BUILD_DIR = os.environ.get("ZELVAR_BUILD_DIR", "")
WAIT = 60
SOCKET_NAME = "app_zelvar_desktop_si.sock"
SOCKET = "/tmp/" + SOCKET_NAME
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app",
                       "zelvar.conf.json"), encoding="utf-8") as config:
    VERSION = json.load(config)["version"]
TOOLKIT_LIBRARIES = re.compile(r"gtk|gdk|webkit|javascriptcore|soup|gio|glib|gobject")


def needed_libraries(path):
    """The NEEDED entries of an ELF file's dynamic section."""
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic.stdout)


def environment_of(pid):
    """The environment `pid` was started with (what its execve received)."""
    with open(f"/proc/{pid}/environ", "rb") as environ:
        return dict(entry.decode(errors="replace").split("=", 1)
                    for entry in environ.read().split(b"\0") if b"=" in entry)


def children_of(pid):
    """The processes whose parent is `pid` (the web engine's helper processes)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                if int(stat.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    return found


def listens(path):
    """Whether a socket listens at `path`, read from the kernel's table rather than by
    connecting: any connection to an instance is a launch, which would bring its window forward."""
    listening_flag = 0x10000  # __SO_ACCEPTCON
    with open("/proc/net/unix") as table:
        next(table)
        for line in table:
            fields = line.split()
            if len(fields) >= 8 and fields[7] == path and int(fields[3], 16) & listening_flag:
                return True
    return False


class FakeInstance:
    """Plays a running instance at the channel `path` and its token channel beside it."""

    def __init__(self, path):
        self.paths = [path, path[:-len(".sock")] + "_token.sock"]
        self.sockets = []
        for where in self.paths:
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(where)
            listener.listen(4)
            listener.settimeout(WAIT)
            self.sockets.append(listener)

    def close(self):
        for listener, where in zip(self.sockets, self.paths):
            listener.close()
            os.unlink(where)

    @staticmethod
    def read_one(listener):
        """The bytes of the next connection, up to the peer's end of writing."""
        connection, _ = listener.accept()
        with connection:
            connection.settimeout(WAIT)
            data = b""
            while chunk := connection.recv(4096):
                data += chunk
            return data

    def receive(self):
        """The token, then the launch message: the launcher sends them in that order and waits
        for the token connection to close before it sends the message."""
        token = self.read_one(self.sockets[1])
        message = self.read_one(self.sockets[0])
        return token.decode(), message


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelvar-launcher-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.bundle, self.launcher, self.program = install_bundle(BUILD_DIR, self.root)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "ZELVAR_URL": "http://127.0.0.1:9",
        })
        for name in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "XDG_RUNTIME_DIR"):
            self.env.pop(name, None)
        self.assertFalse(os.path.lexists(SOCKET), "another instance runs here")

    def fake_instance(self, path):
        instance = FakeInstance(path)
        self.addCleanup(instance.close)
        return instance

    def test_the_launcher_needs_only_the_c_library(self):
        needed = needed_libraries(self.launcher)
        self.assertIn("libc.so.6", needed)
        self.assertEqual([name for name in needed if TOOLKIT_LIBRARIES.search(name)], [], needed)
        self.assertNotIn("libstdc++.so.6", needed, "the C++ runtime is linked in")
        # The program proper is the one that needs the toolkit: the check reads the right files.
        self.assertTrue(any("webkit2gtk" in name for name in needed_libraries(self.program)))

    def test_hands_arguments_directory_and_token_to_the_running_instance(self):
        instance = self.fake_instance(SOCKET)
        work = os.path.join(self.root, "dossier é")
        os.makedirs(work)
        launch = subprocess.Popen([self.launcher, "--minimized", "deux mots", ""], cwd=work,
                                  env=dict(self.env, XDG_ACTIVATION_TOKEN="jeton-42"))
        token, message = instance.receive()
        self.assertEqual(launch.wait(WAIT), 0)
        self.assertEqual(token, "jeton-42")
        self.assertEqual(message, b"\0".join([work.encode(), b"", self.launcher.encode(),
                                             b"--minimized", "deux mots".encode(), b""]))

    def information_rows(self):
        """Each information command through the launcher and through the program proper, with
        what it prints."""
        version = "Zelvar " + VERSION + "\n"
        return [(path, argument, expected)
                for path in (self.launcher, self.program)
                for argument, expected in (("--version", version), ("--help", "Utilisation :"))]

    def test_version_and_help_answer_without_reaching_the_running_instance(self):
        # A running instance, hidden in the tray: a launch that reached it would show its window.
        self.store_window_state(visible=False)
        first = Program(self.launcher, ["--minimized"], self.env,
                        os.path.join(self.root, "first.log"))
        self.addCleanup(first.stop)
        wait_until(lambda: listens(SOCKET), WAIT, "the first instance to listen")
        for path, argument, expected in self.information_rows():
            with self.subTest(program=os.path.basename(path), argument=argument):
                answered = subprocess.run([path, argument], env=self.env, capture_output=True,
                                          text=True, timeout=WAIT)
                self.assertEqual(answered.returncode, 0, answered.stderr)
                self.assertTrue(answered.stdout.startswith(expected), answered.stdout)
                self.assertEqual(answered.stderr, "")
        assert_nothing_happens_within(3, lambda: zelvar_windows(True),
                                      "an information command brought the window forward")
        self.assertIsNone(first.process.poll(), "the running instance must be left alone")
        first.stop()
        self.assertEqual(first.process.returncode, 0)

    def test_version_and_help_never_connect_to_an_instance(self):
        instance = self.fake_instance(SOCKET)
        for path, argument, expected in self.information_rows():
            with self.subTest(program=os.path.basename(path), argument=argument):
                answered = subprocess.run([path, argument, "--minimized"], env=self.env,
                                          capture_output=True, text=True, timeout=WAIT)
                self.assertEqual(answered.returncode, 0, answered.stderr)
                self.assertTrue(answered.stdout.startswith(expected), answered.stdout)
        # A launch connects before it ends: a connection would be waiting here by now.
        for listener in instance.sockets:
            listener.setblocking(False)
            with self.assertRaises(BlockingIOError):
                listener.accept()

    @unittest.skipUnless(os.geteuid() == 0 and os.environ.get("PRIVATE_DESKTOP_NAMESPACES"),
                         "a file of another user in /tmp needs root and a /tmp of the test's own")
    def test_finds_the_instance_in_the_runtime_folder_when_the_shared_path_is_taken(self):
        # Another user's file at the shared path: this user's instance listens in its runtime
        # folder instead, and a launch must find it there.
        with open(SOCKET, "w"):
            pass
        self.addCleanup(os.unlink, SOCKET)
        os.chown(SOCKET, 65534, 65534)
        runtime = os.path.join(self.root, "runtime")
        os.mkdir(runtime, 0o700)
        instance = self.fake_instance(os.path.join(runtime, SOCKET_NAME))
        launch = subprocess.Popen([self.launcher, "--minimized"], cwd=self.root,
                                  env=dict(self.env, XDG_RUNTIME_DIR=runtime,
                                           DESKTOP_STARTUP_ID="x11-startup"))
        token, message = instance.receive()
        self.assertEqual(launch.wait(WAIT), 0)
        self.assertEqual(token, "x11-startup")
        self.assertEqual(message, b"\0".join([self.root.encode(), b"", self.launcher.encode(),
                                             b"--minimized"]))

    def test_a_missing_program_is_reported_in_french(self):
        os.chmod(self.program, 0o644)
        started = subprocess.run([self.launcher], env=self.env, capture_output=True, text=True,
                                 timeout=WAIT)
        self.assertEqual(started.returncode, 127)
        self.assertEqual(started.stderr,
                         "erreur au démarrage de Zelvar: le programme lib/zelvar/zelvar-app est "
                         f"introuvable ou non exécutable à côté de {self.launcher}\n")

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run a holder as another user")
    def test_another_user_holding_a_lock_on_the_bundles_folder_does_not_delay_the_window(self):
        # Anyone who may open the folder that holds the bundle can lock it, for ever.
        os.chmod(self.root, 0o755)
        hold = ("import fcntl, os, sys\n"
                "fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)\n"
                "print('held', flush=True)\n"
                "sys.stdin.read()\n")
        holder = subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup",
                                   "--clear-groups", "/usr/bin/python3", "-c", hold, self.root],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait, WAIT)
        self.addCleanup(holder.stdin.close)
        self.addCleanup(holder.stdout.close)
        self.assertEqual(holder.stdout.readline(), "held\n")

        first = Program(self.launcher, [], self.env, os.path.join(self.root, "first.log"))
        self.addCleanup(first.stop)
        wait_until(lambda: zelvar_windows(True), WAIT, "the window")
        first.stop()
        self.assertEqual(first.process.returncode, 0)

    def store_window_state(self, visible):
        """The window state an earlier run left: the main window, shown or hidden in the tray."""
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "app.zelvar.desktop")
        os.makedirs(folder, exist_ok=True)
        record = {"width": 1000, "height": 700, "x": 100, "y": 80, "prev_x": 0, "prev_y": 0,
                  "maximized": False, "visible": visible, "decorated": True, "fullscreen": False}
        with open(os.path.join(folder, ".window-state.json"), "w") as f:
            json.dump({"main": record}, f)

    def test_a_first_start_with_minimized_shows_the_window(self):
        # Nothing recorded yet: the window is shown even when started with --minimized, so that
        # a first login start does not leave the new user with nothing on screen.
        first = Program(self.launcher, ["--minimized"], self.env,
                        os.path.join(self.root, "first.log"))
        self.addCleanup(first.stop)
        wait_until(lambda: zelvar_windows(True), WAIT, "the first start's window")
        first.stop()
        self.assertEqual(first.process.returncode, 0)

    def test_a_second_launch_hands_over_without_loading_the_toolkit(self):
        # A login start after the user had quit from the tray: the program starts in the tray.
        self.store_window_state(visible=False)
        first = Program(self.launcher, ["--minimized"], self.env,
                        os.path.join(self.root, "first.log"))
        self.addCleanup(first.stop)
        wait_until(lambda: listens(SOCKET), WAIT, "the first instance to listen")
        # The launcher ran the program proper in its own place: same process, other file, told
        # the launcher's path; the program keeps that to itself, away from what it starts.
        self.assertEqual(os.readlink(f"/proc/{first.process.pid}/exe"), self.program)
        self.assertEqual(environment_of(first.process.pid).get("ZELVAR_ENTRY_POINT"),
                         self.launcher)
        helpers = wait_until(lambda: children_of(first.process.pid), WAIT,
                             "the web engine's processes")
        for helper in helpers:
            self.assertNotIn("ZELVAR_ENTRY_POINT", environment_of(helper))
        self.assertEqual(zelvar_windows(True), [], "started with --minimized: in the tray")

        second = subprocess.run([self.launcher], env=dict(self.env, LD_DEBUG="files"),
                                capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(second.returncode, 0, second.stderr)
        loaded = re.findall(r"file=(\S+)\s+\[0\];\s+needed by", second.stderr)
        self.assertIn("libc.so.6", loaded, "the dynamic loader reported what it loaded")
        self.assertEqual([name for name in loaded if TOOLKIT_LIBRARIES.search(name)], [], loaded)
        self.assertNotIn("zelvar-app", second.stderr, "the second launch ran the program")

        # The first instance got the launch: it brings its window forward.
        wait_until(lambda: zelvar_windows(True), WAIT, "the first instance's window")
        first.stop()
        self.assertEqual(first.process.returncode, 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
