"""The dialog and process plugins from the page of the real application on a private X display:
the message box and the file chooser show over the application window and the user's key
answers the page; a restart quits the application in order and starts it again."""
import os
import shutil
import subprocess
import sys
import time
import unittest

from test_window_commands import APP, SKIP, TOOLS, DesktopAppCase, wait_for

HERE = os.path.dirname(__file__)
SHOTS = os.environ.get("VEK_E2E_SHOTS", "/tmp")

# Starts the call and leaves its answer on the page, so the test can act on the dialog meanwhile.
START = """const [name, args] = arguments;
  window.__dialogAnswer = null;
  fetch('ipc://localhost/' + encodeURIComponent(name), {method: 'POST', body: JSON.stringify(args),
    headers: {'Content-Type': 'application/json', 'x-vek-invoke-key': window.__VEK_IPC__.key}})
  .then(async r => { window.__dialogAnswer = [r.headers.get('x-vek-answer') === 'error' ? 'err' : 'ok', await r.text()]; },
        e => { window.__dialogAnswer = ['fetch-failed', String(e)]; });"""


class DialogPlugin(DesktopAppCase):
    def start(self, name, args):
        self.session.execute(START, name, args)

    def answer(self):
        return wait_for(lambda: self.session.execute("return window.__dialogAnswer"), timeout=15)

    def shown(self, title):
        return wait_for(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--name", title).split(), timeout=15)

    def grab_screen(self, path):
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "grab_screen.py"), "0", "0", "1600", "1000", path],
                       env=self.desktop.env, timeout=20, check=False)

    def test_message_box_shows_over_the_window_and_answers_the_page(self):
        self.start("plugin:dialog|message", {"message": "The export finished.", "title": "Export"})
        box = self.shown("^Export$")
        self.assertTrue(box, "no message box on the display")
        time.sleep(0.5)
        self.grab_screen(os.path.join(SHOTS, "vek-e2e-dialog-message.png"))
        self.assertIsNone(self.session.execute("return window.__dialogAnswer"), "answered before the user did")
        self.desktop.x("xdotool", "windowactivate", "--sync", box[0], "key", "Return")
        self.assertEqual(self.answer(), ["ok", "true"])

    def test_choice_declined_answers_false(self):
        self.start("plugin:dialog|message", {"message": "Discard the draft?", "title": "Discard", "kind": "warning",
                                             "okButtonLabel": "Discard", "cancelButtonLabel": "Keep"})
        box = self.shown("^Discard$")
        self.assertTrue(box, "no message box on the display")
        self.desktop.x("xdotool", "windowactivate", "--sync", box[0], "key", "Escape")
        self.assertEqual(self.answer(), ["ok", "false"])

    def test_cancelled_chooser_answers_null(self):
        self.start("plugin:dialog|open", {"options": {"title": "Pick a report"}})
        chooser = self.shown("^Pick a report$")
        self.assertTrue(chooser, "no chooser on the display")
        time.sleep(0.5)
        self.grab_screen(os.path.join(SHOTS, "vek-e2e-dialog-open.png"))
        self.desktop.x("xdotool", "windowactivate", "--sync", chooser[0], "key", "Escape")
        self.assertEqual(self.answer(), ["ok", "null"])


def pids_of(app):
    """The processes running the application's executable."""
    out = subprocess.run(["pgrep", "-f", "-x", f"{app} .*"], capture_output=True, text=True).stdout
    return {int(p) for p in out.split()}


class Restart(DesktopAppCase):
    def test_restart_quits_in_order_and_starts_the_application_again(self):
        before = pids_of(APP)
        self.assertTrue(before, "the application is not running")
        self.session.execute(START, "plugin:process|restart", {})
        # The window goes with the quit, and a window of the started program comes back.
        gone = wait_for(lambda: not self.desktop.x("xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$").split(),
                        timeout=15, step=0.05)
        self.assertTrue(gone, "the window never closed")
        back = wait_for(lambda: self.desktop.x("xdotool", "search", "--onlyvisible", "--name", "^Vek Agent$").split(),
                        timeout=30)
        self.assertTrue(back, "no window after the restart")
        # The program starts again in the same process: nothing watching it saw it end.
        self.assertFalse(os.path.exists(self.exit_status), "the restart ended the process")
        self.assertEqual(pids_of(APP) & before, before)


if __name__ == "__main__":
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing or not APP:
        print("skipped: needs " + ", ".join(missing or ["VEK_AGENT_BIN"]))
        sys.exit(SKIP)
    unittest.main(verbosity=2)
