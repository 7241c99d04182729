// The interface's tray records against the real native commands (vekctl): every model the
// interface builds and its labels decode there, and the notification commands answer.
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../../test_support/native_runner";
import { buildTrayModel, trayLabels, type TrayInputs } from "./tray_model";
import { emptyTrayInputs } from "./tray_sources";

let native: NativeRunner | null = null;

beforeAll(async () => {
  await initI18n();
  native = await startNativeRunner();
}, 60_000);
afterAll(() => native?.stop());

const busy: TrayInputs = {
  ...emptyTrayInputs(),
  runningSessions: 2,
  unread: 3,
  needsConfirmation: true,
  tasks: { loaded: true, controllingDevice: null, items: [{ status: "active", nextFireAt: Date.now() + 60_000 }] },
  remote: { signedIn: true, enabled: true, paused: false, socket: "ready", lastError: null },
  update: { channel: "stable", stage: "downloading", downloaded: 1, total: 4 },
  boards: {
    active: true,
    workspaces: [[{
      key: "w::/p::b", title: "Build", status: "warn", statusLabel: "slow",
      actions: [{ id: "go", title: "Go", kind: "command" }], headerActionIds: ["go"], glanceActionIds: [], runningActionIds: [], canRun: true,
    }, {
      key: "w::/p::c", title: "Deploy", status: "ok", statusLabel: "ok",
      actions: [], headerActionIds: [], glanceActionIds: [], runningActionIds: [], canRun: true,
    }]],
  },
};

describe.skipIf(!existsSync(VEKCTL))("tray records on the native side", () => {
  it("the labels and every model decode", async () => {
    if (!native) throw new Error("vekctl did not start");
    expect(await native.invoke("tray_set_labels", { labels: trayLabels() })).toBeNull();
    for (const input of [emptyTrayInputs(), busy]) {
      expect(await native.invoke("tray_sync", { model: buildTrayModel(input, Date.now()) })).toBeNull();
    }
    // A record the native side does not accept is refused with the decoder's words.
    await expect(native.invoke("tray_sync", { model: { tooltip: "x" } })).rejects.toThrow("missing field `runs`");
  });

  it("notification permission needs no question", async () => {
    if (!native) throw new Error("vekctl did not start");
    expect(await native.invoke("notify_permission")).toBe("granted");
    expect(await native.invoke("notify_native_available")).toBe(true);
  });
});
