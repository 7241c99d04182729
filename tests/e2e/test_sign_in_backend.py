"""Sign-in end to end: the development application against the fake backend on the loopback
origin. Password sign-in sends only the digest and reaches the frame, a wrong password shows
its text, a restart signs in again with the stored refresh token, and the route redirects of
the signed-in pages replace their history entry. A secret store that refuses to keep the
sign-in still signs in, for this run only, and says so. The shipped application, on the same
HOME, keeps its production backend."""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from apptest import main, port_free, stop_processes
from webdriver import Session

DEV_APP = os.environ.get("VEK_AGENT_DEV_BIN", "")
SHIPPED_APP = os.environ.get("VEK_AGENT_BIN", "")
HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "fixtures", "fake_backend", "server.py")
CONTRACT = json.load(open(os.path.join(HERE, "..", "fixtures", "fake_backend", "contract.json")))
ACCOUNT = CONTRACT["signIn"]
PORT = 7001
APP_ID = "com.brumsko.vekagent"

ON_LOGIN = "return location.hash === '#/login' && !!document.querySelector('[data-page=login]')"
IN_FRAME = "return !!document.querySelector('[data-frame]')"
# Where screenshots of the screens go when a run asks for them.
SCREENSHOTS = os.environ.get("VEK_E2E_SCREENSHOTS", "")



# A session bus that activates nothing: without a keyring on it the application keeps its
# secrets in the fallback file store.
BARE_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateBus:
    """A D-Bus session of its own, with an unlocked keyring (so that storing a secret never
    waits for a keyring prompt) or with nothing on it; both runs of the application share it."""

    def __init__(self, home, keyring):
        config = os.path.join(home, "bus.conf")
        with open(config, "w") as f:
            f.write(BARE_BUS_CONFIG)
        self.bus = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address=1",
                                     *(["--session"] if keyring else [f"--config-file={config}"])],
                                    stdout=subprocess.PIPE, text=True, start_new_session=True)
        self.address = self.bus.stdout.readline().strip()
        self.keyring = None
        if not keyring:
            return
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, HOME=home,
                   XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_RUNTIME_DIR=os.path.join(home, "run"))
        self.keyring = subprocess.Popen(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=env, start_new_session=True)
        self.keyring.stdin.write(b"vek-e2e-password")
        self.keyring.stdin.close()
        deadline = time.time() + 20
        while time.time() < deadline and not self.has_owner("org.freedesktop.secrets"):
            time.sleep(0.1)

    def has_owner(self, name):
        out = subprocess.run(["dbus-send", f"--bus={self.address}", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
                             capture_output=True, text=True)
        return "boolean true" in out.stdout

    def stop(self):
        stop_processes((self.keyring, self.bus))


def grab_window(path):
    """Grabs the application's window from the X screen (with the system Python's GTK), when
    xdotool and that Python are there; a picture is never a test failure."""
    try:
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$"],
                                capture_output=True, text=True, timeout=10).stdout.split()
        if not window:
            return
        geometry = dict(line.split("=") for line in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", window[0]], capture_output=True, text=True, timeout=10).stdout.split())
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "grab_screen.py"), geometry["X"], geometry["Y"],
                        geometry["WIDTH"], geometry["HEIGHT"], path], timeout=20, check=False)
    except (OSError, subprocess.SubprocessError, KeyError, ValueError) as e:
        print(f"no picture {path}: {e}", file=sys.stderr)


def fake_call(method, path, body=None):
    req = urllib.request.Request(f"http://127.0.0.1:{PORT}{path}", method=method,
                                 data=None if body is None else json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=5) as r:
        return json.loads(r.read() or b"null")


class FakeBackendCase(unittest.TestCase):
    """The fake backend on the loopback origin, a HOME whose stored backend choice is that
    origin, and a private D-Bus session with a keyring or without; application runs share all three."""
    app = ""
    keyring = True
    screenshots_stuck = False

    def set_field(self, css, value):
        """Sets a controlled field, range or select the way React hears it."""
        self.session.execute(
            """const el = document.querySelector(arguments[0]);
            const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype
              : el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
            Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
            el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', {bubbles: true}));""",
            css, value)

    def pictures_in_themes(self, stem, repaint):
        """When the run asks for pictures: one in each theme, `repaint` making the change reach
        the screen; the light theme is back afterwards."""
        if not os.environ.get("VEK_E2E_SCREENSHOTS"):
            return
        for theme in ("light", "dark"):
            self.session.execute("document.documentElement.classList.toggle('dark', arguments[0])", theme == "dark")
            time.sleep(0.3)
            self.session.execute(repaint)
            self.screenshot(f"{stem}-{theme}")
        self.session.execute("document.documentElement.classList.remove('dark')")

    @classmethod
    def setUpClass(cls):
        if not cls.app or not os.path.exists(cls.app):
            raise unittest.SkipTest("the application is not built")
        if not port_free(PORT):
            raise unittest.SkipTest(f"127.0.0.1:{PORT} is in use")
        if not shutil.which("gnome-keyring-daemon") or not shutil.which("dbus-daemon"):
            raise unittest.SkipTest("needs gnome-keyring-daemon and dbus-daemon")
        cls.home = tempfile.mkdtemp(prefix="vek-e2e-signin-")
        os.makedirs(os.path.join(cls.home, "run"), mode=0o700)
        cls.bus = PrivateBus(cls.home, cls.keyring)
        if cls.keyring and not cls.bus.has_owner("org.freedesktop.secrets"):
            cls.bus.stop()
            shutil.rmtree(cls.home, ignore_errors=True)
            raise unittest.SkipTest("the private keyring did not start")
        cls.fake = None
        cls.start_backend()
        cls.env = dict(os.environ, HOME=cls.home, XDG_CONFIG_HOME=os.path.join(cls.home, ".config"),
                       XDG_DATA_HOME=os.path.join(cls.home, ".local/share"),
                       XDG_RUNTIME_DIR=os.path.join(cls.home, "run"),
                       DBUS_SESSION_BUS_ADDRESS=cls.bus.address)
        # The development build's backend choice lives in the interface document "ui.json".
        data = os.path.join(cls.home, ".local/share", APP_ID)
        os.makedirs(data, mode=0o700)
        with open(os.path.join(data, "ui.json"), "w") as f:
            json.dump({"vek-agent.apiEnv.devBuild": "local"}, f)
        cls.session = None

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.close()
        cls.bus.stop()
        cls.stop_backend()
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def start_backend(cls):
        """Starts the fake backend signed out, with an empty request log."""
        cls.fake = subprocess.Popen([sys.executable, FAKE, "--port", str(PORT), "--sign-in"],
                                    stdout=subprocess.PIPE, text=True)
        assert cls.fake.stdout.readline().startswith("listening"), "fake backend did not start"

    @classmethod
    def stop_backend(cls):
        """Stops the fake backend: its port refuses connections until it starts again."""
        if cls.fake:
            stop_processes((cls.fake,))
            cls.fake.stdout.close()
        cls.fake = None

    @classmethod
    def app_data(cls, *parts):
        return os.path.join(cls.home, ".local/share", APP_ID, *parts)

    def screenshot(self, name):
        """Keeps a picture of the window when the run asks for them; pictures are for people to
        look at, so a driver that cannot take one fails nothing."""
        if not SCREENSHOTS:
            return
        os.makedirs(SCREENSHOTS, exist_ok=True)
        path = os.path.join(SCREENSHOTS, name + ".png")
        if type(self).screenshots_stuck:
            grab_window(path)
            return
        try:
            picture = base64.b64decode(self.session.cmd("GET", "/screenshot", timeout=30))
        except Exception as e:  # noqa: BLE001 - reported, never a test failure
            # A driver that cannot take one now rarely can later in the run; the screen is
            # grabbed from X instead, and the suite's time is kept for its tests.
            print(f"no screenshot {name} from the driver, grabbing the screen from now on: {e}", file=sys.stderr)
            type(self).screenshots_stuck = True
            grab_window(path)
            return
        with open(os.path.join(SCREENSHOTS, name + ".png"), "wb") as f:
            f.write(picture)

    @classmethod
    def quit_app(cls):
        if cls.session:
            cls.session.close()
        cls.session = None

    @classmethod
    def start_app(cls):
        cls.quit_app()
        cls.session = Session(cls.app, env=cls.env)
        assert cls.session.wait_until("return !!window.__VEK_AGENT_BOOTED__", timeout=30), "interface did not boot"

    def requests_seen(self):
        return fake_call("GET", "/__requests")

    def paths_seen(self):
        return [r["path"] for r in self.requests_seen()]

    def type_into(self, css, text):
        element = self.session.cmd("POST", "/element", {"using": "css selector", "value": css})
        element_id = next(iter(element.values()))
        self.session.cmd("POST", f"/element/{element_id}/clear", {})
        self.session.cmd("POST", f"/element/{element_id}/value", {"text": text})

    def wait_for_request(self, path, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            found = [r for r in self.requests_seen() if r["path"] == path]
            if found:
                return found[-1]
            time.sleep(0.1)
        self.fail(f"no request to {path}")

    def show_password_form(self):
        # Where the page opens with another way of signing in, the password form is one click away.
        self.session.execute("const b = document.getElementById('login-with-password'); if (b) b.click();")
        self.assertTrue(self.session.wait_until("return !!document.getElementById('login-account')", timeout=10))

    def sign_in(self, password):
        self.show_password_form()
        self.type_into("#login-account", ACCOUNT["email"])
        self.type_into("#login-password", password)
        self.session.execute("document.getElementById('login-submit').click()")

    def hash(self):
        return self.session.execute("return location.hash")


class ShippedBuildKeepsItsBackend(FakeBackendCase):
    app = SHIPPED_APP

    def test_the_stored_loopback_choice_is_ignored(self):
        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.assertEqual(self.requests_seen(), [])


class SignInAgainstFakeBackend(FakeBackendCase):
    """One account across two application runs on the same HOME and D-Bus session."""
    app = DEV_APP

    def test_sign_in_restart_and_redirects(self):
        self.start_app()
        with self.subTest("a signed-out start lands on the sign-in page"):
            self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
            self.assertIn("/user/info", self.paths_seen())

        with self.subTest("a wrong password shows its text and signs nothing in"):
            fake_call("DELETE", "/__requests")
            self.sign_in("wrong horse")
            self.assertTrue(self.session.wait_until(
                "return !!document.getElementById('login-alert')", timeout=15))
            self.assertEqual(self.session.execute("return document.getElementById('login-alert').textContent.trim()"),
                             "Incorrect password. Please try again.")
            self.assertTrue(self.session.execute(ON_LOGIN))

        with self.subTest("the password goes out as its MD5 digest and the frame opens"):
            fake_call("DELETE", "/__requests")
            self.sign_in(ACCOUNT["password"])
            self.assertTrue(self.session.wait_until(IN_FRAME, timeout=15))
            self.assertEqual(self.hash(), "#/chat")
            logins = [r for r in self.requests_seen() if r["path"] == "/user/login"]
            self.assertEqual(len(logins), 1)
            body = json.loads(logins[0]["body"])
            self.assertEqual(body["email"], ACCOUNT["email"])
            self.assertEqual(body["password"], ACCOUNT["passwordMd5"])
            self.assertNotIn(ACCOUNT["password"], logins[0]["body"])
            self.assertIn("/user/app-refresh-token", self.paths_seen())
            described = self.wait_for_request("/user/logins/describe")
            self.assertEqual(json.loads(described["body"]),
                             {"client": "Vek Agent", "device_name": "user's Linux", "platform": "linux",
                              "app_version": "1.5.1"})
            # The refresh token went to the keyring, or without one to the fallback file store.
            stored = os.path.join(self.home, ".local/share", APP_ID, "dev-secrets", "auth.refresh_token.bin")
            self.assertEqual(os.path.exists(stored), not self.keyring)
            if not self.keyring:
                self.assertEqual(os.stat(stored).st_mode & 0o777, 0o600)

        with self.subTest("/agents/new lands on /agents with edit=new and back skips it"):
            self.session.execute("location.hash = '#/agents/new'")
            self.assertTrue(self.session.wait_until("return location.hash === '#/agents?edit=new'", timeout=10))
            self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-page=agents]')", timeout=10))
            self.session.execute("history.back()")
            self.assertTrue(self.session.wait_until("return location.hash === '#/chat'", timeout=10), self.hash())

        with self.subTest("/mcp/x becomes /mcp?server=x"):
            self.session.execute("location.hash = '#/mcp/x'")
            self.assertTrue(self.session.wait_until("return location.hash === '#/mcp?server=x'", timeout=10), self.hash())
            self.session.execute("history.back()")
            self.assertTrue(self.session.wait_until("return location.hash === '#/chat'", timeout=10), self.hash())

        with self.subTest("a restart signs in with the stored refresh token, without the password"):
            # The fake keeps one session for every client: end it so that only the stored
            # token can sign the new run in.
            fake_call("POST", "/user/logout", {})
            fake_call("DELETE", "/__requests")
            self.start_app()
            # The last account, kept in the disk cache, shows the frame before the network
            # answers; the sign-in by refresh token follows.
            self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
            deadline = time.monotonic() + 30
            while True:
                seen = self.requests_seen()
                refreshes = [r for r in seen if r["path"] == "/user/app-refresh-login"]
                if refreshes or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            self.assertEqual(len(refreshes), 1)
            self.assertTrue(self.session.wait_until(IN_FRAME, timeout=10))
            self.assertEqual(json.loads(refreshes[0]["body"]), {"refresh_token": ACCOUNT["refreshToken"]})
            self.assertNotIn("/user/login", [r["path"] for r in seen])



class SignInWithTheFileSecretStore(SignInAgainstFakeBackend):
    """The same account on a session without a keyring: secrets live in the file store."""
    keyring = False


class SignInTheSecretStoreCannotKeep(FakeBackendCase):
    """The file store whose entries for the sign-in are folders: every write of them fails."""
    app = DEV_APP
    keyring = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for key in ("auth.refresh_token", "auth.credentials"):
            os.makedirs(cls.app_data("dev-secrets", key + ".bin"), mode=0o700)

    def test_signs_in_for_this_run_and_says_it_is_not_remembered(self):
        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.sign_in(ACCOUNT["password"])
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=15),
                        self.session.execute("return document.body.innerText"))
        self.assertEqual(self.hash(), "#/chat")
        self.assertTrue(self.session.wait_until(
            "return [...document.querySelectorAll('[data-toast]')].some(t => t.textContent.includes("
            "'Signed in, but this sign-in will not be remembered'))", timeout=10))
        self.screenshot("keyring-not-remembered")
        self.assertIn("The system keyring could not store it, so the session lasts until you quit Vek Agent.",
                      self.session.execute("return document.querySelector('[data-toast]').textContent"))
        self.assertIn("/user/app-refresh-token", self.paths_seen())

        with self.subTest("the session lasts while the application runs"):
            self.session.execute("location.hash = '#/settings'")
            self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-page=settings]')", timeout=10))
            self.assertTrue(self.session.execute(IN_FRAME))

        with self.subTest("and not beyond: the next run starts signed out"):
            fake_call("POST", "/user/logout", {})
            self.start_app()
            self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30), self.hash())


if __name__ == "__main__":
    main()
