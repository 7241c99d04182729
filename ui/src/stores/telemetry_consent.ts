// The user's consent to anonymous usage statistics, kept in interface storage: "0" when the
// user switched them off, anything else (or nothing) means on. Switching off also forgets this
// installation's id, so a later consent starts as a new installation.
import { uiStorage, type StringStorage } from "../platform/ui_storage";
import { createStore, type Store } from "./store";

export const TELEMETRY_ENABLED_KEY = "vek-agent.telemetry.enabled";
export const TELEMETRY_INSTALL_ID_KEY = "vek-agent.telemetry.install-id";

export class TelemetryConsent {
  readonly store: Store<{ enabled: boolean }>;

  constructor(private readonly storage: () => StringStorage = uiStorage) {
    this.store = createStore({ enabled: storage().getItem(TELEMETRY_ENABLED_KEY) !== "0" });
  }

  set(enabled: boolean): void {
    const storage = this.storage();
    storage.setItem(TELEMETRY_ENABLED_KEY, enabled ? "1" : "0");
    if (!enabled) storage.removeItem(TELEMETRY_INSTALL_ID_KEY);
    this.store.set({ enabled });
  }
}

let shared: TelemetryConsent | null = null;

export function telemetryConsent(): TelemetryConsent {
  if (!shared) shared = new TelemetryConsent();
  return shared;
}
