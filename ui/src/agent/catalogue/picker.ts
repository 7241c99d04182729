// The models the picker offers for a group: the group's names that are visible and priced,
// searched and ordered, as picker entries; and the image and video pickers of the media tools.
import { modelKind } from "./model_kind";
import { catalogueOf, groupModelNames, groupPriceOf, hiddenModels, isPriced, pickerEntry, visibleModels } from "./pricing";
import { searchAndSort } from "./search";
import {
  ALL_MODELS,
  DEFAULT_GROUP,
  isGatewayGroup,
  type CatalogueAccount,
  type CatalogueEntry,
  type ModelCap,
  type ModelGroup,
  type PickerEntry,
} from "./types";

// Known media models, in the order their pickers show them.
export const KNOWN_IMAGE_MODELS = [
  "gpt-image-2", "gpt-image-2-vip", "gpt-image-2.5", "gpt-image-2.5-vip", "gpt-image-2.5-flare", "gpt-image-2.6",
  "gpt-image-2.6-vip", "gpt-image-2.6-flare", "gpt-image-2.6-sunburst", "gpt-image-1.5", "gpt-image-1.5-vip",
  "gpt-image-1", "gpt-image-1-vip", "gpt-image-1-mini",
];
export const KNOWN_VIDEO_MODELS = ["veo3.1", "veo3.1-fast", "MiniMax-H3"];

export interface GroupModelsInput {
  group: ModelGroup;
  // The account's current group: capabilities come from its catalogue.
  current: boolean;
  query?: string;
  catalogue: Map<string, CatalogueEntry>;
  hidden: Set<string>;
  allNames: readonly string[];
  // The capabilities cached for this group, when it is not the current one.
  groupCaps?: (model: string) => ModelCap | null | undefined;
}

export function modelsForGroup(input: GroupModelsInput): PickerEntry[] {
  const { group, catalogue, hidden } = input;
  const names = groupModelNames(group, input.allNames).filter(
    (name) => !hidden.has(name) && (catalogue.has(name) || !!groupPriceOf(group.pricing, name)),
  );
  const searchable = (name: string) => {
    const entry = catalogue.get(name);
    return entry ? pickerEntry(name, entry, groupPriceOf(group.pricing, name), group) : undefined;
  };
  const out: PickerEntry[] = [];
  for (const name of searchAndSort(names, searchable, input.query)) {
    const entry = pickerEntry(name, catalogue.get(name), groupPriceOf(group.pricing, name), group);
    if (entry._noPricing || !isPriced(entry, group.pricing)) continue;
    const cap = input.current ? catalogue.get(name)?.cap : input.groupCaps?.(name);
    if (cap === undefined) delete entry.cap;
    else entry.cap = cap;
    out.push(entry);
  }
  return out;
}

export function findGroup(groups: readonly ModelGroup[], code: string): ModelGroup | undefined {
  return groups.find((g) => g.code === code) ?? (code === DEFAULT_GROUP ? groups.find((g) => g.is_default) : undefined);
}

export function currentGroupOf(account: CatalogueAccount): string {
  const fromSettings = account.settings?.groupCode;
  if (typeof fromSettings === "string" && fromSettings) return fromSettings;
  return typeof account.group === "string" && account.group ? account.group : DEFAULT_GROUP;
}

export interface PickerInput {
  account: CatalogueAccount;
  groups: readonly ModelGroup[];
  groupCode: string;
  query?: string;
  groupCaps?: (group: string, model: string) => ModelCap | null | undefined;
}

export function modelsForPicker(input: PickerInput): PickerEntry[] {
  const { account, groupCode } = input;
  const catalogue = catalogueOf(account);
  const current = groupCode === currentGroupOf(account);
  const group = findGroup(input.groups, groupCode);
  if (!group) {
    if (!current) return [];
    const visible = visibleModels(account, { code: groupCode });
    const byName = new Map(visible.map((e) => [e.model, e]));
    return searchAndSort([...byName.keys()], (n) => byName.get(n), input.query).map((n) => byName.get(n)!);
  }
  return modelsForGroup({
    group,
    current,
    query: input.query,
    catalogue,
    hidden: hiddenModels(catalogue),
    allNames: Array.isArray(account.allModels) ? account.allModels : [...catalogue.keys()],
    groupCaps: (model) => input.groupCaps?.(group.code, model),
  });
}

function orderByList(entries: PickerEntry[], known: readonly string[], keepUnknown: boolean): PickerEntry[] {
  const rank = (name: string) => {
    const i = known.indexOf(name);
    return i < 0 ? known.length : i;
  };
  const kept = keepUnknown ? entries : entries.filter((e) => known.includes(e.model));
  return kept.map((e, i) => ({ e, i })).sort((a, b) => rank(a.e.model) - rank(b.e.model) || a.i - b.i).map((x) => x.e);
}

function mediaModels(input: PickerInput, kind: "image" | "video", known: readonly string[], strict: boolean): PickerEntry[] {
  if (isGatewayGroup(input.groupCode)) return [];
  const entries = modelsForPicker(input).filter((e) => modelKind(e) === kind);
  const group = findGroup(input.groups, input.groupCode);
  const searching = !!input.query?.trim();
  if (searching) return entries;
  const everything = !!group?.models?.includes(ALL_MODELS);
  return orderByList(entries, known, !(strict && everything));
}

// Image models of a group; a "*" group offers only the known image models unless searching.
export function imageModelsForPicker(input: PickerInput): PickerEntry[] {
  return mediaModels(input, "image", KNOWN_IMAGE_MODELS, true);
}

export function videoModelsForPicker(input: PickerInput): PickerEntry[] {
  return mediaModels(input, "video", KNOWN_VIDEO_MODELS, false);
}
