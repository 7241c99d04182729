// The capability cache fed by the account and group answers of the fake backend, and
// `ensureModelCap` waiting for a group's capabilities.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";
import { backend, installCapCache } from "./backend";
import { CAP_CACHE_FILE, CapCache, type CapCacheDocument } from "./cap_cache";
import { ApiClient } from "./client";
import { ModelCaps } from "./model_caps";

let server: FakeBackend;

beforeAll(async () => {
  await initI18n();
  server = await startFakeBackend();
});
afterAll(() => {
  installCapCache(null);
  server?.stop();
});

const client = () => new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => server.base, language: () => "en-US" });

async function queue(method: string, path: string, answers: Array<{ status?: number; answer: unknown }>) {
  await fetch(server.base + contract.answerQueue.path, { method: "POST", body: JSON.stringify({ method, path, answers }) });
}
async function seen(path: string): Promise<Array<{ query: Record<string, string> }>> {
  const all: Array<{ path: string; query: Record<string, string> }> = await (await fetch(server.base + contract.requestLog.path)).json();
  return all.filter((r) => r.path === path);
}

// The document as the store file would hold it: JSON text written whole.
class TextStore {
  text: string | null = null;
  writes = 0;
  load = async () => (this.text === null ? undefined : JSON.parse(this.text));
  write = async (doc: CapCacheDocument) => {
    this.writes++;
    this.text = JSON.stringify(doc);
  };
}

// Timers run by hand: the test moves the clock.
class Clock {
  now = 1_000_000;
  private pending: Array<{ at: number; fn: () => void; id: number }> = [];
  private ids = 0;
  timers = {
    set: (fn: () => void, ms: number) => {
      const id = ++this.ids;
      this.pending.push({ at: this.now + ms, fn, id });
      return id;
    },
    clear: (id: unknown) => {
      this.pending = this.pending.filter((p) => p.id !== id);
    },
  };
  advance(ms: number) {
    this.now += ms;
    const due = this.pending.filter((p) => p.at <= this.now);
    this.pending = this.pending.filter((p) => p.at > this.now);
    for (const p of due) p.fn();
  }
}

const info = (models: unknown[]) => ({ code: 0, msg: "", data: { id: 7, group: "default", models }, sn: "sn" });
const rawCap = { tools: 1, formats: "claude,openai", zeta: "dropped" };

let store: TextStore;
let clock: Clock;
let cache: CapCache;

beforeEach(async () => {
  await fetch(server.base + contract.answerQueue.path, { method: "DELETE" });
  await fetch(server.base + contract.requestLog.path, { method: "DELETE" });
  store = new TextStore();
  clock = new Clock();
  cache = new CapCache(store, { now: () => clock.now, timers: clock.timers });
  installCapCache({ cache });
});

describe("account answers", () => {
  it("asks capabilities while the group has none or they are stale, and copies cached ones otherwise", async () => {
    await queue("GET", "/vek-agent/info", [{ answer: info([{ model: "m-a", cap: rawCap }]) }, { answer: info([{ model: "m-a" }]) }, { answer: info([{ model: "m-a", cap: rawCap }]) }]);
    const first = (await backend(client()).userInfo()) as any;
    expect(first.models[0].cap.tools).toBe(1);
    expect(first.models[0].cap.vision).toBe(0);
    expect(first.models[0].cap.zeta).toBeUndefined();
    clock.advance(9 * 60_000);
    const second = (await backend(client()).userInfo()) as any;
    expect(second.models[0].cap).toEqual(first.models[0].cap);
    clock.advance(2 * 60_000);
    await backend(client()).userInfo();
    expect((await seen("/vek-agent/info")).map((r) => r.query.caps)).toEqual(["1", undefined, "1"]);
  });

  it("treats the older endpoint's answer as fresh capabilities", async () => {
    await queue("GET", "/vek-agent/info", [{ status: 404, answer: { code: -3, msg: "", data: null } }]);
    await queue("GET", "/user/info", [{ answer: info([{ model: "m-b", cap: { stream: 1 } }]) }]);
    await backend(client()).userInfo("grp");
    expect(cache.modelCap("grp", "m-b")?.stream).toBe(1);
  });

  it("saves once, 500 ms after the last change, normalised with sorted keys", async () => {
    cache.setUserId(7);
    cache.put("a", { m1: rawCap });
    clock.advance(300);
    cache.put("b", { m2: {} });
    clock.advance(499);
    expect(store.writes).toBe(0);
    clock.advance(1);
    await Promise.resolve();
    expect(store.writes).toBe(1);
    const doc = JSON.parse(store.text!);
    expect(doc.version).toBe(1);
    expect(doc.uid).toBe("7");
    expect(Object.keys(doc.groups)).toEqual(["a", "b"]);
    const keys = Object.keys(doc.groups.a.caps.m1);
    expect(keys).toEqual([...keys].sort());
    expect(CAP_CACHE_FILE).toBe("cap-cache.json");
  });

  it("starts empty for a new user and forgets entries after 7 days", async () => {
    cache.setUserId(7);
    cache.put("a", { m1: rawCap });
    await cache.flush();
    const reread = async (uid: number) => {
      const c = new CapCache(store, { now: () => clock.now, timers: clock.timers });
      await c.ready();
      c.setUserId(uid);
      return c;
    };
    expect((await reread(7)).modelCap("a", "m1")?.tools).toBe(1);
    expect((await reread(8)).group("a")).toBeUndefined();
    clock.advance(7 * 24 * 60 * 60_000 + 1);
    expect((await reread(7)).group("a")).toBeUndefined();
  });
});

describe("loading", () => {
  it("entries put before the stored document is read survive the read, over older stored ones", async () => {
    store.text = JSON.stringify({ version: 1, uid: "7", groups: { old: { at: clock.now, caps: { m: { tools: 1 } } }, a: { at: clock.now, caps: {} } } });
    cache.setUserId(7);
    cache.put("a", { m1: rawCap });
    await cache.ready();
    expect(cache.modelCap("a", "m1")?.tools).toBe(1);
    expect(cache.modelCap("old", "m")?.tools).toBe(1);
  });
});

describe("sign-out", () => {
  it("clear empties the document for everyone's next read", async () => {
    cache.setUserId(7);
    cache.put("a", { m1: rawCap });
    cache.clear();
    await cache.flush();
    expect(cache.group("a")).toBeUndefined();
    expect(JSON.parse(store.text!).groups).toEqual({});
  });
});

describe("group answers", () => {
  it("strips each group's capability map into the cache", async () => {
    cache.setUserId(7);
    await queue("GET", "/vek-agent/groups", [{ answer: { code: 0, msg: "", data: [{ code: "g1", models: ["m-b", "m-a"], caps: { "m-a": { vision: 1 } } }, { code: "g2", models: ["x"] }] } }]);
    const groups = (await backend(client()).groups()) as any[];
    expect(groups).toEqual([{ code: "g1", models: ["m-a", "m-b"] }, { code: "g2", models: ["x"] }]);
    expect(cache.modelCap("g1", "m-a")?.vision).toBe(1);
  });
});

describe("ensureModelCap", () => {
  function resolver(userId: number | null = 7, waitMs = 30_000) {
    return new ModelCaps({
      cache,
      userId: () => userId,
      fetchCaps: (g, s) => backend(s ? client().withSignal(s) : client()).userInfo(g, { caps: true }),
      waitMs,
      now: () => clock.now,
    });
  }

  it("answers from the cache and refreshes stale capabilities in the background", async () => {
    cache.setUserId(7);
    cache.put("default", { "m-a": { tools: 1 } });
    const r = resolver();
    expect(((await r.ensureModelCap("default", "m-a", null)) as any).tools).toBe(1);
    expect(await seen("/vek-agent/info")).toHaveLength(0);
    clock.advance(11 * 60_000);
    await queue("GET", "/vek-agent/info", [{ answer: info([{ model: "m-a", cap: { tools: -1 } }]) }]);
    expect(((await r.ensureModelCap("default", "m-a", null)) as any).tools).toBe(1);
    for (let i = 0; i < 50 && cache.modelCap("default", "m-a")?.tools !== -1; i++) await new Promise((res) => setTimeout(res, 20));
    expect(cache.modelCap("default", "m-a")?.tools).toBe(-1);
    expect((await seen("/vek-agent/info")).map((q) => q.query.caps)).toEqual(["1"]);
  });

  it("gives the fallback without a user or a model", async () => {
    expect(await resolver(null).ensureModelCap("g", "m", "fb")).toBe("fb");
    expect(await resolver().ensureModelCap("g", "", "fb")).toBe("fb");
  });

  it("two callers without cached capabilities share one request", async () => {
    await queue("GET", "/vek-agent/info", [{ answer: info([{ model: "m-a", cap: rawCap }]) }]);
    const r = resolver();
    const [a, b] = await Promise.all([r.ensureModelCap("default", "m-a", null), r.ensureModelCap("default", "m-a", null)]);
    expect((a as any).tools).toBe(1);
    expect(b).toEqual(a);
    expect(await seen("/vek-agent/info")).toHaveLength(1);
  });

  it("fails with the text when the group's capabilities cannot be had", async () => {
    await queue("GET", "/vek-agent/info", [{ answer: info([]) }]);
    await expect(resolver().ensureModelCap("lost", "m-a", null)).rejects.toThrow(
      "Could not load model capabilities for group “lost”, so the request format cannot be determined yet. Check your connection and try again.",
    );
  });

  it("an abort fails with AbortError", async () => {
    const ctl = new AbortController();
    ctl.abort();
    await expect(resolver().ensureModelCap("g", "m", null, ctl.signal)).rejects.toMatchObject({ name: "AbortError" });
  });
});
