// The state the tray model reads, in one store. Running sessions, remote control's switch and
// the sign-in come from their stores here; scheduled tasks, the update stage, the notification
// inbox and the board host set their part with setTraySource as they start.
import { createStore, type Store } from "../../stores/store";
import type { TrayInputs } from "./tray_model";

export function emptyTrayInputs(): TrayInputs {
  return {
    runningSessions: 0,
    unread: 0,
    needsConfirmation: false,
    tasks: { loaded: false, controllingDevice: null, items: [] },
    remote: { signedIn: false, enabled: false, paused: false, socket: "off", lastError: null },
    update: { channel: "stable", stage: "idle" },
    boards: { active: false, workspaces: [] },
  };
}

export const traySources: Store<TrayInputs> = createStore<TrayInputs>(emptyTrayInputs());

export function setTraySource(part: Partial<TrayInputs>): void {
  traySources.set(part);
}

// What the tray's actions call, each from the module that owns the action; built in one place
// (the tray host) with every handler required, so none can be forgotten as a silent no-op.
export interface TrayActionHandlers {
  stopAllSessions(): void;
  installUpdate(): void;
  relaunchForUpdate(): void;
  checkForUpdates(): void;
  // "ok" when done; "needs-input" to open the board with the action; else the refusal reason.
  runBoardAction(boardKey: string, actionId: string): Promise<"ok" | "needs-input" | { refused: string }>;
  clearNewChatDraft(): void;
}
