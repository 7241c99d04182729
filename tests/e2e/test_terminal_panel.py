"""The side pane's terminal, file viewer and Git section end to end, in the real window: a login
shell opened from the Terminal tab, typed into with the keyboard and fitted to the pane when it
widens; a background command of the conversation attached from the list; a file opened at a line
(short and long files) with that line scrolled into view and marked; and the Git section against a
repository the test makes (status, one file's change, the log, a commit from the panel). Pictures
of each when the run asks for them (VEK_E2E_SCREENSHOTS)."""
import base64
import json
import os
import re
import sqlite3
import subprocess
import time

from apptest import main
from conversation_case import ConversationCase
from test_sign_in_backend import APP_ID, IN_FRAME

CONVERSATION = "c-term"
GIT_ENV = dict(os.environ, GIT_AUTHOR_NAME="Tess", GIT_AUTHOR_EMAIL="t@example.test",
               GIT_COMMITTER_NAME="Tess", GIT_COMMITTER_EMAIL="t@example.test")


def git(cwd, *args):
    return subprocess.run(["git", *args], cwd=cwd, env=GIT_ENV, check=True, capture_output=True, text=True).stdout


class TerminalPanel(ConversationCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        p = cls.project
        with open(os.path.join(p, "short.py"), "w") as f:
            f.write("".join(f"print('short line {i}')\n" for i in range(1, 121)))
        with open(os.path.join(p, "long.txt"), "w") as f:
            f.write("".join(f"long line {i}\n" for i in range(1, 3001)))
        with open(os.path.join(p, "AGENTS.md"), "w") as f:
            f.write("Use tabs.\n")
        git(p, "init", "-q", "-b", "main")
        git(p, "config", "user.name", "Tess")
        git(p, "config", "user.email", "t@example.test")
        git(p, "add", "-A")
        git(p, "commit", "-qm", "First commit")
        with open(os.path.join(p, "a.txt"), "w") as f:
            f.write("a.txt changed\n")
        with open(os.path.join(p, "fresh.txt"), "w") as f:
            f.write("brand new\n")

    def setUp(self):
        super().setUp()
        if getattr(type(self), "seeded", False):
            return
        self.sign_in_and_pick_model()
        self.quit_app()
        db = os.path.join(self.home, ".config", APP_ID, "vek-agent.db")
        now = int(time.time() * 1000)
        with sqlite3.connect(db) as con:
            con.execute("INSERT INTO local_conversations (id, title, status, last_run_status, created_at, updated_at, workspace_id) "
                        "VALUES (?, 'Terminals', 'active', 'done', ?, ?, 'ws-demo')", (CONVERSATION, now, now))
            con.execute("INSERT INTO local_messages (id, conversation_id, role, content_json, status, sequence, created_at, updated_at) "
                        "VALUES ('m1', ?, 'user', ?, 'done', 0, ?, ?)", (CONVERSATION, json.dumps("Hello"), now, now))
        self.start_app()
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        type(self).seeded = True

    def open_panel(self, query):
        self.session.execute(f"location.hash = '#/chat/{CONVERSATION}?{query}'")

    def keys(self, text):
        strokes = []
        for ch in text:
            strokes += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
        self.session.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": strokes}]})
        self.session.cmd("DELETE", "/actions")

    def focus_terminal(self, run_id):
        """The widget's own input takes the keyboard, as after a click into the terminal."""
        self.assertTrue(self.present(f"[data-terminal-view='{run_id}'] textarea"))
        self.session.execute("document.querySelector(`[data-terminal-view='${arguments[0]}'] textarea`).focus()", run_id)

    def terminal_text(self, run_id):
        """The terminal's screen and scroll-back as the native terminal holds them."""
        kind, text = self.invoke("pty_attach", {"runId": run_id})
        if kind != "ok":
            return ""
        screen = base64.b64decode(json.loads(text)["snapshot"]).decode(errors="replace")
        return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", screen)

    def wait_text(self, run_id, needle, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if needle in self.terminal_text(run_id):
                return True
            time.sleep(0.2)
        return False

    def widget_title(self, run_id, title, timeout=20):
        """Whether the widget itself took the program's output: its title, set by the program."""
        return self.session.wait_until(
            f"return document.querySelector(`[data-terminal-view='{run_id}']`)?.getAttribute('data-terminal-title') === {json.dumps(title)}", timeout)

    def invoke(self, name, args=None):
        """Calls a command through the page's own bridge; answers ("ok", value) or ("err", text)."""
        return self.session.execute_async(
            """const [name, args, done] = arguments;
               fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(args),
                 headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': window.__VEK_IPC__.key}})
               .then(async r => done([r.headers.get('x-vek-answer') === 'error' ? 'err' : 'ok', await r.text()]),
                     e => done(['fetch-failed', String(e)]));""",
            name, args or {})

    def native(self, name, args):
        kind, text = self.invoke(name, args)
        self.assertEqual(kind, "ok", text)
        return json.loads(text)

    def test_1_login_shell_typing_and_resize(self):
        self.open_panel("panel=terminal")
        self.assertTrue(self.present("[data-pane-view=terminal]"), "no terminal panel")
        self.assertTrue(self.shows_text("No terminals in this session yet"))
        self.screenshot("terminal-empty")
        self.press("[data-action=new-terminal]")
        self.assertTrue(self.present("[data-terminal-tab^='term-c-term-']"), "the new shell is not listed")
        self.assertTrue(self.present("[data-terminal-view] .xterm-screen"), "no terminal widget")
        run_id = self.session.execute("return document.querySelector('[data-terminal-tab]').dataset.terminalTab")
        self.assertRegex(run_id, r"^term-c-term-[0-9a-z]+-[0-9a-z]{4}$")
        self.focus_terminal(run_id)
        time.sleep(1.0)
        self.keys("echo typed-$((6*7)); printf '\\033]0;title-%s\\007' $((6*7))\n")
        self.assertTrue(self.wait_text(run_id, "typed-42"), self.terminal_text(run_id))
        self.assertTrue(self.widget_title(run_id, "title-42"), "the widget did not take the output")
        with self.subTest("the shell runs in the workspace's directory"):
            self.keys("pwd\n")
            self.assertTrue(self.wait_text(run_id, self.project), self.terminal_text(run_id))
        self.screenshot("terminal-typed")

        with self.subTest("the terminal follows the pane's width"):
            before = self.native("pty_attach", {"runId": run_id})["cols"]
            self.press("[data-action=pane-expand]")
            deadline = time.time() + 15
            after = before
            while time.time() < deadline and after == before:
                time.sleep(0.3)
                after = self.native("pty_attach", {"runId": run_id})["cols"]
            self.assertGreater(after, before)
            self.focus_terminal(run_id)
            self.keys("tput cols\n")
            self.assertTrue(self.wait_text(run_id, f"\n{after}"), self.terminal_text(run_id))
            self.screenshot("terminal-resized")
            self.press("[data-action=pane-expand]")

        with self.subTest("kill ends the shell and closes its input"):
            self.press("[data-action=kill-terminal]")
            self.assertTrue(self.present(f"[data-terminal-bar='{run_id}'][data-terminal-state=killed]", 20))
            self.assertTrue(self.present("[data-input-closed]", 10))

    def test_2_attach_to_a_background_command(self):
        self.open_panel("panel=terminal")
        self.assertTrue(self.present("[data-pane-view=terminal]"))
        run_id = "bg-e2e-ticks"
        self.native("shell_task_spawn", {
            "runId": run_id, "command": "for i in 1 2 3 4 5; do echo tick-$i; sleep 0.4; done; read -r answer; echo got-$answer; printf '\\033]0;ticks-done\\007'",
            "workspace": self.project, "approvedRisk": "critical", "sessionId": CONVERSATION, "description": "ticks"})
        self.assertTrue(self.present(f"[data-terminal-tab='{run_id}']", 20), "the background command is not listed")
        self.click(f"[data-terminal-tab='{run_id}']")
        self.assertTrue(self.wait_text(run_id, "tick-5"), self.terminal_text(run_id))
        self.assertEqual(self.terminal_text(run_id).count("tick-3"), 1, self.terminal_text(run_id))
        self.focus_terminal(run_id)
        self.keys("yes\n")
        self.assertTrue(self.wait_text(run_id, "got-yes"), self.terminal_text(run_id))
        self.assertTrue(self.widget_title(run_id, "ticks-done"), "the widget did not take the output")
        self.assertTrue(self.present(f"[data-terminal-bar='{run_id}'][data-terminal-state=exited]", 20))
        self.assertTrue(self.shows_text("Exited · exit 0"))
        self.screenshot("terminal-attached")

    def line_in_view(self, line):
        """Whether the marked line is the one shown under the mark, inside the viewer's view."""
        return self.session.execute("""
            const mark = document.querySelector('[data-line-mark]');
            const view = document.querySelector('[data-viewer]');
            if (!mark || !view) return null;
            const m = mark.getBoundingClientRect(), v = view.getBoundingClientRect();
            const x = v.left + 60, y = m.top + m.height / 2;
            const range = document.caretRangeFromPoint(x, y);
            let text = '';
            if (range) {
              const node = range.startContainer, at = range.startOffset;
              const line = node.parentElement?.closest('.md-code-line');
              if (line) text = line.textContent;
              else {
                const all = node.textContent || '';
                const nl = String.fromCharCode(10), end = all.indexOf(nl, at);
                text = all.slice(all.lastIndexOf(nl, at - 1) + 1, end < 0 ? all.length : end);
              }
            }
            return {inView: m.top >= v.top && m.bottom <= v.bottom, mark: mark.dataset.lineMark, text};
            """)

    def test_3_file_viewer_at_a_line(self):
        for name, line, text in (("short.py", 80, "short line 80"), ("long.txt", 2500, "long line 2500")):
            with self.subTest(name):
                path = os.path.join(self.project, name)
                self.open_panel(f"panel=fileview&file={path}&line={line}")
                self.assertTrue(self.present(f"[data-pane-view=file][data-file='{path}']", 20))
                self.assertTrue(self.present(f"[data-line-mark='{line}']", 20), "the line is not marked")
                time.sleep(1.0)
                state = self.line_in_view(line)
                self.assertTrue(state and state["inView"], state)
                self.assertIn(text, state["text"], state)
                self.screenshot(f"file-at-line-{name}")

    def test_4_git_section(self):
        self.open_panel("panel=workspace")
        self.assertTrue(self.present("[data-git-panel][data-git-phase=ready]", 30), "no Git section")
        self.assertEqual(self.session.execute("return document.querySelector('[data-git-branch]').textContent"), "main")
        kinds = self.session.execute(
            "return Object.fromEntries([...document.querySelectorAll('[data-git-entry]')].map(e => [e.dataset.gitEntry, e.dataset.gitKind]))")
        self.assertEqual(kinds, {"a.txt": "modified", "fresh.txt": "untracked"})
        self.assertIn("2 uncommitted files", self.session.execute("return document.querySelector('[data-git-summary]').textContent"))
        self.press("[data-git-entry='a.txt'] button")
        self.assertTrue(self.present("[data-git-diff='a.txt']"))
        diff = self.session.execute("return document.querySelector('[data-git-diff=\"a.txt\"]').innerText")
        self.assertIn("+a.txt changed", diff)
        self.assertIn("-a.txt", diff)
        self.assertTrue(self.present("[data-git-commit]"))
        self.assertIn("First commit", self.session.execute("return document.querySelector('[data-git-log]').innerText"))
        self.screenshot("git-section")

        with self.subTest("the inspector tells what the agent reads here"):
            self.assertTrue(self.present("[data-inspector=sessions]", 30), "no inspector")
            self.assertIn("AGENTS.md", self.session.execute("return document.querySelector('[data-inspector=rules]').textContent"))
            self.assertIn("1 in all", self.session.execute("return document.querySelector('[data-inspector=sessions]').textContent"))

        with self.subTest("a bad branch name cannot be sent"):
            self.press("[data-action=git-menu]")
            self.assertTrue(self.present("[data-menu=new-branch]"))
            self.press("[data-menu=new-branch]")
            self.assertTrue(self.present("[data-git-form=branch] input"))
            self.type_into("[data-git-form=branch] input", "bad..name")
            self.assertTrue(self.session.wait_until("return document.querySelector('[data-action=create-branch]').disabled", 5))
            self.press("[data-git-form=branch] button[type=button]")

        with self.subTest("commit all from the panel"):
            self.press("[data-action=git-menu]")
            self.assertTrue(self.present("[data-menu=commit]"))
            self.press("[data-menu=commit]")
            self.assertTrue(self.present("[data-git-form=commit] textarea"))
            self.type_into("[data-git-form=commit] textarea", "Change a and add fresh")
            self.press("[data-action=commit]")
            self.assertTrue(self.session.wait_until(
                "return (document.querySelector('[data-git-summary]')?.textContent || '').includes('No uncommitted changes')", 20))
            self.assertTrue(self.session.wait_until(
                "return (document.querySelector('[data-git-log]')?.innerText || '').includes('Change a and add fresh')", 20))
            self.assertEqual(git(self.project, "log", "-1", "--pretty=%s").strip(), "Change a and add fresh")
            self.assertEqual(git(self.project, "status", "--porcelain"), "")
            self.screenshot("git-committed")


if __name__ == "__main__":
    main()
