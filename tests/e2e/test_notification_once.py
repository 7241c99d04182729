"""The test notification of the settings, in the real window, reaches the desktop's notification
service (python-dbusmock's, on the application's private bus) once: the native notifier's answer
that the service took it is final, and no second copy comes through the fallback path."""
import os
import time

from apptest import main
from test_sign_in_backend import ACCOUNT, DEV_APP, IN_FRAME, ON_LOGIN, FakeBackendCase


class NotificationDeliveredOnce(FakeBackendCase):
    app = DEV_APP

    def test_the_test_notification_reaches_the_desktop_once(self):
        # This process speaks to the application's private bus from here on.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
        from desktop_bus import NotificationService  # noqa: E402 - the bus address must be set first
        service = NotificationService()
        try:
            self.start_app()
            self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
            self.sign_in(ACCOUNT["password"])
            self.assertTrue(self.session.wait_until(IN_FRAME, timeout=30), "the sign-in did not complete")
            self.session.execute("location.hash = '#/settings?tab=notifications'")
            self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-testid=test-notification]')", 20))
            self.session.execute("document.querySelector('[data-testid=test-notification]').click()")
            self.assertTrue(self.session.wait_until("return !!document.querySelector('[data-testid=test-outcome]')", 10))
            deadline = time.time() + 10
            while time.time() < deadline and not service.notify_calls():
                time.sleep(0.1)
            # A fallback would show a second copy shortly after the first: give it the time.
            time.sleep(2)
            calls = service.notify_calls()
            self.assertEqual(len(calls), 1, calls)
            self.assertEqual(calls[0][0], "Vek Agent")
        finally:
            service.close()


if __name__ == "__main__":
    main()
