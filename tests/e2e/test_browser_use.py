"""The agent's browser end to end: a turn against the fake model server opens a page this test
serves on 127.0.0.1 in the real managed Chromium (after the user approved that local address),
clicks its button, and the answer ends the turn; the tool cards carry the page change, and the
turn's step viewer shows the click with its picture in the real window."""
import json
import shutil
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from apptest import main
from conversation_case import ConversationCase

ACTION_CARD = "[data-card=action-approval]"
BROWSER_TOOL = "[data-testid=tool-card][data-tool=browser_use]"
STEPS = "[data-testid=browser-steps]"

PAGE = b"""<!doctype html><html><head><title>Harbour desk</title></head>
<body style="font: 20px sans-serif; padding: 40px">
<h1>Harbour desk</h1>
<button id="go" style="font-size: 22px; padding: 12px 30px"
  onclick="document.getElementById('out').textContent = 'Tide table opened'">Open tide table</button>
<p id="out">Nothing opened yet</p>
</body></html>"""


class Pages(BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):  # noqa: N802 - the server's hook
        type(self).hits.append(self.path)
        body = PAGE if self.path.startswith("/desk") else b"not here"
        self.send_response(200 if self.path.startswith("/desk") else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def browser_call(call_id, **args):
    return {"calls": [{"name": "browser_use", "id": call_id, "arguments": json.dumps(args)}]}


class BrowserUse(ConversationCase):
    @classmethod
    def setUpClass(cls):
        if not (shutil.which("chromium") or shutil.which("google-chrome") or shutil.which("chromium-browser")):
            raise __import__("unittest").SkipTest("needs a Chromium-family browser")
        cls.pages = ThreadingHTTPServer(("127.0.0.1", 0), Pages)
        threading.Thread(target=cls.pages.serve_forever, daemon=True).start()
        cls.site = f"http://127.0.0.1:{cls.pages.server_address[1]}"
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.pages.shutdown()
            cls.pages.server_close()

    def setUp(self):
        super().setUp()
        self.sign_in_and_pick_model()

    def test_a_turn_opens_a_local_page_after_approval_clicks_it_and_shows_the_steps(self):
        self.script(
            browser_call("call_goto", action="goto", url=f"{self.site}/desk"),
            browser_call("call_click", action="click", ref="e1"),
            {"text": "The tide table is open."},
        )
        self.clear_model_log()
        self.send("open the harbour desk and the tide table")
        self.assertTrue(self.present(ACTION_CARD, 60), "no approval card for the local address")
        with self.subTest("the card names the local host and nothing was opened before the answer"):
            self.assertTrue(self.shows_text("Open 127.0.0.1 in the browser?", 5))
            self.assertEqual(Pages.hits, [], "the page was loaded before the user approved it")
        self.screenshot("browser-local-approval")
        self.session.execute(
            "const b = document.querySelector(arguments[0] + ' [data-action=confirm]') || "
            "document.querySelector(arguments[0] + ' [data-action=allow-once]'); b.click();", ACTION_CARD)
        self.assertTrue(self.shows_text("The tide table is open.", 120), "the turn did not finish")
        with self.subTest("the browser loaded the page and the model read what changed"):
            self.assertIn("/desk", Pages.hits)
            requests = self.model_requests()
            self.assertTrue(any("Harbour desk" in r for r in requests), "the model never saw the page")
            self.assertTrue(any("Tide table opened" in r for r in requests), "the model never read the click's page change")
        with self.subTest("both calls are done cards"):
            self.assertTrue(self.session.wait_until(
                f"return [...document.querySelectorAll('{BROWSER_TOOL}')].filter(c => c.dataset.status === 'done').length === 2", 10))
        with self.subTest("the step viewer shows the click with its picture"):
            self.assertTrue(self.present(STEPS, 10), "no step viewer")
            self.assertTrue(self.session.wait_until(
                f"const p = document.querySelector('{STEPS} [data-step-picture]'); return !!p && p.complete && p.naturalWidth > 0", 10),
                "the step has no picture")
            label = self.session.execute(f"return document.querySelector('{STEPS} [data-step-label]').textContent")
            self.assertIn("Click element", label)
            self.assertTrue(self.present(f"{STEPS} [data-step-marker]", 5), "the clicked point is not marked")
        self.session.execute(f"document.querySelector('{STEPS}').scrollIntoView({{block: 'center'}})")
        self.screenshot("browser-steps")
        self.themes("browser-steps")


if __name__ == "__main__":
    main()
