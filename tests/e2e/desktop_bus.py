"""The tests' side of the desktop services on the private session bus: a StatusNotifierWatcher
(sni_watcher.py in a process of its own), a reader and clicker of the registered tray item and
its menu, and the python-dbusmock notification service."""
import os
import subprocess
import sys
import time

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
MENU_IFACE = "com.canonical.dbusmenu"
ITEM_IFACE = "org.kde.StatusNotifierItem"
NOTIFY_NAME = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"


def wait_for(check, timeout=10.0, step=0.1):
    deadline = time.time() + timeout
    while True:
        value = check()
        if value or time.time() > deadline:
            return value
        time.sleep(step)


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def name_has_owner(name):
    reply = bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                            GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


class Watcher:
    """The StatusNotifierWatcher process; `items()` lists the registered service names."""

    def __init__(self, folder):
        self.log = os.path.join(folder, "sni-registrations")
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "sni_watcher.py"), self.log])
        if not wait_for(lambda: name_has_owner("org.kde.StatusNotifierWatcher")):
            self.close()
            raise RuntimeError("the watcher did not start")

    def items(self):
        try:
            with open(self.log) as f:
                return [line.split()[0] for line in f.read().splitlines() if line != "ready"]
        except FileNotFoundError:
            return []

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class TrayItem:
    """A registered tray item, read and clicked over the bus as a panel would."""

    def __init__(self, service):
        self.service = service

    def call(self, path, iface, method, args=None, reply=None):
        return bus().call_sync(self.service, path, iface, method, args, reply and GLib.VariantType(reply),
                               Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def prop(self, name):
        return self.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (ITEM_IFACE, name)))[0]

    def tooltip(self):
        return self.prop("ToolTip")[2]

    def menu(self):
        """The menu as a list of entries: dicts of id, label, enabled, type, toggle, children."""
        path = self.prop("Menu")
        _, layout = self.call(path, MENU_IFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])))

        def entry(node):
            number, props, children = node
            return {"number": number, "label": props.get("label", "").replace("__", "_"),
                    "enabled": props.get("enabled", True), "type": props.get("type", "standard"),
                    "toggle": props.get("toggle-state"), "children": [entry(c) for c in children]}
        return [entry(c) for c in layout[2]]

    def click(self, label):
        """Clicks the entry with this label (submenus searched too)."""
        def find(entries):
            for e in entries:
                if e["label"] == label:
                    return e
                found = find(e["children"])
                if found:
                    return found
            return None
        target = find(self.menu())
        if target is None:
            raise AssertionError(f"no menu entry {label!r}")
        self.call(self.prop("Menu"), MENU_IFACE, "Event",
                  GLib.Variant("(isvu)", (target["number"], "clicked", GLib.Variant("s", ""), 0)))

    def activate(self):
        self.call("/StatusNotifierItem", ITEM_IFACE, "Activate", GLib.Variant("(ii)", (0, 0)))


class NotificationService:
    """python-dbusmock's notification daemon, with its method calls readable."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, "-m", "dbusmock", "--session", "--template", "notification_daemon"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: name_has_owner(NOTIFY_NAME)):
            self.close()
            raise RuntimeError("the notification service did not start")

    def notify_calls(self):
        calls = bus().call_sync(NOTIFY_NAME, NOTIFY_PATH, "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                GLib.Variant("(s)", ("Notify",)), None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        return [args for _, args in calls]

    def invoke_action(self, notification_id, action="default"):
        bus().call_sync(NOTIFY_NAME, NOTIFY_PATH, "org.freedesktop.DBus.Mock", "EmitSignal",
                        GLib.Variant("(sssav)", ("org.freedesktop.Notifications", "ActionInvoked", "us",
                                                 [GLib.Variant("u", notification_id), GLib.Variant("s", action)])),
                        None, Gio.DBusCallFlags.NONE, 5000, None)

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
