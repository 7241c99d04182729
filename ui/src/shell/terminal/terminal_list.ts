// The terminal panel's list: task records from `shell_task_list` read into entries, which of them
// the panel shows (by kind, scope, pins and hides, newest first), the state each tab shows, and
// the run id of a new login shell.
export type TerminalKind = "foreground" | "background" | "monitor" | "user";
export type TerminalScope = "session" | "all";

export interface TerminalEntry {
  runId: string;
  sessionId: string | null;
  kind: TerminalKind;
  pty: boolean;
  finished: boolean;
  waitingInput: boolean;
  startedAt: number;
  status: string | null;
  exitCode: number | null;
  pid: number | null;
  lines: number;
  title: string;
  command: string;
}

export const LIST_POLL_VISIBLE_MS = 1500;
export const LIST_POLL_HIDDEN_MS = 5000;
// Views kept mounted (their widgets and scroll-back) while other tabs show.
export const MOUNTED_VIEWS_MAX = 8;

const KINDS: readonly TerminalKind[] = ["foreground", "background", "monitor", "user"];
const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

// One record; null for what is not a task record.
export function terminalEntry(raw: unknown): TerminalEntry | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  const runId = str(r.runId);
  if (!runId) return null;
  // Records of older registries carry no kind: a task that emits lines is a monitor.
  const kind = KINDS.includes(r.kind as TerminalKind) ? (r.kind as TerminalKind) : r.emitLines === true ? "monitor" : "background";
  return {
    runId,
    sessionId: str(r.sessionId) || null,
    kind,
    pty: r.pty === true,
    finished: r.finished === true,
    waitingInput: r.waitingInput === true,
    startedAt: num(r.startedAt) ?? 0,
    status: str(r.status) || null,
    exitCode: num(r.exitCode),
    pid: num(r.pid),
    lines: num(r.total) ?? 0,
    title: str(r.title),
    command: str(r.command),
  };
}

export function terminalEntries(raw: unknown): TerminalEntry[] {
  if (!Array.isArray(raw)) return [];
  return raw.map(terminalEntry).filter((e): e is TerminalEntry => e !== null);
}

export interface ShownFilter {
  scope: TerminalScope;
  conversationId: string;
  pinned: readonly string[];
  hidden: readonly string[];
}

// Whether a task has a place in the panel at all: terminals other than monitors, and every task
// that is neither a foreground command nor the user's own; a foreground command only while it
// waits for input, or when pinned (a tool card's "Open in terminal").
export function isListed(e: TerminalEntry, pinned: readonly string[]): boolean {
  if (pinned.includes(e.runId)) return true;
  if (e.kind === "foreground") return e.waitingInput && !e.finished;
  if (e.pty) return e.kind !== "monitor";
  return e.kind !== "user";
}

export function shownTerminals(entries: readonly TerminalEntry[], f: ShownFilter): TerminalEntry[] {
  return entries
    .filter((e) => isListed(e, f.pinned) && !f.hidden.includes(e.runId))
    .filter((e) => f.scope === "all" || e.sessionId === f.conversationId || f.pinned.includes(e.runId))
    .sort((a, b) => b.startedAt - a.startedAt || (a.runId < b.runId ? 1 : -1));
}

export type TerminalState = "running" | "waiting" | "exited" | "killed" | "failed";

// The registry says "running", "exited" or "failed"; an exit without a code is a run ended by a
// signal, as one the panel killed.
export function terminalState(e: Pick<TerminalEntry, "finished" | "waitingInput" | "status" | "exitCode">, killedHere = false): TerminalState {
  if (!e.finished) return e.waitingInput ? "waiting" : "running";
  if (e.status === "failed") return "failed";
  if (killedHere || e.exitCode === null) return "killed";
  return "exited";
}

// The views that stay mounted: the shown one, then the most recently shown, at most the limit.
export function mountedViews(recent: readonly string[], shown: string | null, listed: readonly string[], max = MOUNTED_VIEWS_MAX): string[] {
  const order = shown ? [shown, ...recent.filter((r) => r !== shown)] : [...recent];
  return order.filter((r) => listed.includes(r)).slice(0, max);
}

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

// "term-", the conversation id (or "global"), the time in base 36 and four random characters.
export function userShellRunId(conversationId: string | null, now = Date.now(), random: () => number = Math.random): string {
  let tail = "";
  for (let i = 0; i < 4; i++) tail += BASE36[Math.floor(random() * 36) % 36];
  return `term-${conversationId || "global"}-${now.toString(36)}-${tail}`;
}

// "1 h 2 min", "3 min 4 s", "5 s": how long a run ran or has been running.
export function runDuration(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ${s % 60} s`;
  return `${Math.floor(m / 60)} h ${m % 60} min`;
}
