"""What the tests of the program's X11 window share: a dashboard page that reports what it sees,
the recording HTTP server (recording_server.py beside this package) and a test case with its own
HOME that ends every process it started and looks at windows from outside (xdotool, xwininfo)."""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest

from zelvar_testing.programs import Program
from zelvar_testing.waiting import wait_for

RECORDING_SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "recording_server.py")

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
    """recording_server.py on two fresh ports, with its requests collected."""

    def __init__(self, root, hold_login=0):
        self.process = subprocess.Popen(
            ["/usr/bin/python3", RECORDING_SERVER, "--root", root,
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
        self.processes = []
        self.fresh_home()

    def fresh_home(self):
        """A new HOME and XDG folders for the processes started from now on."""
        self.home = tempfile.mkdtemp(prefix="zelvar-desktop-test-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
        })

    def tearDown(self):
        self.end_all()

    def end_all(self):
        """Kills every process the test started that still runs."""
        for program in self.processes:
            program.kill()

    def start(self, command, **extra_env):
        """Starts `command` (a program and its arguments) in the test's environment."""
        env = dict(self.env)
        env.update(extra_env)
        program = Program(command[0], command[1:], env)
        self.processes.append(program)
        return program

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

    def ended(self, process, timeout=20):
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the process did not end")
