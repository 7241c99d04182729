"""The MCP page in the real window, signed in against the fake backend: servers of the global
mcp.json wait for authorization, one authorized on the page starts and lists its tools, one
that crashes shows its failure, the values of environment variables never reach the page,
and the authorization is kept in the preferences file."""
import json
import os

from apptest import main
from conversation_case import pictures_at_sizes
from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, FakeBackendCase
from test_skills_page import REPAINT, read_document

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_SERVER = os.path.join(HERE, "..", "fixtures", "mcp", "test-server.mjs")
ON_MCP = "return !!document.querySelector('main[data-page=mcp]')"
SECRET = "e2e-secret-value"


def state_of(name):
    return f"const r = document.querySelector('[data-server=\"{name}\"]'); return r ? r.dataset.state : null"


class McpPage(FakeBackendCase):
    app = DEV_APP

    def picture(self, name):
        """Both themes at the usual window size and a small one, when the run asks for pictures."""
        pictures_at_sizes(self, name, lambda: self.session.execute(REPAINT))

    def click(self, css):
        self.session.execute("document.querySelector(arguments[0]).click()", css)

    def wait_state(self, name, state, timeout=30):
        self.assertTrue(self.session.wait_until(f"const r = document.querySelector('[data-server=\"{name}\"]');"
                                                f" return !!r && r.dataset.state === '{state}'", timeout),
                        f"{name} never reached {state}: {self.session.execute(state_of(name))}")

    def test_servers_wait_for_authorization_then_start(self):
        os.makedirs(os.path.join(self.home, ".vek-agent"), exist_ok=True)
        servers = {
            "tester": {"command": "node", "args": [TEST_SERVER, "ok"], "env": {"API_TOKEN": SECRET}},
            "broken": {"command": "node", "args": [TEST_SERVER, "crash"]},
        }
        with open(os.path.join(self.home, ".vek-agent", "mcp.json"), "w") as f:
            json.dump({"mcpServers": servers}, f)

        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.sign_in(ACCOUNT["password"])
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.session.execute("location.hash = '#/mcp'")
        self.assertTrue(self.session.wait_until(ON_MCP, timeout=15))
        self.wait_state("tester", "needs_approval")
        self.wait_state("broken", "needs_approval")
        self.picture("mcp-needs-authorization")

        self.click("[data-testid=mcp-authorize-tester]")
        self.wait_state("tester", "ready")
        self.click("[data-testid=mcp-authorize-broken]")
        self.wait_state("broken", "error")
        row = self.session.execute("return document.querySelector('[data-server=broken]').textContent")
        self.assertIn("MCP handshake failed", row)
        self.assertIn("Error: cannot open the database", row)
        self.assertEqual(self.session.execute("return document.querySelector('[data-testid=mcp-count]').textContent"), "1 / 2 running")
        self.assertNotIn(SECRET, self.session.execute("return document.body.innerText"))
        self.picture("mcp-list")

        self.click("[data-server=tester] button.mcp-link")
        self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-testid=mcp-detail]')", 10))
        self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-testid=mcp-tool-two_images]')", 10))
        detail = self.session.execute("return document.querySelector('[data-testid=mcp-detail]').innerText")
        self.assertIn("API_TOKEN=", detail)
        self.assertNotIn(SECRET, detail)
        self.picture("mcp-detail")

        # The editor of a stored server names its secrets and never shows their values.
        self.click("[data-testid=mcp-detail] .mcp-detail-head .mcp-actions button:nth-child(2)")
        self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-testid=mcp-editor]')", 10))
        self.assertTrue(self.session.wait_until(
            "return [...document.querySelectorAll('[data-testid=mcp-editor] textarea')].some(t => t.value === 'API_TOKEN=')", 10))
        self.assertEqual(self.session.execute("return document.querySelector('[data-testid=mcp-editor-line]').value"),
                         f"node {TEST_SERVER} ok")
        self.assertNotIn(SECRET, self.session.execute(
            "return [...document.querySelectorAll('[data-testid=mcp-editor] input, [data-testid=mcp-editor] textarea')].map(e => e.value).join(' ')"))
        self.picture("mcp-editor")

        prefs = read_document(self.app_data("mcp-prefs.json"), "trusted")
        self.assertEqual(len(prefs or []), 2)


if __name__ == "__main__":
    main()
