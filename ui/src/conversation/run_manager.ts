// One run per conversation for the whole interface: start (a second start while one runs
// returns the running promise), stop with the reason "user", shutdown with "app-exit".
export type CancelReason = "user" | "app-exit";

export interface RunSettle {
  cancelled: CancelReason | null;
  error?: unknown;
}

interface Run {
  controller: AbortController;
  promise: Promise<void>;
  reason: CancelReason | null;
}

export class RunManager {
  private runs = new Map<string, Run>();
  private listeners = new Set<(running: string[]) => void>();

  start(conversationId: string, work: (signal: AbortSignal) => Promise<unknown>, onSettle?: (s: RunSettle) => void): Promise<void> {
    const existing = this.runs.get(conversationId);
    if (existing) return existing.promise;
    const controller = new AbortController();
    const run: Run = { controller, reason: null, promise: Promise.resolve() };
    run.promise = (async () => {
      let error: unknown;
      try {
        await work(controller.signal);
      } catch (err) {
        error = err;
      } finally {
        this.runs.delete(conversationId);
        this.emit();
      }
      onSettle?.({ cancelled: run.reason, ...(error !== undefined ? { error } : {}) });
    })();
    this.runs.set(conversationId, run);
    this.emit();
    return run.promise;
  }

  stop(conversationId: string): boolean {
    return this.cancel(conversationId, "user");
  }

  shutdown(): void {
    for (const id of [...this.runs.keys()]) this.cancel(id, "app-exit");
  }

  isRunning(conversationId: string): boolean {
    return this.runs.has(conversationId);
  }

  runningSessionIds(): string[] {
    return [...this.runs.keys()];
  }

  subscribe(listener: (running: string[]) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private cancel(conversationId: string, reason: CancelReason): boolean {
    const run = this.runs.get(conversationId);
    if (!run) return false;
    run.reason ??= reason;
    run.controller.abort(reason);
    return true;
  }

  private emit(): void {
    const ids = this.runningSessionIds();
    for (const l of [...this.listeners]) l(ids);
  }
}

// Cancels every run when the application quits ("app-will-quit"), or before unload in a browser.
export function shutdownOnQuit(manager: RunManager, listen: (event: string, handler: () => void) => () => void): () => void {
  const offQuit = listen("app-will-quit", () => manager.shutdown());
  const onUnload = () => manager.shutdown();
  globalThis.addEventListener?.("beforeunload", onUnload);
  return () => {
    offQuit();
    globalThis.removeEventListener?.("beforeunload", onUnload);
  };
}
