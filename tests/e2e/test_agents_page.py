"""The agents gallery in the real window against the fake backend and model server: an agent is
created in the editor and edited twice in quick succession (both edits reach "agents.json"),
chosen in the composer, and the next turn's request carries its prompt, its fixed model, its
temperature and no tools; "New chat with" opens a conversation bound to it; deleting it asks
first, and a cancelled confirmation keeps it. Pictures of the gallery and the editor when the
run asks for them (VEK_E2E_SCREENSHOTS)."""
import json
import os
import time

from apptest import main
from conversation_case import ConversationCase
from test_sign_in_backend import fake_call
from test_skills_page import REPAINT

ON_AGENTS = "return !!document.querySelector('main[data-page=agents]')"
PROMPT = "Always answer in exactly one line. Marker: terse-7f3."
NAME = "Terse Bot"


class AgentsPage(ConversationCase):
    def setUp(self):
        super().setUp()
        self.sign_in_and_pick_model()


    def pictures(self, name):
        self.pictures_in_themes(f"agents-{name}", REPAINT)

    def agents_document(self, predicate, timeout=10):
        """The stored agents document once `predicate` holds for it (None when it never does)."""
        deadline = time.time() + timeout
        doc = None
        while time.time() < deadline:
            try:
                with open(self.app_data("agents.json")) as f:
                    doc = json.load(f).get("document")
                if doc and predicate(doc):
                    return doc
            except (FileNotFoundError, json.JSONDecodeError):
                pass
            time.sleep(0.1)
        return None

    def model_bodies(self):
        return [e.get("body") or {} for e in fake_call("GET", "/v1/__log") if e.get("method") == "POST"]

    def wait_for_body(self, predicate, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = [b for b in self.model_bodies() if predicate(b)]
            if found:
                return found[-1]
            time.sleep(0.2)
        return None

    def open_gallery(self, search=""):
        self.session.execute(f"location.hash = '#/agents{search}'")
        self.assertTrue(self.session.wait_until(ON_AGENTS, timeout=20), "the gallery did not open")

    def create_agent(self):
        self.open_gallery()
        self.assertTrue(self.present("[data-agent-row='builtin:general']"))
        self.themes("agents-gallery")
        self.click("[data-action=new-agent]")
        self.assertTrue(self.present("[data-testid=agent-editor][data-agent=new]"))
        with self.subTest("a name is required"):
            self.click("[data-action=save]")
            self.assertTrue(self.present("[data-error=name]"))
        self.set_field("[data-testid=agent-editor] input[name=name]", NAME)
        self.set_field("[data-testid=agent-editor] input[name=description]", "One-line answers")
        self.set_field("[data-testid=agent-editor] textarea[name=systemPrompt]", PROMPT)
        self.click("[data-color=ok]")
        self.click("[data-icon=Feather]")
        self.click("[data-strategy=fixed]")
        self.assertTrue(self.present("[data-testid=fixed-model]"))
        self.set_field("[data-testid=fixed-group]", "default")
        self.set_field("[data-testid=fixed-model]", "m-b")
        self.set_field("[data-testid=temperature]", "0.3")
        self.themes("agents-editor")
        self.session.execute("document.querySelector('[data-testid=strategy-field]').scrollIntoView({block: 'start'})")
        self.pictures("editor-model")
        with self.subTest("custom skills start from everything the agent carried"):
            self.click("[data-switch=carry-all]")
            self.assertTrue(self.present("[data-testid=picked-count]"))
            self.session.execute("document.querySelector('[data-testid=skills-field]').scrollIntoView({block: 'start'})")
            self.pictures("editor-skills")
            self.click("[data-switch=carry-all]")
            self.assertTrue(self.absent("[data-testid=picked-count]"))
        self.click("[data-switch=use-tools]")
        self.click("[data-action=save]")
        self.assertTrue(self.shows_text("Saved", 10), "no toast after saving")
        doc = self.agents_document(lambda d: any(a.get("name") == NAME for a in d.get("agents", [])))
        self.assertIsNotNone(doc, "the new agent never reached agents.json")
        agent = next(a for a in doc["agents"] if a["name"] == NAME)
        self.assertEqual(agent["systemPrompt"], PROMPT)
        self.assertEqual(agent["modelStrategy"], {"kind": "fixed", "model": "m-b", "groupCode": "default"})
        self.assertEqual(agent["params"], {"temperature": 0.3})
        self.assertEqual(agent["tools"], "none")
        self.assertTrue(self.present(f"[data-testid=agent-detail][data-agent='{agent['id']}']"), "the detail did not show")
        self.pictures("detail")
        return agent["id"]

    def test_create_edit_choose_and_delete(self):
        agent_id = self.create_agent()

        with self.subTest("an edit and a copy made right after it are both kept"):
            self.open_gallery(f"?agent={agent_id}&edit={agent_id}")
            self.assertTrue(self.present(f"[data-testid=agent-editor][data-agent='{agent_id}']"))
            self.set_field("[data-testid=agent-editor] input[name=description]", "Short answers only")
            self.click("[data-action=save]")
            # The second change follows at once: the copy action on the detail.
            self.assertTrue(self.present(f"[data-testid=agent-detail][data-agent='{agent_id}']"))
            self.click("[data-testid=agent-detail] [data-action=copy]")
            doc = self.agents_document(lambda d: len(d.get("agents", [])) == 2 and any(
                a.get("description") == "Short answers only" and a["id"] == agent_id for a in d["agents"]))
            self.assertIsNotNone(doc, "an edit was lost")
            copy = next(a for a in doc["agents"] if a["id"] != agent_id)
            self.assertEqual(copy["name"], "Terse Bot copy")
            self.assertEqual(copy["forkedFrom"], agent_id)
            self.assertTrue(self.present(f"[data-testid=agent-editor][data-agent='{copy['id']}']"), "the copy did not open in the editor")

        with self.subTest("the agent chosen in the composer shapes the next request"):
            self.new_conversation()
            self.press("[data-testid=agent-trigger]")
            self.assertTrue(self.present(f"[role=menuitem][data-agent='{agent_id}']"), "the chooser does not list the agent")
            self.click(f"[role=menuitem][data-agent='{agent_id}']")
            self.assertTrue(self.session.wait_until(
                f"return (document.querySelector('[data-testid=agent-trigger]')?.textContent || '').includes({json.dumps(NAME)})", 10))
            self.script({"text": "One line it is."})
            self.clear_model_log()
            self.send("Tell me about the sea.")
            body = self.wait_for_body(lambda b: "Tell me about the sea." in json.dumps(b))
            self.assertIsNotNone(body, "no model request")
            self.assertTrue(self.shows_text("One line it is.", 30))
            text = json.dumps(body)
            self.assertIn("terse-7f3", text, "the agent's prompt did not reach the model")
            self.assertEqual(body.get("model"), "m-b", "the agent's fixed model was not used")
            self.assertAlmostEqual(body.get("temperature"), 0.3)
            self.assertFalse(body.get("tools"), "tools were offered to an agent without tools")

        with self.subTest("the default agent sends none of it"):
            self.new_conversation()
            self.script({"text": "Plain answer."})
            self.clear_model_log()
            self.send("And about the mountains?")
            body = self.wait_for_body(lambda b: "about the mountains" in json.dumps(b))
            self.assertIsNotNone(body)
            self.assertNotIn("terse-7f3", json.dumps(body))
            self.assertEqual(body.get("model"), "m-a")
            self.assertTrue(body.get("tools"), "the default agent lost its tools")

        with self.subTest("New chat with the agent binds the new conversation"):
            self.open_gallery(f"?agent={agent_id}")
            self.click(f"[data-testid=agent-detail] [data-action=new-chat]")
            self.assertTrue(self.session.wait_until(
                "return location.hash.startsWith('#/chat/new') && !!document.querySelector('[data-page=chat] textarea')", 20))
            self.assertTrue(self.session.wait_until(
                f"return (document.querySelector('[data-testid=agent-trigger]')?.textContent || '').includes({json.dumps(NAME)})", 10),
                "the new chat is not bound to the agent")

        with self.subTest("delete asks first; cancel keeps it, confirm removes it and its binding"):
            self.open_gallery(f"?agent={agent_id}")
            self.click("[data-testid=agent-detail] [data-action=delete]")
            self.assertTrue(self.present("[data-testid=confirm-delete]"))
            self.assertTrue(self.session.wait_until(
                f"return document.querySelector('[data-testid=confirm-delete]').textContent.includes('Delete Agent \"{NAME}\"?')", 5))
            self.pictures("delete-confirmation")
            self.click("[data-testid=confirm-delete-cancel]")
            self.assertTrue(self.absent("[data-testid=confirm-delete]"))
            self.assertIsNotNone(self.agents_document(lambda d: any(a["id"] == agent_id for a in d["agents"])))
            self.click("[data-testid=agent-detail] [data-action=delete]")
            self.assertTrue(self.present("[data-testid=confirm-delete]"))
            self.click("[data-testid=confirm-delete-ok]")
            self.assertTrue(self.shows_text(f'Deleted "{NAME}"', 10))
            doc = self.agents_document(lambda d: all(a["id"] != agent_id for a in d["agents"]))
            self.assertIsNotNone(doc, "the agent is still stored")
            self.assertNotIn(agent_id, doc.get("sessionBindings", {}).values())
            self.assertTrue(self.absent(f"[data-agent-row='{agent_id}']"))


if __name__ == "__main__":
    main()
