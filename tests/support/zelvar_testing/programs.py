"""Starting the real program the way a desktop would, in a home of the test's own, and looking
at it from outside."""
import os
import signal
import subprocess


class Program:
    """One run of a program, its output in `log_path` (or the test's own output without one).
    `stop` ends it with SIGTERM, and kills it when it does not end within 10 s."""

    def __init__(self, executable, args, env, log_path=None):
        self.log = open(log_path, "w") if log_path else None
        self.process = subprocess.Popen(
            [executable] + list(args), env=env, stdout=self.log,
            stderr=subprocess.STDOUT if self.log else None)

    def ended(self):
        return self.process.poll() is not None

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.log:
            self.log.close()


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
