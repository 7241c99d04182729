// The image-model families and the request size each draws at: a fixed size whose ratio is
// closest to the one asked for, or, where the family allows free sizes and no fixed size is
// close enough, a size computed from the ratio within the quality's pixel budget.
export type Quality = "standard" | "high" | "max";
export const QUALITY_TIER: Readonly<Record<Quality, number>> = { standard: 1, high: 2, max: 4 };

interface FixedSize {
  w: number;
  h: number;
  tier: number;
}

interface FreeSizes {
  longestEdge: number;
  maxRatio: number;
  minPixels: number;
  maxPixels: number;
}

export interface ImageFamily {
  id: string;
  members: readonly string[] | null;
  fixed: readonly FixedSize[];
  free: FreeSizes | null;
  quality: Readonly<Record<Quality, string>>;
  transparent: boolean;
  inputFidelity: boolean;
  responseFormatUrl: boolean;
}

const sizes = (tier: number, ...list: Array<[number, number]>): FixedSize[] => list.map(([w, h]) => ({ w, h, tier }));

export const IMAGE_FAMILIES: readonly ImageFamily[] = [
  {
    id: "gpt-image-2",
    members: ["gpt-image-2", "gpt-image-2-vip", "gpt-image-2.5", "gpt-image-2.5-vip", "gpt-image-2.5-flare", "gpt-image-2.6", "gpt-image-2.6-vip", "gpt-image-2.6-flare", "gpt-image-2.6-sunburst"],
    fixed: [...sizes(1, [1024, 1024], [1536, 1024], [1024, 1536]), ...sizes(2, [2048, 2048], [2048, 1152]), ...sizes(4, [3840, 2160], [2160, 3840])],
    free: { longestEdge: 3840, maxRatio: 3, minPixels: 655360, maxPixels: 3840 * 2160 },
    quality: { standard: "medium", high: "high", max: "high" },
    transparent: false,
    inputFidelity: false,
    responseFormatUrl: true,
  },
  {
    id: "gpt-image-1x",
    members: ["gpt-image-1.5", "gpt-image-1.5-vip", "gpt-image-1", "gpt-image-1-vip", "gpt-image-1-mini"],
    fixed: sizes(1, [1024, 1024], [1536, 1024], [1024, 1536]),
    free: null,
    quality: { standard: "medium", high: "high", max: "high" },
    transparent: true,
    inputFidelity: true,
    responseFormatUrl: false,
  },
  {
    id: "base",
    members: null,
    fixed: sizes(1, [1024, 1024], [1024, 768], [768, 1024], [1792, 1024], [1024, 1792], [1536, 1024], [1024, 1536]),
    free: null,
    quality: { standard: "1k", high: "2k", max: "4k" },
    transparent: false,
    inputFidelity: false,
    responseFormatUrl: true,
  },
];

export const KNOWN_IMAGE_MODEL_NAMES: readonly string[] = IMAGE_FAMILIES.flatMap((f) => f.members ?? []);

export function familyOf(model: string): ImageFamily {
  return IMAGE_FAMILIES.find((f) => f.members?.includes(model)) ?? IMAGE_FAMILIES[IMAGE_FAMILIES.length - 1]!;
}

export interface Ratio {
  w: number;
  h: number;
}

// Two positive numbers separated by ":", "x", "×" or "/"; null for anything else.
export function parseRatio(raw: string): Ratio | null {
  const m = /^\s*(\d+(?:\.\d+)?)\s*[:x×/]\s*(\d+(?:\.\d+)?)\s*$/i.exec(raw);
  if (!m) return null;
  const w = Number(m[1]);
  const h = Number(m[2]);
  return w > 0 && h > 0 ? { w, h } : null;
}

const TIER_BUDGET: Readonly<Record<number, number>> = { 1: 1536 * 1024, 2: 2048 * 2048, 4: 3840 * 2160 };
const TIE = 0.005;
const EXACT = 0.02;
const STEP = 16;

export interface SizeChoice {
  width: number;
  height: number;
  exact: boolean;
  free: boolean;
}

function gcd(a: number, b: number): number {
  return b === 0 ? a : gcd(b, a % b);
}

function freeSize(free: FreeSizes, ratio: Ratio, tier: number): { width: number; height: number } {
  const budget = Math.min(TIER_BUDGET[tier] ?? TIER_BUDGET[1]!, free.maxPixels);
  if (Number.isInteger(ratio.w) && Number.isInteger(ratio.h) && Math.max(ratio.w, ratio.h) / Math.min(ratio.w, ratio.h) <= free.maxRatio) {
    const g = gcd(ratio.w, ratio.h);
    const uw = (STEP * ratio.w) / g;
    const uh = (STEP * ratio.h) / g;
    let k = Math.floor(Math.sqrt(budget / (uw * uh)));
    while (k > 1 && Math.max(k * uw, k * uh) > free.longestEdge) k--;
    if (k >= 1) return { width: k * uw, height: k * uh };
  }
  const r = Math.min(Math.max(ratio.w / ratio.h, 1 / free.maxRatio), free.maxRatio);
  const long = Math.max(r, 1 / r);
  let short = Math.max(STEP, Math.round(Math.sqrt(budget / long) / STEP) * STEP);
  let longEdge = Math.min(free.longestEdge, Math.round((short * long) / STEP) * STEP);
  while (short * longEdge > budget && short > STEP) {
    short -= STEP;
    longEdge = Math.max(STEP, longEdge - STEP);
  }
  return r >= 1 ? { width: longEdge, height: short } : { width: short, height: longEdge };
}

export function chooseSize(family: ImageFamily, ratio: Ratio, quality: Quality): SizeChoice {
  const tier = QUALITY_TIER[quality];
  const allowed = family.fixed.filter((s) => s.tier <= tier);
  const pool = allowed.length > 0 ? allowed : family.fixed;
  const want = Math.log(ratio.w / ratio.h);
  let best = pool[0]!;
  let bestDiff = Number.POSITIVE_INFINITY;
  for (const s of pool) {
    const diff = Math.abs(Math.log(s.w / s.h) - want);
    if (diff < bestDiff - TIE || (Math.abs(diff - bestDiff) <= TIE && s.tier > best.tier)) {
      best = s;
      bestDiff = Math.min(diff, bestDiff);
    }
  }
  const exact = bestDiff <= EXACT;
  if (!exact && family.free) return { ...freeSize(family.free, ratio, tier), exact: true, free: true };
  return { width: best.w, height: best.h, exact, free: false };
}
