// Background-task notices: a task's end by exit code or stop reason, a terminal waiting for
// input, a monitor's batch, each leading to the run's terminal; ended runs forgotten later.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { RunRegistry, type RunEntry } from "../../agent/tool_impl";
import { initI18n } from "../../i18n";
import type { PostInput } from "../../stores/inbox";
import { attachTaskNotices, EXIT_EVENT, monitorItem, WAITING_EVENT } from "./task_notices";

const entry = (over: Partial<RunEntry> = {}): RunEntry => ({
  kind: "background", description: "dev server", command: "npm run dev", sessionId: "conv-1", wakeAgent: false, startedAt: 0, ...over,
});

function rig() {
  const handlers = new Map<string, (payload: unknown) => void>();
  const runs = new RunRegistry();
  const posted: PostInput[] = [];
  const stop = attachTaskNotices({
    runs,
    post: (i) => posted.push(i),
    subscribe: ((name: string, h: (p: unknown) => void) => {
      handlers.set(name, h);
      return () => handlers.delete(name);
    }) as never,
  });
  return { runs, posted, stop, emit: (name: string, payload: unknown) => handlers.get(name)?.(payload), handlers };
}

describe("background-task notices", () => {
  beforeAll(() => initI18n());
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ exitCode: 0 }, "Exited normally"],
    [{ exitCode: 3 }, "Exit code 3"],
    [{ exitCode: null, stoppedReason: "killed by the user" }, "killed by the user"],
    [{}, "Unknown"],
  ])("an end %j reads %s", (exit, body) => {
    const { runs, posted, emit } = rig();
    runs.add("run-1", entry());
    emit(EXIT_EVENT, { runId: "run-1", ...exit });
    expect(posted).toEqual([
      {
        kind: "background.exit",
        title: 'Background task "dev server" ended',
        body,
        target: { sessionId: "conv-1", route: "/chat/conv-1?panel=terminal&terminal=run-1" },
        runId: "run-1",
      },
    ]);
  });

  it("a monitor's end names the monitor; runs the agent did not start post nothing", () => {
    const { runs, posted, emit } = rig();
    runs.add("run-m", entry({ kind: "monitor", description: "" , command: "tail -f log", sessionId: "" }));
    emit(EXIT_EVENT, { runId: "run-m", exitCode: 0 });
    emit(EXIT_EVENT, { runId: "run-other", exitCode: 0 });
    expect(posted).toHaveLength(1);
    expect(posted[0]).toMatchObject({ title: 'Monitor "tail -f log" ended', target: { route: "/chat?panel=terminal&terminal=run-m" } });
  });

  it("an ended run is remembered for a minute, then forgotten; the end stops listening", () => {
    const { runs, emit, stop, handlers } = rig();
    runs.add("run-1", entry());
    emit(EXIT_EVENT, { runId: "run-1", exitCode: 0 });
    vi.advanceTimersByTime(59_999);
    expect(runs.get("run-1")).toBeDefined();
    vi.advanceTimersByTime(1);
    expect(runs.get("run-1")).toBeUndefined();
    stop();
    expect(handlers.size).toBe(0);
  });

  it("a terminal waiting for input posts one merged item per run", () => {
    const { runs, posted, emit } = rig();
    runs.add("run-1", entry({ description: "" }));
    emit(WAITING_EVENT, { runId: "run-1", sessionId: "conv-1", title: "sudo" });
    expect(posted[0]).toMatchObject({
      kind: "terminal.input", title: "A terminal command is waiting for input", body: "npm run dev",
      dedupeKey: "terminal.input:run-1", target: { sessionId: "conv-1" },
    });
  });

  it("a monitor batch becomes a monitor event with its run's dedupe key", () => {
    const runs = new RunRegistry();
    runs.add("run-m", entry({ kind: "monitor", description: "errors" }));
    expect(monitorItem({ runId: "run-m", title: "errors", text: "25 new events", count: 25 }, runs)).toEqual({
      kind: "monitor.event", title: 'Monitor "errors" reported', body: "25 new events", dedupeKey: "monitor:run-m", runId: "run-m",
      target: { sessionId: "conv-1", route: "/chat/conv-1?panel=terminal&terminal=run-m" },
    });
  });
});
