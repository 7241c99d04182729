"""Saves a rectangle of the X screen as a PNG, for pictures the web driver cannot take: run
with the system Python (it needs PyGObject) as `grab_screen.py <x> <y> <width> <height> <file>`."""
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

x, y, width, height = (int(v) for v in sys.argv[1:5])
picture = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
if picture is None:
    sys.exit("nothing to grab")
picture.savev(sys.argv[5], "png", [], [])
