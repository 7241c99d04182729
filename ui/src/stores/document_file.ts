// One feature's JSON document in a file of the key-value store (under the key "doc"), or in
// browser storage under its legacy key outside the host. Loads are shared, failures read as
// the empty default, writes replace the whole document and failed writes are dropped.
import { platform } from "../platform/adapter";
import type { KvDocumentHandle, PlatformAdapter } from "../platform/types";

export const DOC_KEY = "doc";

export class DocumentFile<T> {
  private handle: Promise<KvDocumentHandle | null> | null = null;
  private loading: Promise<T> | null = null;

  constructor(
    readonly file: string,
    readonly legacyKey: string,
    private empty: () => T,
    // Most documents sit under DOC_KEY; a few under a key of their own.
    readonly key: string = DOC_KEY,
    private host: () => PlatformAdapter = platform,
  ) {}

  private open(): Promise<KvDocumentHandle | null> {
    if (!this.handle) {
      this.handle =
        this.host().kind === "native" ? this.host().kv.load(this.file, { autoSave: false }).catch(() => null) : Promise.resolve(null);
    }
    return this.handle;
  }

  load(): Promise<T> {
    if (!this.loading) this.loading = this.read();
    return this.loading;
  }

  private async read(): Promise<T> {
    try {
      if (this.host().kind !== "native") {
        const raw = typeof localStorage === "undefined" ? null : localStorage.getItem(this.legacyKey);
        return raw ? (JSON.parse(raw) as T) : this.empty();
      }
      const doc = await this.open();
      const value = doc ? await doc.get<T>(this.key) : undefined;
      return value ?? this.empty();
    } catch {
      return this.empty();
    }
  }

  async write(value: T): Promise<void> {
    try {
      if (this.host().kind !== "native") {
        localStorage?.setItem(this.legacyKey, JSON.stringify(value));
        return;
      }
      const doc = await this.open();
      if (!doc) return;
      await doc.set(this.key, value);
      await doc.save();
    } catch {
      /* dropped: the next change writes again */
    }
  }

  // For documents whose edits the user is told were saved: a write that did not reach the
  // file fails, so the caller can keep the old content and say so.
  async writeOrThrow(value: T): Promise<void> {
    if (this.host().kind !== "native") {
      if (typeof localStorage === "undefined") throw new Error("no storage");
      localStorage.setItem(this.legacyKey, JSON.stringify(value));
      return;
    }
    const doc = await this.open();
    if (!doc) {
      // A failed open is tried again on the next write.
      this.handle = null;
      throw new Error(`${this.file} could not be opened`);
    }
    await doc.set(this.key, value);
    await doc.save();
  }
}
