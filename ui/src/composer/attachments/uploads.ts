// The composer's attachment uploads: a batch keeps its first 10 sources and runs them one
// after another; byte sources get a row with phase and progress, which the user can cancel;
// stored paths go to the composer; image previews are kept for the 12 newest stored paths.
import { t } from "../../i18n";
import { createStore, type Store } from "../../stores/store";
import { FILES_PER_BATCH, FINISHED_ROW_MS, PREVIEWS_KEPT } from "./limits";
import { uploadSource, type AttachmentSource, type UploadDeps, type UploadPhase } from "./upload_source";

export interface UploadRow {
  id: string;
  name: string;
  preview?: string;
  phase: UploadPhase;
  done: number;
  total: number;
  path?: string;
}

export interface UploadCallbacks {
  onStored(path: string): void;
  warn(text: string): void;
  fail(text: string): void;
  telemetry?(name: string, props: Record<string, unknown>): void;
}

const IMAGE_NAME = /\.(png|jpe?g|webp|gif|bmp|avif|heic|heif)$/i;

function lastComponent(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

// Object addresses for previews, where the engine has them.
function objectUrl(blob: Blob): string | undefined {
  return typeof URL.createObjectURL === "function" ? URL.createObjectURL(blob) : undefined;
}

function release(url: string | undefined): void {
  if (url && typeof URL.revokeObjectURL === "function") URL.revokeObjectURL(url);
}

function isAbort(err: unknown): boolean {
  return err instanceof Error && err.name === "AbortError";
}

function reasonOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export class AttachmentUploads {
  readonly rows: Store<{ rows: UploadRow[] }> = createStore({ rows: [] as UploadRow[] });
  private counter = 0;
  private controllers = new Map<string, AbortController>();
  private previews = new Map<string, string>();
  private chain: Promise<void> = Promise.resolve();
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private disposed = false;

  constructor(
    private deps: UploadDeps,
    private callbacks: UploadCallbacks,
  ) {}

  // True while a row is unfinished (the attach button waits for it).
  busy(): boolean {
    return this.rows.get().rows.some((r) => !r.path);
  }

  previewOf(path: string): string | undefined {
    return this.previews.get(path);
  }

  add(sources: AttachmentSource[]): Promise<void> {
    if (sources.length > FILES_PER_BATCH) this.callbacks.warn(t("chat:attachments.tooMany", { count: FILES_PER_BATCH }));
    const kept = sources.slice(0, FILES_PER_BATCH).map((source) => ({ source, row: this.rowFor(source) }));
    const run = async () => {
      for (const item of kept) {
        if (this.disposed) return;
        await this.one(item.source, item.row);
      }
    };
    this.chain = this.chain.then(run, run);
    return this.chain;
  }

  cancel(id: string): void {
    this.controllers.get(id)?.abort();
    this.controllers.delete(id);
    this.removeRow(id);
  }

  // Aborts every upload and releases every preview (the composer is going away).
  dispose(): void {
    this.disposed = true;
    for (const c of this.controllers.values()) c.abort();
    this.controllers.clear();
    for (const timer of this.timers) clearTimeout(timer);
    for (const row of this.rows.get().rows) release(row.preview);
    for (const url of this.previews.values()) release(url);
    this.previews.clear();
    this.rows.set({ rows: [] });
  }

  private rowFor(source: AttachmentSource): string | null {
    if (source.kind === "path") return null;
    const id = `upload-${++this.counter}`;
    const { file } = source;
    const row: UploadRow = { id, name: lastComponent(file.name), phase: "queued", done: 0, total: file.size };
    if (IMAGE_NAME.test(file.name) && file instanceof Blob) row.preview = objectUrl(file);
    this.controllers.set(id, new AbortController());
    this.rows.set((s) => ({ rows: [...s.rows, row] }));
    return id;
  }

  private patchRow(id: string, patch: Partial<UploadRow>): void {
    this.rows.set((s) => ({ rows: s.rows.map((r) => (r.id === id ? { ...r, ...patch } : r)) }));
  }

  private removeRow(id: string): void {
    const row = this.rows.get().rows.find((r) => r.id === id);
    release(row?.preview);
    this.rows.set((s) => ({ rows: s.rows.filter((r) => r.id !== id) }));
  }

  private async one(source: AttachmentSource, rowId: string | null): Promise<void> {
    const controller = rowId ? this.controllers.get(rowId) : new AbortController();
    if (!controller || controller.signal.aborted) return;
    const started = Date.now();
    try {
      const stored = await uploadSource(
        source,
        this.deps,
        (phase, done, total) => rowId && this.patchRow(rowId, { phase, done, total }),
        controller.signal,
      );
      if (controller.signal.aborted) throw new DOMException("cancelled", "AbortError");
      if (stored.image) this.keepPreview(stored.path, stored.image);
      if (stored.result) {
        this.callbacks.telemetry?.("attach.upload", {
          protocol: stored.result.protocol,
          remote: false,
          bytes: stored.image?.size ?? 0,
          ms: Date.now() - started,
          rounds: stored.result.rounds,
        });
      }
      this.callbacks.onStored(stored.path);
      if (rowId) this.finishRow(rowId, stored.path, !!stored.image);
    } catch (err) {
      if (rowId) this.removeRow(rowId);
      if (!isAbort(err) && !controller.signal.aborted) this.callbacks.fail(t("chat:attachments.failed", { reason: reasonOf(err) }));
    } finally {
      if (rowId) this.controllers.delete(rowId);
    }
  }

  private finishRow(id: string, path: string, image: boolean): void {
    if (!image) return this.removeRow(id);
    this.patchRow(id, { path });
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      this.removeRow(id);
    }, FINISHED_ROW_MS);
    this.timers.add(timer);
  }

  private keepPreview(path: string, image: Blob): void {
    release(this.previews.get(path));
    this.previews.delete(path);
    const url = objectUrl(image);
    if (!url) return;
    this.previews.set(path, url);
    while (this.previews.size > PREVIEWS_KEPT) {
      const [oldest, old] = this.previews.entries().next().value as [string, string];
      release(old);
      this.previews.delete(oldest);
    }
  }
}
