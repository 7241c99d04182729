// The tray host's work: sends the translated labels once, then the model after every change
// of what it reads (several changes in one tick send once; an unchanged model is not sent
// again), and carries out the ids the native tray reports with "tray-action".
import type { Store } from "../../stores/store";
import { buildTrayModel, trayLabels, type TrayInputs } from "./tray_model";
import type { TrayActionHandlers } from "./tray_sources";

export const RESYNC_INTERVAL_MS = 60_000;

export interface TrayDeps {
  native: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => () => void;
  navigate: (path: string, search?: Record<string, string>) => void;
  toast: (text: string) => void;
  inputs: Store<TrayInputs>;
  // Other stores whose changes alter the texts (the language, settings): each a subscribe.
  signals: Array<(listener: () => void) => () => void>;
  handlers: TrayActionHandlers;
  toggleRemote: () => void;
  updateStage: () => TrayInputs["update"]["stage"];
  now?: () => number;
}

export class TraySync {
  private lastSent: string | null = null;
  private scheduled = false;
  private stopped = false;
  private releases: Array<() => void> = [];

  constructor(private deps: TrayDeps) {}

  start(): void {
    this.deps.native("tray_set_labels", { labels: trayLabels() }).catch(() => {});
    const schedule = () => this.schedule();
    this.releases.push(this.deps.inputs.subscribe(schedule));
    for (const subscribe of this.deps.signals) this.releases.push(subscribe(schedule));
    const interval = setInterval(schedule, RESYNC_INTERVAL_MS);
    this.releases.push(() => clearInterval(interval));
    this.releases.push(this.deps.listen("tray-action", (payload) => {
      if (!this.stopped && typeof payload === "string") void this.act(payload);
    }));
    this.schedule();
  }

  stop(): void {
    this.stopped = true;
    for (const release of this.releases.splice(0)) release();
  }

  // One recomputation on the next tick, however many signals came before it.
  private schedule(): void {
    if (this.scheduled || this.stopped) return;
    this.scheduled = true;
    queueMicrotask(() => {
      this.scheduled = false;
      if (!this.stopped) void this.sync();
    });
  }

  private async sync(): Promise<void> {
    const model = buildTrayModel(this.deps.inputs.get(), (this.deps.now ?? Date.now)());
    const text = JSON.stringify(model);
    if (text === this.lastSent) return;
    this.lastSent = text;
    try {
      await this.deps.native("tray_sync", { model });
    } catch {
      // The next signal sends again.
      this.lastSent = null;
    }
  }

  private showWindow(): Promise<void> {
    return this.deps.native("tray_show_window").then(() => {}, () => {});
  }

  private openBoard(key: string, run?: string): void {
    this.deps.navigate("/chat/new", { panel: "board", board: key, ...(run ? { run } : {}) });
  }

  async act(id: string): Promise<void> {
    const { handlers, navigate } = this.deps;
    switch (id) {
      case "new-chat":
        handlers.clearNewChatDraft();
        navigate("/chat/new");
        return;
      case "tasks":
        navigate("/tasks");
        return;
      case "settings":
        navigate("/settings");
        return;
      case "notices":
        navigate("/notifications");
        return;
      case "stop-runs":
        handlers.stopAllSessions();
        return;
      case "toggle-remote":
        this.deps.toggleRemote();
        return;
      case "update": {
        const stage = this.deps.updateStage();
        if (stage === "available") handlers.installUpdate();
        else if (stage === "ready") handlers.relaunchForUpdate();
        else {
          await this.showWindow();
          navigate("/settings", { tab: "about" });
          handlers.checkForUpdates();
        }
        return;
      }
    }
    if (id.startsWith("board:open:")) {
      await this.showWindow();
      this.openBoard(id.slice("board:open:".length));
      return;
    }
    if (id.startsWith("board:run:")) {
      const rest = id.slice("board:run:".length);
      const cut = rest.lastIndexOf("#");
      if (cut < 0) return;
      const key = rest.slice(0, cut);
      const action = rest.slice(cut + 1);
      const outcome = await handlers.runBoardAction(key, action);
      if (outcome === "ok") return;
      await this.showWindow();
      if (outcome === "needs-input") {
        this.openBoard(key, action);
      } else {
        this.openBoard(key);
        this.deps.toast(outcome.refused);
      }
    }
  }
}
