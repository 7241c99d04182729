// The file pane's rules over native listings and reads: which entries a folder shows and in what
// order, and what the viewer shows for a file (its text, cut or whole, or why there is none).
import { fileKind, looksBinary } from "../../util/file_kind";

export const LIST_MAX_ENTRIES = 500;
export const VIEW_MAX_BYTES = 1_000_000;

// Folders left out of the tree: tool caches and build output nobody reads by hand.
export const HIDDEN_FOLDERS = new Set([
  ".git", "node_modules", ".next", ".nuxt", "dist", "build", "target", ".venv", "venv", "__pycache__", ".turbo", ".cache", ".idea", ".DS_Store",
]);

export interface TreeEntry {
  name: string;
  path: string;
  isDir: boolean;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

// Entries of one listing that can be read, hidden folders left out, folders first, then by
// name with numbers compared as numbers and case ignored.
export function treeEntries(raw: unknown): TreeEntry[] {
  if (!Array.isArray(raw)) return [];
  const entries: TreeEntry[] = [];
  for (const e of raw) {
    if (!e || typeof e !== "object") continue;
    const { name, path, isDir } = e as Record<string, unknown>;
    if (typeof name !== "string" || typeof path !== "string" || !name) continue;
    if (isDir === true && HIDDEN_FOLDERS.has(name)) continue;
    if (name === ".DS_Store") continue;
    entries.push({ name, path, isDir: isDir === true });
  }
  return entries.sort((a, b) => (a.isDir === b.isDir ? collator.compare(a.name, b.name) : a.isDir ? -1 : 1));
}

export type FileView =
  | { kind: "text"; text: string; cut: boolean }
  | { kind: "image"; src: string; width: number | null; height: number | null }
  | { kind: "empty" }
  | { kind: "binary" }
  | { kind: "error"; message: string };

export interface FileReader {
  size(path: string): Promise<number>;
  text(path: string, maxBytes: number): Promise<string>;
  // An image (downscaled to a byte budget) or a PDF's text, from the native media read.
  media(path: string): Promise<{ base64?: unknown; mime?: unknown; width?: unknown; height?: unknown; text?: unknown }>;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

// What the viewer shows: the size decides first (empty, or cut at the limit); images and PDF text
// come from the media read; a name of a known binary kind, or text that decodes as binary, is not shown.
export async function readFileView(path: string, reader: FileReader): Promise<FileView> {
  try {
    const size = await reader.size(path);
    if (size === 0) return { kind: "empty" };
    const kind = fileKind(path);
    if (kind === "image") {
      const m = await reader.media(path);
      if (typeof m.base64 !== "string" || typeof m.mime !== "string" || !m.mime.startsWith("image/")) return { kind: "binary" };
      return { kind: "image", src: `data:${m.mime};base64,${m.base64}`, width: num(m.width), height: num(m.height) };
    }
    if (kind === "pdf") {
      const m = await reader.media(path);
      return typeof m.text === "string" && m.text.trim() ? { kind: "text", text: m.text, cut: false } : { kind: "binary" };
    }
    if (kind === "binary") return { kind: "binary" };
    const text = await reader.text(path, VIEW_MAX_BYTES);
    if (looksBinary(text)) return { kind: "binary" };
    return { kind: "text", text, cut: size > VIEW_MAX_BYTES };
  } catch (err) {
    return { kind: "error", message: err instanceof Error ? err.message : String(err) };
  }
}

// A path inside a root as the user reads it: relative to that root.
export function relativeTo(root: string, path: string): string {
  const base = root.endsWith("/") ? root : root + "/";
  return path.startsWith(base) ? path.slice(base.length) : path;
}

// A path a tool or an address gives relative to the workspace is taken inside its first directory.
export function absoluteIn(roots: readonly { path: string }[] | null, path: string): string {
  if (path.startsWith("/") || path === "~" || path.startsWith("~/")) return path;
  const root = roots?.[0]?.path;
  if (!root) return path;
  const rel = path.replace(/^(\.\/)+/, "");
  const base = root.replace(/\/+$/, ""); // "" for the file system's root
  return rel === "" || rel === "." ? base || "/" : `${base}/${rel}`;
}

// The directory a path lies in (the deepest, for nested ones), else the first.
export function rootOf(roots: readonly { path: string }[], path: string): string {
  let best: string | null = null;
  for (const r of roots) {
    const base = r.path.endsWith("/") ? r.path : r.path + "/";
    if ((path === r.path || path.startsWith(base)) && (best === null || r.path.length > best.length)) best = r.path;
  }
  return best ?? roots[0]?.path ?? "";
}

// The line a viewer marks for a wanted 1-based line: none without one or without lines, the
// last line for one past the end.
export function clampLine(line: number | null | undefined, lineCount: number): number | null {
  if (typeof line !== "number" || !Number.isFinite(line) || lineCount <= 0) return null;
  return Math.min(Math.max(1, Math.floor(line)), lineCount);
}
