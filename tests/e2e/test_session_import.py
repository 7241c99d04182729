"""The session importer in the real window: a private HOME holds a Codex store and a Claude Code
store written by the test; Settings → Import finds both, imports each source's sessions, and the
sidebar shows them marked as imported. A second round offers them as already imported. A store
of 1,000 sessions is imported with visible progress. A Cursor database written by the test
brings a chat over two folders into a workspace holding both."""
import json
import os
import sqlite3

from apptest import main
from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, SCREENSHOTS, FakeBackendCase

BULK = 1000
STEP = "return document.querySelector('[data-testid=import-wizard]')?.dataset.step === '{}'"


def jsonl(rows):
    return "".join(json.dumps(r) + "\n" for r in rows)


def codex_rollout(session_id, cwd, prompt, minute=0):
    at = lambda s: f"2024-06-01T08:{minute % 60:02d}:{s:02d}Z"  # noqa: E731
    return jsonl([
        {"timestamp": at(0), "type": "session_meta", "payload": {"id": session_id, "cwd": cwd, "cli_version": "0.50.0", "timestamp": at(0)}},
        {"timestamp": at(1), "type": "turn_context", "payload": {"model": "gpt-5-codex", "cwd": cwd}},
        {"timestamp": at(2), "type": "response_item", "payload": {"type": "message", "role": "user", "content": [{"type": "input_text", "text": prompt}]}},
        {"timestamp": at(3), "type": "response_item", "payload": {"type": "function_call", "name": "shell", "call_id": "c1", "arguments": "{\"command\":\"ls\"}"}},
        {"timestamp": at(4), "type": "response_item", "payload": {"type": "function_call_output", "call_id": "c1", "output": "README.md"}},
        {"timestamp": at(9), "type": "response_item", "payload": {"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": "Answer to " + prompt}]}},
    ])


def claude_session(session_id, cwd, prompt):
    line = lambda kind, uuid, parent, content: {  # noqa: E731
        "type": kind, "uuid": uuid, "parentUuid": parent, "sessionId": session_id, "cwd": cwd, "version": "2.0.1",
        "timestamp": "2024-07-01T09:00:00Z", "message": {"role": kind, "model": "claude-x", "content": content}}
    return jsonl([line("user", "u1", None, prompt), line("assistant", "a1", "u1", [{"type": "text", "text": "It uses CMake."}])])


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def cursor_store(home, chats, workspaces):
    """Cursor's global storage database: chat records and bubbles, and the workspaces' folders."""
    path = os.path.join(home, ".config", "Cursor", "User", "globalStorage", "state.vscdb")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    try:
        db.execute("CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")
        db.execute("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB)")
        for chat in chats:
            cid = chat["composerId"]
            headers = [{"bubbleId": f"{cid}-b{i}", "type": b["type"]} for i, b in enumerate(chat["bubbles"])]
            record = {k: v for k, v in chat.items() if k != "bubbles"} | {"fullConversationHeadersOnly": headers}
            db.execute("INSERT INTO cursorDiskKV VALUES (?, ?)", (f"composerData:{cid}", json.dumps(record)))
            for i, bubble in enumerate(chat["bubbles"]):
                db.execute("INSERT INTO cursorDiskKV VALUES (?, ?)", (f"bubbleId:{cid}:{cid}-b{i}", json.dumps(bubble)))
        entries = [{"workspaceId": w, "paths": [{"uri": {"scheme": "file", "fsPath": f}} for f in folders]} for w, folders in workspaces.items()]
        db.execute("INSERT INTO ItemTable VALUES ('workspaceMetadata.entries', ?)", (json.dumps({"entries": entries}),))
        db.commit()
    finally:
        db.close()


class SessionImportInTheWindow(FakeBackendCase):
    app = DEV_APP

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.project = os.path.join(cls.home, "code", "shop")
        os.makedirs(cls.project)
        sessions = os.path.join(cls.home, ".codex", "sessions", "2024", "06", "01")
        for n, prompt in enumerate(["Add a checkout page", "Fix the cart total"]):
            sid = f"0199dddd-0000-7000-8000-00000000000{n}"
            write(os.path.join(sessions, f"rollout-2024-06-01T08-0{n}-00-{sid}.jsonl"), codex_rollout(sid, cls.project, prompt, n))
        write(os.path.join(cls.home, ".claude", "projects", "-gone", "cc-1.jsonl"),
              claude_session("cc-1", "/home/nobody/gone-project", "Explain the build script"))

    def wait(self, script, timeout=20):
        self.assertTrue(self.session.wait_until(script, timeout=timeout), script)

    def click(self, css):
        self.session.execute("document.querySelector(arguments[0]).click()", css)

    def signed_in(self):
        self.start_app()
        if not self.session.wait_until(IN_FRAME, timeout=20):
            self.wait(ON_LOGIN, 30)
            self.sign_in(ACCOUNT["password"])
            self.wait(IN_FRAME, 30)

    def open_import(self):
        self.session.execute("location.hash = '#/settings?tab=import'")
        self.wait("return !!document.querySelector('[data-section=import] [data-testid=import-open]')", 15)
        self.click("[data-testid=import-open]")
        self.wait("return document.querySelectorAll('[data-testid=import-source]').length > 0", 20)

    def pictures(self, name):
        if not SCREENSHOTS:
            return
        for dark in (False, True):
            self.session.execute("document.documentElement.classList.toggle('dark', arguments[0])", dark)
            self.screenshot(f"import-{name}-{'dark' if dark else 'light'}")
        self.session.execute("document.documentElement.classList.toggle('dark', false)")

    def import_source(self, kind, expected, name=None):
        self.click(f"[data-testid=import-source][data-kind={kind}]")
        self.wait(STEP.format("select"), 30)
        if name:
            self.pictures(f"{name}-select")
        self.assertEqual(self.session.execute("return document.querySelectorAll('[data-testid=import-candidate]').length"), expected,
                         self.session.execute("return document.querySelector('[data-testid=import-wizard]').textContent"))
        self.click("[data-testid=import-run]")
        self.wait(STEP.format("done"), 60)
        if name:
            self.pictures(f"{name}-done")
        return int(self.session.execute("return document.querySelector('[data-testid=import-done-sessions]').textContent"))

    def test_a_two_sources_are_imported_and_marked_in_the_sidebar(self):
        self.signed_in()
        self.open_import()
        self.pictures("sources")
        kinds = self.session.execute("return [...document.querySelectorAll('[data-testid=import-source]')].map(b => b.dataset.kind)")
        self.assertEqual(kinds, ["codex", "claude-code"])
        self.assertEqual(self.import_source("codex", 2, "codex"), 2)
        self.assertEqual(self.session.execute("return document.querySelector('[data-testid=import-done-workspaces]').textContent"), "1")
        self.click("[data-testid=import-another]")
        self.wait("return document.querySelectorAll('[data-testid=import-source]').length > 0", 20)
        self.assertEqual(self.import_source("claude-code", 1), 1)
        self.assertIn("Claude Code (unassigned)", self.session.execute("return document.querySelector('[data-testid=import-done]').textContent"))
        self.click("[data-testid=import-close]")
        self.wait("return !document.querySelector('[data-testid=import-wizard]')", 10)

        self.session.execute("location.hash = '#/'")
        badges = ("return [...document.querySelectorAll('[data-session]')].map(li => [li.querySelector('[data-open]').textContent,"
                  " li.querySelector('[data-badge^=\"History imported\"]')?.dataset.badge ?? ''])")
        self.wait("return document.querySelectorAll('[data-session] [data-badge^=\"History imported\"]').length === 3", 20)
        rows = dict(self.session.execute(badges))
        self.assertEqual(rows["Add a checkout page"], "History imported from Codex")
        self.assertEqual(rows["Fix the cart total"], "History imported from Codex")
        self.assertEqual(rows["Explain the build script"], "History imported from Claude Code")
        if SCREENSHOTS:
            self.screenshot("import-sidebar-light")

        # A second round offers everything as already imported.
        self.open_import()
        self.click("[data-testid=import-source][data-kind=codex]")
        self.wait(STEP.format("select"), 30)
        self.assertEqual(self.session.execute("return document.querySelector('[data-testid=import-already]').textContent"),
                         "2 already imported (skipped)")
        self.assertTrue(self.session.execute("return document.querySelector('[data-testid=import-run]').disabled"))

    def choose(self, css, value):
        self.session.execute(
            "const s = document.querySelector(arguments[0]);"
            " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[1]);"
            " s.dispatchEvent(new Event('change', {bubbles: true}));", css, value)

    def test_e_the_wizard_speaks_chinese(self):
        self.signed_in()
        self.session.execute("location.hash = '#/settings?tab=appearance'")
        self.wait("return !!document.querySelector('[data-testid=language-select]')", 15)
        self.choose("[data-testid=language-select]", "zh-CN")
        self.wait("return document.documentElement.lang === 'zh-CN'", 30)
        try:
            self.open_import()
            self.assertIn("最多", self.session.execute("return document.querySelector('[data-testid=import-wizard]').textContent"))
            self.pictures("sources-zh")
            self.click("[data-testid=import-source][data-kind=codex]")
            self.wait(STEP.format("select"), 120)
            self.pictures("select-zh")
            # The Cursor chats of the test before: one without a title of its own.
            self.click("[data-testid=import-back]")
            self.wait("return document.querySelectorAll('[data-testid=import-source]').length > 0", 20)
            self.click("[data-testid=import-source][data-kind=cursor]")
            self.wait(STEP.format("select"), 60)
            self.assertIn("（未命名会话）", self.session.execute("return document.querySelector('[data-testid=import-wizard]').textContent"))
            self.pictures("cursor-select-zh")
        finally:
            self.session.execute("location.hash = '#/settings?tab=appearance'")
            self.wait("return !!document.querySelector('[data-testid=language-select]')", 15)
            self.choose("[data-testid=language-select]", "en-US")
            self.wait("return document.documentElement.lang === 'en-US'", 30)

    def test_b_a_thousand_sessions_are_imported_with_progress(self):
        sessions = os.path.join(self.home, ".codex", "sessions", "2024", "05", "01")
        for n in range(BULK):
            sid = f"0199eeee-0000-7000-8000-{n:012d}"
            write(os.path.join(sessions, f"rollout-2024-05-01T08-00-00-{sid}.jsonl"), codex_rollout(sid, self.project, f"Bulk task {n}", n))
        self.signed_in()
        self.open_import()
        self.click("[data-testid=import-source][data-kind=codex]")
        self.wait(STEP.format("select"), 120)
        fresh = self.session.execute("return document.querySelectorAll('[data-testid=import-candidate] input:not([disabled])').length")
        self.assertGreaterEqual(fresh, BULK, self.session.execute("return document.querySelector('[data-testid=import-wizard]').textContent"))
        self.click("[data-testid=import-run]")
        # Progress shows part of the work done before the end.
        self.wait("const p = document.querySelector('[data-testid=import-progress]');"
                  f" return !!p && Number(p.dataset.done) > 0 && Number(p.dataset.done) < {BULK}", 60)
        self.pictures("running")
        self.assertIsNone(self.session.execute("return document.querySelector('[data-testid=import-x]')"))
        self.wait(STEP.format("done"), 180)
        self.assertEqual(self.session.execute("return document.querySelector('[data-testid=import-done-sessions]').textContent"), str(fresh))

    def test_d_a_cursor_chat_over_two_folders_gets_a_workspace_with_both(self):
        web = os.path.join(self.home, "code", "storefront-web")
        api = os.path.join(self.home, "code", "storefront-api")
        for folder in (web, api):
            os.makedirs(folder, exist_ok=True)
        cursor_store(self.home, [
            {"composerId": "chat-storefront", "name": "Wire the storefront API", "createdAt": 1717000000000,
             "workspaceIdentifier": {"id": "ws-storefront"}, "modelConfig": {"modelName": "claude-4-sonnet"},
             "bubbles": [
                 {"type": 1, "text": "Call the API from the storefront"},
                 {"type": 2, "thinking": {"text": "Both folders are open."}, "text": ""},
                 {"type": 2, "text": "", "toolFormerData": {"name": "read_file", "toolCallId": "t1",
                                                          "rawArgs": "{\"path\":\"web/app.ts\"}", "status": "completed"}},
                 {"type": 2, "text": "The storefront now calls the API."}]},
            {"composerId": "chat-untitled", "createdAt": 1716000000000, "workspaceIdentifier": {"id": "ws-storefront"},
             "bubbles": [{"type": 1, "text": "Rename the helpers"}, {"type": 2, "text": "Renamed."}]},
        ], {"ws-storefront": [web, api]})
        self.signed_in()
        self.open_import()
        self.assertIn("cursor", self.session.execute("return [...document.querySelectorAll('[data-testid=import-source]')].map(b => b.dataset.kind)"))
        self.click("[data-testid=import-source][data-kind=cursor]")
        self.wait(STEP.format("select"), 30)
        self.assertEqual(self.session.execute("return [...document.querySelectorAll('[data-testid=import-group] > div:first-child')].map(d => d.textContent)"),
                         ["storefront-web + storefront-api · 2 folders"])
        self.click("[data-testid=import-back]")
        self.wait("return document.querySelectorAll('[data-testid=import-source]').length > 0", 20)
        self.assertEqual(self.import_source("cursor", 2, "cursor"), 2)
        done = self.session.execute("return document.querySelector('[data-testid=import-done]').textContent")
        self.assertEqual(self.session.execute("return document.querySelector('[data-testid=import-done-workspaces]').textContent"), "1", done)
        self.assertIn("Cursor does not store tool results", done)
        self.click("[data-testid=import-close]")
        self.wait("return !document.querySelector('[data-testid=import-wizard]')", 10)
        self.session.execute("location.hash = '#/'")
        self.wait("return [...document.querySelectorAll('[data-session]')].some(li => li.textContent.includes('Wire the storefront API')"
                  " && !!li.querySelector('[data-badge=\"History imported from Cursor\"]'))", 20)


if __name__ == "__main__":
    main()
