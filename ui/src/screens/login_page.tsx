// The sign-in page: the password form with its field checks and mapped failure texts. On
// success it goes to the QR approval of a code kept from before sign-in, else to /chat.
import { useState, type FormEvent } from "react";
import { auth } from "../auth";
import { isNetworkError, signInErrorText } from "../auth/login_errors";
import { t } from "../i18n";
import { capabilities } from "../platform/capabilities";
import { navigate } from "../router/router";

export const PENDING_QR_KEY = "vek-agent.pendingQrCode";

function takePendingQrCode(): string | null {
  try {
    const code = sessionStorage.getItem(PENDING_QR_KEY);
    if (code !== null) sessionStorage.removeItem(PENDING_QR_KEY);
    return code || null;
  } catch {
    return null;
  }
}

interface FieldErrors {
  account?: string;
  password?: string;
}

export function validateSignIn(account: string, password: string): FieldErrors {
  const errors: FieldErrors = {};
  if (!account.trim()) errors.account = t("auth:login.accountRequired");
  if (!password) errors.password = t("auth:login.passwordRequired");
  return errors;
}

export function LoginPage() {
  const [account, setAccount] = useState("");
  const [password, setPassword] = useState("");
  const [remember, setRemember] = useState(true);
  const [fields, setFields] = useState<FieldErrors>({});
  const [alert, setAlert] = useState<{ text: string; proxy: boolean } | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const errors = validateSignIn(account, password);
    setFields(errors);
    setAlert(null);
    if (errors.account || errors.password) return;
    setBusy(true);
    try {
      await auth().login(account.trim(), password, remember);
      const code = takePendingQrCode();
      if (code) navigate("/qr-auth", { search: { c: code } });
      else navigate("/chat");
    } catch (err) {
      setAlert({ text: signInErrorText(err), proxy: isNetworkError(err) && capabilities().family === "desktop" });
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="login-page" data-page="login">
      <form className="login-card" onSubmit={submit} noValidate>
        <h1>Vek Agent</h1>
        <p className="login-subtitle">{t("auth:login.subtitle")}</p>
        <p className="login-tagline">{t("auth:login.taglineDesktop")}</p>
        <label>
          {t("auth:login.account")}
          <input id="login-account" type="email" autoComplete="username" value={account}
            placeholder={t("auth:login.accountPlaceholder")} onChange={(e) => setAccount(e.target.value)} />
        </label>
        {fields.account && <p className="field-error" id="login-account-error">{fields.account}</p>}
        <label>
          {t("auth:login.password")}
          <input id="login-password" type="password" autoComplete="current-password" value={password}
            onChange={(e) => setPassword(e.target.value)} />
        </label>
        {fields.password && <p className="field-error" id="login-password-error">{fields.password}</p>}
        <label className="login-remember">
          <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
          {t("auth:login.keepSignedIn")}
        </label>
        {alert && (
          <p role="alert" id="login-alert">
            {alert.text}
            {alert.proxy && <span className="login-proxy-link"> {t("auth:login.proxyLink")}</span>}
          </p>
        )}
        <button type="submit" id="login-submit" disabled={busy}>
          {busy ? t("auth:login.submitting") : t("auth:login.submit")}
        </button>
      </form>
    </main>
  );
}
