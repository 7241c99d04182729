// The session sidebar's list rules as pure functions: which conversations a filter shows, their
// order, the time groups and the per-workspace cap with its "Show more" remainder.
import type { ConversationRow } from "../agent/repo/types";

export type SessionFilter = "all" | "favorite" | "pinned" | "running" | "scheduled" | "archived";
export const SESSION_FILTERS: readonly SessionFilter[] = ["all", "favorite", "pinned", "running", "scheduled", "archived"];
export type TimeGroup = "pinned" | "today" | "yesterday" | "week" | "earlier";

export const SCHEDULED_PREFIX = "sched-";
export const ROWS_PER_WORKSPACE = 5;
const DAY_MS = 24 * 60 * 60_000;
// "This week" is the six days before yesterday.
const WEEK_DAYS_BEFORE_YESTERDAY = 6;

export interface SessionFacts {
  // Conversations whose turn is running now (the chat store's knowledge, not the stored status).
  running: ReadonlySet<string>;
}

const isScheduled = (row: ConversationRow) => row.id.startsWith(SCHEDULED_PREFIX);
const isArchived = (row: ConversationRow) => row.status === "archived";
const isPinned = (row: ConversationRow) => row.pinnedAt !== undefined;
export const isRunning = (row: ConversationRow, facts: SessionFacts) => facts.running.has(row.id) || row.lastRunStatus === "running";

function passes(row: ConversationRow, filter: SessionFilter, facts: SessionFacts): boolean {
  if (filter === "archived") return isArchived(row);
  if (isArchived(row)) return false;
  switch (filter) {
    case "all":
      return !isScheduled(row) || row.favorite || isPinned(row);
    case "favorite":
      return row.favorite;
    case "pinned":
      return isPinned(row);
    case "running":
      return isRunning(row, facts);
    case "scheduled":
      return isScheduled(row);
  }
}

export function filterSessions(rows: readonly ConversationRow[], filter: SessionFilter, facts: SessionFacts, tagIds: readonly string[] = []): ConversationRow[] {
  const tags = new Set(tagIds);
  return rows.filter((row) => passes(row, filter, facts) && (tags.size === 0 || row.tagIds.some((t) => tags.has(t))));
}

const activityTime = (row: ConversationRow) => row.lastSentAt ?? row.updatedAt;

// Pinned first (most recently pinned first), then by last sent time (else update time), newest first.
export function orderSessions(rows: readonly ConversationRow[]): ConversationRow[] {
  return [...rows].sort((a, b) => {
    if (isPinned(a) !== isPinned(b)) return isPinned(a) ? -1 : 1;
    if (isPinned(a) && isPinned(b) && a.pinnedAt !== b.pinnedAt) return b.pinnedAt! - a.pinnedAt!;
    return activityTime(b) - activityTime(a) || a.id.localeCompare(b.id);
  });
}

function localMidnight(now: number): number {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

export function timeGroupOf(row: ConversationRow, now: number): TimeGroup {
  if (isPinned(row)) return "pinned";
  const today = localMidnight(now);
  const at = activityTime(row);
  if (at >= today) return "today";
  const yesterday = localMidnight(today - DAY_MS / 2);
  if (at >= yesterday) return "yesterday";
  if (at >= yesterday - WEEK_DAYS_BEFORE_YESTERDAY * DAY_MS) return "week";
  return "earlier";
}

export interface SessionGroup {
  group: TimeGroup | null;
  rows: ConversationRow[];
}

const GROUP_ORDER: readonly TimeGroup[] = ["pinned", "today", "yesterday", "week", "earlier"];

// Ordered rows cut into time groups; one group present means no headings (group null).
export function groupSessions(ordered: readonly ConversationRow[], now: number): SessionGroup[] {
  const byGroup = new Map<TimeGroup, ConversationRow[]>();
  for (const row of ordered) {
    const g = timeGroupOf(row, now);
    byGroup.set(g, [...(byGroup.get(g) ?? []), row]);
  }
  if (byGroup.size <= 1) return ordered.length ? [{ group: null, rows: [...ordered] }] : [];
  return GROUP_ORDER.filter((g) => byGroup.has(g)).map((g) => ({ group: g, rows: byGroup.get(g)! }));
}

export interface WorkspaceSlice {
  workspaceId: string | null;
  shown: ConversationRow[];
  // How many more "Show more" reveals.
  remaining: number;
}

// Per workspace only the first five conversations, unless the workspace was expanded.
export function sliceByWorkspace(ordered: readonly ConversationRow[], expanded: ReadonlySet<string> = new Set()): WorkspaceSlice[] {
  const slices = new Map<string | null, ConversationRow[]>();
  for (const row of ordered) {
    const ws = row.workspaceId ?? null;
    slices.set(ws, [...(slices.get(ws) ?? []), row]);
  }
  return [...slices].map(([workspaceId, rows]) => {
    const open = expanded.has(workspaceId ?? "");
    const shown = open ? rows : rows.slice(0, ROWS_PER_WORKSPACE);
    return { workspaceId, shown, remaining: rows.length - shown.length };
  });
}

// Case-insensitive title search; message text is searched through the repository.
export function matchesTitle(row: ConversationRow, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === "" || row.title.toLowerCase().includes(q);
}

export type WorkspaceOrder = "manual" | "name" | "recent";
export const WORKSPACE_ORDERS: readonly WorkspaceOrder[] = ["manual", "name", "recent"];

// The workspace sections in the chosen order: manual follows the stored order of the live
// workspaces, name sorts by name, recent keeps the order of their newest conversations.
// Conversations without a live workspace come last in every order but recent.
export function orderWorkspaceSlices(
  slices: readonly WorkspaceSlice[],
  order: WorkspaceOrder,
  live: readonly { id: string; name: string }[],
  names: Readonly<Record<string, string>> = {},
): WorkspaceSlice[] {
  if (order === "recent") return [...slices];
  const rank = new Map(live.map((w, i) => [w.id, i]));
  const known = (s: WorkspaceSlice) => s.workspaceId !== null && rank.has(s.workspaceId);
  const compare = (a: WorkspaceSlice, b: WorkspaceSlice) => {
    if (known(a) !== known(b)) return known(a) ? -1 : 1;
    if (!known(a)) return 0;
    if (order === "manual") return rank.get(a.workspaceId!)! - rank.get(b.workspaceId!)!;
    return (names[a.workspaceId!] ?? "").localeCompare(names[b.workspaceId!] ?? "") || a.workspaceId!.localeCompare(b.workspaceId!);
  };
  return [...slices].sort(compare);
}
