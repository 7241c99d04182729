// The rows the picker shows for a tab, a scope and a search, from the groups' models.
import { storedInScope, type PickerTab } from "./tabs";

export interface PickerModel {
  model: string;
  groupCode: string;
  groupName: string;
  description?: string;
  vendor?: string;
  deprecated?: boolean;
  // A capability badge for models that are not plain chat models ("Image", "Video", …).
  badge?: string;
}

export interface PickerGroupData {
  code: string;
  name: string;
  models: PickerModel[];
  multiplier?: number;
}

export const ALL_GROUPS = "*all";

export interface ListInput {
  groups: PickerGroupData[];
  scope: string;
  tab: PickerTab;
  query: string;
  recent?: string[];
  favorites?: string[];
  suggested?: string[];
}

export interface ListResult {
  models: PickerModel[];
  // The scope had no match and all groups were searched instead.
  widened: boolean;
}

function inScope(groups: PickerGroupData[], scope: string): PickerModel[] {
  return scope === ALL_GROUPS ? groups.flatMap((g) => g.models) : (groups.find((g) => g.code === scope)?.models ?? []);
}

function matches(m: PickerModel, q: string): boolean {
  return [m.model, m.description, m.vendor, m.badge].some((s) => !!s && s.toLowerCase().includes(q));
}

export function pickerList(input: ListInput): ListResult {
  const q = input.query.trim().toLowerCase();
  const scoped = inScope(input.groups, input.scope);
  if (q) {
    const found = scoped.filter((m) => matches(m, q));
    if (found.length || input.scope === ALL_GROUPS || input.groups.length < 2) return { models: found, widened: false };
    return { models: inScope(input.groups, ALL_GROUPS).filter((m) => matches(m, q)), widened: true };
  }
  switch (input.tab) {
    case "recent":
      return { models: storedInScope(input.recent, scoped), widened: false };
    case "favorite":
      return { models: storedInScope(input.favorites, scoped), widened: false };
    case "suggest":
      return { models: storedInScope(input.suggested, scoped), widened: false };
    default:
      return { models: scoped, widened: false };
  }
}
