"""The Visual tab end to end: a conversation whose visualize call drew a page, stored in the
local database, opened after a restart; the card's "Open visual" shows the page in a frame of the
preview scheme, whose excerpt, card and image from the conversation's workspace are filled and
whose references to a file outside the workspace are refused; the frame reaches no bridge."""
import json
import os
import sqlite3
import struct
import time
import zlib

from apptest import main
from conversation_case import ConversationCase
from test_sign_in_backend import APP_ID, IN_FRAME

CONVERSATION = "c-visual"
CALL = "call_visual_1"


def png(width, height):
    """A red RGB picture of this size."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PNG = png(2, 2)
SECRET = "TOP SECRET outside the workspace"

PAGE = """<!doctype html><html><head><title>Build report</title></head><body>
<h1 id="title">Build report</h1>
<va-code id="inside" path="notes.txt" lines="2-3"></va-code>
<va-file id="card" path="notes.txt" line="2"></va-file>
<img id="pic" src="va-file:pic.png" alt="pic">
<va-code id="outside-code" path="{outside}" lines="1-2"></va-code>
<va-code id="link-code" path="leak.txt" lines="1-2"></va-code>
<va-file id="outside-card" path="{outside}"></va-file>
<img id="outside-pic" src="va-file:{outside_png}" alt="far">
<p id="bridge"></p>
<script>document.getElementById('bridge').textContent = typeof window.__VEK_IPC__ + ' ' + typeof window.webkit;</script>
</body></html>"""

IN_VISUAL_FRAME = "return !!document.querySelector('[data-side-pane][data-tab=visual] iframe[data-front]')"


class VisualPane(ConversationCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.project, "notes.txt"), "w") as f:
            f.write("line one\nline two\nline three\nline four\n")
        with open(os.path.join(cls.project, "pic.png"), "wb") as f:
            f.write(PNG)
        cls.outside = os.path.join(cls.home, "outside")
        os.makedirs(cls.outside, exist_ok=True)
        with open(os.path.join(cls.outside, "secret.txt"), "w") as f:
            f.write(SECRET + "\n")
        with open(os.path.join(cls.outside, "far.png"), "wb") as f:
            f.write(PNG)
        # A link inside the workspace that leads to the secret outside it.
        os.symlink(os.path.join(cls.outside, "secret.txt"), os.path.join(cls.project, "leak.txt"))

    def seed(self):
        db = os.path.join(self.home, ".config", APP_ID, "vek-agent.db")
        self.assertTrue(os.path.exists(db), "the first run created no database")
        now = int(time.time() * 1000)
        html = PAGE.format(outside=os.path.join(self.outside, "secret.txt"), outside_png=os.path.join(self.outside, "far.png"))
        call = {"id": CALL, "name": "visualize", "status": "done", "args": {"title": "Build report"},
                "meta": {"version": 1, "title": "Build report", "bytes": len(html), "mode": "full", "html": html},
                "resultText": "Visual v1 \"Build report\" is showing in the user's preview pane."}
        # A read after the page keeps its card out of the turn's folded wrap-up line.
        read = {"id": "call_read_1", "name": "read_file", "status": "done", "args": {"path": "notes.txt"},
                "resultText": "line one"}
        content = (f'Here is the report.\n\n<tool_use id="{CALL}" name="visualize"/>\n\n'
                   '<tool_use id="call_read_1" name="read_file"/>\n\nDone.')
        with sqlite3.connect(db) as con:
            con.execute("INSERT INTO local_conversations (id, title, status, last_run_status, created_at, updated_at, workspace_id) "
                        "VALUES (?, 'Build report', 'active', 'done', ?, ?, 'ws-demo')", (CONVERSATION, now, now))
            rows = [("m-user", "user", "Draw the build report", None, 0),
                    ("m-answer", "assistant", content, json.dumps({"agentTools": [call, read]}), 1)]
            for mid, role, text, process, seq in rows:
                con.execute("INSERT INTO local_messages (id, conversation_id, role, content_json, status, process_json, sequence, "
                            "created_at, updated_at) VALUES (?, ?, ?, ?, 'done', ?, ?, ?, ?)",
                            (mid, CONVERSATION, role, json.dumps(text), process, seq, now + seq, now + seq))

    def frame_state(self):
        """What the page in the front visual frame shows, read inside the frame."""
        frame = self.session.cmd("POST", "/element", {"using": "css selector",
                                                      "value": "[data-side-pane][data-tab=visual] iframe[data-front]"})
        self.session.cmd("POST", "/frame", {"id": frame})
        try:
            ready = """return document.querySelector('#inside')?.hasAttribute('loaded')
                && document.querySelector('#outside-code')?.hasAttribute('loaded')
                && document.querySelector('#link-code')?.hasAttribute('loaded')
                && document.querySelector('#card')?.hasAttribute('data-va-filled')
                && !document.querySelector('img#outside-pic')
                && (document.querySelector('#pic')?.naturalWidth || 0) > 0"""
            settled = self.session.wait_until(ready, 15)
            state = self.session.execute("""
                const q = (s) => document.querySelector(s);
                return {
                  origin: location.origin,
                  lines: [...document.querySelectorAll('#inside pre span')].map(s => [s.dataset.n, s.textContent]),
                  cardName: q('#card .va-file-name')?.textContent,
                  cardMissing: q('#card').hasAttribute('missing'),
                  picSrc: q('#pic')?.getAttribute('src') || '',
                  picWidth: q('#pic')?.naturalWidth || 0,
                  outsideCode: q('#outside-code').hasAttribute('missing') && !q('#outside-code pre'),
                  outsideCard: q('#outside-card').hasAttribute('missing'),
                  linkCode: q('#link-code').hasAttribute('missing') && !q('#link-code pre'),
                  outsidePic: !!document.querySelector('va-file[missing][path$="far.png"]'),
                  text: document.body.innerText,
                  bridge: q('#bridge').textContent,
                  theme: document.documentElement.getAttribute('data-va-theme'),
                };""")
        finally:
            self.session.cmd("POST", "/frame/parent", {})
        return settled, state

    def test_open_visual_shows_the_page_with_workspace_files_only(self):
        self.sign_in_and_pick_model()
        self.quit_app()
        self.seed()
        self.start_app()
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.session.execute(f"location.hash = '#/chat/{CONVERSATION}'")
        self.assertTrue(self.present("[data-card-button=visual]", 20), "the visualize card offers no Open visual")
        self.press("[data-card-button=visual]")
        self.assertTrue(self.session.wait_until(IN_VISUAL_FRAME, 20), "the Visual tab shows no front frame")
        self.assertEqual(self.session.execute("return document.querySelector('[data-visual-title]').textContent"), "Build report")
        self.assertEqual(self.session.execute("return document.querySelector('[data-visual-version]').textContent"), "v1 / 1")
        src = self.session.execute("return document.querySelector('[data-tab=visual] iframe[data-front]').src")
        self.assertTrue(src.startswith(f"vekpreview://localhost/doc/v_c-visual_{CALL}?t="), src)

        dark = self.session.execute("return document.documentElement.classList.contains('dark')")
        settled, state = self.frame_state()
        self.assertTrue(settled, state)
        with self.subTest("files inside the workspace are shown"):
            self.assertEqual(state["origin"], "vekpreview://localhost")
            self.assertEqual(state["lines"], [["2", "line two"], ["3", "line three"]])
            self.assertEqual(state["cardName"], "notes.txt:2")
            self.assertFalse(state["cardMissing"])
            self.assertTrue(state["picSrc"].startswith("blob:"), state["picSrc"])
            self.assertEqual(state["picWidth"], 2)
        with self.subTest("files outside it are refused"):
            self.assertTrue(state["outsideCode"], state)
            self.assertTrue(state["outsideCard"], state)
            self.assertTrue(state["linkCode"], state)
            self.assertTrue(state["outsidePic"], state)
            self.assertNotIn("TOP SECRET", state["text"])
        with self.subTest("the page reaches no bridge"):
            self.assertEqual(state["bridge"], "undefined undefined")
            # The page takes the interface's theme.
            self.assertEqual(state["theme"], "dark" if dark else "light")
        self.themes("visual-pane")
        self.screenshot("visual-pane")


if __name__ == "__main__":
    main()
