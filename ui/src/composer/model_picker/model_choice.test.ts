// The picker's choices applied to a real sign-in store: the current group's model, recent list
// and history; favourites; effort per model; and the picker's groups from a catalogue.
import { describe, expect, it, beforeAll } from "vitest";
import { ApiClient } from "../../api/client";
import { AuthStore } from "../../auth/auth_store";
import { memorySecrets, SecretStore } from "../../auth/secrets";
import { AuthService, type Account } from "../../auth/service";
import { initI18n } from "../../i18n";
import { effortOf } from "./effort";
import { applyModelChoice, pickerGroupsFrom, setModelEffort, toggleFavoriteModel } from "./model_choice";

beforeAll(async () => {
  await initI18n();
});

// Settings that leave this device go to a closed loopback port and are dropped.
function signedIn(user: Account) {
  const client = new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => "http://127.0.0.1:9", language: () => "en-US" });
  const auth = new AuthStore(new AuthService(client, new SecretStore(memorySecrets())));
  auth.store.set({ status: "authenticated", user });
  return auth;
}

const catalogue = [
  { model: "gpt-4o", type: "times", vendor: "OpenAI" },
  { model: "claude", type: "times", desc: "Careful" },
  { model: "gpt-image-2", type: "times" },
];

describe("model choices", () => {
  it("stores a model of the current group with the recent list and the group's last model", async () => {
    const auth = signedIn({ id: 7, group: "default", models: catalogue, settings: { model: "gpt-4o", groupCode: "default", recentModels: ["gpt-4o"] } });
    const deps = { auth, groups: () => [], fetchAccount: async () => auth.user!, invalidateAccount: () => {} };
    await applyModelChoice(deps, "claude", "default");
    expect(auth.user!.settings).toMatchObject({ model: "claude", recentModels: ["claude", "gpt-4o"], groupModelHistory: { default: "claude" } });
  });

  it("toggles favourites and keeps effort per model", async () => {
    const auth = signedIn({ id: 7, settings: { model: "claude" } });
    await toggleFavoriteModel(auth, "claude");
    await toggleFavoriteModel(auth, "gpt-4o");
    await toggleFavoriteModel(auth, "claude");
    expect((auth.user!.settings as Record<string, unknown>).favoriteModels).toEqual(["gpt-4o"]);
    await setModelEffort(auth, "claude", "off");
    await setModelEffort(auth, "gpt-4o", "medium");
    const params = (auth.user!.settings as Record<string, unknown>).modelParams as Record<string, unknown>;
    expect(effortOf(params, "claude")).toBe("off");
    expect(params["gpt-4o"]).toEqual({ reasoningEffort: "" });
  });

  it("builds the picker's groups from the catalogue, badges for models that are not chat models", () => {
    const account = { id: 7, group: "default", models: catalogue, allModels: ["gpt-4o", "claude", "gpt-image-2"], settings: { groupCode: "default" } };
    const groups = pickerGroupsFrom(account, [
      { code: "default", name: "Default", models: ["*"] },
      { code: "empty", name: "Empty", models: [] },
    ]);
    expect(groups.map((g) => g.code)).toEqual(["default"]);
    const rows = Object.fromEntries(groups[0].models.map((m) => [m.model, m]));
    expect(rows["claude"]).toMatchObject({ groupCode: "default", groupName: "Default", description: "Careful" });
    expect(rows["gpt-image-2"].badge).toBe("Image");
    expect(rows["gpt-4o"].badge).toBeUndefined();
  });
});
