// The "@" reference picker's lists: a folder to browse (names that start with the filter, then
// those that contain it, then fuzzy matches; folders first, heavy folders after the others) or
// a search of the roots' file indexes (files, and folders derived from their paths), scored by
// the fuzzy score and cut to 40.
import { fuzzyScore } from "./fuzzy";

export interface RefItem {
  path: string;
  label: string;
  isDir: boolean;
}

export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
}

export const HEAVY_FOLDERS = new Set([
  ".git", "node_modules", ".next", ".nuxt", "dist", "build", "target", ".venv", "venv", "__pycache__", ".turbo", ".cache", ".idea", ".DS_Store",
]);
const HIDDEN = new Set([".git", ".DS_Store"]);
export const LISTING_MAX_ENTRIES = 1000;
export const SEARCH_KEEP = 40;
const FOLDER_NAME_BONUS = 20;

export function rootName(root: string): string {
  const parts = root.replace(/\/+$/, "").split("/");
  return parts[parts.length - 1] || root;
}

function rank(name: string, filter: string): number {
  if (!filter) return 0;
  const n = name.toLowerCase();
  const f = filter.toLowerCase();
  if (n.startsWith(f)) return 0;
  if (n.includes(f)) return 1;
  return fuzzyScore(f, name) !== null ? 2 : -1;
}

export function rankListing(entries: DirEntry[], filter: string): RefItem[] {
  return entries
    .filter((e) => !HIDDEN.has(e.name))
    .slice(0, LISTING_MAX_ENTRIES)
    .map((e) => ({ e, r: rank(e.name, filter) }))
    .filter((x) => x.r >= 0)
    .sort((a, b) => {
      if (a.r !== b.r) return a.r - b.r;
      if (a.e.isDir !== b.e.isDir) return a.e.isDir ? -1 : 1;
      const heavy = Number(HEAVY_FOLDERS.has(a.e.name)) - Number(HEAVY_FOLDERS.has(b.e.name));
      if (heavy) return heavy;
      return a.e.name < b.e.name ? -1 : a.e.name > b.e.name ? 1 : 0;
    })
    .map(({ e }) => ({ path: e.path, label: e.name, isDir: e.isDir }));
}

export interface BrowseTarget {
  folder: string;
  filter: string;
  // The query text that names the folder ("src/" for /root/src), for opening sub-folders.
  base: string;
}

// Which folder a browse query names, with the filter after its last "/"; null lists the roots.
export function browseTarget(query: string, roots: string[]): BrowseTarget | null {
  const slash = query.lastIndexOf("/");
  const base = query.slice(0, slash + 1);
  const filter = query.slice(slash + 1);
  if (query.startsWith("/")) return { folder: base.length > 1 ? base.replace(/\/$/, "") : "/", filter, base };
  if (roots.length > 1) {
    if (!query.includes("/")) return null;
    const [name, ...rest] = base.split("/");
    const root = roots.find((r) => rootName(r).toLowerCase() === name.toLowerCase());
    if (!root) return null;
    const sub = rest.join("/").replace(/\/$/, "");
    return { folder: sub ? `${root}/${sub}` : root, filter, base };
  }
  const root = roots[0].replace(/\/+$/, "");
  const sub = base.replace(/\/$/, "");
  return { folder: sub ? `${root}/${sub}` : root, filter, base };
}

// Files, and the folders above them that are not inside heavy folders.
function withFolders(files: string[]): Array<{ rel: string; isDir: boolean }> {
  const out: Array<{ rel: string; isDir: boolean }> = [];
  const folders = new Set<string>();
  for (const file of files) {
    out.push({ rel: file, isDir: false });
    const parts = file.split("/");
    for (let i = 1; i < parts.length; i++) {
      if (HEAVY_FOLDERS.has(parts[i - 1])) break;
      const folder = parts.slice(0, i).join("/");
      if (!folders.has(folder)) {
        folders.add(folder);
        out.push({ rel: folder, isDir: true });
      }
    }
  }
  return out;
}

export function searchIndex(query: string, indexes: Array<{ root: string; files: string[] }>): RefItem[] {
  const q = query.replace(/\s+/g, "");
  const last = q.split("/").filter(Boolean).pop()?.toLowerCase() ?? "";
  const several = indexes.length > 1;
  const scored: Array<{ item: RefItem; score: number }> = [];
  for (const { root, files } of indexes) {
    const base = root.replace(/\/+$/, "");
    for (const { rel, isDir } of withFolders(files)) {
      const shown = several ? `${rootName(root)}/${rel}` : rel;
      let score = fuzzyScore(q, shown);
      if (score === null) continue;
      if (isDir && rel.split("/").pop()!.toLowerCase() === last) score += FOLDER_NAME_BONUS;
      scored.push({ item: { path: `${base}/${rel}`, label: shown, isDir }, score });
    }
  }
  scored.sort((a, b) => b.score - a.score || a.item.label.length - b.item.label.length || (a.item.label < b.item.label ? -1 : a.item.label > b.item.label ? 1 : 0));
  return scored.slice(0, SEARCH_KEEP).map((s) => s.item);
}
