// The sign-in store the screens observe: status (booting, authenticated, anonymous) and the
// account. Start-up, refreshes and the sign-in description run once at a time; a sign-in
// counter lets a slow start-up or refresh notice that the account changed meanwhile; while
// credentials are stored, failed start-ups are retried. A backend that cannot be reached never
// signs anyone out: the last account stays shown, unconfirmed, and the retries settle it.
import { createStore, type Store } from "../stores/store";
import { hasId, type Account, type AuthService, type LoginDescription, type Progress } from "./service";

export type AuthStatus = "booting" | "authenticated" | "anonymous";

export interface AuthState {
  status: AuthStatus;
  user: Account | null;
}

export const RETRY_FIRST_MS = 30_000;
export const RETRY_MAX_MS = 5 * 60_000;
// Parts of the account a refresh keeps when unchanged, so that screens do not redraw.
export const REFRESH_KEPT = ["models", "allModels", "settings"] as const;
// What a partial account answer lacks; the current account's values stay.
export const PARTIAL_KEPT = ["models", "allModels", "groupModels", "groupPricing"] as const;
// Settings kept on this device (the model selection); the rest goes to the backend.
export const SELECTION_KEYS = ["model", "groupCode", "groupModelHistory", "modelParams"] as const;

export interface AuthStoreOptions {
  // Cached queries of the previous account, dropped on every change of account.
  clearQueries?: () => void;
  // Device tokens are tied to the account that got them.
  dropDeviceTokens?: (revoke: boolean) => Promise<void> | void;
  cachedUser?: () => Account | null;
  saveUser?: (user: Account | null) => void;
  // The user id of the disk cache and the capability cache.
  setUserId?: (id: Account["id"] | null) => void;
  // The price multiplier of the account's current group, when known.
  groupMultiplier?: (user: Account) => number | undefined;
  // Warms the account screens' data.
  prefetch?: (user: Account) => void;
  saveSelection?: (user: Account, selection: Record<string, unknown>) => void;
  // Lays this device's stored model selection of the account's user over a fresh account.
  applySelection?: (user: Account) => Account;
  unregisterPush?: () => Promise<void> | void;
  // How this sign-in is described to the backend; without it nothing is described.
  describe?: (user: Account) => LoginDescription | Promise<LoginDescription>;
  now?: () => number;
  timers?: { set: (fn: () => void, ms: number) => unknown; clear: (id: unknown) => void };
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The fresh account, with the old objects for parts whose content did not change.
function keepUnchanged(old: Account | null, fresh: Account, keys: readonly string[]): Account {
  if (!old) return fresh;
  const out: Account = { ...fresh };
  for (const key of keys) if (key in fresh && sameJson(old[key], fresh[key])) out[key] = old[key];
  return out;
}

export class AuthStore {
  readonly store: Store<AuthState> = createStore<AuthState>({ status: "booting", user: null });
  private running: Promise<void> | null = null;
  private refreshing: Promise<void> | null = null;
  private accountRefreshing: Promise<void> | null = null;
  private describing: Promise<void> | null = null;
  private reauthenticating: Promise<boolean> | null = null;
  private signIns = 0;
  private readonly signInStarts = new Set<() => void>();
  // The account shown comes from the disk cache (or an earlier sign-in) and the backend has
  // not yet confirmed it.
  private unconfirmed = false;
  private fetchedAt = 0;
  private retryMs = RETRY_FIRST_MS;
  private retryTimer: unknown = null;
  private readonly timers: NonNullable<AuthStoreOptions["timers"]>;
  private readonly now: () => number;

  constructor(private service: AuthService, private o: AuthStoreOptions = {}) {
    this.timers = o.timers ?? { set: (fn, ms) => setTimeout(fn, ms), clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>) };
    this.now = o.now ?? Date.now;
  }

  get status(): AuthStatus {
    return this.store.get().status;
  }

  get user(): Account | null {
    return this.store.get().user;
  }

  bootstrap(): Promise<void> {
    if (!this.running) this.running = this.runBootstrap(true).finally(() => (this.running = null));
    return this.running;
  }

  private async runBootstrap(showCached: boolean): Promise<void> {
    const before = this.signIns;
    const cached = showCached ? this.o.cachedUser?.() : null;
    if (cached?.id) {
      this.unconfirmed = true;
      this.store.set({ status: "authenticated", user: cached });
    }
    const result = await this.service.bootstrap();
    if (this.signIns !== before) return;
    if (result.signedIn && result.user) {
      this.signedIn(result.user);
      return;
    }
    if (result.unreachable && this.unconfirmed) {
      this.scheduleRetry();
      return;
    }
    this.signedOutByStartUp(result.user);
    if (await this.service.hasStoredCredentials().catch(() => false)) this.scheduleRetry();
  }

  // The backend answered that nobody is signed in: an account shown meanwhile goes with its queries.
  private signedOutByStartUp(view: Account | null): void {
    if (this.unconfirmed) this.o.clearQueries?.();
    this.unconfirmed = false;
    this.store.set({ status: "anonymous", user: view });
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
    if (this.status === "authenticated" && !this.unconfirmed) return;
    if (!this.unconfirmed && !(await this.service.hasStoredCredentials().catch(() => false))) return;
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
    this.unconfirmed = false;
    this.store.set({ status: "authenticated", user: this.accountFetched(user) });
    this.o.prefetch?.(this.user!);
    void this.describeLogin();
  }

  // Every fresh account: fetch time, cache owner, the current group's multiplier, disk cache.
  private accountFetched(user: Account): Account {
    this.fetchedAt = this.now();
    this.o.setUserId?.(user.id ?? null);
    const next = this.withGroupMultiplier(this.o.applySelection?.(user) ?? user);
    this.o.saveUser?.(next);
    return next;
  }

  private withGroupMultiplier(user: Account): Account {
    const multiplier = this.o.groupMultiplier?.(user);
    if (multiplier === undefined) return user;
    const pricing = (user.pricing_config ?? {}) as Record<string, unknown>;
    if (pricing.group_multiplier === multiplier) return user;
    return { ...user, pricing_config: { ...pricing, group_multiplier: multiplier } };
  }

  // Tells the backend which device this sign-in belongs to; one description at a time.
  describeLogin(): Promise<void> {
    const user = this.user;
    if (!this.o.describe || !user) return Promise.resolve();
    if (!this.describing) {
      this.describing = (async () => {
        try {
          await this.service.describeLogin(await this.o.describe!(user));
        } catch {
          // Only the device list's label depends on it.
        }
      })().finally(() => (this.describing = null));
    }
    return this.describing;
  }

  // Tells `f` whenever an interactive sign-in begins, before its answer, so that what a
  // signed-in account needs can load meanwhile; returns the end of the telling.
  onSignInStart(f: () => void): () => void {
    this.signInStarts.add(f);
    return () => void this.signInStarts.delete(f);
  }

  private async afterInteractive(run: () => Promise<Account>): Promise<Account> {
    for (const f of [...this.signInStarts]) {
      try {
        f();
      } catch (err) {
        console.warn("[auth] a sign-in listener failed", err);
      }
    }
    const user = await run();
    await this.o.dropDeviceTokens?.(false);
    this.o.clearQueries?.();
    this.signIns++;
    this.signedIn(user);
    return this.user ?? user;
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

  // A new refresh token for this device, after the account signed its other devices out.
  reissueRefreshToken(): Promise<void> {
    return this.service.reissueRefreshToken();
  }

  async logout(): Promise<void> {
    this.stopRetry();
    await this.o.dropDeviceTokens?.(true);
    await Promise.resolve()
      .then(() => this.o.unregisterPush?.())
      .catch(() => undefined);
    await this.service.logout();
    this.o.clearQueries?.();
    this.o.saveUser?.(null);
    this.o.setUserId?.(null);
    this.signIns++;
    this.unconfirmed = false;
    this.store.set({ status: "anonymous", user: null });
  }

  // A fresh account, unless one was fetched within `maxAgeMs`. Failures keep the old one.
  refresh(maxAgeMs?: number): Promise<void> {
    if (maxAgeMs !== undefined && this.fetchedAt > 0 && this.now() - this.fetchedAt < maxAgeMs) return Promise.resolve();
    if (!this.refreshing) this.refreshing = this.runRefresh().finally(() => (this.refreshing = null));
    return this.refreshing;
  }

  private async runRefresh(): Promise<void> {
    if (this.status !== "authenticated") return;
    const before = this.signIns;
    try {
      const fresh = await this.service.account();
      this.applyFresh(before, fresh, REFRESH_KEPT);
    } catch {
      // The account shown stays; the next refresh tries again.
    }
  }

  // The lighter account answer; skipped while a full refresh or another one runs.
  async refreshAccount(): Promise<void> {
    if (this.status !== "authenticated" || this.refreshing || this.accountRefreshing) return;
    const before = this.signIns;
    this.accountRefreshing = (async () => {
      try {
        const { user, partial } = await this.service.accountInfo();
        const current = this.user;
        const merged: Account = { ...user };
        if (partial && current) for (const key of PARTIAL_KEPT) if (key in current) merged[key] = current[key];
        this.applyFresh(before, merged, REFRESH_KEPT);
      } catch {
        // As for refresh.
      }
    })().finally(() => (this.accountRefreshing = null));
    return this.accountRefreshing;
  }

  // A fresh account replaces the shown one only for the same sign-in and the same account.
  private applyFresh(before: number, fresh: Account, kept: readonly string[]): void {
    const current = this.user;
    if (this.signIns !== before || this.status !== "authenticated" || !hasId(fresh)) return;
    if (current?.id !== undefined && current.id !== fresh.id) return;
    // The backend answered with this account: the session is confirmed.
    this.unconfirmed = false;
    this.store.set({ status: "authenticated", user: this.accountFetched(keepUnchanged(current, fresh, kept)) });
  }

  // Applies a settings change at once; the model selection stays on this device.
  async updateSettings(patch: Record<string, unknown>): Promise<void> {
    const user = this.user;
    if (!user) return;
    const settings = { ...((user.settings ?? {}) as Record<string, unknown>), ...patch };
    const next = { ...user, settings };
    this.store.set({ status: this.status, user: next });
    this.o.saveUser?.(next);
    const selection: Record<string, unknown> = {};
    const remote: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(patch)) {
      if ((SELECTION_KEYS as readonly string[]).includes(key)) selection[key] = value;
      else remote[key] = value;
    }
    if (Object.keys(selection).length > 0) this.o.saveSelection?.(next, selection);
    if (Object.keys(remote).length > 0) await this.service.updateSettings(remote).catch(() => undefined);
  }

  // An unauthorised answer: sign in again the stored way, or end the session. Answers that
  // arrive together share one attempt.
  onUnauthorized(): Promise<boolean> {
    if (!this.reauthenticating) this.reauthenticating = this.runUnauthorized().finally(() => (this.reauthenticating = null));
    return this.reauthenticating;
  }

  private async runUnauthorized(): Promise<boolean> {
    const before = this.signIns;
    const result = await this.service.bootstrap();
    if (result.signedIn && result.user) {
      if (this.signIns === before) this.signedIn(result.user);
      return true;
    }
    if (this.signIns !== before) return this.status === "authenticated";
    if (result.unreachable && this.status === "authenticated") {
      // Not refused, only not asked: the session stays until a retry settles it.
      this.unconfirmed = true;
      this.scheduleRetry();
      return false;
    }
    await this.o.dropDeviceTokens?.(false);
    this.o.clearQueries?.();
    this.store.set({ status: "anonymous", user: null });
    return false;
  }
}
