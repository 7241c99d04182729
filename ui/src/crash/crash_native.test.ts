// The black box, the crash records and the preview store through the real command table
// (vekctl): what the interface sends, what a crash leaves on disk, and the scene decided
// from what crash_scene_take hands back.
import { appendFileSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../test_support/vekctl";
import { decideCrashScene, type KeyValueStorage } from "./crash_scene";

function memory(): KeyValueStorage {
  const data: Record<string, string> = {};
  return { getItem: (k) => data[k] ?? null, setItem: (k, v) => void (data[k] = v), removeItem: (k) => void delete data[k] };
}

describe.skipIf(!HAVE_VEKCTL)("crash commands through vekctl", () => {
  let ctl: Vekctl;
  const logs = () => join(ctl.home, ".vek-agent", "logs");

  beforeAll(async () => {
    await initI18n();
    ctl = startVekctl();
  });
  afterAll(async () => {
    await ctl.stop();
    removeHome(ctl.home);
  });

  it("keeps the scene, hands over the records once, and the interface decides the crash page from them", async () => {
    const now = Date.now();
    const scene = { v: 1, at: now - 3000, startedAt: now - 600000, route: "/chat/c1", busy: ["t1"], visible: true };
    expect(await ctl.invoke("blackbox_put", { scene: JSON.stringify(scene) })).toBeNull();
    expect(JSON.parse(readFileSync(join(logs(), "blackbox-main.json"), "utf8"))).toEqual(scene);
    // Larger than 64 KiB: ignored.
    expect(await ctl.invoke("blackbox_put", { scene: "x".repeat(65537) })).toBeNull();
    expect(JSON.parse(readFileSync(join(logs(), "blackbox-main.json"), "utf8"))).toEqual(scene);

    mkdirSync(logs(), { recursive: true });
    appendFileSync(join(logs(), "webview-crashes.jsonl"), `${JSON.stringify({ atMs: now - 1000, webview: "main", kind: "render_exited", detail: "reason=Crashed", beatAgoMs: 2000 })}\nnot json\n`);
    const decision = await decideCrashScene({
      take: () => ctl.invoke("crash_scene_take"),
      storage: memory(),
      webStorage: memory(),
      now: () => now,
      pageStartedAt: now - 500,
    });
    expect(decision.show).toBe("page");
    expect(decision.interrupted).toBe(true);
    expect(decision.scene).toMatchObject({ kind: "render_exited", detail: "reason=Crashed", beatAgoMs: 2000, previous: { route: "/chat/c1" } });
    expect(existsSync(join(logs(), "webview-crashes.jsonl"))).toBe(false);
    const again = (await ctl.invoke("crash_scene_take")) as { records: unknown[]; blackbox: string };
    expect(again.records).toEqual([]);
    expect(JSON.parse(again.blackbox)).toEqual(scene);
  });

  it("stores, drops and refuses preview documents", async () => {
    expect(await ctl.invoke("preview_put", { id: "doc-1", html: "<p>x</p>" })).toBeNull();
    expect(await ctl.invoke("preview_drop", { id: "doc-1" })).toBeNull();
    expect(await ctl.invoke("preview_drop", { id: "never stored" })).toBeNull();
    await expect(ctl.invoke("preview_put", { id: "a/b", html: "" })).rejects.toThrow("INVALID_ARGUMENT: preview id must be 1-80 chars of [A-Za-z0-9_-]");
    await expect(ctl.invoke("preview_put", { id: "big", html: "x".repeat(2097153) })).rejects.toThrow("PAYLOAD_TOO_LARGE: preview document is 2097153 bytes, limit 2097152");
    await expect(ctl.invoke("preview_kit_bundle", { name: "core.js" })).rejects.toThrow("NOT_FOUND: no UI kit bundle named core.js");
  });
});
