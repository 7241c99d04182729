// @vitest-environment jsdom
// A computer_use card shows the step the driver recorded: the app's thumbnail with the point
// acted on, the action and target, and the effect in words; the call's label names the action.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { rig } from "../test_support/gui_desktop";
import { container, mountPerTest, root } from "../test_support/dom";
import { computerStepOf, computerThumbOf, percent } from "./computer_steps";
import { toolLabel } from "./labels";
import type { ToolCall } from "./segments";
import { ToolCard } from "./tool_card";

beforeAll(async () => {
  await initI18n();
});
mountPerTest();

// A call record as the turn keeps it, from a real driver result.
async function driven(args: Record<string, unknown>, changed: boolean | null = true): Promise<ToolCall> {
  const r = rig();
  await r.run({ action: "request_access", app: "gedit", reason: "edit", planned_actions: 1 });
  await r.run({ action: "screenshot", app: "gedit" });
  r.desktop.inputChanged = changed;
  const result = await r.run(args);
  return { id: "c1", name: "computer_use", status: result.ok ? "done" : "failed", args, meta: result.meta, resultText: result.content, ...(result.ok ? {} : { error: result.content }) };
}

async function openCard(call: ToolCall): Promise<HTMLElement> {
  await act(() => root.render(<ToolCard call={call} name={call.name} live={false} />));
  await act(() => container.querySelector<HTMLElement>("[aria-expanded]")!.click());
  return container.querySelector<HTMLElement>("[data-testid=tool-card-body]")!;
}

describe("computer_use step in its tool card", () => {
  it.each<[boolean | null, string, string]>([
    [true, "confirmed", "Took effect"],
    [null, "unverifiable", "Could not verify"],
  ])("a click with changed=%s shows the thumbnail, the point and %s", async (changed, effect, words) => {
    const call = await driven({ action: "click", app: "gedit", x: 400, y: 150 }, changed);
    const body = await openCard(call);
    const img = body.querySelector<HTMLImageElement>("[data-testid=computer-step-thumb]")!;
    expect(img.src).toBe("data:image/jpeg;base64,VEhVTUI=");
    const point = body.querySelector<HTMLElement>("[data-testid=computer-step-point]")!;
    expect(point.style.left).toBe("50%");
    expect(point.style.top).toBe("25%");
    expect(body.querySelector("[data-testid=computer-step-label]")!.textContent).toBe("Click · (400, 150)");
    const chip = body.querySelector<HTMLElement>("[data-testid=computer-step-effect]")!;
    expect(chip.dataset.effect).toBe(effect);
    expect(chip.textContent).toBe(words);
    expect(body.textContent).toContain("in gedit");
    expect(body.textContent).toContain("click done");
  });

  it("a typed text that changed nothing reads Probably did nothing", async () => {
    const call = await driven({ action: "type", app: "gedit", text: "hello" }, false);
    expect(call.status).toBe("failed");
    const body = await openCard(call);
    expect(body.querySelector("[data-testid=computer-step-effect]")!.textContent).toBe("Probably did nothing");
  });

  it("a call without step facts has no viewer", async () => {
    const body = await openCard({ id: "c2", name: "computer_use", status: "done", args: { action: "probe" }, resultText: "Platform: linux", meta: {} });
    expect(body.querySelector("[data-testid=computer-step]")).toBeNull();
    expect(body.textContent).toContain("Platform: linux");
  });

  it("refuses thumbnails that are not inline pictures, and points outside the picture are clamped", () => {
    const base: ToolCall = { id: "c3", name: "computer_use", status: "done", args: {}, meta: { computerStep: { action: "click", point: { x: 9000, y: -5, width: 800, height: 600 } }, computerThumb: "https://example.com/x.jpg" } };
    expect(computerThumbOf(base)).toBeNull();
    expect(computerThumbOf({ ...base, meta: { computerThumb: "data:image/svg+xml;base64,PHN2Zz4=" } })).toBeNull();
    expect(computerStepOf(base)!.point).toEqual({ x: 9000, y: -5, width: 800, height: 600 });
    expect(percent(9000, 800)).toBe("100.00%");
    expect(percent(-5, 600)).toBe("0.00%");
    expect(computerStepOf({ ...base, meta: { computerStep: { action: "click", effect: "magic" } } })!.effect).toBeUndefined();
  });

  it.each([
    [{ action: "probe" }, "Check screen-control permission", undefined],
    [{ action: "apps" }, "List running apps", undefined],
    [{ action: "request_access", apps: ["gedit", "Files"] }, "Request app access", "gedit, Files"],
    [{ action: "open_app", app: "gedit" }, "Switch to app", "gedit"],
    [{ action: "type_text", ref: "e4" }, "Type text", "e4"],
    [{ action: "scroll_into_view", ref: "e9" }, "Scroll to control", "e9"],
    [{ action: "batch", steps: [{}, {}, {}] }, "Batch UI actions", "3 steps"],
    [{ action: "wait_for" }, "Control the desktop (wait_for)", undefined],
  ])("label of %j", (args, verb, detail) => {
    const label = toolLabel("computer_use", args);
    expect(label.verb).toBe(verb);
    expect(label.detail).toBe(detail);
  });
});
