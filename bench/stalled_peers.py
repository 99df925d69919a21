#!/usr/bin/python3
"""How long other peers on the instance's two sockets delay a real second launch: the time from
starting the second launch to the running instance bringing its window forward with the
launch's token, with peers that connect and send nothing, or trickle a byte at a time, already
connected. Medians of a few runs per case, in seconds.

Uses the test program that runs the whole program on the headless backend:
  /work/tools/isolated bench/stalled_peers.py build/tests/app/shell/instance_program [runs]
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

IDENTIFIER_SOCKET = "app_zelvar_desktop_si.sock"
TOKEN_SOCKET = "app_zelvar_desktop_si_token.sock"


class Instance:
    """The running instance, its output lines collected as they come."""

    def __init__(self, program, env):
        self.process = subprocess.Popen([program, "--minimized"], env=env, stdout=subprocess.PIPE,
                                        text=True)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, line, limit=120):
        with self.changed:
            if not self.changed.wait_for(lambda: line in self.lines, limit):
                raise RuntimeError(f"no {line!r} within {limit} s")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def peers(folder, silent, trickling, on_token_socket):
    """Connects the peers; the trickling ones send a byte every 0.5 s until closed."""
    paths = [os.path.join(folder, IDENTIFIER_SOCKET)]
    if on_token_socket:
        paths.append(os.path.join(folder, TOKEN_SOCKET))
    connected = []
    for path in paths:
        for _ in range(silent + trickling):
            peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            peer.connect(path)
            connected.append(peer)
    tricklers = [peer for i, peer in enumerate(connected) if i % (silent + trickling) >= silent]
    stop = threading.Event()

    def trickle():
        while not stop.wait(0.5):
            for peer in tricklers:
                try:
                    peer.send(b"/")
                except OSError:
                    pass

    threading.Thread(target=trickle, daemon=True).start()
    return connected, stop


def one_run(program, silent, trickling, on_token_socket):
    with tempfile.TemporaryDirectory() as folder:
        runtime = os.path.join(folder, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, ZELVAR_TEST_SOCKET_FOLDER=folder, HOME=folder,
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_RUNTIME_DIR=runtime)
        env.pop("XDG_ACTIVATION_TOKEN", None)
        env.pop("DESKTOP_STARTUP_ID", None)
        instance = Instance(program, env)
        try:
            instance.wait_for("create_window main")
            connected, stop = peers(folder, silent, trickling, on_token_socket)
            started = time.monotonic()
            launch = subprocess.Popen([program], env=dict(env, XDG_ACTIVATION_TOKEN="bench-1"),
                                      stdout=subprocess.DEVNULL)
            instance.wait_for("window main present bench-1")
            elapsed = time.monotonic() - started
            launch.wait()
            stop.set()
            for peer in connected:
                peer.close()
            return elapsed
        finally:
            instance.stop()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    cases = [
        ("no other peer", 0, 0, False),
        ("8 silent peers on the instance socket", 8, 0, False),
        ("4 trickling peers on the instance socket", 0, 4, False),
        ("8 silent and 4 trickling peers on both sockets", 8, 4, True),
    ]
    for name, silent, trickling, on_token_socket in cases:
        times = [one_run(program, silent, trickling, on_token_socket) for _ in range(runs)]
        print(f"{name}: median {statistics.median(times):.3f} s "
              f"(min {min(times):.3f}, max {max(times):.3f}, {runs} runs)")


if __name__ == "__main__":
    main()
