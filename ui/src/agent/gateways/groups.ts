// Gateways as model groups for the model picker: each usable gateway becomes a group whose
// models carry upstream dollar prices; merged with the backend's own groups.
import type { GroupPrice, GroupPricing, ModelGroup } from "../catalogue/types";
import { recommendedModels } from "./discovery";
import type { PriceTier } from "./billing_expr";
import { GROUP_PREFIX } from "./store";
import type { GatewayModel, GatewayView } from "./types";

export interface GatewayGroup extends ModelGroup {
  code: string;
  name: string;
  description: string;
  multiplier: number;
  upstream_ratio: number;
  model_count: number;
  channel_count: number;
  models: string[];
  pricing: GroupPricing;
  suggest_models: string[];
}

const round = (v: number, places: number) => Math.round(v * 10 ** places) / 10 ** places;

export function groupCodeOf(id: string): string {
  return GROUP_PREFIX + id;
}

function tierOut(t: PriceTier): Record<string, unknown> {
  const out: Record<string, unknown> = { min: t.min, max: t.max, input: t.input ?? 0, output: t.output ?? 0 };
  if (t.cached !== undefined) out.cached = t.cached;
  if (t.cacheWrite !== undefined) out.cache_write = t.cacheWrite;
  if (t.name) out.name = t.name;
  return out;
}

export function modelPricing(m: GatewayModel, upstreamRatio: number | undefined, displayRate = 1): GroupPrice {
  const price = m.manualPrice ?? m.price;
  const base: GroupPrice = { price_currency: "usd" };
  if (!price) return { ...base, billing_type: "official" };
  let out: GroupPrice;
  if (price.billing === "call") {
    out = { ...base, billing_type: "times", input_price: round(price.perCall * displayRate, 2), usd_per_call: price.perCall };
  } else {
    out = { ...base, billing_type: "official" };
    if (price.input !== undefined) out.input_price = price.input;
    if (price.output !== undefined) out.output_price = price.output;
    if (price.cached !== undefined) out.cached_price = price.cached;
    if (price.billing === "token" && price.cacheWrite !== undefined) out.cache_write_price = price.cacheWrite;
    if (price.billing === "expr") {
      const tokenTiers = (price.tiers ?? []).filter((t) => t.perCall === undefined);
      if (tokenTiers.length >= 2) out.tiers = tokenTiers.map(tierOut);
      if (price.timeFactor) out.time_factor = price.timeFactor;
    }
  }
  if (!m.manualPrice && upstreamRatio !== undefined && upstreamRatio !== 1) out.group_ratio_included = true;
  return out;
}

export function gatewayGroups(gateways: readonly GatewayView[]): GatewayGroup[] {
  const out: GatewayGroup[] = [];
  for (const g of gateways) {
    if (!g.enabled || g.probe?.gating) continue;
    const visible = g.models.filter((m) => !m.hidden && m.cap?.status !== "failed");
    const models = visible.map((m) => m.id).sort();
    const pricing: GroupPricing = {};
    for (const m of visible) pricing[m.id] = modelPricing(m, g.upstreamGroupRatio);
    out.push({
      code: groupCodeOf(g.id),
      name: g.name,
      description: g.baseUrl,
      multiplier: g.priceMultiplier,
      upstream_ratio: g.upstreamGroupRatio ?? 1,
      model_count: models.length,
      channel_count: 1,
      models,
      pricing,
      suggest_models: recommendedModels(models),
    });
  }
  return out;
}

// Cache prices by family, as a share of the input price.
function cacheShare(model: string): { cached?: number; write?: number } {
  const n = model.toLowerCase();
  if (n.includes("claude")) return { cached: 0.1, write: 1.25 };
  if (/gpt-(5|[6-9])/.test(n)) return { cached: 0.1 };
  if (/gpt-4\.1|^o3(?!-mini)|^o4/.test(n)) return { cached: 0.25 };
  if (/gpt-4o|^o1|^o3-mini/.test(n)) return { cached: 0.5 };
  if (/gemini-3/.test(n)) return { cached: 0.1 };
  if (/gemini-2\.5/.test(n)) return { cached: 0.25 };
  if (n.includes("deepseek")) return { cached: 0.1 };
  if (/kimi|moonshot/.test(n)) return { cached: 0.25 };
  if (n.includes("glm")) return { cached: 0.2 };
  return {};
}

// The backend's groups with the gateway groups laid over them; a gateway model with no price
// borrows the first positive official price of the same model in a backend group.
export function mergeGatewayGroups(backendGroups: readonly ModelGroup[], gateways: readonly GatewayView[]): ModelGroup[] {
  const own = backendGroups.filter((g) => !g.code.startsWith(GROUP_PREFIX));
  const borrowed = (model: string): GroupPrice | undefined => {
    for (const g of own) {
      const p = g.pricing?.[model];
      if (p && (p.billing_type === undefined || p.billing_type === "official") && typeof p.input_price === "number" && p.input_price > 0) {
        const share = cacheShare(model);
        const out: GroupPrice = { billing_type: "official", input_price: p.input_price };
        if (typeof p.output_price === "number") out.output_price = p.output_price;
        if (share.cached) out.cached_price = round(p.input_price * share.cached, 6);
        if (share.write) out.cache_write_price = round(p.input_price * share.write, 6);
        return out;
      }
    }
    return undefined;
  };
  const mine = gatewayGroups(gateways).map((g) => {
    const pricing: GroupPricing = { ...g.pricing };
    for (const [model, p] of Object.entries(pricing)) {
      if (p?.input_price === undefined && p?.billing_type === "official") {
        const b = borrowed(model);
        if (b) pricing[model] = b;
      }
    }
    return { ...g, pricing };
  });
  return [...own, ...mine];
}
