// The backend's client configuration: normalising its answer, the cache, refreshes that only
// announce real changes, the refresh interval, and which groups the picker may show.
import { describe, expect, it } from "vitest";
import type { StringStorage } from "../platform/ui_storage";
import { defaultServerConfig, filterGroups, groupAllowed, normaliseServerConfig, SERVER_CONFIG_KEY, ServerConfigStore, type ServerConfig } from "./server_config";

function memoryStorage(initial: Record<string, string> = {}): StringStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => data[k] ?? null,
    setItem: (k, v) => void (data[k] = v),
    removeItem: (k) => void delete data[k],
    clear: () => Object.keys(data).forEach((k) => delete data[k]),
    keys: () => Object.keys(data),
  };
}

const answer = {
  allowed_groups: ["b", "a"],
  default_group: "a",
  default_model: "m-a",
  telemetry: { sample_rate: 0.5, disabled_events: ["x"] },
  gateways: { enabled: true },
};

describe("normalising the backend's answer", () => {
  it.each([
    ["a full answer", answer, { allowedGroups: ["b", "a"], defaultGroup: "a", defaultModel: "m-a", telemetry: { enabled: true, sampleRate: 0.5, disabledEvents: ["x"], flushIntervalS: 30 }, gatewaysEnabled: true }],
    ["nothing", null, defaultServerConfig()],
    ["wrong types fall back", { allowed_groups: "a", telemetry: 3, gateways: { enabled: "yes" } }, defaultServerConfig()],
  ])("%s", (_name, raw, expected) => expect(normaliseServerConfig(raw)).toEqual(expected));
});

describe("the configuration store", () => {
  const make = (storage: StringStorage, fetch: () => Promise<unknown>) => {
    let clock = 1000;
    const store = new ServerConfigStore(() => storage, fetch, () => clock);
    return { store, tick: (ms: number) => (clock += ms) };
  };

  it("reads the cache over the defaults at start", () => {
    const storage = memoryStorage({ [SERVER_CONFIG_KEY]: JSON.stringify({ defaultModel: "cached" }) });
    const { store } = make(storage, async () => answer);
    expect(store.loadCached()).toEqual({ ...defaultServerConfig(), defaultModel: "cached" });
  });

  it("announces and stores only a changed configuration, and keeps it when a fetch fails", async () => {
    const storage = memoryStorage();
    let next: () => Promise<unknown> = async () => answer;
    const { store } = make(storage, () => next());
    const heard: ServerConfig[] = [];
    store.subscribe((c) => heard.push(c));
    await store.refresh();
    await store.refresh();
    expect(heard).toHaveLength(1);
    expect(store.getVersion()).toBe(1);
    expect(JSON.parse(storage.data[SERVER_CONFIG_KEY]!)).toEqual(store.get());
    next = () => Promise.reject(new Error("offline"));
    await store.refresh();
    expect(store.get().defaultModel).toBe("m-a");
  });

  it("refreshes only when due, and answers whether it changed", async () => {
    let model = "m-a";
    const { store, tick } = make(memoryStorage(), async () => ({ ...answer, default_model: model }));
    expect(await store.refreshIfDue(60_000)).toBe(true);
    model = "m-b";
    tick(30_000);
    expect(await store.refreshIfDue(60_000)).toBe(false);
    tick(30_000);
    expect(await store.refreshIfDue(60_000)).toBe(true);
    expect(store.get().defaultModel).toBe("m-b");
  });
});

describe("groups", () => {
  const groups = [{ code: "a" }, { code: "b" }, { code: "c" }, { code: "gw:home" }];
  it("keeps allowed groups in their order, then gateway groups", () => {
    const config = { ...defaultServerConfig(), allowedGroups: ["b", "a", "b"] };
    expect(filterGroups(groups, config).map((g) => g.code)).toEqual(["b", "a", "gw:home"]);
    expect(filterGroups(groups, defaultServerConfig()).map((g) => g.code)).toEqual(["a", "b", "c", "gw:home"]);
  });
  it.each([
    ["a listed group", "a", { allowedGroups: ["a"] }, true],
    ["an unlisted group", "c", { allowedGroups: ["a"] }, false],
    ["any group without a list", "c", {}, true],
    ["a gateway while gateways are off", "gw:home", {}, false],
    ["a gateway while gateways are on", "gw:home", { gatewaysEnabled: true }, true],
    ["an unknown gateway", "gw:gone", { gatewaysEnabled: true }, false],
  ])("%s", (_name, code, over, expected) => {
    expect(groupAllowed(code, { ...defaultServerConfig(), ...over }, (c) => c === "gw:home")).toBe(expected);
  });
});
