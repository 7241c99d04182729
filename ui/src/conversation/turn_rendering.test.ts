// The turn's content as segments, the names of tool calls and groups, plan labels, the
// headline and terminal colours: tables of inputs and the texts a reader sees.
import { beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../i18n";
import { toolMarker, turnEventMarker, withParagraph } from "../agent/loop/markers";
import { parseAnsi } from "./ansi";
import { turnHeadline, type HeadlineInput } from "./headline";
import { commandCore, groupLabel, shortPath, toolLabel } from "./labels";
import { foldWrapUp, groupReadOnly, messageSegments, pairTools, splitContent, type Segment, type ToolCall, type ToolSegment } from "./segments";
import { planLabel, readPlan } from "./todos";
import type { ChatMessage } from "../agent/chat/types";

beforeAll(async () => {
  await initI18n();
});

function call(id: string, name: string, args: Record<string, unknown> = {}, extra: Partial<ToolCall> = {}): ToolCall {
  return { id, name, args, status: "done", ...extra };
}

function contentOf(parts: string[]): string {
  return parts.reduce((acc, p) => (p.startsWith("<") && !p.startsWith("<think>") ? withParagraph(acc, p) : acc + p), "");
}

function kinds(segs: Segment[]): string[] {
  return segs.map((s) => s.kind);
}

describe("content split", () => {
  it("splits text, thinking, tool and event markers in order and drops empty closed thinking", () => {
    const content = contentOf([
      "<think>plan it</think>\n\n",
      "Looking.",
      toolMarker("c1", "list_dir", { path: "." }),
      "<think></think>",
      toolMarker("c2", "run_shell", { command: 'echo "<b>&amp;"' }),
      turnEventMarker("evt-1"),
      "Done.",
    ]);
    const segs = splitContent(content);
    expect(kinds(segs)).toEqual(["think", "text", "tool", "tool", "event", "text"]);
    expect(segs[2]).toMatchObject({ kind: "tool", markerId: "c1", name: "list_dir", arg: "." });
    // Escaped attribute values come back as the model wrote them.
    expect(segs[3]).toMatchObject({ arg: 'echo "<b>&amp;"' });
  });

  it("keeps an unfinished thinking block open, and marks question calls", () => {
    expect(splitContent("Hi\n\n<think>still going")).toEqual([
      { kind: "text", text: "Hi" },
      { kind: "think", text: "still going", open: true, index: 0 },
    ]);
    expect(kinds(splitContent(toolMarker("q1", "ask_user_question", {})))).toEqual(["question"]);
  });

  it("shows markup in the model's text as text: only the exact markers are structure", () => {
    const segs = splitContent('<img src=x onerror="alert(1)"> and <tool_use name="x">');
    expect(segs).toEqual([{ kind: "text", text: '<img src=x onerror="alert(1)"> and <tool_use name="x">' }]);
  });

  it("pairs markers with records by id first, then by name in order", () => {
    const segs = splitContent(contentOf([toolMarker("a", "grep", {}), toolMarker("x1", "grep", {}), toolMarker("x2", "grep", {})]));
    const records = [call("r1", "grep", { pattern: "one" }), call("a", "grep", { pattern: "by id" }), call("r2", "grep", { pattern: "two" })];
    const paired = pairTools(segs, records) as ToolSegment[];
    expect(paired.map((s) => s.call?.args.pattern)).toEqual(["by id", "one", "two"]);
  });
});

describe("groups and wrap-up", () => {
  const seg = (id: string, name: string, args: Record<string, unknown> = {}): ToolSegment => ({ kind: "tool", markerId: id, name, call: call(id, name, args) });

  it.each([
    ["three reads of one file", [seg("1", "read_file", { path: "src/a.ts" }), seg("2", "read_file", { path: "src/a.ts" }), seg("3", "read_file", { path: "src/a.ts" })], "Read file 3 times", "a.ts"],
    ["reads of different files", [seg("1", "read_file", { path: "src/a.ts" }), seg("2", "read_file", { path: "b/c.md" })], "Read 2 files", "a.ts, c.md"],
    ["skill documents", [seg("1", "read_file", { path: "/h/skills/pdf/SKILL.md" }), seg("2", "read_file", { path: "/h/skills/xlsx/SKILL.md" })], "Consult 2 skill documents", "pdf, xlsx"],
    ["mixed tools", [seg("1", "grep", { pattern: "foo" }), seg("2", "list_dir", { path: "." })], "Explore 2 items", "foo, Root directory"],
    ["searches", [seg("1", "search_web", { query: "tides" }), seg("2", "search_web", { query: "moon" })], "Search 2 times", "“tides”, “moon”"],
  ])("%s", (_name, members, verb, detail) => {
    const grouped = groupReadOnly(members);
    expect(grouped).toHaveLength(1);
    expect(groupLabel((grouped[0] as { members: ToolSegment[] }).members)).toEqual({ verb, detail });
  });

  it("breaks runs at other segments and keeps single read-only calls as cards; management actions count by action", () => {
    const segs: Segment[] = [
      seg("1", "read_file", { path: "a" }),
      { kind: "text", text: "so" },
      seg("2", "read_file", { path: "b" }),
      seg("3", "session_manage", { action: "list" }),
      seg("4", "session_manage", { action: "rename" }),
      seg("5", "read_file", { path: "c" }),
    ];
    expect(kinds(groupReadOnly(segs))).toEqual(["tool", "text", "group", "tool", "tool"]);
  });

  it("folds trailing plan and preview cards of a finished turn, keeping text after them", () => {
    const segs: Segment[] = [seg("1", "run_shell"), { kind: "think", text: "done?", open: false, index: 0 }, seg("2", "todo_write"), seg("3", "visualize"), { kind: "text", text: "All set." }];
    const folded = foldWrapUp(segs);
    expect(kinds(folded)).toEqual(["tool", "wrapup", "text"]);
    // Nothing before it: a turn that only planned keeps its cards.
    expect(kinds(foldWrapUp([seg("2", "todo_write"), { kind: "text", text: "x" }]))).toEqual(["tool", "text"]);
  });

  it("does not fold a live turn", () => {
    const content = contentOf([toolMarker("1", "run_shell", {}), toolMarker("2", "todo_write", {})]);
    const base: ChatMessage = { key: "k", role: "assistant", content, status: "streaming", timestamp: 0, process: { agentTools: [call("1", "run_shell") as never, call("2", "todo_write") as never] } };
    expect(kinds(messageSegments(base))).toEqual(["tool", "tool"]);
    expect(kinds(messageSegments({ ...base, status: "done" }))).toEqual(["tool", "wrapup"]);
  });
});

describe("tool labels", () => {
  it.each([
    ["FOO=1 cd /srv/app && npm test", "npm test"],
    ["cd build; export X=2 && make -j4", "export X=2 && make -j4"],
    ["A=1 B='two words' pytest -q", "pytest -q"],
    ["ls -la", "ls -la"],
    ["cd /tmp", "cd /tmp"],
  ])("shell command %j is labelled by %j", (command, core) => {
    expect(commandCore(command)).toBe(core);
  });

  it.each<[string, Record<string, unknown>, string, string | undefined]>([
    ["run_shell", { command: "FOO=bar cd x && cargo build" }, "Run shell", "cargo build"],
    ["run_shell", { command: "make", intent: "Build the project" }, "Build the project", "make"],
    ["read_file", { path: "/a/b/c/d/e.ts" }, "Read file", "…/c/d/e.ts"],
    ["read_file", { path: "/home/u/.vek-agent/skills/pdf/SKILL.md" }, "Consult skill", "pdf"],
    ["list_dir", { path: "." }, "List directory", "Workspace root"],
    ["open_url", { url: "https://example.org/a/b" }, "Read page", "example.org"],
    ["search_web", { query: "tide tables" }, "Search", "“tide tables”"],
    ["apply_patch", { patch: "*** Update File: a.ts\n*** Add File: b.ts\n*** Delete File: c.ts\n" }, "Edit multiple files", "3 files"],
    ["browser_use", { action: "click", ref: "e12" }, "Click element", "e12"],
    ["browser_use", { action: "wiggle" }, "Control the browser (wiggle)", undefined],
    ["scheduler", { action: "pause", id: "t1" }, "Update scheduled task", "t1"],
  ])("%s %j → %s", (name, args, verb, detail) => {
    const label = toolLabel(name, args);
    expect(label.verb).toBe(verb);
    expect(label.detail).toBe(detail);
  });

  it("names the repair step of a shell command", () => {
    expect(toolLabel("run_shell", {}, call("fix-1", "run_shell", {}, { meta: { _phase: "fix_command" } }))).toEqual({ verb: "Fix shell command", detail: "Preparing to retry" });
    expect(shortPath("a/b/c")).toBe("a/b/c");
  });
});

describe("plan labels", () => {
  const plan = (...items: Array<[string, string]>) => readPlan(items.map(([id, status]) => ({ id, content: `do ${id}`, status })));

  it.each([
    ["first plan, nothing done", null, plan(["a", "pending"], ["b", "pending"], ["c", "cancelled"]), "Create plan", "2 steps"],
    ["first plan with progress", null, plan(["a", "completed"], ["b", "in_progress"]), "Task list", "● do b"],
    ["two completed, one started", plan(["a", "in_progress"], ["b", "pending"], ["c", "pending"]), plan(["a", "completed"], ["b", "completed"], ["c", "in_progress"]), "Update plan", "✓ 2 completed · ● do c"],
    ["one completed, one cancelled", plan(["a", "in_progress"], ["b", "pending"]), plan(["a", "completed"], ["b", "cancelled"]), "Update plan", "✓ do a · × Cancelled do b"],
    ["items added", plan(["a", "in_progress"]), plan(["a", "in_progress"], ["b", "pending"], ["c", "pending"]), "Update plan", "2 added"],
    ["no change shows the current item", plan(["a", "in_progress"]), plan(["a", "in_progress"]), "Update plan", "● do a"],
  ])("%s", (_name, prev, next, verb, detail) => {
    expect(planLabel(prev, next)).toEqual({ verb, detail });
  });

  it("reads items by trimmed id with defaults", () => {
    expect(readPlan([{ id: " a " }, { id: "" }, { content: "no id" }, { id: "b", content: "B", status: "completed" }])).toEqual([
      { id: "a", content: "a", status: "pending" },
      { id: "b", content: "B", status: "completed" },
    ]);
  });
});

describe("headline", () => {
  const base: HeadlineInput = { status: "running", tools: [], sources: 0, thinkingActive: false, answerStarted: false, stopped: false, waitingSubagents: 0, compacting: false };
  const running = (id: string, name: string, args: Record<string, unknown> = {}) => call(id, name, args, { status: "running" });

  it.each<[string, Partial<HeadlineInput>, string]>([
    ["nothing yet", {}, "Preparing…"],
    ["thinking", { thinkingActive: true }, "Thinking…"],
    ["compacting wins", { compacting: true, thinkingActive: true }, "Compacting context…"],
    ["subagents", { waitingSubagents: 2 }, "Waiting for 2 background subagents…"],
    ["a search", { tools: [running("1", "search_web", { query: "a very long query about the tides of the moon" })] }, "Searching “a very long query about …”…"],
    ["searches and reads at once", { tools: [running("1", "search_web"), running("2", "search_web"), running("3", "open_url")] }, "Running 2 searches and 1 page read in parallel…"],
    ["a shell command", { tools: [running("1", "run_shell")] }, "Running a shell command…"],
    ["queued calls are not running", { tools: [call("1", "run_shell", {}, { status: "running", queued: true }), call("2", "grep")] }, "Researching · 1 tool call made"],
    ["answer started", { answerStarted: true, tools: [call("1", "grep")] }, "Writing the answer…"],
    ["failed by the user", { status: "failed", stopped: true }, "Research stopped"],
    ["failed", { status: "failed" }, "Research interrupted"],
    ["done with counts", { status: "done", sources: 3, tools: [call("1", "search_web"), call("2", "open_url"), call("3", "run_shell", {}, { status: "failed" })] }, "Research complete · 1 search · 1 page read · 3 tool calls · 3 sources · 1 step failed"],
    ["done plain", { status: "done" }, "Done"],
  ])("%s", (_name, patch, text) => {
    expect(turnHeadline({ ...base, ...patch })).toBe(text);
  });
});

describe("terminal colours", () => {
  it("styles SGR runs and drops other escapes and BEL", () => {
    const runs = parseAnsi("\x1b[1;31mred\x1b[0m plain\x07 \x1b[38;5;208mamber\x1b[39m \x1b[48;2;1;2;3mbg\x1b[m\x1b[2K\x1b]0;title\x07end");
    expect(runs.map((r) => [r.text, r.style])).toEqual([
      ["red", { bold: true, fg: "#cd3131" }],
      [" plain ", {}],
      ["amber", { fg: "#ff8700" }],
      [" ", {}],
      ["bg", { bg: "#010203" }],
      ["end", {}],
    ]);
  });

  it("handles bright colours, italics, underline and strike-through", () => {
    expect(parseAnsi("\x1b[3;4;9;92mx")[0]!.style).toEqual({ italic: true, underline: true, strike: true, fg: "#23d18b" });
  });
});
