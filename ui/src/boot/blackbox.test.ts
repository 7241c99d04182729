import { describe, expect, it } from "vitest";
import { Trail } from "./blackbox";
import { addRecentError, recentErrors } from "./error_ring";

describe("black-box trail", () => {
  it("keeps the last 30 events, cut to 120 characters, and one tap per second per label", () => {
    const trail = new Trail();
    trail.add("route /" + "x".repeat(200), 1);
    expect(trail.list()[0].event).toHaveLength(120);
    trail.tap("button·send", 1000);
    trail.tap("button·send", 1500);
    trail.tap("button·send", 2100);
    trail.tap("link", 2200);
    expect(trail.list().map((e) => e.event).filter((e) => e.startsWith("tap"))).toEqual(["tap button·send", "tap button·send", "tap link"]);
    for (let i = 0; i < 40; i++) trail.add(`e${i}`, 3000 + i);
    expect(trail.list()).toHaveLength(30);
    expect(trail.list()[29].event).toBe("e39");
  });
});

describe("recent-error ring", () => {
  it("trims, cuts, skips a repeat of the newest entry and keeps 20", () => {
    addRecentError("UI", "  boom  ", new Date(2026, 0, 1, 9, 5, 7));
    addRecentError("UI", "boom");
    expect(recentErrors().at(-1)).toEqual({ source: "UI", message: "boom", at: "09:05:07" });
    expect(recentErrors()).toHaveLength(1);
    addRecentError("UI", "y".repeat(900));
    expect(recentErrors().at(-1)!.message).toBe("y".repeat(800) + "…");
    for (let i = 0; i < 30; i++) addRecentError("Async task", `e${i}`);
    expect(recentErrors()).toHaveLength(20);
  });
});
