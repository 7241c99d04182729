"""The Skills page in the real window, signed in against the fake backend: a folder holding a
SKILL.md is scanned and imported through the import dialog, appears in the list, lands in the
skills folder of the HOME, and moves to the trash when deleted; the skills of the current
workspace's folders are listed beside them, never in place of a built-in one; the built-in
manuals and the tool groups switch on and off and keep their switches on disk."""
import json
import os
import time

from apptest import main
from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, FakeBackendCase

# The driver's picture waits for the next painted frame; a static page paints none, so a
# corner pixel flickers for a few seconds while the picture is taken.
REPAINT = """const d = document.createElement('div');
  d.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.body.appendChild(d);
  const end = performance.now() + 3000;
  (function tick() {
    d.style.opacity = d.style.opacity === '0.01' ? '0.02' : '0.01';
    if (performance.now() < end) requestAnimationFrame(tick); else d.remove();
  })();"""


ON_SKILLS = "return !!document.querySelector('main[data-page=skills]')"
LISTED = "return [...document.querySelectorAll('[data-testid=skills-list] [data-skill-id]')].map(e => e.dataset.skillId)"


class SkillsPageImport(FakeBackendCase):
    app = DEV_APP

    def picture(self, name):
        if os.environ.get("VEK_E2E_SCREENSHOTS"):
            self.session.execute(REPAINT)
            self.screenshot(name)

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
        self.picture("skills-empty")

        self.click("[data-testid=skill-import-open]")
        self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-testid=skill-import]')", 10))
        self.type_into("[data-testid=skill-import-source]", os.path.join(self.home, "picked"))
        self.click("[data-testid=skill-import-scan]")
        self.assertTrue(self.session.wait_until(
            "return !!document.querySelector('[data-testid=skill-import] [data-candidate=notes-helper]')", 15))
        self.picture("skills-import-found")
        self.click("[data-testid=skill-import-install]")
        self.assertTrue(self.session.wait_until(
            "const s = document.querySelector('[data-testid=skill-import] [role=status]');"
            " return !!s && s.textContent.includes('notes-helper')", 15))
        self.picture("skills-import-installed")
        self.click("[data-testid=skill-import-close]")

        self.assertTrue(self.session.wait_until(f"return ({LISTED[7:]}).includes('notes-helper')", 15))
        row_text = self.session.execute(
            "return document.querySelector('[data-skill-id=notes-helper]').textContent")
        self.assertIn("Keeps meeting notes tidy", row_text)
        stored = os.path.join(self.home, ".vek-agent", "skills", "notes-helper")
        with open(os.path.join(stored, "references", "format.md")) as f:
            self.assertEqual(f.read(), "Headings first\n")
        self.picture("skills-list")

        # Deleting asks first, then moves the folder to the trash.
        self.click("[data-skill-id=notes-helper] button.danger")
        self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-testid=skill-delete]')", 10))
        self.click("[data-testid=skill-delete] button.danger")
        self.assertTrue(self.session.wait_until(f"return !({LISTED[7:]}).includes('notes-helper')", 15))
        self.assertFalse(os.path.exists(stored))
        trashed = os.listdir(os.path.join(self.home, ".vek-agent", "skills", ".trash"))
        self.assertEqual(len(trashed), 1)
        self.assertTrue(trashed[0].startswith("notes-helper-"))


def read_document(path, key, timeout=10):
    """A key of a key-value document once it is on disk (documents are saved after a short
    delay), or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with open(path) as f:
                value = json.load(f).get(key)
            if value is not None:
                return value
        except (FileNotFoundError, json.JSONDecodeError):
            pass
        time.sleep(0.1)
    return None


class SkillsPageTabs(FakeBackendCase):
    app = DEV_APP

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.project = os.path.join(cls.home, "projects", "atlas")
        for folder, name in ((".claude/skills/release-notes", "Release Notes"), (".vek-agent/skills/run-shell", "run-shell")):
            os.makedirs(os.path.join(cls.project, folder))
            with open(os.path.join(cls.project, folder, "SKILL.md"), "w") as f:
                f.write(f"---\nname: {name}\ndescription: {name} as the project wrote it\n---\nSteps.\n")
        with open(cls.app_data("workspaces-v2.json"), "w") as f:
            json.dump({"doc": {"workspaces": [{"id": "ws-atlas", "name": "Atlas",
                                               "roots": [{"path": cls.project, "addedAt": 1}]}],
                               "currentId": "ws-atlas"}}, f)

    def click(self, css):
        self.session.execute("document.querySelector(arguments[0]).click()", css)

    def present(self, css, timeout=15):
        return self.session.wait_until(f"return !!document.querySelector({json.dumps(css)})", timeout)

    def open_skills(self):
        self.start_app()
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.sign_in(ACCOUNT["password"])
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.session.execute("location.hash = '#/skills'")
        self.assertTrue(self.session.wait_until(ON_SKILLS, timeout=15))

    def pictures(self, name):
        """Each tab at two window sizes, light and dark."""
        if not os.environ.get("VEK_E2E_SCREENSHOTS"):
            return
        for width, height in ((1280, 860), (900, 700)):
            try:
                self.session.cmd("POST", "/window/rect", {"width": width, "height": height})
            except Exception:  # noqa: BLE001 - a driver without window sizing still gives pictures
                pass
            for theme in ("light", "dark"):
                self.session.execute("document.documentElement.classList.toggle('dark', arguments[0])", theme == "dark")
                time.sleep(0.3)
                self.session.execute(REPAINT)
                self.screenshot(f"skills-{name}-{width}x{height}-{theme}")
        self.session.execute("document.documentElement.classList.remove('dark')")

    def test_project_skills_manuals_and_tool_groups(self):
        self.open_skills()
        # Built-in skills are written out at start-up.
        self.assertTrue(os.path.exists(os.path.join(self.home, ".vek-agent", "skills", "run-shell", "SKILL.md")))

        # The workspace's own skill is listed; its copy of a built-in id is named, not used.
        self.assertTrue(self.present("[data-project-skill-id=release-notes]"))
        self.assertTrue(self.present("[data-shadowed=run-shell]"))
        self.assertFalse(self.session.execute("return !!document.querySelector('[data-project-skill-id=run-shell]')"))
        note = self.session.execute("return document.querySelector('[data-shadowed=run-shell]').textContent")
        self.assertIn("atlas/.vek-agent/skills/run-shell", note)
        self.assertIn("the built-in manual", note)
        self.click("[data-project-skill-id=release-notes] [data-testid=skill-enabled]")
        switches = read_document(self.app_data("project-skills.json"), "disabled")
        self.assertEqual(switches, ["ws-atlas:release-notes"])
        self.pictures("mine")

        self.click("[data-tab=manuals]")
        self.assertTrue(self.present("[data-manual-id=vek-agent-guide]"))
        ids = self.session.execute("return [...document.querySelectorAll('[data-manual-id]')].map(e => e.dataset.manualId)")
        self.assertEqual(ids[:3], ["vek-agent-guide", "workspace-fs", "mcp-setup"])
        self.assertEqual(len(ids), 21)
        self.click("[data-manual-id=web-research] [data-testid=skill-enabled]")
        self.assertEqual(read_document(self.app_data("skills.json"), "disabled"), ["web-research"])
        self.pictures("manuals")
        self.click("[data-manual-id=vek-agent-guide] button")
        self.assertTrue(self.present("[data-testid=skill-manual-view]"))
        text = self.session.execute("return document.querySelector('[data-testid=skill-manual-view] pre').textContent")
        self.assertIn("## Reference material (fetch only what this task needs)", text)
        self.assertNotIn("{{ui:", text)
        self.pictures("manual-view")
        self.click("[data-testid=skill-manual-view] button.primary")

        self.click("[data-tab=tools]")
        self.assertTrue(self.present("[data-group=fs]"))
        base = self.session.execute(
            "const i = document.querySelector('[data-group=fs] input'); return [i.checked, i.disabled]")
        self.assertEqual(base, [True, True])
        self.click("[data-group=web] input")
        self.assertEqual(read_document(self.app_data("tool-groups.json"), "disabled"), ["web"])
        self.pictures("tools")

        # A source the client cannot install goes to the agent as a new conversation's draft.
        self.click("[data-testid=skill-import-open]")
        self.assertTrue(self.present("[data-testid=skill-import]"))
        self.type_into("[data-testid=skill-import-source]", "git@gitlab.com:acme/skills.git")
        self.click("[data-testid=skill-import-scan]")
        self.assertTrue(self.present("[data-testid=skill-import-hand-off]"))
        alert = self.session.execute("return document.querySelector('[data-testid=skill-import] [role=alert]').textContent")
        self.assertIn("(git)", alert)
        self.click("[data-testid=skill-import-hand-off]")
        self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat')", 10))
        drafts = json.loads(read_document(self.app_data("ui.json"), "vek-agent.composer-drafts") or "{}")
        texts = [d.get("text", "") for d in drafts.get("drafts", {}).values()]
        self.assertTrue(any(t.startswith("Help me import a skill: git@gitlab.com:acme/skills.git") for t in texts), texts)


if __name__ == "__main__":
    main()
