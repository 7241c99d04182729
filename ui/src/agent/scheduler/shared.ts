// The application's scheduler: one engine over the task document "scheduler.json" (key "doc")
// of the key-value store, or browser storage outside the host. Unlike other documents, a
// failed save is reported, so that the engine can refuse the change it could not keep.
import { platform } from "../../platform/adapter";
import type { KvDocumentHandle } from "../../platform/types";
import { SchedulerEngine, type SchedulerDocIO } from "./engine";
import type { SchedulerDocument } from "./types";

export const SCHEDULER_FILE = "scheduler.json";
export const SCHEDULER_KEY = "doc";
export const SCHEDULER_BROWSER_KEY = "vek-agent.scheduled-tasks";

export function schedulerDocIO(): SchedulerDocIO {
  let handle: Promise<KvDocumentHandle> | null = null;
  const open = () => {
    if (!handle) {
      handle = platform().kv.load(SCHEDULER_FILE, { autoSave: false });
      // A failed open is tried again on the next call.
      handle.catch(() => (handle = null));
    }
    return handle;
  };
  const native = () => platform().kind === "native";
  return {
    async load() {
      if (!native()) {
        const raw = typeof localStorage === "undefined" ? null : localStorage.getItem(SCHEDULER_BROWSER_KEY);
        return raw ? JSON.parse(raw) : null;
      }
      return (await (await open()).get<unknown>(SCHEDULER_KEY)) ?? null;
    },
    async save(doc: SchedulerDocument) {
      if (!native()) {
        localStorage.setItem(SCHEDULER_BROWSER_KEY, JSON.stringify(doc));
        return;
      }
      const d = await open();
      await d.set(SCHEDULER_KEY, doc);
      // The store writes the file aside and renames it into place.
      await d.save();
    },
  };
}

let shared: SchedulerEngine | null = null;

export function scheduler(): SchedulerEngine {
  if (!shared) shared = new SchedulerEngine({ io: schedulerDocIO() });
  return shared;
}

// Tests replace the application's engine.
export function setScheduler(engine: SchedulerEngine | null): void {
  shared = engine;
}
