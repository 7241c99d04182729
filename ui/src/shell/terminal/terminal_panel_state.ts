// The terminal panel's state for the session: runs the user closed from the list, the run shown
// per conversation, the scope (this conversation's terminals or all), the most recently shown
// runs (whose views stay mounted), runs the user killed here, and a pending request to show a run.
import { createStore } from "../../stores/store";
import type { TerminalScope } from "./terminal_list";

export interface TerminalPanelState {
  hidden: readonly string[];
  active: Readonly<Record<string, string>>;
  scope: TerminalScope;
  recent: readonly string[];
  killed: readonly string[];
  pendingShow: string | null;
}

const KEPT_MAX = 200;

export const terminalPanel = createStore<TerminalPanelState>({ hidden: [], active: {}, scope: "session", recent: [], killed: [], pendingShow: null });

export function showRun(conversationId: string, runId: string): void {
  const s = terminalPanel.get();
  terminalPanel.set({
    active: { ...s.active, [conversationId]: runId },
    recent: [runId, ...s.recent.filter((r) => r !== runId)].slice(0, KEPT_MAX),
    hidden: s.hidden.filter((r) => r !== runId),
  });
}

export function hideRun(runId: string): void {
  const s = terminalPanel.get();
  terminalPanel.set({ hidden: [...s.hidden.filter((r) => r !== runId), runId].slice(-KEPT_MAX), recent: s.recent.filter((r) => r !== runId) });
}

export function setScope(scope: TerminalScope): void {
  terminalPanel.set({ scope });
}

export function markKilled(runId: string): void {
  const s = terminalPanel.get();
  if (!s.killed.includes(runId)) terminalPanel.set({ killed: [...s.killed, runId].slice(-KEPT_MAX) });
}

// Asks the panel to show a run once it is listed (a foreground command that starts waiting for
// input, a tool card's "Open in terminal").
export function requestShow(runId: string): void {
  terminalPanel.set({ pendingShow: runId, hidden: terminalPanel.get().hidden.filter((r) => r !== runId) });
}

export function takePendingShow(listed: readonly string[]): string | null {
  const { pendingShow } = terminalPanel.get();
  if (!pendingShow || !listed.includes(pendingShow)) return null;
  terminalPanel.set({ pendingShow: null });
  return pendingShow;
}
