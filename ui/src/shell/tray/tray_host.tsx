// The tray host of the root component: where the platform has a tray, keeps the native tray's
// labels and model current and carries out its actions.
import { useEffect } from "react";
import { platform } from "../../platform/adapter";
import { listen } from "../../platform/bridge";
import { capabilities, onCapabilities } from "../../platform/capabilities";
import { navigate } from "../../router/router";
import { settings } from "../../stores/settings";
import { runningTurns } from "../../stores/turns";
import { auth } from "../../auth";
import { toaster } from "../../util/toasts";
import { agentRuntime } from "../../boot/agent_handle";
import { composerDrafts } from "../../agent/chat/drafts";
import { updates, type Updates } from "../../stores/updates";
import { traySources, setTraySource, type TrayActionHandlers } from "./tray_sources";
import { TraySync } from "./tray_sync";

// The tray's actions, each carried out by the module that owns it.
export function appTrayHandlers(update: Updates = updates()): TrayActionHandlers {
  return {
    stopAllSessions: () => void agentRuntime().then((runtime) => runtime?.chat.stopAll()),
    installUpdate: () => void update.install(),
    relaunchForUpdate: () => void update.relaunch(),
    checkForUpdates: () => void update.check(),
    // Boards are only offered while a board host runs; the board's own panel takes the action.
    runBoardAction: async () => "needs-input",
    clearNewChatDraft: () => composerDrafts().clearNewChat(),
  };
}

// Running sessions, the remote-control switch, the sign-in and the update stage feed the tray
// from their stores.
function followStores(): () => void {
  const sessions = () => setTraySource({ runningSessions: runningTurns.get().running.length });
  const remote = () => {
    const signedIn = auth().store.get().status === "authenticated";
    const enabled = settings().store.get().remoteControlEnabled;
    const current = traySources.get().remote;
    if (current.signedIn !== signedIn || current.enabled !== enabled) setTraySource({ remote: { ...current, signedIn, enabled } });
  };
  const update = () => {
    const { stage, version } = updates().store.get();
    const channel = updates().available() ? "stable" : "none";
    const current = traySources.get().update;
    if (current.stage !== stage || current.version !== version || current.channel !== channel) {
      setTraySource({ update: { channel, stage, ...(version ? { version } : {}) } });
    }
  };
  sessions();
  remote();
  update();
  const releases = [
    runningTurns.subscribe(sessions),
    auth().store.subscribe(remote),
    settings().store.subscribe(remote),
    updates().store.subscribe(update),
  ];
  return () => releases.forEach((release) => release());
}

export function startTray(): () => void {
  const sync = new TraySync({
    native: (command, args) => platform().native(command, args),
    listen,
    navigate: (path, search) => navigate(path, { search }),
    toast: (text) => void toaster.push("warn", text),
    inputs: traySources,
    signals: [],
    handlers: appTrayHandlers(),
    toggleRemote: () => {
      const s = settings();
      s.setRemoteControlEnabled(!s.store.get().remoteControlEnabled);
    },
    updateStage: () => traySources.get().update.stage,
  });
  const unfollow = followStores();
  sync.start();
  return () => {
    sync.stop();
    unfollow();
  };
}

export function TrayHost() {
  useEffect(() => {
    if (platform().kind !== "native") return;
    let stop: (() => void) | null = null;
    const update = () => {
      if (capabilities().hasTray && !stop) stop = startTray();
    };
    update();
    const off = onCapabilities(update);
    return () => {
      off();
      stop?.();
    };
  }, []);
  return null;
}
