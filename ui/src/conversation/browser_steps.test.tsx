// @vitest-environment jsdom
// The browser step viewer of a turn: which calls make steps, where the acted-on point is
// marked, the effects line, stepping, playing and the saved screenshot read by its path.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { mountPerTest, root } from "../test_support/dom";
import { browserSteps } from "./browser_steps";
import { toolLabel } from "./labels";
import { BrowserStepViewer, PLAY_STEP_MS } from "./browser_step_viewer";
import type { ToolCall } from "./segments";

beforeAll(async () => {
  await initI18n();
});
mountPerTest();

const THUMB = "data:image/jpeg;base64,/9j/AA==";
const call = (id: string, args: Record<string, unknown>, meta?: Record<string, unknown>): ToolCall => ({ id, name: "browser_use", status: "done", args, ...(meta ? { meta } : {}) });

const CALLS: ToolCall[] = [
  call("a", { action: "snapshot" }),
  call("b", { action: "goto", url: "http://127.0.0.1:4000/form" }, { browserStep: { url: "http://127.0.0.1:4000/form", newTabs: [], errors: [], failedRequests: [] } }),
  call("c", { action: "click", ref: "e4" }, { browserStep: { added: 2, removed: 1, point: { x: 200, y: 150 }, viewport: { width: 800, height: 600 }, newTabs: [{ id: "T2" }], errors: ["[error] x"], failedRequests: [] }, browserThumb: THUMB }),
  call("d", { action: "fill", ref: "e5", value: "hi" }, { browserStep: { added: 0, removed: 0, shot: "/home/u/.vek-agent/browser-shots/1-2.jpg" } }),
  { ...call("e", { action: "click", ref: "e6" }, { browserThumb: THUMB }), name: "computer_use" },
];

describe("browser steps of a turn", () => {
  it.each([
    [{ action: "goto", url: "http://127.0.0.1:4000/form" }, "Open page", "127.0.0.1:4000"],
    [{ action: "open" }, "Launch browser", undefined],
    [{ action: "eval", expression: "1" }, "Run page script", undefined],
    [{ action: "click", ref: "e4" }, "Click element", "e4"],
    [{ action: "hover", ref: "e2" }, "Control the browser (hover)", "e2"],
    [{ action: "batch", steps: [{}, {}] }, "Batch page actions", "2 steps"],
  ])("labels %j", (args, verb, detail) => {
    const label = toolLabel("browser_use", args);
    expect(label.verb).toBe(verb);
    expect(label.detail).toBe(detail);
  });

  it("takes the browser calls with a step record and a picture, the point as a share of the viewport", () => {
    const steps = browserSteps(CALLS);
    expect(steps.map((s) => s.id)).toEqual(["c", "d"]);
    expect(steps[0]).toMatchObject({ marker: { left: 25, top: 25 }, added: 2, removed: 1, newTabs: 1, errors: 1, failedRequests: 0, thumb: THUMB, shot: null });
    expect(steps[1]).toMatchObject({ marker: null, shot: "/home/u/.vek-agent/browser-shots/1-2.jpg", thumb: null });
  });

  it("shows the last step, steps back, reads the saved picture and plays the turn", async () => {
    const read: string[] = [];
    const steps = browserSteps(CALLS);
    globalThis.URL.createObjectURL ??= () => "blob:shot";
    globalThis.URL.revokeObjectURL ??= () => undefined;
    await act(async () => root.render(<BrowserStepViewer steps={steps} read={async (p) => (read.push(p), new Uint8Array([0xff, 0xd8]))} />));
    const q = (s: string) => document.querySelector<HTMLElement>(s)!;
    expect(q("[data-step-index]").textContent).toBe("Step 2 of 2");
    expect(q("[data-step-effects]").textContent).toBe("No page change");
    expect(read).toEqual(["/home/u/.vek-agent/browser-shots/1-2.jpg"]);
    expect(q("[data-step-picture]").getAttribute("src")).toMatch(/^blob:/);
    await act(async () => q("button[aria-label='Previous step']").click());
    expect(q("[data-step-index]").textContent).toBe("Step 1 of 2");
    expect(q("[data-step-effects]").textContent).toBe("+2 −1 changes1 new tab1 console error");
    expect(q("[data-step-picture]").getAttribute("src")).toBe(THUMB);
    expect(q("[data-step-marker]").style.left).toBe("25%");
    await act(async () => q("[data-action=play]").click());
    expect(q("[data-action=play]").textContent).toBe("Pause");
    await act(() => new Promise<void>((r) => setTimeout(r, PLAY_STEP_MS + 100)));
    expect(q("[data-step-index]").textContent).toBe("Step 2 of 2");
    await act(() => new Promise<void>((r) => setTimeout(r, 50)));
    expect(q("[data-action=play]").textContent).toBe("Play this turn");
  });
});
