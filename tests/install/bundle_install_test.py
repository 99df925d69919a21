#!/usr/bin/python3
"""A bundle unpacked by the user, as the release package gives it: the program makes the
user's desktop know it (desktop entry and icons), the entry starts that bundle's program, and
`--uninstall` takes it all away again.

Run on a virtual display with a window manager and a private /tmp (the instance socket has a
fixed path there). CTest passes ZELVAR_BUILD_DIR, the build whose program is installed as a
bundle with `cmake --install`.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from zelvar_testing.desktop import Gio, GLib
from zelvar_testing.programs import Program, zelvar_windows
from zelvar_testing.waiting import assert_nothing_happens_within, wait_until

BUILD_DIR = os.environ.get("ZELVAR_BUILD_DIR", "")
WAIT = 60
SOCKET = "/tmp/app_zelvar_desktop_si.sock"
ICON_SIZES = ["32x32", "128x128", "256x256"]


def running():
    """The program listens and shows its window: it is past its start and handles signals."""
    return os.path.exists(SOCKET) and zelvar_windows(True)


def install_bundle(folder):
    """The build's program and data installed as a bundle folder named Zelvar."""
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", folder], check=True,
                   capture_output=True)
    return os.path.join(folder, "bin", "zelvar")


def launch_through_entry(entry):
    """Starts the program the way a desktop's menu does, through GIO; returns its pid."""
    pids = []
    info = Gio.DesktopAppInfo.new_from_filename(entry)
    assert info is not None, f"GIO cannot read {entry}"
    info.launch_uris_as_manager([], None, GLib.SpawnFlags.DO_NOT_REAP_CHILD, None, None,
                                lambda _info, pid, *_: pids.append(pid), None)
    assert pids, "GIO started nothing"
    return pids[0]


def stop_pid(pid):
    os.kill(pid, signal.SIGTERM)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


class BundleInstallTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelvar-bundle-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.apps = os.path.join(self.root, "Mes applis é")
        self.bundle = os.path.join(self.apps, "Zelvar")
        self.program_path = install_bundle(self.bundle)
        self.data = os.path.join(self.root, "data")
        self.config = os.path.join(self.root, "config")
        self.system = os.path.join(self.root, "system")
        self.entry = os.path.join(self.data, "applications", "zelvar.desktop")
        self.icons = [os.path.join(self.data, "icons", "hicolor", size, "apps", "zelvar.png")
                      for size in ICON_SIZES]
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DATA_HOME": self.data,
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            # The system's own folders stay readable (GTK's settings schemas live there); the
            # test's system folder comes first and stands for an install for every user.
            "XDG_DATA_DIRS": f"{self.system}:/usr/local/share:/usr/share",
            "ZELVAR_URL": "http://127.0.0.1:9",
        })
        os.environ.update(self.env)  # GIO launches with this process's environment
        self.programs = []
        self.addCleanup(lambda: [program.stop() for program in self.programs])
        self.pids = []
        self.addCleanup(self.stop_pids)

    def stop_pids(self):
        for pid in self.pids:
            try:
                stop_pid(pid)
            except ChildProcessError:
                pass

    def start(self):
        log = os.path.join(self.root, f"zelvar-{len(self.programs)}.log")
        program = Program(self.program_path, [], self.env, log)
        self.programs.append(program)
        wait_until(running, WAIT, "the program's window")
        return program

    def stop(self, program):
        program.stop()
        self.assertEqual(program.process.returncode, 0)

    def written(self):
        """Each file the program writes for the desktop, with what identifies that copy."""
        return {path: (os.stat(path).st_ino, os.stat(path).st_mtime_ns)
                for path in [self.entry] + self.icons if os.path.exists(path)}

    def launch_and_check(self, expected_program):
        """The entry, as the desktop runs it, starts `expected_program` (the same file), the
        launcher, which runs the program proper beside it in place of itself."""
        pid = launch_through_entry(self.entry)
        self.pids.append(pid)
        wait_until(running, WAIT, "the program started through its entry")
        behind = os.path.join(os.path.dirname(os.path.dirname(expected_program)), "lib",
                              "zelvar", "zelvar-app")
        exe = os.readlink(f"/proc/{pid}/exe")
        self.assertEqual(exe, behind)
        self.assertEqual(os.stat(f"/proc/{pid}/exe").st_ino, os.stat(behind).st_ino)
        self.pids.remove(pid)
        self.assertEqual(stop_pid(pid), 0)
        wait_until(lambda: not os.path.exists(SOCKET), WAIT, "the instance socket to go")

    def test_first_start_makes_an_entry_that_starts_the_bundle(self):
        program = self.start()
        wait_until(lambda: len(self.written()) == 1 + len(ICON_SIZES), WAIT,
                   "the desktop entry and icons")
        validate = subprocess.run(["desktop-file-validate", self.entry], capture_output=True,
                                  text=True)
        self.assertEqual(validate.returncode, 0, validate.stdout + validate.stderr)
        with open(self.entry, encoding="utf-8") as entry:
            keys = dict(line.split("=", 1) for line in entry if "=" in line)
        self.assertEqual(keys["Exec"].strip(), f'"{self.program_path}"')
        self.assertEqual(keys["Icon"].strip(), "zelvar")
        self.assertEqual(keys["StartupWMClass"].strip(), "zelvar")
        for icon, size in zip(self.icons, ICON_SIZES):
            with open(icon, "rb") as ours, open(os.path.join(
                    self.bundle, "share", "icons", "hicolor", size, "apps", "zelvar.png"),
                    "rb") as bundled:
                self.assertEqual(ours.read(), bundled.read())
        self.stop(program)
        first = self.written()

        # A second start (here through the entry itself) rewrites nothing.
        pid = launch_through_entry(self.entry)
        self.pids.append(pid)
        wait_until(running, WAIT, "the second start")
        # The program gives no sign that it decided to write nothing: watch for a while.
        assert_nothing_happens_within(3, lambda: self.written() != first,
                                      "the desktop files were written again")
        self.pids.remove(pid)
        self.assertEqual(stop_pid(pid), 0)
        wait_until(lambda: not os.path.exists(SOCKET), WAIT, "the instance socket to go")

        # An update swaps a new bundle in at the same place: the entry starts the new program.
        staging = os.path.join(self.apps, ".Zelvar-new")
        new_program = install_bundle(staging)
        os.rename(self.bundle, os.path.join(self.apps, ".Zelvar-old"))
        os.rename(staging, self.bundle)
        shutil.rmtree(os.path.join(self.apps, ".Zelvar-old"))
        self.launch_and_check(new_program.replace(staging, self.bundle))

    def test_an_install_for_every_user_is_not_shadowed(self):
        system_entry = os.path.join(self.system, "applications", "zelvar.desktop")
        os.makedirs(os.path.dirname(system_entry))
        shutil.copy(os.path.join(self.bundle, "share", "applications", "zelvar.desktop"),
                    system_entry)
        program = self.start()
        assert_nothing_happens_within(3, self.written, "a user entry shadowing the system's")
        self.stop(program)

    def test_uninstall_removes_what_was_written_and_purge_the_data(self):
        program = self.start()
        wait_until(lambda: len(self.written()) == 1 + len(ICON_SIZES), WAIT,
                   "the desktop entry and icons")
        refused = subprocess.run([self.program_path, "--uninstall"], env=self.env,
                                 capture_output=True, text=True, timeout=WAIT)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("en cours d'exécution", refused.stdout)
        self.assertTrue(os.path.exists(self.entry))
        self.assertIsNone(program.process.poll(), "the running instance must be left alone")
        self.stop(program)

        autostart = os.path.join(self.config, "autostart", "Zelvar.desktop")
        os.makedirs(os.path.dirname(autostart))
        with open(autostart, "w") as f:
            f.write("[Desktop Entry]\n")
        other = os.path.join(self.data, "applications", "autre.desktop")
        with open(other, "w") as f:
            f.write("[Desktop Entry]\n")
        state = os.path.join(self.config, "app.zelvar.desktop")
        self.assertTrue(os.path.isdir(state), "the window state is kept at exit")

        done = subprocess.run([self.program_path, "--uninstall"], env=self.env,
                              capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(done.returncode, 0, done.stdout)
        for path in [self.entry, autostart] + self.icons:
            self.assertFalse(os.path.exists(path), path)
            self.assertIn(f"supprimé : {path}\n", done.stdout)
        self.assertTrue(os.path.exists(other))
        self.assertTrue(os.path.isdir(state))
        self.assertTrue(os.path.exists(self.program_path), "the bundle stays")

        web_data = [os.path.join(self.data, "zelvar"), os.path.join(self.root, "cache", "zelvar")]
        self.assertTrue(all(os.path.isdir(folder) for folder in web_data), web_data)
        purged = subprocess.run([self.program_path, "--uninstall", "--purge"], env=self.env,
                                capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(purged.returncode, 0, purged.stdout)
        for folder in [state] + web_data:
            self.assertFalse(os.path.exists(folder), folder)
            self.assertIn(f"supprimé : {folder}\n", purged.stdout)
        self.assertTrue(os.path.exists(self.program_path), "the bundle stays")


if __name__ == "__main__":
    unittest.main(verbosity=2)
