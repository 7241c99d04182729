"""Desktop automation from the real application: the window's own bridge reads a GTK window
through the accessibility bus, presses its button and sees the label change. The commands run in
the desktop helper (vekctl next to the executable), so the application's own window reads like
any other."""
import json
import os
import re
import subprocess
import sys
import time

from apptest import AppTestCase, main

TARGET = os.path.join(os.path.dirname(__file__), "..", "gui", "target_window.py")


class GuiAutomation(AppTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.window = subprocess.Popen(["/usr/bin/python3", TARGET,
                                       "vek-e2e-target"], stdout=subprocess.PIPE, text=True)
        assert cls.window.stdout.readline().strip() == "ready", "the target window did not start"

    @classmethod
    def tearDownClass(cls):
        cls.window.terminate()
        cls.window.wait(timeout=10)
        super().tearDownClass()

    def ok(self, name, args):
        kind, body = self.invoke(name, args)
        self.assertEqual(kind, "ok", body)
        return json.loads(body)

    def snapshot(self):
        # Until the window is registered and read whole: a machine busy starting the web view can
        # push a first walk past its 2.5 s budget.
        deadline = time.time() + 30
        while True:
            kind, body = self.invoke("gui_snapshot", {"args": {"pid": self.window.pid}})
            if (kind == "ok" and "Increment" in body) or time.time() > deadline:
                self.assertEqual(kind, "ok", body)
                return json.loads(body)
            time.sleep(0.3)

    def test_snapshot_then_press_changes_the_label(self):
        out = self.snapshot()
        self.assertEqual(out["app"], "vek-e2e-target")
        ref = re.search(r'button "Increment" #(e\d+)', out["text"])
        self.assertIsNotNone(ref, out["text"])
        report = self.ok("gui_act", {"args": {"ref": ref.group(1), "action": "press"}})
        self.assertEqual(report, "press %s \"Increment\" done" % ref.group(1))
        waited = self.ok("gui_wait_for", {"args": {"pid": self.window.pid, "text": "Count: 1", "timeout_ms": 5000}})
        self.assertTrue(waited["met"], waited)
        self.assertTrue(waited["line"].startswith('statictext "Count: 1" @'), waited)

    def test_probe_and_the_applications_list(self):
        probe = self.ok("gui_probe", {})
        self.assertTrue(probe["available"], probe)
        apps = self.ok("gui_apps", {})
        self.assertIn(self.window.pid, [a["pid"] for a in apps])
        own = [a for a in apps if a["pid"] == probe["self_pid"]]
        self.assertEqual(len(own), 1, apps)
        mine = self.ok("gui_snapshot", {"args": {"pid": probe["self_pid"]}})
        self.assertEqual(mine["pid"], probe["self_pid"])
        self.assertIn("window", mine["text"])


if __name__ == "__main__":
    main()
