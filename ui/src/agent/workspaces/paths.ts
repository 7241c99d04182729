// Path operations shared by the workspace store and the agent engine: path keys, roots of a
// workspace, the texts that ask the model for an absolute path in a workspace of several
// directories, display paths, and the rules for folders that may not become a root.
import type { Workspace, WorkspaceRoot } from "./types";

export function normalizePathSlashes(path: string): string {
  return path.replace(/\\/g, "/");
}

const DRIVE_ROOT = /^[a-z]:\/$/i;

// Windows names a file the same in any case; elsewhere another case is another file.
function isWindowsPath(path: string): boolean {
  return /^[a-z]:(\/|$)/i.test(path) || path.startsWith("//");
}

// The comparison key: forward slashes, no trailing slash (except "/" and a drive root), and
// lower case for Windows paths only.
export function normalizePathKey(path: string): string {
  let p = normalizePathSlashes(path);
  while (p.length > 1 && p.endsWith("/") && !DRIVE_ROOT.test(p)) p = p.slice(0, -1);
  if (/^[a-z]:$/i.test(p)) p += "/";
  return isWindowsPath(p) ? p.toLowerCase() : p;
}

export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || path.startsWith("\\\\") || /^[a-z]:[\\/]/i.test(path);
}

export function isSameOrInside(path: string, root: string): boolean {
  const p = normalizePathKey(path);
  const r = normalizePathKey(root);
  if (p === r) return true;
  return p.startsWith(r.endsWith("/") ? r : r + "/");
}

export function pathsNested(a: string, b: string): boolean {
  return isSameOrInside(a, b) || isSameOrInside(b, a);
}

// The path below `root` with forward slashes, "." for the root itself, null outside it.
export function relativeToRoot(path: string, root: string): string | null {
  if (!isSameOrInside(path, root)) return null;
  const p = normalizePathSlashes(path).replace(/\/+$/, "");
  const r = normalizePathSlashes(root).replace(/\/+$/, "");
  const rest = p.slice(r.length).replace(/^\/+/, "");
  return rest === "" ? "." : rest;
}

export function hasDotDotSegment(path: string): boolean {
  return normalizePathSlashes(path).split("/").includes("..");
}

// Resolves ".." segments; a path that would climb above its start, or begins with "~", is kept.
export function collapseDotDot(path: string): string {
  if (path.startsWith("~") || !hasDotDotSegment(path)) return path;
  const parts = normalizePathSlashes(path).split("/");
  const head = parts[0] === "" || /^[a-z]:$/i.test(parts[0] ?? "") ? [parts.shift() as string] : [];
  const out: string[] = [];
  for (const part of parts) {
    if (part === "..") {
      if (out.length === 0) return path;
      out.pop();
    } else {
      out.push(part);
    }
  }
  const joined = [...head, ...out].join("/");
  return joined === "" ? "/" : joined;
}

export function dirBaseName(path: string): string {
  const segments = normalizePathSlashes(path).split("/").filter((s) => s.length > 0);
  return segments[segments.length - 1] ?? path;
}

export function rootName(root: WorkspaceRoot): string {
  return root.name?.trim() ? root.name.trim() : dirBaseName(root.path);
}

export function firstRoot(ws: Workspace): WorkspaceRoot | undefined {
  return ws.roots[0];
}

export function firstRootPath(ws: Workspace): string {
  return ws.roots[0]?.path ?? "";
}

export function rootPaths(ws: Workspace): string[] {
  return ws.roots.map((r) => r.path);
}

export function isMultiRoot(ws: Workspace): boolean {
  return ws.roots.length > 1;
}

// The folders a workspace-wide scan covers: every root, the primary first.
export function scanRoots(ws: Workspace | null | undefined): string[] {
  return ws ? rootPaths(ws) : [];
}

// One line per root: two blanks and the path, and its display name when that differs.
export function rootListing(ws: Workspace): string {
  return ws.roots
    .map((r) => {
      const name = rootName(r);
      return "  " + r.path + (name !== dirBaseName(r.path) ? ` (${name})` : "");
    })
    .join("\n");
}

export function relativePathRejection(ws: Workspace, path: string): string {
  return (
    `The path "${path}" is relative, but this workspace has ${ws.roots.length} directories, so a relative path ` +
    `has no single base (${rootPaths(ws).join(", ")}). Give an absolute path inside one of them:\n` +
    rootListing(ws)
  );
}

export function cwdRequiredRejection(ws: Workspace, cwd?: string): string {
  const lead = cwd
    ? `The cwd "${cwd}" is not an absolute directory of this workspace.`
    : "This workspace has several directories, so the command needs an explicit absolute cwd.";
  return lead + " Pick the directory the command belongs to (or a subdirectory of it):\n" + rootListing(ws);
}

// `cd [/d] <folder> &&|;|newline` at the start of a command: the folder it changes to.
const LEADING_CD = /^\s*cd\s+(?:\/d\s+)?(?:"([^"]+)"|'([^']+)'|([^\s;&"']+))\s*(?:&&|;|\n)/i;

export function leadingCdDir(command: string): string | null {
  const m = LEADING_CD.exec(command);
  const dir = m ? (m[1] ?? m[2] ?? m[3] ?? null) : null;
  return dir && isAbsolutePath(dir) ? dir : null;
}

// Null when the command may run as asked; else the text that asks for a directory.
export function multiRootCwdProblem(ws: Workspace, command: string, cwd?: string): string | null {
  if (!isMultiRoot(ws)) return null;
  const dir = cwd && cwd.trim() ? cwd.trim() : leadingCdDir(command);
  if (dir && isAbsolutePath(dir)) return null;
  return cwdRequiredRejection(ws, cwd && cwd.trim() ? cwd : undefined);
}

// The longest root containing the path.
export function rootOf(ws: Workspace, path: string): WorkspaceRoot | null {
  let best: WorkspaceRoot | null = null;
  for (const r of ws.roots) {
    if (!isSameOrInside(path, r.path)) continue;
    if (!best || normalizePathKey(r.path).length > normalizePathKey(best.path).length) best = r;
  }
  return best;
}

export function isInsideAnyRoot(ws: Workspace, path: string): boolean {
  return rootOf(ws, path) !== null;
}

// The root holding most of the paths; outside paths count for the primary; ties keep the earlier.
export function busiestRootPath(ws: Workspace, paths: string[]): string {
  const counts = new Map<string, number>();
  for (const p of paths) {
    const root = rootOf(ws, p) ?? ws.roots[0];
    if (root) counts.set(root.path, (counts.get(root.path) ?? 0) + 1);
  }
  let best = firstRootPath(ws);
  let bestCount = counts.get(best) ?? 0;
  for (const r of ws.roots) {
    const n = counts.get(r.path) ?? 0;
    if (n > bestCount) {
      best = r.path;
      bestCount = n;
    }
  }
  return best;
}

export function displayPath(ws: Workspace, path: string): string {
  if (!isAbsolutePath(path)) return path;
  const root = rootOf(ws, path);
  if (!root) return path;
  const rel = relativeToRoot(path, root.path) ?? path;
  return isMultiRoot(ws) ? `${rootName(root)}/${rel}` : rel;
}

export function defaultWorkspaceName(roots: WorkspaceRoot[]): string {
  const names = roots.map(rootName);
  if (names.length <= 3) return names.join(" + ");
  return names.slice(0, 3).join(" + ") + " + " + (names.length - 3);
}

export function sameRootSet(a: string[], b: string[]): boolean {
  const ka = new Set(a.map(normalizePathKey));
  const kb = new Set(b.map(normalizePathKey));
  if (ka.size !== kb.size) return false;
  for (const k of ka) if (!kb.has(k)) return false;
  return true;
}

export type UnsafeRootCode = "notAbsolute" | "dotDot" | "driveRoot" | "systemDir" | "homeDir" | "tooShallow";

const SYSTEM_DIRS = new Set([
  "/",
  "/users",
  "/home",
  "/system",
  "/library",
  "/etc",
  "/private",
  "/var",
  "/usr",
  "/bin",
  "/sbin",
  "/opt",
  "/tmp",
  "/applications",
  "/volumes",
  "/root",
]);
const DRIVE_SYSTEM_DIRS = new Set([
  "windows",
  "program files",
  "program files (x86)",
  "programdata",
  "$recycle.bin",
  "system volume information",
]);

export function unsafeWorkspaceRootCode(path: string): UnsafeRootCode | null {
  const trimmed = normalizePathSlashes(path.trim());
  const p = trimmed.length > 1 ? trimmed.replace(/\/+$/, "") || "/" : trimmed;
  if (/^[a-z]:$/i.test(p)) return "driveRoot";
  if (!isAbsolutePath(p)) return "notAbsolute";
  if (hasDotDotSegment(p)) return "dotDot";
  const drive = /^([a-z]):(\/|$)/i.exec(p);
  const segments = p.split("/").filter((s) => s.length > 0);
  if (drive) {
    segments.shift();
    if (segments.length === 0) return "driveRoot";
    if (segments.length === 1 && DRIVE_SYSTEM_DIRS.has(segments[0]!.toLowerCase())) return "systemDir";
  } else if (SYSTEM_DIRS.has(p.toLowerCase())) {
    return "systemDir";
  }
  const first = segments[0]?.toLowerCase();
  if (segments.length === 2 && (first === "users" || first === "home")) return "homeDir";
  if (segments.length < 2) return "tooShallow";
  return null;
}

export function unsafeWorkspaceRoot(path: string): string | null {
  const code = unsafeWorkspaceRootCode(path);
  const shown = path.trim().replace(/[\\/]+$/, "") || path.trim();
  switch (code) {
    case null:
      return null;
    case "notAbsolute":
      return "The path must be absolute (e.g. /Users/you/projects/foo or C:\\Users\\you\\projects\\foo)";
    case "dotDot":
      return "The path can't contain ..";
    case "driveRoot":
      return "A drive root can't be a workspace";
    case "systemDir":
      return `${shown} is a system directory and can't be a workspace (workspaces are the sandbox's writable roots)`;
    case "homeDir":
      return `${shown} is an entire home directory, which is too broad; pick a specific project directory inside it`;
    case "tooShallow":
      return `${shown} is too shallow; pick a specific project directory`;
  }
}
