// The price label of a model: a short label and a multi-line tooltip, from the model's price
// record and the user's pricing configuration; upstream dollar quotas are shown as dollars,
// everything else as credits.
import { t } from "../../i18n";

export interface PriceTierFields {
  name?: string;
  min?: number;
  max?: number;
  input?: number;
  output?: number;
  cached?: number;
  cache_write?: number;
}

export interface PriceEntry {
  price_currency?: string;
  type?: string;
  billing_type?: string;
  price_unit?: string;
  input_price?: number;
  price?: number;
  output_price?: number;
  cached_price?: number;
  cache_write_price?: number;
  tiers?: unknown;
  time_factor?: number;
  group_ratio_included?: boolean;
  usd_per_call?: number;
  upstream_ratio?: number;
}

export interface PricingConfig {
  price_multiplier?: number;
  group_multiplier?: number;
  usd_to_cny_rate?: number;
  cnyToCreditsRate?: number;
  // The upstream group ratio named in the group-ratio line.
  upstreamRatio?: number;
}

export interface PriceLabel {
  tiered: boolean;
  text: string;
  tooltip: string[];
}

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const round2 = (v: number) => Math.round(v * 100) / 100;

export function formatUsd(v: number): string {
  if (v === 0) return "$0";
  const abs = Math.abs(v);
  if (abs >= 100) return "$" + Math.round(v).toLocaleString("en-US");
  if (abs >= 1) return "$" + v.toFixed(2).replace(/\.?0+$/, "");
  return "$" + Number(v.toPrecision(4)).toString();
}

// Credit amounts inside tooltip lines.
export function formatCreditsLine(v: number): string {
  if (v <= 0) return "0";
  if (v >= 1000) return Math.round(v).toLocaleString("en-US");
  if (v >= 1) return v.toFixed(1).replace(/\.0$/, "");
  return v.toFixed(2);
}

// Credit amounts in labels and tier lines: compact when the language abbreviates the number.
export function formatCreditsShort(v: number, lang = "en-US"): string {
  if (v === 0) return "0";
  if (Math.abs(v) < 1) return v.toFixed(2);
  const digits = String(Math.trunc(Math.abs(v))).length;
  const fraction = digits >= 4 ? 0 : digits >= 2 ? 1 : 2;
  const compact = new Intl.NumberFormat(lang, { notation: "compact", maximumFractionDigits: fraction }).format(v);
  if (/[^\d.,\s-]/.test(compact)) return compact;
  return Math.round(v).toLocaleString(lang);
}

function tiersOf(raw: unknown): PriceTierFields[] {
  return Array.isArray(raw) ? raw.filter((x): x is PriceTierFields => !!x && typeof x === "object") : [];
}

interface Prices {
  input?: number;
  output: number;
  cached?: number;
  cacheWrite?: number;
}

function pricesOf(e: PriceEntry, tiers: PriceTierFields[]): Prices {
  const first = tiers[0];
  return {
    input: num(first?.input) ?? num(e.input_price) ?? num(e.price),
    output: num(first?.output) ?? num(e.output_price) ?? 0,
    cached: num(first?.cached) ?? num(e.cached_price),
    cacheWrite: num(first?.cache_write) ?? num(e.cache_write_price),
  };
}

function tierLine(tier: PriceTierFields, show: (v: number) => string): string {
  const min = num(tier.min) ?? 0;
  const max = num(tier.max) ?? 0;
  const range = max > 0 ? `${min}–${max}` : `≥${min}`;
  const cached = num(tier.cached) !== undefined ? ` ⟳${show(tier.cached!)}` : "";
  return `  ${tier.name ? `${tier.name} · ` : ""}${range} tok → ↑${show(num(tier.input) ?? 0)} ↓${show(num(tier.output) ?? 0)}${cached}`;
}

const fmt2 = (v: number) => String(round2(v));

export function priceLabel(e: PriceEntry | null | undefined, cfg: PricingConfig = {}, lang = "en-US"): PriceLabel | null {
  if (!e) return null;
  const tiers = tiersOf(e.tiers);
  const tiered = tiers.length > 1;
  const type = e.type ?? e.billing_type;
  const ratioLine = () => {
    const ratio = cfg.upstreamRatio ?? e.upstream_ratio;
    return e.group_ratio_included ? [t("settings:price.groupRatio", { ratio: ratio === undefined ? "?" : fmt2(ratio) })] : [];
  };
  if (e.price_currency === "usd") {
    if (type === "times") {
      const per = num(e.usd_per_call);
      if (per === undefined) return null;
      const price = formatUsd(per);
      return { tiered: false, text: t("settings:price.perCallUsd", { price }), tooltip: [t("settings:price.perCallUsdTip", { price }), ...ratioLine()] };
    }
    const p = pricesOf(e, tiers);
    if (p.input === undefined) return null;
    const lines = [t("settings:price.upstreamHeader"), t("settings:price.input", { price: formatUsd(p.input) }), t("settings:price.output", { price: formatUsd(p.output) })];
    if (p.cached !== undefined) lines.push(t("settings:price.cacheRead", { price: formatUsd(p.cached) }));
    if (p.cacheWrite !== undefined) lines.push(t("settings:price.cacheWrite", { price: formatUsd(p.cacheWrite) }));
    if (tiered) lines.push(t("settings:price.tiered"), ...tiers.map((x) => tierLine(x, formatUsd)));
    if (num(e.time_factor)) lines.push(t("settings:price.timeFactor", { factor: fmt2(e.time_factor!) }));
    lines.push(...ratioLine());
    return { tiered, text: `↑${formatUsd(p.input)} ↓${formatUsd(p.output)} /1M`, tooltip: lines };
  }
  const input = num(e.input_price) ?? num(e.price);
  if (input === undefined && !tiers.length) return null;
  const m = (num(cfg.price_multiplier) ?? 1) * (num(cfg.group_multiplier) ?? 1);
  const r = (num(cfg.usd_to_cny_rate) ?? 1) * (num(cfg.cnyToCreditsRate) ?? 20000);
  if (type === "times" && e.price_unit === "second") {
    const credits = formatCreditsShort(input ?? 0, lang);
    return { tiered: false, text: t("settings:price.perSecond", { credits }), tooltip: [t("settings:price.perSecondTip", { credits })] };
  }
  if (type === "times") {
    const credits = formatCreditsShort(input ?? 0, lang);
    return { tiered: false, text: t("settings:price.perCall", { credits }), tooltip: [t("settings:price.perCallTip", { credits })] };
  }
  if (type === "token") {
    const credits = formatCreditsShort(input ?? 0, lang);
    return { tiered: false, text: t("settings:price.perToken", { credits }), tooltip: [t("settings:price.perTokenTip", { credits })] };
  }
  const p = pricesOf(e, tiers);
  const usd = (v: number) => round2(v * m);
  const creditLine = (key: string, v: number) => t(key, { credits: formatCreditsLine(usd(v) * r), usd: fmt2(usd(v)) });
  const lines = [m === 1 ? t("settings:price.officialHeader") : t("settings:price.officialHeaderMultiplier", { multiplier: fmt2(m) })];
  lines.push(creditLine("settings:price.inputCredits", p.input ?? 0), creditLine("settings:price.outputCredits", p.output));
  if (p.cached !== undefined) lines.push(creditLine("settings:price.cachedCredits", p.cached));
  if (p.cacheWrite !== undefined) lines.push(creditLine("settings:price.cacheWriteCredits", p.cacheWrite));
  if (tiered) lines.push(t("settings:price.tiered"), ...tiers.map((x) => tierLine(x, (v) => formatCreditsShort(usd(v) * r, lang))));
  if (num(e.time_factor)) lines.push(t("settings:price.timeFactor", { factor: fmt2(e.time_factor!) }));
  lines.push(t("settings:price.converted", { credits: formatCreditsLine(r) }));
  return {
    tiered,
    text: `↑${formatCreditsShort(usd(p.input ?? 0) * r, lang)} ↓${formatCreditsShort(usd(p.output) * r, lang)} ${t("settings:price.creditsPerMillion")}`,
    tooltip: lines,
  };
}
