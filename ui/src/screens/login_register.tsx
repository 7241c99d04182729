// Registration and password reset on the sign-in card: the registration settings, the email
// code behind a CAPTCHA with its resend countdown, the checks, and the order of requests.
import { useEffect, useState, type FormEvent } from "react";
import { backend } from "../api/backend";
import { api } from "../api/client";
import { auth } from "../auth";
import { signInErrorText } from "../auth/login_errors";
import { hashPassword } from "../auth/service";
import { t } from "../i18n";
import { platform } from "../platform/adapter";
import {
  CAPTCHA_LENGTH, EMAIL_CODE_LENGTH, closedText, emailError, hasErrors, readRegisterSettings, registerBody, sendLabel, useCountdown,
  validateForgot, validateRegister, type FieldErrors, type RegisterSettings,
} from "./login_forms";

// The anti-abuse facts of this machine; a registration without them is still sent.
export async function collectRiskFields(): Promise<Record<string, unknown>> {
  const p = platform();
  if (p.kind !== "native") return {};
  try {
    const facts = await p.native<Record<string, unknown>>("collect_native_risk");
    return facts && typeof facts === "object" ? { ...facts } : {};
  } catch {
    return {};
  }
}

export interface EmailProps {
  email: string;
  setEmail: (email: string) => void;
}

function Field({ id, label, error, children }: { id: string; label: string; error?: string; children: React.ReactNode }) {
  return (
    <>
      <label htmlFor={id}>{label}</label>
      {children}
      {error && <p className="field-error" id={`${id}-error`}>{error}</p>}
    </>
  );
}

interface Captcha {
  key: string;
  data: string;
}

// "Send code" with the CAPTCHA step in front of it (registration).
function SendCodeWithCaptcha({ email, left, sentOnce, onSent, onError, onEmailError }: {
  email: string; left: number; sentOnce: boolean; onSent: () => void; onError: (err: unknown | null) => void; onEmailError: (text?: string) => void;
}) {
  const [captcha, setCaptcha] = useState<Captcha | null>(null);
  const [answer, setAnswer] = useState("");
  const [answerError, setAnswerError] = useState<string | undefined>();
  const [busy, setBusy] = useState(false);

  const fetchCaptcha = async () => {
    setBusy(true);
    try {
      const c = (await backend(api()).botCode()) as Captcha;
      setCaptcha({ key: String(c?.key ?? ""), data: String(c?.data ?? "") });
      setAnswer("");
    } catch (err) {
      onError(err);
    } finally {
      setBusy(false);
    }
  };

  const open = () => {
    const problem = emailError(email);
    onEmailError(problem);
    onError(null);
    if (!problem) void fetchCaptcha();
  };

  const confirm = async () => {
    if (!captcha) return;
    if (answer.trim().length !== CAPTCHA_LENGTH) {
      setAnswerError(t("auth:register.captchaRequired"));
      return;
    }
    setAnswerError(undefined);
    onError(null);
    setBusy(true);
    try {
      await backend(api()).registerCode(email.trim(), answer.trim(), captcha.key);
      setCaptcha(null);
      onSent();
    } catch (err) {
      onError(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <button type="button" id="register-send-code" disabled={busy || left > 0} onClick={open}>{sendLabel(left, sentOnce)}</button>
      {captcha && (
        <div className="login-captcha" id="register-captcha">
          <img src={captcha.data} alt={t("auth:register.captcha")} />
          <button type="button" id="register-captcha-new" disabled={busy} onClick={() => void fetchCaptcha()}>{t("auth:register.newImage")}</button>
          <Field id="register-captcha-answer" label={t("auth:register.captcha")} error={answerError}>
            <input id="register-captcha-answer" maxLength={CAPTCHA_LENGTH} value={answer} onChange={(e) => setAnswer(e.target.value)} />
          </Field>
          <button type="button" id="register-captcha-confirm" disabled={busy} onClick={() => void confirm()}>{t("auth:register.confirm")}</button>
        </div>
      )}
    </>
  );
}

type Load = { kind: "loading" } | { kind: "failed"; message: string } | { kind: "ready"; settings: RegisterSettings };

export function RegisterForm({ email, setEmail, onBack }: EmailProps & { onBack: () => void }) {
  const [load, setLoad] = useState<Load>({ kind: "loading" });
  const [attempt, setAttempt] = useState(0);
  const [code, setCode] = useState("");
  const [invite, setInvite] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [codeSent, setCodeSent] = useState(false);
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [fields, setFields] = useState<FieldErrors>({});
  const [alert, setAlert] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [left, startCountdown] = useCountdown();

  useEffect(() => {
    let live = true;
    setLoad({ kind: "loading" });
    backend(api())
      .registerConfig()
      .then(
        (data) => live && setLoad({ kind: "ready", settings: readRegisterSettings(data) }),
        (err) => live && setLoad({ kind: "failed", message: signInErrorText(err) }),
      );
    return () => {
      live = false;
    };
  }, [attempt]);

  const back = (
    <button type="button" id="register-back" onClick={onBack}>{t("auth:login.backToSignIn")}</button>
  );
  if (load.kind === "loading") return <p className="login-loading" data-mode="register">{t("auth:register.loading")}</p>;
  if (load.kind === "failed") {
    return (
      <div data-mode="register">
        <p role="alert" id="register-alert">{load.message}</p>
        <button type="button" id="register-retry" onClick={() => setAttempt((n) => n + 1)}>{t("auth:login.retry")}</button>
        {back}
      </div>
    );
  }
  const s = load.settings;
  if (s.mode === "closed") {
    return (
      <div data-mode="register" data-register="closed">
        <p id="register-closed">{closedText(s)}</p>
        <p>{t("auth:register.contactAdmin")}</p>
        {back}
      </div>
    );
  }

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const form = { email, code, codeSent, invite, password, confirm };
    const checked = validateRegister(form, s);
    setFields(checked.fields);
    setAlert(checked.alert ?? null);
    if (hasErrors(checked.fields) || checked.alert) return;
    setBusy(true);
    try {
      const digest = hashPassword(password);
      const risk = await collectRiskFields();
      await backend(api()).register(registerBody(form, s, digest, risk));
      // Signed in, the sign-in page leaves by itself.
      await auth().afterRegister(email.trim(), digest);
    } catch (err) {
      setAlert(signInErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="login-register" data-mode="register" data-register={s.mode} onSubmit={submit} noValidate>
      <h2>{t("auth:register.title")}</h2>
      <p>{t("auth:register.subtitle")}</p>
      <Field id="register-email" label={t("auth:login.email")} error={fields.email}>
        <input id="register-email" type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
      </Field>
      {s.verification && (
        <>
          <SendCodeWithCaptcha
            email={email} left={left} sentOnce={codeSent}
            onEmailError={(text) => setFields((f) => ({ ...f, email: text }))}
            onError={(err) => setAlert(err === null ? null : signInErrorText(err))}
            onSent={() => {
              setCodeSent(true);
              setSentTo(email.trim());
              setAlert(null);
              startCountdown();
            }}
          />
          {sentTo && <p className="login-notice" id="register-sent">{t("auth:register.codeSent", { email: sentTo })}</p>}
          <Field id="register-code" label={t("auth:register.code")} error={fields.code}>
            <input id="register-code" inputMode="numeric" maxLength={EMAIL_CODE_LENGTH} value={code} onChange={(e) => setCode(e.target.value)} />
          </Field>
        </>
      )}
      {s.mode === "invite_only" && (
        <Field id="register-invite" label={t("auth:register.invite")} error={fields.invite}>
          <input id="register-invite" value={invite} onChange={(e) => setInvite(e.target.value)} />
        </Field>
      )}
      <Field id="register-password" label={t("auth:register.password")} error={fields.password}>
        <input id="register-password" type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
      </Field>
      <Field id="register-confirm" label={t("auth:register.confirmPassword")} error={fields.confirm}>
        <input id="register-confirm" type="password" autoComplete="new-password" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
      </Field>
      {alert && <p role="alert" id="register-alert">{alert}</p>}
      <button type="submit" id="register-submit" disabled={busy}>{busy ? t("auth:register.submitting") : t("auth:register.submit")}</button>
      <button type="button" id="register-have-account" onClick={onBack}>{t("auth:register.haveAccount")}</button>
    </form>
  );
}

export function ForgotForm({ email, setEmail, onBack, onDone }: EmailProps & { onBack: () => void; onDone: (notice: string) => void }) {
  const [code, setCode] = useState("");
  const [password, setPassword] = useState("");
  const [fields, setFields] = useState<FieldErrors>({});
  const [alert, setAlert] = useState<string | null>(null);
  const [sentTo, setSentTo] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [left, startCountdown] = useCountdown();

  const sendCode = async () => {
    const problem = emailError(email);
    setFields((f) => ({ ...f, email: problem }));
    if (problem) return;
    setBusy(true);
    setAlert(null);
    try {
      await backend(api()).forgotCode(email.trim());
      startCountdown();
      setSentTo(email.trim());
    } catch (err) {
      setAlert(signInErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const errors = validateForgot(email, code, password);
    setFields(errors);
    setAlert(null);
    if (hasErrors(errors)) return;
    setBusy(true);
    try {
      await backend(api()).updatePassword(email.trim(), code.trim(), hashPassword(password));
      onDone(t("auth:forgot.done"));
    } catch (err) {
      setAlert(signInErrorText(err));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="login-forgot" data-mode="forgot" onSubmit={submit} noValidate>
      <h2>{t("auth:forgot.title")}</h2>
      <p>{t("auth:forgot.subtitle")}</p>
      <Field id="forgot-email" label={t("auth:login.email")} error={fields.email}>
        <input id="forgot-email" type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
      </Field>
      <button type="button" id="forgot-send-code" disabled={busy || left > 0} onClick={() => void sendCode()}>{sendLabel(left, !!sentTo)}</button>
      {sentTo && <p className="login-notice" id="forgot-sent">{t("auth:register.codeSent", { email: sentTo })}</p>}
      <Field id="forgot-code" label={t("auth:register.code")} error={fields.code}>
        <input id="forgot-code" inputMode="numeric" value={code} onChange={(e) => setCode(e.target.value)} />
      </Field>
      <Field id="forgot-password" label={t("auth:forgot.newPassword")} error={fields.password}>
        <input id="forgot-password" type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
      </Field>
      {alert && <p role="alert" id="forgot-alert">{alert}</p>}
      <button type="submit" id="forgot-submit" disabled={busy}>{t("auth:forgot.submit")}</button>
      <button type="button" id="forgot-back" onClick={onBack}>{t("auth:login.backToSignIn")}</button>
    </form>
  );
}
