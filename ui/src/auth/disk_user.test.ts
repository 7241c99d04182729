// The last account in the disk cache: kept for the account it describes, read back by the
// next start (a new cache over the same file), and shown at once while the start-up runs.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { ApiClient } from "../api/client";
import { initI18n } from "../i18n";
import { ConfigCache, CONFIG_CACHE_TTL_MS } from "../stores/config_cache";
import type { DocumentFile } from "../stores/document_file";
import { backend } from "../api/backend";
import { followAccount } from "../frame/session_wiring";
import { createBackendQueries } from "../query/backend_queries";
import { QueryCache } from "../query/cache";
import { closedBase, fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";
import { AuthStore, RETRY_FIRST_MS, type AuthStatus } from "./auth_store";
import { diskUserLink, USER_INFO_KEY } from "./disk_user";
import { memorySecrets, SecretStore } from "./secrets";
import { AuthService, REFRESH_TOKEN_KEY, type Account } from "./service";

// The cache's file held in memory; writes are debounced, so tests flush by waiting them out.
function memoryFile() {
  const f = { value: { version: 1, entries: {} } as unknown, load: async () => f.value, write: async (v: unknown) => void (f.value = JSON.parse(JSON.stringify(v))) };
  return f as unknown as DocumentFile<never> & { value: unknown };
}
const flushWrites = () => new Promise((r) => setTimeout(r, 250));

async function restarted(file: DocumentFile<never>, now = () => Date.now()): Promise<ConfigCache> {
  const cache = new ConfigCache(file, now);
  await cache.load();
  return cache;
}

const ACCOUNT: Account = { id: 42, email: "a@example.com", name: "A" };

describe("the last account in the disk cache", () => {
  it("is read back by the next start, which then owns the cache for that account", async () => {
    const file = memoryFile();
    const first = await restarted(file);
    diskUserLink(first).saveUser!(ACCOUNT);
    first.put("groups", ["g"]);
    await flushWrites();

    const next = await restarted(file);
    expect(next.currentUser()).toBeNull();
    expect(diskUserLink(next).cachedUser!()).toEqual(ACCOUNT);
    expect(next.currentUser()).toBe("42");
    expect(next.get("groups")).toEqual(["g"]);
  });

  it.each([
    ["written for another account", { uid: "7", data: ACCOUNT }, 0],
    ["an account without an id", { uid: null, data: { email: "x@example.com" } }, 0],
    ["older than the cache's lifetime", { uid: "42", data: ACCOUNT }, CONFIG_CACHE_TTL_MS + 1],
  ])("is not shown when %s", async (_case, entry, age) => {
    const file = memoryFile();
    (file as { value: unknown }).value = { version: 1, entries: { [USER_INFO_KEY]: { at: 1_000, ...entry } } };
    const cache = await restarted(file, () => 1_000 + age);
    expect(diskUserLink(cache).cachedUser!()).toBeNull();
    expect(cache.currentUser()).toBeNull();
  });

  it("keeps nothing for an account without an id", async () => {
    const cache = await restarted(memoryFile());
    diskUserLink(cache).saveUser!({ email: "x@example.com" });
    diskUserLink(cache).saveUser!(null);
    expect(cache.entryOfAnyUser(USER_INFO_KEY)).toBeUndefined();
  });
});

describe("a start with a cached account", () => {
  let server: FakeBackend;
  beforeAll(async () => {
    await initI18n();
    server = await startFakeBackend({ signIn: true });
  });
  afterAll(() => server?.stop());

  it("shows it at once, then follows what the backend says (signed out here)", async () => {
    await fetch(server.base + "/user/logout", { method: "POST", body: "{}" });
    const file = memoryFile();
    diskUserLink(await restarted(file)).saveUser!(ACCOUNT);
    await flushWrites();
    const cache = await restarted(file);
    const client = new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => server.base, language: () => "en-US" });
    const store = new AuthStore(new AuthService(client, new SecretStore(memorySecrets())), {
      timers: { set: () => 1, clear: () => {} },
      ...diskUserLink(cache),
    });
    const started = store.bootstrap();
    expect(store.store.get()).toEqual({ status: "authenticated", user: ACCOUNT });
    await started;
    expect(store.store.get().status).toBe("anonymous");
  });

  it("with the backend unreachable keeps it and the disk cache, and a retry signs in quietly once it is back", async () => {
    const S = contract.signIn;
    await fetch(server.base + "/user/logout", { method: "POST", body: "{}" });
    const file = memoryFile();
    const before = await restarted(file);
    diskUserLink(before).saveUser!(S.user);
    before.put("groups", [{ code: "default" }]);
    await flushWrites();
    const written = JSON.stringify(file.value);

    const cache = await restarted(file);
    const secrets = new SecretStore(memorySecrets());
    await secrets.set(REFRESH_TOKEN_KEY, JSON.stringify({ email: S.email, token: S.refreshToken }));
    let base = await closedBase();
    const client = new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => base, language: () => "en-US" });
    const retries: Array<{ run: () => void; ms: number }> = [];
    let cleared = 0;
    const store = new AuthStore(new AuthService(client, secrets), {
      timers: { set: (run, ms) => retries.push({ run, ms }), clear: () => {} },
      clearQueries: () => void cleared++,
      ...diskUserLink(cache),
    });
    followAccount(store.store, createBackendQueries({ cache: new QueryCache(), disk: cache, source: () => backend(client), idle: () => {} }));
    const seen: AuthStatus[] = [];
    store.store.subscribe((next) => void seen.push(next.status));

    await store.bootstrap();
    await flushWrites();
    expect(store.store.get()).toEqual({ status: "authenticated", user: S.user });
    expect(JSON.parse(JSON.stringify(file.value))).toEqual(JSON.parse(written));
    expect(cleared).toBe(0);
    expect(retries.map((r) => r.ms)).toEqual([RETRY_FIRST_MS]);

    base = server.base;
    retries[0].run();
    await expect.poll(() => seen.length).toBeGreaterThan(1);
    await expect.poll(async () => (await (await fetch(server.base + "/user/info")).json()).code).toBe(0);
    expect(store.status).toBe("authenticated");
    expect(seen.every((status) => status === "authenticated")).toBe(true);
    expect(cache.get("groups")).toEqual([{ code: "default" }]);
  });
});
