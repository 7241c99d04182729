// The model selection kept per user in "ui.json" through the real store plugin, its
// application to an account, and a group switch against the fake backend.
import { readFileSync } from "node:fs";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { backend } from "../../api/backend";
import { ApiClient } from "../../api/client";
import { AuthStore } from "../../auth/auth_store";
import { memorySecrets, SecretStore } from "../../auth/secrets";
import { AuthService, type Account } from "../../auth/service";
import { initI18n } from "../../i18n";
import { createNativeAdapter } from "../../platform/adapter";
import { DocumentStorage, UI_DOCUMENT } from "../../platform/ui_storage";
import { fakeContract as contract, startFakeBackend, type FakeBackend } from "../../test_support/fake_backend";
import { findDataFile, HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import {
  applyStoredSelection,
  SELECTION_KEY,
  SELECTION_UID_KEY,
  StoredSelections,
  switchGroup,
  type GroupPolicy,
  type ModelGroup,
  type ModelSelection,
  type SelectionProvider,
} from "./index";

beforeAll(async () => {
  await initI18n();
});

// One provider holding fixed selections: what remote control installs in place of storage.
const provider = (byUser: Record<string, ModelSelection>): SelectionProvider => ({
  read: (uid) => byUser[String(uid)] ?? null,
  save: () => {},
});

describe("applying the stored selection to an account", () => {
  const account = {
    id: 7,
    group: "default",
    models: [
      { model: "text-embedding-3-small", type: "times" },
      { model: "gpt-4o", type: "times" },
    ],
    settings: { theme: "dark", groupModelHistory: { old: "x" }, modelParams: { temperature: 1 } },
  };
  it.each([
    ["the stored group and model", { groupCode: "vip", model: "claude" }, {}, { groupCode: "vip", model: "claude" }],
    ["the configured default for a group no longer allowed", { groupCode: "vip", model: "m" }, { allowedGroups: ["a", "b"], defaultGroup: "b" }, { groupCode: "b", model: "m" }],
    ["the first allowed group when the default is not allowed", { groupCode: "vip" }, { allowedGroups: ["a"], defaultGroup: "z" }, { groupCode: "a", model: "gpt-4o" }],
    ["the account's own group and its first chat model without a selection", null, {}, { groupCode: "default", model: "gpt-4o" }],
    ["the configured default model without a stored one", null, { defaultModel: "cfg" }, { groupCode: "default", model: "cfg" }],
    ["a gateway group", { groupCode: "gw:home", model: "llama" }, { allowedGroups: ["a"] }, { groupCode: "gw:home", model: "llama" }],
    ["no gateway group when gateways are off", { groupCode: "gw:home" }, { allowedGroups: ["a"], gatewaysEnabled: false }, { groupCode: "a" }],
  ] as Array<[string, ModelSelection | null, GroupPolicy, Record<string, string>]>)("%s", (_case, stored, policy, expected) => {
    const applied = applyStoredSelection(account, policy, ["default"], provider(stored ? { 7: stored } : {}));
    expect(applied.settings).toMatchObject({ theme: "dark", ...expected });
  });

  it("takes the stored history and parameters, else the account's own", () => {
    const stored = { groupModelHistory: { a: "m" }, modelParams: { effort: "high" } };
    expect(applyStoredSelection(account, {}, [], provider({ 7: stored })).settings).toMatchObject(stored);
    expect(applyStoredSelection(account, {}, [], provider({})).settings).toMatchObject({
      groupModelHistory: { old: "x" },
      modelParams: { temperature: 1 },
    });
  });
});

describe.skipIf(!HAVE_VEKCTL)("selections in ui.json", () => {
  const runners: Vekctl[] = [];
  const open = async (home?: string) => {
    const r = startVekctl(home);
    runners.push(r);
    const doc = await createNativeAdapter(r.invoke).kv.load(UI_DOCUMENT, { autoSave: false });
    const initial: Record<string, string> = {};
    for (const [k, v] of await doc.entries()) if (typeof v === "string") initial[k] = v;
    const storage = new DocumentStorage(doc, initial);
    return { r, storage, selections: new StoredSelections(() => storage) };
  };
  const onDisk = (home: string) => {
    const path = findDataFile(home, UI_DOCUMENT);
    return path ? JSON.parse(readFileSync(path, "utf8")) : {};
  };

  afterEach(async () => {
    for (const r of runners.splice(0)) {
      await r.stop();
      removeHome(r.home);
    }
  });

  type Step = [uid: number | string, patch: Record<string, unknown>];
  it.each([
    ["two users keep their own", [[7, { model: "a", groupCode: "g" }], [9, { model: "b" }]], { 7: { model: "a", groupCode: "g" }, 9: { model: "b" } }, "9"],
    ["a later save merges", [[7, { model: "a" }], [7, { groupModelHistory: { g: "a" }, modelParams: { effort: "low" } }]], { 7: { model: "a", groupModelHistory: { g: "a" }, modelParams: { effort: "low" } } }, "7"],
    ["an id given as text is the same user", [[7, { model: "a" }], ["7", { model: "b" }]], { 7: { model: "b" } }, "7"],
    ["ids that are not positive numbers keep nothing", [[0, { model: "a" }], [-3, { model: "b" }], ["x", { model: "c" }]], null, null],
    ["fields of the wrong type and others are dropped", [[5, { model: 3, groupCode: "g", token: "secret", groupModelHistory: { a: 1, b: "m" } }]], { 5: { groupCode: "g", groupModelHistory: { b: "m" } } }, "5"],
  ] as Array<[string, Step[], Record<string, ModelSelection> | null, string | null]>)("%s", async (_case, steps, expected, lastUid) => {
    const first = await open();
    for (const [uid, patch] of steps) first.selections.save(uid, patch as ModelSelection);
    await first.storage.flush();
    const file = onDisk(first.r.home);
    expect(file[SELECTION_KEY] === undefined ? null : JSON.parse(file[SELECTION_KEY])).toEqual(expected);
    expect(file[SELECTION_UID_KEY] ?? null).toBe(lastUid);
    await first.r.stop();

    const next = await open(first.r.home);
    for (const [uid, selection] of Object.entries(expected ?? {})) expect(next.selections.read(uid)).toEqual(selection);
    expect(next.selections.lastUser()).toBe(lastUid === null ? null : Number(lastUid));
  });

  describe("switching groups against the fake backend", () => {
    let server: FakeBackend;
    beforeAll(async () => {
      server = await startFakeBackend();
    });
    afterAll(() => server?.stop());

    const groups: ModelGroup[] = [
      { code: "default", models: ["gpt-4o", "claude"] },
      { code: "vip", models: ["claude", "o3"] },
      { code: "all", models: ["*"] },
    ];
    const catalogue = [
      { model: "gpt-4o", type: "times" },
      { model: "claude", type: "times" },
      { model: "o3", type: "times" },
    ];
    const start: Account = { id: 7, group: "default", models: catalogue, allModels: ["gpt-4o", "claude", "o3"], settings: { model: "gpt-4o", groupCode: "default", recentModels: ["claude"] } };

    async function queueAccount(group: string, extra: Record<string, unknown> = {}) {
      const data = { id: 7, group, models: catalogue, allModels: ["gpt-4o", "claude", "o3"], settings: { model: "server-side" }, ...extra };
      await fetch(server.base + contract.answerQueue.path, {
        method: "POST",
        body: JSON.stringify({ method: "GET", path: "/user/info", answers: [{ status: 200, answer: { code: 0, msg: "", data, sn: "q" } }] }),
      });
    }
    const seen = async () => (await (await fetch(server.base + contract.requestLog.path)).json()) as Array<{ method: string; path: string; query: Record<string, string>; body: string }>;

    it("lands on the preferred, remembered or first model, stores it per user and fetches the group's account", async () => {
      await fetch(server.base + contract.requestLog.path, { method: "DELETE" });
      const { storage, selections, r } = await open();
      const client = new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => server.base, language: () => "en-US" });
      const auth = new AuthStore(new AuthService(client, new SecretStore(memorySecrets())), {
        saveSelection: (user, selection) => selections.save(user.id!, selection),
      });
      auth.store.set({ status: "authenticated", user: start });
      let invalidated = 0;
      const deps = {
        auth,
        groups: () => groups,
        fetchAccount: (g: string) => backend(client).userInfo(g) as Promise<Account>,
        invalidateAccount: () => void invalidated++,
      };

      await queueAccount("vip", { fresh: 1 });
      await switchGroup(deps, "vip");
      expect(auth.user).toMatchObject({ fresh: 1, settings: { model: "claude", groupCode: "vip", groupModelHistory: { default: "gpt-4o", vip: "claude" } } });

      await queueAccount("all");
      await switchGroup(deps, "all", "o3");
      expect(auth.user!.settings).toMatchObject({ model: "o3", groupCode: "all" });

      // Back to a group restores the model last used there.
      await queueAccount("vip");
      await switchGroup(deps, "vip");
      expect(auth.user!.settings).toMatchObject({ model: "claude", groupCode: "vip", groupModelHistory: { default: "gpt-4o", vip: "claude", all: "o3" } });

      // The current group again changes nothing and asks nothing.
      await switchGroup(deps, "vip");
      expect(invalidated).toBe(3);

      const requests = await seen();
      const updates = requests.filter((q) => q.path === "/user/settings/update").map((q) => JSON.parse(q.body));
      // Only the recent models go to the backend; the selection stays on this device.
      expect(updates).toEqual([{ recentModels: ["claude"] }, { recentModels: ["o3", "claude"] }, { recentModels: ["claude", "o3"] }]);
      expect(requests.filter((q) => q.path === "/user/info").map((q) => q.query.group)).toEqual(["vip", "all", "vip"]);
      expect(selections.read(7)).toEqual({ model: "claude", groupCode: "vip", groupModelHistory: { default: "gpt-4o", vip: "claude", all: "o3" } });
      await storage.flush();
      expect(JSON.parse(onDisk(r.home)[SELECTION_KEY])["7"].groupCode).toBe("vip");
    });

    it("lays the user's stored selection over every fresh account of the sign-in store", async () => {
      const { selections } = await open();
      selections.save(7, { model: "o3", groupCode: "vip", modelParams: { effort: "high" } });
      selections.save(9, { model: "other-user" });
      const client = new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => server.base, language: () => "en-US" });
      const auth = new AuthStore(new AuthService(client, new SecretStore(memorySecrets())), {
        applySelection: (user) => applyStoredSelection(user, {}, [], selections),
      });
      auth.store.set({ status: "authenticated", user: { id: 7 } });
      await queueAccount("default");
      await auth.refresh();
      expect(auth.user!.settings).toEqual({ model: "o3", groupCode: "vip", modelParams: { effort: "high" } });
    });

    it("does not apply an account that arrives after the user switched again", async () => {
      const client = new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => server.base, language: () => "en-US" });
      const auth = new AuthStore(new AuthService(client, new SecretStore(memorySecrets())));
      auth.store.set({ status: "authenticated", user: start });
      let release: () => void = () => {};
      const gate = new Promise<void>((resolve) => (release = resolve));
      const slow = {
        auth,
        groups: () => groups,
        fetchAccount: async (g: string) => {
          const fresh = (await backend(client).userInfo(g)) as Account;
          await gate;
          return fresh;
        },
        invalidateAccount: () => {},
      };
      await queueAccount("vip", { stale: true });
      const first = switchGroup(slow, "vip");
      await new Promise((resolve) => setTimeout(resolve, 50));
      await auth.updateSettings({ groupCode: "all" });
      release();
      await first;
      expect(auth.user).not.toHaveProperty("stale");
      expect(auth.user!.settings).toMatchObject({ groupCode: "all" });
    });
  });
});
