// Route decisions: matching, kept search parameters, redirects that replace the history
// entry, the signed-in guard and the active rail section.
import { describe, expect, it } from "vitest";
import { Router, type HistoryLike } from "./router";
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
    ["/settings", "/settings"],
    ["/mcp", "/mcp"],
    ["/chat/abc", "/chat"],
    ["/", "/chat"],
    ["/notifications", "/chat"],
    ["/login", "/chat"],
  ])("%s -> %s", (path, section) => {
    expect(activeSection(path)).toBe(section);
  });
});

describe("router history", () => {
  function fakeHistory(start: string) {
    const entries = [start];
    let index = 0;
    let listener = () => {};
    const h: HistoryLike & { entries: string[]; back(): void } = {
      entries,
      read: () => entries[index],
      push: (hash) => {
        entries.splice(index + 1, entries.length, hash);
        index = entries.length - 1;
      },
      replace: (hash) => {
        entries[index] = hash;
      },
      onChange: (l) => (listener = l),
      back: () => {
        index--;
        listener();
      },
    };
    return h;
  }

  it("a redirect replaces the entry, so back does not return to the redirecting address", () => {
    const h = fakeHistory("#/chat");
    const r = new Router(h);
    r.navigate("/agents/new");
    expect(h.entries).toEqual(["#/chat", "#/agents?edit=new"]);
    expect(r.store.get().location).toEqual({ path: "/agents", search: { edit: "new" } });
    h.back();
    expect(r.store.get().location.path).toBe("/chat");
  });

  it("dropped search parameters leave the address too", () => {
    const h = fakeHistory("#/settings?scope=cloud&tab=x");
    const r = new Router(h);
    expect(h.entries).toEqual(["#/settings?tab=x"]);
    r.navigate("/login", { replace: true });
    expect(h.entries).toEqual(["#/login"]);
  });
});
