// When the account's top-up promotion is live, and the bonus it names.
import { describe, expect, it } from "vitest";
import { livePromotionPercent } from "./promotion";

const NOW = Date.parse("2026-12-18T09:00:00Z");
const config = (c: Record<string, unknown>) => ({ activity_config: { enabled: true, bonus_percent: 20, ...c } });

describe("top-up promotion", () => {
  it.each([
    ["enabled with open bounds", config({}), 20],
    ["inside its dates", config({ starts_at: "2026-12-01T00:00:00Z", ends_at: "2026-12-31T00:00:00Z" }), 20],
    ["at its start, in milliseconds", config({ starts_at: NOW }), 20],
    ["at its end", config({ ends_at: NOW }), null],
    ["ended", config({ ends_at: "2026-12-17T00:00:00Z" }), null],
    ["not started", config({ starts_at: "2026-12-19T00:00:00Z" }), null],
    ["an unreadable end", config({ ends_at: "soon" }), 20],
    ["switched off", config({ enabled: false }), null],
    ["a bonus that rounds to 0", config({ bonus_percent: 0.4 }), null],
    ["a negative bonus", config({ bonus_percent: -5 }), null],
    ["a bonus as text, rounded", config({ bonus_percent: "12.6" }), 13],
    ["no promotion", {}, null],
  ])("%s", (_name, user, percent) => {
    expect(livePromotionPercent(user, NOW)).toBe(percent);
  });
});
