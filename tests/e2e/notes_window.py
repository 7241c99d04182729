"""A small GTK application for the desktop-control suite: one window, "Vek Notes", filled by a
button "Add note" whose label counts its clicks; every click is also written to the file named
by the first argument, so the test sees what reached the application."""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

GLib.set_prgname("vek-notes")
GLib.set_application_name("vek-notes")
log = sys.argv[1]
clicks = 0


def clicked(button):
    global clicks
    clicks += 1
    button.set_label(f"Added {clicks}")
    with open(log, "a") as f:
        f.write("click\n")


window = Gtk.Window(title="Vek Notes")
window.set_default_size(400, 300)
window.move(40, 40)
button = Gtk.Button(label="Add note")
button.connect("clicked", clicked)
window.add(button)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
