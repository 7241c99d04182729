// What the picker's choices change: a model of another group switches the account's group
// (with a toast naming it); one of the current group stores the model, the recent list and
// the group's last model; favourites and reasoning effort go into the user's settings. Also
// the picker's groups from the account catalogue.
import {
  currentGroupOf,
  isGatewayGroup,
  modelKind,
  modelsForPicker,
  recentModels,
  switchGroup,
  type CatalogueAccount,
  type GroupModelHistory,
  type GroupSwitchDeps,
  type ModelGroup,
} from "../../agent/catalogue";
import { t } from "../../i18n";
import { toaster } from "../../util/toasts";
import { withEffort, type EffortChoice } from "./effort";
import { NO_HEALTH, type HealthIndex } from "./health";
import type { PickerGroupData } from "./picker_lists";
import { toggled } from "./tabs";

type Auth = GroupSwitchDeps["auth"];

function settingsOf(auth: Auth): Record<string, unknown> {
  return (auth.user?.settings ?? {}) as Record<string, unknown>;
}

export async function applyModelChoice(deps: GroupSwitchDeps, model: string, groupCode: string, groupName = groupCode): Promise<void> {
  const user = deps.auth.user;
  if (!user) return;
  const current = currentGroupOf(user as CatalogueAccount);
  if (groupCode !== current) {
    await switchGroup(deps, groupCode, model);
    toaster.push("ok", t("chat:modelPicker.switched", { group: groupName }), { description: model });
    return;
  }
  const settings = settingsOf(deps.auth);
  const history = (settings.groupModelHistory ?? {}) as GroupModelHistory;
  await deps.auth.updateSettings({
    model,
    recentModels: recentModels(model, settings.recentModels),
    groupModelHistory: { ...history, [current]: model },
  });
}

export function toggleFavoriteModel(auth: Auth, model: string): Promise<void> {
  const list = settingsOf(auth).favoriteModels;
  return auth.updateSettings({ favoriteModels: toggled(Array.isArray(list) ? (list as string[]) : [], model) });
}

export function setModelEffort(auth: Auth, model: string, choice: EffortChoice): Promise<void> {
  const params = settingsOf(auth).modelParams as Record<string, unknown> | undefined;
  return auth.updateSettings({ modelParams: withEffort(params, model, choice) });
}

const BADGES: Record<string, string> = { image: "Image", video: "Video", audio: "Audio" };

// Every group with at least one model, with the picker's rows and their health figures.
export function pickerGroupsFrom(account: CatalogueAccount, groups: readonly ModelGroup[], health: HealthIndex = NO_HEALTH): PickerGroupData[] {
  return groups
    .map((group) => {
      const name = group.name ?? group.code;
      const models = modelsForPicker({ account, groups, groupCode: group.code }).map((entry) => {
        const kind = modelKind(entry);
        return {
          model: entry.model,
          groupCode: group.code,
          groupName: name,
          description: entry.desc,
          vendor: entry.vendor,
          deprecated: entry.deprecated,
          ...(kind !== "chat" && BADGES[kind] ? { badge: BADGES[kind] } : {}),
          ...(health.models[group.code]?.[entry.model] ? { health: health.models[group.code]![entry.model] } : {}),
        };
      });
      return {
        code: group.code,
        name,
        models,
        multiplier: group.multiplier,
        source: isGatewayGroup(group.code) ? ("gateways" as const) : ("backend" as const),
        ...(health.groups[group.code] ? { health: health.groups[group.code] } : {}),
      };
    })
    .filter((g) => g.models.length > 0);
}
