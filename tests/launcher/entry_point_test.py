#!/usr/bin/python3
"""The program names itself through its launcher only when that launcher is its own: the path
that the launcher passes in ZELVAR_ENTRY_POINT is what a restart, an update, the menu entry and
the login item start, so a path naming another copy's launcher (or anything else) is ignored.

Seen from outside through the menu entry that a bundle writes for itself at start, in a home of
the test's own. Run on a virtual display with a private /tmp (the instance socket has a fixed
path there). CTest passes ZELVAR_BUILD_DIR, the build whose program is installed as a bundle
with `cmake --install`.
"""
import os
import re
import shutil
import tempfile
import unittest

from zelvar_testing.programs import Program, install_bundle
from zelvar_testing.waiting import wait_until

BUILD_DIR = os.environ.get("ZELVAR_BUILD_DIR", "")
WAIT = 60
SOCKET = "/tmp/app_zelvar_desktop_si.sock"


class EntryPointTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelvar-entry-point-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.bundle, self.launcher, self.program = install_bundle(BUILD_DIR, self.root)
        self.data = os.path.join(self.root, "data")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.root,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": self.data,
            "XDG_DATA_DIRS": os.path.join(self.root, "system") + ":/usr/share",
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "ZELVAR_URL": "http://127.0.0.1:9",
        })
        for name in ("XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID", "XDG_RUNTIME_DIR",
                     "ZELVAR_ENTRY_POINT"):
            self.env.pop(name, None)
        self.assertFalse(os.path.lexists(SOCKET), "another instance runs here")
        self.assertFalse(os.path.exists("/usr/share/applications/zelvar.desktop"),
                         "a system-wide install keeps bundles out of the menu")

    def started_program_named(self, executable, env):
        """Starts `executable` and gives the program path on the Exec line of the menu entry
        that the bundle writes for itself."""
        program = Program(executable, ["--minimized"], env,
                          os.path.join(self.root, "program.log"))
        self.addCleanup(program.stop)
        entry = os.path.join(self.data, "applications", "zelvar.desktop")

        def exec_line():
            try:
                with open(entry) as f:
                    return re.search(r'^Exec="([^"]*)"', f.read(), re.MULTILINE)
            except FileNotFoundError:
                return None

        named = wait_until(exec_line, WAIT, "the menu entry").group(1)
        program.stop()
        self.assertEqual(program.process.returncode, 0)
        return named

    def test_started_through_its_launcher_the_program_names_the_launcher(self):
        self.assertEqual(self.started_program_named(self.launcher, self.env), self.launcher)

    def test_the_launcher_of_another_copy_is_ignored(self):
        # Another copy of the program beside this one, and this one started without its
        # launcher (the program itself in the launcher's place) but told the other's.
        other = os.path.join(self.root, "Autre", "Zelvar")
        shutil.copytree(self.bundle, other, symlinks=True)
        os.unlink(self.launcher)
        shutil.copy2(self.program, self.launcher)
        env = dict(self.env, ZELVAR_ENTRY_POINT=os.path.join(other, "bin", "zelvar"))
        self.assertEqual(self.started_program_named(self.launcher, env), self.launcher)


if __name__ == "__main__":
    unittest.main(verbosity=2)
