// The backend queries screens share: model groups (kept as the same object while unchanged,
// seeded from and written to the disk cache), server skills and the week's credits; the
// warm-up after sign-in, the invalidations and the sign-out clean-up.
import { backend } from "../api/backend";
import { configCache, type ConfigCache } from "../stores/config_cache";
import { CREDIT_PREFIXES, queryCache, queryKeys, STALE, type QueryCache } from "./cache";
import { runWhenIdle } from "./idle";

// Capability entries younger than this make the groups request skip the capability maps.
export const CAPS_FRESH_MS = 30 * 60_000;
export const DISK = { groups: "groups", serverSkills: "serverSkills", creditsWeek: "creditsWeek" } as const;

// The model capability cache as far as the groups query needs it.
export interface CapabilityCacheLink {
  setUser(uid: string | null): void;
  clear(): void;
  // True when every one of these groups has capability entries at most `maxAgeMs` old.
  fresh(groups: string[], maxAgeMs: number): boolean;
}

const noCapabilityCache: CapabilityCacheLink = { setUser: () => {}, clear: () => {}, fresh: () => false };

export interface BackendSource {
  groups(caps: boolean): Promise<unknown>;
  agentSkills(): Promise<unknown>;
  creditsStats(q: { period?: string }): Promise<unknown>;
}

export interface QueryDeps {
  cache: QueryCache;
  disk: Pick<ConfigCache, "get" | "time" | "put" | "touch" | "setUser" | "reset" | "currentUser">;
  source: () => BackendSource;
  caps?: CapabilityCacheLink;
  idle?: (task: () => void) => void;
}

// Structural equality of JSON-shaped answers.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && sameJson((a as never)[k], (b as never)[k]));
}

function groupCodes(list: unknown): string[] {
  if (!Array.isArray(list)) return [];
  return list.map((g) => (g && typeof g === "object" ? String((g as { code?: unknown }).code ?? "") : "")).filter(Boolean);
}

function withAbort<T>(work: Promise<T>, signal?: AbortSignal): Promise<T> {
  if (!signal) return work;
  if (signal.aborted) return Promise.reject(signal.reason);
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener("abort", onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener("abort", onAbort));
  });
}

export function createBackendQueries(deps: QueryDeps) {
  const { cache, disk } = deps;
  const caps = () => deps.caps ?? noCapabilityCache;
  const idle = deps.idle ?? ((task: () => void) => void runWhenIdle(task));

  // The disk cache holds one user's entries: another user's queries neither read nor write it.
  const diskOf = (uid: unknown) => {
    const mine = () => uid !== undefined && uid !== null && disk.currentUser() === String(uid);
    return {
      seed: <T>(key: readonly unknown[], diskKey: string) => mine() && cache.seed(key, disk.get<T>(diskKey), disk.time(diskKey)),
      put: (diskKey: string, data: unknown) => mine() && disk.put(diskKey, data),
      touch: (diskKey: string) => mine() && disk.touch(diskKey),
    };
  };

  // A query whose first data comes from the disk cache and whose answers go back to it.
  function diskBacked<T>(uid: unknown, key: readonly unknown[], diskKey: string, load: () => Promise<T>, staleMs: number): Promise<T> {
    const d = diskOf(uid);
    d.seed<T>(key, diskKey);
    return cache.fetch<T>(key, async () => {
      const next = await load();
      d.put(diskKey, next);
      return next;
    }, { staleMs });
  }

  // Groups: no retry, and not held back when the browser reports offline (the cache never
  // pauses). An equal answer keeps the cached object and only refreshes the disk time.
  function fetchGroups(uid: unknown, o: { staleMs?: number; signal?: AbortSignal } = {}): Promise<unknown[]> {
    const key = queryKeys.groups(uid);
    const d = diskOf(uid);
    d.seed<unknown[]>(key, DISK.groups);
    const work = cache.fetch<unknown[]>(key, async () => {
      const known = groupCodes(cache.get(key));
      const withCaps = !(known.length > 0 && caps().fresh(known, CAPS_FRESH_MS));
      const answer = await deps.source().groups(withCaps);
      const next = Array.isArray(answer) ? answer : [];
      const old = cache.get<unknown[]>(key);
      if (old !== undefined && sameJson(old, next)) {
        d.touch(DISK.groups);
        return old;
      }
      d.put(DISK.groups, next);
      return next;
    }, { staleMs: o.staleMs ?? STALE.groups, retry: 0 });
    return withAbort(work, o.signal);
  }

  const fetchServerSkills = (uid: unknown) =>
    diskBacked(uid, queryKeys.serverSkills(uid), DISK.serverSkills, () => deps.source().agentSkills(), STALE.serverSkills);

  const fetchCreditsWeek = (uid: unknown) =>
    diskBacked(uid, queryKeys.creditsWeek(uid), DISK.creditsWeek, () => deps.source().creditsStats({ period: "week" }), STALE.creditsWeek);

  // After sign-in: the caches follow the user, then the most used entries load when idle.
  function warmUp(uid: string, onGroups?: () => void): void {
    disk.setUser(uid);
    caps().setUser(uid);
    idle(() => {
      fetchGroups(uid).then(() => onGroups?.(), (err) => console.warn("[query] groups warm-up failed", err));
      fetchServerSkills(uid).catch((err) => console.warn("[query] server skills warm-up failed", err));
      fetchCreditsWeek(uid).catch((err) => console.warn("[query] credits warm-up failed", err));
    });
  }

  return {
    fetchGroups,
    fetchServerSkills,
    fetchCreditsWeek,
    warmUp,
    invalidateServerSkills: () => cache.invalidate(["server-skills"]),
    invalidateCredits: () => cache.invalidate(...CREDIT_PREFIXES),
    signOut: () => {
      cache.clear();
      disk.reset();
      caps().clear();
    },
  };
}

export type BackendQueries = ReturnType<typeof createBackendQueries>;

let capabilityLink: CapabilityCacheLink | undefined;

// The model capability cache registers itself here once it exists.
export function linkCapabilityCache(link: CapabilityCacheLink): void {
  capabilityLink = link;
}

export const backendQueries = createBackendQueries({
  cache: queryCache,
  disk: configCache,
  source: () => backend(),
  get caps() {
    return capabilityLink;
  },
});
