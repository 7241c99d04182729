// The backend query cache: entries by array key, shared requests (one fetch per key at a time),
// stale times, one retry, unused entries dropped after 30 minutes, invalidation by key prefix.
export type QueryKey = readonly unknown[];

export const GC_AFTER_MS = 30 * 60_000;
export const STALE = { groups: 2 * 60_000, serverSkills: 5 * 60_000, creditsWeek: 60_000, short: 30_000, minute: 60_000, long: 5 * 60_000 };

interface Entry<T> {
  data?: T;
  updatedAt: number;
  inflight?: Promise<T>;
  invalid: boolean;
  lastUsed: number;
}

export interface FetchOptions<T> {
  staleMs?: number;
  retry?: number;
  // Keeps the cached object when the new answer is equal, so that readers do not redraw.
  same?: (old: T, next: T) => boolean;
}

export function keyText(key: QueryKey): string {
  return JSON.stringify(key);
}

export class QueryCache {
  private entries = new Map<string, Entry<unknown>>();
  constructor(private now: () => number = Date.now) {}

  get<T>(key: QueryKey): T | undefined {
    return this.entries.get(keyText(key))?.data as T | undefined;
  }

  set<T>(key: QueryKey, data: T, updatedAt = this.now()): void {
    this.entries.set(keyText(key), { data, updatedAt, invalid: false, lastUsed: this.now() });
  }

  fetch<T>(key: QueryKey, fn: () => Promise<T>, o: FetchOptions<T> = {}): Promise<T> {
    this.collect();
    const id = keyText(key);
    const entry = (this.entries.get(id) as Entry<T> | undefined) ?? { updatedAt: 0, invalid: true, lastUsed: 0 };
    entry.lastUsed = this.now();
    this.entries.set(id, entry);
    const fresh = entry.data !== undefined && !entry.invalid && this.now() - entry.updatedAt < (o.staleMs ?? 0);
    if (fresh) return Promise.resolve(entry.data as T);
    if (entry.inflight) return entry.inflight;
    const run = this.attempt(fn, o.retry ?? 1).then(
      (next) => {
        const keep = entry.data !== undefined && o.same?.(entry.data, next);
        if (!keep) entry.data = next;
        entry.updatedAt = this.now();
        entry.invalid = false;
        return entry.data as T;
      },
    ).finally(() => {
      if (entry.inflight === run) entry.inflight = undefined;
    });
    entry.inflight = run;
    return run;
  }

  private async attempt<T>(fn: () => Promise<T>, retries: number): Promise<T> {
    for (let left = retries; ; left--) {
      try {
        return await fn();
      } catch (err) {
        if (left <= 0 || (err instanceof Error && err.name === "AbortError")) throw err;
      }
    }
  }

  // Marks every entry whose key begins with one of the prefixes as stale.
  invalidate(...prefixes: QueryKey[]): void {
    for (const [id, entry] of this.entries) {
      const key = JSON.parse(id) as unknown[];
      if (prefixes.some((p) => p.every((part, i) => JSON.stringify(key[i]) === JSON.stringify(part)))) entry.invalid = true;
    }
  }

  clear(): void {
    this.entries.clear();
  }

  private collect(): void {
    const now = this.now();
    for (const [id, entry] of this.entries) if (!entry.inflight && now - entry.lastUsed > GC_AFTER_MS) this.entries.delete(id);
  }
}

export const queryKeys = {
  groups: (uid: unknown) => ["groups", uid] as const,
  modelPerf: () => ["model-perf"] as const,
  serverSkills: (uid: unknown) => ["server-skills", uid] as const,
  creditsWeek: (uid: unknown, scope = "all") => ["credits-week", uid, scope] as const,
  creditsStats: (uid: unknown, period: string, scope = "all", extra?: unknown) => ["credits-stats", uid, period, scope, extra] as const,
  feedbackUnread: (uid: unknown) => ["feedback-unread", uid] as const,
};

export const CREDIT_PREFIXES: QueryKey[] = [["credits"], ["credits-week"], ["credits-stats"]];

export const queryCache = new QueryCache();

// Runs a task when the page is idle: idle callbacks with a time-out, else after 200 ms.
export function whenIdle(task: () => void, timeoutMs = 2000): void {
  const w = globalThis as { requestIdleCallback?: (cb: () => void, o: { timeout: number }) => void };
  if (typeof w.requestIdleCallback === "function") w.requestIdleCallback(task, { timeout: timeoutMs });
  else setTimeout(task, 200);
}
