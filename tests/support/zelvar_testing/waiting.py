"""Waiting on conditions, never for a fixed time.

Every wait keeps the default GLib main context running, so that the fake desktop services on
the bus (see desktop) answer while a test waits for the program. The one deliberate exception
to "wait on a condition" is `assert_nothing_happens_within`: a check that something does *not*
happen can only watch for a while."""
import time

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

# How long any single wait may take before the test fails, on a busy machine.
WAIT_SECONDS = 60
_STEP = 0.02


def _let_the_bus_run():
    if not GLib.MainContext.default().iteration(False):
        time.sleep(_STEP)


def wait_for(predicate, seconds=WAIT_SECONDS):
    """Polls `predicate` until it gives something true and returns it; None after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        _let_the_bus_run()


def wait_until(predicate, seconds, what):
    """Like `wait_for`, but fails the test after `seconds`, naming `what` it waited for."""
    value = wait_for(predicate, seconds)
    if not value:
        raise AssertionError(f"timed out after {seconds} s waiting for {what}")
    return value


def assert_nothing_happens_within(seconds, happened, what):
    """Watches `happened` for `seconds` and fails the moment it gives something true: the
    check that something does not happen (a window shown by mistake maps within moments, a
    program that would end ends within moments)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = happened()
        if value:
            raise AssertionError(f"{what} within {seconds} s: {value!r}")
        _let_the_bus_run()
    value = happened()
    if value:
        raise AssertionError(f"{what} within {seconds} s: {value!r}")
