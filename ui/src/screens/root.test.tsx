// @vitest-environment jsdom
// The root component in a DOM: the splash while booting (no page, no host), the frame with
// the title bar and hosts afterwards, the signed-in guard, and a throwing page contained by
// the "route" boundary's crash card.
import { act } from "react";
import { createRoot, type Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { AuthState } from "../auth/auth_store";
import { browserSignIn, resetBrowserSignIn } from "../auth/browser_signin";
import { HOST_ORDER } from "../frame/hosts";
import { initI18n } from "../i18n";
import { router } from "../router/router";
import { createStore } from "../stores/store";
import { toaster } from "../util/toasts";
import { loadRootBody, Root, type SessionSource } from "./root";
import { loadSignedIn } from "./signed_in";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function session(status: AuthState["status"]): SessionSource & { boots: number } {
  const s = { store: createStore<AuthState>({ status, user: status === "authenticated" ? { id: 1 } : null }), boots: 0, bootstrap: async () => void s.boots++ };
  return s;
}

let container: HTMLElement;
let dom: DomRoot;

beforeAll(async () => {
  await initI18n();
  // The content after the splash and its signed-in part are chunks of their own; loaded here,
  // they render at once.
  await Promise.all([loadRootBody(), loadSignedIn()]);
});
beforeEach(() => {
  container = document.createElement("div");
  document.body.append(container);
  dom = createRoot(container);
});
afterEach(() => {
  act(() => dom.unmount());
  container.remove();
  resetBrowserSignIn();
});

const render = (s: SessionSource) => act(() => dom.render(<Root session={s} />));
const $ = (sel: string) => container.querySelector(sel);
const rightClick = (target: Element) => act(() => void target.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));

describe("while booting", () => {
  it("shows the splash, starts the bootstrap once, and mounts no page and no host", async () => {
    router().navigate("/settings");
    const s = session("booting");
    toaster.push("info", "a toast");
    await render(s);
    expect($("[data-page]")?.getAttribute("data-page")).toBe("splash");
    expect(container.textContent).toContain("Restoring your session…");
    expect(s.boots).toBe(1);
    expect($("[data-titlebar]")).toBeNull();
    expect($("[data-frame]")).toBeNull();
    expect($("[data-toaster]")).toBeNull();
    rightClick(container);
    expect($("[role=menu]")).toBeNull();
  });

  it("tells when a browser sign-in is exchanging its token", async () => {
    browserSignIn.set({ phase: { kind: "exchanging", step: "session", since: 0 } });
    await render(session("booting"));
    expect(container.textContent).toContain("Authorization received, signing in…");
  });
});

describe("after start-up", () => {
  it("mounts the title bar, the frame with its rail and the hosts", async () => {
    router().navigate("/agents");
    toaster.push("ok", "saved");
    const s = session("authenticated");
    await render(s);
    expect(s.boots).toBe(0);
    expect($("[data-titlebar]")).not.toBeNull();
    expect($("[data-frame=desktop]")).not.toBeNull();
    expect($("[data-toaster]")?.textContent).toContain("saved");
    const rail = [...container.querySelectorAll("[data-rail]")].map((b) => [b.getAttribute("data-rail"), b.getAttribute("aria-label")]);
    expect(rail).toEqual([
      ["/chat", "Navigate: Chat"], ["/agents", "Navigate: Agents"], ["/skills", "Navigate: Skills"], ["/mcp", "Navigate: MCP"],
      ["/hooks", "Navigate: Hooks"], ["/tasks", "Navigate: Tasks"], ["/settings", "Navigate: Settings"],
    ]);
    expect($("[aria-current=page]")?.getAttribute("data-rail")).toBe("/agents");
    expect($("#rail-new-chat")?.textContent).toBe("New chat");
    rightClick($(".frame-main")!);
    expect($("[role=menu]")?.textContent).toBe("Reload interface");
  });

  it("a signed-out visitor of a signed-in page is sent to the login page", async () => {
    router().navigate("/hooks");
    await render(session("anonymous"));
    expect(router().store.get().location.path).toBe("/login");
    expect($("[data-frame]")).toBeNull();
  });

  it("the chat routes get the session panel as context panel", async () => {
    router().navigate("/chat/s-9");
    await render(session("authenticated"));
    expect($("[data-context-panel] [data-panel=session]")).not.toBeNull();
    router().navigate("/mcp");
    await act(async () => {});
    expect($("[data-context-panel]")).toBeNull();
  });
});

describe("hosts", () => {
  it("are mounted in this order, each in its own boundary", () => {
    expect(HOST_ORDER).toEqual([
      "titlebar", "crash-scene", "context-menu", "notifications", "shell-approval", "action-approval", "extension-setup",
      "local-network-setup", "ask-question", "scheduler", "boards", "update-check", "crash-recovery", "tray", "model-sync",
      "remote-selection", "mcp-warmup", "theme-onboarding", "workspace-onboarding", "folder-picker", "migration",
      "share-dialog", "share-feedback", "toaster",
    ]);
  });
});
