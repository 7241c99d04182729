// Monitor lines as the native side delivers them (the bridge's own event delivery): the pattern
// filter, one notice and one agent message per batch, the exit flushing a pending batch, and
// monitors that do not wake the agent.
import { afterEach, describe, expect, it } from "vitest";
import { deliverEvents } from "../../platform/bridge";
import { MonitorWakeups, WAKE_REMARK, type MonitorNotice } from "./monitor_wakeups";
import { RunRegistry } from "./run_registry";

const BATCH_MS = 60;
let active: MonitorWakeups | null = null;

function rig(entries: Record<string, { pattern?: string; wakeAgent?: boolean; sessionId?: string; kind?: "monitor" | "background" }>) {
  const runs = new RunRegistry();
  for (const [id, e] of Object.entries(entries)) {
    runs.add(id, { kind: e.kind ?? "monitor", description: `watch ${id}`, command: "tail -f log", sessionId: e.sessionId ?? "s1", wakeAgent: e.wakeAgent ?? true, pattern: e.pattern, startedAt: 0 });
  }
  const notices: MonitorNotice[] = [];
  const woken: Array<[string, string]> = [];
  active = new MonitorWakeups({ runs, batchMs: BATCH_MS, notify: (n) => notices.push(n), wake: (s, text) => void woken.push([s, text]) }).attach();
  return { notices, woken, wakeups: active };
}

const lines = (runId: string, texts: string[]) => deliverEvents(texts.map((line) => ({ event: "shell-task-line", payload: { runId, line } })));
const settle = () => new Promise((r) => setTimeout(r, BATCH_MS * 3));

afterEach(() => {
  active?.detach();
  active = null;
});

describe("monitor wake-ups", () => {
  it("25 matching lines make one notice and one message with 20 lines and the remark on 5 more", async () => {
    const { notices, woken } = rig({ "mon-1": {} });
    lines("mon-1", Array.from({ length: 25 }, (_, i) => `line ${i + 1}`));
    expect(notices).toEqual([]);
    await settle();
    expect(notices).toEqual([{ runId: "mon-1", title: "watch mon-1", count: 25, text: "25 new events" }]);
    expect(woken).toHaveLength(1);
    const [session, text] = woken[0];
    expect(session).toBe("s1");
    const shown = Array.from({ length: 20 }, (_, i) => `line ${i + 1}`).join("\n");
    expect(text).toBe(`[Monitor event] watch mon-1\n\n${shown}\n… (5 more lines)\n\n${WAKE_REMARK}`);
  });

  it.each([
    ["ERROR", ["ok", "ERROR disk full", "fine", "ERROR again"], ["ERROR disk full", "ERROR again"]],
    ["([", ["ok", "fine"], ["ok", "fine"]],
    [undefined, ["a"], ["a"]],
  ])("pattern %s passes %j as %j", async (pattern, sent, passed) => {
    const { notices, woken, wakeups } = rig({ "mon-2": { pattern } });
    lines("mon-2", sent);
    await settle();
    expect(notices.map((n) => n.count)).toEqual([passed.length]);
    expect(notices[0].text).toBe(passed.length === 1 ? passed[0] : `${passed.length} new events`);
    expect(woken[0][1]).toContain(passed.join("\n"));
    // Every line is kept for the terminal views, matching or not.
    expect(wakeups.linesOf("mon-2")).toEqual(sent);
  });

  it("an exit flushes the pending batch at once; later lines start a new one", async () => {
    const { notices } = rig({ "mon-3": {} });
    lines("mon-3", ["first"]);
    deliverEvents([{ event: "shell-task-exit", payload: { runId: "mon-3", exitCode: 0 } }]);
    expect(notices).toEqual([{ runId: "mon-3", title: "watch mon-3", count: 1, text: "first" }]);
    await settle();
    expect(notices).toHaveLength(1);
  });

  it("only notifies for a monitor that does not wake the agent, and ignores background runs", async () => {
    const { notices, woken } = rig({ "mon-4": { wakeAgent: false }, "bg-1": { kind: "background" }, "mon-5": { sessionId: "" } });
    lines("mon-4", ["x"]);
    lines("bg-1", ["y"]);
    lines("mon-5", ["z"]);
    lines("unknown", ["w"]);
    await settle();
    expect(notices.map((n) => n.runId).sort()).toEqual(["mon-4", "mon-5"]);
    expect(woken).toEqual([]);
  });
});
