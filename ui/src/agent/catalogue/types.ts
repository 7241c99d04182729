// Shapes of the account's model catalogue, of model groups and of the entries the model
// picker shows. The capability record `cap` is opaque here: its cache and meaning belong to
// the transports.
export type ModelCap = Record<string, unknown>;

export interface PriceFields {
  input_price?: number;
  output_price?: number;
  price_unit?: string;
  tiers?: unknown;
  cached_price?: number;
  cache_write_price?: number;
  time_factor?: number;
  price_currency?: string;
  usd_per_call?: number;
  group_ratio_included?: boolean;
}

export interface CatalogueEntry extends PriceFields {
  model: string;
  price?: number;
  type?: string;
  max?: number;
  max_rpm?: number;
  desc?: string;
  vendor?: string;
  func?: string[] | string;
  deprecated?: boolean;
  hiddenInSelect?: boolean;
  cap?: ModelCap | null;
}

export interface GroupPrice extends PriceFields {
  billing_type?: string;
}

export type GroupPricing = Record<string, GroupPrice>;

export interface ModelGroup {
  code: string;
  name?: string;
  models?: string[];
  pricing?: GroupPricing | null;
  multiplier?: number;
  is_default?: boolean;
}

export interface PickerEntry extends CatalogueEntry {
  price: number;
  type: string;
  _groupCode: string;
  _groupName: string;
  _noPricing: boolean;
}

// The catalogue parts of the account information.
export interface CatalogueAccount {
  models?: CatalogueEntry[] | Record<string, Omit<CatalogueEntry, "model"> & { model?: string }>;
  allModels?: string[];
  groupModels?: string[];
  groupPricing?: GroupPricing | null;
  group?: string;
  settings?: Record<string, unknown>;
  [key: string]: unknown;
}

export const ALL_MODELS = "*";
export const DEFAULT_GROUP = "default";
export const GATEWAY_GROUP_PREFIX = "gw:";

export function isGatewayGroup(code: string): boolean {
  return code.startsWith(GATEWAY_GROUP_PREFIX);
}
