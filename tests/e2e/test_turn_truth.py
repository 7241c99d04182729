"""A streamed answer that breaks off, end to end in the real window against the fake backend and
model server: a reply whose stream closes before its end marker is not taken as the answer; the
turn asks again from a clean step and shows only the whole reply that follows. An answer whose
application goes away while it streams is found after the restart as far as it had come, and
Continue finishes it once."""
import json
import time

from apptest import main
from conversation_case import ConversationCase
from test_sign_in_backend import IN_FRAME

CUT = "This first try breaks off in the middle"
WHOLE = "The whole answer arrived the second time."
WRITTEN = "w000003"
REST = "And that is where the count ends."
CONTINUE = "[data-testid=status-line] button"


class TurnTruth(ConversationCase):
    def setUp(self):
        super().setUp()
        self.sign_in_and_pick_model()
        self.clear_model_log()

    def test_a_reply_cut_before_its_end_is_asked_again_and_only_the_whole_one_shows(self):
        # The first reply streams half of its text and closes inside its next event.
        self.script({"text": CUT, "cut": 1, "cutInside": True}, {"text": WHOLE})
        self.send("tell me something")
        self.assertTrue(self.shows_text(WHOLE, 40), "the retried answer never showed")
        half = CUT[: len(CUT) // 2]
        self.assertFalse(self.session.execute(
            "return document.body.innerText.includes(arguments[0])", half), "the cut reply stayed on the page")
        self.assertGreaterEqual(sum("tell me something" in r for r in self.model_requests()), 2)
        self.themes("turn-cut-retried")

    def test_an_answer_cut_by_a_restart_shows_what_was_written_and_continues_once(self):
        # Numbered words stream, then the model goes quiet after a few events (in either wire
        # style at least the words up to WRITTEN have arrived by then).
        self.script({"deltas": {"numbered": True, "count": 30}, "hold": "events", "holdEvents": 6, "holdSeconds": 60})
        self.send("count for me")
        self.assertTrue(self.shows_text(WRITTEN, 40), "the first words never showed")
        self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat/')", 10))
        conversation = self.hash()
        # The loop stores its streaming message after a short quiet spell.
        time.sleep(2)
        self.quit_app()
        self.start_app()
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.session.execute("location.hash = arguments[0]", conversation)
        self.assertTrue(self.shows_text(WRITTEN, 20), "the written words are gone after the restart")
        self.assertTrue(self.session.wait_until(
            f"return [...document.querySelectorAll({json.dumps(CONTINUE)})].some(b => b.textContent === 'Continue')", 20),
            "no Continue on the interrupted answer")
        self.themes("turn-cut-by-restart")
        self.clear_model_log()
        self.script({"text": REST})
        self.session.execute(
            f"[...document.querySelectorAll({json.dumps(CONTINUE)})].find(b => b.textContent === 'Continue').click()")
        self.assertTrue(self.shows_text(REST, 40), "the continued answer never showed")
        self.assertEqual(self.session.execute("return document.body.innerText.split(arguments[0]).length", "w000000"), 2,
                         "the written words show more than once")
        self.assertTrue(any(WRITTEN in r for r in self.model_requests()), "the model was not given what was written")
        self.assertFalse(self.session.execute("return document.body.innerText.includes('Switched to')"),
                         "continuing on the same model shows a model switch")
        self.themes("turn-continued-after-restart")

if __name__ == "__main__":
    main()
