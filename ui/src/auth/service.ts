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

export interface BootstrapResult {
  user: Account | null;
  signedIn: boolean;
}

export class AuthService {
  constructor(private client: ApiClient, private store: SecretStore) {}

  private get b() {
    return backend(this.client);
  }

  async login(email: string, password: string, remember: boolean): Promise<Account> {
    const digest = hashPassword(password);
    const account = (await this.b.login(email.trim(), digest)) as Account;
    if (remember) await this.storeCredentials(email.trim(), digest);
    else await this.forgetSecrets();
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
    if (token) {
      await this.store.set(REFRESH_TOKEN_KEY, JSON.stringify({ email, token } satisfies StoredRefresh));
      await this.store.delete(CREDENTIALS_KEY);
    } else {
      await this.store.set(CREDENTIALS_KEY, JSON.stringify({ email, passwordMd5: digest } satisfies StoredCredentials));
    }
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
      try {
        await this.store.set(REFRESH_TOKEN_KEY, JSON.stringify({ email, token: refresh } satisfies StoredRefresh));
        await this.store.delete(CREDENTIALS_KEY);
      } catch {
        // A keyring failure costs only the automatic sign-in at the next start.
      }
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

  // Start-up: the first way that signs in wins; network failures never delete anything.
  async bootstrap(): Promise<BootstrapResult> {
    let anonymousView: Account | null = null;
    try {
      const user = await this.b.userInfo();
      if (hasId(user)) return { user, signedIn: true };
      anonymousView = (user as Account) ?? null;
    } catch {
      anonymousView = null;
    }
    const viaRefresh = await this.tryRefreshToken();
    if (viaRefresh) return { user: viaRefresh, signedIn: true };
    const viaCredentials = await this.tryCredentials();
    if (viaCredentials) return { user: viaCredentials, signedIn: true };
    return { user: anonymousView, signedIn: false };
  }

  private async tryRefreshToken(): Promise<Account | null> {
    const stored = await this.store.getJson<StoredRefresh>(REFRESH_TOKEN_KEY).catch(() => null);
    if (!stored?.token) return null;
    try {
      const answer = await this.b.appRefreshLogin(stored.token);
      const next = refreshTokenOf(answer);
      if (next && next !== stored.token) await this.store.set(REFRESH_TOKEN_KEY, JSON.stringify({ email: stored.email, token: next }));
      const user = await this.b.userInfo();
      return hasId(user) ? user : null;
    } catch (err) {
      const code = codeOf(err);
      if (code !== null && REJECTED_REFRESH.has(code) && !isMissingEndpoint(err)) await this.store.delete(REFRESH_TOKEN_KEY).catch(() => undefined);
      return null;
    }
  }

  private async tryCredentials(): Promise<Account | null> {
    const creds = await this.store.getJson<StoredCredentials>(CREDENTIALS_KEY).catch(() => null);
    if (!creds?.email || !creds.passwordMd5) return null;
    try {
      await this.b.login(creds.email, creds.passwordMd5);
      const user = await this.b.userInfo();
      return hasId(user) ? user : null;
    } catch (err) {
      const code = codeOf(err);
      if (code !== null && REJECTED_CREDENTIALS.has(code)) await this.store.delete(CREDENTIALS_KEY).catch(() => undefined);
      return null;
    }
  }
}
