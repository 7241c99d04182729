// Switching the account's model group: the model for the next group (the preferred one when
// that group shows it, else the remembered choice), stored on this device and sent to the
// backend through the sign-in store, then the account information of the new group.
import type { AuthStore } from "../../auth/auth_store";
import type { Account } from "../../auth/service";
import { chooseModelForGroup, type GroupModelHistory } from "./choose";
import { currentGroupOf, findGroup, modelsForPicker } from "./picker";
import { ALL_MODELS, type CatalogueAccount, type ModelGroup } from "./types";

export const RECENT_MODELS_MAX = 8;
// What the switch just decided wins over an account fetched around it.
const KEPT_SETTINGS = ["model", "groupCode", "groupModelHistory", "modelParams", "recentModels"] as const;

export interface GroupSwitchDeps {
  auth: Pick<AuthStore, "user" | "status" | "store" | "updateSettings">;
  groups(): readonly ModelGroup[];
  // The account information for a group (the backend's `userInfo`).
  fetchAccount(group: string): Promise<Account>;
  // Drops cached account queries, so that screens ask again.
  invalidateAccount(): void;
}

function settingsOf(user: Account): Record<string, unknown> {
  return (user.settings ?? {}) as Record<string, unknown>;
}

export function recentModels(model: string, previous: unknown): string[] {
  const rest = Array.isArray(previous) ? previous.filter((m): m is string => typeof m === "string" && m !== model) : [];
  return [model, ...rest].slice(0, RECENT_MODELS_MAX);
}

// The model and history a switch to `next` lands on.
export function modelForSwitch(user: Account, groups: readonly ModelGroup[], next: string, preferred?: string) {
  const settings = settingsOf(user);
  const previousGroup = currentGroupOf(user as CatalogueAccount);
  const previousModel = typeof settings.model === "string" ? settings.model : "";
  const history = (settings.groupModelHistory ?? {}) as GroupModelHistory;
  const visible = modelsForPicker({ account: user as CatalogueAccount, groups, groupCode: next }).map((e) => e.model);
  if (preferred && visible.includes(preferred)) {
    const groupModelHistory = { ...history, [next]: preferred };
    if (previousModel) groupModelHistory[previousGroup] = previousModel;
    return { model: preferred, groupModelHistory };
  }
  const models = findGroup(groups, next)?.models;
  const nextList = models?.includes(ALL_MODELS) ? null : models ?? [];
  return chooseModelForGroup({ previousModel, previousGroup, nextGroup: next, nextList, history, visible });
}

export async function switchGroup(deps: GroupSwitchDeps, next: string, preferred?: string): Promise<void> {
  const user = deps.auth.user;
  if (!user || currentGroupOf(user as CatalogueAccount) === next) return;
  const choice = modelForSwitch(user, deps.groups(), next, preferred);
  await deps.auth.updateSettings({
    groupCode: next,
    groupModelHistory: choice.groupModelHistory,
    model: choice.model,
    recentModels: recentModels(choice.model, settingsOf(user).recentModels),
  });
  deps.invalidateAccount();
  const fresh = await deps.fetchAccount(next);
  const now = deps.auth.user;
  if (!now || now.id !== fresh.id || currentGroupOf(now as CatalogueAccount) !== next) return;
  const kept: Record<string, unknown> = {};
  for (const key of KEPT_SETTINGS) if (key in settingsOf(now)) kept[key] = settingsOf(now)[key];
  deps.auth.store.set({ user: { ...fresh, settings: { ...settingsOf(fresh), ...kept } } });
}
