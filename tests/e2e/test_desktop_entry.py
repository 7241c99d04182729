"""The desktop entry that setup installs: the launcher, and the handler of "vekagent:" links,
which the desktop then runs with the link as its argument."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
INSTALL = os.path.join(HERE, "..", "..", "scripts", "install-desktop-entry")
APP_ID = "com.brumsko.vekagent"


class DesktopEntry(unittest.TestCase):
    def setUp(self):
        if not shutil.which("gio"):
            self.skipTest("needs gio")
        self.home = tempfile.mkdtemp(prefix="vek-desktop-entry-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"))
        # A stand-in program in a folder whose name needs quoting; it records its arguments.
        self.log = os.path.join(self.home, "args")
        folder = os.path.join(self.home, 'my "apps" $x')
        os.makedirs(folder)
        self.program = os.path.join(folder, "vek-agent")
        with open(self.program, "w") as f:
            f.write(f'#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a" >> "{self.log}"; done\n')
        os.chmod(self.program, 0o755)

    def test_the_entry_handles_vekagent_links(self):
        subprocess.run([INSTALL, self.program], env=self.env, check=True, capture_output=True)
        entry = os.path.join(self.home, "data", "applications", f"{APP_ID}.desktop")
        with open(entry) as f:
            text = f.read()
        self.assertIn("MimeType=x-scheme-handler/vekagent;\n", text)
        self.assertRegex(text, r'\nExec=".*" %u\n')
        default = subprocess.run(["gio", "mime", "x-scheme-handler/vekagent"], env=self.env,
                                 capture_output=True, text=True).stdout
        self.assertIn(f"{APP_ID}.desktop", default.splitlines()[0])

        link = "vekagent://auth?token=" + "ab" * 16
        subprocess.run(["gio", "open", link], env=self.env, check=True, capture_output=True)
        deadline = time.time() + 10
        while time.time() < deadline and not os.path.exists(self.log):
            time.sleep(0.1)
        time.sleep(0.2)
        with open(self.log) as f:
            self.assertEqual(f.read().splitlines(), [link])

    def test_installing_again_replaces_the_entry(self):
        for _ in range(2):
            subprocess.run([INSTALL, self.program], env=self.env, check=True, capture_output=True)
        apps = os.path.join(self.home, "data", "applications")
        self.assertEqual(sorted(n for n in os.listdir(apps) if not n.endswith(".cache")), [f"{APP_ID}.desktop"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
