#!/usr/bin/python3
"""A panel along the top of the screen that keeps HEIGHT physical pixels for itself, as a
desktop's top bar does: the window manager leaves them out of the work area.

    top_panel.py HEIGHT

Prints "ready" once the window manager's work area starts below the panel, then stays until
it is ended.
"""
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

height = int(sys.argv[1])

window = Gtk.Window(title="panel")
window.set_type_hint(Gdk.WindowTypeHint.DOCK)
window.set_decorated(False)
geometry = window.get_display().get_monitor(0).get_geometry()
scale = window.get_scale_factor()
screen_width = geometry.width * scale
window.set_default_size(geometry.width, height // scale)
window.move(0, 0)
window.realize()
xid = str(window.get_window().get_xid())
# Struts are in physical pixels: left, right, top, bottom, then the span of each.
struts = [("_NET_WM_STRUT", f"0,0,{height},0"),
          ("_NET_WM_STRUT_PARTIAL", f"0,0,{height},0,0,0,0,0,0,{screen_width - 1},0,0")]
for name, value in struts:
    subprocess.run(["xprop", "-id", xid, "-f", name, "32c", "-set", name, value], check=True)
window.show_all()


def work_area_below_panel():
    answer = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True)
    numbers = answer.stdout.partition("=")[2].replace(",", " ").split()
    if len(numbers) >= 4 and int(numbers[1]) == height:
        print("ready", flush=True)
        return GLib.SOURCE_REMOVE
    return GLib.SOURCE_CONTINUE


GLib.timeout_add(50, work_area_below_panel)
Gtk.main()
