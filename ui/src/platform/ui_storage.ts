// Interface storage: on the desktop host the key-value document "ui.json" held in memory and
// written back lazily (150 ms debounce, one chained save per flush); elsewhere, or when the
// document cannot be opened, the web view's local storage.
import { listen } from "./bridge";
import { platform } from "./adapter";
import type { KvDocumentHandle } from "./types";

export const UI_DOCUMENT = "ui.json";
export const LOAD_LIMIT_MS = 3000;
export const FLUSH_DELAY_MS = 150;

// Keys that lived in local storage before "ui.json" and move there on first use.
export const MIGRATED_KEYS = [
  "vek-agent.ui",
  "vek-agent.model-selection",
  "vek-agent.model-selection.uid",
  "vek-agent.device-id",
  "vek-agent.apiEnv",
  "vek-agent.server-config",
  "vek-agent.relay.last-location",
  "vek-agent.hooks.seenHash",
  "vek-agent.hooks.notifiedHash",
  "vek-agent.lang",
  "vek-agent.notificationPrompt.dismissed",
];

export interface StringStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  clear(): void;
  keys(): string[];
}

function localStore(): StringStorage {
  const ls = typeof localStorage === "undefined" ? null : localStorage;
  return {
    getItem: (k) => ls?.getItem(k) ?? null,
    setItem: (k, v) => ls?.setItem(k, v),
    removeItem: (k) => ls?.removeItem(k),
    clear: () => ls?.clear(),
    keys: () => (ls ? Array.from({ length: ls.length }, (_, i) => ls.key(i)!).filter(Boolean) : []),
  };
}

// The document-backed storage: reads from memory, writes marked pending and flushed together.
export class DocumentStorage implements StringStorage {
  private values = new Map<string, string>();
  private pending = new Set<string>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<void> = Promise.resolve();

  constructor(private doc: KvDocumentHandle, initial: Record<string, string>) {
    for (const [k, v] of Object.entries(initial)) this.values.set(k, v);
  }

  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.values.get(key) === value) return;
    this.values.set(key, value);
    this.mark(key);
  }
  removeItem(key: string): void {
    if (!this.values.has(key)) return;
    this.values.delete(key);
    this.mark(key);
  }
  clear(): void {
    for (const k of this.values.keys()) this.pending.add(k);
    this.values.clear();
    this.schedule();
  }
  keys(): string[] {
    return [...this.values.keys()];
  }

  private mark(key: string): void {
    this.pending.add(key);
    this.schedule();
  }
  private schedule(): void {
    if (this.timer === null) this.timer = setTimeout(() => void this.flush(), FLUSH_DELAY_MS);
  }

  // One write after the previous one; keys whose write failed are pending again.
  flush(): Promise<void> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    const keys = [...this.pending];
    this.pending.clear();
    if (keys.length === 0) return this.chain;
    this.chain = this.chain.then(async () => {
      try {
        for (const k of keys) {
          const v = this.values.get(k);
          if (v === undefined) await this.doc.delete(k);
          else await this.doc.set(k, v);
        }
        await this.doc.save();
      } catch (err) {
        console.warn("[storage] ui.json write failed", err);
        for (const k of keys) this.pending.add(k);
      }
    });
    return this.chain;
  }
}

let storage: StringStorage | null = null;
let preparing = false;
let documentStorage: DocumentStorage | null = null;

function withLimit<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`${UI_DOCUMENT} load timed out (${ms}ms)`)), ms);
    p.then(
      (v) => {
        clearTimeout(t);
        resolve(v);
      },
      (e) => {
        clearTimeout(t);
        reject(e);
      },
    );
  });
}

// Loads "ui.json", moves the listed keys over from local storage, and installs the flushes.
export async function prepareUiStorage(): Promise<StringStorage> {
  if (storage) return storage;
  if (platform().kind !== "native") {
    storage = localStore();
    return storage;
  }
  preparing = true;
  try {
    const doc = await withLimit(platform().kv.load(UI_DOCUMENT, { autoSave: false }), LOAD_LIMIT_MS);
    const initial: Record<string, string> = {};
    for (const [k, v] of await doc.entries()) if (typeof v === "string") initial[k] = v;
    const local = localStore();
    const copied = MIGRATED_KEYS.filter((k) => !(k in initial) && local.getItem(k) !== null);
    if (copied.length > 0) {
      for (const k of copied) {
        initial[k] = local.getItem(k)!;
        await doc.set(k, initial[k]);
      }
      await doc.save();
      for (const k of copied) local.removeItem(k);
      console.info("[storage] moved to ui.json:", copied.join(", "));
    }
    documentStorage = new DocumentStorage(doc, initial);
    storage = documentStorage;
    installFlushes();
  } catch (err) {
    console.error("[storage] ui.json unavailable, using local storage", err);
    storage = localStore();
  } finally {
    preparing = false;
  }
  return storage;
}

function installFlushes(): void {
  const flush = () => void documentStorage?.flush();
  listen("app-will-quit", flush);
  if (typeof document !== "undefined") {
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "hidden") flush();
    });
  }
  if (typeof window !== "undefined") window.addEventListener("pagehide", flush);
}

// The storage for modules; one that asks before preparation finished keeps local storage.
export function uiStorage(): StringStorage {
  if (storage) return storage;
  if (preparing) console.error("[storage] interface storage asked for before ui.json was ready; using local storage");
  return localStore();
}

export function flushUiStorage(): Promise<void> {
  return documentStorage?.flush() ?? Promise.resolve();
}
