// The capability cache of model groups: per signed-in user, per group, the time of the fetch
// and a normalised capability record per model. Entries live 7 days; a refresh is due when a
// group is missing or older than the asked age; changes are saved together after 500 ms.

export const CAP_CACHE_FILE = "cap-cache.json";
export const CAP_CACHE_LEGACY_KEY = "vek-agent.group-caps";
export const CAP_ENTRY_LIFE_MS = 7 * 24 * 60 * 60_000;
export const CAP_REFRESH_AGE_MS = 10 * 60_000;
export const CAP_SAVE_DELAY_MS = 500;

export const CAP_NUMBER_FIELDS = [
  "stream", "stream_usage", "temperature", "top_p", "penalties", "stop", "system_prompt", "tools", "vision",
  "json_mode", "reasoning", "reasoning_param", "context_window", "max_output_tokens",
] as const;
export const CAP_TEXT_FIELDS = [
  "status", "formats", "preferred_format", "reasoning_style", "reasoning_shape", "max_tokens_param",
  "max_output_check", "context_window_source", "max_output_source",
] as const;
export const CAP_STYLES = ["openai", "responses", "claude", "gemini"] as const;

export type CapDoc = Record<string, unknown>;

function sortedKeys(o: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of Object.keys(o).sort()) out[k] = o[k];
  return out;
}

function normaliseFields(raw: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const f of CAP_NUMBER_FIELDS) out[f] = typeof raw[f] === "number" && Number.isFinite(raw[f]) ? raw[f] : 0;
  for (const f of CAP_TEXT_FIELDS) out[f] = typeof raw[f] === "string" ? raw[f] : "";
  return sortedKeys(out);
}

// Every listed field present (texts "", numbers 0 when missing), keys sorted; `by_format`
// keeps only the four wire styles, each normalised the same way.
export function normaliseCapRecord(raw: unknown): CapDoc {
  const src = raw && typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const out = normaliseFields(src);
  const byFormat = src.by_format;
  if (byFormat && typeof byFormat === "object") {
    const styles: Record<string, unknown> = {};
    for (const style of CAP_STYLES) {
      const entry = (byFormat as Record<string, unknown>)[style];
      if (entry && typeof entry === "object") styles[style] = normaliseFields(entry as Record<string, unknown>);
    }
    out.by_format = styles;
  }
  return sortedKeys(out);
}

export interface GroupCaps {
  at: number;
  caps: Record<string, CapDoc>;
}

export interface CapCacheDocument {
  version: 1;
  uid: string | null;
  groups: Record<string, GroupCaps>;
}

// Where the document lives: the key-value file (under "doc") or browser storage.
export interface CapCacheStorage {
  load(): Promise<unknown>;
  write(doc: CapCacheDocument): Promise<void>;
}

function emptyDoc(uid: CapCacheDocument["uid"] = null): CapCacheDocument {
  return { version: 1, uid, groups: {} };
}

function readDoc(raw: unknown): CapCacheDocument {
  const d = raw && typeof raw === "object" ? (raw as Partial<CapCacheDocument>) : {};
  if (d.version !== 1 || !d.groups || typeof d.groups !== "object") return emptyDoc();
  const uid = d.uid === null || d.uid === undefined ? null : String(d.uid);
  return { version: 1, uid, groups: d.groups as Record<string, GroupCaps> };
}

// The stored document under what was put while it loaded: entries put meanwhile are newer.
function mergeLoaded(loaded: CapCacheDocument, current: CapCacheDocument): CapCacheDocument {
  if (Object.keys(current.groups).length === 0) return loaded;
  if (loaded.uid !== current.uid) return current;
  return { ...loaded, groups: { ...loaded.groups, ...current.groups } };
}

export interface CapCacheOptions {
  now?: () => number;
  timers?: { set: (fn: () => void, ms: number) => unknown; clear: (id: unknown) => void };
}

export class CapCache {
  private doc: CapCacheDocument = emptyDoc();
  private loading: Promise<void> | null = null;
  private uid: CapCacheDocument["uid"] = null;
  private saveTimer: unknown = null;
  private readonly now: () => number;
  private readonly timers: NonNullable<CapCacheOptions["timers"]>;

  constructor(private storage: CapCacheStorage, options: CapCacheOptions = {}) {
    this.now = options.now ?? Date.now;
    this.timers = options.timers ?? { set: (fn, ms) => setTimeout(fn, ms), clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>) };
  }

  // The stored document, read once; a failure reads as empty.
  ready(): Promise<void> {
    if (!this.loading) {
      this.loading = this.storage
        .load()
        .then((raw) => {
          this.doc = mergeLoaded(readDoc(raw), this.doc);
          this.adoptUser();
        })
        .catch(() => {
          this.doc = emptyDoc(this.uid);
        });
    }
    return this.loading;
  }

  // A new user starts an empty document. Ids are kept as text, whichever form the caller has.
  setUserId(uid: string | number | null | undefined): void {
    this.uid = uid === null || uid === undefined || uid === "" ? null : String(uid);
    this.adoptUser();
  }

  // Sign-out: nothing cached stays.
  clear(): void {
    this.doc = emptyDoc(this.uid);
    this.scheduleSave();
  }

  private adoptUser(): void {
    if (this.uid !== null && this.doc.uid !== this.uid) this.doc = emptyDoc(this.uid);
  }

  private valid(group: string): GroupCaps | undefined {
    if (this.uid === null || this.doc.uid !== this.uid) return undefined;
    const entry = this.doc.groups[group];
    if (!entry || typeof entry.at !== "number" || this.now() - entry.at > CAP_ENTRY_LIFE_MS) return undefined;
    return entry;
  }

  group(group: string): GroupCaps | undefined {
    return this.valid(group);
  }

  modelCap(group: string, model: string): CapDoc | undefined {
    return this.valid(group)?.caps[model];
  }

  // True when any of the groups is missing or older than `maxAgeMs`.
  refreshDue(groups: string[], maxAgeMs = CAP_REFRESH_AGE_MS): boolean {
    return groups.some((g) => {
      const entry = this.valid(g);
      return !entry || this.now() - entry.at > maxAgeMs;
    });
  }

  // Stores a group's records (normalised) and schedules one save.
  put(group: string, caps: Record<string, unknown>): void {
    if (this.uid === null) return;
    const normalised: Record<string, CapDoc> = {};
    for (const model of Object.keys(caps).sort()) normalised[model] = normaliseCapRecord(caps[model]);
    this.doc = { ...this.doc, uid: this.uid, groups: { ...this.doc.groups, [group]: { at: this.now(), caps: normalised } } };
    this.scheduleSave();
  }

  private scheduleSave(): void {
    if (this.saveTimer !== null) this.timers.clear(this.saveTimer);
    this.saveTimer = this.timers.set(() => {
      this.saveTimer = null;
      void this.storage.write(this.doc).catch(() => {});
    }, CAP_SAVE_DELAY_MS);
  }

  // Writes a pending change now.
  async flush(): Promise<void> {
    if (this.saveTimer === null) return;
    this.timers.clear(this.saveTimer);
    this.saveTimer = null;
    await this.storage.write(this.doc).catch(() => {});
  }
}
