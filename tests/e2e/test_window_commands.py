"""The window, webview zoom and clipboard plugin commands, called from the page of the real
application on a private X display with a window manager, and checked through X itself."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from apptest import stop_processes
from webdriver import Session

APP = os.environ.get("VEK_AGENT_BIN", "")
SKIP = 77
TOOLS = ("Xvfb", "openbox", "xdotool", "xclip", "xprop", "WebKitWebDriver")
SCREEN = (1600, 1000)
NO_BUTTON = "UNAVAILABLE: no pointer button is held; a window drag starts only while the button is pressed"

# Runs the application and records its exit status, so a test can tell a clean exit from a crash.
WRAPPER = """#!/bin/sh
"$VEK_AGENT_BIN" "$@"
echo $? > "$VEK_E2E_EXIT_STATUS"
"""

INVOKE = """const [name, args, done] = arguments;
  fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(args),
    headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': window.__VEK_IPC__.key}})
  .then(async r => done([r.headers.get('x-vek-answer') === 'error' ? 'err' : 'ok', await r.text()]),
        e => done(['fetch-failed', String(e)]));"""


def wait_for(check, timeout=10.0, step=0.1):
    deadline = time.time() + timeout
    while True:
        value = check()
        if value or time.time() > deadline:
            return value
        time.sleep(step)


class PrivateDesktop:
    """An X server of our own with openbox managing it: iconify and maximise need a window
    manager, and nothing else on the display can take the pointer or the clipboard."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            self.xvfb.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        self.env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "XAUTHORITY")}
        self.env["DISPLAY"] = self.display
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")):
            self.close()
            raise RuntimeError("openbox did not start")

    def x(self, *cmd):
        done = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=10)
        return done.stdout

    def close(self):
        stop_processes((self.wm, self.xvfb))


class DesktopAppCase(unittest.TestCase):
    """One application on a private desktop per test class."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="vek-e2e-window-")
        cls.desktop = PrivateDesktop()
        wrapper = os.path.join(cls.home, "run-app")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, 0o700)
        cls.exit_status = os.path.join(cls.home, "exit-status")
        env = dict(cls.desktop.env, HOME=cls.home, XDG_CONFIG_HOME=os.path.join(cls.home, ".config"),
                   XDG_DATA_HOME=os.path.join(cls.home, ".local/share"), VEK_AGENT_BIN=APP,
                   VEK_E2E_EXIT_STATUS=cls.exit_status)
        try:
            cls.session = Session(wrapper, env=env)
            assert cls.session.wait_until("return !!window.__VEK_AGENT_BOOTED__", timeout=30), "interface did not boot"
            found = wait_for(lambda: cls.desktop.x("xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$").split())
            assert found, "no application window on the display"
            cls.window = found[0]
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "session", None):
            cls.session.close()
        cls.desktop.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def invoke(self, name, args=None):
        return self.session.execute_async(INVOKE, name, args or {})

    def wm_state(self):
        return self.desktop.x("xprop", "-id", self.window, "WM_STATE", "_NET_WM_STATE")

    def geometry(self):
        """The window's position and size on the screen, from X."""
        out = self.desktop.x("xdotool", "getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


class WindowCommands(DesktopAppCase):
    def test_minimize_iconifies_the_window(self):
        self.assertEqual(self.invoke("plugin:window|minimize"), ["ok", "null"])
        self.assertTrue(wait_for(lambda: "Iconic" in self.wm_state()), self.wm_state())
        self.desktop.x("xdotool", "windowactivate", self.window)
        self.assertTrue(wait_for(lambda: "Normal" in self.wm_state()))

    def test_toggle_maximize_twice_maximises_then_restores(self):
        before = self.geometry()
        self.assertEqual(self.invoke("plugin:window|is_maximized"), ["ok", "false"])
        self.assertEqual(self.invoke("plugin:window|toggle_maximize", {"label": "main"}), ["ok", "null"])
        self.assertTrue(wait_for(lambda: self.invoke("plugin:window|is_maximized") == ["ok", "true"]))
        self.assertIn("_NET_WM_STATE_MAXIMIZED_HORZ", self.wm_state())
        self.assertTrue(wait_for(lambda: self.geometry()[2] == SCREEN[0]), self.geometry())
        self.assertEqual(self.invoke("plugin:window|toggle_maximize"), ["ok", "null"])
        self.assertTrue(wait_for(lambda: self.invoke("plugin:window|is_maximized") == ["ok", "false"]))
        self.assertTrue(wait_for(lambda: self.geometry()[2:] == before[2:]), (self.geometry(), before))

    def test_internal_toggle_maximize_toggles_the_resizable_window(self):
        self.assertEqual(self.invoke("plugin:window|internal_toggle_maximize"), ["ok", "null"])
        self.assertTrue(wait_for(lambda: self.invoke("plugin:window|is_maximized") == ["ok", "true"]))
        self.assertEqual(self.invoke("plugin:window|internal_toggle_maximize"), ["ok", "null"])
        self.assertTrue(wait_for(lambda: self.invoke("plugin:window|is_maximized") == ["ok", "false"]))

    def test_zoom_scales_the_page(self):
        width = self.session.execute("return window.innerWidth")
        self.addCleanup(self.invoke, "plugin:webview|set_webview_zoom", {"value": 1})
        self.assertEqual(self.invoke("plugin:webview|set_webview_zoom", {"value": 1.5}), ["ok", "null"])
        zoomed = wait_for(lambda: abs(self.session.execute("return window.innerWidth") * 1.5 - width) <= 2)
        self.assertTrue(zoomed, (width, self.session.execute("return window.innerWidth")))
        self.assertEqual(self.invoke("plugin:webview|set_webview_zoom", {"value": 1, "label": "main"}), ["ok", "null"])
        self.assertTrue(wait_for(lambda: self.session.execute("return window.innerWidth") == width))

    def test_write_text_owns_the_clipboard(self):
        text = "Copied from Vek Agent: ünïcode ✓ 复制\nsecond line"
        self.assertEqual(self.invoke("plugin:clipboard-manager|write_text", {"text": text}), ["ok", "null"])
        self.assertEqual(self.desktop.x("xclip", "-o", "-selection", "clipboard"), text)

    def test_start_dragging_moves_the_window_while_the_button_is_held(self):
        self.assertEqual(self.invoke("plugin:window|start_dragging"), ["err", NO_BUTTON])
        x, y, w, h = self.geometry()
        # A point low in the window, away from the title bar, which starts drags of its own.
        self.desktop.x("xdotool", "mousemove", str(x + w // 2), str(y + h - 40))
        self.desktop.x("xdotool", "mousedown", "1")
        try:
            self.assertEqual(self.invoke("plugin:window|start_dragging"), ["ok", "null"])
            # Down and right: openbox keeps a window from leaving the top edge.
            for _ in range(10):
                self.desktop.x("xdotool", "mousemove_relative", "--", "10", "4")
                time.sleep(0.05)
        finally:
            self.desktop.x("xdotool", "mouseup", "1")
        moved = wait_for(lambda: abs(self.geometry()[0] - (x + 100)) <= 4 and abs(self.geometry()[1] - (y + 40)) <= 4)
        self.assertTrue(moved, (self.geometry(), (x, y)))

    def test_unknown_labels_are_named_in_the_error(self):
        self.assertEqual(self.invoke("plugin:window|minimize", {"label": "settings"}),
                         ["err", 'NOT_FOUND: window "settings" not found'])
        self.assertEqual(self.invoke("plugin:window|is_maximized", {"label": ""}),
                         ["err", 'NOT_FOUND: window "" not found'])
        self.assertEqual(self.invoke("plugin:webview|set_webview_zoom", {"value": 1.25, "label": "preview"}),
                         ["err", 'NOT_FOUND: webview "preview" not found'])
        self.assertEqual(self.invoke("plugin:webview|set_webview_zoom", {"value": -1}),
                         ["err", "INVALID_ARGUMENT: zoom must be a finite number above 0, got -1"])


class Closing(DesktopAppCase):
    def test_close_hides_the_window_and_the_application_keeps_running(self):
        # `close` asks the window to close as the window manager's button would; the window
        # goes to the tray and the application stays.
        self.assertEqual(self.invoke("plugin:window|close"), ["ok", "null"])
        self.assertTrue(wait_for(lambda: not self.desktop.x("xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$").split()),
                        "the window is still shown")
        time.sleep(1)
        self.assertFalse(os.path.exists(self.exit_status), "closing ended the application")
        self.assertEqual(self.session.execute("return 1 + 1"), 2)


if __name__ == "__main__":
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing or not APP:
        print("skipped: needs " + ", ".join(missing or ["VEK_AGENT_BIN"]))
        sys.exit(SKIP)
    unittest.main(verbosity=2)
