// The change of each file against its baseline, undo of one or many files, and the file part
// of a rewind. Reads and writes go through `ReviewIo` (native commands in the application, a
// remote handler when controlling another computer); every failure becomes a value.
import type { BaselineRow } from "../agent/repo/baselines";
import { isAbsentBaseline } from "../agent/repo/baselines";
import type { FileEntry } from "./aggregate";
import { deletedDiff, lineDiff, type LineDiff } from "./line_diff";

export const REVIEW_READ_LIMIT = 256000;
export const REVIEW_LIMIT_KB = 256;
const CACHE_MAX_ENTRIES = 256;

export type UnavailableReason = "no_baseline" | "binary" | "too_large";

export type ChangeState =
  | { phase: "loading" }
  | { phase: "unavailable"; reason: UnavailableReason }
  | { phase: "ready"; diff: LineDiff; deleted?: boolean; changedSince?: boolean };

export interface SnapshotText {
  status: string;
  text?: string | null;
}

export interface ReviewIo {
  readFileBaseline(conversationId: string, path: string): Promise<BaselineRow | null>;
  readMessageBaselines(conversationId: string, messageIds: string[]): Promise<BaselineRow[]>;
  readSnapshotText(snapshot: string, maxBytes: number): Promise<SnapshotText>;
  // The file's text cut at `maxBytes`; fails when the file cannot be read (gone).
  readText(path: string, maxBytes: number): Promise<string>;
  fileSize(path: string): Promise<number>;
  deleteFile(workspace: string, path: string): Promise<boolean>;
  restoreSnapshot(snapshot: string, path: string): Promise<number>;
  writeText(path: string, text: string, roots: string[]): Promise<number>;
}

// Asks the controlled computer instead of this one.
export interface RemoteReview {
  revert(conversationId: string, paths: string[]): Promise<BatchSummary>;
  rewind(conversationId: string, messageIds: string[]): Promise<BatchSummary>;
}

export type UndoResult =
  | { ok: true; path: string; action: "restored"; bytes: number; changedSince?: boolean }
  | { ok: true; path: string; action: "deleted" | "already_gone"; changedSince?: boolean }
  | { ok: false; path: string; reason: string };

export interface BatchSummary {
  restored: string[];
  deleted: string[];
  failed: Array<{ path: string; reason: string }>;
  planned?: number;
}

export interface ReviewWorkspace {
  // The workspace's directories, the first one being its main one.
  roots: string[];
}

// ---- paths ----

const trimSlash = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") : p);
export const isAbsolute = (p: string) => p.startsWith("/") || /^[A-Za-z]:[\\/]/.test(p);

export function rootContaining(roots: readonly string[], path: string): string | null {
  let best: string | null = null;
  for (const raw of roots) {
    const root = trimSlash(raw);
    if (path === root || path.startsWith(root + "/")) {
      if (!best || root.length > best.length) best = root;
    }
  }
  return best;
}

export function absoluteOf(roots: readonly string[], path: string): string {
  if (isAbsolute(path) || roots.length === 0) return path;
  return trimSlash(roots[0]!) + "/" + path.replace(/^\.\//, "");
}

export function relativeOf(roots: readonly string[], path: string): string {
  const root = rootContaining(roots, path);
  return root ? path.slice(root.length + 1) : path;
}

// The file's conversation baseline: recorded under the path the tool resolved, or as given.
async function fileBaseline(io: ReviewIo, conversationId: string, roots: readonly string[], entry: Pick<FileEntry, "path" | "absPath">): Promise<BaselineRow | null> {
  // A relative path may lie in any of the workspace's directories; where the tool said, first.
  const inRoots = isAbsolute(entry.path) ? [] : roots.map((r) => absoluteOf([r], entry.path));
  const candidates = [...new Set([...(entry.absPath ? [entry.absPath] : []), ...inRoots, entry.path])];
  for (const path of candidates) {
    const row = await io.readFileBaseline(conversationId, path).catch(() => null);
    if (row) return row;
  }
  return null;
}

// ---- the change of one file ----

type BaselineText = { ok: true; text: string | null } | { ok: false; reason: UnavailableReason };

async function baselineText(io: ReviewIo, row: BaselineRow): Promise<BaselineText> {
  if (row.skipped === "binary" || row.skipped === "too_large") return { ok: false, reason: row.skipped };
  if (row.skipped !== undefined) return { ok: false, reason: "no_baseline" };
  if (row.snapshot !== undefined) {
    const read = await io.readSnapshotText(row.snapshot, REVIEW_READ_LIMIT).catch(() => null);
    if (!read || read.status === "missing") return { ok: false, reason: "no_baseline" };
    if (read.status !== "ok") return { ok: false, reason: read.status === "binary" ? "binary" : "too_large" };
    return { ok: true, text: read.text ?? "" };
  }
  if (row.content !== undefined) return { ok: true, text: row.content };
  // No copy and no mark: the file did not exist before.
  return { ok: true, text: null };
}

async function currentText(io: ReviewIo, path: string): Promise<string | null> {
  try {
    return await io.readText(path, REVIEW_READ_LIMIT + 1);
  } catch {
    return null;
  }
}

async function sizeNow(io: ReviewIo, path: string): Promise<number | null> {
  try {
    return Number(await io.fileSize(path));
  } catch {
    return null;
  }
}

// Whether something other than the agent changed the file after its last write: the size the
// agent's last touch left differs from the size now (null: the file is gone).
export function changedSinceTouch(entry: Pick<FileEntry, "bytes">, size: number | null): boolean {
  if (entry.bytes === null) return false;
  return size !== entry.bytes;
}

export async function computeChange(io: ReviewIo, conversationId: string, roots: readonly string[], entry: FileEntry): Promise<ChangeState> {
  const row = await fileBaseline(io, conversationId, roots, entry);
  if (!row) return { phase: "unavailable", reason: "no_baseline" };
  const old = await baselineText(io, row);
  if (!old.ok) return { phase: "unavailable", reason: old.reason };
  const path = isAbsolute(row.path) ? row.path : absoluteOf(roots, row.path);
  const current = await currentText(io, path);
  if (current !== null && current.length > REVIEW_READ_LIMIT) return { phase: "unavailable", reason: "too_large" };
  const changedSince = changedSinceTouch(entry, current === null ? null : await sizeNow(io, path));
  if (current === null) {
    if (old.text === null) return { phase: "ready", diff: lineDiff("", "") };
    return { phase: "ready", diff: deletedDiff(old.text), deleted: true, changedSince };
  }
  return { phase: "ready", diff: lineDiff(old.text ?? "", current), changedSince };
}

// A change is listed unless it is known to leave the file as it was.
export function isListed(state: ChangeState): boolean {
  return !(state.phase === "ready" && state.diff.identical && !state.deleted);
}

export function changeTotals(states: Iterable<ChangeState>): { adds: number; dels: number } {
  let adds = 0;
  let dels = 0;
  for (const s of states) {
    if (s.phase !== "ready") continue;
    adds += s.diff.adds;
    dels += s.diff.dels;
  }
  return { adds, dels };
}

export function touchStates(entry: Pick<FileEntry, "touches">): string {
  return entry.touches.map((t) => t.status).join(",");
}

// Computed changes by generation, conversation, path, touch count and last touch time;
// emptied when full, and on every invalidation.
export class ChangeCache {
  private generation = 0;
  private entries = new Map<string, Promise<ChangeState>>();

  // The touches' states belong to the key: a touch is listed while it runs, before its
  // baseline and its write exist.
  private key(conversationId: string, entry: FileEntry): string {
    return `${this.generation}\u0000${conversationId}\u0000${entry.path}\u0000${entry.touchCount}\u0000${entry.lastAt}\u0000${touchStates(entry)}`;
  }

  get(io: ReviewIo, conversationId: string, roots: readonly string[], entry: FileEntry): Promise<ChangeState> {
    const key = this.key(conversationId, entry);
    const known = this.entries.get(key);
    if (known) return known;
    if (this.entries.size >= CACHE_MAX_ENTRIES) this.entries.clear();
    const computed = computeChange(io, conversationId, roots, entry).catch((): ChangeState => ({ phase: "unavailable", reason: "no_baseline" }));
    this.entries.set(key, computed);
    return computed;
  }

  private listeners = new Set<() => void>();

  // Every screen that shows changes computes them again after an invalidation.
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  invalidate(): void {
    this.generation++;
    this.entries.clear();
    for (const listener of [...this.listeners]) listener();
  }
}

// ---- undo ----

export const UNDO_REASONS = {
  noBaseline: "No baseline snapshot for this file; can't revert (the change may predate this feature)",
  noWorkspace: "Missing session or workspace; can't revert",
  binary: "Binary file; the original wasn't saved, so it can't be reverted",
  tooLarge: `File exceeds ${REVIEW_LIMIT_KB}KB; the original wasn't saved, so it can't be reverted`,
} as const;

const message = (err: unknown) => (err instanceof Error ? err.message : String(err ?? "failed"));

// Puts one file back as its baseline row says: deleted when it did not exist, else the kept copy.
export async function restoreRow(io: ReviewIo, roots: readonly string[], row: BaselineRow, shown: string): Promise<UndoResult> {
  if (row.skipped === "binary") return { ok: false, path: shown, reason: UNDO_REASONS.binary };
  if (row.skipped === "too_large") return { ok: false, path: shown, reason: UNDO_REASONS.tooLarge };
  if (row.skipped !== undefined) return { ok: false, path: shown, reason: UNDO_REASONS.noBaseline };
  const target = absoluteOf(roots, row.path);
  const root = rootContaining(roots, target) ?? trimSlash(roots[0] ?? "");
  try {
    if (isAbsentBaseline(row)) {
      const gone = await io.deleteFile(root, target);
      return { ok: true, path: shown, action: gone ? "deleted" : "already_gone" };
    }
    if (row.snapshot !== undefined) {
      const bytes = await io.restoreSnapshot(row.snapshot, target);
      return { ok: true, path: shown, action: "restored", bytes: Number(bytes) };
    }
    // Only files inside the workspace's directories are written back from an inline copy.
    if (!rootContaining(roots, target)) return { ok: false, path: shown, reason: "only files inside the workspace can be reverted" };
    const bytes = await io.writeText(target, row.content ?? "", [...roots]);
    return { ok: true, path: shown, action: "restored", bytes: Number(bytes) };
  } catch (err) {
    return { ok: false, path: shown, reason: message(err) };
  }
}

export interface UndoContext {
  io: ReviewIo;
  conversationId: string | null;
  workspace: ReviewWorkspace | null;
  remote?: RemoteReview | null;
}

function fromSummary(path: string, s: BatchSummary): UndoResult {
  const failed = s.failed.find((f) => f.path === path) ?? s.failed[0];
  if (s.restored.includes(path)) return { ok: true, path, action: "restored", bytes: 0 };
  if (s.deleted.includes(path)) return { ok: true, path, action: "deleted" };
  return { ok: false, path, reason: failed?.reason ?? UNDO_REASONS.noBaseline };
}

export async function undoOne(ctx: UndoContext, entry: FileEntry): Promise<UndoResult> {
  if (ctx.remote && ctx.conversationId) {
    try {
      return fromSummary(entry.path, await ctx.remote.revert(ctx.conversationId, [entry.path]));
    } catch (err) {
      return { ok: false, path: entry.path, reason: message(err) };
    }
  }
  if (!ctx.conversationId || !ctx.workspace || ctx.workspace.roots.length === 0) return { ok: false, path: entry.path, reason: UNDO_REASONS.noWorkspace };
  const roots = ctx.workspace.roots;
  const row = await fileBaseline(ctx.io, ctx.conversationId, roots, entry);
  if (!row) return { ok: false, path: entry.path, reason: UNDO_REASONS.noBaseline };
  const before = await sizeNow(ctx.io, absoluteOf(roots, row.path));
  const result = await restoreRow(ctx.io, roots, row, entry.path);
  return result.ok && changedSinceTouch(entry, before) ? { ...result, changedSince: true } : result;
}

export function summarize(results: readonly UndoResult[]): BatchSummary {
  const summary: BatchSummary = { restored: [], deleted: [], failed: [] };
  for (const r of results) {
    if (!r.ok) summary.failed.push({ path: r.path, reason: r.reason });
    else if (r.action === "restored") summary.restored.push(r.path);
    else if (r.action === "deleted") summary.deleted.push(r.path);
  }
  return summary;
}

// One file after another; a failure is reported and the next file goes on.
export async function undoMany(ctx: UndoContext, entries: readonly FileEntry[]): Promise<BatchSummary> {
  if (ctx.remote && ctx.conversationId) {
    try {
      return await ctx.remote.revert(ctx.conversationId, entries.map((e) => e.path));
    } catch (err) {
      return { restored: [], deleted: [], failed: entries.map((e) => ({ path: e.path, reason: message(err) })) };
    }
  }
  const results: UndoResult[] = [];
  for (const entry of entries) results.push(await undoOne(ctx, entry));
  return summarize(results);
}

// ---- rewind ----

// The state before the earliest removed turn that touched each file: the first row per path,
// the rows being ordered by their message's position, then by path.
export function plannedRows(rows: readonly BaselineRow[]): BaselineRow[] {
  const first = new Map<string, BaselineRow>();
  for (const row of rows) if (!first.has(row.path)) first.set(row.path, row);
  return [...first.values()];
}

export async function rewindFiles(ctx: UndoContext, assistantKeys: readonly string[]): Promise<BatchSummary> {
  const empty: BatchSummary = { restored: [], deleted: [], failed: [], planned: 0 };
  if (!ctx.conversationId || assistantKeys.length === 0) return empty;
  if (ctx.remote) {
    try {
      return await ctx.remote.rewind(ctx.conversationId, [...assistantKeys]);
    } catch (err) {
      return { ...empty, failed: [{ path: "", reason: message(err) }] };
    }
  }
  if (!ctx.workspace || ctx.workspace.roots.length === 0) return empty;
  const roots = ctx.workspace.roots;
  const planned = plannedRows(await ctx.io.readMessageBaselines(ctx.conversationId, [...assistantKeys]));
  const results: UndoResult[] = [];
  for (const row of planned) results.push(await restoreRow(ctx.io, roots, row, relativeOf(roots, row.path)));
  return { ...summarize(results), planned: planned.length };
}
