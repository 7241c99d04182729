"""Sign-in while the backend is away, end to end in the real window with the fake backend
stopped and started again. A signed-in profile restarted with the backend down shows the frame
with its cached account and keeps its disk cache; once the backend is back, a retry signs in
without anything on screen changing. A start without a cached account lands on the sign-in
page, and the retry's sign-in then leaves it for the frame without a click."""
import json
import os
import time

from apptest import main
import test_sign_in_backend as signin

ACCOUNT = signin.ACCOUNT
IN_FRAME = signin.IN_FRAME
ON_LOGIN = signin.ON_LOGIN
# The first retry of a start-up that could not reach the backend waits 30 s.
RETRY_WITHIN_S = 60

# Notes every sign-in page and splash the window shows from now on.
WATCH_SCREENS = """
window.__screensSeen = [];
const note = () => {
  const page = document.querySelector('[data-page]');
  const name = page && page.getAttribute('data-page');
  if ((name === 'login' || name === 'splash') && !window.__screensSeen.includes(name)) window.__screensSeen.push(name);
};
new MutationObserver(note).observe(document.body, {subtree: true, childList: true, attributes: true});
note();
"""

# What shows a horizontal scrollbar: the page wider than the window, or a box of the context
# panel that scrolls sideways and is wider inside than out.
SIDEWAYS_SCROLLBARS = """
const page = document.scrollingElement;
const boxes = [...document.querySelectorAll('[data-context-panel], [data-context-panel] *')].filter(el => {
  const x = getComputedStyle(el).overflowX;
  return (x === 'auto' || x === 'scroll') && el.scrollWidth > el.clientWidth;
});
return {page: page.scrollWidth > page.clientWidth, panel: boxes.map(el => el.className)};
"""
# A fresh start opens the home route; both it and the chats are the chat screen in the frame.
HOME = ("#/", "#/chat")


class SignInWhileTheBackendIsAway(signin.FakeBackendCase):
    app = signin.DEV_APP

    def config_cache(self):
        """The entries of the disk cache ("config-cache.json" of the key-value store)."""
        path = self.app_data("config-cache.json")
        if not os.path.exists(path):
            return {}
        with open(path) as f:
            return json.load(f).get("doc", {}).get("entries", {})

    def wait_for_cached_account(self, timeout=15, settled_s=2.0):
        # The account is saved first and what is read after sign-in (model groups and the like) a
        # moment later: the cache counts once it holds the account and has stopped changing.
        deadline = time.monotonic() + timeout
        last, since = None, time.monotonic()
        while time.monotonic() < deadline:
            entries = self.config_cache()
            if entries != last:
                last, since = entries, time.monotonic()
            elif (entries.get("userInfo", {}).get("data", {}).get("id") == ACCOUNT["user"]["id"]
                  and time.monotonic() - since >= settled_s):
                return entries
            time.sleep(0.2)
        self.fail(f"no cached account in {self.config_cache()}")

    def wait_for_refresh_sign_in(self):
        deadline = time.monotonic() + RETRY_WITHIN_S
        while time.monotonic() < deadline:
            if "/user/app-refresh-login" in self.paths_seen():
                return
            time.sleep(0.5)
        self.fail("no retry reached the backend")

    def test_backend_down_at_start_then_back(self):
        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.sign_in(ACCOUNT["password"])
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=15))
        kept = self.wait_for_cached_account()

        with self.subTest("the context panel shows no horizontal scrollbar"):
            self.assertTrue(self.session.execute("return !!document.querySelector('[data-context-panel]')"))
            self.assertEqual(self.session.execute(SIDEWAYS_SCROLLBARS), {"page": False, "panel": []})
            self.screenshot("frame-context-panel")

        with self.subTest("a signed-in restart with the backend down shows the frame with the cached account"):
            self.quit_app()
            self.stop_backend()
            self.start_app()
            self.session.execute(WATCH_SCREENS)
            self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
            # A slow start may show the boot splash before the frame; never the sign-in page.
            self.assertNotIn("login", self.session.execute("return window.__screensSeen"))
            self.session.execute("window.__screensSeen = []")
            # Long enough for the failed start-up to have ended and any clean-up to be written.
            time.sleep(3)
            self.assertTrue(self.session.execute(IN_FRAME), self.hash())
            self.assertIn(self.hash(), HOME)
            self.assertEqual(self.session.execute("return window.__screensSeen"), [])
            self.assertEqual(self.config_cache(), kept)
            self.screenshot("offline-frame")

        with self.subTest("the backend comes back: the next retry signs in quietly"):
            self.start_backend()
            self.wait_for_refresh_sign_in()
            self.assertTrue(self.session.wait_until(IN_FRAME, timeout=10))
            self.assertIn(self.hash(), HOME)
            seen = self.requests_seen()
            refreshes = [r for r in seen if r["path"] == "/user/app-refresh-login"]
            self.assertEqual(len(refreshes), 1)
            self.assertEqual(json.loads(refreshes[0]["body"]), {"refresh_token": ACCOUNT["refreshToken"]})
            self.assertNotIn("/user/login", [r["path"] for r in seen])
            self.assertEqual(self.session.execute("return window.__screensSeen"), [])
            self.assertEqual(self.wait_for_cached_account()["userInfo"]["data"]["id"], ACCOUNT["user"]["id"])

        with self.subTest("a start without the cached account lands on the sign-in page and leaves it once signed in"):
            self.quit_app()
            self.stop_backend()
            os.remove(self.app_data("config-cache.json"))
            self.start_app()
            self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30), self.hash())
            self.screenshot("offline-sign-in-page")
            self.start_backend()
            self.wait_for_refresh_sign_in()
            self.assertTrue(self.session.wait_until(IN_FRAME, timeout=10), self.hash())
            self.assertEqual(self.hash(), "#/chat")
            self.screenshot("retry-signed-in")


if __name__ == "__main__":
    main()
