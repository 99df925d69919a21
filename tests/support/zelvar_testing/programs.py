"""Starting the real program the way a desktop would, in a home of the test's own, and looking
at it from outside."""
import os
import signal
import subprocess


class Program:
    """One run of a program, its output in `log_path` (or the test's own output without one),
    in the environment `env` (this process's own when None) and the folder `cwd`.
    `stop` ends it with SIGTERM, and kills it when it does not end within 10 s; `kill` ends it
    at once. `pid`, `poll`, `wait`, `send_signal` and `returncode` are those of the process."""

    def __init__(self, executable, args=(), env=None, log_path=None, cwd=None):
        self.log_path = log_path
        self.log = open(log_path, "w") if log_path else None
        self.process = subprocess.Popen(
            [executable] + list(args), env=env, cwd=cwd, stdout=self.log,
            stderr=subprocess.STDOUT if self.log else None)

    @property
    def pid(self):
        return self.process.pid

    @property
    def returncode(self):
        return self.process.returncode

    def poll(self):
        return self.process.poll()

    def wait(self, timeout=None):
        """The exit status; raises subprocess.TimeoutExpired after `timeout` seconds."""
        return self.process.wait(timeout)

    def send_signal(self, number):
        self.process.send_signal(number)

    def ended(self):
        return self.process.poll() is not None

    def output(self):
        """What the program has written to its log so far."""
        with open(self.log_path, errors="replace") as text:
            return text.read()

    def kill(self):
        """Kills the program if it still runs and reaps it."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._close_log()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._close_log()

    def _close_log(self):
        if self.log:
            self.log.close()
            self.log = None


def zelvar_windows(visible_only):
    """X windows of the program (class "zelvar"), as a window manager would see them."""
    command = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + [
        "--classname", "^zelvar$"]
    result = subprocess.run(command, capture_output=True, text=True)
    return result.stdout.split()


def desktop_home(root):
    """A HOME whose default application for web, mail and phone addresses records them: returns
    the file of recorded addresses (see `read_lines`) and the environment that points there."""
    recorded = os.path.join(root, "opened.txt")
    recorder = os.path.join(root, "record-address")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{recorded}"\n')
    os.chmod(recorder, 0o755)
    applications = os.path.join(root, "data", "applications")
    os.makedirs(applications)
    schemes = ["http", "https", "mailto", "tel"]
    with open(os.path.join(applications, "recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                f"Exec={recorder} %u\n"
                "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    config = os.path.join(root, "config")
    os.makedirs(config)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for s in schemes:
            f.write(f"x-scheme-handler/{s}=recorder.desktop\n")
    return recorded, {
        "HOME": root,
        "XDG_CONFIG_HOME": config,
        "XDG_DATA_HOME": os.path.join(root, "data"),
        "XDG_CACHE_HOME": os.path.join(root, "cache"),
        "XDG_DATA_DIRS": "/usr/share",
    }


def read_lines(path):
    """The file's lines, or none while it does not exist."""
    try:
        with open(path) as f:
            return [line.rstrip("\n") for line in f]
    except FileNotFoundError:
        return []


def install_bundle(build_dir, root):
    """Installs the build in `build_dir` as the bundle `root`/Zelvar, as a release lays it out;
    gives the bundle, its launcher (bin/zelvar) and the program proper beside it."""
    bundle = os.path.join(root, "Zelvar")
    subprocess.run(["cmake", "--install", build_dir, "--prefix", bundle], check=True,
                   capture_output=True)
    return (bundle, os.path.join(bundle, "bin", "zelvar"),
            os.path.join(bundle, "lib", "zelvar", "zelvar-app"))
