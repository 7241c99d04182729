// Compaction: the texts of the summary request as tables, and the real turn loop against the
// fake model server with a small window, which refuses the turn's growing request so the loop
// compacts, sends the summary request and continues the turn from the summary.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { startFakeModel, type FakeModel, type LoggedRequest } from "../../test_support/fake_model";
import { runLocalAgent } from "../loop/run";
import type { LoopServices, RunOptions, TurnDraft } from "../loop/types";
import type { ToolHandler } from "../pipeline";
import { TransportMemory, type ModelMessage, type WireStyle } from "../transport";
import {
  buildSummaryPrompt,
  continuationNote,
  extractCompactInstructions,
  extractSummary,
  isContextOverflow,
  overflowExcess,
  shouldSkipSessionCompaction,
} from "./prompt";
import { compactionFailures, keptGroups, reattachedFiles, resetCompactionFailures, splitGroups } from "./turn";
import { contextWindowOf } from "./window";

describe("summary texts", () => {
  it.each([
    ["summary block, analysis dropped", "<analysis>think</analysis>\n<summary>\nS1\n</summary>", "S1"],
    ["conversation_summary block", "<conversation_summary>S2</conversation_summary>", "S2"],
    ["unclosed summary", "<analysis>a</analysis><summary>S3 and more", "S3 and more"],
    ["plain text", "  just text  ", "just text"],
    ["only analysis", "<analysis>nothing else</analysis>", ""],
  ])("extractSummary: %s", (_, text, want) => {
    expect(extractSummary(text)).toBe(want);
  });

  it.each([
    ["prompt is too long: 250000 tokens > 200000 maximum", true, 50000],
    ["This model's maximum context length is 200000 tokens. However, your messages resulted in 250000 tokens", true, 50000],
    ["This model's maximum context length is 128000 tokens. However, your messages resulted in 100000 tokens", true, 0],
    ['{"error":{"code":"context_length_exceeded"}}', true, 0],
    ['backend said {"code":-19,"msg":"x"}', true, 0],
    ["Request too large for gpt-4", true, 0],
    ["rate limited, retry later", false, 0],
  ])("isContextOverflow / overflowExcess: %s", (text, overflow, excess) => {
    expect(isContextOverflow(text)).toBe(overflow);
    expect(overflowExcess(text)).toBe(excess);
  });

  it("builds the summary prompt with the extra instructions after the fixed line", () => {
    const p = buildSummaryPrompt("Focus on tests.");
    expect(p.startsWith("CRITICAL: Respond with TEXT ONLY. Do NOT call any tools.")).toBe(true);
    expect(p).toContain("\n\nAdditional Instructions:\nThe system prompt (environment details");
    expect(p).toContain("do not restate any of it in the summary.\n\nFocus on tests.");
    for (const section of ["1. Primary Request and Intent", "6. All user messages", "9. Optional Next Step"]) expect(p).toContain(section);
  });

  it("takes the compact instructions section of the project rules", () => {
    const rules = "# Rules\nbe nice\n## Compact Instructions\nkeep test output\n### detail\nmore\n## Other\nno";
    expect(extractCompactInstructions(rules)).toBe("keep test output\n### detail\nmore");
    expect(extractCompactInstructions("# SUMMARY INSTRUCTIONS\nx")).toBe("x");
    expect(extractCompactInstructions("# Rules\nnothing")).toBe("");
  });

  it.each([
    [true, true, ["preserved verbatim below", "re-attached below"]],
    [false, false, ["read it again rather than reconstructing"]],
  ])("continuation note (kept %s, files %s)", (exchangeKept, filesReattached, parts) => {
    const note = continuationNote({ exchangeKept, filesReattached });
    expect(note.startsWith("[SYSTEM] This session is being continued from a conversation that ran out of context.")).toBe(true);
    for (const part of parts) expect(note).toContain(part);
    expect(note).not.toMatch(/\s{2}/);
  });

  it.each([
    ["empty", [], "empty"],
    ["only summaries", [{ role: "user", content: "<conversation_summary>\nx\n</conversation_summary>" }], "nothingNew"],
    ["short", [{ role: "user", content: "hi" }], "tooShort"],
    ["long", [{ role: "user", content: "x".repeat(13000) }], undefined],
  ] as Array<[string, ModelMessage[], string | undefined]>)("shouldSkipSessionCompaction: %s", (_, messages, reason) => {
    expect(shouldSkipSessionCompaction(messages)?.reason).toBe(reason);
  });

  it.each([
    ["unknown window", undefined, undefined, { window: 1_000_000, assumed: true, outputReserve: 4096, threshold: 1_000_000 - 4096 - 200_000 }],
    ["verified window", { context_window: 100_000, context_window_source: "verified" }, 8000, { window: 100_000, assumed: false, outputReserve: 8000, threshold: 100_000 - 8000 - 8000 }],
    ["official window", { context_window: 100_000, context_window_source: "official", max_output_tokens: 64_000 }, undefined, { outputReserve: 20_000, threshold: 100_000 - 20_000 - 20_000 }],
  ] as const)("context window: %s", (_, cap, requested, want) => {
    expect(contextWindowOf(cap as never, requested)).toMatchObject(want);
  });
});

const call = (id: string, name: string, args: Record<string, unknown>): ModelMessage => ({ role: "assistant", content: "", tool_calls: [{ id, type: "function", function: { name, arguments: JSON.stringify(args) } }] as never });
const result = (id: string, content: string): ModelMessage => ({ role: "tool", tool_call_id: id, content });

describe("groups and re-attached files", () => {
  it("splits at assistant messages and keeps the last group only when enough remains", () => {
    const tail = [call("a", "grep", {}), result("a", "r"), call("b", "grep", {}), result("b", "r")];
    const groups = splitGroups(tail);
    expect(groups.map((g) => g.length)).toEqual([2, 2]);
    expect(keptGroups(groups, true)).toBe(1);
    expect(keptGroups(groups, false)).toBe(0);
    expect(keptGroups(splitGroups(tail.slice(0, 2)), true)).toBe(0);
  });

  it("re-attaches the newest whole-file reads, refuses large ones and skips what the kept exchange read", () => {
    const summarised = [
      call("1", "read_file", { path: "a.ts" }), result("1", "old a"),
      call("2", "read_file", { path: "big.ts" }), result("2", "x".repeat(20_000)),
      call("3", "read_file", { path: "part.ts", offset: 10 }), result("3", "partial"),
      call("4", "read_file", { path: "a.ts" }), result("4", "new a"),
      call("5", "read_file", { path: "kept.ts" }), result("5", "k"),
    ];
    const files = reattachedFiles(summarised, [call("6", "read_file", { path: "kept.ts" })]).map((m) => String(m.content));
    expect(files).toHaveLength(2);
    expect(files[0]).toBe("[SYSTEM] Carried across the compaction boundary — result of read_file `a.ts`, still current unless something has written to it since:\n\nnew a");
    expect(files[1]).toBe("[SYSTEM] `big.ts` was read before the context was compacted, but its contents are too large to carry across. Use read_file if you still need it.");
  });
});

// ---- the real loop ----

let fake: FakeModel;
const RESULT_CHARS = 8000;
const WINDOW_TOKENS = 3800;

beforeAll(async () => {
  await initI18n();
  fake = await startFakeModel();
});
afterAll(() => fake?.stop());
beforeEach(async () => {
  await fake.reset();
  await fake.configure(null);
  resetCompactionFailures();
});

const bigHandler: ToolHandler = async (args) => ({ ok: true, content: `${String(args.pattern ?? args.path)}:` + "z".repeat(RESULT_CHARS) });

function services(hooks?: LoopServices["hooks"]): LoopServices {
  return {
    transport: { key: { modelApiBase: () => fake.base }, fetch: { plain: (i, init) => fetch(i, init) }, memory: new TransportMemory(), sleep: async () => {} },
    modelKey: async () => "tok-1",
    handlers: { grep: bigHandler, read_file: bigHandler },
    toolNames: ["grep", "read_file"],
    workspace: { id: "w1", name: "w", root: "/tmp", roots: ["/tmp"] },
    checkpoint: async () => {},
    sleep: async () => {},
    ...(hooks ? { hooks } : {}),
  };
}

async function turn(style: WireStyle, sessionId: string, hooks?: LoopServices["hooks"], signal?: AbortSignal): Promise<{ draft: TurnDraft; ok: boolean; requests: LoggedRequest[] }> {
  const options: RunOptions = { question: "Find the bug.", sessionId, messageKey: "m1", model: `fake-${style}`, groupCode: "g", params: { request_format: style }, onUpdate: () => {}, signal };
  const res = await runLocalAgent(options, services(hooks));
  return { draft: res.draft, ok: res.ok, requests: await fake.requests() };
}

const bodyText = (r: LoggedRequest) => JSON.stringify(r.body);

describe("compaction inside a turn, against the fake model server", () => {
  it.each(["openai", "responses", "claude", "gemini"] as const)("%s: a refused request is compacted and the turn continues from the summary", async (style) => {
    await fake.configure({ contextWindow: WINDOW_TOKENS });
    await fake.script(
      { calls: [{ name: "grep", arguments: JSON.stringify({ pattern: "first" }), id: "call_1" }] },
      { calls: [{ name: "read_file", arguments: JSON.stringify({ path: "second.ts" }), id: "call_2" }] },
      { text: "<analysis>went through it</analysis>\n<summary>SUMMARY-OF-FIRST-STEP</summary>" },
      { text: "The bug is in second.ts." },
    );
    const events: string[] = [];
    const hooks: LoopServices["hooks"] = async (event, match, payload) => {
      if (event === "PreCompact" || event === "PostCompact") events.push(`${event}:${match}:${JSON.stringify(payload)}`);
      return {};
    };
    const { draft, ok, requests } = await turn(style, `s-${style}`, hooks);
    expect(ok).toBe(true);
    expect(draft.content.endsWith("The bug is in second.ts.")).toBe(true);

    const summaryAt = requests.findIndex((r) => bodyText(r).includes("CRITICAL: Respond with TEXT ONLY"));
    expect(summaryAt).toBeGreaterThan(1);
    const summaryReq = bodyText(requests[summaryAt]!);
    // The summary request holds the first step and leaves the newest exchange out; it offers no tools.
    expect(summaryReq).toContain("first:");
    expect(summaryReq).not.toContain("second.ts:");
    expect(requests[summaryAt]!.body.tools ?? requests[summaryAt]!.body.tools).toBeUndefined();
    // The request before it was refused as too long.
    expect(bodyText(requests[summaryAt - 1]!).length).toBeGreaterThan(4 * WINDOW_TOKENS);

    const continued = bodyText(requests[requests.length - 1]!);
    expect(continued).toContain("SUMMARY-OF-FIRST-STEP");
    expect(continued).toContain("This session is being continued from a conversation that ran out of context.");
    expect(continued).toContain("second.ts:");
    expect(continued).not.toContain("first:");
    expect(continued).toContain("Find the bug.");

    const event = draft.process.turnEvents.find((e) => e.kind === "compaction");
    expect(event).toMatchObject({ status: "done", trigger: "reactive", summary: "SUMMARY-OF-FIRST-STEP", groupsPreserved: 1 });
    expect(draft.content).toContain(`<turn_event id="${event!.id}" />`);
    expect(events).toEqual([
      `PreCompact:reactive:${JSON.stringify({ trigger: "reactive", message_count: 5 })}`,
      `PostCompact:reactive:${JSON.stringify({ trigger: "reactive", summary_chars: 21, groups_preserved: 1, files_reinjected: 0 })}`,
    ]);
  });

  it("a summary that does not come back fails the compaction, counts it, and the refusal ends the turn", async () => {
    await fake.configure({ contextWindow: WINDOW_TOKENS });
    await fake.script(
      { calls: [{ name: "grep", arguments: JSON.stringify({ pattern: "first" }), id: "call_1" }] },
      { calls: [{ name: "grep", arguments: JSON.stringify({ pattern: "second" }), id: "call_2" }] },
      { text: "<analysis>only thoughts</analysis>" },
    );
    const { draft, ok } = await turn("openai", "s-fail");
    expect(ok).toBe(false);
    expect(draft.error?.message).toContain("prompt is too long");
    expect(draft.process.turnEvents.find((e) => e.kind === "compaction")).toMatchObject({ status: "failed", reason: "The model did not produce a summary" });
    expect(draft.process.roundNote).toContain("Compaction failed 1/3: The model did not produce a summary");
    expect(compactionFailures("s-fail")).toBe(1);
  });

  it("a PreCompact hook that blocks skips the compaction", async () => {
    await fake.configure({ contextWindow: WINDOW_TOKENS });
    await fake.script(
      { calls: [{ name: "grep", arguments: JSON.stringify({ pattern: "first" }), id: "call_1" }] },
      { calls: [{ name: "grep", arguments: JSON.stringify({ pattern: "second" }), id: "call_2" }] },
    );
    const { draft, ok, requests } = await turn("openai", "s-hook", async (event) => (event === "PreCompact" ? { blocked: true, hookName: "guard" } : {}));
    expect(ok).toBe(false);
    expect(requests.some((r) => bodyText(r).includes("CRITICAL: Respond with TEXT ONLY"))).toBe(false);
    expect(draft.process.turnEvents.find((e) => e.kind === "compaction")).toMatchObject({ status: "skipped" });
  });

  it("three failed compactions stop further reactive ones in that conversation", async () => {
    await fake.configure({ contextWindow: WINDOW_TOKENS });
    for (let i = 0; i < 4; i++) {
      await fake.reset();
      await fake.configure({ contextWindow: WINDOW_TOKENS });
      await fake.script(
        { calls: [{ name: "grep", arguments: JSON.stringify({ pattern: "first" }), id: "call_1" }] },
        { calls: [{ name: "grep", arguments: JSON.stringify({ pattern: "second" }), id: "call_2" }] },
        { text: "" },
        { text: "" },
      );
      const { draft, requests } = await turn("openai", "s-three");
      const tried = requests.some((r) => bodyText(r).includes("CRITICAL: Respond with TEXT ONLY"));
      expect(tried).toBe(i < 3);
      expect(draft.status).toBe("error");
    }
    expect(compactionFailures("s-three")).toBe(3);
  });
});
