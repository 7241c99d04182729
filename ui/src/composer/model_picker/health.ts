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
