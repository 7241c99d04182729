// The hooks file format, matching and the merge of answers, on their own.
import { describe, expect, it } from "vitest";
import { parseHooksFile, serializeHooksFile } from "./format";
import { conditionMatches, matcherMatches } from "./match";
import { cutText, hookDenyMessage, mergeHookOutcomes, normalizeHookOutput, type HookRunRecord } from "./outcome";
import { fillTemplate, pickHookFollowup, projectHash, toPipelineOutcome } from "./engine";

const run = (id: string, output: HookRunRecord["output"], source: "user" | "project" = "user"): HookRunRecord => ({
  hookId: id, hookName: id, source, event: "PreToolUse", ok: true, durationMs: 1, ...(output ? { output } : {}),
});

describe("hooks file", () => {
  it("keeps good entries and warns about the rest", () => {
    const { hooks, warnings } = parseHooksFile(
      JSON.stringify({
        version: 1,
        hooks: {
          PreToolUse: [
            { command: "echo hi", matcher: "run_shell" },
            { type: "builtin" },
            { type: "builtin", action: "ask", matcher: "(" },
            { type: "weird" },
            "nope",
            { type: "prompt" },
            { command: "x", if: "run_shell(git *" },
          ],
          Bogus: [],
          Stop: {},
        },
      }),
    );
    expect(hooks.PreToolUse?.map((h) => h.id)).toEqual(["pretooluse-1", "pretooluse-3", "pretooluse-7"]);
    expect(warnings).toEqual([
      "PreToolUse[1] is a builtin hook but its action is missing or unrecognized; skipped",
      expect.stringMatching(/^The matcher of PreToolUse\[2\] is not a valid regular expression \(.+\); this hook will never match$/),
      "PreToolUse[3] has unsupported type=weird (command/builtin/prompt); skipped",
      "PreToolUse[4] is not an object; skipped",
      "PreToolUse[5] is a prompt hook but has no prompt (judgment instruction); skipped",
      "The if condition of PreToolUse[6] can't be parsed (expected tool or tool(pattern)); the condition will be ignored (fail-open)",
      "Unknown event Bogus; the whole group was skipped (see the docs for supported events)",
      "The value of Stop must be an array; skipped",
    ]);
    expect(parseHooksFile("{").warnings[0]).toMatch(/^hooks.json is not valid JSON: /);
    expect(parseHooksFile("[]").warnings).toEqual(["The top level of hooks.json must be an object"]);
    expect(parseHooksFile('{"hooks":[]}').warnings).toEqual(["`hooks` must be an object mapping event name → array"]);
  });

  it("writes keys in order, flags only when they differ from the default, and a final newline", () => {
    const text = serializeHooksFile({
      Stop: [{ id: "s", enabled: true, type: "builtin", action: "notify", loop_limit: null, fail_closed: false }],
      PreToolUse: [{ id: "p", enabled: false, type: "command", command: "c", once: true, matcher: "run_shell" }],
      PostToolUse: [],
    });
    expect(text.endsWith("}\n")).toBe(true);
    const doc = JSON.parse(text);
    expect(Object.keys(doc)).toEqual(["version", "hooks"]);
    expect(Object.keys(doc.hooks)).toEqual(["PreToolUse", "Stop"]);
    expect(doc.hooks.PreToolUse[0]).toEqual({ id: "p", enabled: false, type: "command", matcher: "run_shell", command: "c", once: true });
    expect(Object.keys(doc.hooks.PreToolUse[0])).toEqual(["id", "enabled", "type", "matcher", "command", "once"]);
    expect(doc.hooks.Stop[0]).toEqual({ id: "s", type: "builtin", action: "notify", loop_limit: null });
    expect(parseHooksFile(text).hooks.PreToolUse?.[0]?.enabled).toBe(false);
  });
});

describe("matching", () => {
  it.each([
    ["write_file|edit", "edit", true],
    ["write_file, edit", "write_file", true],
    ["write_file|edit", "read_file", false],
    ["web_search", "search_web", true],
    ["scheduler", "scheduler_update", true],
    ["run_.*", "run_shell", true],
    ["^read", "run_shell", false],
    ["(", "run_shell", false],
    ["", "anything", true],
    ["*", "anything", true],
    ["web_.*", "search_web", true],
  ])("matcher %s against %s is %s", (matcher, value, expected) => {
    expect(matcherMatches(matcher, value)).toBe(expected);
  });

  it.each([
    ["run_shell(git *)", "run_shell", { command: "git status" }, true],
    ["run_shell(git *)", "run_shell", { command: "ls" }, false],
    ["run_shell", "run_shell", { command: "ls" }, true],
    ["write_file(*.md)", "write_file", { path: "a/b.md" }, true],
    ["write_file(?.md)", "write_file", { path: "ab.md" }, false],
    ["run_shell(git *)", "edit", { path: "x" }, false],
    ["run_shell(x)", "run_shell", {}, false],
    ["not a condition (", "run_shell", { command: "ls" }, true],
  ])("condition %s on %s %j is %s", (condition, tool, input, expected) => {
    expect(conditionMatches(condition, tool, input)).toBe(expected);
  });
});

describe("outcomes", () => {
  it("normalises known fields only, bounds texts and filters env names", () => {
    const o = normalizeHookOutput({
      permission: "allow", decision: "maybe", reason: "x".repeat(10_005), env: { GOOD_1: "a", "1BAD": "b", "BAD-NAME": "c", NUM: 3 },
      updated_output: { a: 1 }, blocked_tools: ["a", "", 3], extra: true,
    });
    expect(o).toEqual({
      permission: "allow", reason: cutText("x".repeat(10_005)), env: { GOOD_1: "a" }, updated_output: '{"a":1}', blocked_tools: ["a"],
    });
    expect(o.reason!.endsWith("\n[… 5 characters truncated …]")).toBe(true);
  });

  it("a block wins, then ask over allow; lists and env merge", () => {
    const askAllow = mergeHookOutcomes([run("a", { permission: "allow", allowed_tools: ["x", "y"] }), run("b", { permission: "ask", allowed_tools: ["y"] })]);
    expect(askAllow.permission).toBe("ask");
    expect(askAllow.permissionHook?.id).toBe("b");
    expect(askAllow.allowedTools).toEqual(["y"]);
    const denied = mergeHookOutcomes([run("a", { permission: "ask" }), run("b", { decision: "block", reason: "no" }), run("c", { env: { A: "2" } })]);
    expect(denied.permission).toBe("deny");
    expect(denied.blocked).toBe(true);
    expect(denied.agentMessages).toEqual(["no"]);
    expect(hookDenyMessage(denied, "fallback")).toBe('Hook "b" blocked this operation: no');
    const env = mergeHookOutcomes([run("a", { env: { A: "1" } }), run("b", { env: { A: "2", B: "3" } })]);
    expect(env.env).toEqual({ A: "1", B: "3" });
  });

  it("only a user hook's allow reaches the pipeline", () => {
    expect(toPipelineOutcome(mergeHookOutcomes([run("u", { permission: "allow" }, "user")])).decision).toBe("allow");
    expect(toPipelineOutcome(mergeHookOutcomes([run("p", { permission: "allow" }, "project")])).decision).toBeUndefined();
    expect(toPipelineOutcome(mergeHookOutcomes([run("p", { permission: "ask" }, "project")])).decision).toBe("ask");
    expect(toPipelineOutcome(mergeHookOutcomes([run("p", { decision: "deny", reason: "r" }, "project")]))).toMatchObject({ decision: "deny", reason: "r", blocked: true });
  });

  it("templates and the project hash", async () => {
    expect(fillTemplate("About to run: {{ tool_input.command }} {{missing.x}} {{n}}", { tool_input: { command: "ls" }, n: { a: 1 } })).toBe(
      'About to run: ls {{missing.x}} {"a":1}',
    );
    expect(await projectHash("")).toBe("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    expect(await projectHash("a")).toBe("ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
    expect(await projectHash("é")).not.toBe(await projectHash("e"));
  });

  it("follow-ups respect each hook's loop limit within a turn", () => {
    const outcome = mergeHookOutcomes([run("a", { followup_message: "again" }), run("b", { followup_message: "more" })]);
    const limits: Record<string, number | null> = { a: 2, b: null };
    const counts = new Map<string, number>();
    const picked = Array.from({ length: 4 }, () => pickHookFollowup(outcome, counts, (id) => limits[id])?.hook);
    expect(picked).toEqual(["a", "a", "b", "b"]);
    expect(pickHookFollowup(mergeHookOutcomes([run("c", { followup_message: "x" })]), new Map([["c", 5]]), () => undefined)).toBeNull();
  });
});
