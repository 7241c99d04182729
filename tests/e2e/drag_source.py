"""A small window of another program that offers one file for dragging, as a file manager
would: run with the system Python (it needs PyGObject) as `drag_source.py <path> <x> <y>`;
prints "ready" once its window is on screen and "begun" when a drag starts."""
import sys
from urllib.parse import quote

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
uri = "file://" + quote(path) + "\r\n"

box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set(Gdk.Atom.intern("text/uri-list", False), 8, uri.encode()))
box.connect("drag-begin", lambda *a: print("begun", flush=True))
window = Gtk.Window(title="drag source")
window.set_default_size(120, 120)
window.add(box)
window.move(x, y)
window.connect("map-event", lambda *a: GLib.timeout_add(200, lambda: print("ready", flush=True) and False))
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
