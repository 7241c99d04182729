// Browser sign-in state, one for the whole interface: idle, waiting for the browser,
// exchanging the token, failed. A token arriving by deep link is accepted only while a
// browser sign-in started here is waiting; at any other time it is ignored.
import { createStore } from "../stores/store";

export type BrowserPhase =
  | { kind: "idle" }
  | { kind: "waiting"; since: number }
  | { kind: "exchanging"; step: "session" | "profile"; since: number }
  | { kind: "failed"; message: string };

export const browserSignIn = createStore<{ phase: BrowserPhase }>({ phase: { kind: "idle" } });

export function startBrowserSignIn(open: () => void, now = Date.now()): void {
  browserSignIn.set({ phase: { kind: "waiting", since: now } });
  open();
}

// Claims the waiting sign-in for an arriving token; false when none is waiting.
export function tokenReceived(now = Date.now()): boolean {
  if (browserSignIn.get().phase.kind !== "waiting") return false;
  browserSignIn.set({ phase: { kind: "exchanging", step: "session", since: now } });
  return true;
}

export function browserProgress(step: "session" | "profile"): void {
  const phase = browserSignIn.get().phase;
  if (phase.kind === "exchanging") browserSignIn.set({ phase: { ...phase, step } });
}

export function failBrowserSignIn(message: string): void {
  browserSignIn.set({ phase: { kind: "failed", message } });
}

export function resetBrowserSignIn(): void {
  browserSignIn.set({ phase: { kind: "idle" } });
}

export interface TokenSignIn {
  loginWithToken(token: string, progress: (step: "session" | "profile") => void): Promise<unknown>;
}

// The deep-link handler's token sign-in. Answers whether the token was used.
export async function signInWithDeepLinkToken(token: string, auth: TokenSignIn, failedText: (err: unknown) => string): Promise<boolean> {
  if (!tokenReceived()) return false;
  try {
    await auth.loginWithToken(token, browserProgress);
    resetBrowserSignIn();
    return true;
  } catch (err) {
    failBrowserSignIn(failedText(err));
    return false;
  }
}

// The site's page where a signed-in user confirms this application.
export function authorizationUrl(site: string): string {
  return site.replace(/\/+$/, "") + "/app-auth?product=vek-agent";
}

// A completed sign-in, whichever way it came, ends any browser sign-in in progress.
export function resetOnSignIn(status: { subscribe(l: (s: { status: string }, prev: { status: string }) => void): () => void }): () => void {
  return status.subscribe((s, prev) => {
    if (s.status === "authenticated" && prev.status !== "authenticated") resetBrowserSignIn();
  });
}
