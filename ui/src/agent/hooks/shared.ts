// The application's one hooks engine: the global switch of the settings, and the trusted
// content hash of each project's hooks file kept in the interface's storage.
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
    trusted: (root) => (typeof read()[root] === "string" ? read()[root]! : null),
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
