"""Desktop control end to end: a turn against the fake model server asks for access to a small
GTK application (notes_window.py), the user grants it on the card, the agent takes a screenshot
and clicks the application's button by coordinates; the click reaches the application, the
model reads "effect: confirmed", and the click's card shows the step (thumbnail, point, effect).
Runs where the desktop commands and python3-gi are present, under a window manager of its own."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from apptest import AppTestCase, main
from conversation_case import ConversationCase

HERE = os.path.dirname(os.path.abspath(__file__))
CARD = "[data-card=action-approval]"


def call(name, args, cid):
    return {"calls": [{"name": "computer_use", "id": cid, "arguments": json.dumps({"action": name, **args})}]}


class DesktopControl(ConversationCase):
    @classmethod
    def setUpClass(cls):
        try:
            import gi  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("python3-gi is not installed")
        super().setUpClass()
        cls.children = []
        if shutil.which("openbox"):
            cls.children.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        cls.clicks = os.path.join(tempfile.mkdtemp(dir=cls.home), "clicks.log")
        # The application's private session bus carries the accessibility bus both must share.
        cls.children.append(subprocess.Popen([sys.executable, os.path.join(HERE, "notes_window.py"), cls.clicks], env=cls.env))

    @classmethod
    def tearDownClass(cls):
        for child in reversed(getattr(cls, "children", [])):
            child.terminate()
            child.wait(10)
        super().tearDownClass()

    invoke = AppTestCase.invoke

    def desktop_commands_present(self):
        # The desktop helper starts with the first call; should it end at once, the next call
        # starts it again.
        for _ in range(3):
            kind, answer = self.invoke("gui_probe")
            if "desktop helper process" not in answer:
                break
            time.sleep(2)
        if kind == "err" and "not found" in answer:
            self.skipTest("the desktop commands are not in this build")
        self.assertEqual(kind, "ok", answer)
        return json.loads(answer)

    def test_grant_screenshot_click(self):
        self.sign_in_and_pick_model()
        probe = self.desktop_commands_present()
        self.assertTrue(probe["available"], probe)
        self.script(call("request_access", {"app": "vek-notes", "reason": "Add a note", "planned_actions": 2}, "call_grant"),
                    call("screenshot", {"app": "vek-notes"}, "call_shot"),
                    call("click", {"app": "vek-notes", "x": 200, "y": 160}, "call_click"),
                    {"text": "Added the note."})
        self.clear_model_log()
        self.send("add a note in Vek Notes")
        self.assertTrue(self.present(CARD, 30), "no access card")
        with self.subTest("the card names the app, its tier and the purpose"):
            text = self.session.execute(f"return document.querySelector('{CARD}').innerText")
            self.assertIn("vek-notes", text)
            self.assertIn("Purpose: Add a note", text)
            self.assertIn("full control", text)
        self.screenshot("computer-use-access-card")
        self.click(f"{CARD} [data-action=session]")
        self.assertTrue(self.shows_text("Added the note.", 90), "the turn did not finish")
        with self.subTest("the click reached the application"):
            deadline = time.time() + 5
            while time.time() < deadline and not os.path.exists(self.clicks):
                time.sleep(0.1)
            with open(self.clicks) as f:
                self.assertEqual(f.read().split(), ["click"])
        with self.subTest("the model read the grant, the picture and the effect"):
            self.assertTrue(self.wait_for_model_request("Access granted (for this conversation): vek-notes"))
            self.assertTrue(self.wait_for_model_request("effect: confirmed"))
        with self.subTest("the click's card shows the step"):
            cards = "[data-testid=tool-card][data-tool=computer_use]"
            self.assertEqual(self.session.execute(f"return document.querySelectorAll('{cards}').length"), 3)
            self.session.execute(f"[...document.querySelectorAll('{cards}')].at(-1).querySelector('[aria-expanded]').click()")
            last = f"[...document.querySelectorAll('{cards}')].at(-1)"
            self.assertTrue(self.session.wait_until(
                f"const i = {last}.querySelector('[data-testid=computer-step] img'); return !!i && i.complete && i.naturalWidth > 0", 10),
                "no thumbnail in the click's card")
            effect = self.session.execute(f"return {last}.querySelector('[data-testid=computer-step-effect]')?.dataset.effect")
            self.assertEqual(effect, "confirmed")
        self.themes("computer-use-click")


if __name__ == "__main__":
    main()
