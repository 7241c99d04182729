"""The Skills page in the real window, signed in against the fake backend: a folder holding a
SKILL.md is scanned and imported through the import dialog, appears in the list, lands in the
skills folder of the HOME, and moves to the trash when deleted."""
import os

from apptest import main
from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, FakeBackendCase

ON_SKILLS = "return !!document.querySelector('main[data-page=skills]')"
LISTED = "return [...document.querySelectorAll('[data-testid=skills-list] [data-skill-id]')].map(e => e.dataset.skillId)"


class SkillsPageImport(FakeBackendCase):
    app = DEV_APP

    def click(self, css):
        self.session.execute("document.querySelector(arguments[0]).click()", css)

    def test_a_skill_imported_from_a_folder_appears_in_the_list(self):
        source = os.path.join(self.home, "picked", "notes-helper")
        os.makedirs(os.path.join(source, "references"))
        with open(os.path.join(source, "SKILL.md"), "w") as f:
            f.write("---\nname: Notes Helper\ndescription: Keeps meeting notes tidy\n---\n\nTidy the notes.\n")
        with open(os.path.join(source, "references", "format.md"), "w") as f:
            f.write("Headings first\n")

        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.sign_in(ACCOUNT["password"])
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.session.execute("location.hash = '#/skills'")
        self.assertTrue(self.session.wait_until(ON_SKILLS, timeout=15))
        self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-testid=skills-empty]')", 15))
        self.screenshot("skills-empty")

        self.click("[data-testid=skill-import-open]")
        self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-testid=skill-import]')", 10))
        self.type_into("[data-testid=skill-import-source]", os.path.join(self.home, "picked"))
        self.click("[data-testid=skill-import-scan]")
        self.assertTrue(self.session.wait_until(
            "return !!document.querySelector('[data-testid=skill-import] [data-candidate=notes-helper]')", 15))
        self.screenshot("skills-import-found")
        self.click("[data-testid=skill-import-install]")
        self.assertTrue(self.session.wait_until(
            "const s = document.querySelector('[data-testid=skill-import] [role=status]');"
            " return !!s && s.textContent.includes('notes-helper')", 15))
        self.screenshot("skills-import-installed")
        self.click("[data-testid=skill-import-close]")

        self.assertTrue(self.session.wait_until(f"return ({LISTED[7:]}).includes('notes-helper')", 15))
        row_text = self.session.execute(
            "return document.querySelector('[data-skill-id=notes-helper]').textContent")
        self.assertIn("Keeps meeting notes tidy", row_text)
        stored = os.path.join(self.home, ".vek-agent", "skills", "notes-helper")
        with open(os.path.join(stored, "references", "format.md")) as f:
            self.assertEqual(f.read(), "Headings first\n")
        self.screenshot("skills-list")

        # Deleting asks first, then moves the folder to the trash.
        self.click("[data-skill-id=notes-helper] button.danger")
        self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-testid=skill-delete]')", 10))
        self.click("[data-testid=skill-delete] button.danger")
        self.assertTrue(self.session.wait_until(f"return !({LISTED[7:]}).includes('notes-helper')", 15))
        self.assertFalse(os.path.exists(stored))
        trashed = os.listdir(os.path.join(self.home, ".vek-agent", "skills", ".trash"))
        self.assertEqual(len(trashed), 1)
        self.assertTrue(trashed[0].startswith("notes-helper-"))


if __name__ == "__main__":
    main()
