"""Shared set-up of the end-to-end suites: a private HOME per run, a skip without a display,
and one application session per test class."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from webdriver import Session

APP = os.environ.get("VEK_AGENT_BIN", "")
# The same program with a development bundle: its pages carry a strip of facts (version,
# capabilities, theme) and its backend is the stored choice.
DEV_APP = os.environ.get("VEK_AGENT_DEV_BIN", "")
SKIP = 77
# Run in the page: from then on every event batch the page is given is also kept, in order, in
# window.__seen.
RECORD_EVENTS = """window.__seen = [];
  const previous = window.__VEK_EVENTS__;
  window.__VEK_EVENTS__ = (batch) => { window.__seen.push(...batch); if (previous) previous(batch); };"""


def port_free(port):
    """Whether a loopback port can be bound; connections left in TIME_WAIT do not count
    (the fake backend reuses the address too)."""
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def stop_processes(procs):
    """Terminates each started process, killing it when it does not end within 10 s."""
    for proc in procs:
        if proc is None:
            continue
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")) or not shutil.which("WebKitWebDriver"):
        print("skipped: needs a display and WebKitWebDriver")
        sys.exit(SKIP)
    unittest.main(verbosity=2)


def recorded_urls(log):
    """The addresses a recorder (install_fake_browser, or a stand-in of the same kind) was
    given so far, in order; none before its first."""
    try:
        with open(log) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def write_url_recorder(path, log):
    """Writes at path a program that appends the address it is given to `log`."""
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log}"\n')
    os.chmod(path, 0o755)


def install_fake_browser(home, log):
    """Makes a recorder the default handler of web and mail links for a HOME: it appends each
    address it is given to `log` instead of opening a browser."""
    recorder = os.path.join(home, "record-url")
    write_url_recorder(recorder, log)
    schemes = ("http", "https", "mailto")
    apps = os.path.join(home, ".local/share/applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "vek-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                f"Exec={recorder} %u\nMimeType={''.join(f'x-scheme-handler/{s};' for s in schemes)}\n")
    config = os.path.join(home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=vek-test-browser.desktop\n"
                                                     for s in schemes))


class AppTestCase(unittest.TestCase):
    app_args = ()

    @classmethod
    def prepare_home(cls, home):
        """Called with the fresh HOME before the application starts."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="vek-e2e-")
        cls.prepare_home(cls.home)
        env = dict(os.environ, HOME=cls.home, XDG_CONFIG_HOME=os.path.join(cls.home, ".config"),
                   XDG_DATA_HOME=os.path.join(cls.home, ".local/share"))
        cls.session = Session(APP, cls.app_args, env=env)
        assert cls.session.wait_until("return !!window.__VEK_AGENT_BOOTED__", timeout=30), "interface did not boot"
        # The first route settles after the session restore (a signed-out start moves to the
        # sign-in page); a driver navigation racing with that in-page move can be lost.
        assert cls.session.wait_until("return !!document.querySelector('[data-page]:not([data-page=splash])')",
                                      timeout=30), "no page after boot"

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def invoke(self, name, args=None):
        """Calls a command through the page's own bridge; answers ("ok", value) or ("err", text)."""
        return self.session.execute_async(
            """const [name, args, done] = arguments;
               fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(args),
                 headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': window.__VEK_IPC__.key}})
               .then(async r => done([r.headers.get('x-vek-answer') === 'error' ? 'err' : 'ok', await r.text()]),
                     e => done(['fetch-failed', String(e)]));""",
            name, args or {})
