// Quitting from the tray: on "app-will-quit" every registered save runs (the interface storage
// "ui.json" first), then the native side hears "app-quit-ready" and ends the process. It waits
// for that answer only a few seconds, so a stuck save cannot keep the application alive.
import { listen } from "./bridge";
import { flushUiStorage } from "./ui_storage";

export const QUIT_READY_EVENT = "app-quit-ready";

const savers = new Set<() => Promise<unknown>>();

// Registers a save to finish before the application quits; returns its removal.
export function saveBeforeQuit(save: () => Promise<unknown>): () => void {
  savers.add(save);
  return () => savers.delete(save);
}

export async function saveAndAcknowledgeQuit(emit: (event: string) => Promise<unknown>): Promise<void> {
  await Promise.allSettled([flushUiStorage(), ...[...savers].map((save) => save())]);
  await emit(QUIT_READY_EVENT).catch(() => {});
}

export function acknowledgeQuits(emit: (event: string) => Promise<unknown>): () => void {
  return listen("app-will-quit", () => void saveAndAcknowledgeQuit(emit));
}
