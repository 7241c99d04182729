"""The application shell end to end: the development application against the fake backend,
conversations stored in the local database listed in the session sidebar in time groups after a
restart, a click on one opening its route, and pictures of the shell in both themes at two window
sizes when the run asks for them (VEK_E2E_SCREENSHOTS)."""
import datetime
import os
import sqlite3
import time

from apptest import main
from test_sign_in_backend import ACCOUNT, APP_ID, DEV_APP, IN_FRAME, ON_LOGIN, FakeBackendCase

SIDEBAR_ROWS = "return [...document.querySelectorAll('[data-sidebar=sessions] [data-session]')].map(r => r.dataset.session)"
DAY_MS = 24 * 60 * 60 * 1000
SIZES = ((1280, 860), (900, 700))


class ShellAgainstFakeBackend(FakeBackendCase):
    app = DEV_APP

    def seed_conversations(self):
        """Writes conversations into the database the first run created, as a stored history."""
        db = os.path.join(self.home, ".config", APP_ID, "vek-agent.db")
        self.assertTrue(os.path.exists(db), "the first run created no database")
        now = int(time.time() * 1000)
        # Times in the day groups whatever the hour the suite runs at: today after local
        # midnight, yesterday at its noon.
        midnight = int(datetime.datetime.combine(datetime.date.today(), datetime.time.min).timestamp() * 1000)
        rows = [
            ("c-today", "Refactor the login flow", max(now - 60_000, midnight + 1000), None, 0),
            ("c-pinned", "Release checklist", now - 3 * DAY_MS, now - DAY_MS, 0),
            ("c-yesterday", "Why does the build take 9 minutes on CI when it used to take 3", midnight - DAY_MS // 2, None, 1),
            ("c-earlier", "Notes on the SQLite schema", now - 20 * DAY_MS, None, 0),
        ]
        with sqlite3.connect(db) as con:
            for cid, title, at, pinned, fav in rows:
                con.execute("INSERT INTO local_conversations (id, title, status, last_run_status, created_at, updated_at, "
                            "favorite, pinned_at) VALUES (?, ?, 'active', 'done', ?, ?, ?, ?)",
                            (cid, title, at, at, fav, pinned))
        return [r[0] for r in rows]

    def screenshot_sizes(self, stem):
        for width, height in SIZES:
            self.session.cmd("POST", "/window/rect", {"width": width, "height": height})
            time.sleep(0.4)
            for theme in ("light", "dark"):
                self.session.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme)
                time.sleep(0.2)
                self.screenshot(f"{stem}-{width}x{height}-{theme}")

    def test_sidebar_lists_the_stored_conversations_and_opens_one(self):
        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.sign_in(ACCOUNT["password"])
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=20))
        self.quit_app()
        self.seed_conversations()

        self.start_app()
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.session.execute("location.hash = '#/chat'")
        with self.subTest("pinned first, then by time, in groups"):
            self.assertTrue(self.session.wait_until(SIDEBAR_ROWS.replace("return", "return (") + ").length === 4", timeout=15))
            self.assertEqual(self.session.execute(SIDEBAR_ROWS), ["c-pinned", "c-today", "c-yesterday", "c-earlier"])
            groups = self.session.execute("return [...document.querySelectorAll('[data-sidebar=sessions] [data-group]')].map(g => g.dataset.group)")
            self.assertEqual(groups, ["pinned", "today", "yesterday", "earlier"])
        self.screenshot_sizes("shell-sidebar")

        with self.subTest("a click opens the conversation's route and marks its row"):
            self.session.execute("document.querySelector('[data-session=c-today] button').click()")
            self.assertTrue(self.session.wait_until("return location.hash === '#/chat/c-today'", timeout=10))
            self.assertTrue(self.session.wait_until(
                "return document.querySelector('[data-page=chatSession]')?.dataset.conversation === 'c-today'", timeout=10))
            self.assertEqual(self.session.execute("return document.querySelector('[data-sidebar=sessions] [aria-current=page]')?.dataset.session"),
                             "c-today")
        self.screenshot_sizes("shell-conversation")


if __name__ == "__main__":
    main()
