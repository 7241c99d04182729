// The query cache: shared requests, stale times, one retry, equal answers keep the cached
// object, invalidation by prefix, user ids in keys and collection of unused entries.
import { afterEach, describe, expect, it, vi } from "vitest";
import { CREDIT_PREFIXES, GC_AFTER_MS, QueryCache, queryKeys, STALE } from "./cache";

// Notifications reach observers on a zero-delay timer.
const tick = () => new Promise((r) => setTimeout(r, 5));

afterEach(() => {
  vi.useRealTimers();
});

function clock() {
  let t = 1_000_000;
  return { now: () => t, advance: (ms: number) => (t += ms) };
}

describe("query cache", () => {
  it("joins a running request and serves fresh data without fetching", async () => {
    const c = clock();
    const q = new QueryCache(c.now);
    let calls = 0;
    const fn = async () => (calls++, ["g"]);
    const [a, b] = await Promise.all([q.fetch(queryKeys.groups(7), fn, { staleMs: STALE.groups }), q.fetch(queryKeys.groups(7), fn, { staleMs: STALE.groups })]);
    expect(a).toBe(b);
    c.advance(STALE.groups - 1);
    await q.fetch(queryKeys.groups(7), fn, { staleMs: STALE.groups });
    expect(calls).toBe(1);
    c.advance(1);
    await q.fetch(queryKeys.groups(7), fn, { staleMs: STALE.groups });
    expect(calls).toBe(2);
  });

  it("an equal answer keeps the cached object", async () => {
    const q = new QueryCache();
    const same = (x: unknown, y: unknown) => JSON.stringify(x) === JSON.stringify(y);
    const first = await q.fetch(["groups", 1], async () => [{ code: "default" }], { same });
    const second = await q.fetch(["groups", 1], async () => [{ code: "default" }], { same });
    expect(second).toBe(first);
    const third = await q.fetch(["groups", 1], async () => [{ code: "other" }], { same });
    expect(third).not.toBe(first);
  });

  it("retries once, then fails", async () => {
    const q = new QueryCache();
    let calls = 0;
    await expect(q.fetch(["x"], async () => (calls++ === 0 ? Promise.reject(new Error("flaky")) : "ok"))).resolves.toBe("ok");
    calls = 0;
    await expect(q.fetch(["y"], async () => (calls++, Promise.reject(new Error("down"))))).rejects.toThrow("down");
    expect(calls).toBe(2);
  });

  it("invalidates every credits key and only those", async () => {
    const q = new QueryCache();
    let calls = 0;
    const fn = async () => ++calls;
    const keys = [["credits", 7, 1], queryKeys.creditsWeek(7), queryKeys.creditsStats(7, "day"), queryKeys.serverSkills(7)];
    for (const k of keys) await q.fetch(k, fn, { staleMs: STALE.long });
    q.invalidate(...CREDIT_PREFIXES);
    for (const k of keys) await q.fetch(k, fn, { staleMs: STALE.long });
    expect(calls).toBe(7);
  });

  it("another user never sees the previous user's groups", async () => {
    const q = new QueryCache();
    await q.fetch(queryKeys.groups(1), async () => ["mine"], { staleMs: STALE.groups });
    expect(await q.fetch(queryKeys.groups(2), async () => ["theirs"], { staleMs: STALE.groups })).toEqual(["theirs"]);
  });

  it("drops entries unused for 30 minutes, and only those", async () => {
    vi.useFakeTimers();
    const q = new QueryCache();
    await q.fetch(["a"], async () => 1, { staleMs: Infinity });
    await vi.advanceTimersByTimeAsync(GC_AFTER_MS - 1);
    expect(q.get(["a"])).toBe(1);
    await q.fetch(["b"], async () => 2);
    await vi.advanceTimersByTimeAsync(2);
    expect(q.get(["a"])).toBeUndefined();
    expect(q.get(["b"])).toBe(2);
  });
});

describe("observed entries", () => {
  it("refetch on reconnect and on invalidation; unobserved ones only turn stale", async () => {
    const q = new QueryCache();
    const calls: Record<string, number> = { a: 0, b: 0 };
    const fn = (k: string) => async () => ++calls[k];
    await q.fetch(["a"], fn("a"), { staleMs: Infinity });
    await q.fetch(["b"], fn("b"), { staleMs: Infinity });
    let heard = 0;
    const stop = q.observe(["a"], () => heard++);
    q.reconnected();
    await tick();
    expect(calls).toEqual({ a: 2, b: 1 });
    expect(q.get(["a"])).toBe(2);
    expect(heard).toBe(1);
    q.invalidate(["a"]);
    await tick();
    expect(calls.a).toBe(3);
    stop();
    q.invalidate(["a"]);
    await tick();
    expect(calls.a).toBe(3);
    await q.fetch(["b"], fn("b"), { staleMs: Infinity });
    expect(calls.b).toBe(2);
  });

  it("an online event marks everything stale", async () => {
    const { refetchOnReconnect } = await import("./cache");
    const q = new QueryCache();
    const target = new EventTarget();
    refetchOnReconnect(q, target as unknown as Window);
    let calls = 0;
    await q.fetch(["x"], async () => ++calls, { staleMs: Infinity });
    target.dispatchEvent(new Event("online"));
    await q.fetch(["x"], async () => ++calls, { staleMs: Infinity });
    expect(calls).toBe(2);
  });

  it("credits keys carry the user, the page and every filter with its default", () => {
    expect(queryKeys.credits(7, 2)).toEqual(["credits", 7, 2, "all", "", "", "", "", "", "", "", "", "", 0]);
    expect(queryKeys.credits(7, 1, { errorsOnly: true, pageSize: 50, model: "m" })).toEqual(["credits", 7, 1, "all", "", "m", "err", "", "", "", "", "", "", 50]);
    expect(queryKeys.creditsRange(7, 1, 2)).toEqual(["credits-stats", 7, "range", 1, 2, "all", undefined, undefined]);
  });
});

describe("clearing", () => {
  it("an answer that arrives after a clear is not stored, and observers stay registered", async () => {
    const q = new QueryCache();
    let release!: (v: string) => void;
    let heard = 0;
    q.observe(["groups", 1], () => heard++);
    await q.fetch(["groups", 1], async () => "previous user's first");
    await tick();
    expect(heard).toBe(1);
    const pending = q.fetch(["groups", 1], () => new Promise<string>((r) => (release = r)), { staleMs: 0 });
    q.clear();
    release("previous user's");
    await pending.catch(() => {});
    await tick();
    expect(q.get(["groups", 1])).toBeUndefined();
    expect(heard).toBe(2);
    await q.fetch(["groups", 1], async () => "fresh");
    await tick();
    expect(q.get(["groups", 1])).toBe("fresh");
    expect(heard).toBe(3);
  });

  it("unobserved entries are gone after a clear", async () => {
    const q = new QueryCache();
    await q.fetch(["a"], async () => 1);
    q.clear();
    expect(q.get(["a"])).toBeUndefined();
    expect(q.updatedAt(["a"])).toBe(0);
  });
});
