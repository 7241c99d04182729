// What the shell and workspace tool handlers share: the workspace they act in, the services
// they call (approvals, the run registry, the session's variables), path resolution against
// one or several roots, and the small helpers for arguments and results.
import { hasNativeAccess, nativeCommand } from "../../platform/native";
import type { Approvals } from "../approvals";
import type { ActionRequest } from "../approvals/actions";
import type { ToolRunContext } from "../pipeline";
import { NoWorkspaceError } from "../pipeline/run";
import type { WorkspaceSecurity } from "../workspaces/types";
import { RunRegistry } from "./run_registry";

export interface ToolRoot {
  path: string;
  name?: string;
}

export interface ToolWorkspace {
  id: string;
  name: string;
  roots: ToolRoot[];
  security?: WorkspaceSecurity;
}

export interface BaselineSink {
  captureBaseline(conversationId: string, root: string, path: string, messageId?: string): Promise<void>;
}

export interface ToolDeps {
  // The workspace of the conversation, read at each call.
  workspace: () => ToolWorkspace | null;
  approvals: Approvals;
  runs?: RunRegistry;
  // The session's own variables, under the call's `env`.
  sessionEnv?: (sessionId: string) => Record<string, string> | undefined;
  // Review and rewind keep the baseline rows; without it the native snapshot alone is taken.
  baselines?: BaselineSink;
  // False outside the desktop application.
  desktop?: () => boolean;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
  now?: () => number;
}

export interface Resolved {
  deps: ToolDeps;
  workspace: ToolWorkspace;
  root: string;
  roots: string[];
}

export function isDesktop(deps: ToolDeps): boolean {
  return deps.desktop ? deps.desktop() : hasNativeAccess();
}

export function notSupported(activity: string): string {
  return `NOT_SUPPORTED: ${activity} requires the desktop app`;
}

export function workspaceOf(deps: ToolDeps): Resolved {
  const workspace = deps.workspace();
  if (!workspace || workspace.roots.length === 0) throw new NoWorkspaceError();
  const roots = workspace.roots.map((r) => trimSlash(r.path));
  return { deps, workspace, root: roots[0], roots };
}

export function sandboxOf(w: ToolWorkspace) {
  return w.security?.sandbox ?? { mode: "workspace" as const, readScope: "all" as const, extraWritable: [], extraDeny: [] };
}

// ---- arguments ----

export const text = (v: unknown): string => (typeof v === "string" ? v : "");
export const flag = (v: unknown): boolean => v === true || v === "true";

export function wholeNumber(v: unknown): number | null {
  const n = typeof v === "string" && v.trim() !== "" ? Number(v) : v;
  return typeof n === "number" && Number.isInteger(n) ? n : null;
}

export function envValues(raw: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (!raw || typeof raw !== "object" || Array.isArray(raw)) return out;
  for (const [k, v] of Object.entries(raw as Record<string, unknown>)) {
    if (v === undefined || v === null) continue;
    out[k] = typeof v === "string" ? v : typeof v === "object" ? JSON.stringify(v) : String(v);
  }
  return out;
}

export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function randomBase36(length = 5): string {
  let out = "";
  while (out.length < length) out += Math.floor(Math.random() * 36).toString(36);
  return out;
}

export function sleeper(deps: ToolDeps): (ms: number, signal?: AbortSignal) => Promise<void> {
  return (
    deps.sleep ??
    ((ms, signal) =>
      new Promise<void>((resolve) => {
        if (signal?.aborted) return resolve();
        const timer = setTimeout(done, ms);
        function done() {
          clearTimeout(timer);
          signal?.removeEventListener("abort", done);
          resolve();
        }
        signal?.addEventListener("abort", done, { once: true });
      }))
  );
}

// ---- paths ----

export function trimSlash(p: string): string {
  return p.length > 1 ? p.replace(/\/+$/, "") : p;
}

export const isAbsolute = (p: string): boolean => p.startsWith("/");

export function baseName(p: string): string {
  const parts = trimSlash(p).split("/");
  return parts[parts.length - 1] || p;
}

export function dirName(p: string): string {
  const at = trimSlash(p).lastIndexOf("/");
  return at <= 0 ? "/" : p.slice(0, at);
}

// Lexical normalisation of an absolute path: "." and empty segments dropped ("..", which the
// native side refuses anyway, is kept so that it still refuses it).
export function normalise(p: string): string {
  const parts = p.split("/").filter((s) => s !== "" && s !== ".");
  return "/" + parts.join("/");
}

export function isInside(path: string, root: string): boolean {
  const r = trimSlash(root);
  return path === r || path.startsWith(r === "/" ? "/" : `${r}/`);
}

export function rootContaining(roots: readonly string[], path: string): string | null {
  let best: string | null = null;
  for (const r of roots) if (isInside(path, r) && (!best || r.length > best.length)) best = r;
  return best;
}

export function relativeTo(root: string, path: string): string {
  if (path === root) return ".";
  return path.startsWith(`${root}/`) ? path.slice(root.length + 1) : path;
}

export function rootListing(w: ToolWorkspace): string {
  return w.roots
    .map((r) => {
      const path = trimSlash(r.path);
      return r.name && r.name !== baseName(path) ? `  ${path} (${r.name})` : `  ${path}`;
    })
    .join("\n");
}

export const MISSING_PATH = 'INVALID_ARGUMENT: missing path: expected a file path (the parameter name is "path")';

export function pathArg(args: Record<string, unknown>): string {
  return text(args.path ?? args.file_path ?? args.filePath).trim();
}

export function multiRootRelative(w: ToolWorkspace, given: string[]): string {
  const quoted = given.map((g) => `"${g}"`).join(", ");
  return (
    `This workspace has ${w.roots.length} directories, so a relative path has no single base: ${quoted} could be under any of them. ` +
    `Use an absolute path (one of these directories or a file inside one):\n${rootListing(w)}`
  );
}

export type PathOutcome = { ok: true; path: string } | { ok: false; message: string; error: string };

// The absolute path of a file-tool argument: relative to the primary root, absolute as given;
// in a workspace of several folders only absolute paths are accepted.
export function resolvePath(r: Resolved, given: string): PathOutcome {
  if (!given) return { ok: false, message: MISSING_PATH, error: "INVALID_ARGUMENT" };
  if (given === "~" || given.startsWith("~/")) return { ok: false, message: `INVALID_ARGUMENT: invalid path: ${given}: "~" is not expanded; give the absolute path`, error: "INVALID_ARGUMENT" };
  if (isAbsolute(given)) return { ok: true, path: normalise(given) };
  if (r.roots.length > 1) return { ok: false, message: multiRootRelative(r.workspace, [given]), error: "cwd_required" };
  return { ok: true, path: normalise(`${r.root}/${given}`) };
}

// ---- results ----

export function artifactKind(path: string): string {
  const ext = (path.match(/\.([^./]+)$/)?.[1] ?? "").toLowerCase();
  if (ext === "pdf") return "pdf";
  if (ext === "md" || ext === "markdown") return "markdown";
  if (ext === "html" || ext === "htm") return "html";
  if (["txt", "csv", "json"].includes(ext)) return "text";
  if (["png", "jpg", "jpeg", "webp", "gif"].includes(ext)) return "image";
  return "other";
}

export function artifactOf(r: Resolved, path: string, bytes: number) {
  const root = rootContaining(r.roots, path);
  return { path, filename: baseName(path), relPath: root ? relativeTo(root, path) : path, bytes, kind: artifactKind(path) };
}

// An approval card that is always shown, whatever the mode or earlier answers: for what must
// never happen without the user seeing the exact path.
export async function askCard(deps: ToolDeps, ctx: ToolRunContext, request: Omit<ActionRequest, "sessionId" | "toolId">): Promise<boolean> {
  const decision = await deps.approvals.actionQueue.decide({ ...request, sessionId: ctx.sessionId, toolId: ctx.toolCallId, perItemMemory: true }, ctx.signal, true);
  return decision.approved;
}

// The folder's real path (links followed), from the native folder browser; null when it
// cannot be examined.
export async function realFolder(path: string): Promise<string | null> {
  try {
    const listing = (await nativeCommand("fs_browse_dirs", { path, showHidden: false, maxEntries: 1 })) as { path?: unknown };
    return typeof listing.path === "string" ? listing.path : null;
  } catch {
    return null;
  }
}

// The user's home folder as the native side sees it.
export async function homeFolder(): Promise<string | null> {
  try {
    const listing = (await nativeCommand("fs_browse_dirs", { path: null, showHidden: false, maxEntries: 1 })) as { home?: unknown };
    return typeof listing.home === "string" && listing.home ? listing.home : null;
  } catch {
    return null;
  }
}
