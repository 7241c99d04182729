// What the live browser view reads and sets: the newest screencast frame of the browser the
// agent drives, and the user's pause ("hold"), during which the agent's page-changing browser
// actions wait.
import { createStore, type Store } from "../../stores/store";

export interface LiveFrame {
  seq: number;
  data: string;
  tab: string;
  width?: number;
  height?: number;
}

export type FrameFn = (since: number | null) => Promise<unknown>;

export function frameOf(raw: unknown): LiveFrame | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.seq !== "number" || typeof r.data !== "string" || !r.data) return null;
  const frame: LiveFrame = { seq: r.seq, data: r.data, tab: typeof r.tab === "string" ? r.tab : "" };
  if (typeof r.width === "number") frame.width = r.width;
  if (typeof r.height === "number") frame.height = r.height;
  return frame;
}

export class BrowserHold {
  readonly store: Store<{ held: boolean }> = createStore<{ held: boolean }>({ held: false });

  set(held: boolean): void {
    this.store.set({ held });
  }

  held(): boolean {
    return this.store.get().held;
  }

  // Resolves once the hold is lifted (or the signal aborts); answers how long it waited.
  async waitWhileHeld(signal?: AbortSignal, now: () => number = Date.now): Promise<number> {
    if (!this.held() || signal?.aborted) return 0;
    const started = now();
    await new Promise<void>((done) => {
      const stop = this.store.subscribe((s) => {
        if (s.held) return;
        finish();
      });
      const finish = () => {
        stop();
        signal?.removeEventListener("abort", finish);
        done();
      };
      signal?.addEventListener("abort", finish, { once: true });
    });
    return now() - started;
  }
}

export class LiveViewSource {
  constructor(
    private readonly frame: FrameFn,
    readonly hold: BrowserHold,
    readonly remote = false,
  ) {}

  // The frame newer than `since`, with the pause state; nothing when there is no newer frame.
  async live(since: number | null): Promise<{ frame: LiveFrame; held: boolean } | null> {
    let raw: unknown;
    try {
      raw = await this.frame(since);
    } catch {
      return null;
    }
    const frame = frameOf(raw);
    return frame ? { frame, held: this.hold.held() } : null;
  }

  setHold(flag: boolean): void {
    this.hold.set(flag);
  }
}

let sharedHold: BrowserHold | null = null;
export function browserHold(): BrowserHold {
  sharedHold ??= new BrowserHold();
  return sharedHold;
}
