// The recent-error ring: the last 20 errors of the page { source, message, at }, fed by the
// global error handlers; listeners hear each added entry. Also tags rejected fetches with
// the request's host and path so that network errors say where they went.
import { t } from "../i18n";

export interface RecentError {
  source: string;
  message: string;
  at: string;
}

const MAX_ENTRIES = 20;
const MAX_MESSAGE_CHARS = 800;
const MAX_URL_CHARS = 120;

const ring: RecentError[] = [];
const listeners = new Set<(e: RecentError) => void>();

const two = (n: number) => String(n).padStart(2, "0");

export function addRecentError(source: string, message: string, now = new Date()): void {
  let text = String(message ?? "").trim();
  if (text.length > MAX_MESSAGE_CHARS) text = text.slice(0, MAX_MESSAGE_CHARS) + "…";
  const newest = ring[ring.length - 1];
  if (newest && newest.source === source && newest.message === text) return;
  const entry = { source, message: text, at: `${two(now.getHours())}:${two(now.getMinutes())}:${two(now.getSeconds())}` };
  ring.push(entry);
  if (ring.length > MAX_ENTRIES) ring.shift();
  for (const l of [...listeners]) l(entry);
}

export function recentErrors(): RecentError[] {
  return [...ring];
}

export function onRecentError(listener: (e: RecentError) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// "host/path" of a request URL; other schemes keep "scheme://" in front.
export function requestLabel(url: string): string {
  try {
    const u = new URL(url, typeof location !== "undefined" ? location.href : undefined);
    const label = u.protocol === "http:" || u.protocol === "https:" ? u.host + u.pathname : `${u.protocol}//${u.host}${u.pathname}`;
    return label.slice(0, MAX_URL_CHARS);
  } catch {
    return String(url).slice(0, MAX_URL_CHARS);
  }
}

function locationSuffix(err: unknown): string {
  const url = (err as { requestUrl?: string } | null)?.requestUrl;
  if (url) return ` (${url})`;
  const stack = (err as { stack?: string } | null)?.stack ?? "";
  const m = stack.match(/([^/\s()]+\.[cm]?[jt]sx?):(\d+)/);
  return m ? ` (${m[1]}:${m[2]})` : "";
}

export function installErrorHandlers(): void {
  window.addEventListener("error", (e) => {
    if (!(e instanceof ErrorEvent)) return;
    addRecentError(t("system:feedback.errorSource.ui", { defaultValue: "UI" }), `${e.message} (${e.filename}:${e.lineno})`);
  });
  window.addEventListener("unhandledrejection", (e) => {
    const r = e.reason;
    const text = r instanceof Error ? `${r.name}: ${r.message}` : String(r);
    addRecentError(t("system:feedback.errorSource.async", { defaultValue: "Async task" }), text + locationSuffix(r));
  });
  const original = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    try {
      return await original(input, init);
    } catch (err) {
      const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
      if (err && typeof err === "object") {
        try {
          (err as { requestUrl?: string }).requestUrl = requestLabel(url);
        } catch {
          /* frozen error objects keep their text */
        }
      }
      throw err;
    }
  };
}
