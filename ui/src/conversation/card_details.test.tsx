// @vitest-environment jsdom
// What an opened tool card lists: the metadata keys its kind names, labelled, never the raw
// keys the body already shows (exit code, duration) or that are internal (byte counts, the
// terminal id), the output once, and the sandbox line as a sentence.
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

// The metadata the shell tool records for a run (agent/tool_impl/shell.ts).
function shellRun(meta: Record<string, unknown>): ToolCall {
  return {
    id: "c-shell", name: "run_shell", status: "done", args: { command: "./greet.sh", intent: "Greet" },
    meta: {
      stdout: "hello world", stderr: "", exitCode: 0, durationMs: 1250, truncated: false, outputNote: null, outputPath: null,
      stdoutBytes: 11, stderrBytes: 0, timedOut: false, shell: "bash", cwd: "/w/p", risk: "write", sandboxed: true,
      backgroundRunId: null, pty: true, terminalId: "shell-abc", phase: "done", cancelled: false, exitNote: null, exitSummary: null,
      localNetwork: false, localNetworkNote: null, ...meta,
    },
  };
}

async function openCard(call: ToolCall): Promise<HTMLElement> {
  await act(() => root.render(<ToolCard call={call} name={call.name} live={false} />));
  await act(() => container.querySelector<HTMLElement>("[aria-expanded]")!.click());
  return container.querySelector<HTMLElement>("[data-testid=tool-card-body]")!;
}

const labels = (body: HTMLElement) => [...body.querySelectorAll("dt")].map((d) => d.textContent);

describe("an opened shell card", () => {
  it.each<[string, Record<string, unknown>, string, string[]]>([
    ["a confined run", {}, "Kernel sandbox (Landlock): writes only inside the workspace and temporary folders; reads are not restricted", []],
    ["a run the user let out of the sandbox", { sandboxed: false, risk: "escalated" }, "Ran outside the sandbox with your approval, because it reaches beyond the workspace", []],
    ["a run that timed out with its output kept aside", { timedOut: true, outputPath: "/w/p/.vek/out.txt" }, "Kernel sandbox", ["Full output saved to", "Timed out"]],
  ])("%s", async (_name, meta, sandboxLine, rows) => {
    const body = await openCard(shellRun(meta));
    const text = body.textContent ?? "";
    expect(text).toContain("Exit code 0");
    expect(text).toContain(sandboxLine);
    expect(text).not.toMatch(/: escalated\b/);
    for (const raw of ["exitCode", "durationMs", "stdoutBytes", "terminalId", "shell-abc", "cwd", "risk"]) expect(labels(body)).not.toContain(raw);
    // The argument rows come first and keep their names; the primary input (the command) is shown above them.
    expect(labels(body)).toEqual(["intent", ...rows]);
    expect(text.split("hello world").length - 1).toBe(1);
  });
});

describe("an opened card of another kind", () => {
  it("lists its kind's keys with their labels", async () => {
    const body = await openCard({
      id: "c-grep", name: "grep", status: "done", args: { pattern: "TODO" }, resultText: "a.ts:1: TODO",
      meta: { pattern: "TODO", matchCount: 3, fileCount: 2, truncated: false, preview: "a.ts:1: TODO", matches: [] },
    });
    expect(labels(body)).toEqual(["pattern", "Matches", "Files"]);
  });
});
