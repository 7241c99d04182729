// @vitest-environment jsdom
// A run's read-only log in the Terminal tab: how reads of the task registry fold into it
// (standard error marked, lines read twice added once, a terminal's screen rows replaced, the
// last 2000 kept), real commands through the native task registry shown as they run and end, and
// a run the registry no longer knows shown as ended with the output its conversation kept.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { act } from "react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { container, mountPerTest, root } from "../../test_support/dom";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import { pinRun } from "../terminal_runs";
import { EMPTY_RUN_LOG, foldRunOutput, RUN_LOG_MAX_LINES, RunLog, type RunLogState, type RunSource } from "./run_log";

beforeAll(async () => {
  await initI18n();
});
mountPerTest();

const line = (index: number, text: string, stream = "stdout") => ({ index, text, stream, at: 0 });

describe("folding reads into the log", () => {
  it("adds new lines, marks standard error, and adds a line read twice once", () => {
    let s = foldRunOutput(EMPTY_RUN_LOG, { lines: [line(0, "one"), line(1, "oops", "stderr")], total: 2, finished: false, pty: false });
    expect(s).toMatchObject({ lines: ["one", "[stderr] oops"], since: 2, finished: false });
    s = foldRunOutput(s, { lines: [line(1, "oops", "stderr"), line(2, "two")], total: 3, finished: true, exitCode: 3 });
    expect(s).toMatchObject({ lines: ["one", "[stderr] oops", "two"], since: 3, finished: true, exitCode: 3, cut: false });
  });

  it("a terminal's screen rows after its committed lines are replaced by each read", () => {
    let s = foldRunOutput(EMPTY_RUN_LOG, { lines: [line(0, "$ make", "pty"), line(1, "building 10%", "pty")], total: 1, pty: true, title: "make" });
    expect(s).toMatchObject({ lines: ["$ make"], live: ["building 10%"], since: 1, pty: true, title: "make" });
    s = foldRunOutput(s, { lines: [line(1, "building done", "pty"), line(2, "$ ", "pty")], total: 2, pty: true, waitingInput: true, title: "" });
    expect(s).toMatchObject({ lines: ["$ make", "building done"], live: ["$ "], since: 2, waitingInput: true, title: "make" });
  });

  it(`keeps the last ${RUN_LOG_MAX_LINES} lines and says so`, () => {
    const many = (from: number, n: number) => Array.from({ length: n }, (_, i) => line(from + i, `l${from + i}`));
    let s: RunLogState = foldRunOutput(EMPTY_RUN_LOG, { lines: many(0, 1500), total: 1500 });
    expect(s.cut).toBe(false);
    s = foldRunOutput(s, { lines: many(1500, 1000), total: 2500 });
    expect(s.lines).toHaveLength(RUN_LOG_MAX_LINES);
    expect([s.lines[0], s.lines.at(-1), s.cut, s.since]).toEqual(["l500", "l2499", true, 2500]);
  });

  it("a read without fields changes nothing it cannot know", () => {
    expect(foldRunOutput(EMPTY_RUN_LOG, null)).toEqual(EMPTY_RUN_LOG);
    expect(foldRunOutput(EMPTY_RUN_LOG, { lines: [{ text: 5 }, "x"] })).toMatchObject({ lines: ["", ""], since: 2 });
  });
});

describe.skipIf(!HAVE_VEKCTL)("real commands through the task registry", () => {
  let runner: Vekctl;
  let dir: string;
  let source: RunSource;

  beforeAll(() => {
    runner = startVekctl();
    source = { output: (runId, since) => runner.invoke("shell_task_output", { runId, since }) };
    dir = mkdtempSync(join(tmpdir(), "vek-run-log-"));
  });
  afterAll(async () => {
    await runner.stop();
    removeHome(runner.home);
    rmSync(dir, { recursive: true, force: true });
  });

  const until = async (shown: () => boolean) => {
    for (let i = 0; i < 1500 && !shown(); i++) await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(shown()).toBe(true);
  };
  const spawn = (runId: string, command: string, emitLines: boolean) =>
    runner.invoke("shell_task_spawn", { runId, command, workspace: dir, roots: [dir], cwd: dir, emitLines, approvedRisk: "write" });
  const log = () => container.querySelector("[data-run-log]");

  // A background command runs in a pseudo-terminal, where both streams are one; a monitor's
  // lines come through pipes.
  it.each([
    ["a background command", "bg-log-1", false, "first\nwarn\nsecond", "Read-only view of this terminal's output"],
    ["a monitor", "mon-log-1", true, "first\n[stderr] warn\nsecond", "Read-only replay (this command did not run in a pseudo-terminal)"],
  ])("%s: its output as it runs, then how it ended; reading stops there", async (_name, runId, emitLines, output, note) => {
    const seen: number[] = [];
    const counted: RunSource = { output: (id, since) => (seen.push(since), source.output(id, since)) };
    // The command waits at a gate the test opens, so that it is seen running however slow the machine.
    const gate = join(dir, `${runId}.go`);
    await spawn(runId, `echo first; echo warn >&2; while [ ! -e '${gate}' ]; do sleep 0.05; done; echo second; exit 3`, emitLines);
    await act(() => root.render(<RunLog runId={runId} source={counted} pollMs={40} />));
    await until(() => !!log()?.textContent?.includes("warn"));
    expect(log()?.getAttribute("data-run-state")).toBe("running");
    expect(log()?.textContent).toContain("Running");
    writeFileSync(gate, "");
    await until(() => log()?.getAttribute("data-run-state") === "finished");
    // Standard output and error are read apart: their lines keep their order within each stream only.
    const shown = (container.querySelector("[data-run-output]")?.textContent ?? "").split("\n");
    expect([...shown].sort()).toEqual(output.split("\n").sort());
    expect(shown.indexOf("first")).toBeLessThan(shown.indexOf("second"));
    expect(log()?.textContent).toContain("Exited · exit 3");
    expect(log()?.textContent).toContain(note);
    // Each read starts where the committed lines of the earlier ones ended; none follows the end.
    expect(seen[0]).toBe(0);
    expect(seen).toEqual([...seen].sort((x, y) => x - y));
    const reads = seen.length;
    await act(() => new Promise((r) => setTimeout(r, 200)));
    expect(seen.length).toBe(reads);
  });

  it.each<[string, string | undefined, string]>([
    ["with the output the conversation kept", "\u001b[32mall 3 tests passed\u001b[0m", "Here is the output the conversation kept of it."],
    ["without any output kept", undefined, "no output of it was kept"],
  ])("a run the registry no longer knows (as after a restart) has ended, %s", async (_name, stored, note) => {
    const runId = `shell-gone-${stored ? "kept" : "lost"}`;
    pinRun(runId, stored);
    await act(() => root.render(<RunLog runId={runId} source={source} pollMs={40} />));
    await until(() => log()?.getAttribute("data-run-state") === "gone");
    expect(log()?.textContent).toContain(note);
    expect(log()?.textContent).not.toContain("NOT_FOUND");
    expect(container.querySelector("[data-run-output]")?.textContent).toBe(stored ? "all 3 tests passed" : undefined);
  });
});
