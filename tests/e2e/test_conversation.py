"""A conversation end to end in the real window: the development application against the fake
backend (whose /v1 is the fake model server), a workspace with two files, a model picked in the
composer, "list the files" sent; the list_dir card and the streamed answer show, the conversation
joins the sidebar, and after a restart it shows the same messages. Pictures of the empty page and
the finished turn in both themes when the run asks for them (VEK_E2E_SCREENSHOTS). A tool card's
link and a file link in an answer open the file in the side pane's Files tab; a background
command's "Open in terminal" shows its output in the Terminal tab."""
import json
import os
import time

from apptest import main
from conversation_case import COMPOSER, ConversationCase
from test_sign_in_backend import ACCOUNT, IN_FRAME, ON_LOGIN, fake_call

CARD = "[data-testid=tool-card][data-tool=list_dir]"
ANSWER = "There are two files: a.txt and b.txt."


class ConversationAgainstFakeBackend(ConversationCase):
    def test_list_the_files_then_restart(self):
        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.sign_in(ACCOUNT["password"])
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=20))
        self.session.execute("location.hash = '#/chat'")
        with self.subTest("the empty page with its composer"):
            self.assertTrue(self.present(COMPOSER), "no composer on the empty page")
        self.themes("conversation-empty")

        with self.subTest("a model is picked in the composer"):
            self.assertTrue(self.present("[data-testid=model-chip]"))
            self.click("[data-testid=model-chip]")
            self.assertTrue(self.present("[role=option][data-model=m-a]"), "the picker lists no model m-a")
            self.click("[role=option][data-model=m-a]")
            self.assertTrue(self.session.wait_until(
                "return (document.querySelector('[data-testid=model-chip]')?.textContent || '').includes('m-a')", 10))

        self.script({"calls": [{"name": "list_dir", "arguments": json.dumps({"path": "."}), "id": "call_1"}]},
                    {"text": ANSWER})
        self.send("list the files")
        with self.subTest("the list_dir card and the answer"):
            self.assertTrue(self.present(CARD, 30), "no list_dir card")
            self.assertTrue(self.session.wait_until(
                f"return document.body.innerText.includes({json.dumps(ANSWER)})", 30), "the answer never showed")
            self.assertTrue(self.session.wait_until(f"return document.querySelector('{CARD}').dataset.status === 'done'", 10))
            self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat/')", 10))
        conversation = self.hash()
        with self.subTest("the conversation joins the sidebar"):
            self.assertTrue(self.present("[data-sidebar=sessions] [data-session]"))
        self.themes("conversation-turn")

        self.quit_app()
        self.start_app()
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.session.execute("location.hash = arguments[0]", conversation)
        with self.subTest("after a restart the same messages"):
            self.assertTrue(self.present(CARD, 20), "the card is gone after a restart")
            self.assertTrue(self.session.wait_until(
                f"return document.body.innerText.includes({json.dumps(ANSWER)})", 20))
            self.assertTrue(self.session.wait_until("return document.body.innerText.includes('list the files')", 10))


    def test_the_header_renames_and_exports_the_conversation(self):
        self.sign_in_and_pick_model()
        self.script({"text": "Noted: the budget is 40k."})
        self.send("remember the budget")
        self.assertTrue(self.shows_text("Noted: the budget is 40k.", 30))
        header = "[data-testid=conversation-header]"
        with self.subTest("the header names the conversation and its fixed workspace"):
            self.assertTrue(self.present(f"{header} [data-action=conversation-menu]", 20), "no conversation menu")
            self.assertEqual(self.session.execute(f"return document.querySelector('{header} [data-testid=workspace-chip]').textContent"), "Demo")
        self.press(f"{header} [data-action=conversation-menu]")
        self.assertTrue(self.present("[data-menu=rename]", 10))
        self.press("[data-menu=rename]")
        self.assertTrue(self.present("[data-dialog=rename] input", 10))
        self.type_into("[data-dialog=rename] input", "Budget: Q3 / 2026")
        self.press("[data-dialog=rename] button[type=submit]")
        with self.subTest("renamed in the header and the sidebar"):
            self.assertTrue(self.session.wait_until(
                f"return document.querySelector('{header} [data-title]').textContent === 'Budget: Q3 / 2026'", 10))
            self.assertTrue(self.session.wait_until(
                "return [...document.querySelectorAll('[data-sidebar=sessions] [data-session]')].some(r => r.textContent.includes('Budget: Q3 / 2026'))", 10))
        self.press(f"{header} [data-action=conversation-menu]")
        self.assertTrue(self.present("[data-menu=export-md]", 10))
        self.press("[data-menu=export-md]")
        exported = os.path.join(self.project, "exports", "Budget--Q3---2026.md")
        with self.subTest("exported as Markdown into the workspace"):
            self.assertTrue(self.shows_text("Exported", 10), "no notice of the export")
            deadline = time.time() + 10
            while time.time() < deadline and not os.path.exists(exported):
                time.sleep(0.2)
            with open(exported) as f:
                text = f.read()
            self.assertTrue(text.startswith("# Budget: Q3 / 2026\n"), text)
            self.assertIn("remember the budget", text)
            self.assertIn("Noted: the budget is 40k.", text)
        self.themes("conversation-header")

    def test_the_thumbs_send_feedback_on_the_answer_with_its_secrets_removed(self):
        self.sign_in_and_pick_model()
        self.script({"text": "Use the header Authorization: Bearer sk-live-abcdefghijklmnop1234 for that call."})
        self.send("which header?")
        self.assertTrue(self.shows_text("for that call.", 30))
        bad = "[data-message-footer] [data-action=bad]"
        self.assertTrue(self.present(bad, 10))
        self.press(bad)
        self.assertTrue(self.present("[data-dialog=feedback] [data-preview=conversation]", 10), "no feedback dialog")
        preview = self.session.execute("return document.querySelector('[data-dialog=feedback] [data-preview=conversation]').textContent")
        self.assertIn("Authorization: [redacted]", preview)
        self.assertNotIn("sk-live", preview)
        # Nothing is marked before the feedback went out.
        self.assertEqual(self.session.execute(f"return document.querySelector('{bad}').getAttribute('aria-pressed')"), "false")
        self.themes("answer-feedback")
        fake_call("DELETE", "/__requests")
        self.press("[data-dialog=feedback] [data-tag=wrong]")
        self.press("[data-dialog=feedback] [data-action=send]")
        self.assertTrue(self.absent("[data-dialog=feedback]", 15), "the dialog stayed open")
        sent = [json.loads(r["body"]) for r in self.requests_seen() if r["method"] == "POST" and r["path"] == "/app/feedback"]
        self.assertEqual(len(sent), 1, self.requests_seen())
        self.assertEqual((sent[0]["kind"], sent[0]["rating"], sent[0]["tags"], sent[0]["message_count"]), ("bug", "down", "wrong", 2))
        self.assertIn("## AI", sent[0]["context"])
        self.assertNotIn("sk-live", json.dumps(sent[0]))
        self.assertTrue(self.session.wait_until(
            f"return document.querySelector('{bad}').getAttribute('aria-pressed') === 'true'", 10), "the answer is not marked")

    def test_tool_card_links_and_file_links_in_the_answer_open_the_files_tab(self):
        self.sign_in_and_pick_model()
        self.script({"calls": [{"name": "read_file", "arguments": json.dumps({"path": "a.txt"}), "id": "call_r"}]},
                    {"text": "a.txt holds its name; so does [the other one](b.txt)."})
        self.send("what is in a.txt?")
        card = "[data-testid=tool-card][data-tool=read_file]"
        self.assertTrue(self.present(f"{card}[data-status=done]", 30), "no finished read_file card")
        self.assertTrue(self.shows_text("so does the other one", 30), "the answer never showed")
        self.press(f"{card} [aria-expanded]")
        with self.subTest("the opened card links the file"):
            self.assertTrue(self.present(f"{card} [data-card-link=view]", 10), "no View link")
            links = self.session.execute(
                f"return [...document.querySelectorAll('{card} [data-card-link]')].map(l => l.textContent)")
            self.assertEqual(links, ["View", "Open", "Reveal in file manager"])
        shown = "[data-side-pane=docked][data-tab=files] [data-pane-view=file]"
        self.press(f"{card} [data-card-link=view]")
        with self.subTest("View opens the file in the Files tab, its path in the address"):
            self.assertTrue(self.present(f"{shown}[data-file={json.dumps(os.path.join(self.project, 'a.txt'))}]", 15),
                            "the Files tab does not show a.txt")
            self.assertTrue(self.session.wait_until(
                f"return (document.querySelector('{shown} [data-viewer=text]')?.textContent || '').includes('a.txt')", 15))
            self.assertIn("panel=fileview", self.hash())
        self.themes("tool-card-links")
        self.press(".md-file-link")
        with self.subTest("the answer's file link opens the other file there, not a page"):
            self.assertTrue(self.present(f"{shown}[data-file={json.dumps(os.path.join(self.project, 'b.txt'))}]", 15),
                            "the Files tab does not show b.txt")
            self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat/')", 5))
        # The pane is stored open: the next test of a running application starts without it.
        self.press("[data-action=pane-close]")
        self.assertTrue(self.absent("[data-side-pane]", 10))

    def test_tool_card_terminal_button_shows_the_command_in_the_terminal_tab(self):
        self.sign_in_and_pick_model()
        self.script({"calls": [{"name": "run_background", "id": "call_bg",
                                "arguments": json.dumps({"command": "echo from-the-task", "description": "echo"})}]},
                    {"text": "Started it."})
        self.send("start an echo in the background")
        card = "[data-testid=tool-card][data-tool=run_background]"
        self.assertTrue(self.present(f"{card}[data-status=done]", 30), "no finished run_background card")
        self.assertTrue(self.present(f"{card} [data-card-button=terminal]", 10), "no Open in terminal button")
        self.press(f"{card} [data-card-button=terminal]")
        # The run shows as a live terminal, or as its read-only log when it ran through pipes.
        body = "[data-side-pane=docked][data-tab=terminal] [data-terminal-body]"
        with self.subTest("the terminal tab shows the task's output, its run in the address"):
            self.assertTrue(self.present(f"{body} [data-terminal-view], {body} [data-run-log]", 15), "the Terminal tab shows no run")
            self.assertTrue(self.session.wait_until(
                f"return (document.querySelector('{body}')?.textContent || '').includes('from-the-task')", 20))
            self.assertIn("panel=terminal", self.hash())
        self.themes("tool-card-terminal")
        self.press("[data-action=pane-close]")
        self.assertTrue(self.absent("[data-side-pane]", 10))


if __name__ == "__main__":
    main()
