"""What the conversation suites share: the development application against the fake backend
(whose /v1 is the fake model server), a workspace "Demo" with two files, sign-in, a model
picked in the composer, messages sent with Enter, and the model's requests as it saw them."""
import json
import os
import shutil
import subprocess
import tempfile
import time

from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, SCREENSHOTS, FakeBackendCase, fake_call

COMPOSER = "[data-page] textarea"
# Window sizes of the pictures: the usual window and a small one.
SIZES = ((1280, 860), (900, 700))


def pictures_at_sizes(case, stem, settle):
    """Pictures of the window in both themes at the two window sizes people look at, when the run
    asks for pictures; `settle` lets a theme change reach the screen. The window goes back to its
    first size afterwards."""
    if not SCREENSHOTS:
        return
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$"],
                            capture_output=True, text=True).stdout.split() if shutil.which("xdotool") else []
    for width, height in SIZES if window else SIZES[:1]:
        if window:
            subprocess.run(["xdotool", "windowsize", window[0], str(width), str(height)], check=False)
            case.session.wait_until(f"return window.innerWidth === {width}", 5)
        for theme in ("light", "dark"):
            case.session.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme)
            settle()
            case.screenshot(f"{stem}-{width}x{height}-{theme}")
    case.session.execute("document.documentElement.classList.remove('dark')")
    if window:
        subprocess.run(["xdotool", "windowsize", window[0], *map(str, SIZES[0])], check=False)


class ConversationCase(FakeBackendCase):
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

    def setUp(self):
        fake_call("DELETE", "/v1/__script")

    def present(self, css, timeout=20):
        return self.session.wait_until(f"return !!document.querySelector({json.dumps(css)})", timeout)

    def absent(self, css, timeout=20):
        return self.session.wait_until(f"return !document.querySelector({json.dumps(css)})", timeout)

    def click(self, css):
        self.session.execute("document.querySelector(arguments[0]).click()", css)

    def press(self, css):
        """A real click through the driver (pointer events and all), as menus need."""
        element = self.session.cmd("POST", "/element", {"using": "css selector", "value": css})
        self.session.cmd("POST", f"/element/{next(iter(element.values()))}/click", {})

    def shows_text(self, text, timeout=20):
        return self.session.wait_until(f"return document.body.innerText.includes({json.dumps(text)})", timeout)

    def themes(self, stem):
        """Pictures of the window in both themes at the two window sizes people look at."""
        pictures_at_sizes(self, stem, lambda: time.sleep(0.3))

    def sign_in_and_pick_model(self):
        """A new conversation with the model m-a chosen; the application starts and signs in
        on the first call of a class and keeps running for the next."""
        if not self.session:
            self.start_app()
            self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
            self.sign_in(ACCOUNT["password"])
            self.assertTrue(self.session.wait_until(IN_FRAME, timeout=20))
        self.new_conversation()
        self.assertTrue(self.present("[data-testid=model-chip]"))
        if "m-a" in (self.session.execute("return document.querySelector('[data-testid=model-chip]').textContent") or ""):
            return
        self.click("[data-testid=model-chip]")
        self.assertTrue(self.present("[role=option][data-model=m-a]"), "the picker lists no model m-a")
        self.click("[role=option][data-model=m-a]")
        self.assertTrue(self.session.wait_until(
            "return (document.querySelector('[data-testid=model-chip]')?.textContent || '').includes('m-a')", 10))

    def new_conversation(self):
        """The empty page of a new conversation, its composer ready."""
        self.session.execute("location.hash = '#/chat/new'")
        self.assertTrue(self.session.wait_until(
            "return location.hash === '#/chat/new' && !!document.querySelector('[data-page=chat] textarea')", 20),
            "no new conversation")

    def script(self, *answers):
        fake_call("POST", "/v1/__script", {"answers": list(answers)})

    def send(self, text):
        self.type_into(COMPOSER, text)
        self.session.execute(
            "const t = document.querySelector(arguments[0]);"
            "t.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', bubbles: true}));", COMPOSER)

    def model_requests(self):
        """The model requests the fake model server has seen, oldest first, as raw body text."""
        return [json.dumps(entry) for entry in fake_call("GET", "/v1/__log")]

    def clear_model_log(self):
        fake_call("DELETE", "/v1/__log")

    def wait_for_model_request(self, needle, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(needle in r for r in self.model_requests()):
                return True
            time.sleep(0.2)
        return False
