// Backend queries against the fake backend (a real loopback server started here): groups
// refetches keep the same object, keys and the disk cache follow the user, the warm-up loads
// the three entries when idle, sign-out clears every cache.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { backend } from "../api/backend";
import { ApiClient } from "../api/client";
import { initI18n } from "../i18n";
import { ConfigCache } from "../stores/config_cache";
import type { DocumentFile } from "../stores/document_file";
import { createBackendQueries, type BackendSource, type CapabilityCacheLink } from "./backend_queries";
import { QueryCache, queryKeys } from "./cache";
import { startFakeBackend, type FakeBackend } from "../test_support/fake_backend";

let server: FakeBackend;
let base = "";

beforeAll(async () => {
  await initI18n();
  server = await startFakeBackend();
  base = server.base;
});
afterAll(() => {
  server?.stop();
});

type Seen = { method: string; path: string; query: Record<string, string> };
async function seen(): Promise<Seen[]> {
  return (await fetch(base + "/__requests")).json();
}
beforeEach(async () => {
  await fetch(base + "/__requests", { method: "DELETE" });
});

function memoryFile() {
  const f = { value: { version: 1, entries: {} }, load: async () => f.value, write: async (v: unknown) => void (f.value = JSON.parse(JSON.stringify(v))) };
  return f as unknown as DocumentFile<never>;
}

function setup(o: { transform?: (groups: unknown, call: number) => unknown; caps?: CapabilityCacheLink } = {}) {
  let now = 10_000_000;
  const clock = () => now;
  const cache = new QueryCache(clock);
  const disk = new ConfigCache(memoryFile(), clock);
  const client = new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => base, language: () => "en-US" });
  let calls = 0;
  const source = (): BackendSource => {
    const b = backend(client);
    return { ...b, groups: async (caps: boolean) => (o.transform ?? ((g) => g))(await b.groups(caps), ++calls) };
  };
  const idleTasks: Array<() => void> = [];
  const q = createBackendQueries({ cache, disk, source, caps: o.caps, idle: (task) => idleTasks.push(task) });
  return { q, cache, disk, advance: (ms: number) => (now += ms), idleTasks };
}

describe("groups query", () => {
  it("a refetch with the same groups keeps the same object and refreshes the disk time", async () => {
    const { q, disk, advance } = setup();
    disk.setUser("u1");
    const first = await q.fetchGroups("u1");
    expect(first).toEqual([{ code: "default", models: ["m-a", "m-b"] }, { code: "any", models: ["*", "m-z"] }]);
    const writtenAt = disk.time("groups");
    advance(5000);
    const second = await q.fetchGroups("u1", { staleMs: 0 });
    expect(second).toBe(first);
    expect(disk.time("groups")).toBe(writtenAt! + 5000);
    expect((await seen()).filter((r) => r.path === "/vek-agent/groups")).toHaveLength(2);
  });

  it("a changed answer replaces the object and the disk copy", async () => {
    const { q, disk } = setup({ transform: (g, call) => (call === 1 ? g : [...(g as unknown[]), { code: "new", models: [] }]) });
    disk.setUser("u1");
    const first = await q.fetchGroups("u1");
    const second = await q.fetchGroups("u1", { staleMs: 0 });
    expect(second).not.toBe(first);
    expect(second).toHaveLength(3);
    expect(disk.get("groups")).toEqual(second);
  });

  it("fresh data within two minutes is served without a request", async () => {
    const { q, disk, advance } = setup();
    disk.setUser("u1");
    await q.fetchGroups("u1");
    advance(2 * 60_000 - 1);
    await q.fetchGroups("u1");
    expect((await seen()).filter((r) => r.path === "/vek-agent/groups")).toHaveLength(1);
  });

  it("starts from the disk copy and its time", async () => {
    const { q, disk, cache, advance } = setup();
    disk.setUser("u1");
    disk.put("groups", [{ code: "disk", models: [] }]);
    advance(1000);
    expect(await q.fetchGroups("u1")).toEqual([{ code: "disk", models: [] }]);
    expect(await seen()).toEqual([]);
    advance(2 * 60_000);
    await q.fetchGroups("u1");
    expect(cache.get(queryKeys.groups("u1"))).toHaveLength(2);
  });

  it("asks for capability maps unless every known group's entries are fresh", async () => {
    let fresh = false;
    const asked: Array<[string[], number]> = [];
    const caps: CapabilityCacheLink = { setUser: () => {}, clear: () => {}, fresh: (g, age) => (asked.push([g, age]), fresh) };
    const { q, disk } = setup({ caps });
    disk.setUser("u1");
    await q.fetchGroups("u1");
    fresh = true;
    await q.fetchGroups("u1", { staleMs: 0 });
    const queries = (await seen()).filter((r) => r.path === "/vek-agent/groups").map((r) => r.query);
    expect(queries).toEqual([{ caps: "1" }, {}]);
    expect(asked).toEqual([[["default", "any"], 30 * 60_000]]);
  });

  it("an aborted caller stops waiting", async () => {
    const { q, disk } = setup();
    disk.setUser("u1");
    const ctl = new AbortController();
    const pending = q.fetchGroups("u1", { signal: ctl.signal });
    ctl.abort(new Error("stop"));
    await expect(pending).rejects.toThrow("stop");
  });
});

describe("warm-up and sign-out", () => {
  it("another user never sees the previous user's groups", async () => {
    const { q, cache, disk, idleTasks } = setup();
    disk.setUser("u1");
    await q.fetchGroups("u1");
    q.warmUp("u2");
    expect(disk.currentUser()).toBe("u2");
    expect(disk.get("groups")).toBeUndefined();
    expect(cache.get(queryKeys.groups("u2"))).toBeUndefined();
    expect(idleTasks).toHaveLength(1);
  });

  it("the disk copy of one user is neither shown to nor overwritten by another", async () => {
    const { q, cache, disk } = setup({ transform: () => [{ code: "theirs", models: [] }] });
    disk.setUser("u1");
    disk.put("groups", [{ code: "mine", models: [] }]);
    const theirs = q.fetchGroups("u2");
    expect(cache.get(queryKeys.groups("u2"))).toBeUndefined();
    expect(await theirs).toEqual([{ code: "theirs", models: [] }]);
    expect(disk.get("groups")).toEqual([{ code: "mine", models: [] }]);
  });

  it("loads groups, server skills and the week's credits when idle, then tells the caller", async () => {
    const users: Array<string | null> = [];
    const caps: CapabilityCacheLink = { setUser: (u) => users.push(u), clear: () => {}, fresh: () => false };
    const { q, idleTasks } = setup({ caps });
    let told!: () => void;
    const groupsDone = new Promise<void>((resolve) => (told = resolve));
    q.warmUp("u7", told);
    expect(users).toEqual(["u7"]);
    expect(await seen()).toEqual([]);
    idleTasks[0]();
    await groupsDone;
    // The retries run after the groups are told; wait for them rather than a fixed time.
    let paths: string[] = [];
    await vi.waitFor(async () => {
      paths = (await seen()).map((r) => `${r.method} ${r.path}`).sort();
      expect(paths.length).toBeGreaterThanOrEqual(5);
    }, { timeout: 10_000, interval: 50 });
    // The fake backend has no skills or credits endpoints: those are tried twice (one retry),
    // the groups once (no retry).
    expect(paths).toEqual([
      "GET /session/agent/skills", "GET /session/agent/skills", "GET /user/credits/stats", "GET /user/credits/stats", "GET /vek-agent/groups",
    ]);
  });

  it("sign-out clears the cache, the disk cache and the capability cache", async () => {
    let cleared = 0;
    const caps: CapabilityCacheLink = { setUser: () => {}, clear: () => cleared++, fresh: () => false };
    const { q, cache, disk } = setup({ caps });
    disk.setUser("u1");
    await q.fetchGroups("u1");
    q.signOut();
    expect(cache.get(queryKeys.groups("u1"))).toBeUndefined();
    expect(disk.get("groups")).toBeUndefined();
    expect(cleared).toBe(1);
  });
});
