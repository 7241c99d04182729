// The application's one hooks engine: the global switch of the settings, and the trusted
// content fingerprint of each project's hooks file kept in the interface's storage.
import { isFingerprint } from "../../platform/digest";
import { uiStorage, type StringStorage } from "../../platform/ui_storage";
import { settings } from "../../stores/settings";
import { HooksEngine, type TrustStore } from "./engine";

export const SEEN_HASH_KEY = "vek-agent.hooks.seenHash";

export function storageTrustStore(storage: () => StringStorage): TrustStore {
  const read = (): Record<string, string> => {
    try {
      const parsed = JSON.parse(storage().getItem(SEEN_HASH_KEY) ?? "{}") as unknown;
      return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as Record<string, string>) : {};
    } catch {
      return {};
    }
  };
  return {
    // A value of an older, shorter hash is no trust at all: that file is put before the user again.
    trusted: (root) => {
      const stored = read()[root];
      return isFingerprint(stored) ? stored : null;
    },
    trust: (root, hash) => storage().setItem(SEEN_HASH_KEY, JSON.stringify({ ...read(), [root]: hash })),
  };
}

let engine: HooksEngine | null = null;

export function hooksEngine(): HooksEngine {
  engine ??= new HooksEngine({
    trust: storageTrustStore(uiStorage),
    enabled: () => settings().store.get().hooksEnabled !== false,
  });
  return engine;
}
