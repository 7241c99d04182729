// What a monitor's output lines do: lines of a monitor run (filtered by its pattern; an invalid
// pattern lets every line through) are collected for a few seconds from the first one, then
// reported once as a notice and, when the monitor asks to wake the agent and belongs to a
// conversation, as one message to that conversation. A run's exit flushes its batch first.
// Delivering the notice and the message is the host's: it passes `notify` and `wake`.
import { listen } from "../../platform/bridge";
import type { RunRegistry } from "./run_registry";

export const MONITOR_BATCH_MS = 4000;
export const LINES_KEPT = 100;
export const LINES_IN_MESSAGE = 20;
const LINE_EVENT = "shell-task-line";
const EXIT_EVENT = "shell-task-exit";

export const WAKE_REMARK =
  "This is new output pushed by a background monitor, not a user question. Decide whether it needs handling: if so, act on it; if it is just routine log output, mention it in one sentence without repeating the full content.";

export interface MonitorNotice {
  runId: string;
  title: string;
  // The single line, or "<count> new events".
  text: string;
  count: number;
}

export interface MonitorWakeupDeps {
  runs: RunRegistry;
  notify?: (notice: MonitorNotice) => void;
  wake?: (sessionId: string, text: string) => Promise<unknown> | void;
  batchMs?: number;
}

interface Batch {
  lines: string[];
  timer: ReturnType<typeof setTimeout>;
}

// The message the agent gets for a batch of lines.
export function wakeMessage(description: string, lines: readonly string[]): string {
  const shown = lines.slice(0, LINES_IN_MESSAGE).join("\n");
  const more = lines.length > LINES_IN_MESSAGE ? `\n… (${lines.length - LINES_IN_MESSAGE} more lines)` : "";
  return `[Monitor event] ${description}\n\n${shown}${more}\n\n${WAKE_REMARK}`;
}

function matcher(pattern: string | undefined): (line: string) => boolean {
  if (!pattern) return () => true;
  try {
    const re = new RegExp(pattern);
    return (line) => re.test(line);
  } catch {
    return () => true;
  }
}

export class MonitorWakeups {
  private batches = new Map<string, Batch>();
  private recent = new Map<string, string[]>();
  private off: Array<() => void> = [];

  constructor(private deps: MonitorWakeupDeps) {}

  // Listens to the native task events until `detach`.
  attach(): this {
    this.off.push(listen(LINE_EVENT, (p) => this.onLine(p as { runId?: unknown; line?: unknown })));
    this.off.push(listen(EXIT_EVENT, (p) => this.onExit(p as { runId?: unknown })));
    return this;
  }

  detach(): void {
    for (const off of this.off.splice(0)) off();
    for (const b of this.batches.values()) clearTimeout(b.timer);
    this.batches.clear();
  }

  // The run's last lines, for the terminal views.
  linesOf(runId: string): string[] {
    return [...(this.recent.get(runId) ?? [])];
  }

  private onLine(p: { runId?: unknown; line?: unknown }): void {
    if (typeof p?.runId !== "string" || typeof p.line !== "string") return;
    const run = this.deps.runs.get(p.runId);
    if (!run || run.kind !== "monitor") return;
    const kept = [...(this.recent.get(p.runId) ?? []), p.line].slice(-LINES_KEPT);
    this.recent.set(p.runId, kept);
    if (!matcher(run.pattern)(p.line)) return;
    const batch = this.batches.get(p.runId);
    if (batch) {
      batch.lines.push(p.line);
      return;
    }
    const timer = setTimeout(() => this.flush(p.runId as string), this.deps.batchMs ?? MONITOR_BATCH_MS);
    this.batches.set(p.runId, { lines: [p.line], timer });
  }

  private onExit(p: { runId?: unknown }): void {
    if (typeof p?.runId === "string") this.flush(p.runId);
  }

  private flush(runId: string): void {
    const batch = this.batches.get(runId);
    if (!batch) return;
    clearTimeout(batch.timer);
    this.batches.delete(runId);
    const run = this.deps.runs.get(runId);
    if (!run) return;
    const title = run.description || runId;
    const count = batch.lines.length;
    this.deps.notify?.({ runId, title, count, text: count === 1 ? batch.lines[0] : `${count} new events` });
    if (!run.wakeAgent || !run.sessionId || !this.deps.wake) return;
    try {
      void Promise.resolve(this.deps.wake(run.sessionId, wakeMessage(title, batch.lines))).catch(() => undefined);
    } catch {
      /* a failed wake-up is ignored */
    }
  }
}
