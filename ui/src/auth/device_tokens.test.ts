// Device tokens against the fake backend started here (--sign-in): cache life, joined issues,
// retries of network failures, the rate-limit block, gateway groups, re-authentication after
// an unauthorised answer, revoking, and the sign-in store's duties around them.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiClient } from "../api/client";
import { ApiError } from "../api/errors";
import { initI18n } from "../i18n";
import { NativeError } from "../platform/bridge";
import { AuthStore } from "./auth_store";
import { DeviceTokenError, DeviceTokens, isNetworkFailure, toDeviceTokenError, type DeviceTokenDeps } from "./device_tokens";
import { memorySecrets, SecretStore, type SecretBackend } from "./secrets";
import { AuthService, REFRESH_TOKEN_KEY } from "./service";
import { fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";

const S = contract.signIn;
const TOKEN_PATH = "/user/device/token";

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

async function signInOnFake(): Promise<void> {
  await fetch(base + "/user/login", { method: "POST", body: JSON.stringify({ email: S.email, password: S.passwordMd5 }) });
}

async function queueAnswers(path: string, answers: Array<{ status?: number; answer: unknown }>): Promise<void> {
  await fetch(base + contract.answerQueue.path, { method: "POST", body: JSON.stringify({ method: "POST", path, answers }) });
}

const envelope = (code: number, data: unknown = null, msg = "") => ({ code, msg, data });
const issued = (token: string, expires_in: number) => ({ answer: envelope(0, { token, expires_in }) });

async function seen(): Promise<Array<{ path: string; body: string }>> {
  return (await fetch(base + contract.requestLog.path)).json();
}

async function issues(): Promise<Array<Record<string, string>>> {
  return (await seen()).filter((r) => r.path === TOKEN_PATH).map((r) => JSON.parse(r.body));
}

let raw: SecretBackend;
let secrets: SecretStore;
let clock: number;
let waits: number[];
let reauths: number;

function tokens(extra: Partial<DeviceTokenDeps> = {}): DeviceTokens {
  return new DeviceTokens({
    secrets,
    deviceId: () => "device-1",
    os: () => "linux",
    reauthenticate: async () => (reauths++, false),
    now: () => clock,
    sleep: async (ms) => void waits.push(ms),
    ...extra,
  });
}

beforeEach(async () => {
  await fetch(base + "/user/logout", { method: "POST", body: "{}" });
  await fetch(base + contract.answerQueue.path, { method: "DELETE" });
  await fetch(base + contract.requestLog.path, { method: "DELETE" });
  await signInOnFake();
  raw = memorySecrets();
  secrets = new SecretStore(raw);
  clock = Date.now();
  waits = [];
  reauths = 0;
});

describe("cache life", () => {
  it.each([
    ["59 minutes left: a new token is issued", 59 * 60, 2],
    ["exactly one hour left: a new token is issued", 60 * 60, 2],
    ["61 minutes left: the cached token is used", 61 * 60, 1],
    ["a negative life counts as none", -5, 2],
  ])("%s", async (_, seconds, count) => {
    await queueAnswers(TOKEN_PATH, [issued("dt-first", seconds as number)]);
    const t = tokens();
    expect(await t.resolve(client(), "default")).toBe("dt-first");
    const second = await t.resolve(client(), "default");
    expect(await issues()).toHaveLength(count as number);
    expect(second).toBe(count === 1 ? "dt-first" : "dt-1");
  });

  it("sends the device id, the group and the os; a blank group is the default one", async () => {
    const t = tokens();
    await t.resolve(client(), "  ");
    await t.resolve(client(), "default");
    await t.resolve(client(), "pro");
    expect(await issues()).toEqual([
      { device_id: "device-1", group_code: "default", platform: "linux" },
      { device_id: "device-1", group_code: "pro", platform: "linux" },
    ]);
  });

  it("issuing deletes the older stored key of the group", async () => {
    await raw.set("runtime-api-key:pro", "old-key");
    await raw.set("runtime-api-key:other", "kept");
    await tokens().resolve(client(), "pro");
    await new Promise((r) => setTimeout(r, 10));
    expect(await raw.get("runtime-api-key:pro")).toBeNull();
    expect(await raw.get("runtime-api-key:other")).toBe("kept");
  });
});

describe("joined issues", () => {
  it("two calls for one group at the same time cause one issue", async () => {
    const t = tokens();
    const [a, b] = await Promise.all([t.resolve(client(), "default"), t.resolve(client(), "default")]);
    expect(a).toBe("dt-1");
    expect(b).toBe("dt-1");
    expect(await issues()).toHaveLength(1);
  });

  it("two groups are issued separately", async () => {
    const t = tokens();
    await Promise.all([t.resolve(client(), "a"), t.resolve(client(), "b")]);
    expect((await issues()).map((b) => b.group_code).sort()).toEqual(["a", "b"]);
  });
});

describe("failures", () => {
  const unavailable = { status: 503, answer: envelope(-1) };

  it("a 503 is retried twice, after 1.5 s and 4 s, then succeeds", async () => {
    await queueAnswers(TOKEN_PATH, [unavailable, unavailable]);
    expect(await tokens().resolve(client(), "default")).toBe("dt-1");
    expect(waits).toEqual([1500, 4000]);
    expect(await issues()).toHaveLength(3);
  });

  it("three 503s fail as a network failure after the retries", async () => {
    await queueAnswers(TOKEN_PATH, [unavailable, unavailable, unavailable]);
    const err = await tokens().resolve(client(), "pro").catch((e) => e);
    expect(err).toBeInstanceOf(DeviceTokenError);
    expect(err.name).toBe("DeviceTokenError");
    expect(err.message).toBe('Could not get a device token for model group "pro": Server error');
    expect(err).toMatchObject({ code: -1, httpStatus: 503 });
    expect(waits).toEqual([1500, 4000]);
  });

  it.each([
    ["HTTP 429", { status: 429, answer: envelope(-10) }],
    ["code -10", { status: 200, answer: envelope(-10) }],
  ])("%s is not retried and blocks the group for 10 minutes", async (_, answer) => {
    await queueAnswers(TOKEN_PATH, [answer]);
    const t = tokens();
    const first = await t.resolve(client(), "default").catch((e) => e);
    expect(first).toMatchObject({ name: "DeviceTokenError", code: -10 });
    expect(waits).toEqual([]);
    clock += 9 * 60_000 + 1;
    await expect(t.resolve(client(), "default")).rejects.toThrow(
      "The device token endpoint is rate-limited; it recovers automatically in about 1 minute");
    clock -= 8 * 60_000;
    await expect(t.resolve(client(), "")).rejects.toThrow("in about 9 minutes");
    // Other groups are not blocked.
    expect(await t.resolve(client(), "pro")).toBe("dt-1");
    expect((await issues()).filter((b) => b.group_code === "default")).toHaveLength(1);
    clock += 9 * 60_000;
    expect(await t.resolve(client(), "default")).toBe("dt-1");
  });

  it("an answer without a token fails with its own text", async () => {
    await queueAnswers(TOKEN_PATH, [{ answer: envelope(0, { expires_in: 3600 }) }]);
    await expect(tokens().resolve(client(), "default")).rejects.toThrow("The server did not return a device token");
  });

  it("a refused request that is not a network failure is not retried", async () => {
    await queueAnswers(TOKEN_PATH, [{ status: 200, answer: envelope(-5, null, "No access") }]);
    await expect(tokens().resolve(client(), "default")).rejects.toMatchObject({
      message: 'Could not get a device token for model group "default": No access', code: -5, httpStatus: 200 });
    expect(waits).toEqual([]);
  });

  it("an unreachable backend is retried and reported as a network failure", async () => {
    const offline = new ApiClient({ fetch: () => Promise.reject(new TypeError("Failed to fetch")), base: () => base, language: () => "en-US" });
    const err = await tokens().resolve(offline, "default").catch((e) => e);
    expect(err.message).toBe('Could not get a device token for model group "default": the network request failed '
      + "(Failed to fetch) after automatic retries. Check your connection and press Continue");
    expect(waits).toEqual([1500, 4000]);
  });

  it.each([
    [new TypeError("NetworkError when attempting to fetch resource."), true],
    [new TypeError("Load failed"), true],
    [new TypeError("x is not a function"), false],
    ["socket closed", true],
    [new NativeError("error sending request for url (http://127.0.0.1:1/user/device/token)"), true],
    [new ApiError(-1, "bad gateway", 502), true],
    [new ApiError(-1, "x", 500), false],
    [new Error("Failed to fetch"), false],
  ])("%s counts as a network failure: %s", (err, network) => {
    expect(isNetworkFailure(err)).toBe(network);
  });

  it("aborts pass unchanged and long reasons are cut to one line of 200 characters", () => {
    const abort = new DOMException("stopped", "AbortError");
    expect(toDeviceTokenError("g", abort)).toBe(abort);
    const long = toDeviceTokenError("g", new Error("a\n  b " + "x".repeat(300))) as Error;
    expect(long.message).toContain("(a b " + "x".repeat(196) + ")");
    expect((toDeviceTokenError("g", new Error("")) as Error).message).toContain("(Could not get a device token)");
  });
});

describe("gateway groups", () => {
  it("answer the route's pseudo key without asking the backend, after the gateway check", async () => {
    const checked: string[] = [];
    const t = tokens({ checkGateway: (id) => void checked.push(id) });
    expect(await t.resolve(client(), "gw:home-llm")).toBe("gateway:home-llm");
    expect(checked).toEqual(["home-llm"]);
    expect(await t.renew(client(), "gw:home-llm")).toBeNull();
    expect(await issues()).toHaveLength(0);
  });

  it("a failing gateway check fails the call", async () => {
    const t = tokens({ checkGateway: () => { throw new Error("Gateway route is disabled"); } });
    await expect(t.resolve(client(), "gw:off")).rejects.toThrow("Gateway route is disabled");
  });
});

describe("unauthorised answers", () => {
  it("-4 re-runs the sign-in start-up once, then issues again", async () => {
    await fetch(base + "/user/logout", { method: "POST", body: "{}" });
    await raw.set(REFRESH_TOKEN_KEY, JSON.stringify({ email: S.email, token: S.refreshToken }));
    const store = new AuthStore(new AuthService(client(), secrets), { timers: { set: () => 1, clear: () => {} } });
    const t = tokens({ reauthenticate: () => (reauths++, store.onUnauthorized()) });
    expect(await t.resolve(client(), "default")).toBe("dt-1");
    expect(reauths).toBe(1);
    expect(store.status).toBe("authenticated");
    const paths = (await seen()).map((r) => r.path);
    expect(paths.filter((p) => p === TOKEN_PATH)).toHaveLength(2);
    expect(paths.indexOf("/user/app-refresh-login")).toBeGreaterThan(paths.indexOf(TOKEN_PATH));
  });

  it.each([
    ["-4", { status: 200, answer: envelope(-4) }],
    ["HTTP 401", { status: 401, answer: envelope(-1) }],
  ])("%s with a failed start-up fails without a second issue", async (_, answer) => {
    await queueAnswers(TOKEN_PATH, [answer]);
    const err = await tokens().resolve(client(), "default").catch((e) => e);
    expect(err).toBeInstanceOf(DeviceTokenError);
    expect(reauths).toBe(1);
    expect(await issues()).toHaveLength(1);
  });

  it("the start-up is re-run only once when the second issue is refused too", async () => {
    await queueAnswers(TOKEN_PATH, [{ answer: envelope(-4) }, { answer: envelope(-4) }]);
    const t = tokens({ reauthenticate: async () => (reauths++, true) });
    await expect(t.resolve(client(), "default")).rejects.toMatchObject({ code: -4 });
    expect(reauths).toBe(1);
    expect(await issues()).toHaveLength(2);
  });
});

describe("renewing and clearing", () => {
  it("renew drops the cached token and issues a new one", async () => {
    await queueAnswers(TOKEN_PATH, [issued("dt-old", 7200)]);
    const t = tokens();
    expect(await t.resolve(client(), "default")).toBe("dt-old");
    expect(await t.renew(client(), "default")).toBe("dt-1");
    expect(await t.resolve(client(), "default")).toBe("dt-1");
    expect(await issues()).toHaveLength(2);
  });

  it("renew answers null when no token can be had", async () => {
    await queueAnswers(TOKEN_PATH, [{ answer: envelope(-5) }]);
    expect(await tokens().renew(client(), "default")).toBeNull();
  });

  it("clear with a client revokes every forgotten token; without one it only forgets", async () => {
    await queueAnswers(TOKEN_PATH, [issued("dt-a", 7200), issued("dt-b", 7200), issued("dt-c", 7200)]);
    const t = tokens();
    await t.resolve(client(), "a");
    await t.resolve(client(), "b");
    await t.clear(client());
    const revoked = (await seen()).filter((r) => r.path === "/user/device/token/revoke").map((r) => JSON.parse(r.body).token);
    expect(revoked.sort()).toEqual(["dt-a", "dt-b"]);
    expect(await t.resolve(client(), "a")).toBe("dt-c");
    await t.clear();
    expect((await seen()).filter((r) => r.path === "/user/device/token/revoke")).toHaveLength(2);
  });

  it("a token issued while everything was cleared is not kept", async () => {
    const t = tokens();
    const pending = t.resolve(client(), "default");
    await t.clear();
    expect(await pending).toBe("dt-1");
    await t.resolve(client(), "default");
    expect(await issues()).toHaveLength(2);
  });
});
