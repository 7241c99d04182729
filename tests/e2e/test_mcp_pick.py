"""Picking an MCP server for a message, end to end in the real window against the fake backend
and model server: a server authorized and set to manual use on the MCP page is missing from the
model's prompt until the user picks it from the composer's "/" menu; the message then carries
the server's request line and the model is told the server is ready with its tools."""
import json
import os

from apptest import main
from conversation_case import COMPOSER, ConversationCase

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_SERVER = os.path.join(HERE, "..", "fixtures", "mcp", "test-server.mjs")
READY_LINE = "- **tester** (ready, 8 tools): echo, noop, two_images, sleep, fails, args, chatty, ordered"
MENU_ENTRY = "[data-testid=command-menu] [role=option]"


class McpPick(ConversationCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.makedirs(os.path.join(cls.home, ".vek-agent"), exist_ok=True)
        with open(os.path.join(cls.home, ".vek-agent", "mcp.json"), "w") as f:
            json.dump({"mcpServers": {"tester": {"command": "node", "args": [TEST_SERVER, "ok"]}}}, f)

    def system_of(self, needle):
        """The system message of the first model request whose body holds `needle`."""
        for body in self.model_requests():
            if needle in body:
                return json.loads(body)["body"]["messages"][0]["content"]
        return ""

    def authorize_as_manual(self):
        self.session.execute("location.hash = '#/mcp'")
        self.assertTrue(self.present("[data-server=tester]", 15))
        self.click("[data-testid=mcp-authorize-tester]")
        self.assertTrue(self.session.wait_until(
            "return document.querySelector('[data-server=tester]')?.dataset.state === 'ready'", 30), "tester never started")
        self.click("[data-server=tester] button.mcp-link")
        self.assertTrue(self.present("[data-testid=mcp-detail] input[name=invocation]", 10))
        self.session.execute("document.querySelectorAll('[data-testid=mcp-detail] input[name=invocation]')[1].click()")
        self.assertTrue(self.session.wait_until(
            "return document.querySelectorAll('[data-testid=mcp-detail] input[name=invocation]')[1].checked", 5))

    def test_a_manual_server_joins_once_picked_in_the_composer(self):
        self.sign_in_and_pick_model()
        self.authorize_as_manual()

        self.new_conversation()
        self.clear_model_log()
        self.script({"text": "Not picked."})
        self.send("first without the server")
        self.assertTrue(self.shows_text("Not picked.", 30))
        self.assertNotIn("**tester**", self.system_of("first without the server"))

        self.type_into(COMPOSER, "/tes")
        self.assertTrue(self.present(MENU_ENTRY, 10), "the menu did not open")
        menu = self.session.execute("return document.querySelector('[data-testid=command-menu]').innerText")
        self.assertIn("tester", menu)
        self.assertIn("Manual", menu)
        self.themes("composer-mcp-menu")
        # The menu lists the workspace's skills too: pick the server's own entry.
        self.session.execute(
            f"[...document.querySelectorAll('{MENU_ENTRY}')].find(e => e.innerText.includes('tester')).click()")
        self.assertTrue(self.present("[data-testid=entry-chip]", 5), "no chip for the chosen server")
        self.themes("composer-mcp-chip")
        self.script({"text": "Picked."})
        self.send("list what it can do")
        self.assertTrue(self.shows_text("Picked.", 30))
        self.assertTrue(self.wait_for_model_request('Use the MCP server \\"tester\\" to:\\nlist what it can do'))
        self.assertIn(READY_LINE, self.system_of("list what it can do"))
        self.themes("mcp-picked-turn")


if __name__ == "__main__":
    main()
