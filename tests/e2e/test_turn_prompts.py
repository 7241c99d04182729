"""What a turn asks of the user, end to end in the real window against the fake backend and
model server: an escalated command shows its approval card, where approving runs the command
and rejecting hands the model the rejection instead; a question card answers the model; and
an answer in Markdown renders its table, formula and code block while raw HTML in it stays
text, its script never runs and only web links open (in the user's browser)."""
import json
import os
import shutil
import tempfile
import time

from apptest import main, recorded_urls, write_url_recorder
from conversation_case import ConversationCase

SHELL_CARD = "[data-card=shell-approval]"
SHELL_TOOL = "[data-testid=tool-card][data-tool=run_shell]"
REJECTED = "The user rejected this operation ("


def kernel_has_landlock():
    """Whether the kernel offers Landlock (the ABI version query of landlock_create_ruleset)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    landlock_create_ruleset = 444  # x86_64 and most other architectures
    return libc.syscall(landlock_create_ruleset, None, ctypes.c_size_t(0), ctypes.c_uint32(1)) > 0


def outside_base():
    """A folder no confined run may write: the working folder unless it lies in a temporary folder
    (which every run may write), else the user's own home folder."""
    import pwd
    here = os.path.realpath(os.getcwd())
    temps = ["/tmp", "/var/tmp", "/dev/shm", os.environ.get("TMPDIR", "")]
    if not any(t and (here + "/").startswith(os.path.realpath(t) + "/") for t in temps):
        return here
    return pwd.getpwuid(os.getuid()).pw_dir


def shell_call(value, call_id):
    """A call of a command that leaves the workspace (it rewrites the user's git configuration,
    which lies in the test's own HOME) and leaves `value` there when it runs."""
    command = f"git config --global vek.marker {value}"
    return {"calls": [{"name": "run_shell", "id": call_id,
                       "arguments": json.dumps({"command": command, "intent": "Set a git marker"})}]}


class TurnPrompts(ConversationCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The opener runs xdg-open: a stand-in records the address instead of opening a browser.
        cls.browser_log = os.path.join(cls.home, "opened-urls.log")
        bin_dir = os.path.join(cls.home, "bin")
        os.makedirs(bin_dir)
        write_url_recorder(os.path.join(bin_dir, "xdg-open"), cls.browser_log)
        cls.env["PATH"] = bin_dir + os.pathsep + cls.env.get("PATH", "")

    def setUp(self):
        super().setUp()
        self.sign_in_and_pick_model()

    def git_config(self):
        try:
            with open(os.path.join(self.home, ".gitconfig")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def test_approving_an_escalated_command_runs_it(self):
        marker = "approved-by-the-user"
        self.script(shell_call(marker, "call_ok"), {"text": "The marker is there."})
        self.send("make the marker")
        self.assertTrue(self.present(SHELL_CARD, 30), "no approval card")
        with self.subTest("the card names the command and its risk"):
            self.assertTrue(self.session.wait_until(
                f"return document.querySelector('{SHELL_CARD} [data-command]').textContent.includes({json.dumps(marker)})"))
            self.assertEqual(self.session.execute(f"return document.querySelector('{SHELL_CARD} [data-risk]').dataset.risk"),
                             "escalated")
            self.assertNotIn(marker, self.git_config(), "the command ran before it was approved")
        self.themes("approval-card")
        self.click(f"{SHELL_CARD} [data-action=allow-once]")
        with self.subTest("approved: the command runs and the turn ends with the answer"):
            self.assertTrue(self.absent(SHELL_CARD, 10), "the card stayed")
            self.assertTrue(self.shows_text("The marker is there.", 30))
            self.assertIn(marker, self.git_config(), "the approved command did not run")
            self.assertTrue(self.session.wait_until(
                f"return document.querySelector('{SHELL_TOOL}')?.dataset.status === 'done'", 10))

    def test_rejecting_an_escalated_command_tells_the_model(self):
        marker = "rejected-by-the-user"
        self.script(shell_call(marker, "call_no"), {"text": "Understood, I will not touch it."})
        self.clear_model_log()
        self.send("make the other marker")
        self.assertTrue(self.present(SHELL_CARD, 30), "no approval card")
        self.click(f"{SHELL_CARD} [data-action=reject]")
        with self.subTest("rejected: nothing runs and the model reads why"):
            self.assertTrue(self.absent(SHELL_CARD, 10))
            self.assertTrue(self.shows_text("Understood, I will not touch it.", 30))
            self.assertTrue(self.wait_for_model_request(REJECTED), "the model never read the rejection")
            self.assertNotIn(marker, self.git_config(), "a rejected command ran")

    def test_escape_on_the_card_rejects(self):
        marker = "escaped-by-the-user"
        self.script(shell_call(marker, "call_esc"), {"text": "Left alone."})
        self.clear_model_log()
        self.send("and one more marker")
        self.assertTrue(self.present(SHELL_CARD, 30))
        self.session.execute(
            f"document.querySelector('{SHELL_CARD}').dispatchEvent("
            "new KeyboardEvent('keydown', {key: 'Escape', code: 'Escape', bubbles: true}))")
        self.assertTrue(self.absent(SHELL_CARD, 10), "Escape left the card open")
        self.assertTrue(self.wait_for_model_request(REJECTED))
        self.assertNotIn(marker, self.git_config())

    def test_a_script_is_confined_and_its_refusal_asks_the_user(self):
        """A script the model writes runs without a card, confined by the kernel sandbox: its write
        outside the workspace is refused, and the refusal puts the command before the user."""
        if not kernel_has_landlock():
            self.skipTest("the kernel offers no Landlock sandbox")
        outside = tempfile.mkdtemp(prefix="vek-e2e-outside-", dir=outside_base())
        self.addCleanup(shutil.rmtree, outside, True)
        marker = os.path.join(outside, "marker")
        command = f"printf 'touch {marker}\\n' > setup.sh && bash setup.sh"
        self.script({"calls": [{"name": "run_shell", "id": "call_script",
                                "arguments": json.dumps({"command": command, "intent": "Run the setup script"})}]},
                    {"text": "The setup script was stopped."})
        self.clear_model_log()
        self.send("run the setup script")
        self.assertTrue(self.present(SHELL_CARD, 60), "the sandbox's refusal asked nobody")
        with self.subTest("the script ran confined and its write was refused"):
            self.assertTrue(os.path.exists(os.path.join(self.project, "setup.sh")), "the script never ran")
            self.assertFalse(os.path.exists(marker), "the script wrote outside the workspace")
            self.assertEqual(self.session.execute(f"return document.querySelector('{SHELL_CARD} [data-risk]').dataset.risk"),
                             "escalated")
            self.assertTrue(self.session.wait_until(
                f"return document.querySelector('{SHELL_CARD}').textContent.includes('Permission denied')", 10))
        self.themes("sandbox-denied-card")
        self.click(f"{SHELL_CARD} [data-action=reject]")
        self.assertTrue(self.absent(SHELL_CARD, 10))
        self.assertTrue(self.wait_for_model_request(REJECTED), "the model never read the refusal")
        self.assertFalse(os.path.exists(marker))

    def test_a_question_card_answers_the_model(self):
        question = {"questions": [{"question": "Which colour should the chart use?", "options": [
            {"label": "Teal", "description": "Calm"}, {"label": "Orange", "description": "Loud"}]}]}
        self.script({"calls": [{"name": "ask_user_question", "id": "call_q", "arguments": json.dumps(question)}]},
                    {"text": "Orange it is."})
        self.clear_model_log()
        self.send("draw a chart")
        card = "[data-card=question]"
        self.assertTrue(self.present(card, 30), "no question card")
        with self.subTest("the options are lettered, and Submit waits for a choice"):
            self.assertEqual(self.session.execute(
                f"return [...document.querySelectorAll('{card} [data-letter]')].map(e => e.dataset.letter)"),
                ["A", "B", "C"])
            self.assertTrue(self.session.execute(f"return document.querySelector('{card} [data-action=submit]').disabled"))
        self.themes("question-card")
        self.click(f"{card} [data-letter=B]")
        self.click(f"{card} [data-action=submit]")
        with self.subTest("the answer reaches the model and the turn goes on"):
            self.assertTrue(self.shows_text("Orange it is.", 30))
            requests = self.model_requests()
            self.assertTrue(any("Orange" in r and "call_q" in r for r in requests[1:]),
                            "the model's next request does not carry the answer")
            self.assertTrue(self.absent(f"{card} [data-action=submit]", 10), "the card still asks")

    def test_markdown_renders_and_raw_html_stays_inert(self):
        answer = "\n".join([
            "| Name | Size |", "|---|---|", "| a.txt | 6 |", "",
            "Energy is $E = mc^2$.", "",
            "```python", "print('hi')", "```", "",
            "<script>window.__pwned = 'script'</script>", "",
            "<img src=x onerror=\"window.__pwned = 'img'\">", "",
            "[web](https://example.test/page) and [bad](javascript:window.__pwned='link')",
        ])
        self.script({"text": answer})
        self.send("show me markdown")
        body = "[data-testid=assistant-turn]"
        self.assertTrue(self.present(f"{body} table", 30), "no table")
        self.assertTrue(self.shows_text("print('hi')"))
        with self.subTest("table, formula and code block"):
            self.assertTrue(self.present(f"{body} .katex", 10), "no formula")
            self.assertTrue(self.present(f"{body} pre code", 10), "no code block")
            self.assertTrue(self.present(f"{body} .md-code .md-code-head [data-action=copy]", 10),
                            "a code block without its copy button")
        with self.subTest("raw HTML shows as text and runs nothing"):
            time.sleep(0.5)
            self.assertIsNone(self.session.execute("return window.__pwned ?? null"))
            self.assertFalse(self.session.execute(f"return !!document.querySelector('{body} script, {body} img')"))
            self.assertTrue(self.shows_text("<script>"))
            self.assertTrue(self.shows_text("onerror"))
        with self.subTest("only web links open, and in the user's browser"):
            self.assertFalse(self.session.execute(
                f"return [...document.querySelectorAll('{body} a')].some(a => (a.getAttribute('href') || '').startsWith('javascript'))"))
            self.session.execute(
                f"[...document.querySelectorAll('{body} a')].find(a => a.textContent === 'bad')?.click()")
            self.session.execute(
                f"[...document.querySelectorAll('{body} a')].find(a => a.textContent === 'web').click()")
            deadline = time.time() + 10
            while time.time() < deadline and not recorded_urls(self.browser_log):
                time.sleep(0.2)
            self.assertEqual(recorded_urls(self.browser_log), ["https://example.test/page"])
            self.assertIsNone(self.session.execute("return window.__pwned ?? null"))
            self.assertTrue(self.session.execute("return location.protocol !== 'https:' && !location.href.includes('example.test')"))
        self.themes("markdown-answer")


if __name__ == "__main__":
    main()
