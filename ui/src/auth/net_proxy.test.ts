// The proxy override: which addresses pass, and what a save hands to the native layer, the
// settings and the HTTP plugin (recorded through the operation's seams).
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n, t } from "../i18n";
import { PROXY_OVERRIDE_SECRET, PROXY_PROBLEM_KEYS, applyStoredProxy, proxyAddress, proxyProblem, proxyStatus, saveProxyOverride, type ProxyDeps } from "./net_proxy";

beforeAll(async () => {
  await initI18n();
});

describe("proxy address checks", () => {
  it.each([
    ["socks5h://127.0.0.1:1080", null],
    ["socks5://[::1]:1080", null],
    ["  HTTP://proxy.lan:3128  ", null],
    ["https://user:pw@proxy.example", null],
    ["", null],
    ["   ", null],
    ["ftp://127.0.0.1:21", "scheme"],
    ["127.0.0.1:7890", "scheme"],
    ["socks4://127.0.0.1:1080", "scheme"],
    ["http:/127.0.0.1", "scheme"],
    ["http://", "host"],
    ["socks5h://   ", "host"],
  ])("%j → %s", (value, problem) => {
    expect(proxyProblem(value)).toBe(problem);
  });

  it("problems read as the form's texts", () => {
    expect(t(PROXY_PROBLEM_KEYS.scheme)).toBe("The address must start with http://, https:// or socks5://");
    expect(t(PROXY_PROBLEM_KEYS.host)).toBe("The address is missing a host");
  });

  it("the entry shows the address without its scheme or password", () => {
    expect(proxyAddress(" socks5h://127.0.0.1:1080 ")).toBe("127.0.0.1:1080");
    expect(proxyAddress("http://alice:pw@127.0.0.1:1080")).toBe("alice@127.0.0.1:1080");
  });
});

function recorder(status: Record<string, unknown> | null = { source: "override", overrideUrl: "x", effective: "x" }) {
  const calls: Array<[string, unknown]> = [];
  const stored: Array<string | null> = [];
  const applied: Array<string | null> = [];
  const deps: ProxyDeps = {
    native: status
      ? async <T,>(command: string, args?: Record<string, unknown>) => {
          calls.push([command, args]);
          return status as T;
        }
      : null,
    stored: () => stored.at(-1),
    store: (url) => stored.push(url),
    persist: async () => {},
    applyHttp: (url) => applied.push(url),
  };
  return { deps, calls, stored, applied };
}

describe("saving the override", () => {
  it("a valid address is set natively with its trimmed value, stored and applied", async () => {
    const r = recorder();
    const status = await saveProxyOverride("  socks5h://127.0.0.1:1080 ", r.deps);
    expect(status.source).toBe("override");
    expect(r.calls).toEqual([
      ["net_proxy_set_override", { url: "socks5h://127.0.0.1:1080" }],
      ["secret_delete", { key: PROXY_OVERRIDE_SECRET }],
    ]);
    expect(r.stored).toEqual(["socks5h://127.0.0.1:1080"]);
    expect(r.applied).toEqual(["socks5h://127.0.0.1:1080"]);
  });

  it("an empty value clears everywhere", async () => {
    const r = recorder({ source: "env", effective: "http://env:1" });
    expect((await saveProxyOverride("  ", r.deps)).source).toBe("env");
    expect(r.calls).toEqual([["net_proxy_set_override", { url: null }], ["secret_delete", { key: PROXY_OVERRIDE_SECRET }]]);
    expect(r.stored).toEqual([null]);
    expect(r.applied).toEqual([null]);
  });

  it("an invalid address is refused before anything changes", async () => {
    const r = recorder();
    await expect(saveProxyOverride("ftp://x", r.deps)).rejects.toThrow("scheme");
    expect([r.calls, r.stored, r.applied]).toEqual([[], [], []]);
  });

  it("without the native layer the status is direct and the value is still kept", async () => {
    const r = recorder(null);
    expect(await proxyStatus(r.deps)).toEqual({ source: "none" });
    expect(await saveProxyOverride("http://127.0.0.1:8080", r.deps)).toEqual({ source: "none" });
    expect(r.stored).toEqual(["http://127.0.0.1:8080"]);
  });

  it("at start only a usable stored value reaches the HTTP plugin; native failures are ignored", async () => {
    const failing: ProxyDeps = { ...recorder().deps, native: () => Promise.reject(new Error("no")) };
    const applied: Array<string | null> = [];
    await applyStoredProxy("http://", { ...failing, applyHttp: (u) => applied.push(u) });
    await applyStoredProxy(" http://127.0.0.1:1 ", { ...failing, applyHttp: (u) => applied.push(u) });
    expect(applied).toEqual([null, "http://127.0.0.1:1"]);
  });
});
