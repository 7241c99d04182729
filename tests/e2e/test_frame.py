"""The application frame in the real web view, signed out: the title bar with its window
controls, and the application menu that a right click opens outside fields and controls."""
from apptest import AppTestCase, main

ON_LOGIN = "return location.hash === '#/login' && !!document.querySelector('[data-page=login]')"
MENU_TEXT = "const m = document.querySelector('[role=menu]'); return m ? m.textContent : null"
MENU_OPEN = "return !!document.querySelector('[role=menu]')"


class FrameSignedOut(AppTestCase):
    def right_click(self, selector):
        element = self.session.cmd("POST", "/element", {"using": "css selector", "value": selector})
        ref = next(iter(element.values()))
        origin = {"element-6066-11e4-a52e-4f735466cecf": ref}
        self.session.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": origin, "x": 0, "y": 0},
                        {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]}]})
        self.session.cmd("DELETE", "/actions")

    def test_title_bar_has_the_window_controls(self):
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        labels = self.session.execute(
            "return [...document.querySelectorAll('[data-titlebar] button')].map(b => b.getAttribute('aria-label'))")
        self.assertIn(labels, (["Minimize", "Maximize", "Close"], ["Minimize", "Restore", "Close"],
                               ["最小化", "最大化", "关闭"], ["最小化", "还原", "关闭"]))

    def right_click_at(self, x, y):
        self.session.cmd("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "origin": "viewport", "x": x, "y": y},
                        {"type": "pointerDown", "button": 2}, {"type": "pointerUp", "button": 2}]}]})
        self.session.cmd("DELETE", "/actions")

    def test_right_click_outside_controls_offers_reload(self):
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        # The page's left margin, beside the centred card: no control there.
        x, y = self.session.execute(
            "const r = document.querySelector('[data-page=login]').getBoundingClientRect();"
            " return [Math.round(r.left + 4), Math.round(r.top + r.height / 2)]")
        self.right_click_at(x, y)
        self.assertTrue(self.session.wait_until(MENU_OPEN, 10))
        self.assertIn(self.session.execute(MENU_TEXT), ("Reload interface", "重新加载界面"))
        self.session.execute("document.querySelector('[data-menu-backdrop]').click()")
        self.assertTrue(self.session.wait_until("return !document.querySelector('[role=menu]')", 10))

    def test_right_click_in_a_field_keeps_the_fields_own_menu(self):
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        # The desktop opens on the QR card; the password form holds the fields.
        self.session.execute("const b = document.getElementById('login-with-password'); if (b) b.click();")
        self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-page=login] input')", 10))
        self.right_click("[data-page=login] input")
        self.assertIsNone(self.session.execute(MENU_TEXT))


if __name__ == "__main__":
    main()
