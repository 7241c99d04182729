// QR sign-in, both sides: the desktop asks for a session and polls it until a phone approves
// (then signs in with the token the poll hands over), and the phone side reads sign-in codes
// typed, pasted or scanned. Codes are eight characters of 2-9 and A-Z.
import { backend } from "../api/backend";
import type { ApiClient } from "../api/client";
import { ApiError } from "../api/errors";
import { normaliseQrCode, parseDeepLink } from "../boot/deep_link";

export const QR_POLL_INTERVAL_MS = 2000;
export const QR_MAX_POLL_FAILURES = 8;
// A session the phone scanned keeps polling a little past its life before giving up.
export const QR_EXPIRY_GRACE_MS = 5000;
// A poll refused with this code will never succeed: the session is gone or not ours.
const FATAL_POLL_CODE = -5;

export const PENDING_QR_KEY = "vek-agent.pendingQrCode";

export interface QrRequester {
  platform: string;
  device_name: string;
  app_version: string;
}

export interface QrSession {
  code: string;
  displayCode: string;
  url: string;
  expiresAt: number;
}

export type QrEvent =
  | { type: "created"; session: QrSession }
  | { type: "status"; status: "pending" | "scanned" }
  | { type: "approved" }
  | { type: "done" }
  | { type: "rejected" }
  | { type: "expired" }
  | { type: "fatal"; error: Error }
  | { type: "poll-error"; count: number; error: unknown };

export type QrResult = "done" | "rejected" | "expired" | "fatal" | "aborted";

export interface QrClock {
  now(): number;
  // Resolves after `ms`, or rejects as soon as the signal aborts.
  sleep(ms: number, signal: AbortSignal): Promise<void>;
}

export const realClock: QrClock = {
  now: () => Date.now(),
  sleep: (ms, signal) =>
    new Promise((resolve, reject) => {
      if (signal.aborted) return reject(abortError());
      const timer = setTimeout(() => {
        signal.removeEventListener("abort", onAbort);
        resolve();
      }, ms);
      const onAbort = () => {
        clearTimeout(timer);
        reject(abortError());
      };
      signal.addEventListener("abort", onAbort, { once: true });
    }),
};

export interface QrSignInOptions {
  client: ApiClient;
  signIn: (token: string) => Promise<unknown>;
  site: string;
  requester: QrRequester;
  onEvent: (event: QrEvent) => void;
  signal: AbortSignal;
  clock?: QrClock;
}

function abortError(): Error {
  const err = new Error("aborted");
  err.name = "AbortError";
  return err;
}

function asError(err: unknown, fallback: string): Error {
  if (err instanceof Error) return err;
  return new Error(typeof err === "string" && err ? err : fallback);
}

export function displayCode(code: string): string {
  return code.length === 8 ? `${code.slice(0, 4)}-${code.slice(4)}` : code;
}

export function sessionUrl(site: string, code: string): string {
  return `${site.replace(/\/+$/, "")}/qr?c=${encodeURIComponent(code)}`;
}

interface Created {
  code: string;
  secret: string;
  expires_in: number;
}

interface PollAnswer {
  status?: string;
  token?: string;
}

export async function startQrSignIn(o: QrSignInOptions): Promise<QrResult> {
  const clock = o.clock ?? realClock;
  const emit = (event: QrEvent) => {
    if (!o.signal.aborted) o.onEvent(event);
  };
  const fatal = (err: unknown, fallback: string): QrResult => {
    if (o.signal.aborted) return "aborted";
    emit({ type: "fatal", error: asError(err, fallback) });
    return "fatal";
  };
  const api = backend(o.client.withSignal(o.signal));

  let created: Created;
  try {
    created = (await api.qrAuthCreate({ ...o.requester })) as Created;
  } catch (err) {
    return fatal(err, "qr auth create failed");
  }
  if (o.signal.aborted) return "aborted";
  const code = String(created?.code ?? "");
  const expiresAt = clock.now() + Math.max(0, Number(created?.expires_in) || 0) * 1000;
  emit({ type: "created", session: { code, displayCode: displayCode(code), url: sessionUrl(o.site, code), expiresAt } });

  let failures = 0;
  let lastStatus = "";
  for (;;) {
    try {
      await clock.sleep(QR_POLL_INTERVAL_MS, o.signal);
    } catch {
      return "aborted";
    }
    let answer: PollAnswer;
    try {
      answer = ((await api.qrAuthPoll(code, created.secret)) ?? {}) as PollAnswer;
    } catch (err) {
      if (o.signal.aborted) return "aborted";
      if (err instanceof ApiError && err.code === FATAL_POLL_CODE) return fatal(err, "qr auth poll refused");
      failures++;
      if (failures >= QR_MAX_POLL_FAILURES) return fatal(err, "qr auth poll failed");
      emit({ type: "poll-error", count: failures, error: err });
      continue;
    }
    if (o.signal.aborted) return "aborted";
    failures = 0;
    const status = String(answer.status ?? "");
    if (status === "pending" || status === "scanned") {
      if (status !== lastStatus) emit({ type: "status", status });
      lastStatus = status;
      if (clock.now() > expiresAt + QR_EXPIRY_GRACE_MS) {
        emit({ type: "expired" });
        return "expired";
      }
      continue;
    }
    if (status === "approved") {
      if (!answer.token) return fatal(new Error("approved without token"), "");
      emit({ type: "approved" });
      try {
        await o.signIn(answer.token);
      } catch (err) {
        return fatal(err, "token sign-in failed");
      }
      emit({ type: "done" });
      return "done";
    }
    if (status === "rejected" || status === "expired") {
      emit({ type: status });
      return status;
    }
    return fatal(new Error("unknown qr auth status: " + status), "");
  }
}

// ---- phone side ----

export { normaliseQrCode };

const CODE_PATTERN = /^[2-9A-Z]{8}$/;
export const QR_CODE_LENGTH = 8;

export function isValidQrCode(code: string): boolean {
  return CODE_PATTERN.test(code);
}

export type PastedCode = { kind: "code"; code: string } | { kind: "share"; id: string } | { kind: "short" } | { kind: "foreign" };

// What the user typed, pasted or scanned: a sign-in link gives its code, a share link its
// item, other links are not ours; plain text is read as a code.
export function readPastedCode(text: string): PastedCode {
  const trimmed = text.trim();
  if (/^[a-z][a-z0-9+.-]*:/i.test(trimmed)) {
    const action = parseDeepLink(trimmed);
    if (action.kind === "qr") return { kind: "code", code: action.code };
    if (action.kind === "share") return { kind: "share", id: action.id };
    return { kind: "foreign" };
  }
  const code = normaliseQrCode(trimmed);
  if (isValidQrCode(code)) return { kind: "code", code };
  return code.length < QR_CODE_LENGTH ? { kind: "short" } : { kind: "foreign" };
}

export function keepPendingQrCode(code: string): void {
  try {
    sessionStorage.setItem(PENDING_QR_KEY, code);
  } catch {
    // Without session storage the user simply scans again after signing in.
  }
}

// Reading the kept code removes it, so it is used once.
export function takePendingQrCode(): string | null {
  try {
    const code = sessionStorage.getItem(PENDING_QR_KEY);
    if (code !== null) sessionStorage.removeItem(PENDING_QR_KEY);
    return code || null;
  } catch {
    return null;
  }
}
