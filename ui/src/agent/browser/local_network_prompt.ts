// The request store behind the local-network permission dialog. Callers that ask while a
// request is open share its answer; an aborted caller stops waiting for itself only. A refusal
// keeps the ask-if-allowed operation from asking again for 30 minutes.
import { createStore, type Store } from "../../stores/store";

export const LOCAL_NETWORK_TIMEOUT_MS = 2 * 60_000;
export const ASK_TIMEOUT_MS = 60 * 60_000;
export const REFUSAL_QUIET_MS = 30 * 60_000;

export interface LocalNetworkRequest {
  id: number;
  host: string;
  port: number | null;
}

export interface ProbeAnswer {
  state: string;
  host?: string;
}

export type ProbeFn = (host: string | null, port: number | null) => Promise<unknown>;

export class LocalNetworkPrompt {
  readonly store: Store<{ request: LocalNetworkRequest | null }> = createStore<{ request: LocalNetworkRequest | null }>({ request: null });
  private pending: { id: number; answer: Promise<boolean>; settle: (ok: boolean) => void } | null = null;
  private counter = 0;
  private refusedAt: number | null = null;

  constructor(
    private readonly probeFn: ProbeFn,
    private readonly now: () => number = Date.now,
  ) {}

  async probe(host: string | null = null, port: number | null = null): Promise<ProbeAnswer> {
    try {
      const got = (await this.probeFn(host, port)) as { state?: unknown; host?: unknown } | null;
      const state = typeof got?.state === "string" ? got.state : "unknown";
      return typeof got?.host === "string" ? { state, host: got.host } : { state };
    } catch {
      return { state: "unknown" };
    }
  }

  request(payload: { host: string; port?: number | null }, signal?: AbortSignal, timeoutMs = LOCAL_NETWORK_TIMEOUT_MS): Promise<boolean> {
    if (signal?.aborted) return Promise.resolve(false);
    if (!this.pending) {
      const id = ++this.counter;
      let settle!: (ok: boolean) => void;
      const answer = new Promise<boolean>((done) => (settle = done));
      const timer = setTimeout(() => this.resolve(false), timeoutMs);
      this.pending = {
        id,
        answer,
        settle: (ok) => {
          clearTimeout(timer);
          settle(ok);
        },
      };
      this.store.set({ request: { id, host: payload.host, port: payload.port ?? null } });
    }
    const shared = this.pending.answer;
    if (!signal) return shared;
    return new Promise<boolean>((done) => {
      const onAbort = () => done(false);
      signal.addEventListener("abort", onAbort, { once: true });
      void shared.then((ok) => {
        signal.removeEventListener("abort", onAbort);
        done(ok);
      });
    });
  }

  resolve(ok: boolean): void {
    const p = this.pending;
    if (!p) return;
    this.pending = null;
    this.store.set({ request: null });
    p.settle(ok);
  }

  // Whether to go ahead: asks the user unless a request is open (true at once) or the user
  // declined within the last 30 minutes (false without asking).
  async askIfAllowed(payload: { host: string; port?: number | null }, signal?: AbortSignal): Promise<boolean> {
    if (this.pending) return true;
    if (this.refusedAt !== null && this.now() - this.refusedAt < REFUSAL_QUIET_MS) return false;
    const ok = await this.request(payload, signal, ASK_TIMEOUT_MS);
    if (!ok) this.refusedAt = this.now();
    return true;
  }

  snapshot(): LocalNetworkRequest | null {
    return this.store.get().request;
  }

  subscribe(listener: (request: LocalNetworkRequest | null) => void): () => void {
    return this.store.subscribe((s) => listener(s.request));
  }
}

let shared: LocalNetworkPrompt | null = null;
export function localNetworkPrompt(): LocalNetworkPrompt {
  shared ??= new LocalNetworkPrompt(async (host, port) => (await import("../../platform/native")).nativeCommand("local_network_probe", { host, port }));
  return shared;
}
