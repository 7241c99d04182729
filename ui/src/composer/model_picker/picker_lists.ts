// The rows the picker shows for a tab, a scope and a search, from the groups' models.
import type { GroupHealth, ModelHealth } from "./health";
import { storedInScope, type PickerTab } from "./tabs";

// Where a group comes from: the backend's own groups or the user's gateways.
export type PickerSource = "backend" | "gateways";
export const PICKER_SOURCES: readonly PickerSource[] = ["backend", "gateways"];

export interface PickerModel {
  model: string;
  groupCode: string;
  groupName: string;
  description?: string;
  vendor?: string;
  deprecated?: boolean;
  // A capability badge for models that are not plain chat models ("Image", "Video", …).
  badge?: string;
  health?: ModelHealth;
}

export interface PickerGroupData {
  code: string;
  name: string;
  models: PickerModel[];
  multiplier?: number;
  source: PickerSource;
  health?: GroupHealth;
}

export function groupsOfSource(groups: readonly PickerGroupData[], source: PickerSource): PickerGroupData[] {
  return groups.filter((g) => g.source === source);
}

// The sources that have groups; the switch shows only when there are two.
export function sourcesOf(groups: readonly PickerGroupData[]): PickerSource[] {
  return PICKER_SOURCES.filter((s) => groups.some((g) => g.source === s));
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
