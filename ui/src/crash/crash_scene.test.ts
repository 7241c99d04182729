// Deciding what a start shows after a crash or a failed start, the stored history and last
// scene, and the crash text with its limit.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import {
  BOOT_FAILURE_KEY, crashSceneText, decideCrashScene, HISTORY_KEY, isBenignExit, LAST_SCENE_KEY, lastCrashScene, markCrashReported,
  recentCrashAt, takeCrashNotice, type BlackboxScene, type CrashEnv, type CrashRecord, type CrashScene, type KeyValueStorage,
} from "./crash_scene";

const NOW = Date.UTC(2026, 5, 1, 12, 0, 0);
const MIN = 60000;

function memory(initial: Record<string, string> = {}): KeyValueStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return { data, getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v), removeItem: (k) => void delete data[k] };
}

function env(records: unknown, blackbox: BlackboxScene | string | null = null, over: Partial<CrashEnv> = {}) {
  const tracked: Array<Record<string, unknown>> = [];
  const e: CrashEnv = {
    take: async () => ({ records, blackbox: typeof blackbox === "string" || blackbox === null ? blackbox : JSON.stringify(blackbox) }),
    storage: memory(),
    webStorage: memory(),
    now: () => NOW,
    pageStartedAt: NOW - 2000,
    track: (_event, props) => tracked.push(props),
    ...over,
  };
  return { e, tracked };
}

const crash = (atMs: number, kind = "render_exited", detail?: string, extra: Partial<CrashRecord> = {}): CrashRecord => ({ atMs, webview: "main", kind, ...(detail ? { detail } : {}), ...extra });

beforeAll(async () => {
  await initI18n();
});

describe("decideCrashScene", () => {
  it("shows the crash page for a recent crash, with the black-box scene taken around it", async () => {
    const scene: BlackboxScene = { at: NOW - MIN - 3000, startedAt: NOW - 20 * MIN, route: "/chat/c1", busy: ["turn-1"], visible: true };
    const { e, tracked } = env([crash(NOW - MIN, "render_exited", "reason=Crashed", { beatAgoMs: 3000 })], scene);
    const d = await decideCrashScene(e);
    expect(d.show).toBe("page");
    expect(d.interrupted).toBe(true);
    expect(d.scene).toMatchObject({ atMs: NOW - MIN, kind: "render_exited", detail: "reason=Crashed", beatAgoMs: 3000, recentCount: 1, previous: { route: "/chat/c1" } });
    expect(tracked).toEqual([{ kind: "render_exited", webview: "main" }]);
    expect(JSON.parse(e.storage.getItem(LAST_SCENE_KEY)!).atMs).toBe(NOW - MIN);
    expect(recentCrashAt(NOW)).toBe(NOW - MIN);
  });

  it.each([
    ["no records", [], "none"],
    ["records older than 30 minutes", [crash(NOW - 31 * MIN)], "none"],
    ["kinds that do not count", [crash(NOW - MIN, "something_else")], "none"],
    ["render_killed of another view", [crash(NOW - MIN, "render_killed", undefined, { webview: "side" })], "none"],
    ["render_killed of the main view", [crash(NOW - MIN, "render_killed")], "page"],
    ["a record without a label counts as the main view", [{ atMs: NOW - MIN, kind: "render_killed" }], "page"],
    ["malformed records are skipped", [{ kind: "render_exited" }, "x", null, crash(NOW - MIN, "memory_limit")], "page"],
    ["an answer that is not a list", { not: "a list" }, "none"],
  ])("%s", async (_what, records, show) => {
    expect((await decideCrashScene(env(records).e)).show).toBe(show);
  });

  it("sends a benign exit home, and notes the interrupted turns", async () => {
    const busy: BlackboxScene = { at: NOW - 2 * MIN, busy: ["t"] };
    for (const [detail, show] of [
      ["reason=Crashed exit=0xffffffff", "home"],
      ["exit=0x00000001", "home"],
      ["exit=0x00000001 reason=out_of_memory", "page"],
      ["exit=0x00000002", "page"],
    ] as const) {
      const d = await decideCrashScene(env([crash(NOW - 2 * MIN, "render_exited", detail)], busy).e);
      expect(d.show, detail).toBe(show);
      expect(takeCrashNotice(), detail).toBe(show === "home" ? "killed" : null);
    }
    expect(isBenignExit("memory_limit", "exit=0xffffffff")).toBe(false);
  });

  it("shows nothing for a phone crash in the background without running turns, a notice with them", async () => {
    const hidden: BlackboxScene = { at: NOW - MIN - 1000, visible: false };
    const quiet = await decideCrashScene(env([crash(NOW - MIN, "render_killed")], hidden, { phone: true }).e);
    expect(quiet).toEqual({ show: "none", scene: null, interrupted: false });
    const busy = await decideCrashScene(env([crash(NOW - MIN, "content_terminated")], { ...hidden, busy: ["t"] }, { phone: true }).e);
    expect(busy.show).toBe("toast");
    expect(takeCrashNotice()).toBe("reclaimed");
    // A desktop shows the page for the same crash.
    expect((await decideCrashScene(env([crash(NOW - MIN, "render_killed")], hidden).e)).show).toBe("page");
  });

  it("keeps a scene only when it was taken shortly around the crash", async () => {
    const cases: Array<[number, boolean]> = [[NOW - MIN + 5000, true], [NOW - MIN + 5001, false], [NOW - MIN - 10 * MIN + 1, true], [NOW - MIN - 10 * MIN, false]];
    for (const [at, kept] of cases) {
      const d = await decideCrashScene(env([crash(NOW - MIN)], { at, route: "/x" }).e);
      expect(d.scene?.previous !== undefined, String(at - NOW)).toBe(kept);
    }
    const unreadable = await decideCrashScene(env([crash(NOW - MIN)], "{not json").e);
    expect(unreadable.scene?.previous).toBeUndefined();
  });

  it("counts distinct crash times of the last hour across starts", async () => {
    const storage = memory({ [HISTORY_KEY]: JSON.stringify([NOW - 50 * MIN, NOW - 70 * MIN, NOW - 5 * MIN]) });
    const d = await decideCrashScene(env([crash(NOW - 5 * MIN), crash(NOW - MIN)], null, { storage }).e);
    expect(d.scene?.recentCount).toBe(3);
    expect(JSON.parse(storage.data[HISTORY_KEY])).toEqual([NOW - 50 * MIN, NOW - 5 * MIN, NOW - MIN]);
    expect(crashSceneText(d.scene!)).toContain("Frequency: 3 times in the last hour");
  });

  it("gives up on a crash source that does not answer within 1.5 s", async () => {
    const started = Date.now();
    const d = await decideCrashScene(env([], null, { take: () => new Promise(() => {}) }).e);
    expect(d.show).toBe("none");
    expect(Date.now() - started).toBeLessThan(3000);
    expect((await decideCrashScene(env([], null, { take: () => Promise.reject(new Error("x")) }).e)).show).toBe("none");
  });

  it("turns a stored boot failure from before this page into a boot page, read once", async () => {
    const webStorage = memory({ [BOOT_FAILURE_KEY]: JSON.stringify({ at: NOW - 3 * MIN, errors: Array.from({ length: 12 }, (_, i) => `e${i}`) }) });
    const d = await decideCrashScene(env([], null, { webStorage }).e);
    expect(d.show).toBe("page");
    expect(d.scene).toMatchObject({ kind: "boot_failed", atMs: NOW - 3 * MIN });
    expect(d.scene!.bootErrors).toHaveLength(10);
    expect(webStorage.data[BOOT_FAILURE_KEY]).toBeUndefined();
    expect(crashSceneText(d.scene!)).toContain("Type: Startup failed (boot_failed)");
    // Too old, or written after this page started: ignored (but still removed).
    for (const at of [NOW - 31 * MIN, NOW]) {
      const ws = memory({ [BOOT_FAILURE_KEY]: JSON.stringify({ at, errors: ["x"] }) });
      expect((await decideCrashScene(env([], null, { webStorage: ws }).e)).show).toBe("none");
      expect(ws.data[BOOT_FAILURE_KEY]).toBeUndefined();
    }
    // A crash page already shown wins over it.
    const both = memory({ [BOOT_FAILURE_KEY]: JSON.stringify({ at: NOW - 3 * MIN, errors: ["x"] }) });
    expect((await decideCrashScene(env([crash(NOW - MIN)], null, { webStorage: both }).e)).scene?.kind).toBe("render_exited");
  });
});

describe("the stored last scene", () => {
  it("is offered for 7 days until it was reported", () => {
    const storage = memory({ [LAST_SCENE_KEY]: JSON.stringify({ atMs: NOW - 6 * 24 * 60 * MIN, kind: "render_exited", recentCount: 1 }) });
    expect(lastCrashScene(storage, NOW)?.kind).toBe("render_exited");
    expect(lastCrashScene(storage, NOW + 2 * 24 * 60 * MIN)).toBeNull();
    markCrashReported(storage, NOW - 6 * 24 * 60 * MIN);
    expect(lastCrashScene(storage, NOW)).toBeNull();
  });
});

describe("crashSceneText", () => {
  const previous: BlackboxScene = {
    at: NOW - 5000,
    startedAt: NOW - 90 * MIN,
    appVersion: "1.5.1",
    device: "linux",
    route: "/chat/abc",
    busy: ["t1", "t2", "t3", "t4", "t5"],
    domNodes: 4321,
    memory: { usedMB: 120, limitMB: 4096 },
    env: { theme: "system", layout: "workbench", dark: true, glass: false, viewport: "1280x860@1", online: false },
    errors: [{ at: "11:59:00", source: "UI", message: "x".repeat(600) }],
    lastInputAt: NOW - 65000,
    trail: [],
  };
  const scene: CrashScene = { atMs: NOW, kind: "render_exited", detail: "reason=Crashed model=XPS ram=16G thermal=nominal lowpower=on", beatAgoMs: 25000, recentCount: 1, previous };

  it("writes one line per fact", () => {
    const text = crashSceneText(scene);
    const lines = text.split("\n");
    expect(lines[0]).toBe("[Crash scene]");
    expect(lines[1]).toMatch(/^Time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d · UI had been up for 1.5 h$/);
    expect(lines).toContain("Type: The UI process crashed (render_exited · reason=Crashed)");
    expect(lines).toContain("Last heartbeat: 25 s before the crash (the UI was already frozen)");
    expect(lines).toContain("Last input: 1 min before the crash");
    expect(lines).toContain("Page: /chat/abc");
    expect(lines).toContain("Running tasks: t1, t2, t3 and 2 more");
    expect(lines).toContain("Memory: 120 / 4096 MB, 4321 DOM nodes");
    expect(lines).toContain("Version: 1.5.1");
    expect(lines).toContain("Device: model=XPS ram=16G linux lowpower=on");
    expect(lines).toContain("Environment: system, workbench, dark, glass off, 1280x860@1, offline");
    expect(lines).toContain("Recent errors:");
    expect(lines.find((l) => l.startsWith("  [11:59:00] UI: "))!.length).toBe(400 + 2);
    expect(text).not.toContain("Frequency");
  });

  it("names the memory kinds and writes a calm heartbeat without the frozen note", () => {
    const text = crashSceneText({ atMs: NOW, kind: "memory_limit", beatAgoMs: 4000, recentCount: 1 });
    expect(text).toContain("Type: The UI process ran out of memory (memory_limit)");
    expect(text).toContain("Last heartbeat: 4 s before the crash");
    expect(text).not.toContain("frozen");
  });

  it("drops the oldest trail lines to stay within 2400 characters", () => {
    const trail = Array.from({ length: 200 }, (_, i) => ({ at: NOW - (200 - i) * 1000, event: `route /page/${i}` }));
    const text = crashSceneText({ ...scene, previous: { ...previous, trail } });
    expect(text.length).toBeLessThanOrEqual(2400);
    expect(text).toContain("Trail:");
    expect(text).toContain("route /page/199");
    expect(text).not.toContain("route /page/0\n");
    const tiny = crashSceneText(scene, 100);
    expect(tiny.length).toBe(100);
    expect(tiny.endsWith("…")).toBe(true);
  });
});
