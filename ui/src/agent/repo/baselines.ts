// Baseline rows: which snapshot of a file belongs to a conversation (its state before the
// conversation first touched it) and to each turn (its state before that turn). Snapshots are
// taken and kept by the native side; this module records and reads the rows. Every failure
// is swallowed: a capture that fails records nothing more, and reads then return nothing.
import type { DatabaseHandle } from "../../platform/types";
import { isAbsolutePath, normalizePathSlashes } from "../workspaces/paths";
import type { PurgeBaselineFiles } from "./sqlite_repository";

export const BASELINE_INLINE_LIMIT = 256000;
export const DEFAULT_BASELINE_BUDGET_BYTES = 1e9;
const FAILED_CAPTURE = "failed";

export interface BaselineRow {
  messageId?: string;
  path: string;
  content?: string;
  snapshot?: string;
  // "failed": the copy could not be taken, so the earlier state is unknown.
  skipped?: "binary" | "too_large" | "failed";
  bytes: number;
}

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface BaselineDeps {
  database(): DatabaseHandle | null;
  invoke: Invoke;
  // The `baselineBudgetGb` setting, when set.
  budgetGb?: () => number | undefined;
  now?: () => number;
}

export function baselineBudgetBytes(gb: number | undefined): number {
  if (gb === undefined || !Number.isFinite(gb)) return DEFAULT_BASELINE_BUDGET_BYTES;
  return Math.max(0, Math.round(gb * 1e9));
}

// No inline copy, no snapshot and no skip mark: the file did not exist before the change.
export function isAbsentBaseline(row: BaselineRow): boolean {
  return row.content === undefined && row.snapshot === undefined && row.skipped === undefined;
}

function resolve(root: string, path: string): string {
  if (isAbsolutePath(path)) return path;
  return normalizePathSlashes(root).replace(/\/+$/, "") + "/" + normalizePathSlashes(path).replace(/^\.\//, "");
}

function rowFrom(r: Record<string, unknown>): BaselineRow {
  const row: BaselineRow = { path: String(r.path), bytes: Number(r.bytes ?? 0) };
  if (r.message_id !== undefined && r.message_id !== null) row.messageId = String(r.message_id);
  if (typeof r.content === "string") row.content = r.content;
  if (typeof r.snapshot === "string") row.snapshot = r.snapshot;
  if (r.skipped === "binary" || r.skipped === "too_large") row.skipped = r.skipped;
  else if (typeof r.skipped === "string" && r.skipped !== "") row.skipped = "failed";
  return row;
}

interface Captured {
  snapshot: string | null;
  bytes: number;
  failed: boolean;
}

export class BaselineStore {
  constructor(private deps: BaselineDeps) {}

  private async has(table: string, where: string, values: unknown[]): Promise<boolean> {
    const db = this.deps.database();
    if (!db) return false;
    const rows = await db.select(`SELECT 1 AS x FROM ${table} WHERE ${where} LIMIT 1`, values);
    return rows.length > 0;
  }

  private async capture(conversationId: string, messageId: string | undefined, path: string): Promise<Captured> {
    try {
      const args: Record<string, unknown> = {
        conversationId,
        path,
        budgetBytes: baselineBudgetBytes(this.deps.budgetGb?.()),
      };
      if (messageId) args.messageId = messageId;
      const r = (await this.deps.invoke("baseline_capture", args)) as { snapshot?: string | null; bytes?: number };
      return { snapshot: r?.snapshot ?? null, bytes: Number(r?.bytes ?? 0), failed: false };
    } catch {
      // Recorded as failed, not as a file that did not exist: undoing must never delete it.
      return { snapshot: null, bytes: 0, failed: true };
    }
  }

  async captureBaseline(conversationId: string, root: string, path: string, messageId?: string): Promise<void> {
    try {
      const db = this.deps.database();
      if (!db) return;
      const fileKnown = await this.has("file_baselines", "conversation_id = ? AND path = ?", [conversationId, path]);
      const messageKnown =
        messageId === undefined ||
        (await this.has("message_baselines", "conversation_id = ? AND message_id = ? AND path = ?", [conversationId, messageId, path]));
      if (fileKnown && messageKnown) return;
      const absolute = resolve(root, path);
      const now = (this.deps.now ?? Date.now)();
      if (!fileKnown) {
        const c = await this.capture(conversationId, undefined, absolute);
        await db.execute(
          `INSERT OR IGNORE INTO file_baselines (conversation_id, path, bytes, captured_at, snapshot, skipped) VALUES (?,?,?,?,?,?)`,
          [conversationId, path, c.bytes, now, c.snapshot, c.failed ? FAILED_CAPTURE : null],
        );
      }
      if (!messageKnown && messageId !== undefined) {
        const c = await this.capture(conversationId, messageId, absolute);
        await db.execute(
          `INSERT OR IGNORE INTO message_baselines (conversation_id, message_id, path, bytes, captured_at, snapshot, skipped)
           VALUES (?,?,?,?,?,?,?)`,
          [conversationId, messageId, path, c.bytes, now, c.snapshot, c.failed ? FAILED_CAPTURE : null],
        );
      }
    } catch {
      /* a baseline never fails the change it precedes */
    }
  }

  async readMessageBaselines(conversationId: string, messageIds: string[]): Promise<BaselineRow[]> {
    const db = this.deps.database();
    if (!db || messageIds.length === 0) return [];
    try {
      const rows = await db.select<Record<string, unknown>>(
        `SELECT * FROM message_baselines WHERE conversation_id = ? AND message_id IN (${messageIds.map(() => "?").join(",")})`,
        [conversationId, ...messageIds],
      );
      const order = new Map(messageIds.map((id, i) => [id, i]));
      return rows
        .map(rowFrom)
        .sort((a, b) => order.get(a.messageId!)! - order.get(b.messageId!)! || (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    } catch {
      return [];
    }
  }

  async readFileBaseline(conversationId: string, path: string): Promise<BaselineRow | null> {
    const db = this.deps.database();
    if (!db) return null;
    try {
      const rows = await db.select<Record<string, unknown>>(
        "SELECT * FROM file_baselines WHERE conversation_id = ? AND path = ?",
        [conversationId, path],
      );
      return rows[0] ? rowFrom(rows[0]) : null;
    } catch {
      return null;
    }
  }

  async purgeBaselines(conversationId?: string): Promise<void> {
    try {
      await this.deps.invoke("baseline_purge", conversationId === undefined ? {} : { conversationId });
      const db = this.deps.database();
      if (!db) return;
      const where = conversationId === undefined ? "" : " WHERE conversation_id = ?";
      const values = conversationId === undefined ? [] : [conversationId];
      await db.batch([
        { query: "DELETE FROM message_baselines" + where, values },
        { query: "DELETE FROM file_baselines" + where, values },
      ]);
    } catch {
      /* purging is best effort */
    }
  }

  async baselineUsage(): Promise<{ rows: number; bytes: number }> {
    const db = this.deps.database();
    if (!db) return { rows: 0, bytes: 0 };
    try {
      const [counted] = await db.select<{ rows: number; inline: number }>(
        `SELECT (SELECT COUNT(*) FROM file_baselines) + (SELECT COUNT(*) FROM message_baselines) AS rows,
          (SELECT COALESCE(SUM(LENGTH(content)), 0) FROM file_baselines)
          + (SELECT COALESCE(SUM(LENGTH(content)), 0) FROM message_baselines) AS inline`,
      );
      const disk = Number(await this.deps.invoke("baseline_usage", {}).catch(() => 0));
      return { rows: Number(counted?.rows ?? 0), bytes: Number(counted?.inline ?? 0) + disk };
    } catch {
      return { rows: 0, bytes: 0 };
    }
  }
}

// The native purge of snapshot files, for the repository's deletes.
export function nativeBaselinePurge(invoke: Invoke): PurgeBaselineFiles {
  return (conversationId, messageIds) =>
    invoke("baseline_purge", messageIds === undefined ? { conversationId } : { conversationId, messageIds });
}
