// Prices and visibility: which catalogue models a group offers, with the group's prices laid
// over the catalogue's, and which of them count as priced (only priced models are offered).
import {
  ALL_MODELS,
  type CatalogueAccount,
  type CatalogueEntry,
  type GroupPrice,
  type GroupPricing,
  type ModelGroup,
  type PickerEntry,
  type PriceFields,
} from "./types";

const TIMES = "times";

const PRICE_FIELDS: Array<keyof PriceFields> = [
  "input_price", "output_price", "price_unit", "tiers", "cached_price", "cache_write_price", "time_factor",
  "price_currency", "usd_per_call", "group_ratio_included",
];

function hasKeys(pricing: GroupPricing | null | undefined): pricing is GroupPricing {
  return !!pricing && typeof pricing === "object" && Object.keys(pricing).length > 0;
}

export function groupPriceOf(pricing: GroupPricing | null | undefined, model: string): GroupPrice | undefined {
  if (!pricing || typeof pricing !== "object" || !Object.prototype.hasOwnProperty.call(pricing, model)) return undefined;
  const price = pricing[model];
  return price && typeof price === "object" ? price : undefined;
}

// The account's catalogue by model name; the backend sends it as a list or as a map.
export function catalogueOf(account: CatalogueAccount | null | undefined): Map<string, CatalogueEntry> {
  const out = new Map<string, CatalogueEntry>();
  const models = account?.models;
  if (Array.isArray(models)) {
    for (const m of models) if (m && typeof m.model === "string") out.set(m.model, m);
  } else if (models && typeof models === "object") {
    for (const [name, m] of Object.entries(models)) if (m && typeof m === "object") out.set(name, { ...m, model: name });
  }
  return out;
}

export function hiddenModels(catalogue: Map<string, CatalogueEntry>): Set<string> {
  const hidden = new Set<string>();
  for (const [name, entry] of catalogue) if (entry.hiddenInSelect) hidden.add(name);
  return hidden;
}

// A group price counts; otherwise a positive input price (else `price`), or billing per call.
export function isPriced(entry: CatalogueEntry, pricing?: GroupPricing | null): boolean {
  if (groupPriceOf(pricing, entry.model)) return true;
  const price = entry.input_price ?? entry.price;
  if (typeof price === "number" && price > 0) return true;
  return entry.type === TIMES;
}

// The picker entry of one model in one group: the catalogue fields with the group's prices.
export function pickerEntry(
  model: string,
  entry: CatalogueEntry | undefined,
  price: GroupPrice | undefined,
  group: Pick<ModelGroup, "code" | "name">,
): PickerEntry {
  const out: PickerEntry = {
    ...(entry ?? {}),
    model,
    price: price?.input_price ?? entry?.price ?? 0,
    type: price?.billing_type ?? entry?.type ?? TIMES,
    _groupCode: group.code,
    _groupName: group.name || group.code,
    _noPricing: !entry && !price,
  };
  if (price) for (const field of PRICE_FIELDS) if (price[field] !== undefined) (out as unknown as Record<string, unknown>)[field] = price[field];
  return out;
}

// The current group's models as the account describes them.
export function visibleModels(account: CatalogueAccount, group: Pick<ModelGroup, "code" | "name">): PickerEntry[] {
  const limit = Array.isArray(account.groupModels) ? new Set(account.groupModels) : null;
  const out: PickerEntry[] = [];
  for (const [name, entry] of catalogueOf(account)) {
    if (entry.hiddenInSelect || (limit && !limit.has(name))) continue;
    const built = pickerEntry(name, entry, groupPriceOf(account.groupPricing, name), group);
    if (isPriced(built, account.groupPricing)) out.push(built);
  }
  return out;
}

// The names a group lists; "*" means every model (those the group prices, when it has prices).
export function groupModelNames(group: ModelGroup, allNames: readonly string[]): string[] {
  const models = Array.isArray(group.models) ? group.models.filter((m) => typeof m === "string") : [];
  if (models.length === 0) return [];
  if (!models.includes(ALL_MODELS)) return models;
  if (hasKeys(group.pricing)) return allNames.filter((name) => groupPriceOf(group.pricing, name));
  return [...allNames];
}

export function groupMultiplier(groups: readonly ModelGroup[], code: string): number | undefined {
  const m = groups.find((g) => g.code === code)?.multiplier;
  return typeof m === "number" && Number.isFinite(m) && m > 0 ? m : undefined;
}
