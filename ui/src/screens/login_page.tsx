// The sign-in page: one card with six modes (password, registration, reset, browser, QR and
// the network form), the first one chosen by device family until the user picks one. While a
// browser sign-in runs its card replaces the modes. On the desktop the window's launch
// background is dark while the page is shown. However the account got signed in (a form here,
// a retry of the start-up, a token), the page then gives way to the frame.
import { useEffect, useState, useSyncExternalStore, type FormEvent } from "react";
import { auth } from "../auth";
import { browserSignIn, resetOnSignIn } from "../auth/browser_signin";
import { isNetworkError, signInErrorText } from "../auth/login_errors";
import { takePendingQrCode } from "../auth/qr_signin";
import { t } from "../i18n";
import { platform } from "../platform/adapter";
import { capabilities, onCapabilities } from "../platform/capabilities";
import { navigate } from "../router/router";
import { useStore } from "../stores/store";
import { BrowserCard, BrowserEntry } from "./login_browser";
import { initialMode, validateSignIn, type FieldErrors, type LoginMode } from "./login_forms";
import { ProxyEntry, ProxyForm } from "./login_proxy";
import { QrCard } from "./login_qr";
import { ForgotForm, RegisterForm } from "./login_register";

export { validateSignIn } from "./login_forms";

const LOGIN_BACKGROUND = "#0b0d12";

function useFamily(): string {
  return useSyncExternalStore(onCapabilities, () => capabilities().family);
}

function cssHex(css: string): string | null {
  const m = css.match(/rgba?\((\d+),\s*(\d+),\s*(\d+)/);
  if (!m) return /^#[0-9a-f]{6}$/i.test(css) ? css : null;
  return "#" + m.slice(1, 4).map((n) => Number(n).toString(16).padStart(2, "0")).join("");
}

// Once signed in: a pending QR approval, else the chats. The sign-in entry is replaced, so that
// back does not return to a page that would only leave again.
function useLeaveWhenSignedIn(): void {
  const status = useStore(auth().store, (s) => s.status);
  useEffect(() => {
    if (status !== "authenticated") return;
    const code = takePendingQrCode();
    if (code) navigate("/qr-auth", { search: { c: code }, replace: true });
    else navigate("/chat", { replace: true });
  }, [status]);
}

// Dark while shown; the page's own background again when left.
function useLaunchBackground(): void {
  useEffect(() => {
    const p = platform();
    if (p.kind !== "native") return;
    p.native("launch_background_set", { color: LOGIN_BACKGROUND }).catch(() => undefined);
    return () => {
      const colour = cssHex(getComputedStyle(document.body).backgroundColor);
      if (colour) p.native("launch_background_set", { color: colour }).catch(() => undefined);
    };
  }, []);
}

interface PasswordProps {
  account: string;
  setAccount: (v: string) => void;
  desktop: boolean;
  onMode: (mode: LoginMode) => void;
}

function PasswordForm({ account, setAccount, desktop, onMode }: PasswordProps) {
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
      // Signed in, the page leaves by itself.
      await auth().login(account.trim(), password, remember);
    } catch (err) {
      setAlert({ text: signInErrorText(err), proxy: isNetworkError(err) && desktop });
      setBusy(false);
    }
  };

  return (
    <form className="login-form" data-mode="login" onSubmit={submit} noValidate>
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
          {alert.proxy && (
            <button type="button" className="login-proxy-link" id="login-proxy-link" onClick={() => onMode("proxy")}>
              {t("auth:login.proxyLink")}
            </button>
          )}
        </p>
      )}
      <button type="submit" id="login-submit" disabled={busy}>
        {busy ? t("auth:login.submitting") : t("auth:login.submit")}
      </button>
      <button type="button" id="login-forgot" onClick={() => onMode("forgot")}>{t("auth:login.forgot")}</button>
      <button type="button" id="login-register" onClick={() => onMode("register")}>{t("auth:login.needAccount")}</button>
    </form>
  );
}

function OtherWays({ desktop, mobile, onMode }: { desktop: boolean; mobile: boolean; onMode: (mode: LoginMode) => void }) {
  if (!desktop && !mobile) return null;
  return (
    <div className="login-other-ways">
      <p>{t("auth:login.orContinue")}</p>
      {desktop && (
        <button type="button" id="login-way-qr" title={t("auth:login.qrEntry")} onClick={() => onMode("qr")}>{t("auth:login.qrOption")}</button>
      )}
      <button type="button" id="login-way-browser" onClick={() => onMode("browser")}>{t("auth:login.browserOption")}</button>
    </div>
  );
}

// `family` overrides the device family read from the platform.
export function LoginPage({ family: familyOverride }: { family?: string } = {}) {
  const liveFamily = useFamily();
  const family = familyOverride ?? liveFamily;
  const desktop = family === "desktop";
  const mobile = family === "mobile";
  const [picked, setPicked] = useState<LoginMode | null>(null);
  const [returnTo, setReturnTo] = useState<LoginMode>("login");
  const [email, setEmail] = useState("");
  const [notice, setNotice] = useState<string | null>(null);
  const browserPhase = useStore(browserSignIn, (s) => s.phase.kind);
  const mode = picked ?? initialMode(family);

  useLaunchBackground();
  useLeaveWhenSignedIn();
  useEffect(() => resetOnSignIn(auth().store), []);

  const pick = (next: LoginMode) => {
    if (next === "proxy" && mode !== "proxy") setReturnTo(mode);
    setNotice(null);
    setPicked(next);
  };
  const toLogin = () => pick("login");

  if (browserPhase !== "idle") {
    return (
      <main className="login-page" data-page="login" data-mode="browser-card">
        <BrowserCard onPassword={toLogin} />
      </main>
    );
  }

  return (
    <main className="login-page" data-page="login" data-mode={mode}>
      <section className="login-card">
        <h1>Vek Agent</h1>
        <p className="login-subtitle">{t("auth:login.subtitle")}</p>
        <p className="login-tagline">{mobile ? t("auth:login.taglinePhone") : t("auth:login.taglineDesktop")}</p>
        {notice && <p className="login-notice" id="login-notice">{notice}</p>}
        {mode === "login" && (
          <>
            <PasswordForm account={email} setAccount={setEmail} desktop={desktop} onMode={pick} />
            <OtherWays desktop={desktop} mobile={mobile} onMode={pick} />
          </>
        )}
        {mode === "register" && <RegisterForm email={email} setEmail={setEmail} onBack={toLogin} />}
        {mode === "forgot" && (
          <ForgotForm email={email} setEmail={setEmail} onBack={toLogin} onDone={(text) => {
            setPicked("login");
            setNotice(text);
          }} />
        )}
        {mode === "browser" && <BrowserEntry />}
        {mode === "qr" && <QrCard />}
        {mode === "proxy" && <ProxyForm onDone={() => setPicked(returnTo)} notify={setNotice} />}
        {(mode === "browser" || mode === "qr" || mode === "proxy") && (
          <button type="button" id="login-with-password" onClick={toLogin}>{t("auth:browserCard.withPassword")}</button>
        )}
        {desktop && mode !== "proxy" && <ProxyEntry onOpen={() => pick("proxy")} />}
      </section>
    </main>
  );
}
