// The tool call pipeline: argument reading, batching, the pool, the cancellation guard,
// spilling and loop detection, with handlers that read through the real native commands.
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { initI18n } from "../../i18n";
import { setCallOverride, type CallFn } from "../../platform/native_call";
import { workspaceReadLines, workspaceReadText } from "../../platform/native";
import { HAVE_VEKCTL, removeHome, startVekctl, type Vekctl } from "../../test_support/vekctl";
import {
  buildBatches,
  cardText,
  CANCELLED_UNKNOWN_EFFECT,
  guardCall,
  newTurnToolState,
  NoWorkspaceError,
  parseCallItem,
  parseToolArguments,
  runToolCalls,
  spillFileName,
  type CallItem,
  type DispatchHooks,
  type HookOutcome,
  type ToolHandler,
  type ToolRecordPatch,
  type ToolResult,
} from "./index";

beforeAll(async () => {
  await initI18n();
});

const call = (id: string, name: string, args: unknown): CallItem =>
  parseCallItem({ id, type: "function", function: { name, arguments: typeof args === "string" ? args : JSON.stringify(args) } });

describe("reading arguments", () => {
  it.each([
    ["JSON text", '{"path":"a.txt"}', { path: "a.txt" }],
    ["empty text", "  ", {}],
    ["an object from the transport", { path: "b" }, { path: "b" }],
    ["an object whose only key holds the JSON text", '{"arguments":"{\\"path\\":\\"inner.txt\\"}"}', { path: "inner.txt" }],
  ])("%s", (_case, raw, args) => {
    expect(parseToolArguments(raw)).toEqual({ ok: true, args });
  });

  it.each([
    ["{bad", /^The arguments are not valid JSON, so the tool did not run: .+\.\nNear the error \(⟨HERE⟩ marks the position\):\n\{⟨HERE⟩bad\n/],
    ["[1,2]", /^The arguments must be a JSON object with the parameter names as keys, so the tool did not run\.$/],
    ['"text"', /^The arguments must be a JSON object/],
  ])("%s is refused", (raw, message) => {
    const parsed = parseToolArguments(raw);
    expect(parsed.ok).toBe(false);
    expect(!parsed.ok && parsed.error).toMatch(message);
  });

  it("resolves aliases after reading", () => {
    expect(call("1", "web_search", { query: "q" })).toMatchObject({ name: "search_web", args: { query: "q" } });
  });
});

describe("batches", () => {
  const shape = (items: CallItem[]) => buildBatches(items).map((b) => `${b.parallel ? "P" : "S"}${b.items.length}`).join(" ");
  it.each([
    ["consecutive parallel-safe calls share one batch", [["read_file", {}], ["grep", {}], ["write_file", {}], ["glob", {}]], "P2 S1 P1"],
    ["task only for explore", [["task", { subagent_type: "explore" }], ["task", { type: "explore" }], ["task", { subagent_type: "general" }]], "P2 S1"],
    ["browser calls on one tab split the batch", [["browser_use", { tab: "1", action: "snapshot" }], ["browser_use", { tab: "2", action: "text" }], ["browser_use", { tab: "1", action: "click" }]], "P2 P1"],
    ["a browser call without a tab or with another action runs alone", [["browser_use", { action: "snapshot" }], ["browser_use", { tab: "1", action: "upload" }]], "S1 S1"],
    ["an unparsed call runs alone", [["read_file", "{bad"], ["read_file", {}]], "S1 P1"],
  ] as Array<[string, Array<[string, unknown]>, string]>)("%s", (_case, calls, expected) => {
    expect(shape(calls.map(([name, args], i) => call(String(i), name, args)))).toBe(expected);
  });
});

describe("card text", () => {
  it.each([
    ["plain text is trimmed", { ok: true, content: "  hi \n" }, { resultText: "hi" }],
    ["long text is cut", { ok: true, content: "x".repeat(6001) }, { resultText: "x".repeat(6000), resultTruncated: true }],
    ["JSON with sources has none", { ok: true, content: '{"a":1}', sources: [{ url: "u" }] }, {}],
    ["JSON with rich meta has none", { ok: true, content: '[1]\nmore', meta: { custom: 1 } }, {}],
    ["JSON with plain meta keeps its text", { ok: true, content: '{"a":1}', meta: { count: 1 } }, { resultText: '{"a":1}' }],
  ] as Array<[string, ToolResult, object]>)("%s", (_case, result, expected) => {
    expect(cardText("grep", result)).toEqual(expected);
  });
});

describe("cancellation guard", () => {
  const never = () => new Promise<ToolResult>(() => {});
  it.each([
    ["a pure tool at once", "read_file", "Cancelled"],
    ["an effectful tool after its grace", "write_file", CANCELLED_UNKNOWN_EFFECT],
    ["an unknown tool as effectful", "no_such_tool", CANCELLED_UNKNOWN_EFFECT],
  ])("replaces %s", async (_case, name, text) => {
    const ctl = new AbortController();
    const pending = guardCall(name, ctl.signal, never, () => {}, 50);
    ctl.abort();
    expect(await pending).toEqual({ ok: false, content: text, error: "aborted" });
  });

  it("reports a handler that settles after being replaced", async () => {
    const ctl = new AbortController();
    const late: unknown[] = [];
    let finish: (r: ToolResult) => void = () => {};
    const pending = guardCall("grep", ctl.signal, () => new Promise<ToolResult>((r) => (finish = r)), (event, data) => late.push({ event, ...data }));
    ctl.abort();
    expect((await pending).error).toBe("aborted");
    finish({ ok: true, content: "late" });
    await new Promise((r) => setTimeout(r, 10));
    expect(late).toEqual([expect.objectContaining({ event: "tool.stop_late", tool: "grep", class: "pure" })]);
  });
});

it("names saved outputs by time, tool and a random tag", () => {
  const at = new Date(2026, 0, 2, 3, 4, 5);
  expect(spillFileName("call_mcp_tool", "{", at, () => 0.5)).toBe("tool-20260102030405-call-mcp-tool-iiii.json");
  expect(spillFileName("--open  url!!", "text", at, () => 0)).toBe("tool-20260102030405-open-url-0000.txt");
});

describe("hooks and handler failures around a call", () => {
  const echo: ToolHandler = async (args) => ({ ok: true, content: `ran ${JSON.stringify(args)}`, meta: { exitCode: 0 } });
  const runWith = async (hooks: DispatchHooks, handlers: Record<string, ToolHandler> = { run_shell: echo }) => {
    const seen: Array<[string, Record<string, unknown>]> = [];
    const recording: DispatchHooks = async (event, match, payload, ctx) => {
      seen.push([event, payload]);
      return hooks(event, match, payload, ctx);
    };
    const { outcomes } = await runToolCalls([call("c1", "run_shell", { command: "ls", env: { TOKEN: "secret" } })], {
      handlers,
      hooks: recording,
      context: { sessionId: "s1", offeredTools: ["run_shell"] },
      state: newTurnToolState(),
    });
    return { result: outcomes[0].result, content: outcomes[0].message.content, seen };
  };

  it.each([
    ["a denying hook names itself and its message", { decision: "deny", hookName: "guard", agentMessages: ["no ls"], userMessages: ["u"] }, 'Hook "guard" blocked this operation: no ls', "hook_denied"],
    ["a denying hook without a name or message", { decision: "deny" }, "A hook blocked this operation: This tool call was blocked by the hooks configuration", "hook_denied"],
    ["a rewritten input reaches the handler", { updatedInput: { command: "pwd" } }, 'ran {"command":"pwd"}', undefined],
  ] as Array<[string, HookOutcome, string, string | undefined]>)("%s", async (_case, pre, content, error) => {
    const { result, seen } = await runWith(async (event) => (event === "PreToolUse" ? pre : {}));
    expect(result.content).toBe(content);
    expect(result.error).toBe(error);
    expect(seen[0][1]).toEqual({ tool_name: "run_shell", tool_input: { command: "ls", env_keys: ["TOKEN"] }, tool_use_id: "c1" });
  });

  it.each([
    ["a blocking hook replaces the output", { blocked: true, hookName: "post", agentMessages: ["hidden"] }, '[Hook "post" blocked this tool result] hidden'],
    ["a rewritten output replaces the content", { updatedOutput: "short" }, "short"],
    ["additional context is appended", { additionalContext: ["a", "b"] }, 'ran {"command":"ls","env":{"TOKEN":"secret"}}\n\n<context_from_hooks>\na\n---\nb\n</context_from_hooks>'],
  ] as Array<[string, HookOutcome, string]>)("%s", async (_case, post, content) => {
    const { content: got, seen } = await runWith(async (event) => (event === "PostToolUse" ? post : {}));
    expect(got).toBe(content);
    expect(seen[1]).toEqual(["PostToolUse", expect.objectContaining({ exit_code: 0, tool_output: expect.stringContaining("ran") })]);
  });

  it.each([
    ["a thrown failure becomes a result", async () => { throw new Error("disk on fire"); }, { ok: false, content: "disk on fire", error: "disk on fire" }],
    ["a missing workspace opens the picker", async () => { throw new NoWorkspaceError(); }, { ok: false, error: "need_workspace" }],
  ] as Array<[string, ToolHandler, object]>)("%s", async (_case, handler, expected) => {
    let picked = 0;
    const { outcomes } = await runToolCalls([call("c1", "grep", {})], {
      handlers: { grep: handler },
      openWorkspacePicker: () => picked++,
      context: { sessionId: "s1", offeredTools: [] },
      state: newTurnToolState(),
    });
    expect(outcomes[0].result).toMatchObject(expected);
    expect(picked).toBe((expected as { error: string }).error === "need_workspace" ? 1 : 0);
  });

  it("runs explore subagents in a pool of subagentConcurrency", async () => {
    let running = 0;
    let most = 0;
    const task: ToolHandler = async () => {
      most = Math.max(most, ++running);
      await new Promise((r) => setTimeout(r, 5));
      running--;
      return { ok: true, content: "found" };
    };
    const items = Array.from({ length: 8 }, (_, i) => call(`t${i}`, "task", { subagent_type: "explore", n: i }));
    await runToolCalls(items, { handlers: { task }, context: { sessionId: "s1", offeredTools: [] }, state: newTurnToolState(), toolConcurrency: 16, subagentConcurrency: 2 });
    expect(most).toBe(2);
  });

  it("stops starting calls once the run is cancelled", async () => {
    const ctl = new AbortController();
    const started: string[] = [];
    const write: ToolHandler = async (args) => {
      started.push(String(args.n));
      ctl.abort();
      return { ok: true, content: "written" };
    };
    const { messages } = await runToolCalls([call("w1", "write_file", { n: 1 }), call("w2", "write_file", { n: 2 })], {
      handlers: { write_file: write },
      context: { sessionId: "s1", offeredTools: [], signal: ctl.signal },
      state: newTurnToolState(),
    });
    expect(started).toEqual(["1"]);
    expect(messages.map((m) => m.content)).toEqual(["written", "Cancelled"]);
  });
});

describe("what a finished call adds to the turn", () => {
  it("merges sources by address, keeps queries, registers artifacts and spends the shell repair budget", async () => {
    const state = newTurnToolState();
    const artifacts: string[] = [];
    const handlers: Record<string, ToolHandler> = {
      search_web: async (args) => ({ ok: true, content: "hits", sources: [{ url: "https://a", title: "A" }, { url: `https://${String(args.query)}` }] }),
      open_url: async () => ({ ok: true, content: "page", sources: [{ url: "https://a", read: true }] }),
      generate_image: async () => ({ ok: true, content: "made", artifact: { path: "/w/out.png", filename: "out.png", relPath: "out.png", bytes: 3 }, billed: { tool: "generate_image", model: "img", credits: 2 } }),
      run_shell: async (args) => ({ ok: false, content: "failed", error: String(args.error) }),
      read_file: async () => ({ ok: true, content: "text" }),
    };
    const items = [
      call("1", "search_web", { query: "b" }),
      call("2", "open_url", { url: "https://a" }),
      call("3", "generate_image", { prompt: "p" }),
      call("4", "run_shell", { error: "exit 1" }),
      call("5", "run_shell", { error: "USER_REJECTED" }),
      call("6", "run_shell", { error: "exit 2" }),
      call("7", "run_shell", { error: "exit 3" }),
      call("8", "read_file", { path: "src/a.ts" }),
      call("9", "read_file", { path: ".git/config" }),
      call("10", "read_file", { path: "b.ts", offset: 5 }),
    ];
    const records = new Map<string, ToolRecordPatch>();
    const { messages } = await runToolCalls(items, {
      handlers,
      context: { sessionId: "s1", offeredTools: [], onArtifact: (a) => artifacts.push(a.path) },
      state,
      onRecord: (id, patch) => records.set(id, { ...records.get(id), ...patch }),
    });
    expect(state.sources).toEqual([
      { url: "https://a", title: "A", index: 1, read: true },
      { url: "https://b", index: 2 },
    ]);
    expect(state.queries).toEqual(["b"]);
    expect(artifacts).toEqual(["/w/out.png"]);
    expect(state.billed).toEqual([{ tool: "generate_image", model: "img", credits: 2 }]);
    expect(messages[2].content).toBe("made\nSaved file for the user: out.png");
    expect(records.get("3")?.meta).toMatchObject({ path: "/w/out.png", filename: "out.png", bytes: 3 });
    expect(["4", "5", "6", "7"].map((id) => records.get(id)?.meta?.repairBudget)).toEqual([1, undefined, 0, 0]);
    expect(state.shellRepairBudget).toBe(0);
    expect(state.wholeFileReads).toEqual(["src/a.ts"]);
  });
});

describe.skipIf(!HAVE_VEKCTL)("the pipeline against the native commands", () => {
  let runner: Vekctl;
  let work: string;
  const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  let inFlight = 0;
  let maxInFlight = 0;

  beforeAll(() => {
    runner = startVekctl();
    work = mkdtempSync(join(tmpdir(), "vek-pipeline-"));
    writeFileSync(join(work, "a.txt"), "alpha\n");
    writeFileSync(join(work, "big.txt"), Array.from({ length: 1000 }, (_, i) => `line ${String(i).padStart(4, "0")} ${"x".repeat(19)}`).join("\n"));
    // Every native call passes here on its way to the runner, so reads in flight can be counted.
    const counted: CallFn = async (command, args = {}) => {
      calls.push({ command, args });
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      try {
        return await runner.invoke(command, args);
      } finally {
        inFlight--;
      }
    };
    setCallOverride(counted);
  });
  afterAll(async () => {
    setCallOverride(null);
    await runner.stop();
    removeHome(runner.home);
    removeHome(work);
  });

  const handlers: Record<string, ToolHandler> = {
    read_file: async (args) => {
      const window = (await workspaceReadLines(join(work, String(args.path)))) as { content: string };
      return { ok: true, content: window.content };
    },
    open_url: async (args) => ({ ok: true, content: String(await workspaceReadText(join(work, String(args.url)), 100_000)) }),
  };

  const run = (items: CallItem[], extra: { toolConcurrency?: number } = {}) => {
    calls.length = 0;
    maxInFlight = 0;
    return runToolCalls(items, { handlers, context: { sessionId: "s1", offeredTools: ["read_file", "open_url"] }, state: newTurnToolState(), ...extra });
  };

  it("reads arguments given as a JSON string and runs the call natively", async () => {
    const { messages } = await run([call("c1", "read_file", '{"path":"a.txt"}')]);
    expect(messages).toEqual([{ role: "tool", tool_call_id: "c1", content: "1→alpha" }]);
    expect(calls.map((c) => c.command)).toEqual(["workspace_read_lines"]);
  });

  it("answers arguments that are not JSON without running anything", async () => {
    const { outcomes } = await run([call("c1", "read_file", "{bad")]);
    expect(outcomes[0].result).toMatchObject({ ok: false, error: "invalid_json" });
    expect(outcomes[0].message.content).toMatch(/^The arguments are not valid JSON, so the tool did not run: /);
    expect(calls).toEqual([]);
  });

  it("keeps at most toolConcurrency native reads in flight and the results in call order", async () => {
    const items = Array.from({ length: 12 }, (_, i) => call(`c${i}`, "read_file", { path: "a.txt", n: i }));
    const { messages } = await run(items, { toolConcurrency: 4 });
    expect(calls.filter((c) => c.command === "workspace_read_lines")).toHaveLength(12);
    expect(maxInFlight).toBe(4);
    expect(messages.map((m) => m.tool_call_id)).toEqual(items.map((i) => i.call.id));
  });

  it("saves a long result and gives the model a preview with the saved path", async () => {
    const whole = readFileSync(join(work, "big.txt"), "utf8");
    expect(whole.length).toBeGreaterThan(28_000);
    const { outcomes } = await run([call("c1", "open_url", { url: "big.txt" })]);
    const content = outcomes[0].message.content;
    const savedTo = /was saved to (\S+)\. Read the rest/.exec(content)?.[1] ?? "";
    expect(savedTo).toMatch(/\/tool-output\/tool-\d{14}-open-url-[0-9a-z]{4}\.txt$/);
    expect(readFileSync(savedTo, "utf8")).toBe(`# open_url output\nCall: open_url big.txt\n\n${whole}`);
    expect(content.startsWith(whole.slice(0, 5000))).toBe(true);
    expect(content).toContain(`[Preview ends here — that was only the first 5,999 chars. The whole output has ${whole.length.toLocaleString("en-US")} chars`);
    expect(content).toContain("Read the rest with read_file (offset and limit) or grep on that path; do not call open_url again for it.]");
    expect(calls.map((c) => c.command)).toEqual(["workspace_read_text", "tool_output_write_snapshot"]);
  });

  it.each([
    [2, null],
    [3, { tool: "read_file", repeats: 3 }],
  ])("after %i identical calls with identical output reports %j", async (times, report) => {
    const state = newTurnToolState();
    for (let i = 0; i < times; i++) {
      await runToolCalls([call(`c${i}`, "read_file", { path: "a.txt" })], { handlers, context: { sessionId: "s1", offeredTools: [] }, state });
    }
    const loop = state.loop.report;
    if (report === null) expect(loop).toBeNull();
    else expect(loop).toMatchObject({ ...report, note: expect.stringContaining("read_file was called 3 times in a row") });
  });

  it("answers an unknown tool with the registry's text without a native call", async () => {
    const { outcomes } = await run([call("c1", "bash", { command: "ls" })]);
    expect(outcomes[0].result).toMatchObject({ ok: false, error: "unknown_tool" });
    expect(outcomes[0].message.content).toMatch(/^This runtime has no tool named bash\. Use instead: run_shell\./);
    expect(calls).toEqual([]);
  });
});
