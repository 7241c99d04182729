// The sign-in card's pure parts: its modes and the initial one per device family, the field
// checks of each form, the registration settings as the forms read them, and the send-code
// countdown.
import { useEffect, useState } from "react";
import { t } from "../i18n";

export type LoginMode = "login" | "register" | "forgot" | "browser" | "qr" | "proxy";

export function initialMode(family: string): LoginMode {
  if (family === "desktop") return "qr";
  if (family === "mobile") return "browser";
  return "login";
}

export type FieldErrors = Partial<Record<"account" | "email" | "password" | "code" | "invite" | "confirm" | "captcha", string>>;

export function hasErrors(errors: FieldErrors): boolean {
  return Object.values(errors).some(Boolean);
}

export function emailError(email: string): string | undefined {
  const text = email.trim();
  return text && text.includes("@") ? undefined : t("auth:login.emailInvalid");
}

export function validateSignIn(account: string, password: string): FieldErrors {
  const errors: FieldErrors = {};
  if (!account.trim()) errors.account = t("auth:login.accountRequired");
  if (!password) errors.password = t("auth:login.passwordRequired");
  return errors;
}

export interface RegisterSettings {
  mode: "open" | "invite_only" | "closed";
  verification: boolean;
  closedReason: string;
}

export function readRegisterSettings(data: unknown): RegisterSettings {
  const d = (data ?? {}) as { register_mode?: unknown; email_verification_required?: unknown; register_closed_reason?: unknown };
  const mode = d.register_mode === "invite_only" || d.register_mode === "closed" ? d.register_mode : "open";
  return {
    mode,
    // An older backend does not say; verification stays on.
    verification: d.email_verification_required !== false,
    closedReason: typeof d.register_closed_reason === "string" ? d.register_closed_reason : "",
  };
}

export function closedText(s: RegisterSettings): string {
  return s.closedReason === "overseas_only" ? t("auth:register.closedOverseas") : t("auth:register.closed");
}

export interface RegisterForm {
  email: string;
  code: string;
  codeSent: boolean;
  invite: string;
  password: string;
  confirm: string;
}

export const EMAIL_CODE_LENGTH = 4;
export const CAPTCHA_LENGTH = 4;

// Field errors, plus a form-level text when verification is required but no code was sent.
export function validateRegister(f: RegisterForm, s: RegisterSettings): { fields: FieldErrors; alert?: string } {
  const fields: FieldErrors = {};
  const email = emailError(f.email);
  if (email) fields.email = email;
  if (s.verification && f.codeSent && !new RegExp(`^\\d{${EMAIL_CODE_LENGTH}}$`).test(f.code.trim())) {
    fields.code = t("auth:register.codeRequired");
  }
  if (s.mode === "invite_only" && !f.invite.trim()) fields.invite = t("auth:register.inviteRequired");
  if (!f.password) fields.password = t("auth:login.passwordRequired");
  else if (f.confirm !== f.password) fields.confirm = t("auth:register.mismatch");
  if (hasErrors(fields)) return { fields };
  if (s.verification && !f.codeSent) return { fields, alert: t("auth:register.sendFirst") };
  return { fields };
}

export function registerBody(f: RegisterForm, s: RegisterSettings, digest: string, risk: Record<string, unknown>): Record<string, unknown> {
  const body: Record<string, unknown> = { ...risk, email: f.email.trim(), password: digest };
  if (s.verification) body.code = f.code.trim();
  if (s.mode === "invite_only") body.invite_code = f.invite.trim();
  return body;
}

export function validateForgot(email: string, code: string, password: string): FieldErrors {
  const errors: FieldErrors = {};
  const e = emailError(email);
  if (e) errors.email = e;
  if (!code.trim()) errors.code = t("auth:forgot.codeRequired");
  if (!password) errors.password = t("auth:forgot.newPasswordRequired");
  return errors;
}

export const RESEND_SECONDS = 60;

// Seconds left before "Send code" may be pressed again; keeps running across failures.
export function useCountdown(): [number, () => void] {
  const [until, setUntil] = useState(0);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (until <= now) return;
    const timer = setTimeout(() => setNow(Date.now()), (until - now) % 1000 || 1000);
    return () => clearTimeout(timer);
  }, [until, now]);
  const left = Math.max(0, Math.ceil((until - now) / 1000));
  const start = () => {
    const at = Date.now();
    setNow(at);
    setUntil(at + RESEND_SECONDS * 1000);
  };
  return [left, start];
}

export function sendLabel(left: number, sentOnce: boolean): string {
  if (left > 0) return t("auth:register.resendIn", { seconds: left });
  return sentOnce ? t("auth:register.resend") : t("auth:register.sendCode");
}
