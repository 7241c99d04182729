"""The interface's start in the real application: a healthy boot under the page's policy, the
start-up watchdog's error page when a module throws, and settings that survive a restart."""
import json
import os
import re
import shutil
import tempfile
import time
import unittest

from apptest import APP, DEV_APP, main
from webdriver import Session

DATA_DIR = os.path.join(".local", "share", "com.brumsko.vekagent")
FAIL_KEY = "vek-agent.test.failStart"
HEADINGS = ("Vek Agent couldn't start", "Vek Agent 没能启动起来")
POLICY_COMPLAINTS = re.compile(r"Content Security Policy|Refused to (load|execute|apply|connect)", re.I)


class Home:
    """A private HOME with the application's data directory; sessions started in it log to a file."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vek-e2e-")
        self.log_path = os.path.join(self.path, "app-output.log")

    def env(self):
        return dict(os.environ, HOME=self.path, XDG_CONFIG_HOME=os.path.join(self.path, ".config"),
                    XDG_DATA_HOME=os.path.join(self.path, ".local/share"))

    def document(self, name):
        return os.path.join(self.path, DATA_DIR, name)

    def write_document(self, name, values):
        os.makedirs(os.path.dirname(self.document(name)), mode=0o700, exist_ok=True)
        with open(self.document(name), "w", encoding="utf-8") as f:
            json.dump(values, f)

    def start(self, app=APP):
        if getattr(self, "log", None):
            self.log.close()
        self.log = open(self.log_path, "a", encoding="utf-8")
        return Session(app, (), env=self.env(), output=self.log)

    def output(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def remove(self):
        if getattr(self, "log", None):
            self.log.close()
        shutil.rmtree(self.path, ignore_errors=True)


class HealthyBoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.session = cls.home.start()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.home.remove()

    def test_boots_under_the_policy_without_violations(self):
        self.assertTrue(self.session.wait_until("return window.__VEK_AGENT_BOOTED__ === true", timeout=30))
        self.assertTrue(self.session.execute("return window.__VEK_AGENT_BOOT_GUARD__ === true"))
        self.assertIsNone(self.session.execute("return document.getElementById('vek-boot-failure')"))
        # The shipped page carries no development strip.
        self.assertIsNone(self.session.execute("return document.getElementById('capabilities')"))
        # The style sheet applied (style-src) and the document carries the layout attribute.
        self.assertEqual(self.session.execute("return document.documentElement.getAttribute('data-layout')"), "workbench")
        self.assertEqual(self.session.execute("return getComputedStyle(document.documentElement).backgroundColor"),
                         "rgb(255, 255, 255)")
        # A chunk loaded after the start (the other language's tables) is admitted too.
        assets = os.path.join(os.environ["VEK_UI_DIST"], "assets")
        chunk = next(n for n in os.listdir(assets) if n.startswith("zh-CN-") and n.endswith(".js"))
        loaded = self.session.execute_async(
            """const [chunk, done] = arguments; const seen = [];
               document.addEventListener('securitypolicyviolation', e => seen.push(e.violatedDirective));
               import('./assets/' + chunk).then(m => Object.keys(m.default).length, e => String(e))
                 .then(n => setTimeout(() => done([n, seen]), 200));""", chunk)
        self.assertEqual(loaded, [30, []], "the tables of all 30 namespaces load without a violation")
        time.sleep(0.5)
        self.assertIsNone(POLICY_COMPLAINTS.search(self.home.output()), self.home.output()[-3000:])

    def test_store_documents_are_reachable_from_the_page(self):
        self.assertTrue(self.session.wait_until("return window.__VEK_AGENT_BOOTED__ === true", timeout=30))
        kind, body = self.session.execute_async(
            """const [done] = arguments; const key = window.__VEK_IPC__.key;
               const call = (name, args) => fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST',
                 body: JSON.stringify(args), headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': key}})
                 .then(async r => [r.headers.get('x-vek-answer'), await r.text()]);
               call('plugin:store|load', {path: 'ui.json', options: {autoSave: false}})
                 .then(([, rid]) => call('plugin:store|get', {rid: Number(rid), key: 'vek-agent.ui'})).then(done);""")
        self.assertEqual(kind, "json")
        self.assertIn(json.loads(body)[1], (True, False))


class DevelopmentStrip(unittest.TestCase):
    """A development build shows what the page learnt through the bridge at start."""

    def setUp(self):
        self.home = Home()
        self.session = self.home.start(DEV_APP)

    def tearDown(self):
        self.session.close()
        self.home.remove()

    def test_strip_shows_capabilities_version_and_environment(self):
        self.assertTrue(self.session.wait_until("return window.__VEK_AGENT_BOOTED__ === true", timeout=30))
        self.assertTrue(self.session.wait_until(
            "const c = document.getElementById('capabilities'); return !!c && c.textContent.startsWith('{')"))
        caps = json.loads(self.session.execute("return document.getElementById('capabilities').textContent"))
        self.assertEqual((caps["os"], caps["family"]), ("linux", "desktop"))
        self.assertTrue(self.session.wait_until("return document.getElementById('app-version').textContent === '1.5.1'"))
        self.assertIn(self.session.execute("return document.getElementById('env-label').textContent"), ("Local Go", "本地 Go"))


class FailingStart(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.home.write_document("ui.json", {FAIL_KEY: "throw"})
        self.session = self.home.start()
        self.started = time.time()

    def tearDown(self):
        self.session.close()
        self.home.remove()

    def test_a_module_that_throws_shows_the_error_page_after_ten_seconds(self):
        self.assertTrue(self.session.wait_until("return window.__VEK_AGENT_BOOT_GUARD__ === true", timeout=30))
        # Before the watchdog's first deadline the window is left alone.
        if time.time() - self.started < 7:
            self.assertIsNone(self.session.execute("return document.getElementById('vek-boot-failure')"))
        self.assertTrue(self.session.wait_until("return !!document.getElementById('vek-boot-failure')", timeout=40))
        self.assertGreaterEqual(time.time() - self.started, 9.5)
        page = self.session.execute(
            """const p = document.getElementById('vek-boot-failure');
               return {heading: p.querySelector('h1').textContent, errors: p.querySelector('pre').textContent,
                       buttons: [...p.querySelectorAll('button')].map(b => b.textContent), role: p.getAttribute('role'),
                       stored: localStorage.getItem('vek-agent.bootFailure'), booted: !!window.__VEK_AGENT_BOOTED__};""")
        self.assertIn(page["heading"], HEADINGS)
        self.assertIn("start-up failure requested by " + FAIL_KEY, page["errors"])
        self.assertIn(page["buttons"], (["Reload", "Copy error"], ["重新加载", "复制错误信息"]))
        self.assertEqual(page["role"], "alert")
        self.assertFalse(page["booted"])
        stored = json.loads(page["stored"])
        self.assertTrue(any(FAIL_KEY in e for e in stored["errors"]))
        # A late boot removes the page and the stored failure within a second or two.
        self.session.execute("window.__VEK_AGENT_BOOTED__ = true")
        self.assertTrue(self.session.wait_until(
            "return !document.getElementById('vek-boot-failure') && localStorage.getItem('vek-agent.bootFailure') === null",
            timeout=5))


class SettingsSurviveRestart(unittest.TestCase):
    def setUp(self):
        self.home = Home()

    def tearDown(self):
        self.home.remove()

    def test_theme_set_through_the_store_is_there_after_a_restart(self):
        first = self.home.start(DEV_APP)
        try:
            self.assertTrue(first.wait_until("return window.__VEK_AGENT_BOOTED__ === true", timeout=30))
            # The strip comes with the chunk loaded after the first frame, so it may follow the boot flag.
            self.assertTrue(first.wait_until("return !!document.getElementById('theme')", timeout=30))
            self.assertEqual(first.execute("return document.getElementById('theme').textContent"), "light")
            first.execute("document.getElementById('theme-toggle').click()")
            self.assertTrue(first.wait_until("return document.documentElement.classList.contains('dark')"))
            # The interface storage saves "ui.json" after its short debounce.
            deadline = time.time() + 10
            saved = {}
            while time.time() < deadline:
                if os.path.exists(self.home.document("ui.json")):
                    with open(self.home.document("ui.json"), encoding="utf-8") as f:
                        saved = json.load(f)
                    if "vek-agent.ui" in saved:
                        break
                time.sleep(0.1)
            self.assertEqual(json.loads(saved["vek-agent.ui"])["state"]["theme"], "dark")
            self.assertEqual(json.loads(saved["vek-agent.ui"])["version"], 11)
        finally:
            first.close()
        second = self.home.start(DEV_APP)
        try:
            self.assertTrue(second.wait_until("return window.__VEK_AGENT_BOOTED__ === true", timeout=30))
            self.assertTrue(second.wait_until("return !!document.getElementById('theme')", timeout=30))
            self.assertEqual(second.execute("return document.getElementById('theme').textContent"), "dark")
            self.assertTrue(second.execute("return document.documentElement.classList.contains('dark')"))
        finally:
            second.close()


if __name__ == "__main__":
    main()
