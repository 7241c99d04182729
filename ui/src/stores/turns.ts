// Which conversations have a turn running right now. The turn engine marks starts and ends;
// the frame asks before reloading, the black box lists them as busy.
import { createStore } from "./store";

export const runningTurns = createStore<{ running: string[] }>({ running: [] });

export function setTurnRunning(conversationId: string, running: boolean): void {
  runningTurns.set((s) => {
    const has = s.running.includes(conversationId);
    if (running === has) return {};
    return { running: running ? [...s.running, conversationId] : s.running.filter((id) => id !== conversationId) };
  });
}

export function anyTurnRunning(): boolean {
  return runningTurns.get().running.length > 0;
}
