// Sign-in against the fake backend started here with its sign-in session (--sign-in), the
// password digest, the stored secrets and the deep-link token gate.
import { createHash } from "node:crypto";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiClient } from "../api/client";
import { ApiError } from "../api/errors";
import { isNetworkError, signInErrorText } from "./login_errors";
import { initI18n } from "../i18n";
import { AuthStore } from "./auth_store";
import { browserSignIn, resetBrowserSignIn, signInWithDeepLinkToken, startBrowserSignIn } from "./browser_signin";
import { defaultDeviceName, deviceName, normaliseDeviceName } from "./device";
import { md5Hex } from "./md5";
import { memorySecrets, SecretStore, type SecretBackend } from "./secrets";
import { AuthService, CREDENTIALS_KEY, hashPassword, REFRESH_TOKEN_KEY } from "./service";
import { closedBase, fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";

const S = contract.signIn;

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

const clientAt = (at: string) => new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => at, language: () => "en-US" });
const client = () => clientAt(base);

let raw: SecretBackend;
let secrets: SecretStore;
let service: AuthService;

beforeEach(async () => {
  await fetch(base + "/user/logout", { method: "POST", body: "{}" });
  await fetch(base + contract.requestLog.path, { method: "DELETE" });
  raw = memorySecrets();
  secrets = new SecretStore(raw);
  service = new AuthService(client(), secrets);
});

async function seen(): Promise<Array<{ path: string; body: string }>> {
  return (await fetch(base + contract.requestLog.path)).json();
}

describe("password digest", () => {
  it.each(["", "a", "correct horse", "пароль 密码", "x".repeat(55), "y".repeat(56), "z".repeat(64), "w".repeat(1000)])(
    "%s",
    (text) => {
      expect(md5Hex(text)).toBe(createHash("md5").update(text, "utf8").digest("hex"));
    },
  );
});

describe("password sign-in", () => {
  it("sends the trimmed e-mail and the digest, never the password; remember keeps the refresh token only", async () => {
    const user = await service.login(`  ${S.email} `, S.password, true);
    expect(user).toMatchObject({ id: 7 });
    const login = (await seen()).find((r) => r.path === "/user/login")!;
    expect(JSON.parse(login.body)).toMatchObject({ email: S.email, password: S.passwordMd5 });
    expect(login.body).not.toContain(S.password);
    expect(JSON.parse((await raw.get(REFRESH_TOKEN_KEY))!)).toEqual({ email: S.email, token: S.refreshToken });
    expect(await raw.get(CREDENTIALS_KEY)).toBeNull();
  });

  it("without remember both secrets are deleted", async () => {
    await raw.set(CREDENTIALS_KEY, JSON.stringify({ email: S.email, passwordMd5: S.passwordMd5 }));
    await service.login(S.email, S.password, false);
    expect(await raw.get(REFRESH_TOKEN_KEY)).toBeNull();
    expect(await raw.get(CREDENTIALS_KEY)).toBeNull();
  });

  it.each([
    [S.email, "wrong", -6],
    ["nobody@example.test", S.password, -7],
  ])("%s / %s fails with code %i and stores nothing", async (email, password, code) => {
    await expect(service.login(email, password, true)).rejects.toMatchObject({ name: "ApiError", code });
    expect(await raw.get(REFRESH_TOKEN_KEY)).toBeNull();
    expect(await raw.get(CREDENTIALS_KEY)).toBeNull();
  });

  it("keeps the digest when the backend cannot issue refresh tokens", async () => {
    const noTokens = new SecretStore(raw);
    const s = new AuthService(client(), noTokens);
    // The refresh-token request fails while signed out; storing runs without a session.
    await s.storeCredentials(S.email, S.passwordMd5);
    expect(JSON.parse((await raw.get(CREDENTIALS_KEY))!)).toEqual({ email: S.email, passwordMd5: S.passwordMd5 });
    expect(hashPassword(S.password)).toBe(S.passwordMd5);
  });
});

describe("start-up sequence", () => {
  type Case = { name: string; refresh?: string; creds?: string; signedIn: boolean; refreshLeft: boolean; credsLeft: boolean };
  const cases: Case[] = [
    { name: "nothing stored", signedIn: false, refreshLeft: false, credsLeft: false },
    { name: "good refresh token", refresh: "rt-1", signedIn: true, refreshLeft: true, credsLeft: false },
    { name: "rejected refresh token is deleted", refresh: "rt-stale", signedIn: false, refreshLeft: false, credsLeft: false },
    { name: "good stored digest", creds: "good", signedIn: true, refreshLeft: false, credsLeft: true },
    { name: "wrong stored digest is deleted", creds: "bad", signedIn: false, refreshLeft: false, credsLeft: false },
    { name: "rejected token falls through to the digest", refresh: "rt-stale", creds: "good", signedIn: true, refreshLeft: false, credsLeft: true },
  ];
  it.each(cases.map((c) => [c.name, c] as [string, Case]))("%s", async (_, c) => {
    if (c.refresh) await raw.set(REFRESH_TOKEN_KEY, JSON.stringify({ email: S.email, token: c.refresh }));
    if (c.creds) {
      const digest = c.creds === "good" ? S.passwordMd5 : md5Hex("nope");
      await raw.set(CREDENTIALS_KEY, JSON.stringify({ email: S.email, passwordMd5: digest }));
    }
    const result = await service.bootstrap();
    expect(result.signedIn).toBe(c.signedIn);
    if (c.signedIn) expect(result.user).toMatchObject({ id: 7 });
    expect((await raw.get(REFRESH_TOKEN_KEY)) !== null).toBe(c.refreshLeft);
    expect((await raw.get(CREDENTIALS_KEY)) !== null).toBe(c.credsLeft);
  });

  it("an existing session signs in without any stored secret", async () => {
    await fetch(base + "/user/login", { method: "POST", body: JSON.stringify({ email: S.email, password: S.passwordMd5 }) });
    expect(await service.bootstrap()).toMatchObject({ signedIn: true, user: { id: 7 } });
  });

  it("an unreachable backend deletes nothing and says the sign-in is undecided", async () => {
    await raw.set(REFRESH_TOKEN_KEY, JSON.stringify({ email: S.email, token: "rt-1" }));
    const offline = new AuthService(clientAt(await closedBase()), secrets);
    expect(await offline.bootstrap()).toMatchObject({ signedIn: false, unreachable: true });
    expect(await raw.get(REFRESH_TOKEN_KEY)).not.toBeNull();
  });

  // Which answers settle the start-up: only a backend that answered can say "signed out".
  it.each([
    ["nothing stored, the backend answers", null, false],
    ["a rejected refresh token", "rt-stale", false],
    ["a refresh token the backend cannot be asked about", "rt-1", true],
  ])("%s", async (_, token, unreachable) => {
    if (token) await raw.set(REFRESH_TOKEN_KEY, JSON.stringify({ email: S.email, token }));
    const down = await closedBase();
    // The session check answers; the stored way, when there is one, meets a closed port.
    const halfway = new AuthService(new ApiClient({
      fetch: (i, init) => fetch(/\/(vek-agent|user)\/info\b/.test(String(i)) ? i : String(i).replace(base, down), init),
      base: () => base, language: () => "en-US",
    }), secrets);
    const result = await (token === "rt-stale" ? service : halfway).bootstrap();
    expect(result).toMatchObject({ signedIn: false, unreachable });
  });
});

describe("keyring failures after a sign-in", () => {
  // A keyring that answers reads but refuses every write, as a full or broken one does.
  const refusingWrites = (): SecretBackend => ({ get: async () => null, set: async () => Promise.reject(new Error("keyring set error: refused")), delete: async () => Promise.reject(new Error("keyring delete error: refused")) });

  it.each([
    ["password, remembered", (s: AuthService) => s.login(S.email, S.password, true), true],
    ["password, not remembered", (s: AuthService) => s.login(S.email, S.password, false), false],
    ["registration", (s: AuthService) => s.loginWithDigest(S.email, S.passwordMd5), true],
    ["app token", (s: AuthService) => s.loginWithAppToken(S.appToken), true],
  ])("%s still signs in and reports whether it is not remembered", async (_, signIn, reported) => {
    const failures: unknown[] = [];
    const s = new AuthService(client(), new SecretStore(refusingWrites()), { onNotRemembered: (err) => void failures.push(err) });
    expect(await signIn(s)).toMatchObject({ email: S.email });
    expect(failures).toHaveLength(reported ? 1 : 0);
    expect(await s.account()).toMatchObject({ id: 7 });
  });

  it("a start-up whose new refresh token cannot be kept still signs in and says so", async () => {
    const queue = (method: string, path: string, answer: unknown) =>
      fetch(base + contract.answerQueue.path, { method: "POST", body: JSON.stringify({ method, path, answers: [{ answer }] }) });
    await fetch(base + "/user/login", { method: "POST", body: JSON.stringify({ email: S.email, password: S.passwordMd5 }) });
    await queue("GET", "/user/info", S.notSignedIn);
    await queue("POST", "/user/app-refresh-login", { code: 0, msg: "", data: { refresh_token: "rt-2" } });
    const stored = JSON.stringify({ email: S.email, token: S.refreshToken });
    const failures: unknown[] = [];
    const keyring: SecretBackend = { ...refusingWrites(), get: async (key) => (key === REFRESH_TOKEN_KEY ? stored : null) };
    const s = new AuthService(client(), new SecretStore(keyring), { onNotRemembered: (err) => void failures.push(err) });
    expect(await s.bootstrap()).toMatchObject({ signedIn: true, user: { id: 7 } });
    expect(failures).toHaveLength(1);
  });
});

describe("sign-in store", () => {
  it("start-up, sign-in and sign-out move the status and clear queries", async () => {
    let cleared = 0;
    const store = new AuthStore(service, { clearQueries: () => cleared++, timers: { set: () => 1, clear: () => {} } });
    await store.bootstrap();
    expect(store.store.get()).toMatchObject({ status: "anonymous" });
    await expect(store.login(S.email, "wrong")).rejects.toMatchObject({ code: -6 });
    expect(store.status).toBe("anonymous");
    await store.login(S.email, S.password);
    expect(store.store.get()).toMatchObject({ status: "authenticated", user: { id: 7 } });
    await store.logout();
    expect(store.store.get()).toMatchObject({ status: "anonymous", user: null });
    expect(await raw.get(REFRESH_TOKEN_KEY)).toBeNull();
    expect(cleared).toBe(2);
  });

  it("a start-up overtaken by a sign-in does not overwrite it", async () => {
    const store = new AuthStore(service, { timers: { set: () => 1, clear: () => {} } });
    const boot = store.bootstrap();
    await store.login(S.email, S.password);
    await boot;
    expect(store.status).toBe("authenticated");
  });

  it("a failed start-up with stored credentials schedules retries that double up to five minutes", async () => {
    const waits: number[] = [];
    const pending: Array<() => void> = [];
    await raw.set(CREDENTIALS_KEY, JSON.stringify({ email: S.email, passwordMd5: S.passwordMd5 }));
    const offline = new AuthService(new ApiClient({ fetch: () => Promise.reject(new TypeError("Failed to fetch")), base: () => base, language: () => "en-US" }), secrets);
    const store = new AuthStore(offline, { timers: { set: (fn, ms) => (waits.push(ms), pending.push(fn), waits.length), clear: () => {} } });
    await store.bootstrap();
    for (let i = 0; i < 6; i++) {
      pending.shift()!();
      await new Promise((r) => setTimeout(r, 20));
    }
    expect(waits).toEqual([30_000, 60_000, 120_000, 240_000, 300_000, 300_000, 300_000]);
  });
});

describe("deep-link token", () => {
  beforeEach(() => resetBrowserSignIn());

  it("is ignored unless a browser sign-in started here is waiting", async () => {
    const store = new AuthStore(service, { timers: { set: () => 1, clear: () => {} } });
    await store.bootstrap();
    for (const phase of ["idle", "failed"] as const) {
      if (phase === "failed") browserSignIn.set({ phase: { kind: "failed", message: "x" } });
      expect(await signInWithDeepLinkToken(S.appToken, store, String)).toBe(false);
      expect(store.status).toBe("anonymous");
    }
    expect((await seen()).some((r) => r.path === "/user/app-token-login")).toBe(false);
  });

  it("signs in once while waiting and a second link is then ignored", async () => {
    const store = new AuthStore(service, { timers: { set: () => 1, clear: () => {} } });
    await store.bootstrap();
    let opened = 0;
    startBrowserSignIn(() => opened++);
    expect(await signInWithDeepLinkToken(S.appToken, store, String)).toBe(true);
    expect(store.status).toBe("authenticated");
    expect(browserSignIn.get().phase.kind).toBe("idle");
    expect(await signInWithDeepLinkToken(S.appToken, store, String)).toBe(false);
    expect((await seen()).filter((r) => r.path === "/user/app-token-login")).toHaveLength(1);
    expect(JSON.parse((await raw.get(REFRESH_TOKEN_KEY))!)).toEqual({ email: S.email, token: S.refreshToken });
    expect(opened).toBe(1);
  });

  it("a refused token ends in the failed phase", async () => {
    const store = new AuthStore(service, { timers: { set: () => 1, clear: () => {} } });
    startBrowserSignIn(() => {});
    expect(await signInWithDeepLinkToken("cd".repeat(16), store, () => "expired")).toBe(false);
    expect(browserSignIn.get().phase).toEqual({ kind: "failed", message: "expired" });
  });
});

describe("device name", () => {
  it.each([
    ["  My   box  ", "linux", "a@b", "My box"],
    ["", "linux", "ann@example.test", "ann's Linux"],
    ["", "macos", null, "My Mac"],
    ["", "beos", "bo@x", "bo's device"],
    ["x".repeat(40), "linux", null, "x".repeat(32)],
  ])("%j on %s for %s", (custom, os, email, name) => {
    expect(deviceName(custom, os, email)).toBe(name);
  });

  it("cuts to 32 and trims again", () => {
    expect(normaliseDeviceName("a".repeat(31) + "  b")).toBe("a".repeat(31));
    expect(defaultDeviceName("web")).toBe("My Web");
  });
});

describe("sign-in error texts", () => {
  it.each([
    [new ApiError(-6, "Incorrect password", 200), "Incorrect password. Please try again.", false],
    [new ApiError(-7, "x", 200), "Account not found. Check the email or create a new account.", false],
    [new ApiError(-10, "Too many requests. Please try again later.", 429), "Too many requests. Please try again later.", false],
    [new ApiError(-1, "Failed to parse the response (HTTP 502)", 502), "Failed to parse the response (HTTP 502)", true],
    [new TypeError("Failed to fetch"), "Failed to fetch", true],
    ["boom", "Network error. Please try again later.", true],
  ])("%s", (err, text, network) => {
    expect(signInErrorText(err)).toBe(text);
    expect(isNetworkError(err)).toBe(network);
  });

  it("a wrong password through the store shows the screen's text", async () => {
    const store = new AuthStore(service, { timers: { set: () => 1, clear: () => {} } });
    const err = await store.login(S.email, "wrong").catch((e) => e);
    expect(signInErrorText(err)).toBe("Incorrect password. Please try again.");
  });
});
