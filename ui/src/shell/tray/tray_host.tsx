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
import { traySources, trayHandlers, setTraySource } from "./tray_sources";
import { TraySync } from "./tray_sync";

// Running sessions, the remote-control switch and the sign-in feed the tray from their stores.
function followStores(): () => void {
  const sessions = () => setTraySource({ runningSessions: runningTurns.get().running.length });
  const remote = () => {
    const signedIn = auth().store.get().status === "authenticated";
    const enabled = settings().store.get().remoteControlEnabled;
    const current = traySources.get().remote;
    if (current.signedIn !== signedIn || current.enabled !== enabled) setTraySource({ remote: { ...current, signedIn, enabled } });
  };
  sessions();
  remote();
  const releases = [runningTurns.subscribe(sessions), auth().store.subscribe(remote), settings().store.subscribe(remote)];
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
    handlers: trayHandlers,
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
