"""The tray's entries act in the real window: "Stop 1 running session" stops a turn that is
still streaming from the fake model server (the composer's stop button goes and the entry
returns to "No running sessions"); "Check for updates…" opens About, which tells what the
check found."""
import os

from apptest import main
from conversation_case import ConversationCase

STOP_BUTTON = "button[aria-label='Stop generating (Esc)']"


class TrayActions(ConversationCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # This process speaks to the application's private bus from here on.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = cls.bus.address
        from desktop_bus import Watcher  # noqa: E402 - the bus address must be set first
        cls.watcher = Watcher(cls.home)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.watcher.close()

    def setUp(self):
        super().setUp()
        self.sign_in_and_pick_model()
        from desktop_bus import TrayItem, wait_for
        self.assertTrue(wait_for(lambda: self.watcher.items(), timeout=20), "no tray item registered")
        self.tray = TrayItem(self.watcher.items()[-1])
        self.wait_for = wait_for

    def labels(self):
        return [e["label"] for e in self.tray.menu()]

    def test_stop_in_the_tray_stops_a_streaming_turn(self):
        # A reply that starts and then stays open: the turn runs until something stops it.
        self.script({"text": "Thinking about it", "hold": "events", "holdSeconds": 60})
        self.send("Take your time")
        self.assertTrue(self.present(STOP_BUTTON), "the turn did not start")
        self.assertTrue(self.wait_for(lambda: "Stop 1 running session" in self.labels(), timeout=10), self.labels())
        self.tray.click("Stop 1 running session")
        self.assertTrue(self.absent(STOP_BUTTON, timeout=15), "the turn kept running after the tray's stop")
        self.assertTrue(self.wait_for(lambda: "No running sessions" in self.labels(), timeout=10), self.labels())

    def test_check_for_updates_opens_about_with_the_result(self):
        self.tray.click("Check for updates…")
        self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/settings')", 10), self.hash())
        # This build has no updater: the check runs and About says so.
        self.assertTrue(self.present("[data-testid=update-result][data-stage=error]", 10), "About shows no check result")
        self.assertTrue(self.shows_text("Updates are not available in this build."))
        self.screenshot("tray-update-about")


if __name__ == "__main__":
    main()
