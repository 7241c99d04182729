// The list of action kinds the user approved always, kept in the settings store, in the shape
// the approvals read and write it.
import type { AlwaysListStore } from "../agent/approvals";
import { settings as sharedSettings, type SettingsStore } from "./settings";

export function settingsAlwaysList(store: SettingsStore = sharedSettings()): AlwaysListStore {
  return { read: () => store.store.get().approvalAlways, write: (kinds) => store.setApprovalAlways(kinds) };
}
