// The sign-in service: password, token and refresh-token sign-in against the backend, the
// credentials kept in the secret store, and the start-up sequence that tries each stored way
// in turn (session cookie, refresh token, stored digest).
import { backend } from "../api/backend";
import type { ApiClient } from "../api/client";
import { ApiError, isMissingEndpoint } from "../api/errors";
import { md5Hex } from "./md5";
import type { SecretStore } from "./secrets";

export const REFRESH_TOKEN_KEY = "auth.refresh_token";
export const CREDENTIALS_KEY = "auth.credentials";

export interface Account {
  id?: number | string;
  email?: string;
  [key: string]: unknown;
}

interface StoredRefresh {
  email: string;
  token: string;
}

interface StoredCredentials {
  email: string;
  passwordMd5: string;
}

// How this sign-in shows in the account's list of signed-in devices.
export interface LoginDescription {
  client: string;
  device_name: string;
  platform: string;
  app_version: string;
}

export type Progress = (step: "session" | "profile") => void;

const REJECTED_REFRESH = new Set([-2, -7]);
const REJECTED_CREDENTIALS = new Set([-6, -7]);

export function hashPassword(password: string): string {
  return md5Hex(password);
}

function codeOf(err: unknown): number | null {
  return err instanceof ApiError ? err.code : null;
}

function refreshTokenOf(data: unknown): string {
  const d = data as { refresh_token?: unknown; token?: unknown } | null;
  const token = d?.refresh_token ?? d?.token;
  return typeof token === "string" ? token : "";
}

export function hasId(user: unknown): user is Account {
  const u = user as Account | null;
  return !!u && typeof u === "object" && u.id !== undefined && u.id !== null && u.id !== "" && u.id !== 0;
}

// A failure that says nothing about the sign-in: no answer at all, no envelope, or a fault of
// the server. Only an answer of the backend may end a session.
export function isUnanswered(err: unknown): boolean {
  return !(err instanceof ApiError) || err.code === -1 || err.httpStatus >= 500;
}

export interface BootstrapResult {
  user: Account | null;
  signedIn: boolean;
  // Not signed in only because the backend could not be asked: a stored way, or without one
  // the session itself, is still undecided.
  unreachable: boolean;
}

// One stored way of signing in: not there, signed in, refused, or not answered.
type Attempt = { kind: "none" } | { kind: "in"; user: Account } | { kind: "out" } | { kind: "unanswered" };

const outcome = (err: unknown): Attempt => (isUnanswered(err) ? { kind: "unanswered" } : { kind: "out" });

export interface AuthServiceOptions {
  // The keyring refused to keep a sign-in that succeeded: it lasts until the application quits.
  onNotRemembered?: (err: unknown) => void;
}

export class AuthService {
  constructor(private client: ApiClient, private store: SecretStore, private o: AuthServiceOptions = {}) {}

  private get b() {
    return backend(this.client);
  }

  async login(email: string, password: string, remember: boolean): Promise<Account> {
    const digest = hashPassword(password);
    const account = (await this.b.login(email.trim(), digest)) as Account;
    if (remember) await this.storeCredentials(email.trim(), digest);
    // Nothing to remember; a secret that stays behind only signs this account in again.
    else await this.forgetSecrets().catch((err) => console.warn("[auth] stored sign-in not deleted", err));
    return account;
  }

  async loginWithDigest(email: string, digest: string): Promise<Account> {
    await this.b.login(email.trim(), digest);
    await this.storeCredentials(email.trim(), digest);
    return (await this.b.userInfo()) as Account;
  }

  async storeCredentials(email: string, digest: string): Promise<void> {
    let token = "";
    try {
      token = refreshTokenOf(await this.b.appRefreshToken());
    } catch {
      token = "";
    }
    if (token) await this.keepRefreshToken(email, token);
    else await this.remember(CREDENTIALS_KEY, JSON.stringify({ email, passwordMd5: digest } satisfies StoredCredentials));
  }

  // A keyring failure does not undo a sign-in that succeeded; it is reported instead.
  private async remember(key: string, value: string): Promise<boolean> {
    try {
      await this.store.set(key, value);
      return true;
    } catch (err) {
      console.warn("[auth] sign-in not remembered", err);
      this.o.onNotRemembered?.(err);
      return false;
    }
  }

  // The refresh token replaces stored credentials; an old digest left behind is only a fallback.
  private async keepRefreshToken(email: string, token: string): Promise<void> {
    if (!(await this.remember(REFRESH_TOKEN_KEY, JSON.stringify({ email, token } satisfies StoredRefresh)))) return;
    await this.store.delete(CREDENTIALS_KEY).catch(() => undefined);
  }

  async loginWithAppToken(token: string, progress: Progress = () => {}): Promise<Account> {
    const answer = (await this.b.appTokenLogin(token)) as Account | null;
    progress("profile");
    const [user, refresh] = await Promise.all([
      this.b.userInfo() as Promise<Account>,
      this.b.appRefreshToken().then(refreshTokenOf, () => ""),
    ]);
    if (refresh) {
      const email = (typeof answer?.email === "string" && answer.email) || (typeof user?.email === "string" && user.email) || "";
      await this.keepRefreshToken(email, refresh);
    }
    return user;
  }

  async reissueRefreshToken(): Promise<void> {
    const stored = await this.store.getJson<StoredRefresh>(REFRESH_TOKEN_KEY);
    if (!stored?.token) return;
    const token = refreshTokenOf(await this.b.appRefreshToken());
    if (token) await this.store.set(REFRESH_TOKEN_KEY, JSON.stringify({ email: stored.email, token }));
  }

  // The account information as the start-up reads it.
  account(): Promise<Account> {
    return this.b.userInfo() as Promise<Account>;
  }

  // The lighter account answer; `partial` when it lacks the model catalogue.
  accountInfo(): Promise<{ user: Account; partial: boolean }> {
    return this.b.accountInfo() as Promise<{ user: Account; partial: boolean }>;
  }

  async updateSettings(changes: Record<string, unknown>): Promise<void> {
    await this.b.updateSettings(changes);
  }

  async describeLogin(description: LoginDescription): Promise<void> {
    await this.b.loginSessionDescribe(description);
  }

  async logout(): Promise<void> {
    await this.b.logout().catch(() => undefined);
    await this.forgetSecrets();
  }

  async hasStoredCredentials(): Promise<boolean> {
    const [refresh, creds] = await Promise.all([
      this.store.getJson<StoredRefresh>(REFRESH_TOKEN_KEY),
      this.store.getJson<StoredCredentials>(CREDENTIALS_KEY),
    ]);
    return !!refresh?.token || !!(creds?.email && creds.passwordMd5);
  }

  private async forgetSecrets(): Promise<void> {
    await Promise.all([this.store.delete(REFRESH_TOKEN_KEY), this.store.delete(CREDENTIALS_KEY)]);
  }

  // Start-up: the first way that signs in wins; network failures never delete anything, and
  // the result says when only they kept it from signing in.
  async bootstrap(): Promise<BootstrapResult> {
    let anonymousView: Account | null = null;
    let sessionUnanswered = false;
    try {
      const user = await this.b.userInfo();
      if (hasId(user)) return { user, signedIn: true, unreachable: false };
      anonymousView = (user as Account) ?? null;
    } catch (err) {
      sessionUnanswered = isUnanswered(err);
    }
    const tried: Attempt[] = [];
    for (const attempt of [() => this.tryRefreshToken(), () => this.tryCredentials()]) {
      const result = await attempt();
      if (result.kind === "in") return { user: result.user, signedIn: true, unreachable: false };
      if (result.kind !== "none") tried.push(result);
    }
    const unreachable = tried.length > 0 ? tried.some((a) => a.kind === "unanswered") : sessionUnanswered;
    return { user: anonymousView, signedIn: false, unreachable };
  }

  private async signedInAccount(): Promise<Attempt> {
    const user = await this.b.userInfo();
    return hasId(user) ? { kind: "in", user } : { kind: "out" };
  }

  private async tryRefreshToken(): Promise<Attempt> {
    const stored = await this.store.getJson<StoredRefresh>(REFRESH_TOKEN_KEY).catch(() => null);
    if (!stored?.token) return { kind: "none" };
    try {
      const answer = await this.b.appRefreshLogin(stored.token);
      const next = refreshTokenOf(answer);
      if (next && next !== stored.token) await this.remember(REFRESH_TOKEN_KEY, JSON.stringify({ email: stored.email, token: next }));
      return await this.signedInAccount();
    } catch (err) {
      const code = codeOf(err);
      if (code !== null && REJECTED_REFRESH.has(code) && !isMissingEndpoint(err)) await this.store.delete(REFRESH_TOKEN_KEY).catch(() => undefined);
      return outcome(err);
    }
  }

  private async tryCredentials(): Promise<Attempt> {
    const creds = await this.store.getJson<StoredCredentials>(CREDENTIALS_KEY).catch(() => null);
    if (!creds?.email || !creds.passwordMd5) return { kind: "none" };
    try {
      await this.b.login(creds.email, creds.passwordMd5);
      return await this.signedInAccount();
    } catch (err) {
      const code = codeOf(err);
      if (code !== null && REJECTED_CREDENTIALS.has(code)) await this.store.delete(CREDENTIALS_KEY).catch(() => undefined);
      return outcome(err);
    }
  }
}
