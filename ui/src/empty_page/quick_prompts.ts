// Quick prompts: ready-to-send requests drawn at random, by weight and one per category first,
// from the built-in catalogue or the list the backend serves (cached between launches); entries
// can be limited to desktop devices and to a minimum application version.
import type { StringStorage } from "../platform/ui_storage";
import { BUILTIN_CATALOGUE } from "./catalogue";

type Storage = Pick<StringStorage, "getItem" | "setItem" | "removeItem">;

export const QUICK_PROMPTS_KEY = "vek-agent.quick-prompts";
export const DEFAULT_WEIGHT = 10;
const CHINESE = "zh-CN";

export type PromptSource = "builtin" | "server" | "snapshot";

export interface PromptEntry {
  id: string;
  text: string;
  category: string;
  weight: number;
  platforms: string;
  minVersion: string;
  i18n?: { text?: string; category?: string };
}

export type RawPrompt = Record<string, unknown>;

const str = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

function readI18n(v: unknown): PromptEntry["i18n"] | undefined {
  if (!v || typeof v !== "object") return undefined;
  const r = v as Record<string, unknown>;
  const out: NonNullable<PromptEntry["i18n"]> = {};
  if (typeof r.text === "string" && r.text) out.text = r.text;
  if (typeof r.category === "string" && r.category) out.category = r.category;
  return out.text || out.category ? out : undefined;
}

export function normaliseWeight(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) && v >= 1 ? Math.floor(v) : DEFAULT_WEIGHT;
}

// Entries without text are dropped; within the list the first entry of a text wins.
export function normalisePrompts(raw: unknown, source: PromptSource): PromptEntry[] {
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const out: PromptEntry[] = [];
  raw.forEach((item, position) => {
    if (!item || typeof item !== "object") return;
    const r = item as RawPrompt;
    const text = str(r.text);
    if (!text || seen.has(text)) return;
    seen.add(text);
    const entry: PromptEntry = {
      id: str(r.id) || `${source}:${position}`,
      text,
      category: str(r.category),
      weight: normaliseWeight(r.weight),
      platforms: str(r.platforms).toLowerCase(),
      minVersion: str(r.min_version),
    };
    const i18n = readI18n(r.i18n);
    if (i18n) entry.i18n = i18n;
    out.push(entry);
  });
  return out;
}

// The catalogue in the raw form: Chinese stored texts, the interface language's in `i18n`.
export function builtinRaw(language: string): RawPrompt[] {
  return BUILTIN_CATALOGUE.flatMap(([enCategory, zhCategory, rows]) =>
    rows.map(([weight, platforms, en, zh, minVersion]) => {
      const raw: RawPrompt = { text: zh, category: zhCategory, weight, platforms, min_version: minVersion ?? "" };
      if (language !== CHINESE) raw.i18n = { text: en, category: enCategory };
      return raw;
    }),
  );
}

export function builtinPrompts(language: string): PromptEntry[] {
  return normalisePrompts(builtinRaw(language), "builtin");
}

export function displayText(entry: PromptEntry): string {
  return entry.i18n?.text || entry.text;
}

// The cached list, used only when written in the interface language and holding a valid entry.
export function cachedPrompts(storage: Storage, language: string): PromptEntry[] | null {
  const text = storage.getItem(QUICK_PROMPTS_KEY);
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  let raw: unknown = null;
  if (Array.isArray(parsed)) raw = language === CHINESE ? parsed : null;
  else if (parsed && typeof parsed === "object" && (parsed as Record<string, unknown>).lang === language) {
    raw = (parsed as Record<string, unknown>).prompts;
  }
  const entries = normalisePrompts(raw, "snapshot");
  return entries.length ? entries : null;
}

// A server answer: a non-empty list replaces the current one and is cached; an empty list
// brings back the catalogue and drops the cache.
export function applyServerPrompts(storage: Storage, language: string, raw: unknown): PromptEntry[] {
  const entries = normalisePrompts(raw, "server");
  if (!entries.length) {
    storage.removeItem(QUICK_PROMPTS_KEY);
    return builtinPrompts(language);
  }
  storage.setItem(QUICK_PROMPTS_KEY, JSON.stringify({ lang: language, prompts: raw }));
  return entries;
}

// A version kept only when it starts with a digit; "" is unknown.
export function knownVersion(version: string): string {
  return /^\d/.test(version) ? version : "";
}

function segments(version: string): number[] {
  return version.trim().replace(/^v/i, "").split("-")[0].split(".").map((s) => Number.parseInt(s, 10) || 0);
}

export function versionAtLeast(version: string, minimum: string): boolean {
  const a = segments(version);
  const b = segments(minimum);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return true;
}

export function eligible(entry: PromptEntry, family: "desktop" | "mobile", appVersion: string): boolean {
  const platforms = entry.platforms ? entry.platforms.split(",").map((p) => p.trim()) : [];
  if (platforms.length && !platforms.includes(family)) return false;
  return !entry.minVersion || !appVersion || versionAtLeast(appVersion, entry.minVersion);
}

// `n` entries: categories not drawn yet first, each pick by weight.
export function drawPrompts(entries: PromptEntry[], n: number, random: () => number = Math.random): PromptEntry[] {
  const candidates = entries.filter((e) => e.weight > 0);
  const drawnCategories = new Set<string>();
  const out: PromptEntry[] = [];
  while (out.length < n && candidates.length) {
    const fresh = candidates.filter((c) => !drawnCategories.has(c.category));
    const pool = fresh.length ? fresh : candidates;
    const sum = pool.reduce((s, c) => s + c.weight, 0);
    let left = random() * sum;
    let pick = pool[pool.length - 1];
    for (const c of pool) {
      left -= c.weight;
      if (left < 0) {
        pick = c;
        break;
      }
    }
    out.push(pick);
    drawnCategories.add(pick.category);
    candidates.splice(candidates.indexOf(pick), 1);
  }
  return out;
}
