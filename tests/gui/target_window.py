#!/usr/bin/env python3
"""A small GTK 3 window the desktop automation tests read and act on.

    target_window.py <app-name> [--many N (labels)] [--second-window]

Prints "ready" on stdout once the window is shown. The button "Increment" raises the count in
the label "Count: N"; "Add button" adds a button before it (refs must survive that); the entry
"Name", the secret entry "Secret" and the check box "Remember" take input.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def main():
    name = sys.argv[1]
    many = 0
    if "--many" in sys.argv:
        many = int(sys.argv[sys.argv.index("--many") + 1])
    GLib.set_prgname(name)
    GLib.set_application_name(name)
    window = Gtk.Window(title=name + " main")
    window.set_default_size(640, 480)
    window.move(40, 40)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
    label = Gtk.Label(label="Count: 0")
    count = {"n": 0}

    def increment(_button):
        count["n"] += 1
        label.set_text("Count: %d" % count["n"])

    extra_box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    button = Gtk.Button(label="Increment")
    button.connect("clicked", increment)

    def add_button(_b):
        extra = Gtk.Button(label="Added %d" % (len(extra_box.get_children()) + 1))
        extra_box.pack_start(extra, False, False, 0)
        extra.show()

    adder = Gtk.Button(label="Add button")
    adder.connect("clicked", add_button)
    entry = Gtk.Entry()
    entry.get_accessible().set_name("Name")
    secret = Gtk.Entry()
    secret.set_visibility(False)
    secret.set_text("hunter2")
    secret.get_accessible().set_name("Secret")
    check = Gtk.CheckButton(label="Remember")
    for widget in (label, extra_box, button, adder, entry, secret, check):
        box.pack_start(widget, False, False, 0)
    if many:
        scroller = Gtk.ScrolledWindow()
        scroller.set_min_content_height(200)
        inner = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        for i in range(many):
            inner.pack_start(Gtk.Label(label="Item %d" % i), False, False, 0)
        scroller.add(inner)
        box.pack_start(scroller, True, True, 0)
    window.add(box)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    if "--second-window" in sys.argv:
        other = Gtk.Window(title=name + " tools")
        other.add(Gtk.Button(label="Tool"))
        other.move(700, 40)
        other.show_all()

    def ready():
        try:
            print("ready", flush=True)
        except BrokenPipeError:
            pass
        return False

    GLib.timeout_add(300, ready)
    Gtk.main()


if __name__ == "__main__":
    main()
