"""A streamed answer that breaks off, end to end in the real window against the fake backend and
model server: a reply whose stream closes before its end marker is not taken as the answer; the
turn asks again from a clean step and shows only the whole reply that follows."""
import json

from apptest import main
from conversation_case import ConversationCase

CUT = "This first try breaks off in the middle"
WHOLE = "The whole answer arrived the second time."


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


if __name__ == "__main__":
    main()
