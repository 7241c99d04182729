"""The composer in the real window against the fake backend and model server: "@" lists a file of
the conversation's workspace and inserts its reference, which reaches the model as the full path;
the approval choice changes the workspace's mode and the shell gate follows it (an escalated
command runs without a card); Esc stops the first turn of a new conversation although its address
changes meanwhile; a gateway added in Settings shows in the model picker at once, under its own
source, and choosing its model names the gateway. Pictures of the composer, the picker and the
empty page in both themes and both languages when the run asks for them."""
import json
import os
import subprocess
import sys
import urllib.request

from apptest import main, stop_processes
from conversation_case import COMPOSER, ConversationCase
from test_sign_in_backend import fake_call

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_MODEL = os.path.join(HERE, "..", "fixtures", "fake_model", "server.py")
GATEWAY_KEY = "sk-e2e-composer-gateway-0c4f"
GATEWAY_GROUP = "gw:127-0-0-1"
STOP_BUTTON = "[data-testid=composer] button[aria-label='Stop generating (Esc)']"
SHELL_CARD = "[data-card=shell-approval]"
SHELL_TOOL = "[data-testid=tool-card][data-tool=run_shell]"
# The backend's health figures of its groups and models, as the picker reads them.
MODEL_PERF = {"groups": {"default": {"availability": 0.97, "window_hours": 24, "models": {
    "m-a": {"availability": 0.9995, "ttft_ms": 380, "ttft_p95_ms": 1240, "latency_ms": 2100, "tps": 48.2},
    "m-b": {"availability": 0.82, "ttft_ms": 900}}}}}
ESCAPE = "\ue00c"
ENTER = "\ue007"


def gateway_call(origin, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(origin + path, data=data, method=method)
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b"null")


class ComposerInTheWindow(ConversationCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.gateway = subprocess.Popen([sys.executable, FAKE_MODEL, "--port", "0"], stdout=subprocess.PIPE, text=True)
        cls.gateway_origin = "http://127.0.0.1:" + cls.gateway.stdout.readline().split()[1]
        gateway_call(cls.gateway_origin, "POST", "/__config", {
            "key": GATEWAY_KEY,
            "status": {"version": "v0.9.1", "system_name": "Home Relay", "HeaderNavModules": "{}", "quota_per_unit": 500000},
            "pricing": [{"model_name": "fake-chat", "quota_type": 0, "model_ratio": 1.5, "completion_ratio": 4}],
        })

        # Every read of the health figures in this window's life gets them.
        fake_call("POST", "/__answers", {"method": "GET", "path": "/user/model-perf", "answers": [
            {"status": 200, "answer": {"code": 0, "msg": "", "data": MODEL_PERF, "sn": "sn-e2e"}} for _ in range(50)]})

    @classmethod
    def tearDownClass(cls):
        stop_processes((cls.gateway,))
        cls.gateway.stdout.close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.sign_in_and_pick_model()

    def keys(self, text):
        """Keys typed into whatever holds the focus now, as a person would."""
        strokes = []
        for ch in text:
            strokes += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.session.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": strokes}]})
        self.session.cmd("DELETE", "/actions")

    def composer_text(self):
        return self.session.execute(f"return document.querySelector({json.dumps(COMPOSER)}).value")

    def pictures(self, stem):
        self.themes(stem)

    def set_language(self, lang, tab_title):
        self.session.execute("location.hash = '#/settings?tab=appearance'")
        self.assertTrue(self.present("[data-testid=language-select]", 15))
        self.session.execute(
            "const s = document.querySelector('[data-testid=language-select]');"
            " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);"
            " s.dispatchEvent(new Event('change', {bubbles: true}));", lang)
        self.assertTrue(self.session.wait_until(
            f"return document.documentElement.lang === '{lang}'"
            f" && document.querySelector('[data-tab=appearance]')?.textContent === '{tab_title}'", 60))

    def test_at_lists_a_workspace_file_and_inserts_its_reference(self):
        self.type_into(COMPOSER, "read @b")
        picker = "[data-testid=reference-picker]"
        row = f"{picker} [role=option][data-path={json.dumps(os.path.join(self.project, 'b.txt'))}]"
        with self.subTest("the picker lists the workspace's file"):
            self.assertTrue(self.present(row, 15), "no b.txt in the reference picker")
        self.pictures("composer-reference-picker")
        self.keys(ENTER)
        with self.subTest("Enter inserts its reference in place of the query"):
            self.assertTrue(self.absent(picker, 10), "the picker stayed open")
            self.assertTrue(self.session.wait_until(
                f"return document.querySelector({json.dumps(COMPOSER)}).value.startsWith('read @') "
                f"&& document.querySelector({json.dumps(COMPOSER)}).value.includes('b.txt ')", 10), self.composer_text())
        self.script({"text": "It holds its name."})
        self.clear_model_log()
        self.keys(ENTER)
        with self.subTest("the model reads the full path"):
            self.assertTrue(self.wait_for_model_request("read @" + os.path.join(self.project, "b.txt")),
                            "the reference did not reach the model as the file's path")
            self.assertTrue(self.shows_text("It holds its name.", 30))

    def test_the_approval_choice_changes_the_mode_the_shell_gate_reads(self):
        trigger = "[data-testid=approval-trigger]"
        self.assertTrue(self.present(trigger, 15), "no approval choice in the composer")
        self.assertTrue(self.session.wait_until(f"return document.querySelector('{trigger}').dataset.mode === 'ask'", 10))
        self.press(trigger)
        self.assertTrue(self.present("[data-approval=full]", 10), "the approval menu did not open")
        self.pictures("composer-approval-menu")
        self.press("[data-approval=full]")
        with self.subTest("the workspace stores the new mode"):
            self.assertTrue(self.session.wait_until(f"return document.querySelector('{trigger}').dataset.mode === 'full'", 10))
            with open(self.app_data("workspaces-v2.json")) as f:
                stored = json.load(f)
            demo = next(w for w in stored["doc"]["workspaces"] if w["id"] == "ws-demo")
            self.assertEqual(demo["security"]["approvalMode"], "full")
        marker = "ran-in-full-access"
        command = f"git config --global vek.marker {marker}"
        self.script({"calls": [{"name": "run_shell", "id": "call_full",
                                "arguments": json.dumps({"command": command, "intent": "Set a git marker"})}]},
                    {"text": "Done without asking."})
        self.send("set the marker")
        with self.subTest("the escalated command runs without a card"):
            self.assertTrue(self.shows_text("Done without asking.", 30))
            self.assertFalse(self.session.execute(f"return !!document.querySelector('{SHELL_CARD}')"), "a card asked anyway")
            with open(os.path.join(self.home, ".gitconfig")) as f:
                self.assertIn(marker, f.read())
        # The next tests of this window start from the default mode again.
        self.press(trigger)
        self.assertTrue(self.present("[data-approval=ask]", 10))
        self.press("[data-approval=ask]")
        self.assertTrue(self.session.wait_until(f"return document.querySelector('{trigger}').dataset.mode === 'ask'", 10))

    def test_escape_stops_the_first_turn_of_a_new_conversation(self):
        self.pictures("composer-empty-page")
        self.script({"text": "Thinking about it", "hold": "events", "holdSeconds": 40})
        self.clear_model_log()
        self.type_into(COMPOSER, "a long question")
        self.keys(ENTER)
        with self.subTest("the conversation takes its address and the turn runs"):
            self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat/') && location.hash !== '#/chat/new'", 20))
            self.assertTrue(self.present(STOP_BUTTON, 20), "the turn is not running")
            self.assertTrue(self.wait_for_model_request("a long question"), "the model was never asked")
            self.assertTrue(self.session.execute(
                f"return document.activeElement === document.querySelector({json.dumps(COMPOSER)})"), "the composer lost the focus")
        self.keys(ESCAPE)
        with self.subTest("Esc stops it long before the model would have ended"):
            self.assertTrue(self.absent(STOP_BUTTON, 15), "Esc did not stop the turn")

    def test_y_a_gateway_added_in_settings_shows_in_the_picker_at_once(self):
        # Last of the window's tests: afterwards the account works in the gateway's group.
        self.session.execute("location.hash = '#/settings?tab=gateways'")
        self.assertTrue(self.present("[data-testid=gw-add-open]", 15))
        self.click("[data-testid=gw-add-open]")
        self.assertTrue(self.present("[data-testid=gw-add]", 10))
        self.type_into("[data-testid=gw-base-url]", self.gateway_origin)
        self.type_into("[data-testid=gw-key]", GATEWAY_KEY)
        self.click("[data-testid=gw-connect]")
        card = "[data-gateway-id='127-0-0-1']"
        self.assertTrue(self.session.wait_until(
            f"return !document.querySelector('[data-testid=gw-add]') && !!document.querySelector(\"{card}\")", 60))
        self.assertTrue(self.session.wait_until(f"return !document.querySelector(\"{card} [data-testid=gw-probe-progress]\")", 60))

        self.new_conversation()
        self.click("[data-testid=model-chip]")
        source = "[role=radio][data-source=gateways]"
        with self.subTest("the picker offers the gateways as a source without a reload"):
            self.assertTrue(self.present(source, 15), "no third-party source in the picker")
        self.press(source)
        group = f"[data-group=\"{GATEWAY_GROUP}\"]"
        with self.subTest("the gateway's group and model"):
            self.assertTrue(self.present(group, 10), "the gateway's group is missing")
            self.assertIn("Home Relay", self.session.execute(f"return document.querySelector('{group}').textContent"))
            self.assertTrue(self.present("[role=option][data-model=fake-chat]", 10), "the gateway's model is missing")
        self.pictures("model-picker-gateways")
        self.click("[role=option][data-model=fake-chat]")
        with self.subTest("choosing it names the gateway, not its id"):
            self.assertTrue(self.shows_text('Switched to "Home Relay"', 15), "no switch notice with the gateway's name")
            self.assertFalse(self.session.execute(f"return document.body.innerText.includes('{GATEWAY_GROUP}')"))
            self.assertTrue(self.session.wait_until(
                "return (document.querySelector('[data-testid=model-chip]')?.textContent || '').includes('fake-chat')", 15))

    def test_x_the_composer_in_chinese(self):
        self.set_language("zh-CN", "外观")
        try:
            self.new_conversation()
            with self.subTest("the effort chip names its level in Chinese"):
                chip = "[data-testid=effort-chip]"
                if self.session.execute(f"return !!document.querySelector('{chip}')"):
                    self.assertNotIn("medium", self.session.execute(f"return document.querySelector('{chip}').textContent"))
            self.pictures("composer-empty-page-zh-CN")
            self.click("[data-testid=model-chip]")
            self.assertTrue(self.present("[role=listbox]", 10))
            with self.subTest("the picker shows the backend's health figures"):
                self.assertTrue(self.present("[data-model=m-a] [data-testid=model-health]", 10), "no health figures")
                self.assertEqual(self.session.execute(
                    "return document.querySelector('[data-model=m-a] [data-testid=model-health]').textContent"), "99.95%首字 1.24s")
                self.assertEqual(self.session.execute(
                    "return document.querySelector('[data-group=default] [data-testid=group-signal]')?.dataset.status"), "good")
            self.pictures("model-picker-zh-CN")
            self.keys(ESCAPE)
            self.type_into(COMPOSER, "@")
            self.assertTrue(self.present("[data-testid=reference-picker]", 15))
            self.pictures("composer-reference-picker-zh-CN")
        finally:
            self.set_language("en-US", "Appearance")


if __name__ == "__main__":
    main()
