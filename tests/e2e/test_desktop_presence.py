"""The application on a desktop: its tray (a StatusNotifierItem registered with a watcher on
the private session bus) shows the interface's labels and model and its attention icon; closing hides
the window to the tray and a click on the tray icon brings it back; a second launch with a link
brings the hidden window back and hands the link over; Quit in the tray ends the process once
the interface saved, and the next start puts the window back where it was."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from apptest import RECORD_EVENTS, stop_processes
from desktop_bus import NotificationService, TrayItem, Watcher
from test_window_commands import APP, INVOKE, WRAPPER, PrivateDesktop, wait_for
from webdriver import Session

SKIP = 77
TOOLS = ("Xvfb", "openbox", "xdotool", "WebKitWebDriver", "dbus-daemon")
APP_ID = "com.brumsko.vekagent"
ZH_LABELS = ["显示主窗口", "新建对话", "", "没有运行中的会话", "定时任务", "允许远程控制（未登录）", "登录时启动", "没有未读通知", "",
             "检查更新…", "设置…", "", "退出 Vek Agent"]
# Where the window is put before quitting; the next start must show it there.
PLACE = (210, 140)
SIZE = (1100, 720)


class DesktopPresence(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise unittest.SkipTest("needs a session bus (dbus-run-session)")
        cls.home = tempfile.mkdtemp(prefix="vek-e2e-desktop-")
        cls.desktop = PrivateDesktop()
        cls.watcher = Watcher(cls.home)
        cls.notifications = NotificationService()
        # The interface speaks Chinese here: every tray text the menu shows comes from it.
        data = os.path.join(cls.home, ".local/share", APP_ID)
        os.makedirs(data)
        with open(os.path.join(data, "ui.json"), "w") as f:
            json.dump({"vek-agent.lang": "zh-CN"}, f)
        wrapper = os.path.join(cls.home, "run-app")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, 0o700)
        cls.wrapper = wrapper
        cls.exit_status = os.path.join(cls.home, "exit-status")
        cls.env = dict(cls.desktop.env, HOME=cls.home, XDG_CONFIG_HOME=os.path.join(cls.home, ".config"),
                       XDG_DATA_HOME=os.path.join(cls.home, ".local/share"), VEK_AGENT_BIN=APP,
                       VEK_E2E_EXIT_STATUS=cls.exit_status)
        cls.session = None
        cls.start_app()

    @classmethod
    def start_app(cls):
        if os.path.exists(cls.exit_status):
            os.remove(cls.exit_status)
        registered = len(cls.watcher.items())
        cls.session = Session(cls.wrapper, env=cls.env)
        assert cls.session.wait_until("return !!window.__VEK_AGENT_BOOTED__", timeout=30), "interface did not boot"
        assert wait_for(lambda: len(cls.watcher.items()) > registered, timeout=20), "no tray item registered"
        cls.tray = TrayItem(cls.watcher.items()[-1])
        found = wait_for(lambda: cls.desktop.x("xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$").split())
        assert found, "no application window on the display"
        cls.window = found[0]

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.close()
        for service in ("notifications", "watcher", "desktop"):
            if getattr(cls, service, None):
                getattr(cls, service).close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def invoke(self, name, args=None):
        return self.session.execute_async(INVOKE, name, args or {})

    def visible(self):
        return self.window in self.desktop.x("xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$").split()

    def geometry(self):
        out = self.desktop.x("xdotool", "getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in out.split())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def test_1_the_tray_shows_the_interfaces_labels_and_model(self):
        self.assertTrue(wait_for(lambda: [e["label"] for e in self.tray.menu()] == ZH_LABELS, timeout=20),
                        [e["label"] for e in self.tray.menu()])
        menu = self.tray.menu()
        self.assertEqual([e["type"] for e in menu].count("separator"), 3)
        self.assertFalse(menu[3]["enabled"])  # no running session to stop
        self.assertEqual(menu[6]["toggle"], 0)  # not launched at login
        self.assertEqual(self.tray.tooltip(), "Vek Agent")
        self.assertEqual(self.tray.prop("Id"), "main-tray")

    def test_2_the_attention_icon_appears_and_clears(self):
        plain = self.tray.prop("IconPixmap")
        self.assertEqual((plain[0][0], plain[0][1]), (32, 32))
        model = {"tooltip": "Vek Agent · 1 unread notification",
                 "runs": {"text": "No running sessions", "enabled": False},
                 "tasks": {"text": "Scheduled tasks", "enabled": True},
                 "remote": {"text": "Allow remote control", "enabled": True, "checked": False},
                 "notices": {"text": "1 unread notification · Something needs your confirmation", "enabled": True},
                 "update": {"text": "Check for updates…", "enabled": True}, "attention": True,
                 "boards": {"text": "Boards", "items": [{"id": "open:w::/p::b", "text": "● Build board · ok", "enabled": True}]}}
        self.assertEqual(self.invoke("tray_sync", {"model": model}), ["ok", "null"])
        self.assertTrue(wait_for(lambda: self.tray.prop("Status") == "NeedsAttention"))
        marked = self.tray.prop("IconPixmap")
        self.assertNotEqual(bytes(marked[0][2]), bytes(plain[0][2]))
        self.assertEqual(self.tray.tooltip(), "Vek Agent · 1 unread notification")
        menu = self.tray.menu()
        self.assertEqual(menu[8]["label"], "Boards")
        self.assertEqual(menu[8]["children"][0]["label"], "● Build board · ok")
        model.pop("attention")
        model["boards"] = None
        self.assertEqual(self.invoke("tray_sync", {"model": model}), ["ok", "null"])
        self.assertTrue(wait_for(lambda: self.tray.prop("Status") == "Active"))
        self.assertEqual(bytes(self.tray.prop("IconPixmap")[0][2]), bytes(plain[0][2]))
        self.assertEqual(len(self.tray.menu()), 13)

    def test_4_closing_hides_the_window_and_a_left_click_on_the_tray_brings_it_back(self):
        self.session.execute(RECORD_EVENTS)
        self.invoke("plugin:window|close")
        self.assertTrue(wait_for(lambda: not self.visible()), "the window is still shown")
        self.assertFalse(os.path.exists(self.exit_status), "closing ended the application")
        self.tray.activate()
        self.assertTrue(wait_for(self.visible), "the tray click did not show the window")
        # The window came forward with the focus, and the interface heard of it.
        self.assertTrue(self.session.wait_until(
            "return window.__seen.some(e => e.event === 'window-focus' && e.payload === true)", timeout=10))

    def test_5_a_second_launch_shows_the_hidden_window_and_hands_over_its_link(self):
        self.session.execute(RECORD_EVENTS)
        self.invoke("plugin:window|close")
        self.assertTrue(wait_for(lambda: not self.visible()))
        link = "vekagent://share/e2e-desktop"
        second = subprocess.run([APP, link], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertTrue(wait_for(self.visible), "the second launch did not bring the window back")
        self.assertTrue(self.session.wait_until(
            f"return window.__seen.some(e => e.event === 'deep-link' && e.payload[0] === '{link}')", timeout=10))

    def test_6_quit_in_the_tray_ends_the_process_after_the_save(self):
        self.desktop.x("xdotool", "windowsize", self.window, str(SIZE[0]), str(SIZE[1]))
        self.desktop.x("xdotool", "windowmove", self.window, str(PLACE[0]), str(PLACE[1]))
        self.assertTrue(wait_for(lambda: self.geometry() == (*PLACE, *SIZE)), self.geometry())
        clicked = time.time()
        self.tray.click("退出 Vek Agent")
        self.assertTrue(wait_for(lambda: os.path.exists(self.exit_status), timeout=20), "the application kept running")
        # The interface answered: no waiting for the cap of a silent interface.
        self.assertLess(time.time() - clicked, 2.5)
        with open(self.exit_status) as f:
            self.assertEqual(f.read().strip(), "0")
        with open(os.path.join(self.home, ".config", APP_ID, ".window-state.json")) as f:
            state = json.load(f)["main"]
        self.assertEqual((state["x"], state["y"], state["width"], state["height"]), (*PLACE, *SIZE))
        self.session.close()
        self.__class__.session = None

    def test_7_the_next_start_puts_the_window_back(self):
        self.start_app()
        self.assertTrue(wait_for(lambda: self.geometry() == (*PLACE, *SIZE)), self.geometry())

    def test_8_a_start_at_login_waits_in_the_tray(self):
        self.assertEqual(self.invoke("autostart_set", {"enabled": True}), ["ok", "true"])
        entry = os.path.join(self.home, ".config", "autostart", "vek-agent.desktop")
        with open(entry) as f:
            self.assertIn(" --autostart\n", f.read())
        self.assertEqual(self.tray.menu()[6]["toggle"], 1)
        self.assertTrue(wait_for(lambda: self.tray.menu()[-1]["label"] == "退出 Vek Agent", timeout=20))
        self.tray.click("退出 Vek Agent")
        self.assertTrue(wait_for(lambda: os.path.exists(self.exit_status), timeout=20))
        self.session.close()
        self.__class__.session = None
        registered = len(self.watcher.items())
        at_login = subprocess.Popen([APP, "--autostart"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_for(lambda: len(self.watcher.items()) > registered, timeout=30), "no tray at login")
            tray = TrayItem(self.watcher.items()[-1])
            time.sleep(1)
            self.assertEqual(self.desktop.x("xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$").split(), [],
                             "the window showed at login")
            tray.activate()
            self.assertTrue(wait_for(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$").split()),
                            "the tray did not bring the window")
        finally:
            stop_processes((at_login,))


if __name__ == "__main__":
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing or not APP:
        print("skipped: needs " + ", ".join(missing or ["VEK_AGENT_BIN"]))
        sys.exit(SKIP)
    unittest.main(verbosity=2)
