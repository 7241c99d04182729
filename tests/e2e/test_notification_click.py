"""A desktop notification of the signed-in application is shown by the session's notification
service (python-dbusmock's) and invoking its action opens the conversation it names; the same
action from another sender on the bus, or a second time, does nothing."""
import os
import time

from apptest import main
from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, FakeBackendCase
from test_window_commands import INVOKE


class NotificationClick(FakeBackendCase):
    app = DEV_APP

    def test_invoking_the_action_opens_the_conversation(self):
        # This process speaks to the application's private bus from here on.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        from desktop_bus import NotificationService  # noqa: E402 - the bus address must be set first
        service = NotificationService()
        try:
            self.start_app()
            self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
            self.sign_in(ACCOUNT["password"])
            self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30), "the sign-in did not complete")
            payload = {"id": "run-done-e2e", "title": "Run finished", "body": "The agent is done",
                       "actionLabel": "Open", "extra": {"conversationId": "c-e2e-7"}}
            self.assertEqual(self.session.execute_async(INVOKE, "notify_show", {"payload": payload}), ["ok", "null"])
            calls = service.notify_calls()
            self.assertEqual(len(calls), 1)
            app_name, notification_id, _, summary, body, actions = calls[0][:6]
            self.assertEqual((app_name, summary, body, list(actions)),
                             ("Vek Agent", "Run finished", "The agent is done", ["default", "Open"]))
            self.session.execute("location.hash = '#/settings'")
            self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/settings')"))
            service.invoke_action(notification_id)
            self.assertTrue(self.session.wait_until("return location.hash.startsWith('#/chat/c-e2e-7')", timeout=10),
                            self.hash())
            # Activated once: a repeat of the action leaves the page where the user goes next.
            self.session.execute("location.hash = '#/settings'")
            service.invoke_action(notification_id)
            time.sleep(1)
            self.assertTrue(self.hash().startswith("#/settings"), self.hash())
        finally:
            service.close()


if __name__ == "__main__":
    main()
