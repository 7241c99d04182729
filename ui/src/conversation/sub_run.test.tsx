// @vitest-environment jsdom
// The sub-run inside an opened `task` card: the latest steps with how many are earlier, the
// background state, and the transcript sheet with the subagent's answer and calls.
import { act } from "react";
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { container, mountPerTest, root } from "../test_support/dom";
import type { ToolCall } from "./segments";
import { ToolCard } from "./tool_card";

beforeAll(async () => {
  await initI18n();
});
mountPerTest();

function taskCall(meta: Record<string, unknown>, status: ToolCall["status"] = "done"): ToolCall {
  return { id: "t1", name: "task", status, args: { description: "find callers", prompt: "Find callers." }, meta: { description: "find callers", type: "explore", id: "sub-abc", ...meta } };
}

const trace = (n: number) => Array.from({ length: n }, (_, i) => ({ name: "grep", status: i === n - 1 ? "failed" : "done", arg: `p${i}`, step: i + 1, ...(i === n - 1 ? { error: "bad pattern" } : {}) }));

async function open(call: ToolCall, live = false): Promise<HTMLElement> {
  await act(() => root.render(<ToolCard call={call} name="task" live={live} />));
  await act(() => container.querySelector<HTMLElement>("[aria-expanded]")!.click());
  return container.querySelector<HTMLElement>("[data-testid=sub-run]")!;
}

describe("a task card's sub-run", () => {
  it("shows the latest steps, how many are earlier, and the transcript sheet", async () => {
    const sub = await open(taskCall({ steps: 8, toolCalls: 7, subRun: trace(7), subModel: "fake-chat", subCredits: 1.5, subTranscript: { content: '<tool_use id="g" name="grep" />\n\nConclusions: src/a.ts:12.', calls: [{ name: "grep", status: "done", result: "src/a.ts:12" }] } }));
    expect(sub.textContent).toContain("Subagent process (8 steps)");
    expect(sub.textContent).toContain("2 earlier steps are in the full transcript");
    const steps = [...sub.querySelectorAll("[data-testid=sub-run-step]")].map((s) => s.textContent);
    expect(steps).toEqual(["grep p2", "grep p3", "grep p4", "grep p5", "grep p6 — bad pattern"]);
    await act(() => sub.querySelector<HTMLElement>("[data-testid=sub-run-open]")!.click());
    const sheet = container.querySelector<HTMLElement>("[data-testid=sub-transcript]")!;
    expect(sheet.textContent).toContain("find callers");
    expect(sheet.textContent).toContain("explore · 8 steps · 7 tool calls · fake-chat · 1.5 credits");
    expect(sheet.querySelector("[data-testid=sub-transcript-answer]")!.textContent).toBe("Conclusions: src/a.ts:12.");
    expect(sheet.querySelector("[data-testid=sub-transcript-calls]")!.textContent).toContain("grep → src/a.ts:12");
  });

  it.each([
    ["running", "Running in the background; its report will arrive as a new message"],
    ["done", "Finished in the background; the report was delivered as a new message"],
    ["failed", "Did not finish in the background"],
  ])("says where a background run stands (%s)", async (state, text) => {
    const sub = await open(taskCall({ background: state, subRun: [] }));
    expect(sub.textContent).toContain(text);
  });

  it("an empty transcript says nothing was produced yet, and a budget note is shown", async () => {
    const sub = await open(taskCall({ subRun: [], subTranscript: { content: "", calls: [] }, budgetNote: "You have made 10 tool calls." }, "running"), true);
    await act(() => sub.querySelector<HTMLElement>("[data-testid=sub-run-open]")!.click());
    const sheet = container.querySelector<HTMLElement>("[data-testid=sub-transcript]")!;
    expect(sheet.textContent).toContain("The subagent has not produced anything yet.");
    expect(sheet.textContent).toContain("Wrapped up after hitting its budget: You have made 10 tool calls.");
    expect(sheet.textContent).toContain("running");
  });
});
