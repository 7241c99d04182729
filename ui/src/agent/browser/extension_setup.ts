// The request store behind the connector extension's setup dialog: one request at a time
// (a newer one answers the older with false), answered true once the user connected the
// extension, false when they closed the dialog, on time-out or on abort.
import { createStore, type Store } from "../../stores/store";

export const EXTENSION_SETUP_TIMEOUT_MS = 5 * 60_000;

export interface ExtensionSetupRequest {
  id: number;
  reason?: string;
}

interface Open extends ExtensionSetupRequest {
  answer: (ok: boolean) => void;
}

export interface ExtensionSetupState {
  request: ExtensionSetupRequest | null;
}

export class ExtensionSetupStore {
  readonly store: Store<ExtensionSetupState> = createStore<ExtensionSetupState>({ request: null });
  private open: Open | null = null;
  private counter = 0;

  request(payload: { reason?: string } = {}, signal?: AbortSignal, timeoutMs = EXTENSION_SETUP_TIMEOUT_MS): Promise<boolean> {
    if (signal?.aborted) return Promise.resolve(false);
    this.resolve(false);
    const id = ++this.counter;
    return new Promise<boolean>((done) => {
      const finish = (ok: boolean) => {
        clearTimeout(timer);
        signal?.removeEventListener("abort", onAbort);
        if (this.open?.id === id) {
          this.open = null;
          this.store.set({ request: null });
        }
        done(ok);
      };
      const onAbort = () => finish(false);
      const timer = setTimeout(() => finish(false), timeoutMs);
      signal?.addEventListener("abort", onAbort, { once: true });
      const reason = payload.reason?.trim();
      this.open = { id, ...(reason ? { reason } : {}), answer: finish };
      this.store.set({ request: { id, ...(reason ? { reason } : {}) } });
    });
  }

  // Opens the dialog from a screen, with no agent waiting for it.
  openWithoutReason(): void {
    void this.request({});
  }

  resolve(ok: boolean): void {
    this.open?.answer(ok);
  }

  snapshot(): ExtensionSetupRequest | null {
    return this.store.get().request;
  }

  subscribe(listener: (request: ExtensionSetupRequest | null) => void): () => void {
    return this.store.subscribe((s) => listener(s.request));
  }
}

let shared: ExtensionSetupStore | null = null;
export function extensionSetup(): ExtensionSetupStore {
  shared ??= new ExtensionSetupStore();
  return shared;
}
