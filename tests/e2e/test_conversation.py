"""A conversation end to end in the real window: the development application against the fake
backend (whose /v1 is the fake model server), a workspace with two files, a model picked in the
composer, "list the files" sent; the list_dir card and the streamed answer show, the conversation
joins the sidebar, and after a restart it shows the same messages. Pictures of the empty page and
the finished turn in both themes when the run asks for them (VEK_E2E_SCREENSHOTS)."""
import json
import os
import tempfile
import time

from apptest import main
from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, FakeBackendCase, fake_call

COMPOSER = "[data-page] textarea"
CARD = "[data-testid=tool-card][data-tool=list_dir]"
ANSWER = "There are two files: a.txt and b.txt."


class ConversationAgainstFakeBackend(FakeBackendCase):
    app = DEV_APP

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.project = tempfile.mkdtemp(prefix="vek-e2e-project-", dir=cls.home)
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(cls.project, name), "w") as f:
                f.write(name + "\n")
        with open(cls.app_data("workspaces-v2.json"), "w") as f:
            json.dump({"doc": {"workspaces": [{"id": "ws-demo", "name": "Demo",
                                               "roots": [{"path": cls.project, "addedAt": 1}]}],
                               "currentId": "ws-demo"}}, f)

    def present(self, css, timeout=20):
        return self.session.wait_until(f"return !!document.querySelector({json.dumps(css)})", timeout)

    def click(self, css):
        self.session.execute("document.querySelector(arguments[0]).click()", css)

    def themes(self, stem):
        for theme in ("light", "dark"):
            self.session.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme)
            time.sleep(0.3)
            self.screenshot(f"{stem}-{theme}")
        self.session.execute("document.documentElement.classList.remove('dark')")

    def test_list_the_files_then_restart(self):
        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.sign_in(ACCOUNT["password"])
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=20))
        self.session.execute("location.hash = '#/chat'")
        with self.subTest("the empty page with its composer"):
            self.assertTrue(self.present(COMPOSER), "no composer on the empty page")
        self.themes("conversation-empty")

        with self.subTest("a model is picked in the composer"):
            self.assertTrue(self.present("[data-testid=model-chip]"))
            self.click("[data-testid=model-chip]")
            self.assertTrue(self.present("[role=option][data-model=m-a]"), "the picker lists no model m-a")
            self.click("[role=option][data-model=m-a]")
            self.assertTrue(self.session.wait_until(
                "return (document.querySelector('[data-testid=model-chip]')?.textContent || '').includes('m-a')", 10))

        fake_call("POST", "/v1/__script", {"answers": [
            {"calls": [{"name": "list_dir", "arguments": json.dumps({"path": "."}), "id": "call_1"}]},
            {"text": ANSWER},
        ]})
        self.type_into(COMPOSER, "list the files")
        self.session.execute(
            "const t = document.querySelector(arguments[0]);"
            "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', bubbles: true}));", COMPOSER)
        with self.subTest("the list_dir card and the answer"):
            self.assertTrue(self.present(CARD, 30), "no list_dir card")
            self.assertTrue(self.session.wait_until(
                f"return document.body.innerText.includes({json.dumps(ANSWER)})", 30), "the answer never showed")
            self.assertTrue(self.session.wait_until(f"return document.querySelector('{CARD}').dataset.status === 'done'", 10))
            self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat/')", 10))
        conversation = self.hash()
        with self.subTest("the conversation joins the sidebar"):
            self.assertTrue(self.present("[data-sidebar=sessions] [data-session]"))
        self.themes("conversation-turn")

        self.quit_app()
        self.start_app()
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.session.execute("location.hash = arguments[0]", conversation)
        with self.subTest("after a restart the same messages"):
            self.assertTrue(self.present(CARD, 20), "the card is gone after a restart")
            self.assertTrue(self.session.wait_until(
                f"return document.body.innerText.includes({json.dumps(ANSWER)})", 20))
            self.assertTrue(self.session.wait_until("return document.body.innerText.includes('list the files')", 10))


if __name__ == "__main__":
    main()
