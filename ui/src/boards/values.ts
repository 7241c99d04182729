// The small languages of a board's values: durations ("90s", 3), value paths into a source's
// value ("items[].name", "rows[status=ok].count"), text templates ("{value|pct} done") and the
// value formats they name.

// ---- durations ----

const DURATION = /^(\d+(?:\.\d+)?|\.\d+)([smhd])$/;
const UNIT_MS: Record<string, number> = { s: 1000, m: 60_000, h: 3_600_000, d: 86_400_000 };

// Milliseconds, or null when unreadable: a positive number is seconds, a text a number and a
// unit; nothing non-positive.
export function parseDuration(value: unknown): number | null {
  let ms: number;
  if (typeof value === "number") {
    ms = value * 1000;
  } else if (typeof value === "string") {
    const m = DURATION.exec(value.replace(/\s+/g, "").toLowerCase());
    if (!m) return null;
    ms = Number(m[1]) * UNIT_MS[m[2]!]!;
  } else {
    return null;
  }
  if (!Number.isFinite(ms) || ms <= 0) return null;
  return Math.round(ms);
}

// ---- value paths ----

export type PathStep = { key: string } | { index: number } | { every: true } | { field: string; equals: string };

const PATH_CACHE_MAX = 500;
const pathCache = new Map<string, PathStep[] | null>();

function parsePathUncached(path: string): PathStep[] | null {
  const steps: PathStep[] = [];
  let i = 0;
  let needSeparator = false;
  while (i < path.length) {
    const c = path[i]!;
    if (c === "[") {
      const close = path.indexOf("]", i);
      if (close < 0) return null;
      const inner = path.slice(i + 1, close);
      if (inner === "") steps.push({ every: true });
      else if (/^\d+$/.test(inner)) steps.push({ index: Number(inner) });
      else {
        const eq = inner.indexOf("=");
        if (eq <= 0 || /[.[\]]/.test(inner.slice(0, eq))) return null;
        steps.push({ field: inner.slice(0, eq), equals: inner.slice(eq + 1) });
      }
      i = close + 1;
      needSeparator = true;
      continue;
    }
    if (c === ".") {
      if (!needSeparator && steps.length > 0) return null;
      if (steps.length === 0) return null;
      i++;
      needSeparator = false;
      if (i >= path.length || path[i] === ".") return null;
      continue;
    }
    if (c === "]") return null;
    if (needSeparator) return null;
    let end = i;
    while (end < path.length && !".[]".includes(path[end]!)) end++;
    steps.push({ key: path.slice(i, end) });
    i = end;
    needSeparator = true;
  }
  return steps.length > 0 ? steps : null;
}

// The steps of a path, or null when it is not one.
export function parseValuePath(path: string): PathStep[] | null {
  const hit = pathCache.get(path);
  if (hit !== undefined) return hit;
  if (pathCache.size > PATH_CACHE_MAX) pathCache.clear();
  const parsed = parsePathUncached(path);
  pathCache.set(path, parsed);
  return parsed;
}

export function isValuePath(path: string): boolean {
  return parseValuePath(path) !== null;
}

function step(value: unknown, steps: readonly PathStep[], at: number): unknown {
  if (at >= steps.length) return value;
  if (value === null || value === undefined) return undefined;
  const s = steps[at]!;
  if ("every" in s) return Array.isArray(value) ? value.map((v) => step(v, steps, at + 1)) : undefined;
  if ("index" in s) return Array.isArray(value) ? step(value[s.index], steps, at + 1) : undefined;
  if ("field" in s) {
    if (!Array.isArray(value)) return undefined;
    const found = value.find((v) => v !== null && typeof v === "object" && textOf((v as Record<string, unknown>)[s.field]) === s.equals);
    return found === undefined ? undefined : step(found, steps, at + 1);
  }
  if (typeof value !== "object" || Array.isArray(value)) return undefined;
  const obj = value as Record<string, unknown>;
  return Object.prototype.hasOwnProperty.call(obj, s.key) ? step(obj[s.key], steps, at + 1) : undefined;
}

// The value at a path; nothing for a missing step or a path that is not one.
export function lookupPath(value: unknown, path: string): unknown {
  const steps = parseValuePath(path);
  return steps ? step(value, steps, 0) : undefined;
}

function textOf(v: unknown): string {
  if (v === null || v === undefined) return "";
  return typeof v === "object" ? JSON.stringify(v) : String(v);
}

// ---- formats ----

export const FORMATS = ["compact", "pct", "percent", "bytes", "dur", "ago", "int", "fixed1", "fixed2"] as const;
export type ValueFormat = (typeof FORMATS)[number];

export function isFormat(name: string): name is ValueFormat {
  return (FORMATS as readonly string[]).includes(name);
}

export interface FormatContext {
  language: string;
  now?: number;
}

// Numbers, or numeric texts as numbers.
function numberOf(v: unknown): number | null {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v))) return Number(v);
  return null;
}

function trimZeros(text: string): string {
  return text.includes(".") ? text.replace(/\.?0+$/, "") : text;
}

function compact(n: number, language: string): string {
  if (language.startsWith("zh")) {
    if (Math.abs(n) >= 1e8) return `${trimZeros((n / 1e8).toFixed(1))}亿`;
    if (Math.abs(n) >= 1e4) return `${trimZeros((n / 1e4).toFixed(1))}万`;
    return n.toLocaleString(language);
  }
  return new Intl.NumberFormat(language, { notation: "compact", maximumFractionDigits: 1 }).format(n);
}

function bytes(n: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = n;
  let u = 0;
  while (Math.abs(v) >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return u === 0 ? `${v} B` : `${v.toFixed(1)} ${units[u]}`;
}

function duration(ms: number): string {
  const totalSeconds = ms / 1000;
  const h = Math.floor(totalSeconds / 3600);
  const m = Math.floor((totalSeconds % 3600) / 60);
  const s = Math.floor(totalSeconds % 60);
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${String(s).padStart(2, "0")}s`;
  if (totalSeconds < 10) return `${Math.max(0.1, Math.round(totalSeconds * 10) / 10).toFixed(1)}s`;
  return `${Math.round(totalSeconds)}s`;
}

function ago(value: unknown, ctx: FormatContext): string | null {
  const at = numberOf(value) ?? (typeof value === "string" ? Date.parse(value) : NaN);
  if (!Number.isFinite(at)) return null;
  const seconds = Math.round((at - (ctx.now ?? Date.now())) / 1000);
  const rtf = new Intl.RelativeTimeFormat(ctx.language, { numeric: "always" });
  if (seconds > 0 && seconds < 60) return rtf.format(0, "second");
  const abs = Math.abs(seconds);
  if (abs < 60) return rtf.format(seconds, "second");
  if (abs < 3600) return rtf.format(Math.trunc(seconds / 60), "minute");
  if (abs < 86400) return rtf.format(Math.trunc(seconds / 3600), "hour");
  return rtf.format(Math.trunc(seconds / 86400), "day");
}

// A value as its format prints it; a format on a non-number prints the value as text.
export function formatValue(value: unknown, format: string | undefined, ctx: FormatContext): string {
  if (value === null || value === undefined) return "";
  const n = numberOf(value);
  if (format && isFormat(format)) {
    if (format === "ago") return ago(value, ctx) ?? textOf(value);
    if (n !== null) {
      switch (format) {
        case "compact":
          return compact(n, ctx.language);
        case "pct":
          return `${trimZeros((n * 100).toFixed(2))}%`;
        case "percent":
          return `${trimZeros(n.toFixed(2))}%`;
        case "int":
          return Math.round(n).toLocaleString(ctx.language);
        case "fixed1":
          return n.toFixed(1);
        case "fixed2":
          return n.toFixed(2);
        case "bytes":
          return bytes(n);
        case "dur":
          return duration(n);
      }
    }
  }
  return textOf(value);
}

// ---- templates ----

const PLACEHOLDER = /\{([^{}|]+)(?:\|([^{}]*))?\}/g;

// The formats a template names that do not exist.
export function unknownFormats(template: string): string[] {
  const out: string[] = [];
  for (const m of template.matchAll(PLACEHOLDER)) {
    const f = m[2]?.trim();
    if (f && !isFormat(f)) out.push(f);
  }
  return out;
}

// Every "{path}" or "{path|format}" replaced by the formatted value: "." is the whole value,
// "value" the value itself when it is not an object, other paths look into an object value.
export function formatTemplate(template: string, value: unknown, ctx: FormatContext): string {
  return template.replace(PLACEHOLDER, (_all, rawPath: string, rawFormat?: string) => {
    const path = rawPath.trim();
    const format = rawFormat?.trim() || undefined;
    let picked: unknown;
    if (path === ".") picked = value;
    else if (path === "value" && (value === null || typeof value !== "object")) picked = value;
    else picked = value !== null && typeof value === "object" ? lookupPath(value, path) : undefined;
    return formatValue(picked, format, ctx);
  });
}
