"""The web-view crash guard in the real window: a killed web process is recorded and the view
reloads into the interface's crash scene, which read the record back; reloads are capped, so
a view that keeps crashing shows the crash page instead of reloading again.

The driver ends its session when the page's process dies, so after the first kill the test
follows the application's own output: the guard's line per crash, the interface's line when
it shows a crash scene and the crash page's line, besides the files in the logs folder."""
import json
import os
import shutil
import signal
import tempfile
import time
import unittest

from apptest import APP, main
from webdriver import Session
from test_sign_in_backend import SCREENSHOTS, grab_window

GUARD_LINE = "[webview-guard] main: render_exited reason=Crashed"


def children(pid):
    """Every process whose parent is pid, by /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        for child in children(todo.pop()):
            out.append(child)
            todo.append(child)
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def picture(name):
    """Keeps a picture of the window for people to look at when the run asks for them (the
    driver's session ends with the page's crash, so the screen itself is grabbed)."""
    if SCREENSHOTS:
        os.makedirs(SCREENSHOTS, exist_ok=True)
        grab_window(os.path.join(SCREENSHOTS, name + ".png"))


class CrashGuard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="vek-e2e-")
        env = dict(os.environ, HOME=cls.home, XDG_CONFIG_HOME=os.path.join(cls.home, ".config"),
                   XDG_DATA_HOME=os.path.join(cls.home, ".local/share"))
        cls.output_path = os.path.join(cls.home, "output.log")
        cls.output = open(cls.output_path, "w")
        cls.session = Session(APP, (), env=env, output=cls.output)
        assert cls.session.wait_until("return !!window.__VEK_AGENT_BOOTED__", timeout=30), "interface did not boot"

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        for pid in descendants(os.getpid()):
            if comm(pid) in ("vek-agent", "WebKitWebProces", "WebKitNetworkPr"):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        cls.output.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def logs(self, name=""):
        return os.path.join(self.home, ".vek-agent", "logs", name)

    def lines(self, needle):
        with open(self.output_path, errors="replace") as f:
            return [line for line in f if needle in line]

    def wait_for_lines(self, needle, count, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if len(self.lines(needle)) >= count:
                return True
            time.sleep(0.2)
        return False

    def kill_web_process(self):
        pids = [p for p in descendants(os.getpid()) if comm(p).startswith("WebKitWebProces")]
        self.assertTrue(pids, "no web process below the test")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)

    def test_crash_scene_after_a_kill_then_the_crash_page_past_the_reload_cap(self):
        # The interface's heartbeat has left a scene in the black box.
        deadline = time.time() + 20
        while time.time() < deadline and not os.path.exists(self.logs("blackbox-main.json")):
            time.sleep(0.2)
        with open(self.logs("blackbox-main.json")) as f:
            self.assertIn("route", json.load(f))

        # First crash: recorded, reloaded at once, and the interface shows the crash page from
        # the record it took back (the log is gone afterwards).
        self.kill_web_process()
        self.assertTrue(self.wait_for_lines(GUARD_LINE, 1), "the guard saw no crash")
        self.assertTrue(self.wait_for_lines("[crash-scene] page render_exited reason=Crashed recent=1", 1),
                        "no crash scene after the first kill")
        self.assertFalse(os.path.exists(self.logs("webview-crashes.jsonl")))
        self.assertTrue(os.path.exists(self.logs("blackbox-main.json")))

        # Second crash within the minute: reloaded at once.
        time.sleep(2)
        self.kill_web_process()
        self.assertTrue(self.wait_for_lines("[crash-scene] page render_exited reason=Crashed recent=2", 1, timeout=20),
                        "no reload after the second kill")

        # Third: the reload waits 15 s.
        time.sleep(2)
        killed = time.time()
        self.kill_web_process()
        self.assertTrue(self.wait_for_lines("[crash-scene] page render_exited reason=Crashed recent=3", 1, timeout=40),
                        "no reload after the third kill")
        self.assertGreaterEqual(time.time() - killed, 14.5)

        # Fourth: past the cap, the crash page instead of a reload; the record stays for the
        # interface's next start.
        time.sleep(2)
        self.kill_web_process()
        self.assertTrue(self.wait_for_lines("[crash-page] shown", 1, timeout=20), "no crash page past the reload cap")
        # The undecorated window keeps its controls on the crash page, wired to the native bridge.
        self.assertTrue(self.wait_for_lines("[crash-page] window controls ready", 1, timeout=10),
                        "the crash page has no working window controls")
        self.assertEqual(len(self.lines(GUARD_LINE)), 4)
        time.sleep(3)
        self.assertEqual(len(self.lines("[crash-scene] page")), 3, "the interface was loaded again past the cap")
        with open(self.logs("webview-crashes.jsonl")) as f:
            records = [json.loads(line) for line in f.read().splitlines()]
        self.assertEqual(len(records), 1)
        self.assertEqual([records[0]["webview"], records[0]["kind"], records[0]["detail"]],
                         ["main", "render_exited", "reason=Crashed"])
        self.assertIn("beatAgoMs", records[0])
        picture("crash-page")


if __name__ == "__main__":
    main()
