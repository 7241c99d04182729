// Device tokens: one short-lived model key per model group and device, issued by the backend,
// kept in memory only. A gateway group gets the pseudo key the native relay swaps for the
// route's real key. Issues join per group, network failures are retried, a rate limit blocks
// the group for a while, and an unauthorised answer re-runs the sign-in start-up once.
import { backend } from "../api/backend";
import type { ApiClient } from "../api/client";
import { ApiError } from "../api/errors";
import { t } from "../i18n";
import { NativeError } from "../platform/bridge";
import type { SecretStore } from "./secrets";

export const TOKEN_MIN_LIFE_MS = 60 * 60_000;
export const RATE_LIMIT_BLOCK_MS = 10 * 60_000;
export const RETRY_DELAYS_MS = [1500, 4000];
export const GATEWAY_GROUP_PREFIX = "gw:";
export const GATEWAY_KEY_PREFIX = "gateway:";
export const LEGACY_KEY_PREFIX = "runtime-api-key:";
const REASON_MAX_CHARS = 200;
const NETWORK_MESSAGE = /failed to fetch|load failed|networkerror|network request failed/i;
const NETWORK_STATUSES = new Set([502, 503, 504]);

export class DeviceTokenError extends Error {
  code?: number;
  httpStatus?: number;
  constructor(message: string, code?: number, httpStatus?: number) {
    super(message);
    this.name = "DeviceTokenError";
    if (code !== undefined) this.code = code;
    if (httpStatus !== undefined) this.httpStatus = httpStatus;
  }
}

interface CachedToken {
  token: string;
  expiresAt: number;
}

export interface DeviceTokenDeps {
  secrets: SecretStore;
  deviceId: () => string;
  // The capability `os`; empty when not known.
  os: () => string;
  // Re-runs the sign-in start-up; true when signed in again.
  reauthenticate: () => Promise<boolean>;
  // Refuses a gateway route that cannot be used (missing, disabled, no key) by throwing.
  checkGateway?: (routeId: string) => void | Promise<void>;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

export function groupKey(group: string | null | undefined): string {
  const code = (group ?? "").trim();
  return code === "" ? "default" : code;
}

function isAbort(err: unknown): boolean {
  return err instanceof Error && err.name === "AbortError";
}

// A failure of the host's HTTP plugin arrives as its error text, wrapped in NativeError.
export function isNetworkFailure(err: unknown): boolean {
  if (typeof err === "string" || err instanceof NativeError) return true;
  if (err instanceof ApiError) return NETWORK_STATUSES.has(err.httpStatus);
  return err instanceof TypeError && NETWORK_MESSAGE.test(err.message);
}

function isRateLimited(err: unknown): boolean {
  return err instanceof ApiError && (err.httpStatus === 429 || err.code === -10);
}

function isUnauthorised(err: unknown): boolean {
  return err instanceof ApiError && (err.code === -4 || err.httpStatus === 401);
}

function oneLineReason(err: unknown): string {
  const raw = typeof err === "string" ? err : err instanceof Error ? err.message : "";
  const line = raw.replace(/\s+/g, " ").trim().slice(0, REASON_MAX_CHARS);
  return line || t("runtime:deviceToken.fallbackReason");
}

// The caller's form of a failure: backend errors keep their code, aborts pass unchanged.
export function toDeviceTokenError(group: string, err: unknown): unknown {
  if (isAbort(err) || err instanceof DeviceTokenError) return err;
  if (err instanceof ApiError) {
    return new DeviceTokenError(t("runtime:deviceToken.backendFailed", { group, reason: err.message }), err.code, err.httpStatus);
  }
  return new DeviceTokenError(t("runtime:deviceToken.networkFailed", { group, reason: oneLineReason(err) }));
}

export class DeviceTokens {
  private cache = new Map<string, CachedToken>();
  private inflight = new Map<string, Promise<string>>();
  private blockedUntil = new Map<string, number>();
  // Raised whenever every token is dropped: an issue started before must not fill the cache.
  private generation = 0;
  private readonly now: () => number;
  private readonly sleep: (ms: number) => Promise<void>;

  constructor(private deps: DeviceTokenDeps) {
    this.now = deps.now ?? Date.now;
    this.sleep = deps.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  }

  async resolve(api: ApiClient, group: string): Promise<string> {
    if (group.startsWith(GATEWAY_GROUP_PREFIX)) {
      const routeId = group.slice(GATEWAY_GROUP_PREFIX.length);
      await this.deps.checkGateway?.(routeId);
      return GATEWAY_KEY_PREFIX + routeId;
    }
    const key = groupKey(group);
    const cached = this.cache.get(key);
    if (cached && cached.expiresAt - this.now() > TOKEN_MIN_LIFE_MS) return cached.token;
    const blocked = this.blockedUntil.get(key) ?? 0;
    if (blocked > this.now()) {
      const count = Math.max(1, Math.ceil((blocked - this.now()) / 60_000));
      throw new DeviceTokenError(t("runtime:deviceToken.rateLimited", { count }));
    }
    const running = this.inflight.get(key);
    if (running) return running;
    const request = this.issue(api, key).finally(() => {
      if (this.inflight.get(key) === request) this.inflight.delete(key);
    });
    this.inflight.set(key, request);
    return request;
  }

  // A fresh token for a group whose token the server refused; null when none can be had.
  async renew(api: ApiClient, group: string): Promise<string | null> {
    if (group.startsWith(GATEWAY_GROUP_PREFIX)) return null;
    const key = groupKey(group);
    this.cache.delete(key);
    this.inflight.delete(key);
    try {
      return await this.resolve(api, group);
    } catch {
      return null;
    }
  }

  // Forgets every token and request; with a client, also revokes the forgotten tokens.
  async clear(api?: ApiClient): Promise<void> {
    const tokens = [...this.cache.values()].map((c) => c.token);
    this.cache.clear();
    this.inflight.clear();
    this.generation++;
    if (!api) return;
    await Promise.all(tokens.map((token) => backend(api).deviceTokenRevoke(token).catch(() => undefined)));
  }

  private async issue(api: ApiClient, key: string): Promise<string> {
    const generation = this.generation;
    try {
      let answer: unknown;
      try {
        answer = await this.issueWithRetries(api, key);
      } catch (err) {
        if (!isUnauthorised(err) || !(await this.deps.reauthenticate().catch(() => false))) throw err;
        answer = await this.issueWithRetries(api, key);
      }
      return this.accept(key, answer, generation);
    } catch (err) {
      throw toDeviceTokenError(key, err);
    }
  }

  private async issueWithRetries(api: ApiClient, key: string): Promise<unknown> {
    for (let attempt = 0; ; attempt++) {
      try {
        return await backend(api).deviceTokenIssue(this.deps.deviceId(), key, this.deps.os());
      } catch (err) {
        if (isRateLimited(err)) {
          this.blockedUntil.set(key, this.now() + RATE_LIMIT_BLOCK_MS);
          throw err;
        }
        if (attempt >= RETRY_DELAYS_MS.length || !isNetworkFailure(err)) throw err;
        await this.sleep(RETRY_DELAYS_MS[attempt]);
      }
    }
  }

  private accept(key: string, answer: unknown, generation: number): string {
    this.blockedUntil.delete(key);
    const data = (answer ?? {}) as { token?: unknown; expires_in?: unknown };
    if (typeof data.token !== "string" || data.token === "") {
      throw new DeviceTokenError(t("runtime:deviceToken.noToken"));
    }
    const seconds = Math.max(0, Number(data.expires_in) || 0);
    if (generation === this.generation) this.cache.set(key, { token: data.token, expiresAt: this.now() + seconds * 1000 });
    void this.deps.secrets.delete(LEGACY_KEY_PREFIX + key).catch(() => undefined);
    return data.token;
  }
}
