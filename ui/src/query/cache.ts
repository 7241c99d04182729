// The backend query cache: entries by array key, shared requests (one fetch per key at a time),
// stale times, one retry, unused entries dropped after 30 minutes, invalidation by key prefix,
// observers per key, and a refetch of the observed entries when the network comes back (never
// on window focus).
export type QueryKey = readonly unknown[];

export const GC_AFTER_MS = 30 * 60_000;
export const STALE = { groups: 2 * 60_000, serverSkills: 5 * 60_000, creditsWeek: 60_000, short: 30_000, minute: 60_000, long: 5 * 60_000 };

interface Entry<T> {
  data?: T;
  updatedAt: number;
  inflight?: Promise<T>;
  invalid: boolean;
  lastUsed: number;
  // The last fetch of this key, kept so that observed entries can be fetched again.
  refetch?: () => Promise<T>;
  observers: Set<() => void>;
  // Bumped by `clear`: an answer to a request from before the clear is not stored.
  generation: number;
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

  // The time of the entry's data (0 when there is none).
  updatedAt(key: QueryKey): number {
    return this.entries.get(keyText(key))?.updatedAt ?? 0;
  }

  private entry<T>(key: QueryKey): Entry<T> {
    const id = keyText(key);
    let entry = this.entries.get(id) as Entry<T> | undefined;
    if (!entry) {
      entry = { updatedAt: 0, invalid: true, lastUsed: this.now(), observers: new Set(), generation: 0 };
      this.entries.set(id, entry as Entry<unknown>);
    }
    return entry;
  }

  set<T>(key: QueryKey, data: T, updatedAt = this.now()): void {
    const entry = this.entry<T>(key);
    Object.assign(entry, { data, updatedAt, invalid: false, lastUsed: this.now() });
    this.notify(entry);
  }

  // Initial data (from a disk cache) for an entry that has none yet; its time decides staleness.
  seed<T>(key: QueryKey, data: T | undefined, updatedAt: number | undefined): void {
    if (data === undefined || this.get(key) !== undefined) return;
    this.set(key, data, updatedAt ?? 0);
  }

  fetch<T>(key: QueryKey, fn: () => Promise<T>, o: FetchOptions<T> = {}): Promise<T> {
    this.collect();
    const entry = this.entry<T>(key);
    entry.lastUsed = this.now();
    entry.refetch = () => this.run(entry, fn, o);
    const fresh = entry.data !== undefined && !entry.invalid && this.now() - entry.updatedAt < (o.staleMs ?? 0);
    if (fresh) return Promise.resolve(entry.data as T);
    return this.run(entry, fn, o);
  }

  private run<T>(entry: Entry<T>, fn: () => Promise<T>, o: FetchOptions<T>): Promise<T> {
    if (entry.inflight) return entry.inflight;
    const generation = entry.generation;
    const run = this.attempt(fn, o.retry ?? 1).then(
      (next) => {
        if (entry.generation !== generation) return next;
        const keep = entry.data !== undefined && (entry.data === next || o.same?.(entry.data, next));
        if (!keep) entry.data = next;
        entry.updatedAt = this.now();
        entry.invalid = false;
        if (!keep) this.notify(entry);
        return entry.data as T;
      },
    ).finally(() => {
      if (entry.inflight === run) entry.inflight = undefined;
    });
    entry.inflight = run;
    return run;
  }

  // Observers hear every change of the entry's data; observed entries are refetched on
  // invalidation and on reconnect, and are never collected.
  observe(key: QueryKey, listener: () => void): () => void {
    const entry = this.entry(key);
    entry.observers.add(listener);
    return () => {
      entry.observers.delete(listener);
      entry.lastUsed = this.now();
    };
  }

  private notify(entry: Entry<unknown>): void {
    for (const l of [...entry.observers]) l();
  }

  private refetchObserved(match: (key: unknown[]) => boolean): void {
    for (const [id, entry] of this.entries) {
      if (!entry.observers.size || !entry.refetch || !match(JSON.parse(id) as unknown[])) continue;
      entry.refetch().catch(() => {});
    }
  }

  // The network came back: every entry is stale and the observed ones load again.
  reconnected(): void {
    for (const entry of this.entries.values()) entry.invalid = true;
    this.refetchObserved(() => true);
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

  // Marks every entry whose key begins with one of the prefixes as stale; observed ones reload.
  invalidate(...prefixes: QueryKey[]): void {
    const hit = (key: unknown[]) => prefixes.some((p) => p.every((part, i) => JSON.stringify(key[i]) === JSON.stringify(part)));
    for (const [id, entry] of this.entries) if (hit(JSON.parse(id) as unknown[])) entry.invalid = true;
    this.refetchObserved(hit);
  }

  // Drops every entry; observed ones stay registered, empty, so their screens hear the change.
  clear(): void {
    const observed: Entry<unknown>[] = [];
    for (const [id, entry] of this.entries) {
      if (!entry.observers.size) {
        this.entries.delete(id);
        continue;
      }
      Object.assign(entry, { data: undefined, updatedAt: 0, invalid: true, inflight: undefined, refetch: undefined, generation: entry.generation + 1 });
      observed.push(entry);
    }
    for (const e of observed) this.notify(e);
  }

  private collect(): void {
    const now = this.now();
    for (const [id, entry] of this.entries) {
      if (!entry.inflight && !entry.observers.size && now - entry.lastUsed > GC_AFTER_MS) this.entries.delete(id);
    }
  }
}

export interface CreditsFilter {
  source?: string;
  type?: string;
  model?: string;
  errorsOnly?: boolean;
  startTime?: string | number;
  endTime?: string | number;
  traceId?: string;
  rechargeSource?: string;
  sortField?: string;
  sortOrder?: string;
  pageSize?: number;
}

// Every user-specific key carries the user id, so that another account never reads these.
export const queryKeys = {
  groups: (uid: unknown) => ["groups", uid] as const,
  modelPerf: () => ["model-perf"] as const,
  serverSkills: (uid: unknown) => ["server-skills", uid] as const,
  credits: (uid: unknown, page: number, f: CreditsFilter = {}) =>
    [
      "credits", uid, page, f.source ?? "all", f.type ?? "", f.model ?? "", f.errorsOnly ? "err" : "", f.startTime ?? "",
      f.endTime ?? "", f.traceId ?? "", f.rechargeSource ?? "", f.sortField ?? "", f.sortOrder ?? "", f.pageSize ?? 0,
    ] as const,
  creditsWeek: (uid: unknown, scope = "all") => ["credits-week", uid, scope] as const,
  creditsStats: (uid: unknown, period: string, scope = "all", extra?: unknown) => ["credits-stats", uid, period, scope, extra] as const,
  creditsRange: (uid: unknown, start: unknown, end: unknown, scope = "all", extra?: unknown, extra2?: unknown) =>
    ["credits-stats", uid, "range", start, end, scope, extra, extra2] as const,
  feedbackList: (uid: unknown, page = 1) => ["feedback-list", uid, page] as const,
  feedbackDetail: (uid: unknown, id: string) => ["feedback-detail", uid, id] as const,
  feedbackUnread: (uid: unknown) => ["feedback-unread", uid] as const,
};

export const CREDIT_PREFIXES: QueryKey[] = [["credits"], ["credits-week"], ["credits-stats"]];

export const queryCache = new QueryCache();

let reconnectWired = false;

// Refetch on reconnect; focus changes are deliberately not listened to.
export function refetchOnReconnect(cache: QueryCache = queryCache, target: Pick<Window, "addEventListener"> = window): void {
  if (cache === queryCache) {
    if (reconnectWired) return;
    reconnectWired = true;
  }
  target.addEventListener("online", () => cache.reconnected());
}
