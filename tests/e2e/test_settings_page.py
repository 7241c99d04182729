"""The settings page in the real window, signed in against the fake backend: every section
opens from the directory and from its address; appearance switches theme and font at once and
keeps them across a restart; the network section stores a proxy that the native status reports
(without its password, which the settings file on disk never holds either); About shows the
version; the language switches to Chinese and back; the account section shows the account and
signs out after its question; the notification preferences change at once, tell what became of a
test notification and are the same after a restart."""
import json
import time

from apptest import main
from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, SCREENSHOTS, FakeBackendCase, fake_call

ON_SETTINGS = "return !!document.querySelector('main[data-page=settings] [data-section]')"
PROXY_PASSWORD = "e2e-proxy-secret-41"
# The page's first font family is the one the option of that font id names.
BODY_FONT = ("return (() => {{ const first = (f) => f.split(',')[0].trim().replace(/[\"']/g, '');"
             " const o = document.querySelector('[data-testid=ui-font-select] option[value=\"{0}\"]');"
             " return !!o && first(getComputedStyle(document.body).fontFamily) === first(o.style.fontFamily); }})()")
# The font family a code element gets, checked against the family it should start with.
CODE_FONT = ("return (() => {{ const c = document.createElement('code'); document.body.append(c);"
             " const f = getComputedStyle(c).fontFamily; c.remove(); return f.startsWith('\"{0}\"'); }})()")


class SettingsInTheWindow(FakeBackendCase):
    app = DEV_APP

    def wait(self, script, timeout=20):
        self.assertTrue(self.session.wait_until(script, timeout=timeout), script)

    def click(self, css):
        self.session.execute("document.querySelector(arguments[0]).click()", css)

    def choose(self, css, value):
        self.session.execute(
            "const s = document.querySelector(arguments[0]);"
            " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, arguments[1]);"
            " s.dispatchEvent(new Event('change', {bubbles: true}));", css, value)

    def invoke(self, name, args=None):
        kind, text = self.session.execute_async(
            """const [name, args, done] = arguments;
               fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(args),
                 headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': window.__VEK_IPC__.key}})
               .then(async r => done([r.headers.get('x-vek-answer') === 'error' ? 'err' : 'ok', await r.text()]),
                     e => done(['fetch-failed', String(e)]));""",
            name, args or {})
        self.assertEqual(kind, "ok", text)
        return json.loads(text)

    def open_tab(self, tab):
        self.session.execute("location.hash = arguments[0]", f"#/settings?tab={tab}")
        self.wait(f"return document.querySelector('main[data-page=settings] [data-section]')?.dataset.section === '{tab}'", 15)

    def section_text(self):
        return self.session.execute("return document.querySelector('main[data-page=settings] [data-section]').textContent")

    def signed_in_settings(self):
        self.start_app()
        if not self.session.wait_until(IN_FRAME, timeout=20):
            self.wait(ON_LOGIN, 30)
            self.sign_in(ACCOUNT["password"])
            self.wait(IN_FRAME, 30)
        self.session.execute("location.hash = '#/settings'")
        self.wait(ON_SETTINGS, 15)

    def pictures(self, name):
        if not SCREENSHOTS:
            return
        # Frames keep coming while the pictures are taken (a still page draws none).
        self.session.execute(
            "if (!window.__tick) { const d = document.createElement('div');"
            " d.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;opacity:0.02;pointer-events:none';"
            " document.body.appendChild(d); window.__tick = setInterval(() => { d.style.left = d.style.left === '0px' ? '1px' : '0px'; }, 40); }")
        for dark in (False, True):
            self.session.execute("document.documentElement.classList.toggle('dark', arguments[0])", dark)
            self.screenshot(f"settings-{name}-{'dark' if dark else 'light'}")
        self.session.execute("document.documentElement.classList.toggle('dark', false); clearInterval(window.__tick); window.__tick = 0")

    def test_a_every_section_opens_from_the_list_and_from_its_address(self):
        self.signed_in_settings()
        tabs = self.session.execute("return [...document.querySelectorAll('[data-tab]')].map(b => b.dataset.tab)")
        self.assertEqual(tabs, ["account", "connections", "workspaces", "appearance", "chat", "notifications", "system",
                                "runtime", "models", "gateways", "usage", "share", "import", "lsp", "network", "about"])
        for tab in tabs:
            self.click(f"[data-tab={tab}]")
            self.wait(f"return document.querySelector('[data-section]')?.dataset.section === '{tab}'"
                      f" && location.hash.includes('tab={tab}')", 10)
        for tab in reversed(tabs):
            self.open_tab(tab)
            self.assertEqual(self.session.execute("return document.querySelector('[data-tab][aria-current=page]').dataset.tab"), tab)
            self.pictures(tab)

    def test_b_appearance_applies_theme_and_font_at_once_and_keeps_them_after_a_restart(self):
        self.signed_in_settings()
        self.open_tab("appearance")
        self.click("[data-testid=theme-mode] [data-value=dark]")
        self.wait("return document.documentElement.classList.contains('dark')", 5)
        # A code font applies to code at once; an interface font the system has applies to the page.
        self.choose("[data-testid=code-font-select]", "fira-code")
        self.wait(CODE_FONT.format("Fira Code"), 5)
        ui_font = self.session.execute(
            "return [...document.querySelectorAll('[data-testid=ui-font-select] option')].map(o => o.value).find(v => v !== 'system') ?? null")
        if ui_font:
            self.choose("[data-testid=ui-font-select]", ui_font)
            self.wait(BODY_FONT.format(ui_font), 5)
        self.click("[data-brand-option=teal]")
        self.wait("return document.documentElement.dataset.brand === 'teal'", 5)
        self.pictures("appearance-changed")
        time.sleep(1)  # the interface document is written shortly after a change
        self.signed_in_settings()
        self.open_tab("appearance")
        self.assertTrue(self.session.execute("return document.documentElement.classList.contains('dark')"))
        self.assertTrue(self.session.execute(CODE_FONT.format("Fira Code")))
        self.assertEqual(self.session.execute("return document.querySelector('[data-testid=code-font-select]').value"), "fira-code")
        if ui_font:
            self.assertEqual(self.session.execute("return document.querySelector('[data-testid=ui-font-select]').value"), ui_font)
            self.assertTrue(self.session.execute(BODY_FONT.format(ui_font)))
        self.click("[data-testid=theme-mode] [data-value=light]")
        self.choose("[data-testid=ui-font-select]", "system")
        self.choose("[data-testid=code-font-select]", "jetbrains-mono")
        self.click("[data-brand-option=indigo]")
        self.wait("return !document.documentElement.classList.contains('dark')"
                  " && !document.documentElement.style.getPropertyValue('--ui-font')", 5)
        self.wait(CODE_FONT.format("JetBrains Mono"), 5)
        time.sleep(1)

    def test_c_the_network_section_stores_a_proxy_that_the_native_status_reports(self):
        self.signed_in_settings()
        self.open_tab("network")
        self.type_into("[data-testid=proxy-input]", "ftp://127.0.0.1:21")
        self.click("[data-testid=proxy-save]")
        self.wait("return !!document.querySelector('[data-testid=proxy-error]')", 5)
        self.assertEqual(self.invoke("net_proxy_status")["overrideUrl"], None)
        self.type_into("[data-testid=proxy-input]", f"http://alice:{PROXY_PASSWORD}@127.0.0.1:8899")
        self.click("[data-testid=proxy-save]")
        self.wait("return !!document.querySelector('[data-testid=proxy-saved]')", 10)
        status = self.invoke("net_proxy_status")
        self.assertEqual(status["source"], "override")
        self.assertIn("127.0.0.1:8899", status["effective"])
        self.assertNotIn(PROXY_PASSWORD, json.dumps(status))
        self.assertEqual(self.session.execute("return document.querySelector('[data-testid=proxy-effective]').textContent"),
                         status["effective"])
        self.assertNotIn(PROXY_PASSWORD, self.session.execute("return document.body.innerHTML"))
        # The settings file keeps the address without its password; the keyring holds that.
        self.assertEqual(self.stored_proxy(), "http://alice@127.0.0.1:8899")
        self.pictures("network-with-proxy")
        self.click("[data-testid=proxy-clear]")
        self.wait("return !document.querySelector('[data-testid=proxy-clear]')", 10)
        self.assertIsNone(self.invoke("net_proxy_status")["overrideUrl"])
        self.assertIsNone(self.stored_proxy())

    def stored_proxy(self):
        """The proxy override in the settings file on disk, which must never hold the password."""
        with open(self.app_data("ui.json")) as f:
            text = f.read()
        self.assertNotIn(PROXY_PASSWORD, text)
        return json.loads(json.loads(text)["vek-agent.ui"])["state"].get("proxyOverride")

    def test_d_about_shows_the_version(self):
        self.signed_in_settings()
        self.open_tab("about")
        version = self.invoke("plugin:app|version")
        self.wait(f"return document.querySelector('[data-testid=app-version]').textContent === {json.dumps(version)}", 10)
        self.assertRegex(version, r"^\d+\.\d+")

    def test_e_the_language_switches_to_chinese_and_back(self):
        self.signed_in_settings()
        self.open_tab("appearance")
        self.choose("[data-testid=language-select]", "zh-CN")
        self.wait("return document.documentElement.lang === 'zh-CN'"
                  " && document.querySelector('[data-tab=appearance]')?.textContent === '外观'", 30)
        self.assertIn("语言", self.section_text())
        self.pictures("appearance-zh")
        self.choose("[data-testid=language-select]", "en-US")
        self.wait("return document.documentElement.lang === 'en-US'"
                  " && document.querySelector('[data-tab=appearance]')?.textContent === 'Appearance'", 30)
        self.assertIn("Language", self.section_text())

    def queue(self, method, path, *datas):
        fake_call("POST", "/__answers", {"method": method, "path": path,
                                         "answers": [{"status": 200, "answer": {"code": 0, "msg": "", "data": d, "sn": "sn-e2e"}} for d in datas]})

    def test_e2_the_signed_in_devices_and_the_starter_tasks(self):
        self.signed_in_settings()
        now = int(time.time())
        logins = [
            {"sid": "here", "device_name": "Workstation", "client": "Vek Agent", "platform": "linux", "app_version": "1.5.1",
             "last_active_at": now - 20, "created_at": now - 86400 * 3, "ip": "127.0.0.1", "method": "password", "current": True},
            {"sid": "phone", "device_name": "Pixel 9", "client": "Vek Agent", "platform": "android", "app_version": "1.5.0",
             "last_active_at": now - 600, "last_ip": "10.0.0.8", "last_region": "Lyon", "created_at": now - 86400, "method": "app_token"},
        ]
        self.queue("GET", "/user/logins", {"items": logins}, {"items": logins[:1]})
        self.queue("POST", "/user/logins/revoke", None)
        self.open_tab("account")
        self.click("[data-testid=open-devices]")
        self.wait("return !!document.querySelector('[data-sid=phone]')", 10)
        phone = self.session.execute("return document.querySelector('[data-sid=phone]').textContent")
        self.assertIn("Pixel 9 (Vek Agent · android)", phone)
        self.assertIn("Last active 10 min ago · 10.0.0.8 · Lyon", phone)
        self.assertIn("QR code / web authorization", phone)
        self.pictures("devices-dialog")
        self.click("[data-sid=phone] [data-testid=device-sign-out]")
        self.wait("return !!document.querySelector('[data-testid=device-confirm]')", 5)
        self.assertNotIn("/user/logins/revoke", self.paths_seen())
        self.click("[data-testid=device-confirm-ok]")
        self.wait("return !document.querySelector('[data-sid=phone]') && !!document.querySelector('[data-sid=here]')", 10)
        revoke = self.wait_for_request("/user/logins/revoke")
        self.assertIn("phone", json.dumps(revoke))
        self.session.execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        self.wait("return !document.querySelector('[data-testid=devices-dialog]')", 5)

        tasks = {"tasks": [
            {"key": "login", "stage": "start", "status": "claimed", "settle": "settled", "reward": 100},
            {"key": "first_chat", "stage": "start", "status": "done", "reward": 200},
            {"key": "first_tool", "stage": "start", "status": "todo", "reward": 300},
        ]}
        self.queue("GET", "/user/vek-agent/tasks", tasks, tasks, tasks)
        self.open_tab("usage")
        self.wait("return !!document.querySelector('[data-testid=starter-tasks] [data-task=first_chat]')", 10)
        self.pictures("usage-starter-tasks")

    def resize(self, width, height):
        self.session.cmd("POST", "/window/rect", {"width": width, "height": height})
        self.wait(f"return window.innerWidth === {width}", 10)

    def test_e3_notification_preferences_apply_at_once_and_survive_a_restart(self):
        self.signed_in_settings()
        self.open_tab("notifications")
        self.click("[data-testid=sound-switch]")
        self.click("[data-testid=quiet-switch]")
        self.wait("return !!document.querySelector('[data-testid=quiet-start]')", 5)
        self.click("[data-testid=system-mode-choice] [data-value=always]")
        if SCREENSHOTS:
            for width, height in ((1280, 860), (900, 700), (460, 800)):
                self.resize(width, height)
                self.open_tab("notifications")
                self.pictures(f"notifications-{width}x{height}")
            self.resize(1280, 860)
        self.click("[data-testid=test-notification]")
        self.wait("return document.querySelector('[data-testid=test-outcome]')?.textContent"
                  " === 'Shown as a system notification without sound (quiet hours)'"
                  " || document.querySelector('[data-testid=test-outcome]')?.textContent"
                  " === 'Shown as a system notification without sound (sound is off)'", 5)
        self.session.execute("document.querySelector('[data-testid=notify-test]').scrollIntoView()")
        self.pictures("notifications-test")
        time.sleep(1)  # the interface document is written shortly after a change
        self.signed_in_settings()
        self.open_tab("notifications")
        self.wait("return document.querySelector('[data-testid=sound-switch]').getAttribute('aria-checked') === 'false'"
                  " && document.querySelector('[data-testid=quiet-switch]').getAttribute('aria-checked') === 'true'"
                  " && document.querySelector('[data-testid=system-mode-choice] [data-value=always]').getAttribute('aria-checked') === 'true'", 10)
        with open(self.app_data("ui.json")) as f:
            stored = json.loads(json.loads(f.read())["vek-agent.notificationPrefs"])
        self.assertEqual((stored["sound"], stored["quietHours"]["enabled"], stored["systemMode"]), (False, True, "always"))
        self.click("[data-testid=sound-switch]")
        self.click("[data-testid=quiet-switch]")
        self.click("[data-testid=system-mode-choice] [data-value=when-away]")
        time.sleep(1)

    def test_f_the_account_section_shows_the_account_and_signs_out_after_its_question(self):
        self.signed_in_settings()
        self.open_tab("account")
        self.assertEqual(self.session.execute("return document.querySelector('[data-testid=account-email]').textContent"),
                         ACCOUNT["email"])
        self.click("[data-testid=sign-out]")
        self.wait("return !!document.querySelector('[data-testid=sign-out-confirm]')", 5)
        self.pictures("sign-out-confirm")
        self.click("[data-testid=sign-out-confirm-cancel]")
        self.wait("return !document.querySelector('[data-testid=sign-out-confirm]')", 5)
        self.assertIn("/user/info", self.paths_seen())
        self.assertNotIn("/user/logout", self.paths_seen())
        self.click("[data-testid=sign-out]")
        self.wait("return !!document.querySelector('[data-testid=sign-out-confirm-ok]')", 5)
        self.click("[data-testid=sign-out-confirm-ok]")
        self.wait(ON_LOGIN, 20)
        self.assertIn("/user/logout", self.paths_seen())


if __name__ == "__main__":
    main()
