// Freshness triggers: each trigger's limits reach the user refresh and the groups refresh, a
// signed-out page refreshes nothing, a running groups fetch is joined by nothing new, and a
// failed one pauses groups fetches for 30 s.
import { describe, expect, it } from "vitest";
import { createFreshness, FAILED_FETCH_PAUSE_MS, type FreshnessTrigger } from "./freshness";

function setup(o: { user?: string | null } = {}) {
  let now = 1_000_000;
  const calls: Array<[string, number]> = [];
  let release: Array<(ok: boolean) => void> = [];
  const f = createFreshness({
    userId: () => (o.user === undefined ? "u1" : o.user),
    refreshUser: async (age) => void calls.push(["user", age]),
    refreshGroups: (_uid, stale) => {
      calls.push(["groups", stale]);
      return new Promise((resolve, reject) => release.push((ok) => (ok ? resolve(null) : reject(new Error("down")))));
    },
    now: () => now,
  });
  const settle = async (ok: boolean) => {
    const pending = release;
    release = [];
    pending.forEach((r) => r(ok));
    await new Promise((r) => setTimeout(r, 0));
  };
  return { f, calls, settle, advance: (ms: number) => (now += ms) };
}

describe("freshness triggers", () => {
  it.each([
    ["windowFocus", 300_000, 60_000],
    ["composerFocus", 180_000, 60_000],
    ["modelPicker", 60_000, 30_000],
    ["turnEnd", 300_000, 60_000],
  ] as const)("%s refreshes the user within %i ms and the groups within %i ms", (name: FreshnessTrigger, user, groups) => {
    const { f, calls } = setup();
    f.trigger(name);
    expect(calls).toEqual([["user", user], ["groups", groups]]);
  });

  it("a signed-out page refreshes nothing", () => {
    const { f, calls } = setup({ user: null });
    f.trigger("windowFocus");
    expect(calls).toEqual([]);
  });

  it("no second groups fetch while one runs; a failure pauses them for 30 s", async () => {
    const { f, calls, settle, advance } = setup();
    f.trigger("windowFocus");
    f.trigger("modelPicker");
    expect(calls.filter(([k]) => k === "groups")).toHaveLength(1);
    await settle(false);
    advance(FAILED_FETCH_PAUSE_MS - 1);
    f.trigger("windowFocus");
    expect(calls.filter(([k]) => k === "groups")).toHaveLength(1);
    advance(1);
    f.trigger("windowFocus");
    expect(calls.filter(([k]) => k === "groups")).toHaveLength(2);
    await settle(true);
    f.trigger("turnEnd");
    expect(calls.filter(([k]) => k === "groups")).toHaveLength(3);
  });
});

describe("turn ends", () => {
  it("reports each conversation whose turn stops running, once", async () => {
    const { createStore } = await import("../../stores/store");
    const { watchTurnEnds } = await import("./freshness");
    const state = createStore<{ busy: Record<string, boolean>; other: number }>({ busy: {}, other: 0 });
    const ended: string[] = [];
    const stop = watchTurnEnds(state, (id) => ended.push(id));
    state.set({ busy: { a: true } });
    state.set({ busy: { a: true, b: true } });
    state.set({ other: 1 });
    expect(ended).toEqual([]);
    state.set({ busy: { b: true } });
    state.set({ busy: {} });
    state.set({ other: 2 });
    expect(ended).toEqual(["a", "b"]);
    stop();
    state.set({ busy: { c: true } });
    state.set({ busy: {} });
    expect(ended).toEqual(["a", "b"]);
  });
});
