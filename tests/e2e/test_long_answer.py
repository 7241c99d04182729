"""A long answer in the real window: the model answers with a code block of 3,000 lines; the
block streams in, and when the conversation is opened again it shows the block's last line at
the end of the view, with only the lines near the view in the page, and its copy control copies
every line. Pictures of the block's end in both themes when the run asks for them
(VEK_E2E_SCREENSHOTS)."""
import json
import subprocess

from apptest import main
from conversation_case import ConversationCase

LINES = 3000
LAST_LINE = "// the last line of the generated module"
CODE = "\n".join([f"export const value{i} = compute({i}, \"text {i}\"); // line {i}" for i in range(LINES - 1)] + [LAST_LINE])
ANSWER = f"Here is the module:\n\n```ts\n{CODE}\n```\n\nThat is all of it."
BLOCK = "[data-message-key] .md-code"

# The block's last line: in the page, and its place against the bottom of the scroller's view.
LAST_LINE_STATE = """
const scroller = document.querySelector('[data-testid=message-scroller]');
const blocks = document.querySelectorAll(arguments[0]);
const block = blocks[blocks.length - 1];
if (!scroller || !block) return null;
const slabs = [...block.querySelectorAll('.md-code-slab')];
const last = slabs.find((s) => s.textContent.includes(arguments[1]));
const view = scroller.getBoundingClientRect();
const box = last ? last.getBoundingClientRect() : null;
return {shown: !!last, inView: !!box && box.bottom > view.top && box.top < view.bottom,
        linesInPage: slabs.reduce((n, s) => n + s.textContent.split('\\n').length, 0),
        slabs: block.querySelectorAll('.md-code-slab-box').length};
"""


class LongAnswer(ConversationCase):
    def test_a_long_code_block_streams_and_reopens_at_its_end(self):
        self.sign_in_and_pick_model()
        self.script({"text": ANSWER})
        self.send("write out the whole module")
        with self.subTest("the block streams in and the answer finishes"):
            self.assertTrue(self.shows_text("That is all of it.", 60), "the answer never finished")
            self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat/')", 10))
        conversation = self.hash()

        self.new_conversation()
        self.session.execute("location.hash = arguments[0]", conversation)
        with self.subTest("opened again, it shows the block's last line at the end of the view"):
            in_view = f"return (function () {{{LAST_LINE_STATE}}}).apply(null, {json.dumps([BLOCK, LAST_LINE])})?.inView === true"
            self.assertTrue(self.session.wait_until(in_view, 30), self.session.execute(LAST_LINE_STATE, BLOCK, LAST_LINE))
            state = self.session.execute(LAST_LINE_STATE, BLOCK, LAST_LINE)
            self.assertEqual(state["slabs"], LINES // 200)
            # Only the slabs near the view hold their lines.
            self.assertLess(state["linesInPage"], LINES // 2, state)
        with self.subTest("the lines near the view are highlighted"):
            coloured = ("const blocks = document.querySelectorAll(arguments[0]);"
                        "return !!blocks[blocks.length - 1].querySelector('.md-code-slab span[style]');").replace("arguments[0]", json.dumps(BLOCK))
            self.assertTrue(self.session.wait_until(coloured, 30), "the block's lines never got their colours")
        self.themes("long-answer-code-end")

        with self.subTest("the copy control copies every line"):
            self.session.execute(
                "const blocks = document.querySelectorAll(arguments[0]);"
                "blocks[blocks.length - 1].querySelector('[data-action=copy]').click();", BLOCK)
            self.assertTrue(self.session.wait_until(
                "const blocks = document.querySelectorAll(arguments[0]);"
                "return blocks[blocks.length - 1].querySelector('[data-action=copy]').textContent === 'Copied'"
                .replace("arguments[0]", json.dumps(BLOCK)), 10), "the copy control never said Copied")
            copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=10).stdout
            self.assertEqual(copied, CODE)

if __name__ == "__main__":
    main()
