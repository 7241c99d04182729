// Texts of sign-in failures: the sign-in screens' own texts for their backend codes, the
// client's generic text for other codes, and a network text for everything that is not a
// backend answer (those also offer the proxy form on the desktop).
import { ApiError } from "../api/errors";
import { t } from "../i18n";

export const SIGN_IN_CODES = [-6, -7, -12, -13, -15, -20, -23, -30, -41, -42];

export function signInErrorText(err: unknown): string {
  if (err instanceof ApiError) {
    if (SIGN_IN_CODES.includes(err.code)) return t(`auth:errors.${err.code}`);
    return err.message;
  }
  if (err instanceof Error && err.message) return err.message;
  return t("auth:login.networkError");
}

export function isNetworkError(err: unknown): boolean {
  return !(err instanceof ApiError) || err.code === -1;
}
