"""The todo tool in the real window: the model writes a plan with `todo_write`, the application's
own handler keeps it, its card shows the items with their progress, the status line counts them,
and the model is sent the list as the handler wrote it."""
import json

from apptest import main
from conversation_case import ConversationCase

CARD = "[data-testid=tool-card][data-tool=todo_write]"
TODOS = [
    {"id": "read", "content": "Read the two files", "status": "completed"},
    {"id": "compare", "content": "Compare their first lines", "status": "in_progress"},
    {"id": "report"},
]
ANSWER = "Both files hold their own names."


class TodoToolInTheWindow(ConversationCase):
    def test_a_plan_written_by_the_model_shows_in_the_conversation(self):
        self.sign_in_and_pick_model()
        self.clear_model_log()
        self.script({"calls": [{"name": "todo_write", "arguments": json.dumps({"todos": TODOS}), "id": "call_todo"}]},
                    {"text": ANSWER})
        self.send("plan the comparison of the two files")
        self.assertTrue(self.present(f"{CARD}[data-status=done]", 30), "no finished todo_write card")
        self.assertTrue(self.shows_text(ANSWER, 30), "the answer never showed")
        with self.subTest("the model was sent the handler's list, not a missing-tool refusal"):
            sent = [r for r in self.model_requests() if "call_todo" in r and '"role": "tool"' in r]
            self.assertTrue(sent, "no request carried the todo result")
            self.assertIn("Todo list updated (1/3 completed)", sent[-1])
            self.assertIn("- [pending] report: report", sent[-1])
            self.assertNotIn("has no tool named", sent[-1])
        self.press(f"{CARD} [aria-expanded]")
        with self.subTest("the opened card lists the items with their progress"):
            self.assertTrue(self.shows_text("Compare their first lines", 10))
            items = self.session.execute(f"return [...document.querySelectorAll('{CARD} li')].map(li => li.textContent)")
            self.assertEqual(items, ["✓ Read the two files", "● Compare their first lines", "○ report"])
        with self.subTest("the status line counts the plan"):
            self.assertTrue(self.session.wait_until(
                "return (document.querySelector('[data-testid=status-line]')?.textContent || '').includes('1/3')", 10))
        self.themes("todo-tool")


if __name__ == "__main__":
    main()
