"""Review, undo and rewind end to end in the real window against the fake backend and model
server: the model edits and writes workspace files through the real file tools; the changes bar
counts them, the Review tab shows their line diffs, a file changed on disk after the turn is
marked so and undo restores the baseline all the same; a created file is deleted on undo; a rewind
to before the second turn puts back the files from before that turn. A link to a file with a line
in an answer opens the Files tab at that file and line."""
import json
import os
import time

from apptest import main
from conversation_case import ConversationCase

BAR = "[data-changes-bar]"
PANEL = "[data-side-pane][data-tab=changes] [data-review-panel]"
NOTES = "".join(f"line {i}\n" for i in range(1, 11))


def call(name, call_id, **arguments):
    return {"name": name, "id": call_id, "arguments": json.dumps(arguments)}


class Review(ConversationCase):
    def setUp(self):
        super().setUp()
        self.sign_in_and_pick_model()
        with open(os.path.join(self.project, "notes.txt"), "w") as f:
            f.write(NOTES)
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(self.project, name), "w") as f:
                f.write(name + "\n")
        for name in ("made.txt", "fresh.txt"):
            if os.path.exists(os.path.join(self.project, name)):
                os.remove(os.path.join(self.project, name))

    def read(self, name):
        path = os.path.join(self.project, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def text_of(self, css):
        return self.session.execute(
            "const e = document.querySelector(arguments[0]); return e ? e.innerText : null", css)

    def wait_text(self, css, needle, timeout=20):
        return self.session.wait_until(
            f"return (document.querySelector({json.dumps(css)})?.innerText || '').includes({json.dumps(needle)})", timeout)

    def file_css(self, name):
        return f"{PANEL} [data-review-file={json.dumps(name)}]"

    def undo_file(self, name):
        section = self.file_css(name)
        self.click(f"{section} [data-action=review-undo]")
        self.assertTrue(self.present(f"{section} [data-review-confirm]", 10), f"no confirmation for {name}")
        question = self.text_of(f"{section} [data-review-confirm]")
        self.click(f"{section} [data-review-confirm] [data-action=confirm]")
        return question

    def toast_shows(self, text, timeout=20):
        return self.shows_text(text, timeout)

    def test_review_shows_line_diffs_and_undo_restores_even_after_an_outside_change(self):
        self.script(
            {"calls": [call("edit", "call_e1", path="notes.txt", old_string="line 3\n", new_string="line three\n"),
                       call("write_file", "call_w1", path="made.txt", content="made by the agent\n"),
                       call("write_file", "call_w2", path="b.txt", content="b changed\n")]},
            {"text": "Edited the files."})
        self.send("edit the files")
        self.assertTrue(self.shows_text("Edited the files.", 60), "the turn never finished")
        self.assertEqual(self.read("notes.txt"), NOTES.replace("line 3\n", "line three\n"))
        self.assertTrue(self.wait_text(BAR, "3 files changed", 20), self.text_of(BAR))
        self.themes("review-changes-bar")

        self.click(f"{BAR} [data-action=changes-review]")
        self.assertTrue(self.present(PANEL, 20), "Review opened no review panel")
        self.assertTrue(self.present(f"{self.file_css('notes.txt')} [data-diff-line=add]", 20), "no diff for notes.txt")
        rows = self.session.execute(
            "return [...document.querySelectorAll(arguments[0] + ' [data-diff-line]')].map(e => [e.dataset.diffLine, e.innerText])",
            self.file_css("notes.txt"))
        kinds = [kind for kind, _ in rows]
        self.assertEqual(kinds.count("add"), 1, rows)
        self.assertEqual(kinds.count("del"), 1, rows)
        self.assertTrue(any(kind == "add" and "line three" in text for kind, text in rows), rows)
        self.assertTrue(any(kind == "del" and "line 3" in text for kind, text in rows), rows)
        self.assertEqual(self.session.execute(
            "return document.querySelector(arguments[0]).dataset.reviewStatus", self.file_css("made.txt")), "added")
        self.assertIn("+3", self.text_of(f"{PANEL} [data-review-totals]"))
        self.screenshot("review-pane")

        # Something other than the agent changes b.txt after the turn.
        with open(os.path.join(self.project, "b.txt"), "a") as f:
            f.write("a line the user added\n")
        self.click(f"{PANEL} [data-action=review-refresh]")
        self.assertTrue(self.present(f"{self.file_css('b.txt')} [data-review-changed-since]", 20),
                        "the outside change is not marked")
        self.click(f"{PANEL} [data-action=review-layout]")
        self.assertTrue(self.present(f"{PANEL} [data-diff-view=split]", 10))
        self.themes("review-pane-split")
        question = self.undo_file("b.txt")
        self.assertIn("Undo this file?", question)
        self.assertIn("later changes will be undone too", question)
        self.assertTrue(self.toast_shows("Restored b.txt to its content before this session"))
        self.assertTrue(self.toast_shows("changed after the agent's last edit"))
        self.assertEqual(self.read("b.txt"), "b.txt\n")

        self.assertIn("Delete this new file?", self.undo_file("made.txt"))
        self.assertTrue(self.toast_shows("Deleted made.txt (created in this session)"))
        self.assertIsNone(self.read("made.txt"))

        self.undo_file("notes.txt")
        self.assertTrue(self.session.wait_until(f"return !document.querySelector({json.dumps(self.file_css('notes.txt'))})", 20))
        self.assertEqual(self.read("notes.txt"), NOTES)
        self.assertTrue(self.present(f"{PANEL} [data-review-empty]", 20), "the review is not empty after undoing everything")
        self.assertTrue(self.absent(BAR, 20), "the bar stays with nothing left")
        self.screenshot("review-pane-empty")

    def test_rewind_puts_back_the_files_from_before_that_turn(self):
        self.script({"calls": [call("write_file", "call_1", path="a.txt", content="first turn\n")]}, {"text": "Turn one done."})
        self.send("first change")
        self.assertTrue(self.shows_text("Turn one done.", 60))
        self.script({"calls": [call("write_file", "call_2", path="a.txt", content="second turn\n"),
                               call("write_file", "call_3", path="fresh.txt", content="new in turn two\n")]},
                    {"text": "Turn two done."})
        self.send("second change")
        self.assertTrue(self.shows_text("Turn two done.", 60))
        self.assertEqual(self.read("a.txt"), "second turn\n")
        self.assertTrue(self.wait_text(BAR, "2 files changed", 20), self.text_of(BAR))

        # The second question's rewind.
        self.session.execute(
            "const users = [...document.querySelectorAll('[data-action=rewind]')]; users[users.length - 1].click()")
        self.assertTrue(self.present("[data-testid=rewind-dialog]", 10), "no rewind confirmation")
        self.screenshot("review-rewind-dialog")
        self.session.execute(
            "[...document.querySelectorAll('[data-testid=rewind-dialog] button')].find(b => b.textContent === 'Rewind').click()")
        self.assertTrue(self.toast_shows("Removed 2 messages; Restored 1 file; Deleted 1 new file", 30))
        self.assertEqual(self.read("a.txt"), "first turn\n")
        self.assertIsNone(self.read("fresh.txt"))
        self.assertFalse(self.session.execute("return document.body.innerText.includes('Turn two done.')"))
        self.assertTrue(self.wait_text(BAR, "1 file changed", 20), self.text_of(BAR))
        self.themes("review-after-rewind")

    def test_a_file_link_with_a_line_opens_the_file_tab_at_that_line(self):
        self.script({"text": "See [the third line](notes.txt:3) and [a folder file](sub/deep.txt#L2)."})
        self.send("where is it")
        self.assertTrue(self.present(".md-file-link", 40), "the answer has no file link")
        self.click(".md-file-link")
        self.assertTrue(self.session.wait_until(
            "return location.hash.includes('panel=fileview') && location.hash.includes('line=3')", 20), self.hash())
        file = self.session.execute("return new URLSearchParams(location.hash.split('?')[1]).get('file')")
        self.assertEqual(file, os.path.join(self.project, "notes.txt"))
        self.assertTrue(self.present("[data-side-pane][data-tab=files]", 10))
        self.screenshot("review-file-link")


if __name__ == "__main__":
    main()
