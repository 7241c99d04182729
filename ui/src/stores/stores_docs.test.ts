import { describe, expect, it } from "vitest";
import { ConfigCache, CONFIG_CACHE_TTL_MS } from "./config_cache";
import type { DocumentFile } from "./document_file";
import { SessionMetaStore, timeGroupOfTimestamp } from "./session_meta";

// A document file held in memory: what the store would write to disk.
function memoryFile<T>(initial: T) {
  const f = { value: initial, writes: 0, load: async () => f.value, write: async (v: T) => {
    f.writes++;
    f.value = JSON.parse(JSON.stringify(v));
  } };
  return f as unknown as DocumentFile<T> & { value: T; writes: number };
}

describe("configuration cache", () => {
  it("answers only the user an entry was written for, for seven days", async () => {
    let now = 1_000_000;
    const cache = new ConfigCache(memoryFile({ version: 1, entries: {} }) as never, () => now);
    await cache.load();
    cache.setUser("u1");
    cache.put("groups", [1]);
    expect(cache.get("groups")).toEqual([1]);
    now += CONFIG_CACHE_TTL_MS + 1;
    expect(cache.get("groups")).toBeUndefined();
    cache.put("groups", [2]);
    cache.setUser("u2");
    expect(cache.get("groups")).toBeUndefined();
    cache.setUser("u1");
    expect(cache.get("groups")).toBeUndefined();
  });

  it("reads another version as empty", async () => {
    const cache = new ConfigCache(memoryFile({ version: 2, entries: { a: { at: 1, uid: null, data: 1 } } }) as never, () => 2);
    await cache.load();
    expect(cache.get("a")).toBeUndefined();
  });
});

describe("conversation metadata", () => {
  it("drops the least recently touched beyond 500 and keeps newer entries over loaded ones", async () => {
    let now = 0;
    const file = memoryFile<Record<string, unknown>>({ early: 5, c0: { t: 1, ws: "loaded" } });
    const meta = new SessionMetaStore(file as never, () => ++now);
    meta.touchSession("c0", "mine");
    await meta.load();
    expect(meta.sessionWorkspaceId("c0")).toBe("mine");
    for (let i = 1; i <= 500; i++) meta.touchSession(`c${i}`);
    expect(meta.size()).toBe(500);
    expect(meta.sessionWorkspaceId("c0")).toBeUndefined();
    expect(meta.sessionWorkspaceId("early")).toBeUndefined();
  });

  it("marks unseen once, tells listeners and backfills workspaces", () => {
    let now = 10;
    const meta = new SessionMetaStore(memoryFile({}) as never, () => now++);
    const heard: Array<[string, boolean]> = [];
    meta.subscribeSessionUnseen((id, u) => heard.push([id, u]));
    meta.touchSession("a");
    meta.touchSession("b", "ws1");
    meta.markSessionUnseen("a");
    meta.markSessionUnseen("a");
    meta.clearSessionUnseen("a");
    expect(heard).toEqual([["a", true], ["a", false]]);
    expect(meta.backfillSessionWorkspaces("ws2", ["zz"])).toBe(1);
    expect(meta.sessionWorkspaceId("a")).toBe("ws2");
  });

  it.each([
    [0, "today"],
    [1, "yesterday"],
    [3, "thisWeek"],
    [6, "thisWeek"],
    [7, "earlier"],
  ])("%i days back is %s", (days, group) => {
    const now = new Date(2026, 5, 15, 12).getTime();
    expect(timeGroupOfTimestamp(new Date(2026, 5, 15 - days, 9).getTime(), now)).toBe(group);
  });
});
