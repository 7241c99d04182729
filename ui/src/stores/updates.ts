// The application's update state, one store for every place that shows or starts an update:
// About's manual check, the tray's update entry. The native updater does the work; a host
// without one leaves the check failing with its own words.
import { platform } from "../platform/adapter";
import { createStore, type Store } from "./store";

export type UpdateStage = "idle" | "none" | "error" | "checking" | "available" | "downloading" | "installing" | "ready";

export interface UpdateState {
  stage: UpdateStage;
  version?: string;
  error?: unknown;
}

export interface UpdateNative {
  check(): Promise<{ version?: string } | null>;
  install(): Promise<unknown>;
  relaunch(): Promise<unknown>;
}

function nativeUpdater(): UpdateNative | null {
  const p = platform();
  if (p.kind !== "native") return null;
  return {
    check: async () => (await p.native("plugin:updater|check", {})) as { version?: string } | null,
    install: () => p.native("plugin:updater|download_and_install", {}),
    relaunch: () => p.native("plugin:process|restart", {}),
  };
}

export class Updates {
  readonly store: Store<UpdateState> = createStore<UpdateState>({ stage: "idle" });

  constructor(private readonly native: () => UpdateNative | null = nativeUpdater) {}

  // Whether this host can update itself at all.
  available(): boolean {
    return this.native() !== null;
  }

  async check(): Promise<void> {
    const updater = this.native();
    if (!updater || this.busy()) return;
    this.store.replace(() => ({ stage: "checking" }));
    try {
      const found = await updater.check();
      this.store.replace(() => (found?.version ? { stage: "available", version: found.version } : { stage: "none" }));
    } catch (error) {
      this.store.replace(() => ({ stage: "error", error }));
    }
  }

  async install(): Promise<void> {
    const updater = this.native();
    const { stage, version } = this.store.get();
    if (!updater || stage !== "available") return;
    this.store.replace(() => ({ stage: "installing", ...(version ? { version } : {}) }));
    try {
      await updater.install();
      this.store.replace(() => ({ stage: "ready", ...(version ? { version } : {}) }));
    } catch (error) {
      this.store.replace(() => ({ stage: "error", error }));
    }
  }

  async relaunch(): Promise<void> {
    const updater = this.native();
    if (!updater || this.store.get().stage !== "ready") return;
    await updater.relaunch().catch((error: unknown) => this.store.replace(() => ({ stage: "error", error })));
  }

  private busy(): boolean {
    const stage = this.store.get().stage;
    return stage === "checking" || stage === "downloading" || stage === "installing";
  }
}

let shared: Updates | null = null;

export function updates(): Updates {
  if (!shared) shared = new Updates();
  return shared;
}
