"""Deep links into the running application: a "vekagent:" link given to a second launch reaches
the running instance (its process then ends) and completes a browser sign-in that waits for
it; text that is not UTF-8 still arrives, replaced; a first launch with a link handles it too.
The development application against the fake backend, with a browser stand-in that records
the address it was asked to open."""
import json
import os
import subprocess
import threading
import time

from apptest import RECORD_EVENTS, main, recorded_urls, write_url_recorder
from test_sign_in_backend import ACCOUNT, APP_ID, DEV_APP, IN_FRAME, ON_LOGIN, FakeBackendCase
from webdriver import Session

WAITING = "return !!document.querySelector('[data-mode=browser-card]')"
SECOND_LAUNCH_LIMIT_S = 30


class DeepLinks(FakeBackendCase):
    app = DEV_APP

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The opener plugin runs xdg-open: a stand-in records the address instead.
        bin_dir = os.path.join(cls.home, "bin")
        os.makedirs(bin_dir)
        cls.opened_log = os.path.join(cls.home, "opened-urls")
        write_url_recorder(os.path.join(bin_dir, "xdg-open"), cls.opened_log)
        cls.env["PATH"] = bin_dir + os.pathsep + cls.env.get("PATH", "")

    def launch_again(self, *args):
        """Runs the program a second time; it must hand its arguments over and end."""
        proc = subprocess.Popen([self.app, *args], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _, err = proc.communicate(timeout=SECOND_LAUNCH_LIMIT_S)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            self.fail("the second launch did not hand over and end")
        self.assertEqual(proc.returncode, 0, err)

    def opened(self):
        return recorded_urls(self.opened_log)

    def last_handled_link(self):
        try:
            with open(os.path.join(self.home, ".local/share", APP_ID, "ui.json")) as f:
                return json.load(f).get("vek-agent.deepLink.lastHandled")
        except (FileNotFoundError, json.JSONDecodeError):
            return None

    def test_1_a_second_launch_with_a_token_link_completes_a_waiting_browser_sign_in(self):
        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        # The desktop page opens on another way of signing in; the browser way is on the password form.
        self.show_password_form()
        self.session.execute("document.getElementById('login-way-browser').click()")
        self.assertTrue(self.session.wait_until("return !!document.getElementById('login-browser-start')"))
        self.session.execute("document.getElementById('login-browser-start').click()")
        self.assertTrue(self.session.wait_until(WAITING, timeout=10))
        deadline = time.time() + 10
        while time.time() < deadline and not any("/app-auth" in u for u in self.opened()):
            time.sleep(0.1)
        self.assertTrue(any("/app-auth" in u for u in self.opened()), self.opened())

        self.launch_again(f"vekagent://auth?token={ACCOUNT['appToken']}")
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30), "the sign-in did not complete")
        self.assertIn("/user/app-token-login", self.paths_seen())

    def test_2_text_that_is_not_utf8_arrives_replaced(self):
        if not self.session:
            self.start_app()
        self.session.execute(RECORD_EVENTS)
        self.launch_again(os.fsdecode(b"vekagent://share/e2e-\xff\xfe"))
        arrived = self.session.wait_until("return window.__seen.some(e => e.event === 'deep-link')", timeout=20)
        self.assertTrue(arrived, "the deep-link event was dropped")
        links = self.session.execute("return window.__seen.filter(e => e.event === 'deep-link').map(e => e.payload)")
        self.assertEqual(links, [["vekagent://share/e2e-\ufffd\ufffd"]])

    def test_3_a_first_launch_with_a_link_handles_it(self):
        if self.session:
            self.session.close()
        link = "vekagent://share/e2e-first-launch"
        self.__class__.session = Session(self.app, [link], env=self.env)
        self.assertTrue(self.session.wait_until("return !!window.__VEK_AGENT_BOOTED__", timeout=30))
        deadline = time.time() + 10
        while time.time() < deadline and self.last_handled_link() != link:
            time.sleep(0.1)
        self.assertEqual(self.last_handled_link(), link)

    def name_owned(self):
        """True once the running instance holds the application id on the session bus."""
        done = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", f"string:{APP_ID}"],
            env=self.env, capture_output=True, text=True)
        return "boolean true" in done.stdout

    def test_4_a_link_handed_over_while_the_page_loads_is_not_lost(self):
        if self.session:
            self.session.close()
            self.__class__.session = None
        link = "vekagent://share/e2e-while-loading"
        handed = []

        def hand_over_as_soon_as_the_instance_runs():
            deadline = time.time() + SECOND_LAUNCH_LIMIT_S
            while time.time() < deadline and not self.name_owned():
                time.sleep(0.02)
            self.launch_again(link)
            handed.append(time.time())

        launcher = threading.Thread(target=hand_over_as_soon_as_the_instance_runs)
        launcher.start()
        self.__class__.session = Session(self.app, env=self.env)
        launcher.join()
        self.assertTrue(handed, "the link was not handed over")
        self.assertTrue(self.session.wait_until("return !!window.__VEK_AGENT_BOOTED__", timeout=30))
        deadline = time.time() + 10
        while time.time() < deadline and self.last_handled_link() != link:
            time.sleep(0.1)
        self.assertEqual(self.last_handled_link(), link)


if __name__ == "__main__":
    main()
