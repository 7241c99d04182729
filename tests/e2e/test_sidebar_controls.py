"""The rail and the session sidebar in the real window against the fake backend: the rail folds
the sidebar away and out again and steps back and forward through the window's history; the
account menu shows the account's e-mail and credits, checks in once (the balance grows, the entry
goes) and signs out; a conversation moves to another workspace from its row's menu, and the
workspace sections follow the chosen order, a manual move kept in the workspaces file; a share
link says that shares do not open here yet and leads back to the chat. Pictures of the sidebar,
the account menu and the approval menu in both themes and both languages when the run asks."""
import json
import os
import tempfile
import time

from apptest import main
from conversation_case import ConversationCase
from test_sign_in_backend import CONTRACT, fake_call

WALLET = CONTRACT["wallet"]
SIDEBAR = "[data-sidebar=sessions]"
ACCOUNT_MENU = "[data-account-menu]"


class SidebarControls(ConversationCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other = tempfile.mkdtemp(prefix="vek-e2e-alpha-", dir=cls.home)
        with open(cls.app_data("workspaces-v2.json"), "w") as f:
            json.dump({"doc": {"workspaces": [
                {"id": "ws-demo", "name": "Demo", "roots": [{"path": cls.project, "addedAt": 1}], "sortIndex": 0, "createdAt": 1},
                {"id": "ws-alpha", "name": "Alpha", "roots": [{"path": cls.other, "addedAt": 1}], "sortIndex": 1, "createdAt": 2}],
                "currentId": "ws-demo"}}, f)
        fake_call("POST", CONTRACT["flows"]["scriptPath"], {"reset": True})

    def js(self, script, *args):
        return self.session.execute(script, *args)

    def open_menu(self, css):
        """Opens a menu trigger the way a keyboard does (Radix opens on Enter)."""
        self.js("document.querySelector(arguments[0]).dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))", css)

    def text_of(self, css):
        return self.js("const e = document.querySelector(arguments[0]); return e ? e.textContent : null", css)

    def sections(self):
        return self.js("return [...document.querySelectorAll('[data-sidebar=sessions] [data-workspace]')]"
                       ".map(s => s.querySelector('[data-workspace-name]').textContent)")

    def converse(self, text):
        """A new conversation in the current workspace with one answered message; its id."""
        self.new_conversation()
        self.script({"text": "Noted: " + text})
        self.send(text)
        self.assertTrue(self.shows_text("Noted: " + text, 30), "no answer")
        self.assertTrue(self.session.wait_until("return /^#\\/chat\\/(?!new)/.test(location.hash)", 20), self.hash())
        return self.js("return decodeURIComponent(location.hash.split('/')[2].split('?')[0])")

    def test_1_rail_history_and_collapse(self):
        self.sign_in_and_pick_model()
        self.js("location.hash = '#/settings'")
        self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/settings')", 10))
        self.js("location.hash = '#/chat/new'")
        self.assertTrue(self.present(SIDEBAR))
        self.click("[data-action=toggle-sidebar]")
        self.assertTrue(self.absent(SIDEBAR, 10), "the sidebar did not fold away")
        self.assertEqual(self.js("return document.querySelector('[data-action=toggle-sidebar]').getAttribute('aria-label')"),
                         "Expand sidebar")
        self.click("[data-action=toggle-sidebar]")
        self.assertTrue(self.present(SIDEBAR, 10), "the sidebar did not come back")
        self.click("[data-action=history-back]")
        self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/settings')", 10), self.hash())
        self.click("[data-action=history-forward]")
        self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat/new')", 10), self.hash())

    def test_2_move_and_order(self):
        self.sign_in_and_pick_model()
        first = self.converse("the first errand")
        self.assertTrue(self.present(f"[data-workspace=ws-demo] [data-session='{first}']"), "not listed under Demo")
        self.open_menu(f"[data-session='{first}'] [data-action=row-menu]")
        self.assertTrue(self.present("[data-menu=move]", 10))
        self.open_menu("[data-menu=move]")
        self.assertTrue(self.present("[data-move-to=ws-alpha]", 10), "Alpha is not offered")
        self.assertIsNone(self.js("return document.querySelector('[data-move-to=ws-demo]')"))
        self.press("[data-move-to=ws-alpha]")
        self.assertTrue(self.present(f"[data-workspace=ws-alpha] [data-session='{first}']"), "the conversation did not move")
        self.assertTrue(self.shows_text("Moved to Alpha", 10))

        self.converse("the second errand")
        # By recent activity (the default), Demo with the newest conversation comes first.
        self.assertTrue(self.session.wait_until("return document.querySelectorAll('[data-sidebar=sessions] [data-workspace]').length === 2", 20))
        self.assertEqual(self.sections(), ["Demo", "Alpha"])
        self.open_menu("[data-workspace=ws-demo] [data-action=workspace-menu]")
        self.assertTrue(self.present("[data-order=name]", 10))
        self.press("[data-order=name]")
        self.assertTrue(self.session.wait_until(
            "return document.querySelector('[data-sidebar=sessions] [data-workspace] [data-workspace-name]').textContent === 'Alpha'", 10))
        # By hand: Alpha goes below Demo, and the workspaces file keeps that order.
        self.open_menu("[data-workspace=ws-alpha] [data-action=workspace-menu]")
        self.assertTrue(self.present("[data-menu=move-down]", 10))
        self.press("[data-menu=move-down]")
        self.assertTrue(self.session.wait_until(
            "return document.querySelector('[data-sidebar=sessions] [data-workspace] [data-workspace-name]').textContent === 'Demo'", 10),
            self.sections())
        deadline = time.time() + 10
        order = []
        while time.time() < deadline:
            with open(self.app_data("workspaces-v2.json")) as f:
                doc = json.load(f)["doc"]
            order = [w["id"] for w in sorted(doc["workspaces"], key=lambda w: w["sortIndex"])]
            if order == ["ws-demo", "ws-alpha"]:
                break
            time.sleep(0.2)
        self.assertEqual(order, ["ws-demo", "ws-alpha"])
        self.pictures("sidebar", lambda: self.present(SIDEBAR))
        self.pictures("sidebar-workspace-menu", lambda: self.open_menu_now(
            "[data-workspace=ws-alpha] [data-action=workspace-menu]", "[data-order=manual]"))
        self.pictures("sidebar-move-menu", lambda: self.show_move_menu(first))

    def test_3_account_menu(self):
        self.sign_in_and_pick_model()
        self.open_menu("[data-action=account-menu]")
        self.assertTrue(self.present(ACCOUNT_MENU, 10), "no account menu")
        self.assertEqual(self.text_of("[data-account-email]"), CONTRACT["signIn"]["email"])
        self.assertTrue(self.session.wait_until(
            f"return document.querySelector('[data-account-credits]').textContent === '{WALLET['credits']:,} credits'", 10),
            self.text_of("[data-account-credits]"))
        self.assertEqual(self.text_of("[data-menu=check-in]"), f"Check in +{WALLET['checkinAmount']:,}")
        self.pictures("account-menu", lambda: self.open_account_menu())
        self.open_account_menu()
        self.press("[data-menu=check-in]")
        self.assertTrue(self.shows_text(f"Checked in: +{WALLET['checkinAmount']:,} credits", 10))
        self.assertEqual(len([r for r in self.requests_seen() if r["path"] == "/user/checkin"]), 1)
        self.open_account_menu()
        self.assertTrue(self.session.wait_until(
            f"return document.querySelector('[data-account-credits]').textContent === '{WALLET['credits'] + WALLET['checkinAmount']:,} credits'", 10),
            self.text_of("[data-account-credits]"))
        self.assertIsNone(self.js("return document.querySelector('[data-menu=check-in]')"), "check-in offered twice a day")

    def test_4_share_link_page(self):
        self.sign_in_and_pick_model()
        self.js("location.hash = '#/share/Ab3dE9xy'")
        self.assertTrue(self.present("[data-page=share]", 10), self.hash())
        self.assertTrue(self.shows_text("Shared links can't be opened here yet", 10))
        self.click("[data-action=back-to-chat]")
        self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat')", 10), self.hash())
        self.assertTrue(self.present(SIDEBAR, 10))

    def test_5_approval_menu_pictures(self):
        self.sign_in_and_pick_model()
        self.assertTrue(self.present("[data-testid=approval-trigger]"))
        self.pictures("approval-menu", lambda: self.open_menu_now("[data-testid=approval-trigger]", "[data-approval]"))

    def test_9_sign_out(self):
        self.sign_in_and_pick_model()
        self.open_account_menu()
        self.press("[data-menu=sign-out]")
        self.assertTrue(self.session.wait_until("return location.hash === '#/login'", 20), self.hash())
        self.assertIn("/user/logout", [r["path"] for r in self.requests_seen()])
        self.quit_app()

    def open_account_menu(self):
        if not self.js("return !!document.querySelector(arguments[0])", ACCOUNT_MENU):
            self.open_menu("[data-action=account-menu]")
        self.assertTrue(self.present(ACCOUNT_MENU, 10), "no account menu")

    def show_move_menu(self, conversation):
        if not self.js("return !!document.querySelector('[data-move-to]')"):
            self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
            self.open_menu(f"[data-session='{conversation}'] [data-action=row-menu]")
            self.present("[data-menu=move]", 10)
            self.open_menu("[data-menu=move]")
        self.present("[data-move-to]", 10)

    def open_menu_now(self, trigger, inside):
        if not self.js("return !!document.querySelector(arguments[0])", inside):
            self.assertTrue(self.present(trigger), f"no {trigger}")
            self.open_menu(trigger)
        self.present(inside, 10)

    def set_language(self, lang):
        self.js("location.hash = '#/settings?tab=appearance'")
        self.assertTrue(self.present("[data-testid=language-select]", 15))
        self.js("const s = document.querySelector('[data-testid=language-select]');"
                " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[0]);"
                " s.dispatchEvent(new Event('change', {bubbles: true}));", lang)
        self.assertTrue(self.session.wait_until(f"return document.documentElement.lang === '{lang}'", 60))

    def pictures(self, stem, show):
        """Both themes at the usual window size, in English and in Chinese, with `show` putting the
        screen in place after the language switch; the window goes back to English where it was."""
        if not os.environ.get("VEK_E2E_SCREENSHOTS"):
            return
        where = self.hash()
        for lang in ("en-US", "zh-CN"):
            if lang != "en-US":
                self.set_language(lang)
                self.js("location.hash = arguments[0]", where)
                self.assertTrue(self.present(SIDEBAR, 20))
            for theme in ("light", "dark"):
                self.js("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme)
                show()
                time.sleep(0.5)
                self.screenshot(f"{stem}-{lang}-{theme}")
        self.js("document.documentElement.classList.remove('dark')")
        self.set_language("en-US")
        self.js("location.hash = arguments[0]", where)
        self.assertTrue(self.present(SIDEBAR, 20))


if __name__ == "__main__":
    main()
