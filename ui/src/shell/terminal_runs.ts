// What the side pane's terminals keep for the session besides the list itself: the runs pinned
// to it (a foreground command shows only while it waits for input, or when pinned, as a tool
// card's "Open in terminal" does) and the latest request to show one run.
import { createStore } from "../stores/store";

// Pins older than the most recent ones are let go; a session never needs more in view.
export const PINNED_RUNS_MAX = 50;
const RUN_ID_MAX_CHARS = 200;

export interface TerminalRunsState {
  pinned: readonly string[];
  // A request to show a run; `seq` changes with every request, also for the same run.
  show: { runId: string; seq: number } | null;
}

export const terminalRuns = createStore<TerminalRunsState>({ pinned: [], show: null });

export function isRunId(runId: unknown): runId is string {
  return typeof runId === "string" && runId.trim() !== "" && runId.length <= RUN_ID_MAX_CHARS && !/[\u0000-\u001f\u007f]/.test(runId);
}

// Pins the run (newest last) and asks the panel to show it.
export function pinAndShowRun(runId: string): boolean {
  if (!isRunId(runId)) return false;
  const s = terminalRuns.get();
  const pinned = [...s.pinned.filter((r) => r !== runId), runId].slice(-PINNED_RUNS_MAX);
  terminalRuns.set({ pinned, show: { runId, seq: (s.show?.seq ?? 0) + 1 } });
  return true;
}

export function unpinRun(runId: string): void {
  const s = terminalRuns.get();
  if (s.pinned.includes(runId)) terminalRuns.set({ pinned: s.pinned.filter((r) => r !== runId) });
}
