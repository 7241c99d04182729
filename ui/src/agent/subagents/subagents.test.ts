// Subagents on the real turn loop against the fake model server: a foreground report in each
// wire style, explore subagents in parallel, no subagent inside a subagent, the budget, a
// failed and a cancelled subagent, a background one whose report the parent waits for, and
// the approval gate and hooks a subagent's calls pass through.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startFakeModel, type FakeModel, type LoggedRequest } from "../../test_support/fake_model";
import { runLocalAgent } from "../loop/run";
import type { LoopServices, RunOptions, RunResult, TurnDraft } from "../loop/types";
import type { ToolHandler, ToolRunContext } from "../pipeline";
import { TransportMemory, type WireStyle } from "../transport";
import { subagentRegistry } from "./registry";
import { budgetReason, clipOutput, DEFAULT_BUDGET, parseTaskArgs, toolsForType } from "./texts";

let fake: FakeModel;
beforeAll(async () => {
  await initI18n();
  fake = await startFakeModel();
});
afterAll(() => fake?.stop());
beforeEach(async () => {
  await fake.reset();
  await fake.configure(null);
  subagentRegistry.clear();
});

describe("task arguments, tool filters and budget texts", () => {
  it.each([
    [{ prompt: "  " }, { error: "prompt is empty: state the whole task in one go, the subagent cannot see your context" }],
    [{ prompt: "Find every caller of parse() in src and list them", subagent_type: "explore" }, { description: "Find every caller of parse() in src and ", type: "explore", background: false }],
    [{ prompt: "x", type: "wizard", run_in_background: "true", resume: " sub-abc " }, { type: "general-purpose", background: true, resume: "sub-abc" }],
  ])("parseTaskArgs %#", (args, want) => {
    expect(parseTaskArgs(args)).toMatchObject(want);
  });

  it("gives each type a subset of the parent's tools", () => {
    const offered = ["read_file", "grep", "run_shell", "write_file", "task", "computer_use", "ask_user_question"];
    expect(toolsForType("explore", offered)).toEqual(["read_file", "grep"]);
    expect(toolsForType("general-purpose", offered)).not.toContain("task");
    expect(toolsForType("general-purpose", offered)).toContain("run_shell");
    expect(toolsForType("gui", offered)).toEqual(["read_file", "computer_use"]);
    expect(toolsForType("guardian", offered)).toEqual(["read_file", "grep"]);
    expect(toolsForType("gui", ["grep"])).toEqual([]);
  });

  it.each([
    [{ maxToolCalls: 10 }, { step: 11, maxSteps: 500, toolCalls: 10, elapsedMs: 0 }, "You have made 10 tool calls, which is the limit configured for a subagent (10)."],
    [{ maxWallMs: 120_000 }, { step: 3, maxSteps: 500, toolCalls: 2, elapsedMs: 130_000 }, "You have been running for 2 minutes, which is the time limit configured for a subagent (2 min)."],
    [{}, { step: 500, maxSteps: 500, toolCalls: 2, elapsedMs: 0 }, "You have used 500 of 500 steps; this is the last one."],
    [{}, { step: 4, maxSteps: 500, toolCalls: 3, elapsedMs: 0, loop: { tool: "grep", repeats: 3 } }, "You repeated the same `grep` call with identical results 3 times in a row — you are looping."],
    [{}, { step: 4, maxSteps: 500, toolCalls: 3, elapsedMs: 0 }, undefined],
  ])("budgetReason %#", (budget, facts, want) => {
    expect(budgetReason({ ...DEFAULT_BUDGET, ...budget }, facts)).toBe(want);
  });

  it("clips a long report to a third and two thirds of the allowance", () => {
    const out = clipOutput("a".repeat(100) + "b".repeat(100), 90);
    expect(out).toBe(`${"a".repeat(30)}\n[… 110 characters omitted from the subagent's report …]\n${"b".repeat(60)}`);
  });
});

// ---- the real loop ----

interface Seen {
  grepCtx: ToolRunContext[];
  hooks: Array<[string, string, Record<string, unknown>, string]>;
  active: number;
  maxActive: number;
}

let seen: Seen;
let grepGate: ((ctx: ToolRunContext) => Promise<void>) | null = null;

const grep: ToolHandler = async (args, ctx) => {
  seen.grepCtx.push(ctx);
  seen.active++;
  seen.maxActive = Math.max(seen.maxActive, seen.active);
  try {
    await grepGate?.(ctx);
    return { ok: true, content: `match for ${String(args.pattern ?? "")} in src/a.ts:12` };
  } finally {
    seen.active--;
  }
};

function services(toolNames: string[] = ["grep", "read_file", "task"]): LoopServices {
  return {
    transport: { key: { modelApiBase: () => fake.base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new TransportMemory(), sleep: async () => {} },
    modelKey: async () => "tok-1",
    handlers: { grep, read_file: async () => ({ ok: true, content: "file text" }) },
    toolNames,
    workspace: { id: "w1", name: "w", root: "/tmp", roots: ["/tmp"] },
    checkpoint: async () => {},
    sleep: async () => {},
    hooks: async (event, match, payload, context) => {
      seen.hooks.push([event, match, payload, context.sessionId]);
      return {};
    },
  };
}

beforeEach(() => {
  seen = { grepCtx: [], hooks: [], active: 0, maxActive: 0 };
  grepGate = null;
});

async function parentTurn(style: WireStyle, extra: Partial<RunOptions> = {}, svc = services()): Promise<{ result: RunResult; draft: TurnDraft; requests: LoggedRequest[] }> {
  let draft: TurnDraft | undefined;
  const result = await runLocalAgent(
    { question: "Where is parse called?", sessionId: `p-${style}`, messageKey: "m1", model: `fake-${style}`, groupCode: "g", params: { request_format: style }, onUpdate: (d) => (draft = d), ...extra },
    svc,
  );
  return { result, draft: draft ?? result.draft, requests: await fake.requests() };
}

const taskCall = (args: Record<string, unknown>, id = "call_t") => ({ name: "task", arguments: JSON.stringify(args), id });
const text = (r: LoggedRequest) => JSON.stringify(r.body);
const isSub = (r: LoggedRequest) => text(r).includes("Subagent contract");
const REPORT = "Conclusions: parse() is called from src/a.ts:12 only. Not covered: tests.";

function taskRecord(draft: TurnDraft) {
  return draft.process.agentTools.find((r) => r.name === "task")!;
}

describe("subagents on the real loop", () => {
  it.each(["openai", "responses", "claude", "gemini"] as const)("%s: a foreground explore subagent reports to its parent", async (style) => {
    await fake.script(
      { calls: [taskCall({ description: "find callers", prompt: "Find every caller of parse() and report path:line.", subagent_type: "explore" })] },
      { calls: [{ name: "grep", arguments: JSON.stringify({ pattern: "parse(" }), id: "call_g" }] },
      { text: REPORT },
      { text: "parse() is called from src/a.ts:12." },
    );
    const { result, draft, requests } = await parentTurn(style);
    expect(result.ok).toBe(true);
    expect(draft.content.endsWith("parse() is called from src/a.ts:12.")).toBe(true);
    expect(requests.map(isSub)).toEqual([false, true, true, false]);
    // The subagent's own prompt, its reminder, and only the read-only tools of its parent.
    const sub = text(requests[1]!);
    expect(sub).toContain("<system_reminder>");
    expect(sub).toContain("Find every caller of parse()");
    expect(sub).not.toContain("Where is parse called?");
    expect(sub).toContain("grep");
    expect(sub).not.toMatch(/"(name|functionDeclarations)":\s*"task"/);
    // The parent reads the formatted report.
    const last = text(requests[3]!);
    expect(last).toContain("Conclusion from subagent \\\"find callers\\\" (explore, 2 steps, Agent ID sub-");
    expect(last).toContain("Conclusions: parse() is called from src/a.ts:12 only.");
    expect(last).toContain("pass it as `resume`");
    // The card's record keeps the sub-run.
    const rec = taskRecord(draft);
    expect(rec.status).toBe("done");
    expect(rec.meta).toMatchObject({ type: "explore", description: "find callers", steps: 2, toolCalls: 1, subModel: `fake-${style}` });
    expect(rec.meta?.subRun).toEqual([expect.objectContaining({ name: "grep", status: "done", arg: "parse(", step: 1 })]);
    expect((rec.meta?.subTranscript as { content: string }).content).toContain(REPORT);
    // The subagent's calls reach the handler under the parent's conversation, so its approvals are the parent's.
    expect(seen.grepCtx.map((c) => c.sessionId)).toEqual([`p-${style}`]);
    const start = seen.hooks.find((h) => h[0] === "SubagentStart")!;
    expect(start[1]).toBe("explore");
    expect(start[2]).toMatchObject({ subagent_type: "explore", description: "find callers", resumed: false, background: false });
    const stop = seen.hooks.find((h) => h[0] === "SubagentStop")!;
    expect(stop[2]).toMatchObject({ status: "completed", steps: 2, tool_calls: 1, background: false });
    // The PreToolUse hook of the subagent's call sees the subagent's own session.
    expect(seen.hooks.find((h) => h[0] === "PreToolUse" && h[1] === "grep")![3]).toMatch(/^p-.*#sub-sub-/);
    // Its usage counts in the parent's turn.
    expect(draft.usage?.calls.filter((c) => c.tool === "task")).toHaveLength(2);
  });

  it("a follow-up with resume keeps the subagent's context and says so", async () => {
    await fake.script(
      { calls: [taskCall({ description: "count", prompt: "Count the callers.", subagent_type: "explore" })] },
      { text: "There are three callers of parse in the source tree, all in src/a.ts." },
      { text: "Three." },
    );
    await parentTurn("openai");
    const id = subagentRegistry.listByParent("p-openai")[0]!.id;
    await fake.reset();
    await fake.script({ calls: [taskCall({ prompt: "Which one is the oldest?", resume: id })] }, { text: "The first one, src/a.ts:3, is the oldest of them." }, { text: "Done." });
    const { requests } = await parentTurn("openai");
    expect(text(requests[1]!)).toContain("Count the callers.");
    expect(text(requests[1]!)).toContain("There are three callers");
    expect(text(requests[2]!)).toContain('Reply from subagent \\"count\\" (explore, follow-up 2');
  });

  it("explore subagents run in parallel, and a subagent cannot start one of its own", async () => {
    let release: () => void = () => {};
    const both = new Promise<void>((r) => (release = r));
    grepGate = async () => {
      if (seen.active >= 2) release();
      await Promise.race([both, new Promise((r) => setTimeout(r, 3000))]);
    };
    await fake.script({ calls: [taskCall({ prompt: "Look in src.", subagent_type: "explore" }, "t1"), taskCall({ prompt: "Look in lib.", subagent_type: "explore" }, "t2")] });
    const { draft } = await parentTurn("openai");
    expect(seen.maxActive).toBe(2);
    expect(draft.process.agentTools.filter((r) => r.name === "task").map((r) => r.status)).toEqual(["done", "done"]);

    await fake.reset();
    await fake.script(
      { calls: [taskCall({ prompt: "Do it." })] },
      { calls: [taskCall({ prompt: "Nested." }, "inner")] },
      { text: "I could not start a nested subagent, so I did it myself." },
      { text: "ok" },
    );
    const nested = await parentTurn("claude");
    const inner = nested.requests.filter(isSub)[1]!;
    expect(text(inner)).toContain("this runtime has no subagents");
    expect(nested.requests.filter(isSub)[0]!.body.tools.map((t: { name: string }) => t.name)).not.toContain("task");
  });

  it("a subagent whose model fails leaves a clear failed result", async () => {
    await fake.script(
      { calls: [taskCall({ description: "broken", prompt: "Try." })] },
      { status: 400, body: { error: { message: "model rejected the request" } } },
      { text: "The subagent failed." },
    );
    const { draft, requests } = await parentTurn("openai");
    const rec = taskRecord(draft);
    expect(rec.status).toBe("failed");
    const sent = text(requests[requests.length - 1]!);
    expect(sent).toContain('The subagent \\"broken\\" did NOT finish.');
    expect(sent).toContain("Reason: ");
    expect(sent).toContain("model rejected the request");
    expect(seen.hooks.find((h) => h[0] === "SubagentStop")![2]).toMatchObject({ status: "error" });
  });

  it("a subagent over its tool-call budget is told to stop and still ends with its report", async () => {
    const calls = Array.from({ length: 3 }, (_, i) => ({ calls: [{ name: "grep", arguments: JSON.stringify({ pattern: `p${i}` }), id: `g${i}` }] }));
    await fake.script(
      { calls: [taskCall({ description: "budget", prompt: "Search a lot." })] },
      ...calls,
      { calls: [{ name: "grep", arguments: JSON.stringify({ pattern: "more" }), id: "g9" }] },
      { text: "Conclusions so far: p0, p1 and p2 all match in src/a.ts. Not covered: the rest." },
      { text: "ok" },
    );
    const { draft, requests } = await parentTurn("openai", { subagentBudget: { maxToolCalls: 3 } });
    const subs = requests.filter(isSub);
    expect(text(subs[3]!)).toContain("[Budget exhausted] You have made 3 tool calls, which is the limit configured for a subagent (3). Stop investigating now.");
    // The call after the budget is answered without running.
    expect(seen.grepCtx).toHaveLength(3);
    const rec = taskRecord(draft);
    expect(rec.status).toBe("done");
    expect(rec.meta?.budgetNote).toContain("You have made 3 tool calls");
    expect(text(requests[requests.length - 1]!)).toContain("it hit its budget");
  });

  it("cancelling the parent cancels its foreground subagent", async () => {
    const controller = new AbortController();
    grepGate = (ctx) => new Promise((resolve) => {
      controller.abort();
      ctx.signal?.addEventListener("abort", () => resolve(), { once: true });
    });
    await fake.script({ calls: [taskCall({ prompt: "Slow work." })] }, { calls: [{ name: "grep", arguments: "{}", id: "g" }] });
    const { draft } = await parentTurn("openai", { signal: controller.signal });
    expect(draft.process.agentStatus).toBe("failed");
    const entry = subagentRegistry.listByParent("p-openai")[0]!;
    expect(entry.status).toBe("failed");
    expect(entry.last?.error).toContain("Cancelled");
  });

  it("a background subagent's report reaches its parent's turn, which waits for it", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    grepGate = async (ctx) => {
      if (ctx.toolCallId === "bg-g") await held;
    };
    await fake.script(
      { calls: [taskCall({ description: "bg look", prompt: "Look around.", run_in_background: true, subagent_type: "explore" })] },
      { calls: [{ name: "grep", arguments: JSON.stringify({ pattern: "bg" }), id: "bg-g" }] },
      { text: "I started it and will wait for the report now." },
    );
    const run = parentTurn("openai");
    // Let the parent answer first, then let the subagent finish.
    for (let i = 0; i < 100 && (await fake.requests()).length < 3; i++) await new Promise((r) => setTimeout(r, 20));
    await fake.script({ text: "Background findings: bg matches in src/a.ts:12, nothing else." }, { text: "The background subagent found src/a.ts:12." });
    release();
    const { draft, requests } = await run;
    expect(draft.content.endsWith("The background subagent found src/a.ts:12.")).toBe(true);
    const first = requests.find((r) => !isSub(r) && text(r).includes("Started subagent"))!;
    expect(text(first)).toContain('Started subagent \\"bg look\\" (explore) in the background. Agent ID: sub-');
    const last = text(requests[requests.length - 1]!);
    expect(last).toContain("<subagent_report agent_id=");
    expect(last).toContain("Background findings");
    const event = draft.process.turnEvents.find((e) => e.kind === "subagent_report");
    expect(event).toMatchObject({ description: "bg look", status: "done" });
    expect(taskRecord(draft).meta).toMatchObject({ background: "done", id: expect.stringMatching(/^sub-/) });
  });
});
