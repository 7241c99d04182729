// The sign-in store's duties against the fake backend (--sign-in): refreshes that keep unchanged
// parts, partial account answers, settings changes, unauthorised answers, the sign-in
// description and device tokens dropped on every change of account.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiClient } from "../api/client";
import { initI18n } from "../i18n";
import { AuthStore, type AuthStoreOptions } from "./auth_store";
import { loginDescription } from "./index";
import { memorySecrets, SecretStore } from "./secrets";
import { AuthService, REFRESH_TOKEN_KEY, type Account } from "./service";
import { closedBase, fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";

const S = contract.signIn;
const DESCRIBE = { client: "Vek Agent", device_name: "user's Linux", platform: "linux", app_version: "1.5.1" };

let server: FakeBackend;
let base = "";

beforeAll(async () => {
  await initI18n();
  server = await startFakeBackend({ signIn: true });
  base = server.base;
});

afterAll(() => {
  server?.stop();
});

const client = () => new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => base, language: () => "en-US" });
const ok = (data: unknown) => ({ code: 0, msg: "", data });

async function queueAnswers(method: string, path: string, answers: Array<{ status?: number; answer: unknown }>): Promise<void> {
  await fetch(base + contract.answerQueue.path, { method: "POST", body: JSON.stringify({ method, path, answers }) });
}

async function seen(): Promise<Array<{ path: string; body: string }>> {
  return (await fetch(base + contract.requestLog.path)).json();
}

const count = async (path: string) => (await seen()).filter((r) => r.path === path).length;

let secrets: SecretStore;
let drops: boolean[];
let saved: Array<Account | null>;
let clock: number;

function makeStore(extra: AuthStoreOptions = {}): AuthStore {
  return new AuthStore(new AuthService(client(), secrets), {
    timers: { set: () => 1, clear: () => {} },
    dropDeviceTokens: (revoke) => void drops.push(revoke),
    saveUser: (u) => void saved.push(u),
    describe: () => DESCRIBE,
    now: () => clock,
    ...extra,
  });
}

async function signedInStore(extra: AuthStoreOptions = {}): Promise<AuthStore> {
  const store = makeStore(extra);
  await store.login(S.email, S.password);
  await store.describeLogin();
  await fetch(base + contract.requestLog.path, { method: "DELETE" });
  return store;
}

beforeEach(async () => {
  await fetch(base + "/user/logout", { method: "POST", body: "{}" });
  await fetch(base + contract.answerQueue.path, { method: "DELETE" });
  await fetch(base + contract.requestLog.path, { method: "DELETE" });
  secrets = new SecretStore(memorySecrets());
  drops = [];
  saved = [];
  clock = 1_000_000;
});

describe("device tokens follow the account", () => {
  it("sign-in drops them without revoking, sign-out revokes", async () => {
    const store = makeStore();
    await store.login(S.email, S.password);
    await store.logout();
    expect(drops).toEqual([false, true]);
    expect(saved.at(-1)).toBeNull();
  });

  it("a failed re-authentication drops them and signs out; a good one keeps the session", async () => {
    const store = await signedInStore();
    await secrets.set(REFRESH_TOKEN_KEY, JSON.stringify({ email: S.email, token: S.refreshToken }));
    await fetch(base + "/user/logout", { method: "POST", body: "{}" });
    expect(await store.onUnauthorized()).toBe(true);
    expect(store.status).toBe("authenticated");
    expect(drops).toEqual([false]);
    await fetch(base + "/user/logout", { method: "POST", body: "{}" });
    await secrets.delete(REFRESH_TOKEN_KEY);
    expect(await store.onUnauthorized()).toBe(false);
    expect(store.store.get()).toEqual({ status: "anonymous", user: null });
    expect(drops).toEqual([false, false]);
  });

  it("a re-authentication that cannot reach the backend keeps the session and retries", async () => {
    let at = base;
    const retries: number[] = [];
    const store = new AuthStore(new AuthService(new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => at, language: () => "en-US" }), secrets), {
      timers: { set: (_, ms) => retries.push(ms), clear: () => {} },
      dropDeviceTokens: (revoke) => void drops.push(revoke),
    });
    await store.login(S.email, S.password);
    at = await closedBase();
    expect(await store.onUnauthorized()).toBe(false);
    expect(store.store.get()).toMatchObject({ status: "authenticated", user: { id: 7 } });
    expect(drops).toEqual([false]);
    expect(retries).toEqual([30_000]);
  });

  it("unauthorised answers arriving together share one start-up", async () => {
    const store = await signedInStore();
    await Promise.all([store.onUnauthorized(), store.onUnauthorized(), store.onUnauthorized()]);
    expect(await count("/user/info")).toBe(1);
  });
});

describe("sign-in start", () => {
  it("tells its listeners before the answer of every interactive sign-in, failed ones too, and not of a re-authentication", async () => {
    const store = makeStore();
    const heard: string[] = [];
    store.onSignInStart(() => void heard.push(store.status));
    store.onSignInStart(() => {
      throw new Error("a broken listener");
    });
    const stop = store.onSignInStart(() => void heard.push("stopped"));
    stop();
    await expect(store.login(S.email, "not the password")).rejects.toThrow();
    expect(heard).toEqual(["booting"]);
    await store.login(S.email, S.password);
    expect(heard).toEqual(["booting", "booting"]);
    expect(store.status).toBe("authenticated");
    await secrets.set(REFRESH_TOKEN_KEY, JSON.stringify({ email: S.email, token: S.refreshToken }));
    await fetch(base + "/user/logout", { method: "POST", body: "{}" });
    expect(await store.onUnauthorized()).toBe(true);
    expect(heard).toHaveLength(2);
  });
});

describe("sign-in description", () => {
  it("is sent after a sign-in and after a start-up, once at a time", async () => {
    const store = makeStore();
    await store.login(S.email, S.password);
    await Promise.all([store.describeLogin(), store.describeLogin()]);
    const described = (await seen()).filter((r) => r.path === "/user/logins/describe");
    expect(described).toHaveLength(1);
    expect(JSON.parse(described[0].body)).toEqual(DESCRIBE);
    const restarted = makeStore();
    await restarted.bootstrap();
    await restarted.describeLogin();
    expect(await count("/user/logins/describe")).toBe(2);
  });

  it.each([
    ["", "linux", "ann@example.test", "1.5.1", { device_name: "ann's Linux", app_version: "1.5.1" }],
    ["  Work  box ", "linux", null, "web", { device_name: "Work box", app_version: "" }],
    ["", "macos", null, "unknown", { device_name: "My Mac", app_version: "" }],
  ])("describes %j on %s for %s at version %s", (custom, os, email, version, expected) => {
    expect(loginDescription(custom, os, email, version)).toEqual({ client: "Vek Agent", platform: os, ...expected });
  });

  it("a failing description changes nothing", async () => {
    await queueAnswers("POST", "/user/logins/describe", [{ status: 500, answer: { code: -1, msg: "", data: null } }]);
    const store = makeStore();
    await store.login(S.email, S.password);
    await store.describeLogin();
    expect(store.status).toBe("authenticated");
  });
});

describe("refresh", () => {
  it("skips within the maximum age, else fetches once for callers at the same time", async () => {
    const store = await signedInStore();
    await store.refresh(60_000);
    expect(await count("/user/info")).toBe(0);
    clock += 60_000;
    await Promise.all([store.refresh(60_000), store.refresh(60_000), store.refresh()]);
    expect(await count("/user/info")).toBe(1);
  });

  it("keeps the old objects of unchanged parts and takes changed ones", async () => {
    const store = await signedInStore();
    const models = [{ model: "m-a" }];
    const first = { ...S.user, models, settings: { theme: "x" }, credits: 1 };
    await queueAnswers("GET", "/user/info", [{ answer: ok(first) }, { answer: ok({ ...first, models: [{ model: "m-a" }], credits: 2 }) }]);
    await store.refresh();
    const before = store.user!;
    await store.refresh();
    const after = store.user!;
    expect(after.credits).toBe(2);
    expect(after.models).toBe(before.models);
    expect(after.settings).toBe(before.settings);
    expect(saved.at(-1)).toBe(after);
  });

  it("failures keep the account; a refresh overtaken by a sign-out does not sign back in", async () => {
    const store = await signedInStore();
    const shown = store.user;
    await queueAnswers("GET", "/user/info", [{ status: 502, answer: "down" }]);
    await store.refresh();
    expect(store.user).toBe(shown);
    const refreshing = store.refresh();
    await store.logout();
    await refreshing;
    expect(store.store.get()).toEqual({ status: "anonymous", user: null });
  });
});

describe("refreshAccount", () => {
  it("a partial answer keeps the catalogue of the current account", async () => {
    const store = await signedInStore();
    const full = { ...S.user, models: ["m1"], allModels: ["m1", "m2"], groupModels: ["m1"], groupPricing: { m1: 1 } };
    await queueAnswers("GET", "/user/info", [{ answer: ok(full) }]);
    await store.refresh();
    await queueAnswers("GET", "/vek-agent/info", [{ answer: ok({ ...S.user, credits: 9, models: [] }) }]);
    await store.refreshAccount();
    expect(store.user).toMatchObject({ credits: 9, models: ["m1"], allModels: ["m1", "m2"], groupModels: ["m1"], groupPricing: { m1: 1 } });
  });

  it("without the lighter endpoint the full answer replaces the account", async () => {
    const store = await signedInStore();
    await queueAnswers("GET", "/user/info", [{ answer: ok({ ...S.user, credits: 3 }) }]);
    await store.refreshAccount();
    expect(store.user).toMatchObject({ credits: 3 });
  });

  it("is skipped while a full refresh or another account refresh runs", async () => {
    const store = await signedInStore();
    const full = store.refresh();
    await store.refreshAccount();
    await full;
    const first = store.refreshAccount();
    await store.refreshAccount();
    await first;
    expect(await count("/user/info")).toBe(2);
    expect(await count("/vek-agent/info")).toBe(2);
  });

  it("does nothing while signed out", async () => {
    const store = makeStore();
    await store.bootstrap();
    await fetch(base + contract.requestLog.path, { method: "DELETE" });
    await store.refreshAccount();
    expect(await seen()).toEqual([]);
  });
});

describe("updateSettings", () => {
  it("changes the account at once, keeps the selection here and sends the rest", async () => {
    const selections: Array<Record<string, unknown>> = [];
    const store = await signedInStore({ saveSelection: (_, s) => void selections.push(s) });
    const pending = store.updateSettings({ model: "m-b", groupCode: "pro", reasoning: "high" });
    expect(store.user!.settings).toMatchObject({ model: "m-b", groupCode: "pro", reasoning: "high" });
    await pending;
    expect(selections).toEqual([{ model: "m-b", groupCode: "pro" }]);
    const sent = (await seen()).filter((r) => r.path === "/user/settings/update");
    expect(sent.map((r) => JSON.parse(r.body))).toEqual([{ reasoning: "high" }]);
    await store.updateSettings({ model: "m-c" });
    expect(await count("/user/settings/update")).toBe(1);
  });
});

describe("after sign-in", () => {
  it("sets the cache owner and the current group's multiplier", async () => {
    const owners: unknown[] = [];
    const store = makeStore({ setUserId: (id) => void owners.push(id), groupMultiplier: () => 1.5 });
    await store.login(S.email, S.password);
    expect(store.user).toMatchObject({ id: 7, pricing_config: { group_multiplier: 1.5 } });
    await store.logout();
    expect(owners).toEqual([7, null]);
  });
});
