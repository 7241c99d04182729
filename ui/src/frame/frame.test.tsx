// @vitest-environment jsdom
// The desktop frame's decisions and controls: rail clicks, "New chat", the Tasks tooltip,
// the context panel's geometry and overlay, the title bar's drag gesture and window
// controls, and the application context menu.
import { act } from "react";
import { createRoot, type Root as DomRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { initI18n } from "../i18n";
import { router } from "../router/router";
import { Frame } from "../screens/frame";
import { railBadges } from "../stores/rail_badges";
import { settings } from "../stores/settings";
import { setTurnRunning } from "../stores/turns";
import { ContextMenuHost, LONG_PRESS_MS } from "./context_menu";
import { DragGesture } from "./drag";
import { clampPanelWidth, frameState, panelMode, setContextPanelOpen } from "./frame_state";
import { applyRailDecision, newChat, onQuickOpen, railClick, requestQuickOpen, type RailContext } from "./navigation";
import { tasksTooltip } from "./rail";
import { TitleBar } from "./titlebar";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLElement;
let dom: DomRoot;

beforeAll(async () => {
  await initI18n();
});
beforeEach(() => {
  frameState.set({ contextPanelOpen: true, contextPanelWidth: 356, lastSessionId: null });
  container = document.createElement("div");
  document.body.append(container);
  dom = createRoot(container);
});
afterEach(() => {
  act(() => dom.unmount());
  container.remove();
});

describe("rail clicks", () => {
  const ctx = (path: string, o: Partial<RailContext> = {}): RailContext => ({ path, hasContextPanel: true, panelOpen: true, overlay: false, ...o });
  it.each<[string, string, RailContext, ReturnType<typeof railClick>]>([
    ["Chat on a chat with a panel", "/chat", ctx("/chat/s1"), { kind: "togglePanel" }],
    ["Chat on the chat home with a panel", "/chat", ctx("/chat"), { kind: "togglePanel" }],
    ["Chat on a chat without a panel", "/chat", ctx("/chat", { hasContextPanel: false }), { kind: "newChat", closePanel: false }],
    ["Chat elsewhere", "/chat", ctx("/agents", { hasContextPanel: false }), { kind: "newChat", closePanel: false }],
    ["the current section with a panel", "/skills", ctx("/skills?tab=mine"), { kind: "togglePanel" }],
    ["the current section without a panel", "/skills", ctx("/skills", { hasContextPanel: false }), { kind: "navigate", path: "/skills", closePanel: false }],
    ["another section", "/mcp", ctx("/chat/s1"), { kind: "navigate", path: "/mcp", closePanel: false }],
    ["another section, narrow, overlay open", "/mcp", ctx("/chat/s1", { overlay: true }), { kind: "navigate", path: "/mcp", closePanel: true }],
    ["another section, narrow, overlay closed", "/mcp", ctx("/chat/s1", { overlay: true, panelOpen: false }), { kind: "navigate", path: "/mcp", closePanel: false }],
    ["Chat from elsewhere, narrow, overlay open", "/chat", ctx("/tasks", { overlay: true }), { kind: "newChat", closePanel: true }],
  ])("%s", (_n, target, c, decision) => {
    expect(railClick(target, c)).toEqual(decision);
  });

  it("closes the overlay before moving, and toggles the panel in place", () => {
    const went: string[] = [];
    applyRailDecision({ kind: "navigate", path: "/mcp", closePanel: true }, (p) => went.push(p));
    expect(frameState.get().contextPanelOpen).toBe(false);
    expect(went).toEqual(["/mcp"]);
    applyRailDecision({ kind: "togglePanel" }, (p) => went.push(p));
    expect(frameState.get().contextPanelOpen).toBe(true);
    expect(went).toEqual(["/mcp"]);
  });
});

describe("new chat", () => {
  it("reopens the remembered conversation, or with the force-welcome flag forgets it", () => {
    const went: string[] = [];
    const to = (p: string) => went.push(p);
    newChat({}, to);
    frameState.set({ lastSessionId: "s 1" });
    newChat({}, to);
    newChat({ forceWelcome: true }, to);
    newChat({}, to);
    expect(went).toEqual(["/chat", "/chat/s%201", "/chat", "/chat"]);
    expect(frameState.get().lastSessionId).toBeNull();
  });

  it("quick open is a window event", () => {
    const heard = vi.fn();
    const stop = onQuickOpen(heard);
    requestQuickOpen();
    stop();
    requestQuickOpen();
    expect(heard).toHaveBeenCalledOnce();
  });
});

describe("rail controls", () => {
  const press = (action: string) => act(async () => container.querySelector<HTMLElement>(`[data-action=${action}]`)!.click());
  const settle = () => act(async () => new Promise((r) => setTimeout(r, 30)));

  it("collapses and expands the sidebar, and steps back and forward through the window's history", async () => {
    const { Rail } = await import("./rail");
    router().navigate("/skills");
    router().navigate("/mcp");
    await act(async () => dom.render(<Rail path="/mcp" onSelect={() => {}} onNewChat={() => {}} />));
    const toggle = () => container.querySelector<HTMLElement>("[data-action=toggle-sidebar]")!;
    expect(toggle().getAttribute("aria-label")).toBe("Collapse sidebar");
    await press("toggle-sidebar");
    expect(frameState.get().contextPanelOpen).toBe(false);
    expect(toggle().getAttribute("aria-label")).toBe("Expand sidebar");
    await press("toggle-sidebar");
    expect(frameState.get().contextPanelOpen).toBe(true);
    await press("history-back");
    await settle();
    expect(router().store.get().location.path).toBe("/skills");
    await press("history-forward");
    await settle();
    expect(router().store.get().location.path).toBe("/mcp");
  });
});

describe("tasks tooltip", () => {
  it.each([
    [0, 0, "Tasks"],
    [1, 0, "1 task running"],
    [3, 0, "3 tasks running"],
    [3, 1, "1 scheduled task is running"],
    [0, 2, "2 scheduled tasks are running"],
  ])("%i running, %i scheduled: %s", (tasksRunning, scheduledRunning, text) => {
    expect(tasksTooltip({ tasksRunning, scheduledRunning })).toBe(text);
  });
});

describe("frame geometry", () => {
  it.each([
    [100, undefined, 240],
    [356, undefined, 356],
    [1000, undefined, 520],
    [Number.NaN, undefined, 275],
    // The window less the rail leaves the page at least 320 px.
    [520, 700, 324],
    [520, 400, 240],
  ])("panel width %s in a window of %s is %s", (asked, windowWidth, width) => {
    expect(clampPanelWidth(asked, windowWidth)).toBe(width);
  });

  it.each([
    [1400, 356, null, "docked"],
    [700, 275, null, "docked"],
    // The sidebar gives way down to 240 px first; below that the page would keep under 300 px.
    [600, 275, null, "docked"],
    [590, 275, null, "overlay"],
    // A 900 px window with a 275 px sidebar and an open side pane of its smallest width.
    [900, 275, 360, "overlay"],
    [1600, 275, 360, "docked"],
  ])("window %i with a %i px panel and side pane %s: %s", (windowWidth, panel, sidePane, mode) => {
    expect(panelMode(windowWidth, panel, sidePane)).toBe(mode);
  });

  it("takes the panel's width from the stored layout and stores it after a resize", async () => {
    const { followStoredLayout, storePanelWidth, setContextPanelWidth } = await import("./frame_state");
    let state = { layoutState: { codex: { sidebarWidth: 1000 } } as Record<string, Record<string, unknown>> };
    const listeners = new Set<() => void>();
    const stop = followStoredLayout({
      get: () => state,
      subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
      setLayoutState: (key, partial) => {
        state = { layoutState: { ...state.layoutState, [key]: { ...state.layoutState[key], ...partial } } };
        listeners.forEach((l) => l());
      },
    });
    expect(frameState.get().contextPanelWidth).toBe(520);
    setContextPanelWidth(300);
    storePanelWidth();
    expect(state.layoutState.codex).toEqual({ sidebarWidth: 300 });
    state = { layoutState: { codex: { sidebarWidth: "wide" } } };
    listeners.forEach((l) => l());
    expect(frameState.get().contextPanelWidth).toBe(275);
    stop();
  });

  it("over the page the panel closes when the page changes, and stays docked on a wide window", async () => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 560 });
    await act(() => dom.render(<Frame path="/chat/s1" contextPanel={<p data-panel-body="" />}><main data-page="chat" /></Frame>));
    expect(container.querySelector("[data-context-panel=overlay]")).not.toBeNull();
    await act(() => dom.render(<Frame path="/chat/s2" contextPanel={<p data-panel-body="" />}><main data-page="chat" /></Frame>));
    expect(container.querySelector("[data-context-panel]")).toBeNull();
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1400 });
    await act(() => void window.dispatchEvent(new Event("resize")));
    await act(() => void setContextPanelOpen(true));
    await act(() => dom.render(<Frame path="/chat/s3" contextPanel={<p data-panel-body="" />}><main data-page="chat" /></Frame>));
    expect(container.querySelector("[data-context-panel=docked]")).not.toBeNull();
  });

  it("a narrow window shows the panel over the page with a backdrop that closes it", async () => {
    router().navigate("/chat/s1");
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 560 });
    railBadges.set({ tasksRunning: 2, hooksChanged: true });
    await act(() => dom.render(<Frame path="/chat/s1" contextPanel={<p data-panel-body="" />}><main data-page="chat" /></Frame>));
    expect(container.querySelector("[data-context-panel=overlay]")).not.toBeNull();
    // At most what leaves the page 320 px, and never under 240 px.
    expect(container.querySelector<HTMLElement>("[data-context-panel]")!.style.width).toBe("240px");
    expect(container.querySelector("[data-rail='/tasks'] [data-badge]")?.textContent).toBe("2");
    expect(container.querySelector("[data-rail='/tasks']")?.getAttribute("title")).toBe("2 tasks running");
    expect(container.querySelector("[data-rail='/hooks'] [data-dot]")).not.toBeNull();
    expect(container.querySelector("[data-rail='/settings'] [data-dot]")).toBeNull();
    await act(() => container.querySelector<HTMLElement>("[data-backdrop]")!.click());
    expect(container.querySelector("[data-context-panel]")).toBeNull();
    expect(frameState.get().contextPanelOpen).toBe(false);
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1400 });
    await act(() => void window.dispatchEvent(new Event("resize")));
    await act(() => container.querySelector<HTMLElement>("[data-rail='/chat']")!.click());
    expect(container.querySelector("[data-context-panel=docked]")).not.toBeNull();
    await act(() => container.querySelector<HTMLElement>("#rail-new-chat")!.click());
    expect(router().store.get().location.path).toBe("/chat");
  });
});

describe("panel resizer", () => {
  it("drags and steps the width within 240-520 px, starting from the stored layout", async () => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1600 });
    await act(() => dom.render(<Frame path="/chat" contextPanel={<p />}><main /></Frame>));
    const handle = container.querySelector<HTMLElement>("[data-resizer]")!;
    const width = () => container.querySelector<HTMLElement>("[data-context-panel]")!.style.width;
    await act(() => {
      handle.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, clientX: 400, button: 0 }));
      handle.dispatchEvent(new MouseEvent("pointermove", { bubbles: true, clientX: 450 }));
    });
    expect(width()).toBe("325px");
    await act(() => void handle.dispatchEvent(new MouseEvent("pointermove", { bubbles: true, clientX: 900 })));
    expect(width()).toBe("520px");
    await act(() => void handle.dispatchEvent(new MouseEvent("pointerup", { bubbles: true })));
    expect(settings().store.get().layoutState.codex).toEqual({ sidebarWidth: 520 });
    await act(() => void handle.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "ArrowLeft" })));
    expect(width()).toBe("504px");
    await act(() => void handle.dispatchEvent(new MouseEvent("pointermove", { bubbles: true, clientX: 0 })));
    expect(width()).toBe("504px");
  });
});

describe("title bar", () => {
  function controls(maximized = false) {
    const calls: string[] = [];
    let max = maximized;
    return {
      calls,
      controls: {
        startDragging: async () => void calls.push("drag"),
        minimize: async () => void calls.push("minimize"),
        toggleMaximize: async () => void (calls.push("toggle"), (max = !max)),
        closeWindow: async () => void calls.push("close"),
        isMaximized: async () => max,
      },
    };
  }
  const pointer = (type: string, x: number, y: number, buttons = 1) =>
    new MouseEvent(type, { bubbles: true, clientX: x, clientY: y, button: 0, buttons });

  it.each([
    [2, 0, []],
    [3, 0, []],
    [4, 0, ["drag"]],
    [3, 3, ["drag"]],
    [-4, 0, ["drag"]],
  ])("moving %i,%i px with the primary button held gives %j", async (dx, dy, expected) => {
    const { calls, controls: c } = controls();
    await act(() => dom.render(<TitleBar controls={c} />));
    const region = container.querySelector("[data-drag-region]")!;
    await act(() => {
      region.dispatchEvent(pointer("pointerdown", 100, 10));
      region.dispatchEvent(pointer("pointermove", 100 + dx, 10 + dy));
    });
    expect(calls).toEqual(expected);
  });

  it("does not drag without the primary button", async () => {
    const { calls, controls: c } = controls();
    await act(() => dom.render(<TitleBar controls={c} />));
    const region = container.querySelector("[data-drag-region]")!;
    await act(() => {
      region.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true, clientX: 0, clientY: 0, button: 2, buttons: 2 }));
      region.dispatchEvent(pointer("pointermove", 20, 0, 2));
    });
    expect(calls).toEqual([]);
  });

  it("a double click without movement toggles maximise; after a drag it does not", async () => {
    const { calls, controls: c } = controls();
    await act(() => dom.render(<TitleBar controls={c} />));
    const region = container.querySelector("[data-drag-region]")!;
    expect(container.querySelector("[aria-label=Maximize]")).not.toBeNull();
    await act(async () => {
      region.dispatchEvent(pointer("pointerdown", 50, 5));
      region.dispatchEvent(pointer("pointerup", 50, 5, 0));
      region.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    expect(calls).toEqual(["toggle"]);
    expect(container.querySelector("[aria-label=Restore]")).not.toBeNull();
    await act(async () => {
      region.dispatchEvent(pointer("pointerdown", 50, 5));
      region.dispatchEvent(pointer("pointermove", 60, 5));
      region.dispatchEvent(pointer("pointerup", 60, 5, 0));
      region.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    expect(calls).toEqual(["toggle", "drag"]);
  });

  it("window controls", async () => {
    const { calls, controls: c } = controls(true);
    await act(() => dom.render(<TitleBar controls={c} />));
    for (const label of ["Minimize", "Restore", "Close"]) {
      await act(async () => container.querySelector<HTMLElement>(`[aria-label=${label}]`)!.click());
    }
    expect(calls).toEqual(["minimize", "toggle", "close"]);
  });

  it("the gesture alone: 3 px is not a drag, more is, once", () => {
    const g = new DragGesture();
    g.down(0, 0, 0);
    expect(g.move(3, 0, 1)).toBe(false);
    expect(g.move(3.1, 0, 1)).toBe(true);
    expect(g.move(30, 0, 1)).toBe(false);
    expect(g.doubleClick()).toBe(false);
    g.up();
    g.down(0, 0, 0);
    expect(g.doubleClick()).toBe(true);
  });
});

describe("application context menu", () => {
  async function mount() {
    const reload = vi.fn();
    container.innerHTML = "";
    await act(() =>
      dom.render(
        <>
          <div data-plain="">text <span data-inner="">inner</span></div>
          <input data-field="" />
          <button type="button" data-control="">b</button>
          <div contentEditable suppressContentEditableWarning data-editable="">e</div>
          <div data-own="" onContextMenu={(e) => e.preventDefault()}>own</div>
          <ContextMenuHost reload={reload} />
        </>,
      ),
    );
    return reload;
  }
  const rightClick = async (sel: string) =>
    act(() => void container.querySelector(sel)!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })));
  const menu = () => container.querySelector("[role=menu]");

  it.each([
    ["[data-plain]", true],
    ["[data-inner]", true],
    ["[data-field]", false],
    ["[data-control]", false],
    ["[data-editable]", false],
    ["[data-own]", false],
  ])("right click on %s opens the menu: %s", async (sel, opens) => {
    await mount();
    await rightClick(sel);
    expect(!!menu()).toBe(opens);
  });

  it("reloads at once while no turn runs", async () => {
    const reload = await mount();
    await rightClick("[data-plain]");
    await act(() => container.querySelector<HTMLElement>("[role=menuitem]")!.click());
    expect(reload).toHaveBeenCalledOnce();
  });

  it("asks first while a turn runs", async () => {
    const reload = await mount();
    setTurnRunning("c1", true);
    try {
      await rightClick("[data-plain]");
      await act(() => container.querySelector<HTMLElement>("[role=menuitem]")!.click());
      const dialog = container.querySelector("[role=alertdialog]")!;
      expect(dialog.textContent).toContain("A session is running. Reload anyway?");
      expect(dialog.textContent).toContain("Reloading rebuilds the interface. The running turn will be marked as interrupted;");
      expect(reload).not.toHaveBeenCalled();
      const buttons = [...dialog.querySelectorAll("button")];
      await act(() => buttons.find((b) => b.textContent === "Cancel")!.click());
      expect(container.querySelector("[role=alertdialog]")).toBeNull();
      expect(reload).not.toHaveBeenCalled();
      await rightClick("[data-plain]");
      await act(() => container.querySelector<HTMLElement>("[role=menuitem]")!.click());
      await act(() => [...container.querySelectorAll("[role=alertdialog] button")].find((b) => b.textContent === "Reload")!.dispatchEvent(new MouseEvent("click", { bubbles: true })));
      expect(reload).toHaveBeenCalledOnce();
    } finally {
      setTurnRunning("c1", false);
    }
  });

  it.each([
    ["a still touch", "touch", 4, true],
    ["a touch that moves", "touch", 20, false],
    ["a held mouse button", "mouse", 0, false],
  ])("long press: %s opens the menu: %s", async (_n, pointerType, move, opens) => {
    vi.useFakeTimers();
    try {
      await mount();
      const target = container.querySelector("[data-plain]")!;
      const at = (type: string, x: number) => {
        const e = new MouseEvent(type, { bubbles: true, clientX: x, clientY: 10 });
        Object.defineProperty(e, "pointerType", { value: pointerType });
        target.dispatchEvent(e);
      };
      at("pointerdown", 10);
      at("pointermove", 10 + move);
      await act(async () => vi.advanceTimersByTime(LONG_PRESS_MS));
      expect(!!menu()).toBe(opens);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a long press on a field is left to the field", async () => {
    vi.useFakeTimers();
    try {
      await mount();
      const e = new MouseEvent("pointerdown", { bubbles: true });
      Object.defineProperty(e, "pointerType", { value: "touch" });
      container.querySelector("[data-field]")!.dispatchEvent(e);
      await act(async () => vi.advanceTimersByTime(LONG_PRESS_MS * 2));
      expect(menu()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
