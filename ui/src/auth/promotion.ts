// The top-up promotion of the signed-in account (its `activity_config`): live while enabled, the
// time lies between its start and end (a missing or unreadable bound leaves that side open) and
// the rounded bonus percent is above zero. Times are milliseconds or date texts.
import type { Account } from "./service";

function timeOf(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string" && value.trim()) {
    const at = Date.parse(value);
    return Number.isNaN(at) ? null : at;
  }
  return null;
}

// The bonus percent of the live promotion, or null when none is live.
export function livePromotionPercent(user: Account | null, now: number): number | null {
  const config = user?.activity_config as Record<string, unknown> | undefined;
  if (!config || typeof config !== "object" || config.enabled !== true) return null;
  const start = timeOf(config.starts_at);
  const end = timeOf(config.ends_at);
  if (start !== null && now < start) return null;
  if (end !== null && now >= end) return null;
  const raw = Number(config.bonus_percent);
  const percent = Number.isFinite(raw) ? Math.max(0, Math.round(raw)) : 0;
  return percent > 0 ? percent : null;
}
