#!/usr/bin/python3
"""The Debian package as a system administrator uses it: it installs with apt-get, the program
starts from /usr/bin, and removing the package leaves nothing of it on the machine.

Installing a package changes the machine, so this runs only as root (CI's case) and is skipped
with its reason elsewhere. Run on a virtual display with a private /tmp; CTest passes
ZELVAR_BUILD_DIR, the build whose CPack configuration makes the package.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from zelvar_testing.programs import Program, zelvar_windows
from zelvar_testing.waiting import wait_until

BUILD_DIR = os.environ.get("ZELVAR_BUILD_DIR", "")
WAIT = 120
SOCKET = "/tmp/app_zelvar_desktop_si.sock"


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, **options)


def why_not_here():
    if os.geteuid() != 0:
        return "installing a package needs root"
    for tool in ("apt-get", "dpkg", "dpkg-shlibdeps", "cpack"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    if run("dpkg-query", "-W", "-f=${Status}", "zelvar").stdout.startswith("install"):
        return "a zelvar package is already installed on this machine"
    return None


@unittest.skipIf(why_not_here(), why_not_here())
class DebianPackageTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zelvar-deb-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def make_package(self):
        made = run("cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                   "-B", self.root)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        packages = glob.glob(os.path.join(self.root, "zelvar_*_amd64.deb"))
        self.assertEqual(len(packages), 1, os.listdir(self.root))
        return packages[0]

    def test_installs_starts_and_goes_away_entirely(self):
        package = self.make_package()
        fields = run("dpkg-deb", "--field", package, "Package", "Version", "Depends").stdout
        self.assertIn("Package: zelvar", fields)
        self.assertIn("libwebkit2gtk-4.1-0", fields, "dependencies are read off the binary")
        lintian = shutil.which("lintian")
        if lintian:
            # Shown, not judged: its tags change with its version. Debian 12's lintian leaves one,
            # no-manual-page (the program has no manual page).
            print(run(lintian, "--no-tag-display-limit", package).stdout, file=sys.stderr)

        installed = run("apt-get", "install", "-y", "--no-install-recommends", package,
                        env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.addCleanup(run, "apt-get", "remove", "-y", "zelvar")
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        files = [path for path in run("dpkg", "-L", "zelvar").stdout.splitlines()
                 if path and not os.path.isdir(path)]
        for expected in ["/usr/bin/zelvar", "/usr/lib/zelvar/zelvar-app",
                         "/usr/share/applications/zelvar.desktop",
                         "/usr/share/icons/hicolor/32x32/apps/zelvar.png",
                         "/usr/share/metainfo/app.zelvar.desktop.metainfo.xml",
                         "/usr/share/doc/zelvar/copyright"]:
            self.assertIn(expected, files)

        home = os.path.join(self.root, "home")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), ZELVAR_URL="http://127.0.0.1:9")
        program = Program("/usr/bin/zelvar", [], env, os.path.join(self.root, "zelvar.log"))
        try:
            wait_until(lambda: os.path.exists(SOCKET) and zelvar_windows(True), WAIT,
                       "the installed program's window")
            # /usr/bin/zelvar, the launcher, runs the program proper in its place.
            self.assertEqual(os.readlink(f"/proc/{program.process.pid}/exe"),
                             "/usr/lib/zelvar/zelvar-app")
        finally:
            program.stop()
        self.assertEqual(program.process.returncode, 0)
        # Installed for every user, it writes no desktop entry of its own.
        self.assertFalse(os.path.exists(os.path.join(home, ".local", "share", "applications",
                                                     "zelvar.desktop")))

        removed = run("apt-get", "remove", "-y", "zelvar",
                      env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual([path for path in files if os.path.lexists(path)], [])
        self.assertFalse(run("dpkg-query", "-W", "-f=${Status}", "zelvar").stdout
                         .startswith("install ok"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
