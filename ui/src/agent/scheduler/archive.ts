// Archiving of the conversations a scheduled task opened: those of a task with
// `autoArchiveDays` whose last send (else last change) is older than that many days, unless
// archived already, a favourite, pinned, or the task's own current conversation. Runs archive
// at most once an hour per task; a change of the task always archives; every task is looked at
// once a minute after the start.
import type { ConversationRow } from "../repo/types";
import { SCHEDULED_PREFIX } from "./runner";
import type { ScheduledTask } from "./types";

export const ARCHIVE_RUN_GAP_MS = 3_600_000;
export const FIRST_PASS_DELAY_MS = 60_000;
const DAY_MS = 86_400_000;

export function conversationsToArchive(task: ScheduledTask, rows: readonly ConversationRow[], now: number): string[] {
  const days = task.autoArchiveDays ?? 0;
  if (days < 1) return [];
  const prefix = `${SCHEDULED_PREFIX}${task.id}-`;
  const keep = new Set([task.sessionId, task.lastSessionId].filter(Boolean));
  const before = now - days * DAY_MS;
  return rows
    .filter((r) => r.id.startsWith(prefix) && r.status !== "archived" && !r.favorite && r.pinnedAt === undefined && !keep.has(r.id))
    .filter((r) => (r.lastSentAt ?? r.updatedAt) < before)
    .map((r) => r.id);
}

export interface ArchiveDeps {
  rows(): readonly ConversationRow[];
  archive(ids: string[]): Promise<unknown>;
  now?: () => number;
}

export class TaskArchiver {
  private lastRun = new Map<string, number>();

  constructor(private deps: ArchiveDeps) {}

  // After a run: at most once an hour per task. After a change: always.
  trigger(task: ScheduledTask, reason: "run" | "changed" | "start"): void {
    const now = (this.deps.now ?? Date.now)();
    if (reason === "run" && now - (this.lastRun.get(task.id) ?? -Infinity) < ARCHIVE_RUN_GAP_MS) return;
    this.lastRun.set(task.id, now);
    const ids = conversationsToArchive(task, this.deps.rows(), now);
    if (ids.length) void this.deps.archive(ids).catch(() => undefined);
  }
}
