// The backend client against the fake backend (a real loopback server started here).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { backend } from "./backend";
import { ApiClient, buildQuery, buildUrl } from "./client";
import { API_ENVS, selectApiEnv } from "./envs";
import { ApiError } from "./errors";
import { fakeContract as contract, startFakeBackend, type FakeBackend } from "../test_support/fake_backend";


let server: FakeBackend;
let base = "";

beforeAll(async () => {
  await initI18n();
  server = await startFakeBackend();
  base = server.base;
});

afterAll(() => {
  server?.stop();
});

function client(language = "en-US") {
  return new ApiClient({ fetch: (i, init) => fetch(i, init), base: () => base, language: () => language });
}

async function seen(): Promise<Array<{ method: string; path: string; query: Record<string, string>; headers: Record<string, string>; body: string }>> {
  return (await fetch(base + contract.requestLog.path)).json();
}

describe("envelope errors", () => {
  type ErrorCase = { path: string; shown: string; answer: { code: number; sn?: string }; status?: number };
  it.each((contract.errors as ErrorCase[]).map((e) => [e.path, e] as [string, ErrorCase]))(
    "%s",
    async (path, e) => {
      const err = (await client().call(path).catch((x) => x)) as ApiError;
      expect(err).toBeInstanceOf(ApiError);
      expect(err).toMatchObject({ name: "ApiError", code: e.answer.code, message: e.shown, httpStatus: e.status ?? 200 });
      expect(err.sn).toBe(e.answer.sn);
    },
  );

  it("a body that is not JSON is code -1 with the HTTP status", async () => {
    const err = await client().call(contract.notJson.path).catch((x) => x);
    expect(err).toMatchObject({ code: -1, httpStatus: 502, message: contract.notJson.shown });
  });
});

describe("requests", () => {
  it("sends the language header, JSON bodies and only defined query values", async () => {
    await fetch(base + contract.requestLog.path, { method: "DELETE" });
    const b = backend(client("zh-CN"));
    await b.login("user@example.test", "0123abcd");
    await b.appVersion("linux");
    await client().call("/vek-agent/config", { query: { a: "1", b: undefined } });
    const [login, version, config] = await seen();
    expect(login).toMatchObject({ method: "POST", path: "/user/login" });
    expect(login.headers["x-lang"]).toBe("zh-CN");
    expect(login.headers["content-type"]).toBe("application/json");
    expect(JSON.parse(login.body)).toEqual({ email: "user@example.test", password: "0123abcd", auto_login: true });
    expect(version).toMatchObject({ method: "GET", path: "/download/vek-agent/version", query: { platform: "linux" } });
    expect(config.query).toEqual({ a: "1" });
  });

  it("falls back from /vek-agent/info to /user/info on 404 and sorts group models", async () => {
    const b = backend(client());
    expect(await b.userInfo("default")).toMatchObject({ id: 7 });
    expect(await b.accountInfo("default")).toMatchObject({ partial: false, user: { id: 7 } });
    expect(await b.groups()).toEqual([
      { code: "default", models: ["m-a", "m-b"] },
      { code: "any", models: ["*", "m-z"] },
    ]);
  });

  it("aborts with the client's signal", async () => {
    const c = new AbortController();
    c.abort();
    await expect(client().withSignal(c.signal).call("/vek-agent/config")).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("building", () => {
  it.each([
    [{}, ""],
    [{ a: undefined }, ""],
    [{ a: 1, b: undefined, c: "x y" }, "?a=1&c=x+y"],
  ])("query %j", (q, text) => {
    expect(buildQuery(q)).toBe(text);
  });

  it("uses /api outside the host", () => {
    expect(buildUrl(null, "/user/info", { group: "g" })).toBe("/api/user/info?group=g");
  });
});

describe("environment", () => {
  it.each([
    [{ inApp: true, developmentBuild: false }, { "vek-agent.apiEnv": "local" }, "prod"],
    [{ inApp: true, developmentBuild: true }, { "vek-agent.apiEnv.devBuild": "local" }, "local"],
    [{ inApp: true, developmentBuild: true }, { "vek-agent.apiEnv": "local" }, "dev"],
    [{ inApp: false, developmentBuild: false }, { "vek-agent.apiEnv": "local" }, "local"],
    [{ inApp: false, developmentBuild: false }, { "vek-agent.apiEnv": "mars" }, "prod"],
  ])("%j with %j -> %s", (ctx, stored, id) => {
    expect(selectApiEnv({ ...ctx, read: (k) => (stored as Record<string, string>)[k] ?? null })).toBe(id);
  });

  it("local points at the loopback development backend", () => {
    expect(API_ENVS.local.base).toBe("http://127.0.0.1:7001");
    expect(API_ENVS.dev.openaiBase).toMatch(/:10088\/api\/v1$/);
  });
});
