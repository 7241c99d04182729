// The tray's actions as the application installs them: each one reaches the module that owns
// it (the update store against the real native side, the composer's drafts in interface
// storage); a handler that does nothing fails here. Stopping running sessions is proven in
// the real window (tests/e2e/test_tray_actions.py).
import { existsSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { composerDrafts } from "../../agent/chat/drafts";
import { initI18n } from "../../i18n";
import { createNativeAdapter, installPlatform } from "../../platform/adapter";
import { createStore } from "../../stores/store";
import { Updates } from "../../stores/updates";
import { startNativeRunner, VEKCTL, type NativeRunner } from "../../test_support/native_runner";
import { appTrayHandlers } from "./tray_host";
import type { TrayInputs } from "./tray_model";
import { emptyTrayInputs } from "./tray_sources";
import { TraySync } from "./tray_sync";

let runner: NativeRunner | null = null;

beforeAll(async () => {
  await initI18n();
  runner = await startNativeRunner();
  if (runner) installPlatform(createNativeAdapter(runner.invoke));
}, 60_000);
afterAll(() => runner?.stop());

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 10));
}

function traySync(update: Updates) {
  const went: Array<[string, Record<string, string> | undefined]> = [];
  const native: string[] = [];
  const sync = new TraySync({
    native: async (command) => {
      native.push(command);
      return null;
    },
    listen: () => () => {},
    navigate: (path, search) => went.push([path, search]),
    toast: () => {},
    inputs: createStore<TrayInputs>(emptyTrayInputs()),
    signals: [],
    handlers: appTrayHandlers(update),
    toggleRemote: () => {},
    updateStage: () => update.store.get().stage,
  });
  return { sync, went, native };
}

describe.skipIf(!existsSync(VEKCTL))("the tray's installed actions", () => {
  it("the update entry opens About and runs a real check there", async () => {
    const update = new Updates();
    const { sync, went, native } = traySync(update);
    await sync.act("update");
    expect(native).toContain("tray_show_window");
    expect(went).toEqual([["/settings", { tab: "about" }]]);
    // This build has no updater: the check ran and ended with the native side's refusal.
    await until(() => update.store.get().stage === "error");
    expect(update.store.get().stage).toBe("error");
    expect(String(update.store.get().error)).toContain("plugin:updater|check");
  });

  it("the new-chat entry forgets the new chat's draft and opens a new chat", async () => {
    const drafts = composerDrafts();
    drafts.setNewChatId("draft-tray");
    drafts.save("draft-tray", "half a thought");
    const { sync, went } = traySync(new Updates());
    await sync.act("new-chat");
    expect(drafts.get("draft-tray")).toBeNull();
    expect(drafts.newChatId()).toBeUndefined();
    expect(went).toEqual([["/chat/new", undefined]]);
  });
});
