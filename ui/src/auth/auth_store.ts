// The sign-in store the screens observe: status (booting, authenticated, anonymous) and the
// account. Start-up runs once at a time; a sign-in counter lets a slow start-up notice that
// the user signed in meanwhile; while credentials are stored, failed start-ups are retried.
import { createStore, type Store } from "../stores/store";
import type { Account, AuthService, Progress } from "./service";

export type AuthStatus = "booting" | "authenticated" | "anonymous";

export interface AuthState {
  status: AuthStatus;
  user: Account | null;
}

export const RETRY_FIRST_MS = 30_000;
export const RETRY_MAX_MS = 5 * 60_000;

export interface AuthStoreOptions {
  // Cached queries of the previous account, dropped on every change of account.
  clearQueries?: () => void;
  // Device tokens are tied to the account that got them.
  dropDeviceTokens?: (revoke: boolean) => Promise<void> | void;
  cachedUser?: () => Account | null;
  saveUser?: (user: Account | null) => void;
  timers?: { set: (fn: () => void, ms: number) => unknown; clear: (id: unknown) => void };
}

export class AuthStore {
  readonly store: Store<AuthState> = createStore<AuthState>({ status: "booting", user: null });
  private running: Promise<void> | null = null;
  private signIns = 0;
  private retryMs = RETRY_FIRST_MS;
  private retryTimer: unknown = null;
  private readonly timers: NonNullable<AuthStoreOptions["timers"]>;

  constructor(private service: AuthService, private o: AuthStoreOptions = {}) {
    this.timers = o.timers ?? { set: (fn, ms) => setTimeout(fn, ms), clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>) };
  }

  get status(): AuthStatus {
    return this.store.get().status;
  }

  bootstrap(): Promise<void> {
    if (!this.running) this.running = this.runBootstrap(true).finally(() => (this.running = null));
    return this.running;
  }

  private async runBootstrap(showCached: boolean): Promise<void> {
    const before = this.signIns;
    const cached = showCached ? this.o.cachedUser?.() : null;
    const shownCached = !!cached?.id;
    if (shownCached) this.store.set({ status: "authenticated", user: cached! });
    const result = await this.service.bootstrap();
    if (this.signIns !== before) return;
    if (result.signedIn && result.user) {
      this.signedIn(result.user);
      return;
    }
    if (shownCached) this.o.clearQueries?.();
    this.store.set({ status: "anonymous", user: result.user });
    if (await this.service.hasStoredCredentials().catch(() => false)) this.scheduleRetry();
  }

  private scheduleRetry(): void {
    if (this.retryTimer !== null) return;
    const wait = this.retryMs;
    this.retryTimer = this.timers.set(() => {
      this.retryTimer = null;
      this.retryMs = Math.min(this.retryMs * 2, RETRY_MAX_MS);
      void this.retryOnce();
    }, wait);
  }

  private async retryOnce(): Promise<void> {
    if (this.status === "authenticated") return;
    if (!(await this.service.hasStoredCredentials().catch(() => false))) return;
    if (!this.running) this.running = this.runBootstrap(false).finally(() => (this.running = null));
    await this.running;
  }

  private stopRetry(): void {
    if (this.retryTimer !== null) this.timers.clear(this.retryTimer);
    this.retryTimer = null;
    this.retryMs = RETRY_FIRST_MS;
  }

  private signedIn(user: Account): void {
    this.stopRetry();
    this.o.saveUser?.(user);
    this.store.set({ status: "authenticated", user });
  }

  private async afterInteractive(run: () => Promise<Account>): Promise<Account> {
    const user = await run();
    await this.o.dropDeviceTokens?.(false);
    this.o.clearQueries?.();
    this.signIns++;
    this.signedIn(user);
    return user;
  }

  login(email: string, password: string, remember = true): Promise<Account> {
    return this.afterInteractive(() => this.service.login(email, password, remember));
  }

  loginWithToken(token: string, progress?: Progress): Promise<Account> {
    return this.afterInteractive(() => this.service.loginWithAppToken(token, progress));
  }

  afterRegister(email: string, digest: string): Promise<Account> {
    return this.afterInteractive(() => this.service.loginWithDigest(email, digest));
  }

  async logout(): Promise<void> {
    this.stopRetry();
    await this.o.dropDeviceTokens?.(true);
    await this.service.logout();
    this.o.clearQueries?.();
    this.o.saveUser?.(null);
    this.signIns++;
    this.store.set({ status: "anonymous", user: null });
  }

  // An unauthorised answer: sign in again the stored way, or end the session.
  async onUnauthorized(): Promise<boolean> {
    const result = await this.service.bootstrap();
    if (result.signedIn && result.user) {
      this.signedIn(result.user);
      return true;
    }
    await this.o.dropDeviceTokens?.(false);
    this.o.clearQueries?.();
    this.store.set({ status: "anonymous", user: null });
    return false;
  }
}
