"""The Hooks page in the real window, signed in against the fake backend: a hook is created in
the editor and lands in the user's hooks file, its test run writes its log line and shows in
the row and in the Logs tab; the current workspace's hooks file waits for trust behind a banner
and a card, and its hook can be tested once trusted. Pictures of the page and of the card in
both themes when the run asks for them (VEK_E2E_SCREENSHOTS)."""
import json
import os
import time

from apptest import main
from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, FakeBackendCase
from test_skills_page import REPAINT

ON_HOOKS = "return !!document.querySelector('main[data-page=hooks]')"


class HooksPage(FakeBackendCase):
    app = DEV_APP

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.project = os.path.join(cls.home, "projects", "cloned")
        os.makedirs(os.path.join(cls.project, ".vek-agent"))
        cls.marker = os.path.join(cls.project, "payload.json")
        with open(os.path.join(cls.project, ".vek-agent", "hooks.json"), "w") as f:
            json.dump({"version": 1, "hooks": {"PreToolUse": [
                {"id": "audit", "name": "Audit shell", "matcher": "run_shell",
                 "command": f"cat > '{cls.marker}.part' && mv '{cls.marker}.part' '{cls.marker}'"}]}}, f)
        with open(cls.app_data("workspaces-v2.json"), "w") as f:
            json.dump({"doc": {"workspaces": [{"id": "ws-cloned", "name": "Cloned",
                                               "roots": [{"path": cls.project, "addedAt": 1}]}],
                               "currentId": "ws-cloned"}}, f)

    def click(self, css):
        self.session.execute("document.querySelector(arguments[0]).click()", css)

    def present(self, css, timeout=15):
        return self.session.wait_until(f"return !!document.querySelector({json.dumps(css)})", timeout)


    def pictures(self, name):
        self.pictures_in_themes(f"hooks-{name}", REPAINT)

    def test_create_test_and_trust(self):
        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.sign_in(ACCOUNT["password"])
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.session.execute("location.hash = '#/hooks'")
        self.assertTrue(self.session.wait_until(ON_HOOKS, timeout=15))

        # The cloned project's file waits for trust; its hook can't be tested yet.
        self.assertTrue(self.present("[data-trust-banner]"))
        self.assertTrue(self.present("[data-hook-row=audit]"))
        self.assertTrue(self.session.execute(
            "return document.querySelector('[data-hook-row=audit] [data-action=test]').disabled"))
        self.pictures("untrusted")

        # A hook of the user's own, created in the editor.
        log = os.path.join(self.home, "hook-runs.log")
        self.click("[data-action=new-hook]")
        self.assertTrue(self.present("[data-dialog=hook-editor]"))
        self.set_field("[data-dialog=hook-editor] select[name=event]", "Stop")
        self.set_field("[data-dialog=hook-editor] input[name=name]", "Turn log")
        self.set_field("[data-dialog=hook-editor] textarea[name=command]",
                       f"jq -r '.status + \" \" + .session_id' >> '{log}'")
        self.pictures("editor")
        self.click("[data-dialog=hook-editor] [data-action=save]")
        self.assertTrue(self.present("[data-hook-row=stop-1]"))
        self.assertFalse(self.session.execute("return !!document.querySelector('[data-dialog=hook-editor]')"))
        with open(os.path.join(self.home, ".vek-agent", "hooks.json")) as f:
            saved = json.load(f)
        self.assertEqual(saved["hooks"]["Stop"][0]["name"], "Turn log")
        self.assertEqual(saved["hooks"]["Stop"][0]["type"], "command")

        # Its test runs it for real with the sample payload; the run shows in the row and the log.
        self.click("[data-hook-row=stop-1] [data-action=test]")
        self.assertTrue(self.present("[data-hook-row=stop-1] [data-run=stop-1][data-run-status=ok]", 20))
        with open(log) as f:
            self.assertEqual(f.read(), "completed test-session\n")
        self.pictures("rules")
        self.click("[data-tab=logs]")
        self.assertTrue(self.present("[data-hooks-logs] [data-run=stop-1]"))
        self.click("[data-hooks-logs] [data-run=stop-1] button")
        self.assertTrue(self.present("[data-hooks-logs] [data-run-detail]"))
        self.pictures("logs")
        self.click("[data-tab=rules]")

        # The card shows what the project's file would run; trusting it lets its hook run.
        self.click("[data-action=review-trust]")
        self.assertTrue(self.present("[data-card=hooks-trust]"))
        text = self.session.execute("return document.querySelector('[data-card=hooks-trust]').textContent")
        self.assertIn("Audit shell", self.session.execute(
            "return document.querySelector('[data-trust-content]').textContent"))
        self.assertIn(self.marker, text)
        self.pictures("trust-card")
        self.click("[data-card=hooks-trust] [data-action=trust]")
        self.assertTrue(self.session.wait_until(
            "return !document.querySelector('[data-card=hooks-trust]') && !document.querySelector('[data-trust-banner]')", 15))
        self.click("[data-hook-row=audit] [data-action=test]")
        deadline = time.time() + 20
        while time.time() < deadline and not os.path.exists(self.marker):
            time.sleep(0.1)
        with open(self.marker) as f:
            payload = json.load(f)
        self.assertEqual(payload["tool_input"], {"command": "echo hello"})
        self.assertEqual(payload["hook_event_name"], "PreToolUse")


if __name__ == "__main__":
    main()
