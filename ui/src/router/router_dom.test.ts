// @vitest-environment jsdom
// The router on the DOM's own history (through the library's hash history): indices stored with the entries, smart back through
// a real history.back(), and an address typed into the page.
import { describe, expect, it } from "vitest";
import { Router, windowHistory } from "./router";

const popped = () => new Promise<void>((resolve) => window.addEventListener("popstate", () => setTimeout(resolve, 0), { once: true }));
const hashChanged = () => new Promise<void>((resolve) => window.addEventListener("hashchange", () => setTimeout(resolve, 0), { once: true }));

describe("router on the window history", () => {
  it("stores indices, goes back for real and numbers typed addresses", async () => {
    window.history.replaceState({ other: 1 }, "", "#/chat");
    const r = new Router(windowHistory());
    expect(window.history.state).toMatchObject({ vekIndex: 0 });
    r.navigate("/agents/new");
    expect(window.location.hash).toBe("#/agents?edit=new");
    expect(window.history.state).toMatchObject({ vekIndex: 1 });
    r.navigate("/skills", { search: { tab: "bad" } });
    expect(window.location.hash).toBe("#/skills");

    const back = popped();
    expect(r.backTo({ path: "/agents", search: { edit: "new" } })).toBe("back");
    await back;
    expect(r.currentIndex()).toBe(1);
    expect(r.store.get().location).toEqual({ path: "/agents", search: { edit: "new" } });

    const typed = hashChanged();
    window.location.hash = "#/mcp/fs";
    await typed;
    expect(r.currentIndex()).toBe(2);
    expect(window.history.state).toMatchObject({ vekIndex: 2 });
    expect(window.location.hash).toBe("#/mcp?server=fs");
    expect(r.previous()).toEqual({ path: "/agents", search: { edit: "new" } });
  });
});
