// Route decisions: matching, kept search parameters, redirects that replace the history
// entry, the signed-in guard and the active rail section.
import { describe, expect, it } from "vitest";
import { isChatRoute, isHomeRoute, isSettingsTab, Router, type HistoryLike } from "./router";
import { activeSection, guard, parseHash, resolveRoute, type Match } from "./routes";

function loc(url: string) {
  return parseHash("#" + url);
}

describe("route table", () => {
  it.each([
    ["/", "index", {}, {}],
    ["/chat", "chat", {}, {}],
    ["/chat?panel=changes", "chat", {}, {}],
    ["/chat/new?panel=changes&file=a.ts&x=1", "chatNew", {}, { panel: "changes", file: "a.ts" }],
    ["/chat/s-1?panel=board&board=k&tile=t&run=r&file=no", "chatSession", { sessionId: "s-1" }, { panel: "board", board: "k", tile: "t", run: "r" }],
    ["/chat/s-1?panel=nope&file=a", "chatSession", { sessionId: "s-1" }, {}],
    ["/agents?agent=a&edit=", "agents", {}, { agent: "a" }],
    ["/skills?tab=other&view=tools&item=i", "skills", {}, { view: "tools", item: "i" }],
    ["/skills?tab=manuals&view=mine", "skills", {}, { tab: "manuals" }],
    ["/settings?tab=anything&scope=cloud", "settings", {}, { tab: "anything" }],
    ["/settings?tab=&scope=remote", "settings", {}, { tab: "", scope: "remote" }],
    ["/hooks?tab=logs&hook=h", "hooks", {}, { hook: "h", tab: "logs" }],
    ["/login?next=/x", "login", {}, {}],
    ["/qr-auth?c=ABCD2345&from=menu", "qrAuth", {}, { c: "ABCD2345" }],
    ["/share/a%20b", "share", { id: "a b" }, {}],
  ])("%s", (url, id, params, search) => {
    const r = resolveRoute(loc(url));
    expect(r).toMatchObject({ kind: "match", match: { id, params, search } });
  });

  // The file a panel address names: a bounded path without control characters, else left out.
  it.each([
    ["fileview&file=src%2Fa%20b.ts&terminal=t", { panel: "fileview", file: "src/a b.ts" }],
    ["changes&file=a.ts", { panel: "changes", file: "a.ts" }],
    ["fileview&file=a%0Ab.ts", { panel: "fileview" }],
    ["changes&file=a%7Fb", { panel: "changes" }],
    ["fileview&file=%20%20", { panel: "fileview" }],
    [`fileview&file=${"x".repeat(4097)}`, { panel: "fileview" }],
    [`fileview&file=%2Fw%2F${"x".repeat(4093)}`, { panel: "fileview", file: `/w/${"x".repeat(4093)}` }],
    ["fileview&file=a.ts&line=42", { panel: "fileview", file: "a.ts", line: "42" }],
    ["fileview&file=a.ts&line=0", { panel: "fileview", file: "a.ts" }],
    ["fileview&file=a.ts&line=-3", { panel: "fileview", file: "a.ts" }],
    ["fileview&file=a.ts&line=4x", { panel: "fileview", file: "a.ts" }],
    ["fileview&file=a.ts&line=1234567890", { panel: "fileview", file: "a.ts" }],
    ["changes&file=a.ts&line=3", { panel: "changes", file: "a.ts" }],
  ])("panel=%s", (query, search) => {
    const r = resolveRoute(loc(`/chat/s-1?panel=${query}`));
    expect(r.kind === "match" ? r.match.search : null).toEqual(search);
  });

  it.each([
    ["/agents/new", { path: "/agents", search: { edit: "new" } }],
    ["/agents/a-1", { path: "/agents", search: { agent: "a-1", edit: "a-1" } }],
    ["/mcp/fs", { path: "/mcp", search: { server: "fs" } }],
  ])("%s redirects", (url, to) => {
    expect(resolveRoute(loc(url))).toEqual({ kind: "redirect", to });
  });

  it.each(["/nowhere", "/chat/a/b", "/share/%E0%A4%A"])("%s is not found", (url) => {
    expect(resolveRoute(loc(url)).kind).toBe("notFound");
  });
});

describe("guard", () => {
  const page = (shell: boolean): Match => ({ id: shell ? "chat" : "login", shell, params: {}, search: {} });
  it.each([
    [true, "booting", "nothing"],
    [true, "anonymous", "toLogin"],
    [true, "authenticated", "render"],
    [false, "booting", "render"],
    [false, "anonymous", "render"],
  ] as const)("shell %s, %s -> %s", (shell, status, decision) => {
    expect(guard(page(shell), status)).toBe(decision);
  });
});

describe("active section", () => {
  it.each([
    ["/agents", "/agents"],
    ["/agents/new", "/agents"],
    ["/tasks", "/tasks"],
    ["/skills", "/skills"],
    ["/hooks", "/hooks"],
    ["/settings", "/settings"],
    ["/mcp", "/mcp"],
    ["/mcp/fs", "/mcp"],
    ["/chat", "/chat"],
    ["/chat/new", "/chat"],
    ["/chat/abc", "/chat"],
    ["/share/x", "/chat"],
    ["/qr-auth", "/chat"],
    ["/", "/chat"],
    ["/notifications", "/chat"],
    ["/login", "/chat"],
  ])("%s -> %s", (path, section) => {
    expect(activeSection(path)).toBe(section);
  });
});

describe("router history", () => {
  // An in-memory history with the browser's rules: push drops the forward entries, back and
  // forward move the index and notify, each entry keeps the state written with it.
  function fakeHistory(start: string) {
    const entries: Array<{ hash: string; index: number | null }> = [{ hash: start, index: null }];
    let at = 0;
    let listener = () => {};
    const h: HistoryLike & { hashes(): string[]; at(): number; forward(): void; typed(hash: string): void } = {
      hashes: () => entries.map((e) => e.hash),
      at: () => at,
      read: () => entries[at].hash,
      index: () => entries[at].index,
      push: (hash, index) => {
        entries.splice(at + 1, entries.length, { hash, index });
        at = entries.length - 1;
      },
      replace: (hash, index) => {
        entries[at] = { hash, index };
      },
      back: () => {
        if (at === 0) return;
        at--;
        listener();
      },
      forward: () => {
        at++;
        listener();
      },
      typed: (hash) => {
        entries.splice(at + 1, entries.length, { hash, index: null });
        at = entries.length - 1;
        listener();
      },
      onChange: (l) => (listener = l),
    };
    return h;
  }

  it.each([
    ["/agents/new", "#/agents?edit=new", { path: "/agents", search: { edit: "new" } }],
    ["/agents/a-1", "#/agents?agent=a-1&edit=a-1", { path: "/agents", search: { agent: "a-1", edit: "a-1" } }],
    ["/mcp/x", "#/mcp?server=x", { path: "/mcp", search: { server: "x" } }],
  ])("%s redirects in place, so back does not return to it", (url, hash, location) => {
    const h = fakeHistory("#/chat");
    const r = new Router(h);
    r.navigate(url);
    expect(h.hashes()).toEqual(["#/chat", hash]);
    expect(r.store.get().location).toEqual(location);
    h.back();
    expect(r.store.get().location.path).toBe("/chat");
  });

  it("a redirecting start address is replaced too", () => {
    const h = fakeHistory("#/agents/new");
    const r = new Router(h);
    expect(h.hashes()).toEqual(["#/agents?edit=new"]);
    expect(r.store.get().resolution).toMatchObject({ kind: "match", match: { id: "agents" } });
  });

  it.each([
    ["/skills", { tab: "mine", view: "x" }, "#/skills?tab=mine"],
    ["/skills", { tab: "other", item: "i" }, "#/skills?item=i"],
    ["/settings", { tab: "general", scope: "remote" }, "#/settings?tab=general&scope=remote"],
    ["/settings", { tab: "x", scope: "cloud" }, "#/settings?tab=x"],
    ["/hooks", { tab: "audit", hook: "h" }, "#/hooks?hook=h"],
    ["/chat", { panel: "changes" }, "#/chat"],
  ])("%s with %j keeps only the allowed parameters in the address", (path, search, hash) => {
    const h = fakeHistory("#/chat");
    const r = new Router(h);
    r.navigate(path, { search });
    expect(h.hashes().at(-1)).toBe(hash);
  });

  it("dropped search parameters leave the start address too", () => {
    const h = fakeHistory("#/settings?scope=cloud&tab=x");
    const r = new Router(h);
    expect(h.hashes()).toEqual(["#/settings?tab=x"]);
    r.navigate("/login", { replace: true });
    expect(h.hashes()).toEqual(["#/login"]);
  });

  it("smart back pops when the previous entry is the target, else replaces", () => {
    const h = fakeHistory("#/chat");
    const r = new Router(h);
    r.navigate("/agents");
    r.navigate("/agents", { search: { agent: "a" } });
    expect(r.backTo({ path: "/agents", search: {} })).toBe("back");
    expect(h.hashes()).toHaveLength(3);
    expect(r.store.get().location).toEqual({ path: "/agents", search: {} });
    // The previous entry is the chat, not the settings page: the target replaces.
    expect(r.backTo({ path: "/settings", search: { tab: "general" } })).toBe("replace");
    expect(h.hashes()).toEqual(["#/chat", "#/settings?tab=general", "#/agents?agent=a"]);
    expect(h.at()).toBe(1);
  });

  it("repeated back and forth between sub-pages does not grow the history", () => {
    const h = fakeHistory("#/chat/s1");
    const r = new Router(h);
    for (let i = 0; i < 5; i++) {
      r.navigate("/hooks");
      r.backTo({ path: "/chat", search: {} }, isChatRoute);
    }
    expect(h.hashes().slice(0, 1)).toEqual(["#/chat/s1"]);
    expect(h.at()).toBe(0);
    expect(r.store.get().location.path).toBe("/chat/s1");
  });

  it("predicates accept the settings page with a tab and the home route", () => {
    const h = fakeHistory("#/settings?tab=usage");
    const r = new Router(h);
    r.navigate("/skills");
    expect(r.backTo({ path: "/settings", search: { tab: "usage" } }, isSettingsTab("usage"))).toBe("back");
    r.navigate("/");
    r.navigate("/mcp");
    expect(r.backTo({ path: "/", search: {} }, isHomeRoute)).toBe("back");
    expect(r.store.get().location.path).toBe("/");
  });

  it("an address typed into the page gets the next index", () => {
    const h = fakeHistory("#/chat");
    const r = new Router(h);
    h.typed("#/settings?tab=x");
    expect(r.currentIndex()).toBe(1);
    expect(r.previous()).toEqual({ path: "/chat", search: {} });
    expect(r.store.get().location).toEqual({ path: "/settings", search: { tab: "x" } });
    h.back();
    expect(r.currentIndex()).toBe(0);
    h.forward();
    expect(r.currentIndex()).toBe(1);
  });

  it("invalidate keeps the location and moves the epoch", () => {
    const r = new Router(fakeHistory("#/mcp?server=a"));
    const before = r.store.get();
    r.invalidate();
    expect(r.store.get().location).toEqual(before.location);
    expect(r.store.get().epoch).toBe(before.epoch + 1);
  });
});
