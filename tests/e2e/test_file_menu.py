"""The file menu of a file link in an answer, in the real window: opened from the link's context
menu, its header names the file and its folder, its "Open in" entries are the editors editor_apps
finds on this computer (two stand-in editors on the PATH), one of them starts with the file's
absolute path, and "Reference in composer" puts the file with its line into the composer."""
import json
import os
import time

from apptest import AppTestCase, main
from conversation_case import COMPOSER, ConversationCase

LINK = ".md-file-link"
MENU = "[data-file-menu]"
# Programs of the editor table: each stand-in records its arguments, one per line.
EDITORS = ("code", "zed")


class FileMenu(ConversationCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bin = os.path.join(cls.home, "editors")
        cls.launches = os.path.join(cls.home, "editor-launches.log")
        os.makedirs(cls.bin, exist_ok=True)
        for program in EDITORS:
            path = os.path.join(cls.bin, program)
            with open(path, "w") as f:
                f.write(f'#!/bin/sh\nfor a in "$@"; do printf "{program} %s\\n" "$a"; done >> "{cls.launches}"\n')
            os.chmod(path, 0o755)
        cls.env["PATH"] = cls.bin + os.pathsep + cls.env.get("PATH", "")

    def setUp(self):
        super().setUp()
        self.sign_in_and_pick_model()
        with open(os.path.join(self.project, "notes.txt"), "w") as f:
            f.write("".join(f"line {i}\n" for i in range(1, 11)))

    def open_menu(self):
        self.session.execute(
            "const l = document.querySelector(arguments[0]); const r = l.getBoundingClientRect();"
            "l.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,"
            " clientX: r.left + 4, clientY: r.bottom - 2}));", LINK)
        self.assertTrue(self.present(f"{MENU} [data-menu=copyPath]", 10), "the file menu did not open")

    def menu_texts(self, css):
        return self.session.execute(
            "return [...document.querySelectorAll(arguments[0])].map(e => e.innerText.trim())", css)

    def launched(self):
        try:
            with open(self.launches) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_the_menu_offers_the_found_editors_and_references_the_file(self):
        self.script({"text": "The notes are in [notes.txt](notes.txt:3)."})
        self.send("where are the notes")
        self.assertTrue(self.present(LINK, 40), "the answer has no file link")
        kind, answer = AppTestCase.invoke(self, "editor_apps")
        self.assertEqual(kind, "ok", answer)
        apps = json.loads(answer)
        self.assertEqual([a["with"] for a in apps], list(EDITORS), apps)

        self.open_menu()
        self.assertEqual(self.menu_texts(f"{MENU} [data-menu^='app:']"), [f"Open in {a['name']}" for a in apps])
        header = self.session.execute("return document.querySelector(arguments[0]).innerText", f"{MENU} [data-file-menu-header]")
        self.assertIn("notes.txt", header)
        self.assertIn(os.path.basename(self.project), header)
        self.assertNotIn("Outside workspace", header)
        self.screenshot("file-link-menu")
        self.themes("file-link-menu")

        self.click(f"{MENU} [data-menu='app:{apps[0]['id']}']")
        notes = os.path.join(self.project, "notes.txt")
        deadline = time.time() + 15
        while f"{EDITORS[0]} {notes}" not in self.launched() and time.time() < deadline:
            time.sleep(0.2)
        self.assertIn(f"{EDITORS[0]} {notes}", self.launched())
        self.assertTrue(self.absent(MENU, 10), "the menu stayed open")

        self.open_menu()
        self.click(f"{MENU} [data-menu=reference]")
        self.assertTrue(self.session.wait_until(
            f"return document.querySelector({json.dumps(COMPOSER)}).value.includes('@notes.txt:L3 ')", 10),
            self.session.execute("return document.querySelector(arguments[0]).value", COMPOSER))


if __name__ == "__main__":
    main()
