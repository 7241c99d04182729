// What the composer asks of the machine: picking files, folder listings and file indexes for
// the reference picker (cached briefly), file bytes for thumbnails, and dropped files.
import { platform } from "../platform/adapter";
import { nativeCommand, workspaceFileIndex, workspaceListDir, workspaceReadBytes } from "../platform/native";
import type { DirEntry } from "./file_refs";

export const LISTING_CACHE_MS = 5000;
export const INDEX_CACHE_MS = 20_000;
const LISTING_MAX = 1000;

export interface ComposerFiles {
  listDir(path: string): Promise<DirEntry[]>;
  fileIndex(root: string): Promise<string[]>;
  readBytes(path: string): Promise<Uint8Array>;
  // Paths chosen in the desktop's file chooser; null where paths cannot be picked.
  pickPaths: (() => Promise<string[]>) | null;
}

interface Cached<T> {
  at: number;
  value: Promise<T>;
}

// A stale index is served while a refresh runs.
function cachedBy<T>(ttl: number, load: (key: string) => Promise<T>, serveStale: boolean) {
  const cache = new Map<string, Cached<T>>();
  return (key: string): Promise<T> => {
    const hit = cache.get(key);
    const now = Date.now();
    if (hit && now - hit.at < ttl) return hit.value;
    const fresh = load(key);
    const entry = { at: now, value: fresh };
    fresh.then(
      () => cache.set(key, entry),
      () => cache.delete(key),
    );
    if (hit && serveStale) return hit.value;
    cache.set(key, entry);
    return fresh;
  };
}

function asEntries(value: unknown): DirEntry[] {
  if (!Array.isArray(value)) return [];
  return value.filter((e): e is DirEntry => !!e && typeof e.name === "string" && typeof e.path === "string");
}

export function nativeComposerFiles(): ComposerFiles {
  return {
    listDir: cachedBy(LISTING_CACHE_MS, async (path) => asEntries(await workspaceListDir(path, LISTING_MAX)), false),
    fileIndex: cachedBy(
      INDEX_CACHE_MS,
      async (root) => {
        const answer = (await workspaceFileIndex(root)) as { files?: unknown };
        return Array.isArray(answer?.files) ? answer.files.filter((f): f is string => typeof f === "string") : [];
      },
      true,
    ),
    readBytes: (path) => workspaceReadBytes(path),
    pickPaths: platform().kind === "native" ? async () => (await nativeCommand("attachment_pick_files", {})) ?? [] : null,
  };
}

export interface DragDropPayload {
  type: "over" | "leave" | "drop";
  paths?: string[];
}

export const DRAG_DROP_EVENT = "drag-drop";

// The window's file drags (desktop only): the host reports them with their paths.
export function listenFileDrops(handler: (payload: DragDropPayload) => void): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  void platform()
    .events.listen<DragDropPayload>(DRAG_DROP_EVENT, (e) => handler(e.payload))
    .then((unlisten) => {
      if (stopped) unlisten();
      else stop = unlisten;
    });
  return () => {
    stopped = true;
    stop?.();
  };
}
