// Health figures of models and groups from the backend's model status: status from
// availability, the texts of availability, times and throughput, and the hourly bars.
export type HealthStatus = "good" | "warn" | "bad" | "none";

export interface ModelHealth {
  availability?: number;
  window_hours?: number;
  hours?: number[];
  ttft_ms?: number;
  ttft_p95_ms?: number;
  latency_ms?: number;
  tps?: number;
}

export const NO_DATA_HOUR = -1;
export const UNCERTAIN_HOUR = -2;

export function healthStatus(availability: number | undefined): HealthStatus {
  if (availability === undefined || !Number.isFinite(availability)) return "none";
  if (availability >= 0.95) return "good";
  if (availability >= 0.8) return "warn";
  return "bad";
}

// Cut, not rounded, to two decimals.
export function availabilityText(availability: number): string {
  if (availability >= 1) return "100%";
  const hundredths = Math.floor(Math.round(availability * 1e6) / 100);
  return `${(hundredths / 100).toFixed(2)}%`;
}

export function timeText(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  if (ms < 100_000) return `${(ms / 1000).toFixed(2)}s`;
  return `${Math.round(ms / 1000)}s`;
}

export function firstTokenText(h: Pick<ModelHealth, "ttft_ms" | "ttft_p95_ms">, medianWord: string): string | null {
  const main = h.ttft_p95_ms ?? h.ttft_ms;
  if (main === undefined) return null;
  return h.ttft_ms !== undefined ? `${timeText(main)} · ${medianWord} ${timeText(h.ttft_ms)}` : timeText(main);
}

export function throughputText(tps: number): string {
  return `${tps >= 1000 ? Math.round(tps) : tps.toFixed(1)} t/s`;
}

// A missing hour takes the next known value, or the previous one after the last known hour.
export function filledHours(hours: readonly number[]): number[] {
  const out = [...hours];
  for (let i = 0; i < out.length; i++) {
    if (hours[i] !== NO_DATA_HOUR) continue;
    const next = hours.slice(i + 1).find((v) => v !== NO_DATA_HOUR);
    if (next !== undefined) out[i] = next;
    else {
      const previous = [...hours.slice(0, i)].reverse().find((v) => v !== NO_DATA_HOUR);
      if (previous !== undefined) out[i] = previous;
    }
  }
  return out;
}

// Pairs of hours for the compact chip: the mean of the known values; a pair with only an
// uncertain hour stays uncertain.
export function pairedHours(hours: readonly number[]): number[] {
  const out: number[] = [];
  for (let i = 0; i < hours.length; i += 2) {
    const pair = hours.slice(i, i + 2);
    const known = pair.filter((v) => v >= 0);
    if (known.length) out.push(known.reduce((a, b) => a + b, 0) / known.length);
    else out.push(pair.includes(UNCERTAIN_HOUR) ? UNCERTAIN_HOUR : NO_DATA_HOUR);
  }
  return out;
}

export interface GroupHealth {
  status: HealthStatus;
  availability?: number;
  good: number;
  warn: number;
  bad: number;
  hours?: number[];
  window_hours?: number;
}

// The backend's model status by group: each group's own figures and its models' records.
export interface HealthIndex {
  groups: Record<string, GroupHealth>;
  models: Record<string, Record<string, ModelHealth>>;
}

export const NO_HEALTH: HealthIndex = { groups: {}, models: {} };
const DAY_HOURS = 24;

function finite(v: unknown): number | undefined {
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

function hoursOf(v: unknown): number[] | undefined {
  return Array.isArray(v) && v.every((x) => typeof x === "number") ? (v as number[]) : undefined;
}

function modelHealthOf(raw: unknown): ModelHealth {
  const r = (raw ?? {}) as Record<string, unknown>;
  const out: ModelHealth = {};
  for (const key of ["availability", "window_hours", "ttft_ms", "ttft_p95_ms", "latency_ms", "tps"] as const) {
    const v = finite(r[key]);
    if (v !== undefined) out[key] = v;
  }
  const hours = hoursOf(r.hours);
  if (hours) out.hours = hours;
  return out;
}

const STATUS_RANK: Record<HealthStatus, number> = { good: 3, warn: 2, bad: 1, none: 0 };

// A group takes the status of its best model: it fails only when every model fails.
export function groupStatusOf(models: readonly ModelHealth[]): HealthStatus {
  let best: HealthStatus = "none";
  for (const m of models) {
    const s = healthStatus(m.availability);
    if (STATUS_RANK[s] > STATUS_RANK[best]) best = s;
  }
  return best;
}

function groupHealthOf(raw: Record<string, unknown>, models: Record<string, ModelHealth>): GroupHealth {
  const list = Object.values(models);
  const count = (s: HealthStatus) => list.filter((m) => healthStatus(m.availability) === s).length;
  const given = raw.status;
  const status = given === "good" || given === "warn" || given === "bad" || given === "none" ? given : groupStatusOf(list);
  return {
    status,
    availability: finite(raw.availability),
    good: finite(raw.good) ?? count("good"),
    warn: finite(raw.warn) ?? count("warn"),
    bad: finite(raw.bad) ?? count("bad"),
    hours: hoursOf(raw.hours),
    window_hours: finite(raw.window_hours),
  };
}

// The backend's answer: groups by code, each with its figures and `models` by name. Anything
// else reads as no data.
export function readHealthIndex(raw: unknown): HealthIndex {
  const groups = (raw as { groups?: unknown } | null)?.groups;
  if (!groups || typeof groups !== "object" || Array.isArray(groups)) return NO_HEALTH;
  const out: HealthIndex = { groups: {}, models: {} };
  for (const [code, value] of Object.entries(groups as Record<string, unknown>)) {
    if (!value || typeof value !== "object") continue;
    const g = value as Record<string, unknown>;
    const models: Record<string, ModelHealth> = {};
    if (g.models && typeof g.models === "object" && !Array.isArray(g.models)) {
      for (const [name, m] of Object.entries(g.models as Record<string, unknown>)) models[name] = modelHealthOf(m);
    }
    out.models[code] = models;
    out.groups[code] = groupHealthOf(g, models);
  }
  return out;
}

export function windowKey(hours: number | undefined): "window24" | "window7d" {
  return hours !== undefined && hours > DAY_HOURS ? "window7d" : "window24";
}
