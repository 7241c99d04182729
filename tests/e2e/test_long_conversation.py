"""A long conversation in the real window: one real turn with ten tool calls and a Markdown answer
is copied into a conversation of 600 messages, which after a restart opens at its last message
with only the rows near the view in the page; earlier messages revealed above the view leave the
rows in view where they were, and scrolling up reaches the first message. Pictures of the top,
the middle and the end in both themes when the run asks for them (VEK_E2E_SCREENSHOTS)."""
import time

from apptest import main
from conversation_case import ConversationCase
from long_history import copy_conversation, make_template
from test_sign_in_backend import IN_FRAME

PAIRS = 300
SCROLLER = "document.querySelector('[data-testid=message-scroller]')"
ROWS = "[...document.querySelectorAll('[data-message-key]')]"

# The rows in the page, the last message's place against the view's bottom edge, and the scroller.
STATE = f"""
const s = {SCROLLER};
const rows = {ROWS};
const last = document.querySelector(`[data-message-key="${{arguments[0]}}"]`);
const view = s.getBoundingClientRect();
return {{rows: rows.map((r) => r.dataset.messageKey), lastBottom: last ? last.getBoundingClientRect().bottom - view.bottom : null,
        top: s.scrollTop, height: s.scrollHeight, client: s.clientHeight,
        earlier: document.querySelector('[data-testid=earlier-row]')?.textContent ?? null}};
"""

# The first row fully in view and its distance from the view's top edge.
FIRST_IN_VIEW = f"""
const view = {SCROLLER}.getBoundingClientRect();
const row = {ROWS}.find((r) => r.getBoundingClientRect().top >= view.top);
return row ? [row.dataset.messageKey, row.getBoundingClientRect().top - view.top] : null;
"""

# Up a view's height per frame, with the wheel events a wheel sends, until the first message's
# row starts at the top of the view with nothing earlier left.
TO_FIRST = f"""
const [firstKey, done] = arguments;
const s = {SCROLLER};
const started = performance.now();
const step = () => {{
  const first = document.querySelector(`[data-message-key="${{firstKey}}"]`);
  const top = !document.querySelector('[data-testid=earlier-row]') && !!first && first.getBoundingClientRect().top >= s.getBoundingClientRect().top - 1;
  if (top || performance.now() - started > 90000) {{ done(top); return; }}
  s.dispatchEvent(new WheelEvent('wheel', {{deltaY: -s.clientHeight}}));
  s.scrollTop = Math.max(0, s.scrollTop - s.clientHeight);
  requestAnimationFrame(step);
}};
requestAnimationFrame(step);
"""


class LongConversation(ConversationCase):
    def test_opens_at_the_end_keeps_the_view_on_reveals_and_reaches_the_first_message(self):
        template = make_template(self)
        self.quit_app()
        [(cid, first, last)], _counts = copy_conversation(self.home, template, 1, PAIRS)
        self.start_app()
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.session.execute("location.hash = arguments[0]", f"#/chat/{cid}")
        self.assertTrue(self.present(f'[data-message-key="{last}"] [data-testid=assistant-turn]', 30), "the last message never showed")

        with self.subTest("opens at the last message with few rows in the page"):
            # The idle steps reveal 24 at a time up to the last 120; the view stays at the end.
            self.assertTrue(self.session.wait_until(
                "return /^480 earlier/.test(document.querySelector('[data-testid=earlier-row]')?.textContent ?? '')", 20),
                self.session.execute(STATE, last))
            time.sleep(0.5)
            state = self.session.execute(STATE, last)
            self.assertIn(last, state["rows"])
            self.assertNotIn(first, state["rows"])
            self.assertLessEqual(len(state["rows"]), 12, state["rows"])
            self.assertLessEqual(abs(state["lastBottom"]), 30, state)
            self.assertLessEqual(state["height"] - state["top"] - state["client"], 2, state)
        self.themes("long-conversation-end")

        with self.subTest("earlier messages revealed above keep the rows in view in place"):
            # Half-way up the shown window, then the edge row's own "View".
            self.session.execute(f"const s = {SCROLLER}; s.dispatchEvent(new WheelEvent('wheel', {{deltaY: -600}})); s.scrollTop = s.scrollHeight / 2;")
            time.sleep(0.8)
            before = self.session.execute(FIRST_IN_VIEW)
            self.assertIsNotNone(before)
            self.click("[data-testid=earlier-row] button")
            self.assertTrue(self.session.wait_until(
                "return /^420 earlier/.test(document.querySelector('[data-testid=earlier-row]')?.textContent ?? '')", 10))
            time.sleep(0.5)
            after = self.session.execute(
                "const view = " + SCROLLER + ".getBoundingClientRect();"
                " const row = document.querySelector(`[data-message-key=\"${arguments[0]}\"]`);"
                " return row ? row.getBoundingClientRect().top - view.top : null", before[0])
            self.assertIsNotNone(after, "the row in view left the page")
            self.assertLessEqual(abs(after - before[1]), 2, (before, after))
        self.themes("long-conversation-middle")

        with self.subTest("scrolling up reaches the first message"):
            reached = self.session.execute_async(TO_FIRST, first, timeout=120)
            self.assertTrue(reached, self.session.execute(STATE, last))
            self.assertIn("list the files", self.session.execute(
                f"return document.querySelector('[data-message-key=\"{first}\"]').textContent"))
        self.themes("long-conversation-top")


if __name__ == "__main__":
    main()
