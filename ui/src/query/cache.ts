// The backend query cache on TanStack Query: entries by array key, shared requests (one fetch
// per key at a time), stale times, one retry, unused entries dropped after 30 minutes,
// invalidation by key prefix, observers per key, and a refetch of the observed entries when the
// network comes back (never on window focus). Times come from an injectable clock, so that the
// disk cache and this cache agree on what is fresh.
import { QueryClient, QueryObserver, type Query, type QueryObserverOptions } from "@tanstack/react-query";

export type QueryKey = readonly unknown[];

export const GC_AFTER_MS = 30 * 60_000;
export const STALE = { groups: 2 * 60_000, serverSkills: 5 * 60_000, creditsWeek: 60_000, short: 30_000, minute: 60_000, long: 5 * 60_000 };

export interface FetchOptions<T> {
  staleMs?: number;
  retry?: number;
  // Keeps the cached object when the new answer is equal, so that readers do not redraw.
  same?: (old: T, next: T) => boolean;
}

export function keyText(key: QueryKey): string {
  return JSON.stringify(key);
}

const isAbort = (err: unknown) => err instanceof Error && err.name === "AbortError";

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        gcTime: GC_AFTER_MS,
        // The cache never pauses for the browser's offline flag; reconnects are handled below.
        networkMode: "always",
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
        retryDelay: 0,
      },
    },
  });
}

interface Fetcher {
  fn: () => Promise<unknown>;
  o: FetchOptions<unknown>;
}

export class QueryCache {
  readonly client: QueryClient;
  // The clock time of each entry's data, by query hash.
  private times = new Map<string, number>();
  // The last function that fetched each key, so that observed entries can be fetched again.
  private fetchers = new Map<string, Fetcher>();

  constructor(private now: () => number = Date.now, client: QueryClient = createQueryClient()) {
    this.client = client;
    client.getQueryCache().subscribe((event) => {
      if (event.type === "removed") this.times.delete(event.query.queryHash);
      if (event.type === "updated" && event.action.type === "success") this.times.set(event.query.queryHash, this.now());
    });
  }

  private query(key: QueryKey): Query | undefined {
    return this.client.getQueryCache().find({ queryKey: key, exact: true });
  }

  get<T>(key: QueryKey): T | undefined {
    return this.client.getQueryData<T>(key);
  }

  // The time of the entry's data (0 when there is none).
  updatedAt(key: QueryKey): number {
    const q = this.query(key);
    return q && q.state.data !== undefined ? this.times.get(q.queryHash) ?? 0 : 0;
  }

  set<T>(key: QueryKey, data: T, updatedAt = this.now()): void {
    this.client.setQueryData<T>(key, data);
    const q = this.query(key);
    if (q) this.times.set(q.queryHash, updatedAt);
  }

  // Initial data (from a disk cache) for an entry that has none yet; its time decides staleness.
  seed<T>(key: QueryKey, data: T | undefined, updatedAt: number | undefined): void {
    if (data === undefined || this.get(key) !== undefined) return;
    this.set(key, data, updatedAt ?? 0);
  }

  private fresh(key: QueryKey, staleMs: number): boolean {
    const q = this.query(key);
    if (!q || q.state.data === undefined || q.state.isInvalidated) return false;
    return this.now() - this.updatedAt(key) < staleMs;
  }

  // The options every request of a key runs with: its latest function, its retries and the
  // equality that keeps the cached object.
  options(key: QueryKey): QueryObserverOptions {
    const id = keyText(key);
    const current = () => this.fetchers.get(id);
    return {
      queryKey: key,
      queryFn: () => {
        const f = current();
        return f ? f.fn() : Promise.reject(new Error("no request known for " + id));
      },
      staleTime: 0,
      retry: (failures, err) => failures < (current()?.o.retry ?? 1) && !isAbort(err),
      structuralSharing: (old, next) => {
        const same = current()?.o.same;
        return old !== undefined && (old === next || same?.(old, next)) ? old : next;
      },
    };
  }

  // Makes `fn` the function that fetches `key` from now on.
  use<T>(key: QueryKey, fn: () => Promise<T>, o: FetchOptions<T> = {}): void {
    this.fetchers.set(keyText(key), { fn, o } as Fetcher);
  }

  fetch<T>(key: QueryKey, fn: () => Promise<T>, o: FetchOptions<T> = {}): Promise<T> {
    this.use(key, fn, o);
    if (this.fresh(key, o.staleMs ?? 0)) return Promise.resolve(this.get<T>(key) as T);
    // The stored object, which is the previous one when the answer was equal to it.
    return this.client.fetchQuery(this.options(key)).then((next) => (this.get<T>(key) ?? next) as T);
  }

  // Observers hear every change of the entry's data; observed entries are refetched on
  // invalidation and on reconnect, and are never collected.
  observe(key: QueryKey, listener: () => void): () => void {
    const id = keyText(key);
    const observer = new QueryObserver(this.client, {
      ...this.options(key),
      // Loading stays with `fetch`: the observer keeps the entry active and listens.
      enabled: () => this.fetchers.has(id),
      refetchOnMount: false,
      staleTime: Infinity,
      notifyOnChangeProps: ["data"],
    });
    let seen = observer.getCurrentResult().data;
    return observer.subscribe((result) => {
      if (result.data === seen) return;
      seen = result.data;
      listener();
    });
  }

  // The network came back: every entry is stale and the observed ones load again.
  reconnected(): void {
    void this.client.invalidateQueries({ refetchType: "active" }).catch(() => {});
  }

  // Marks every entry whose key begins with one of the prefixes as stale; observed ones reload.
  invalidate(...prefixes: QueryKey[]): void {
    for (const prefix of prefixes) void this.client.invalidateQueries({ queryKey: prefix, refetchType: "active" }).catch(() => {});
  }

  // Drops every entry; observed ones stay registered, empty, so their screens hear the change.
  // A request running at the time of the clear never stores its answer.
  clear(): void {
    const cache = this.client.getQueryCache();
    for (const q of cache.getAll()) {
      void q.cancel({ silent: true });
      if (q.getObserversCount() === 0) cache.remove(q);
      else q.reset();
    }
    this.times.clear();
    this.fetchers.clear();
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
