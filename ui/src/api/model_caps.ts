// `ensureModelCap`: the capability record of a model of a group, from the capability cache when
// it holds the group (refreshed in the background when stale), else after one capability
// request per group, waited for at most 30 s.
import { t } from "../i18n";
import { CAP_REFRESH_AGE_MS, type CapCache, type CapDoc } from "./cap_cache";

export const CAP_WAIT_MS = 30_000;

export interface ModelCapDeps {
  cache: CapCache;
  userId(): string | number | null | undefined;
  // Asks the account information of the group with capabilities (which fills the cache).
  fetchCaps(group: string, signal?: AbortSignal): Promise<unknown>;
  now?: () => number;
  waitMs?: number;
}

function abortError(): DOMException {
  return new DOMException("Aborted", "AbortError");
}

// Settles when the promise does, the deadline passes or the signal aborts (which rejects).
function waitAtMost(work: Promise<unknown>, until: number, now: () => number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortError());
    const timer = setTimeout(done, Math.max(0, until - now()));
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }
    work.then(done, done);
  });
}

export class ModelCaps {
  private running = new Map<string, Promise<unknown>>();
  private readonly now: () => number;

  constructor(private deps: ModelCapDeps) {
    this.now = deps.now ?? Date.now;
  }

  // One capability request per group at a time; later callers join it.
  private request(group: string): Promise<unknown> {
    let run = this.running.get(group);
    if (!run) {
      run = this.deps.fetchCaps(group).finally(() => this.running.delete(group));
      run.catch(() => {});
      this.running.set(group, run);
    }
    return run;
  }

  async ensureModelCap<F>(group: string, model: string, fallback: F, signal?: AbortSignal): Promise<CapDoc | F> {
    if (!this.deps.userId() || !model) return fallback;
    await this.deps.cache.ready();
    const cached = this.deps.cache.group(group);
    if (cached) {
      if (this.now() - cached.at > CAP_REFRESH_AGE_MS) void this.request(group);
      return cached.caps[model] ?? fallback;
    }
    const until = this.now() + (this.deps.waitMs ?? CAP_WAIT_MS);
    const inFlight = this.running.get(group);
    if (inFlight) await waitAtMost(inFlight, until, this.now, signal);
    if (!this.deps.cache.group(group)) await waitAtMost(this.request(group), until, this.now, signal);
    const entry = this.deps.cache.group(group);
    if (!entry) throw new Error(t("system:turnError.capUnavailable", { group }));
    return entry.caps[model] ?? fallback;
  }
}
