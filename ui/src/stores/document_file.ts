// One feature's JSON document in a file of the key-value store (under the key "doc"), or in
// browser storage under its legacy key outside the host. Loads are shared, failures read as
// the empty default, writes replace the whole document and failed writes are dropped.
import { platform } from "../platform/adapter";
import type { KvDocumentHandle } from "../platform/types";

export const DOC_KEY = "doc";

export class DocumentFile<T> {
  private handle: Promise<KvDocumentHandle | null> | null = null;
  private loading: Promise<T> | null = null;

  constructor(
    readonly file: string,
    readonly legacyKey: string,
    private empty: () => T,
  ) {}

  private open(): Promise<KvDocumentHandle | null> {
    if (!this.handle) {
      this.handle =
        platform().kind === "native" ? platform().kv.load(this.file, { autoSave: false }).catch(() => null) : Promise.resolve(null);
    }
    return this.handle;
  }

  load(): Promise<T> {
    if (!this.loading) this.loading = this.read();
    return this.loading;
  }

  private async read(): Promise<T> {
    try {
      if (platform().kind !== "native") {
        const raw = typeof localStorage === "undefined" ? null : localStorage.getItem(this.legacyKey);
        return raw ? (JSON.parse(raw) as T) : this.empty();
      }
      const doc = await this.open();
      const value = doc ? await doc.get<T>(DOC_KEY) : undefined;
      return value ?? this.empty();
    } catch {
      return this.empty();
    }
  }

  async write(value: T): Promise<void> {
    try {
      if (platform().kind !== "native") {
        localStorage?.setItem(this.legacyKey, JSON.stringify(value));
        return;
      }
      const doc = await this.open();
      if (!doc) return;
      await doc.set(DOC_KEY, value);
      await doc.save();
    } catch {
      /* dropped: the next change writes again */
    }
  }
}
