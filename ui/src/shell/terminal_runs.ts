// The runs pinned to the side pane's terminals for the session: a foreground command is listed
// there only while it waits for input, or when pinned, as a tool card's "Open in terminal" does.
import { createStore } from "../stores/store";
import { isPlainLine } from "../util/plain_text";

// Pins older than the most recent ones are let go; a session never needs more in view.
export const PINNED_RUNS_MAX = 50;
const RUN_ID_MAX_CHARS = 200;

export const terminalRuns = createStore<{ pinned: readonly string[] }>({ pinned: [] });

// The output conversations kept of pinned runs, for when the run itself has ended and gone.
const storedOutputs = new Map<string, string>();

export function storedRunOutput(runId: string): string | undefined {
  return storedOutputs.get(runId);
}

export function isRunId(runId: unknown): runId is string {
  return isPlainLine(runId, RUN_ID_MAX_CHARS);
}

// Pins the run, newest last; false for what is no run id.
export function pinRun(runId: string, stored?: string): boolean {
  if (!isRunId(runId)) return false;
  const pinned = [...terminalRuns.get().pinned.filter((r) => r !== runId), runId].slice(-PINNED_RUNS_MAX);
  if (stored !== undefined) storedOutputs.set(runId, stored);
  for (const kept of storedOutputs.keys()) if (!pinned.includes(kept)) storedOutputs.delete(kept);
  terminalRuns.set({ pinned });
  return true;
}

export function unpinRun(runId: string): void {
  const { pinned } = terminalRuns.get();
  if (pinned.includes(runId)) terminalRuns.set({ pinned: pinned.filter((r) => r !== runId) });
}
