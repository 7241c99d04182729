// The configuration cache ("config-cache.json"): server data kept for 7 days per key and
// only for the user it was written for; switching users drops other users' entries.
import { DocumentFile } from "./document_file";

export const CONFIG_CACHE_VERSION = 1;
export const CONFIG_CACHE_TTL_MS = 10080 * 60_000;
const WRITE_DELAY_MS = 200;

interface Entry {
  at: number;
  uid: string | null;
  data: unknown;
}
interface CacheDoc {
  version: number;
  entries: Record<string, Entry>;
}

const emptyDoc = (): CacheDoc => ({ version: CONFIG_CACHE_VERSION, entries: {} });

export class ConfigCache {
  private doc: CacheDoc = emptyDoc();
  private user: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private file = new DocumentFile<CacheDoc>("config-cache.json", "vek-agent.config-cache", emptyDoc),
    private now: () => number = Date.now,
  ) {}

  async load(): Promise<void> {
    const loaded = await this.file.load();
    this.doc = loaded && loaded.version === CONFIG_CACHE_VERSION && loaded.entries ? loaded : emptyDoc();
  }

  private valid(key: string): Entry | null {
    const e = this.doc.entries[key];
    if (!e || e.uid !== this.user || this.now() - e.at > CONFIG_CACHE_TTL_MS) return null;
    return e;
  }

  get<T = unknown>(key: string): T | undefined {
    return this.valid(key)?.data as T | undefined;
  }

  time(key: string): number | undefined {
    return this.valid(key)?.at;
  }

  put(key: string, data: unknown): void {
    this.doc.entries[key] = { at: this.now(), uid: this.user, data };
    this.schedule();
  }

  touch(key: string): void {
    const e = this.valid(key);
    if (!e) return;
    e.at = this.now();
    this.schedule();
  }

  // An entry whoever wrote it (still within its lifetime), with its writer: how a start shows
  // the last account before it knows who is signed in.
  entryOfAnyUser<T = unknown>(key: string): { uid: string | null; data: T } | undefined {
    const e = this.doc.entries[key];
    if (!e || this.now() - e.at > CONFIG_CACHE_TTL_MS) return undefined;
    return { uid: e.uid, data: e.data as T };
  }

  currentUser(): string | null {
    return this.user;
  }

  setUser(uid: string | null): void {
    if (uid === this.user) return;
    this.user = uid;
    for (const [k, e] of Object.entries(this.doc.entries)) if (e.uid !== uid) delete this.doc.entries[k];
    this.schedule();
  }

  reset(): void {
    this.doc = emptyDoc();
    this.schedule();
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.file.write(this.doc);
    }, WRITE_DELAY_MS);
  }
}

export const configCache = new ConfigCache();
