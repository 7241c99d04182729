"""The frame's layouts in the real window against the fake backend: the side pane beside a
conversation (opened by its address, the workspace's real files listed and one read, its width
beside the docked sidebar, the sidebar overlaying on a 900 px window, the pane still open after
a restart), and the compact layout of a narrow window (no rail, the conversation list as the
chat home, the navigation drawer, the pane as a page whose address carries it, a move between
pages animated with the page left kept inert until its animation ends), and the pane's tabs
whose views are not in this version saying so. Pictures of each when the run asks for them
(VEK_E2E_SCREENSHOTS)."""
import json
import time

from apptest import main
from conversation_case import ConversationCase
from test_sign_in_backend import IN_FRAME

PANE = "[data-side-pane]"
ROW = "[data-tree] [data-entry] > button"


class Layouts(ConversationCase):
    def resize(self, width, height):
        self.session.cmd("POST", "/window/rect", {"width": width, "height": height})
        self.assertTrue(self.session.wait_until(f"return window.innerWidth === {width}", 10), f"the window did not become {width} px wide")

    def pictures(self, stem, sizes=((1280, 860), (900, 700))):
        for width, height in sizes:
            self.resize(width, height)
            for theme in ("light", "dark"):
                self.session.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme)
                time.sleep(0.3)
                self.screenshot(f"{stem}-{width}x{height}-{theme}")
        self.session.execute("document.documentElement.classList.remove('dark')")

    def both_themes(self, stem):
        for theme in ("light", "dark"):
            self.session.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme)
            time.sleep(0.3)
            self.screenshot(f"{stem}-{theme}")

    def rows(self):
        return self.session.execute(f"return [...document.querySelectorAll({ROW!r})].map(b => b.textContent)")

    def test_side_pane_then_compact_layout(self):
        self.sign_in_and_pick_model()
        self.resize(1280, 860)
        self.session.execute("location.hash = '#/chat/new?panel=fileview'")
        with self.subTest("the address opens the Files tab over the workspace's files"):
            self.assertTrue(self.present(f"{PANE}[data-side-pane=docked][data-tab=files]"), "no side pane")
            self.assertTrue(self.session.wait_until(f"return document.querySelectorAll({ROW!r}).length === 2", 20), "the files never listed")
            self.assertEqual(self.rows(), ["a.txt", "b.txt"])
        with self.subTest("beside the docked sidebar at its automatic width"):
            self.assertTrue(self.present("[data-context-panel=docked]"))
            width = self.session.execute(f"return Math.round(document.querySelector({PANE!r}).getBoundingClientRect().width)")
            self.assertEqual(width, 468)
        self.session.execute(f"[...document.querySelectorAll({ROW!r})].find(b => b.textContent === 'a.txt').click()")
        with self.subTest("a file opens in the viewer"):
            self.assertTrue(self.session.wait_until(
                "const v = document.querySelector('[data-viewer=text]'); return !!v && v.textContent.includes('a.txt')", 20), "the file was not shown")
        self.pictures("layout-side-pane")
        self.session.execute("location.hash = '#/chat/new?panel=board'")
        with self.subTest("a tab whose view is not here says so"):
            self.assertTrue(self.present(f"{PANE}[data-tab=board] [data-pane-unavailable=board]"), "no board tab")
            self.assertEqual(self.session.execute("return document.querySelectorAll('[data-pane-tab]').length"), 6)
        self.pictures("layout-side-pane-board")
        self.session.execute("location.hash = '#/chat/new?panel=fileview'")
        self.assertTrue(self.present(f"{PANE}[data-tab=files]"))
        with self.subTest("on a 900 px window the sidebar overlays"):
            self.resize(900, 700)
            self.assertTrue(self.present(PANE))
            self.assertTrue(self.session.wait_until(
                "const p = document.querySelector('[data-context-panel]'); return !p || p.dataset.contextPanel === 'overlay'", 10))

        self.quit_app()
        self.start_app()
        self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30))
        self.resize(1280, 860)
        self.session.execute("location.hash = '#/chat/new'")
        with self.subTest("after a restart the pane is still open"):
            self.assertTrue(self.present(f"{PANE}[data-side-pane=docked]"), "the pane did not come back")
        self.click("[data-action=pane-close]")
        self.assertTrue(self.absent(PANE))

        self.resize(460, 800)
        self.session.execute("location.hash = '#/chat'")
        with self.subTest("compact: no rail, the conversation list is the chat home"):
            self.assertTrue(self.present("[data-frame=compact]"), "the frame did not turn compact")
            self.assertTrue(self.absent(".frame-rail"))
            self.assertTrue(self.present(".frame-main [data-sidebar=sessions]"), "no conversation list on the chat home")
        self.both_themes("layout-compact-home-460x800")
        with self.subTest("a move between pages keeps the page left, inert, until its animation ends"):
            seen = self.session.execute_async(
                """const done = arguments[0]; const start = performance.now(); let layer = null;
                   location.hash = '#/settings';
                   const look = () => {
                     const l = document.querySelector('[data-route-layer=leaving]');
                     const c = document.querySelector('[data-route-layer=current]');
                     // Laid over the page entered: the same box (transforms aside).
                     const box = (e) => [e.offsetLeft, e.offsetTop, e.offsetWidth, e.offsetHeight].join(',');
                     if (l && !layer) layer = { motion: l.dataset.motion, inert: l.inert, same: box(l) === box(c), at: performance.now() - start };
                     if (layer && !l) return done({ ...layer, gone: performance.now() - start });
                     if (performance.now() - start > 5000) return done({ ...layer, gone: null });
                     requestAnimationFrame(look);
                   };
                   look();""")
            self.assertEqual(seen.get("motion"), "tab-forward", seen)
            self.assertTrue(seen.get("inert"), seen)
            self.assertTrue(seen.get("same"), seen)
            self.assertIsNotNone(seen.get("gone"), seen)
            self.assertTrue(self.present("main[data-page=settings]"))
        self.session.execute("location.hash = '#/chat'")
        self.assertTrue(self.present(".frame-main [data-sidebar=sessions]"))
        self.assertTrue(self.absent("[data-route-layer=leaving]"))
        self.click("[data-action=open-drawer]")
        with self.subTest("the drawer holds the navigation"):
            self.assertTrue(self.present("[data-drawer]"))
            self.both_themes("layout-compact-drawer-460x800")
            self.press("[data-drawer-item='/settings']")
            self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/settings')", 10))
            self.assertTrue(self.absent("[data-drawer]"))
        self.session.execute("location.hash = '#/chat/new'")
        with self.subTest("a conversation has its own header with a way back"):
            self.assertTrue(self.present("[data-testid=conversation-header] [data-action=conversation-back]"), "no way back")
            self.assertTrue(self.absent("[data-compact-bar]"))
        self.both_themes("layout-compact-conversation-460x800")
        self.session.execute("location.hash = '#/chat/new?panel=fileview'")
        with self.subTest("the pane is a page; going back drops it from the address"):
            self.assertTrue(self.present(f"{PANE}[data-side-pane=page]"), "no pane page")
            self.assertTrue(self.session.wait_until(f"return document.querySelectorAll({ROW!r}).length === 2", 20))
            self.both_themes("layout-compact-pane-460x800")
            self.click("[data-pane-tab=terminal]")
            self.assertTrue(self.present(f"{PANE}[data-side-pane=page][data-tab=terminal] [data-terminal-body]"), "no terminal tab")
            self.assertTrue(self.session.wait_until("return location.hash === '#/chat/new?panel=terminal'", 10))
            self.both_themes("layout-compact-pane-terminal-460x800")
            self.click("[data-action=pane-back]")
            self.assertTrue(self.session.wait_until("return location.hash === '#/chat/new'", 10))
            self.assertTrue(self.absent(PANE))
        self.resize(1280, 860)
        self.assertTrue(self.present("[data-frame=desktop]"))

    def test_running_turn_pictures(self):
        """A turn caught while it runs: the list_dir card done, the answer streaming."""
        self.sign_in_and_pick_model()
        self.resize(1280, 860)
        self.script({"calls": [{"name": "list_dir", "arguments": json.dumps({"path": "."}), "id": "call_1"}]},
                    {"text": "There are two text files here; reading them now", "hold": "events", "holdSeconds": 12})
        self.send("list the files")
        self.assertTrue(self.present("[data-testid=tool-card][data-tool=list_dir]", 30), "no list_dir card")
        self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat/')", 10))
        self.pictures("conversation-running")
        # At the usual width, where opening the pane leaves the sidebar docked.
        self.resize(1280, 860)
        self.press("[data-action=conversation-menu]")
        with self.subTest("the conversation's menu opens every tab of the side pane"):
            self.assertTrue(self.present("[data-menu=pane-board]"), "no pane entries in the menu")
            entries = self.session.execute("return [...document.querySelectorAll('[data-menu^=pane-]')].map(e => e.dataset.menu)")
            self.assertEqual(entries, ["pane-changes", "pane-files", "pane-workspace", "pane-terminal", "pane-visual", "pane-board"])
        self.pictures("conversation-menu", sizes=((1280, 860),))
        self.press("[data-menu=pane-terminal]")
        self.assertTrue(self.present("[data-side-pane][data-tab=terminal]"), "the menu did not open the terminal tab")
        self.click("[data-action=pane-close]")


if __name__ == "__main__":
    main()
