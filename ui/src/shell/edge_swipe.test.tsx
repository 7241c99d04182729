// @vitest-environment jsdom
// The edge swipe that goes back: the gesture's thresholds as a table, the touch listeners fed
// real touch events, and the compact frame in the code layout acting on a swipe (the drawer on
// the chat home, one step back elsewhere).
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { frameState } from "../frame/frame_state";
import { initI18n } from "../i18n";
import { router } from "../router/router";
import { Frame } from "../screens/frame";
import { settings } from "../stores/settings";
import { container, mountPerTest, root } from "../test_support/dom";
import { edgeBackAction, installEdgeSwipe, swipeEnd, swipeMove, swipeStart, type Swipe } from "./edge_swipe";

type Point = [number, number];

// Starts at `start` (on a plain element), moves through `moves`, releases at the last point.
function gesture(start: Point, moves: Point[]): boolean | null {
  const plain = document.createElement("div");
  let s: Swipe | null = swipeStart(start[0], start[1], plain);
  if (!s) return null;
  for (const [x, y] of moves.slice(0, -1)) s = swipeMove(s, x, y);
  const [x, y] = moves.at(-1)!;
  return swipeEnd(s, x, y);
}

describe("the gesture", () => {
  it.each<[string, Point, Point[], boolean | null]>([
    ["a level swipe from the edge", [10, 300], [[20, 301], [60, 305], [100, 310]], true],
    ["starting exactly 28 px from the edge", [28, 300], [[40, 300], [110, 300]], true],
    ["starting 29 px from the edge", [29, 300], [[120, 300]], null],
    ["71 px is too short", [0, 300], [[20, 300], [71, 300]], false],
    ["72 px counts", [0, 300], [[20, 300], [72, 300]], true],
    ["claimed, but released too steep (under 1.25 times as far right)", [0, 300], [[10, 302], [80, 366]], false],
    ["at 1.25 times it counts", [0, 300], [[10, 302], [80, 364]], true],
    ["a vertical move beyond 14 px abandons it before it is claimed", [5, 300], [[7, 316], [120, 318]], false],
    ["a vertical move of 14 px does not", [5, 300], [[7, 314], [120, 318]], true],
    ["a steep start that is not vertical enough to abandon is claimed later", [5, 300], [[10, 310], [100, 320]], true],
    ["going left never counts", [20, 300], [[10, 300], [-60, 300]], false],
  ])("%s", (_name, start, moves, expected) => {
    expect(gesture(start, moves)).toBe(expected);
  });

  it("is claimed at 8 px right and 1.15 times the vertical move, not before", () => {
    const s = swipeStart(0, 100, document.body)!;
    expect(swipeMove(s, 7, 100).phase).toBe("tracking");
    expect(swipeMove(s, 8, 107).phase).toBe("tracking");
    expect(swipeMove(s, 8, 100).phase).toBe("claimed");
    expect(swipeMove(s, 23, 120).phase).toBe("claimed");
  });

  it.each([
    ["<input>", true], ["<textarea></textarea>", true], ["<select></select>", true], ["<button><span data-inner></span></button>", true],
    ["<a href='#'><span data-inner></span></a>", true], ["<div contenteditable='true'><p data-inner></p></div>", true],
    ["<div contenteditable='false'><p data-inner></p></div>", false], ["<nav data-drawer><p data-inner></p></nav>", true],
    ["<div data-no-edge-back><p data-inner></p></div>", true], ["<div role='button'></div>", true], ["<p>text</p>", false],
  ])("a touch on %s is excluded: %s", (html, excluded) => {
    const host = document.createElement("div");
    host.innerHTML = html;
    document.body.append(host);
    const target = host.querySelector("[data-inner]") ?? host.firstElementChild!;
    expect(swipeStart(5, 100, target) === null).toBe(excluded);
    host.remove();
  });

  it.each([
    ["/chat", true, "drawer"], ["/", false, "drawer"], ["/chat/a", true, "history"], ["/chat/a", false, "home"], ["/settings", true, "history"],
  ] as const)("on %s (history %s) it goes to the %s", (path, history, action) => {
    expect(edgeBackAction(path, history)).toBe(action);
  });
});

const touch = (x: number, y: number) => ({ identifier: 1, clientX: x, clientY: y, target: document.body });

function fire(target: EventTarget, type: string, points: Point[], ended: Point[] = []): TouchEvent {
  const e = new TouchEvent(type, {
    bubbles: true, cancelable: true,
    touches: points.map(([x, y]) => touch(x, y)) as unknown as Touch[],
    changedTouches: (ended.length ? ended : points).map(([x, y]) => touch(x, y)) as unknown as Touch[],
  });
  target.dispatchEvent(e);
  return e;
}

function swipe(target: EventTarget, path: Point[]): TouchEvent[] {
  const events = [fire(target, "touchstart", [path[0]])];
  for (const p of path.slice(1)) events.push(fire(target, "touchmove", [p]));
  events.push(fire(target, "touchend", [], [path.at(-1)!]));
  return events;
}

describe("the touch listeners", () => {
  let backs = 0;
  let enabled = true;
  let stop: () => void;
  beforeEach(() => {
    backs = 0;
    enabled = true;
    stop = installEdgeSwipe(document, () => enabled, () => backs++);
  });
  afterEach(() => stop());

  it("a swipe from the edge goes back once, and keeps the page from scrolling once claimed", () => {
    const events = swipe(document.body, [[4, 200], [6, 200], [30, 202], [90, 204]]);
    expect(backs).toBe(1);
    expect(events.map((e) => e.defaultPrevented)).toEqual([false, false, true, true, false]);
  });

  it("a second finger, a cancel, a disabled state or a start away from the edge do nothing", () => {
    fire(document.body, "touchstart", [[4, 200]]);
    fire(document.body, "touchmove", [[40, 200], [300, 300]]);
    fire(document.body, "touchend", [], [[120, 200]]);
    fire(document.body, "touchstart", [[4, 200]]);
    fire(document.body, "touchmove", [[60, 200]]);
    fire(document.body, "touchcancel", []);
    fire(document.body, "touchend", [], [[120, 200]]);
    swipe(document.body, [[60, 200], [200, 200]]);
    enabled = false;
    swipe(document.body, [[4, 200], [120, 200]]);
    expect(backs).toBe(0);
    stop();
    enabled = true;
    swipe(document.body, [[4, 200], [120, 200]]);
    expect(backs).toBe(0);
  });

  it("a swipe that starts on a button is left to the button", () => {
    const button = document.createElement("button");
    document.body.append(button);
    swipe(button, [[4, 200], [120, 200]]);
    button.remove();
    expect(backs).toBe(0);
  });
});

describe("the compact frame in the code layout", () => {
  const setWidth = (px: number) => Object.defineProperty(window, "innerWidth", { configurable: true, value: px });
  mountPerTest();
  beforeAll(async () => {
    await initI18n();
  });
  beforeEach(() => {
    frameState.set({ contextPanelOpen: true, contextPanelWidth: 275, lastSessionId: null });
    settings().store.set({ visualTheme: "codex" });
    setWidth(460);
  });
  afterEach(() => {
    settings().store.set({ visualTheme: "workbench" });
    setWidth(1024);
  });
  const render = (path: string) =>
    act(() => root.render(<Frame path={path} paneConversation={null} ownCompactHeader={path.startsWith("/chat/")}><main data-page="" /></Frame>));
  const page = () => container.querySelector(".frame-main")!;

  it("on the chat home a swipe opens the drawer; a swipe that starts on the drawer does nothing", async () => {
    router().navigate("/chat");
    await render("/chat");
    await act(() => void swipe(page(), [[3, 300], [40, 300], [100, 302]]));
    expect(container.querySelector("[data-drawer]")).not.toBeNull();
    await act(() => void swipe(container.querySelector("[data-drawer]")!, [[3, 300], [100, 300]]));
    expect(router().store.get().location.path).toBe("/chat");
  });

  it("elsewhere a swipe goes one step back", async () => {
    router().navigate("/chat");
    router().navigate("/settings");
    await render("/settings");
    const back = new Promise<void>((resolve) => {
      const stop = router().store.subscribe(() => (stop(), resolve()));
    });
    await act(() => void swipe(page(), [[3, 300], [40, 300], [100, 302]]));
    await back;
    expect(router().store.get().location.path).toBe("/chat");
  });

  it("the workbench layout and the desktop have no edge swipe", async () => {
    router().navigate("/chat");
    settings().store.set({ visualTheme: "workbench" });
    await render("/chat");
    await act(() => void swipe(page(), [[3, 300], [100, 300]]));
    expect(container.querySelector("[data-drawer]")).toBeNull();
    settings().store.set({ visualTheme: "codex" });
    setWidth(1280);
    await act(() => void window.dispatchEvent(new Event("resize")));
    await render("/chat");
    await act(() => void swipe(page(), [[3, 300], [100, 300]]));
    expect(container.querySelector("[data-drawer]")).toBeNull();
  });
});
