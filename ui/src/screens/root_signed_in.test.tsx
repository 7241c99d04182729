// @vitest-environment jsdom
// The root's content in two parts: a signed-out start loads neither the signed-in part nor the
// agent engine's start (nor preloads the signed-in pages); a signed-in start keeps the splash
// until the signed-in part is there and then mounts everything at once; a sign-in after a
// signed-out start holds the page's place with the splash until the frame can show. Every case
// starts from a fresh module graph, as a fresh page does.
import { act } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AuthState } from "../auth/auth_store";
import type { Store } from "../stores/store";
import { container, mountPerTest, root as dom } from "../test_support/dom";

beforeEach(() => vi.resetModules());
mountPerTest();

const $ = (sel: string) => container.querySelector(sel);
const page = () => $("main[data-page]")?.getAttribute("data-page") ?? null;

// A fresh page's modules, with the engine's start held until `startEngine.release()`.
async function freshPage(path: string, status: AuthState["status"]) {
  const { initI18n } = await import("../i18n");
  await initI18n();
  const { createStore } = await import("../stores/store");
  const { router } = await import("../router/router");
  const signedIn = await import("./signed_in");
  const root = await import("./root");
  const pages = await import("../frame/pages");
  const { toaster } = await import("../util/toasts");
  // Shown by the toaster host once it is mounted; kept for longer than a slow load takes.
  toaster.push("info", "a toast", { duration: 600_000 });
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  const startEngine = { calls: 0, release };
  signedIn.beforeSignedIn(() => (startEngine.calls++, held));
  router().navigate(path);
  const store: Store<AuthState> = createStore<AuthState>({ status, user: status === "authenticated" ? { id: 1 } : null });
  const session = { store, bootstrap: async () => undefined };
  await root.loadRootBody();
  return { router, signedIn, root, pages, startEngine, session };
}

// Lets the dynamic imports and promises of a load settle.
async function settle(times = 20) {
  for (let i = 0; i < times; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 5))));
}

describe("a signed-out start", () => {
  it("shows the sign-in page and the light hosts without the signed-in part or the engine's start", async () => {
    const p = await freshPage("/login", "anonymous");
    await act(async () => dom.render(<p.root.Root session={p.session} />));
    await settle();
    expect(page()).toBe("login");
    expect($("[data-titlebar]")).not.toBeNull();
    expect($("[data-toaster]")).not.toBeNull();
    expect(p.signedIn.signedInPart.get().module).toBeNull();
    expect(p.startEngine.calls).toBe(0);
  });

  it("sends a visitor of a signed-in page to the sign-in page without loading the signed-in part", async () => {
    const p = await freshPage("/settings", "anonymous");
    await act(async () => dom.render(<p.root.Root session={p.session} />));
    await settle();
    expect(p.router().store.get().location.path).toBe("/login");
    expect(p.signedIn.signedInPart.get().module).toBeNull();
  });

  it("a share link's page says it cannot be opened yet and goes back to the chat", async () => {
    const p = await freshPage("/share/abc123", "anonymous");
    await act(async () => dom.render(<p.root.Root session={p.session} />));
    for (let i = 0; i < 50 && !container.querySelector("[data-page=share] h1"); i++) await settle();
    const page = container.querySelector("[data-page=share]");
    expect(page?.textContent).toContain("Shared links can't be opened here yet");
    await act(async () => container.querySelector<HTMLElement>("[data-action=back-to-chat]")!.click());
    await settle();
    // The chat sends a signed-out visitor on to the sign-in page; either way the page is left.
    expect(["/chat", "/login"]).toContain(p.router().store.get().location.path);
    expect(container.querySelector("[data-page=share]")).toBeNull();
  });

  it("preloads only the pages a signed-out visitor can reach, the others after a sign-in", async () => {
    const p = await freshPage("/login", "anonymous");
    const loads = new Map<string, number>();
    for (const [id, lazy] of Object.entries(p.pages.LAZY_PAGES)) {
      const load = lazy!.load.bind(lazy);
      lazy!.load = () => (loads.set(id, (loads.get(id) ?? 0) + 1), load());
    }
    const idle: Array<() => void> = [];
    p.pages.preloadReachablePages(p.session.store, (task) => idle.push(task));
    expect([...loads.keys()].sort()).toEqual(["qrAuth", "share"]);
    p.session.store.set({ status: "authenticated", user: { id: 1 } });
    expect(idle).toHaveLength(1);
    idle[0]();
    expect([...loads.keys()].sort()).toEqual(["agents", "hooks", "mcp", "notifications", "qrAuth", "settings", "share", "skills", "tasks"]);
    // A later change of account does not preload again.
    p.session.store.set({ status: "anonymous", user: null });
    p.session.store.set({ status: "authenticated", user: { id: 2 } });
    expect(idle).toHaveLength(1);
    await settle(5);
  });

  it("after a sign-in, holds the page's place with the splash until the frame can show", async () => {
    const p = await freshPage("/login", "anonymous");
    await act(async () => dom.render(<p.root.Root session={p.session} />));
    await settle();
    await act(async () => {
      p.session.store.set({ status: "authenticated", user: { id: 1 } });
      p.router().navigate("/agents");
    });
    await settle();
    expect(p.startEngine.calls).toBe(1);
    expect(page()).toBe("splash");
    expect($("[data-titlebar]")).not.toBeNull();
    expect($("[data-frame]")).toBeNull();
    p.startEngine.release();
    await act(async () => void (await p.signedIn.loadSignedIn()));
    await settle();
    expect(p.signedIn.signedInPart.get().module).not.toBeNull();
    expect($("[data-frame=desktop]")).not.toBeNull();
    expect($("[data-page=splash]")).toBeNull();
    expect($("[data-titlebar]")).not.toBeNull();
    // The feedback dialog came with the signed-in part, in the crash-recovery host's place.
    const { openFeedback, closeFeedback } = await import("../crash/feedback_open");
    await act(async () => openFeedback());
    expect(document.querySelector("[role=dialog]")).not.toBeNull();
    await act(async () => closeFeedback());
    expect(document.querySelector("[role=dialog]")).toBeNull();
    // Signed out again, the part stays loaded and the guard sends the visitor to sign in.
    await act(async () => p.session.store.set({ status: "anonymous", user: null }));
    await settle(3);
    expect(p.router().store.get().location.path).toBe("/login");
    expect(page()).toBe("login");
    expect(p.startEngine.calls).toBe(1);
  });
});

describe("a signed-in start", () => {
  it("keeps the splash, without title bar or hosts, until the signed-in part is there", async () => {
    const p = await freshPage("/agents", "authenticated");
    await act(async () => dom.render(<p.root.Root session={p.session} />));
    await settle();
    expect(p.startEngine.calls).toBe(1);
    expect(page()).toBe("splash");
    expect($("[data-titlebar]")).toBeNull();
    expect($("[data-toaster]")).toBeNull();
    p.startEngine.release();
    await act(async () => void (await p.signedIn.loadSignedIn()));
    await settle();
    expect($("[data-page=splash]")).toBeNull();
    expect($("[data-titlebar]")).not.toBeNull();
    expect($("[data-frame=desktop]")).not.toBeNull();
    expect($("[data-toaster]")).not.toBeNull();
  });
});
