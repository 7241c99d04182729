import { describe, expect, it } from "vitest";
import { NOTE_BAD_JSON, NOTE_SIDECHAIN, parseClaudeCode } from "./claude_code";
import { NOTE_ENCRYPTED, parseCodex } from "./codex";
import { defaultTitle, isInjectedBlock, toMillis } from "./text";
import type { ParsedConversation } from "./types";

const jsonl = (rows: unknown[]) => rows.map((r) => (typeof r === "string" ? r : JSON.stringify(r))).join("\n") + "\n";
const tools = (c: ParsedConversation) => c.turns.flatMap((t) => t.segments.flatMap((s) => (s.kind === "tool" ? [s.tool] : [])));

describe("shared reading rules", () => {
  it.each([
    [1_700_000_000, 1_700_000_000_000],
    [1_700_000_000_123, 1_700_000_000_123],
    ["2024-05-01T10:00:00.000Z", Date.parse("2024-05-01T10:00:00.000Z")],
    ["not a date", undefined],
  ])("time %s is %s ms", (input, ms) => expect(toMillis(input)).toBe(ms));

  it.each([
    ["<environment_context>\n<cwd>/x</cwd>\n</environment_context>", true],
    ["<user-instructions>be brief</user-instructions>", true],
    ["<b>bold</b>", false],
    ["<env_context>a</env_context> and more", false],
  ])("injected block %j is %s", (text, injected) => expect(isInjectedBlock(text)).toBe(injected));

  it("titles drop code blocks, collapse spaces and cut at 40 characters", () => {
    expect(defaultTitle("Fix   this\n```js\nconst a = 1;\n```\nplease")).toBe("Fix this please");
    expect(defaultTitle("a".repeat(50))).toBe("a".repeat(40) + "…");
    expect(defaultTitle("```only code```")).toBe("Imported conversation");
  });
});

const cc = (over: Record<string, unknown>) => ({ sessionId: "s-1", cwd: "/home/u/proj", version: "1.2.3", timestamp: "2024-05-01T10:00:00Z", ...over });
const ccUser = (uuid: string, parent: string | null, content: unknown, over: Record<string, unknown> = {}) =>
  cc({ type: "user", uuid, parentUuid: parent, message: { role: "user", content }, ...over });
const ccAssistant = (uuid: string, parent: string, content: unknown, over: Record<string, unknown> = {}) =>
  cc({ type: "assistant", uuid, parentUuid: parent, message: { role: "assistant", model: "claude-x", content }, ...over });

describe("Claude Code sessions", () => {
  it("imports only the branch that ends at the last line", () => {
    const text = jsonl([
      ccUser("u1", null, "first question"),
      ccAssistant("a1", "u1", [{ type: "text", text: "first answer" }]),
      ccUser("u2", "a1", "abandoned follow-up"),
      ccAssistant("a2", "u2", [{ type: "text", text: "abandoned answer" }]),
      ccUser("u3", "a1", "re-asked follow-up"),
      ccAssistant("a3", "u3", [{ type: "text", text: "kept answer" }]),
    ]);
    const conv = parseClaudeCode(text, "/h/.claude/projects/p/s-1.jsonl")!;
    expect(conv.turns.map((t) => t.prompt)).toEqual(["first question", "re-asked follow-up"]);
    expect(JSON.stringify(conv)).not.toContain("abandoned");
    expect(conv).toMatchObject({ origin: "claude-code", originId: "s-1", cwd: "/home/u/proj", clientVersion: "1.2.3", title: "first question", model: "claude-x" });
  });

  it("attaches tool results, fails errored tools, keeps thinking and notes what was lost", () => {
    const text = jsonl([
      { type: "summary", summary: "Old summary" },
      "{not json",
      ccUser("u1", null, [{ type: "text", text: "run the tests" }]),
      ccAssistant("a1", "u1", [
        { type: "thinking", thinking: "let me think" },
        { type: "tool_use", id: "t1", name: "Bash", input: { command: "npm test" } },
        { type: "tool_use", id: "t2", name: "Read", input: { file_path: "/x" } },
      ]),
      ccUser("u2", "a1", [{ type: "tool_result", tool_use_id: "t1", content: [{ type: "text", text: "3 passed" }] }]),
      ccUser("u3", "u2", [{ type: "tool_result", tool_use_id: "t2", is_error: true, content: "" }], { toolUseResult: {} }),
      cc({ type: "assistant", uuid: "side", parentUuid: "u3", isSidechain: true, message: { content: "subagent" } }),
      ccUser("meta", "u3", "<command-name>/clear</command-name>", { isMeta: true }),
      ccAssistant("a2", "u3", [{ type: "text", text: "done" }], { isApiErrorMessage: true }),
      { type: "summary", summary: "Running the tests" },
    ]);
    const conv = parseClaudeCode(text, "/h/.claude/projects/p/s-1.jsonl")!;
    expect(conv.title).toBe("Running the tests");
    expect(conv.turns).toHaveLength(1);
    const [ran, read] = tools(conv);
    expect(ran).toMatchObject({ name: "Bash", args: { command: "npm test" }, status: "done", resultText: "3 passed" });
    expect(read).toMatchObject({ status: "failed", error: "Tool execution failed" });
    expect(conv.turns[0]!.segments[0]).toEqual({ kind: "think", text: "let me think" });
    expect(conv.turns[0]!.interrupted).toBe(true);
    expect(conv.notes).toEqual([NOTE_BAD_JSON, NOTE_SIDECHAIN]);
  });

  it("uses the file name without a session id and skips sessions without a real prompt", () => {
    const noId = jsonl([{ type: "user", uuid: "u1", parentUuid: null, message: { content: "hello" } }]);
    expect(parseClaudeCode(noId, "/p/abc-123.jsonl")!.originId).toBe("abc-123");
    const onlyInjected = jsonl([ccUser("u1", null, "<local-command-stdout>x</local-command-stdout>")]);
    expect(parseClaudeCode(onlyInjected, "/p/x.jsonl")).toBeNull();
  });
});

const cx = (type: string, payload: Record<string, unknown>, timestamp = "2024-06-01T08:00:00Z") => ({ timestamp, type, payload });
const cxUser = (text: string) => cx("response_item", { type: "message", role: "user", content: [{ type: "input_text", text }] });

describe("Codex rollouts", () => {
  const meta = (over: Record<string, unknown> = {}) => cx("session_meta", { id: "0199aaaa-bbbb-7ccc-8ddd-eeeeffff0000", cwd: "/home/u/app", cli_version: "0.50.0", timestamp: "2024-06-01T07:59:00Z", ...over });

  it("reads prompts, answers, reasoning and tools with their outputs", () => {
    const text = jsonl([
      meta(),
      cx("turn_context", { model: "gpt-5-codex", cwd: "/home/u/app" }),
      cxUser("# AGENTS.md instructions for /home/u/app\n\n<INSTRUCTIONS>be careful</INSTRUCTIONS>"),
      cxUser("<environment_context>\n  <cwd>/home/u/app</cwd>\n</environment_context>"),
      cxUser("Context from my IDE\n## My request for Codex:\nadd a login page"),
      cx("event_msg", { type: "agent_message", message: "ignored" }),
      cx("response_item", { type: "reasoning", summary: [{ type: "summary_text", text: "planning" }], encrypted_content: "xx" }),
      cx("response_item", { type: "reasoning", summary: [], encrypted_content: "yy" }),
      cx("response_item", { type: "function_call", name: "shell", call_id: "c1", arguments: '{"command":["ls"]}' }),
      cx("response_item", { type: "function_call_output", call_id: "c1", output: '{"output":"Process exited with code 2\\nboom","metadata":{}}' }),
      cx("response_item", { type: "custom_tool_call", name: "apply_patch", call_id: "c2", input: "*** Begin Patch" }),
      cx("response_item", { type: "custom_tool_call_output", call_id: "c2", output: "Success" }),
      cx("response_item", { type: "local_shell_call", call_id: "c3", action: { type: "exec", command: ["git", "status"] } }),
      cx("response_item", { type: "web_search_call", id: "w1", action: { type: "search", query: "react login" } }),
      cx("response_item", { type: "message", role: "assistant", content: [{ type: "output_text", text: "Done." }] }, "2024-06-01T08:05:00Z"),
      { record_type: "state" },
    ]);
    const conv = parseCodex(text, "/h/.codex/sessions/2024/06/01/rollout-2024-06-01T08-00-00-0199aaaa-bbbb-7ccc-8ddd-eeeeffff0000.jsonl")!;
    expect(conv).toMatchObject({ origin: "codex", originId: "0199aaaa-bbbb-7ccc-8ddd-eeeeffff0000", cwd: "/home/u/app", clientVersion: "0.50.0", model: "gpt-5-codex" });
    expect(conv.turns.map((t) => t.prompt)).toEqual(["add a login page"]);
    expect(conv.createdAt).toBe(Date.parse("2024-06-01T07:59:00Z"));
    expect(conv.updatedAt).toBe(Date.parse("2024-06-01T08:05:00Z"));
    const [shell, patch, local, search] = tools(conv);
    expect(shell).toMatchObject({ name: "shell", status: "failed", error: "Command exited with a non-zero code", args: { command: ["ls"] } });
    expect(patch).toMatchObject({ status: "done", resultText: "Success", args: { input: "*** Begin Patch" } });
    expect(local).toMatchObject({ name: "run_shell", args: { command: "git status" } });
    expect(search).toMatchObject({ name: "web_search", args: { query: "react login" } });
    expect(conv.notes).toEqual([NOTE_ENCRYPTED]);
  });

  it.each([
    ["a subagent source", { source: { subagent: { parent: "x" } } }],
    ["a sub_agent source of another case", { source: { Sub_Agent: {} } }],
    ["an internal source", { source: { internal: true } }],
    ["a review thread", { thread_source: "guardian_review" }],
    ["a memory thread", { thread_source: "memory_consolidation" }],
  ])("a rollout of %s is not offered", (_label, over) => {
    const text = jsonl([meta(over), cxUser("do the sub task"), cx("response_item", { type: "message", role: "assistant", content: "ok" })]);
    expect(parseCodex(text, "/r/rollout-x.jsonl")).toBeNull();
  });

  it("takes the origin id from the file name's UUID and the folder from an older metadata line", () => {
    const text = jsonl([{ id: "legacy", timestamp: "2024-01-01T00:00:00Z" }, cxUser("<environment_context><cwd>/srv/old</cwd></environment_context>"), cxUser("hi")]);
    const named = parseCodex(text, "/r/rollout-2024-0199bbbb-0000-7000-8000-000000000001.jsonl")!;
    expect(named.originId).toBe("legacy");
    const bare = jsonl([cxUser("<environment_context><cwd>/srv/old</cwd></environment_context>"), cxUser("hi")]);
    const byFile = parseCodex(bare, "/r/rollout-2024-0199bbbb-0000-7000-8000-000000000001.jsonl")!;
    expect(byFile.originId).toBe("0199bbbb-0000-7000-8000-000000000001");
    expect(byFile.cwd).toBe("/srv/old");
  });
});
