"""Desktop steps in the real window: a stored turn whose tool call is a `computer_use` click, as
the driver records it (the step facts and the app window's thumbnail in its metadata), is
reopened after a restart; its card shows the thumbnail with the point acted on, the action with
its target, the app and the effect in words, and grows on "View larger". Pictures in both themes
when the run asks for them (VEK_E2E_SCREENSHOTS)."""
import base64
import json
import sqlite3
import struct
import time
import zlib

from apptest import main
from conversation_case import ConversationCase
from long_history import app_db
from test_sign_in_backend import IN_FRAME

CARD = "[data-testid=tool-card][data-tool=computer_use]"
STEP = f"{CARD} [data-testid=computer-step]"


def png(width, height, pixel):
    """A PNG of `pixel(x, y) -> (r, g, b)`, written by hand so the suite needs no image library."""
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def window_picture(x, y):
    """A small app window: a title bar, a text area and a Save button at the bottom right."""
    if y < 24:
        return (60, 63, 70)
    if 150 <= y < 178 and 270 <= x < 340:
        return (53, 132, 228)
    return (250, 250, 250) if 8 <= x < 352 and 32 <= y < 140 else (236, 236, 236)


# The record the driver leaves for a click on the Save button at (305, 164) of an 360×200
# screenshot that took effect.
CLICK_META = {
    "computerStep": {"action": "click", "target": "(305, 164)", "app": "gedit", "pid": 4242, "effect": "confirmed",
                     "point": {"x": 305, "y": 164, "width": 360, "height": 200}},
    "computerThumb": "data:image/png;base64," + base64.b64encode(png(360, 200, window_picture)).decode(),
}
CLICK_ARGS = {"action": "click", "app": "gedit", "x": 305, "y": 164}
CLICK_RESULT = "click done\n\nUI changes since your last snapshot: +1 −0 (new lines marked *; refs you already have keep working):\n* statictext \"Saved\" #e14\neffect: confirmed"


class ComputerStepsInTheWindow(ConversationCase):
    def rewrite_as_click(self, conversation):
        """Turns the stored turn's one tool call into the driver's computer_use click."""
        with sqlite3.connect(app_db(self.home)) as con:
            rows = con.execute("SELECT id, content_json, process_json FROM local_messages WHERE conversation_id = ? AND role = 'assistant'",
                               (conversation,)).fetchall()
            self.assertEqual(len(rows), 1, "the turn stored no single answer")
            mid, content, process = rows[0]
            process = json.loads(process)
            tools = process["agentTools"]
            self.assertEqual(len(tools), 1)
            tools[0].update(name="computer_use", args=CLICK_ARGS, meta=CLICK_META, resultText=CLICK_RESULT, status="done")
            content = content.replace('name=\\"list_dir\\" arg=\\".\\"', 'name=\\"computer_use\\"').replace(
                'name="list_dir" arg="."', 'name="computer_use"')
            self.assertIn("computer_use", content)
            con.execute("UPDATE local_messages SET content_json = ?, process_json = ? WHERE id = ?", (content, json.dumps(process), mid))

    def test_a_click_step_shows_its_picture_point_and_effect(self):
        self.sign_in_and_pick_model()
        self.script({"calls": [{"name": "list_dir", "arguments": json.dumps({"path": "."}), "id": "call_cu"}]},
                    {"text": "Saved the note in gedit."})
        self.send("save the note")
        self.assertTrue(self.shows_text("Saved the note in gedit.", 60), "the turn did not finish")
        self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat/') && location.hash !== '#/chat/new'", 10))
        conversation = self.session.execute("return location.hash").split("/")[-1]
        time.sleep(1.5)  # the last checkpoint lands
        self.quit_app()
        self.rewrite_as_click(conversation)

        self.start_app()
        self.assertTrue(self.session.wait_until(IN_FRAME, 30))
        self.session.execute("location.hash = arguments[0]", f"#/chat/{conversation}")
        self.assertTrue(self.present(CARD, 30), "no computer_use card")
        with self.subTest("the head names the action and the app"):
            head = self.session.execute(f"return document.querySelector('{CARD} [aria-expanded]').textContent")
            self.assertIn("Click", head)
            self.assertIn("gedit", head)
        self.click(f"{CARD} [aria-expanded]")
        self.assertTrue(self.present(STEP, 10), "the opened card shows no step")
        with self.subTest("the thumbnail, decoded by the engine, with the point where it was clicked"):
            self.assertTrue(self.session.wait_until(
                f"const i = document.querySelector('{STEP} img'); return !!i && i.complete && i.naturalWidth === 360", 10))
            point = self.session.execute(f"const p = document.querySelector('{STEP} [data-testid=computer-step-point]');"
                                         " return [parseFloat(p.style.left), parseFloat(p.style.top)]")
            self.assertEqual(point, [84.72, 82])
            box = self.session.execute(
                f"const i = document.querySelector('{STEP} img').getBoundingClientRect();"
                f" const p = document.querySelector('{STEP} [data-testid=computer-step-point]').getBoundingClientRect();"
                " return [(p.left + p.width / 2 - i.left) / i.width, (p.top + p.height / 2 - i.top) / i.height]")
            self.assertAlmostEqual(box[0], 305 / 360, delta=0.02)
            self.assertAlmostEqual(box[1], 164 / 200, delta=0.02)
        with self.subTest("the action, its target, the app and the effect in words"):
            self.assertEqual(self.session.execute(f"return document.querySelector('{STEP} [data-testid=computer-step-label]').textContent"),
                             "Click · (305, 164)")
            self.assertEqual(self.session.execute(f"return document.querySelector('{STEP} [data-testid=computer-step-effect]').textContent"),
                             "Took effect")
            self.assertTrue(self.shows_text("in gedit", 5))
            self.assertTrue(self.shows_text("effect: confirmed", 5))
        self.themes("computer-step")
        with self.subTest("View larger lets the picture grow"):
            before = self.session.execute(f"return document.querySelector('{STEP} img').getBoundingClientRect().height")
            self.session.execute(f"[...document.querySelectorAll('{STEP} button')].find(b => b.textContent === 'View larger').click()")
            self.assertTrue(self.session.wait_until(
                f"return document.querySelector('{STEP} img').getBoundingClientRect().height > {before}", 5))
        self.screenshot("computer-step-larger")


if __name__ == "__main__":
    main()
