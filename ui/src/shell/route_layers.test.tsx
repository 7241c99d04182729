// @vitest-environment jsdom
// The page column's layers: a compact move keeps the page left as an inert layer with its
// motion until its animation ends or the time runs out, and mounts the page entered afresh;
// without motion (the desktop, the same page, reduced motion) the page keeps its instance.
import { act, useState } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { frameState } from "../frame/frame_state";
import { initI18n } from "../i18n";
import { Frame } from "../screens/frame";
import { container, mountPerTest, root } from "../test_support/dom";
import { RouteLayers } from "./route_layers";
import { LEAVING_MAX_MS } from "./route_motion";

mountPerTest();
beforeAll(async () => {
  await initI18n();
});
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function Counter({ name }: { name: string }) {
  const [n, setN] = useState(0);
  return <button type="button" data-counter={name} data-count={n} onClick={() => setN(n + 1)} />;
}

const layer = (which: "current" | "leaving") => container.querySelector<HTMLElement>(`[data-route-layer=${which}]`);
const count = (which: "current" | "leaving") => layer(which)?.querySelector("[data-counter]")?.getAttribute("data-count");

async function show(path: string, o: { animate?: boolean; reduced?: boolean; name?: string } = {}) {
  await act(() =>
    root.render(
      <RouteLayers path={path} animate={o.animate ?? true} reducedMotion={() => o.reduced ?? false}>
        <Counter name={o.name ?? path} />
      </RouteLayers>,
    ),
  );
}

describe("route layers", () => {
  it("a compact move keeps the page left, inert and unchanged, then drops it after at most 600 ms", async () => {
    await show("/chat");
    await act(() => container.querySelector<HTMLElement>("[data-counter]")!.click());
    await show("/chat/c1");
    expect(layer("leaving")?.getAttribute("data-motion")).toBe("stack-forward");
    expect(layer("leaving")?.hasAttribute("inert")).toBe(true);
    expect(layer("current")?.getAttribute("data-motion")).toBe("stack-forward");
    // The page left keeps its state; the page entered starts afresh.
    expect(count("leaving")).toBe("1");
    expect(count("current")).toBe("0");
    await act(() => void vi.advanceTimersByTime(LEAVING_MAX_MS - 1));
    expect(layer("leaving")).not.toBeNull();
    await act(() => void vi.advanceTimersByTime(1));
    expect(layer("leaving")).toBeNull();
    expect(layer("current")?.hasAttribute("data-motion")).toBe(false);
    expect(count("current")).toBe("0");
  });

  it("the end of the layer's own animation drops it at once; a child's animation does not", async () => {
    await show("/settings");
    await show("/chat");
    expect(layer("leaving")?.getAttribute("data-motion")).toBe("tab-back");
    await act(() => void layer("leaving")!.querySelector("[data-counter]")!.dispatchEvent(new Event("animationend", { bubbles: true })));
    expect(layer("leaving")).not.toBeNull();
    await act(() => void layer("leaving")!.dispatchEvent(new Event("animationend", { bubbles: true })));
    expect(layer("leaving")).toBeNull();
  });

  it("a quick second move replaces the page left", async () => {
    await show("/chat");
    await show("/chat/a");
    await show("/chat");
    expect(container.querySelectorAll("[data-route-layer=leaving]")).toHaveLength(1);
    expect(layer("leaving")?.getAttribute("data-motion")).toBe("stack-back");
    expect(layer("leaving")?.querySelector("[data-counter]")?.getAttribute("data-counter")).toBe("/chat/a");
  });

  it.each([
    ["on the desktop", { animate: false }],
    ["with reduced motion", { reduced: true }],
  ])("no layer and the same page instance %s", async (_name, o) => {
    await show("/chat", { ...o, name: "page" });
    await act(() => container.querySelector<HTMLElement>("[data-counter]")!.click());
    await show("/chat/c1", { ...o, name: "page" });
    expect(layer("leaving")).toBeNull();
    expect(count("current")).toBe("1");
  });

  it("the same path is no move", async () => {
    await show("/chat/a", { name: "page" });
    await act(() => container.querySelector<HTMLElement>("[data-counter]")!.click());
    await show("/chat/a", { name: "page" });
    expect(layer("leaving")).toBeNull();
    expect(count("current")).toBe("1");
  });
});

describe("in the frame", () => {
  const setWidth = (px: number) => Object.defineProperty(window, "innerWidth", { configurable: true, value: px });
  beforeEach(() => frameState.set({ contextPanelOpen: true, contextPanelWidth: 275, lastSessionId: null }));
  afterEach(() => setWidth(1024));

  it("a narrow window animates a move inside the page column; a wide one does not", async () => {
    const frame = (path: string) => act(() => root.render(<Frame path={path} paneConversation={null}><Counter name={path} /></Frame>));
    setWidth(460);
    await frame("/chat");
    await frame("/settings");
    expect(container.querySelector(".frame-main > [data-route-layer=leaving]")?.getAttribute("data-motion")).toBe("tab-forward");
    await act(() => void vi.advanceTimersByTime(LEAVING_MAX_MS));
    setWidth(1280);
    await act(() => void window.dispatchEvent(new Event("resize")));
    await frame("/skills");
    expect(layer("leaving")).toBeNull();
    expect(layer("current")?.querySelector("[data-counter]")?.getAttribute("data-counter")).toBe("/skills");
  });
});
