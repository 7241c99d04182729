import { describe, expect, it } from "vitest";
import { mountedViews, runDuration, shownTerminals, terminalEntries, terminalEntry, terminalState, userShellRunId, type ShownFilter, type TerminalEntry } from "./terminal_list";

const entry = (over: Partial<TerminalEntry>): TerminalEntry => ({
  runId: "r", sessionId: "c1", kind: "background", pty: true, finished: false, waitingInput: false, startedAt: 1, status: "running",
  exitCode: null, pid: 10, lines: 0, title: "", command: "cmd", ...over,
});

describe("task records", () => {
  it.each([
    ["a kind given", { runId: "a", kind: "user" }, "user"],
    ["no kind, emits lines: a monitor", { runId: "a", emitLines: true }, "monitor"],
    ["no kind, no lines: background", { runId: "a" }, "background"],
    ["an unknown kind reads as background", { runId: "a", kind: "weird" }, "background"],
  ])("%s", (_name, raw, kind) => {
    expect(terminalEntry(raw)?.kind).toBe(kind);
  });

  it("drops what is not a record and reads the fields", () => {
    const list = terminalEntries([null, 3, { runId: "" }, { runId: "t1", sessionId: "c", pty: true, total: 12, pid: 7, exitCode: 0, finished: true, startedAt: 5, status: "exited" }]);
    expect(list).toEqual([expect.objectContaining({ runId: "t1", sessionId: "c", pty: true, lines: 12, pid: 7, exitCode: 0, finished: true, startedAt: 5 })]);
    expect(terminalEntries("nope")).toEqual([]);
  });
});

describe("which terminals show", () => {
  const base: ShownFilter = { scope: "session", conversationId: "c1", pinned: [], hidden: [] };
  it.each<[string, Partial<TerminalEntry>, Partial<typeof base>, boolean]>([
    ["a background terminal of this conversation", { kind: "background" }, {}, true],
    ["a user's own shell", { kind: "user" }, {}, true],
    ["a monitor in a terminal is not", { kind: "monitor" }, {}, false],
    ["a monitor through pipes is (read-only log)", { kind: "monitor", pty: false }, {}, true],
    ["a user task through pipes is not", { kind: "user", pty: false }, {}, false],
    ["a foreground command is not", { kind: "foreground" }, {}, false],
    ["a foreground command waiting for input is", { kind: "foreground", waitingInput: true }, {}, true],
    ["a finished foreground command that waited is not", { kind: "foreground", waitingInput: true, finished: true }, {}, false],
    ["a pinned foreground command is", { kind: "foreground", runId: "p" }, { pinned: ["p"] }, true],
    ["another conversation's terminal is not, in this scope", { sessionId: "c2" }, {}, false],
    ["another conversation's terminal is, in all", { sessionId: "c2" }, { scope: "all" }, true],
    ["a pinned terminal of another conversation is", { sessionId: "c2", runId: "p" }, { pinned: ["p"] }, true],
    ["a hidden terminal is not", { runId: "h" }, { hidden: ["h"] }, false],
  ])("%s", (_name, over, filter, shown) => {
    expect(shownTerminals([entry(over)], { ...base, ...filter }).length).toBe(shown ? 1 : 0);
  });

  it("lists the newest first", () => {
    const list = shownTerminals([entry({ runId: "old", startedAt: 1 }), entry({ runId: "new", startedAt: 9 }), entry({ runId: "mid", startedAt: 5 })], base);
    expect(list.map((e) => e.runId)).toEqual(["new", "mid", "old"]);
  });
});

describe("tabs", () => {
  it.each<[string, Partial<TerminalEntry>, boolean, string]>([
    ["running", {}, false, "running"],
    ["waiting", { waitingInput: true }, false, "waiting"],
    ["exited with a code", { finished: true, status: "exited", exitCode: 2 }, false, "exited"],
    ["ended by a signal", { finished: true, status: "exited", exitCode: null }, false, "killed"],
    ["killed here", { finished: true, status: "exited", exitCode: 137 }, true, "killed"],
    ["failed to start", { finished: true, status: "failed" }, false, "failed"],
  ])("state: %s", (_name, over, killed, state) => {
    expect(terminalState(entry(over), killed)).toBe(state);
  });

  it("keeps the shown view and the most recent ones mounted, at most the limit", () => {
    expect(mountedViews(["a", "b", "c"], "c", ["a", "b", "c"])).toEqual(["c", "a", "b"]);
    expect(mountedViews(["a", "gone", "b"], null, ["a", "b"])).toEqual(["a", "b"]);
    expect(mountedViews(["a", "b", "c", "d"], "x", ["a", "b", "c", "d", "x"], 3)).toEqual(["x", "a", "b"]);
  });

  it("names a new login shell after the conversation, the time and four random characters", () => {
    expect(userShellRunId("c1", 36 ** 3, () => 0.5)).toBe("term-c1-1000-iiii");
    expect(userShellRunId(null, 35, () => 0)).toBe("term-global-z-0000");
    expect(userShellRunId("c1")).toMatch(/^term-c1-[0-9a-z]+-[0-9a-z]{4}$/);
  });

  it.each([[0, "0 s"], [59_999, "59 s"], [61_000, "1 min 1 s"], [3_725_000, "1 h 2 min"]])("duration %d ms", (ms, text) => {
    expect(runDuration(ms)).toBe(text);
  });
});
