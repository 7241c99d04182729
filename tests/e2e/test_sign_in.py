"""Sign-in on the real page: a signed-out start lands on the sign-in page (the bundle's backend
is out of reach here, which must not count as signed in), the guard keeps signed-in pages away,
the desktop's first sign-in way (the QR card), and the password form's own checks."""
from apptest import AppTestCase, main

ON_LOGIN = "return location.hash === '#/login' && !!document.querySelector('[data-page=login]')"
# The first way follows the device family, which the host reports shortly after start.
ON_QR = "return document.querySelector('[data-page=login]')?.dataset.mode === 'qr'"


class SignedOutStart(AppTestCase):
    def test_lands_on_the_sign_in_page(self):
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.assertIsNone(self.session.execute("return document.querySelector('[data-frame]')"))

    def test_a_signed_in_page_sends_back_to_sign_in(self):
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.session.execute("location.hash = '#/settings?tab=x'")
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=10))

    def test_the_desktop_starts_with_the_qr_card(self):
        # A fresh page: another test may have picked the password form already.
        self.session.execute("location.reload()")
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.assertTrue(self.session.wait_until(ON_QR, timeout=10))

    def test_empty_fields_are_refused_before_any_request(self):
        self.assertTrue(self.session.wait_until(ON_LOGIN, timeout=30))
        self.assertTrue(self.session.wait_until(ON_QR, timeout=10))
        self.session.execute("document.getElementById('login-with-password').click()")
        self.assertTrue(self.session.wait_until("return !!document.getElementById('login-submit')", timeout=10))
        self.session.execute("document.getElementById('login-submit').click()")
        self.assertTrue(self.session.wait_until("return !!document.getElementById('login-password-error')", timeout=10))
        texts = self.session.execute(
            "return [document.getElementById('login-account-error').textContent,"
            " document.getElementById('login-password-error').textContent]")
        self.assertIn(texts, (["Enter your account", "Enter your password"], ["请输入账号", "请输入密码"]))


if __name__ == "__main__":
    main()
