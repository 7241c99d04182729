"""Model gateways in the real window, signed in against the fake backend: a user adds a gateway
(a loopback relay panel that demands its key) in Settings, the connection runs, the gateway's
models and key hint show, its model is picked in the task models dialog and its price label
shows there. The key reaches the gateway, and never the page, the files of the HOME or the
application's output."""
import json
import os
import subprocess
import sys
import urllib.request

from apptest import main, stop_processes
from webdriver import Session
from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, FakeBackendCase

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_MODEL = os.path.join(HERE, "..", "fixtures", "fake_model", "server.py")
KEY = "sk-e2e-gateway-key-5d8e0b7a41"
PROXY_PASSWORD = "e2e-proxy-pass-93c1"
ON_SETTINGS = "return !!document.querySelector('main[data-page=settings] [data-section=gateways]')"
CARD = "[data-gateway-id='127-0-0-1']"


def model_call(origin, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(origin + path, data=data, method=method)
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b"null")


class GatewaysInTheWindow(FakeBackendCase):
    app = DEV_APP

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.model = subprocess.Popen([sys.executable, FAKE_MODEL, "--port", "0"], stdout=subprocess.PIPE, text=True)
        cls.origin = "http://127.0.0.1:" + cls.model.stdout.readline().split()[1]
        model_call(cls.origin, "POST", "/__config", {
            "key": KEY,
            "status": {"version": "v0.9.1", "system_name": "Home Relay", "HeaderNavModules": "{}", "quota_per_unit": 500000},
            "pricing": [{"model_name": "fake-chat", "quota_type": 0, "model_ratio": 1.5, "completion_ratio": 4}],
        })
        # The application's own output, to look for the key in.
        cls.app_output = os.path.join(cls.home, "app-output.log")

    @classmethod
    def tearDownClass(cls):
        stop_processes((cls.model,))
        if getattr(cls, "output", None):
            cls.output.close()
        cls.model.stdout.close()
        super().tearDownClass()

    @classmethod
    def start_app(cls):
        cls.quit_app()
        cls.output = open(cls.app_output, "ab")
        cls.session = Session(cls.app, env=cls.env, output=cls.output)
        assert cls.session.wait_until("return !!window.__VEK_AGENT_BOOTED__", timeout=30), "interface did not boot"

    def click(self, css):
        self.session.execute("document.querySelector(arguments[0]).click()", css)

    def wait(self, script, timeout=20):
        self.assertTrue(self.session.wait_until(script, timeout=timeout), script)

    def set_size(self, width, height):
        try:
            self.session.cmd("POST", "/window/rect", {"width": width, "height": height})
        except Exception as e:  # noqa: BLE001 - pictures only
            print(f"window size not set: {e}", file=sys.stderr)

    def set_dark(self, dark):
        self.session.execute("document.documentElement.classList.toggle('dark', arguments[0])", dark)

    def pictures(self, name, sizes=((1280, 860), (900, 700))):
        # The driver's picture waits for the next drawn frame, which a still page never draws: a
        # dot of the test's own keeps frames coming while the pictures are taken.
        self.session.execute(
            "if (!window.__tick) { const d = document.createElement('div');"
            " d.style.cssText = 'position:fixed;left:0;bottom:0;width:1px;height:1px;opacity:0.02;pointer-events:none';"
            " document.body.appendChild(d); window.__tick = setInterval(() => { d.style.left = d.style.left === '0px' ? '1px' : '0px'; }, 40); }")
        for (w, h) in sizes:
            self.set_size(w, h)
            for dark in (False, True):
                self.set_dark(dark)
                self.screenshot(f"{name}-{w}x{h}-{'dark' if dark else 'light'}")
        self.set_dark(False)
        self.set_size(1280, 860)
        self.session.execute("clearInterval(window.__tick); window.__tick = 0")

    def test_a_user_adds_a_gateway_picks_its_model_and_sees_the_price(self):
        self.start_app()
        self.wait(ON_LOGIN, 30)
        self.sign_in(ACCOUNT["password"])
        self.wait(IN_FRAME, 30)
        self.session.execute("location.hash = '#/settings?tab=gateways'")
        self.wait(ON_SETTINGS, 15)
        self.wait("return !!document.querySelector('[data-testid=gw-empty]')", 15)

        self.click("[data-testid=gw-add-open]")
        self.wait("return !!document.querySelector('[data-testid=gw-add]')", 10)
        self.type_into("[data-testid=gw-base-url]", self.origin)
        self.type_into("[data-testid=gw-key]", KEY)
        self.screenshot("gateways-add")
        self.click("[data-testid=gw-connect]")
        self.wait(f"return !document.querySelector('[data-testid=gw-add]') && !!document.querySelector(\"{CARD}\")", 60)

        card = self.session.execute(f"return document.querySelector(\"{CARD}\").textContent")
        self.assertIn("Home Relay", card)
        self.assertIn("newapi", card)
        self.assertIn("Key sk-…7a41", card)
        self.assertIn("4 models", card)
        # The probe of the recommended models runs and ends.
        self.wait(f"return !document.querySelector(\"{CARD} [data-testid=gw-probe-progress]\")", 60)
        self.session.execute(f"document.querySelector(\"{CARD} details\").open = true")
        price = self.session.execute(f"return document.querySelector(\"{CARD} [data-model=fake-chat] [data-testid=price-label]\").textContent")
        self.assertEqual(price, "↑$3 ↓$12 /1M")
        self.pictures("gateways")

        # A price set by hand replaces the published one, here and in the task models dialog.
        self.click(f"{CARD} [data-model=fake-chat] [data-testid=gw-price-edit]")
        self.wait(f"return !!document.querySelector(\"{CARD} [data-testid=gw-price-editor]\")", 10)
        self.type_into("[data-testid=gw-price-input]", "2")
        self.type_into("[data-testid=gw-price-output]", "8")
        self.pictures("gateways-price-editor")
        self.click("[data-testid=gw-price-save]")
        self.wait(f"return !document.querySelector('[data-testid=gw-price-editor]')"
                  f" && document.querySelector(\"{CARD} [data-model=fake-chat] [data-testid=price-label]\").textContent === '↑$2 ↓$8 /1M'", 10)
        self.assertTrue(self.session.execute(f"return !!document.querySelector(\"{CARD} [data-model=fake-chat] [data-testid=gw-price-manual]\")"))
        self.pictures("gateways-manual-price")

        # The task models dialog offers the gateway's group; its model is picked with its price.
        self.click("[data-testid=task-models-open]")
        self.wait("return !!document.querySelector('[data-testid=task-models]')", 10)
        self.click("[data-row=explore] .tm-row-head")
        self.click("[data-row=explore] [data-testid=tm-manual]")
        self.wait("return !!document.querySelector(\"[data-row=explore] [data-group='gw:127-0-0-1']\")", 10)
        self.click("[data-row=explore] [data-group='gw:127-0-0-1']")
        self.wait("return !!document.querySelector('[data-row=explore] [data-testid=tm-models] [data-model=fake-chat]')", 10)
        self.click("[data-row=explore] [data-testid=tm-models] [data-model=fake-chat]")
        self.wait("return document.querySelector('[data-row=explore] [data-testid=tm-summary]').textContent === 'fake-chat · Home Relay'", 10)
        label = self.session.execute(
            "const b = document.querySelector('[data-row=explore] [data-testid=tm-models] [data-model=fake-chat]');"
            " const l = b.querySelector('[data-testid=price-label]');"
            " return [b.classList.contains('chosen'), l.textContent, l.title]")
        self.assertEqual(label[0], True)
        self.assertEqual(label[1], "↑$2 ↓$8 /1M")
        self.assertIn("Upstream pricing · USD quota per 1M tokens", label[2])
        self.assertIn("Input: $2", label[2])
        self.pictures("task-models")

        # In a phone-wide window the dialog takes its phone form.
        self.set_size(420, 860)
        self.wait("return document.querySelector('[data-testid=task-models]').dataset.layout === 'phone'", 10)
        self.assertEqual(self.session.execute("return document.querySelector('[data-row=explore] [data-testid=tm-summary]').textContent"), "fake-chat")
        self.pictures("task-models-phone", sizes=((420, 860),))
        self.click("[data-row=explore] .tm-row-head")
        self.pictures("task-models-phone-collapsed", sizes=((420, 860),))
        self.set_size(1280, 860)
        self.wait("return document.querySelector('[data-testid=task-models]').dataset.layout === 'desktop'", 10)
        self.click("[data-testid=tm-close]")

        # A custom proxy's password goes to the keyring: the edit form shows the address without
        # it and says it is kept; gateways.json never holds it.
        self.click(f"{CARD} [data-testid=gw-edit-open]")
        self.wait("return !!document.querySelector('[data-testid=gw-edit]')", 10)
        self.session.execute(
            "const s = document.querySelector('[data-testid=gw-edit] [data-testid=gw-proxy]');"
            " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'custom');"
            " s.dispatchEvent(new Event('change', {bubbles: true}))")
        self.wait("return !!document.querySelector('[data-testid=gw-edit] [data-testid=gw-proxy-url]')", 10)
        self.type_into("[data-testid=gw-edit] [data-testid=gw-proxy-url]", "http://alice:" + PROXY_PASSWORD + "@127.0.0.1:9")
        self.click("[data-testid=gw-edit] button[type=submit]")
        self.wait("return !document.querySelector('[data-testid=gw-edit]')", 10)
        self.click(f"{CARD} [data-testid=gw-edit-open]")
        self.wait("return !!document.querySelector('[data-testid=gw-edit] [data-testid=gw-proxy-password-kept]')", 10)
        self.assertEqual(self.session.execute("return document.querySelector('[data-testid=gw-edit] [data-testid=gw-proxy-url]').value"),
                         "http://alice@127.0.0.1:9")
        self.pictures("gateways-edit-proxy")
        self.click("[data-testid=gw-edit] button[type=button]")

        # The gateway saw the key; the page, the files and the output never held it.
        seen = model_call(self.origin, "GET", "/__log")
        listing = [r for r in seen if r["path"] == "/v1/models"]
        self.assertTrue(listing)
        self.assertEqual(listing[0]["headers"].get("authorization"), "Bearer " + KEY)
        self.assertTrue(all("authorization" not in r["headers"] for r in seen if r["path"].startswith("/api/")))
        page = self.session.execute(
            "return document.documentElement.outerHTML + JSON.stringify(Object.assign({}, localStorage))"
            " + [...document.querySelectorAll('input')].map(i => i.value).join(' ')")
        self.assertNotIn(KEY, page)
        self.assertNotIn(PROXY_PASSWORD, page)
        holding = []
        for root, _dirs, files in os.walk(self.home):
            for name in files:
                path = os.path.join(root, name)
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                        if KEY.encode() in data or PROXY_PASSWORD.encode() in data:
                            holding.append(path)
                except OSError:
                    pass
        self.assertEqual(holding, [])
        stored = os.path.join(self.app_data(), "gateways.json")
        self.assertTrue(os.path.exists(stored), stored)
        with open(stored) as f:
            gateways = json.load(f)["gateways"]
        self.assertEqual([g["id"] for g in gateways], ["127-0-0-1"])
        self.assertEqual(gateways[0]["proxy"], {"mode": "custom", "url": "http://alice@127.0.0.1:9"})


if __name__ == "__main__":
    main()
