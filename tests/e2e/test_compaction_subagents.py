"""Compaction and subagents end to end in the real window against the fake backend and model
server: "/compact" typed in the composer summarises the conversation into one row whose result
shows the summary, and the next turn starts from that summary; a subagent started with the task
tool runs its own model requests and tool calls, and its card shows the sub-run and transcript."""
import json

from apptest import main
from conversation_case import ConversationCase

SUMMARY = "The user asked for a long count; the model counted to 2500."
REPORT = "Conclusions: a.txt holds the line a.txt at a.txt:1. Not covered: other folders."


class CompactionAndSubagents(ConversationCase):
    def setUp(self):
        super().setUp()
        self.sign_in_and_pick_model()
        self.clear_model_log()

    def test_compact_summarises_the_conversation_and_the_next_turn_starts_from_it(self):
        # A first answer long enough to be worth a summary.
        self.script({"deltas": {"numbered": True, "count": 2500}})
        self.send("count for me")
        self.assertTrue(self.shows_text("w002499", 60), "the long answer never finished")
        self.script({"text": f"<analysis>went through it</analysis><summary>{SUMMARY}</summary>"})
        self.send("/compact keep the numbers")
        self.assertTrue(self.present("[data-compaction=done]", 40), "no compaction row")
        summary_request = next((r for r in self.model_requests() if "CRITICAL: Respond with TEXT ONLY" in r), None)
        self.assertIsNotNone(summary_request, "no summary request reached the model")
        self.assertIn("keep the numbers", summary_request)
        self.assertIn("w001000", summary_request)
        # The command is not shown as a message of its own.
        users = self.session.execute("return [...document.querySelectorAll('[data-testid=user-message]')].map(m => m.textContent)")
        self.assertFalse(any("/compact" in u for u in users), users)
        self.click("[data-compaction=done] button[aria-expanded]")
        self.assertTrue(self.shows_text(SUMMARY, 10), "the summary is not shown")
        self.themes("compaction-done")
        self.clear_model_log()
        self.script({"text": "Counted to 2500 before."})
        self.send("how far did you count?")
        self.assertTrue(self.shows_text("Counted to 2500 before.", 40))
        last = self.model_requests()[-1]
        self.assertIn("conversation_summary", last)
        self.assertIn(SUMMARY, last)
        self.assertNotIn("w001000", last)

    def test_a_subagent_runs_its_own_steps_and_its_card_shows_the_sub_run(self):
        task = {"description": "find the a file", "prompt": "Find which file holds the text a.txt and report path:line.", "subagent_type": "explore"}
        self.script(
            {"calls": [{"name": "task", "arguments": json.dumps(task), "id": "call_task"}]},
            {"calls": [{"name": "grep", "arguments": json.dumps({"pattern": "a.txt"}), "id": "call_grep"}]},
            {"text": REPORT},
            {"text": "The subagent found it in a.txt:1."},
        )
        self.send("where is the a file?")
        self.assertTrue(self.shows_text("The subagent found it in a.txt:1.", 60), "the parent never answered")
        requests = self.model_requests()
        sub = [r for r in requests if "Subagent contract" in r]
        self.assertEqual(len(sub), 2, "the subagent did not make its own two requests")
        self.assertIn("Conclusion from subagent", requests[-1])
        self.assertIn(REPORT, requests[-1])
        card = "[data-testid=tool-card][data-tool=task]"
        self.assertTrue(self.present(card + "[data-status=done]", 20), "no finished task card")
        self.click(card + " button[aria-expanded]")
        self.assertTrue(self.present("[data-testid=sub-run]", 10), "the card shows no sub-run")
        steps = self.session.execute("return [...document.querySelectorAll('[data-testid=sub-run-step]')].map(s => s.textContent)")
        self.assertEqual(len(steps), 1, steps)
        self.assertIn("grep", steps[0])
        self.click("[data-testid=sub-run-open]")
        self.assertTrue(self.present("[data-testid=sub-transcript-answer]", 10), "the transcript sheet shows no answer")
        self.assertIn(REPORT, self.session.execute("return document.querySelector('[data-testid=sub-transcript-answer]').textContent"))
        self.themes("subagent-sub-run")


if __name__ == "__main__":
    main()
