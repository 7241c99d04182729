// The Cursor, ZCode and WorkBuddy readers against session records written from the formats
// the importer reads: chats, message rows with parts, and JSON Lines logs with branches.
import { describe, expect, it } from "vitest";
import { cursorGroup, NOTE_MISSING_BUBBLES, NOTE_NO_RESULTS, parseCursor, type CursorSession } from "./cursor";
import type { ParsedConversation } from "./types";
import { NOTE_BRANCHED, NOTE_GAPS, NOTE_SUBAGENT as WB_SUBAGENT, parseWorkBuddy } from "./workbuddy";
import { NOTE_OVERSIZED, NOTE_SUBAGENT, parseZcode, type ZcodeRow, type ZcodeSession } from "./zcode";

const tools = (c: ParsedConversation) => c.turns.flatMap((t) => t.segments.flatMap((s) => (s.kind === "tool" ? [s.tool] : [])));
const json = (v: unknown) => JSON.stringify(v);

describe("Cursor chats", () => {
  const session: CursorSession = { composerId: "c-1", bubbles: 6, folders: ["/home/u/api", "/home/u/web"], workspaceName: "shop", title: "Listed title" };
  const composer = (over: Record<string, unknown> = {}) =>
    json({ composerId: "c-1", name: "Checkout flow", createdAt: 1_717_000_000_000, conversationCheckpointLastUpdatedAt: 1_717_000_900_000, modelConfig: { modelName: "claude-4-sonnet" }, ...over });

  it("reads prompts, thinking, text and tools in bubble order and notes what Cursor no longer has", () => {
    const bubbles = [
      json({ type: 1, text: "add a checkout button" }),
      json({ type: 2, thinking: { text: "look at the cart first" }, text: "" }),
      json({ type: 2, text: "", toolFormerData: { name: "read_file", toolCallId: "t1", rawArgs: '{"path":"src/cart.ts"}', status: "completed", result: '{"contents":"x"}' } }),
      json({ type: 2, text: "", toolFormerData: { name: "run_terminal_cmd", toolCallId: "t2", rawArgs: '{"command":"npm test"}', status: "error", result: "exit 1" } }),
      json({ type: 2, text: "", toolFormerData: { name: "edit_file", toolCallId: "t3", rawArgs: "not json", status: "completed" } }),
      "",
      "{broken",
      json({ type: 2, allThinkingBlocks: [{ thinking: "done thinking" }], text: "The button is in place." }),
    ];
    const conv = parseCursor({ composer: composer(), bubbles }, session)!;
    expect(conv).toMatchObject({ origin: "cursor", originId: "c-1", title: "Checkout flow", model: "claude-4-sonnet", createdAt: 1_717_000_000_000, updatedAt: 1_717_000_900_000 });
    expect(conv.turns).toHaveLength(1);
    expect(conv.turns[0]!.segments.map((s) => s.kind)).toEqual(["think", "tool", "tool", "tool", "think", "text"]);
    const [read, run, edit] = tools(conv);
    expect(read).toMatchObject({ id: "t1", name: "read_file", args: { path: "src/cart.ts" }, status: "done", resultText: '{"contents":"x"}' });
    expect(run).toMatchObject({ status: "failed", error: "exit 1" });
    expect(edit).toMatchObject({ args: { input: "not json" }, status: "done" });
    expect(edit!.resultText).toBeUndefined();
    expect(conv.notes).toEqual([NOTE_NO_RESULTS, NOTE_MISSING_BUBBLES]);
  });

  it("takes its folders from the listing: the first is the working directory, both are roots", () => {
    const conv = parseCursor({ composer: composer(), bubbles: [json({ type: 1, text: "hi" })] }, session)!;
    expect(conv.cwd).toBe("/home/u/api");
    expect(conv.roots).toEqual(["/home/u/api", "/home/u/web"]);
    const single = parseCursor({ composer: composer(), bubbles: [json({ type: 1, text: "hi" })] }, { ...session, folders: ["/home/u/api"] })!;
    expect(single.roots).toBeUndefined();
  });

  it.each([
    [{ ...session, folders: [] }, ""],
    [{ ...session, folders: ["/home/u/api"] }, "/home/u/api"],
    [session, "shop"],
    [{ ...session, workspaceName: undefined }, "api + web"],
  ])("a chat with folders %j is grouped as %j", (s, group) => expect(cursorGroup(s)).toBe(group));

  it("falls back to the first prompt for the title and skips chats without a record id or a prompt", () => {
    const untitled = parseCursor({ composer: composer({ name: undefined }), bubbles: [json({ type: 1, text: "fix the flaky test please" })] }, { ...session, title: undefined })!;
    expect(untitled.title).toBe("fix the flaky test please");
    expect(parseCursor({ composer: "{}", bubbles: [json({ type: 1, text: "hi" })] }, session)).toBeNull();
    expect(parseCursor({ composer: composer(), bubbles: [json({ type: 2, text: "orphan answer" })] }, session)).toBeNull();
  });
});

describe("ZCode sessions", () => {
  const session: ZcodeSession = { id: "z-1", title: "Port the parser", directory: "/srv/zc", createdAt: 1_700_000_000_000, updatedAt: 1_700_000_500_000, turns: 2, version: "0.9.1" };
  let seq = 0;
  const msg = (id: string, data: Record<string, unknown>, timeCreated = 1_700_000_000_000 + ++seq): ZcodeRow => ({ id, data: json(data), timeCreated });
  const part = (messageId: string, data: Record<string, unknown>): ZcodeRow => ({ id: `p${++seq}`, messageId, data: json(data) });

  it("opens turns only for prompts the user typed and reads the answers' parts", () => {
    const typed = "<system-reminder>be nice</system-reminder>\nport the parser to Rust\n\n[epilogue]";
    const messages = [
      msg("m1", { role: "user", semantics: { kind: "user_prompt", epilogueStart: typed.indexOf("\n\n[epilogue]") } }),
      msg("m2", { role: "assistant", modelId: "glm-4.6", time: { completed: 1_700_000_100_000 } }),
      msg("m3", { role: "user", semantics: { kind: "tool_feedback" } }),
      msg("m4", { role: "user", semantics: { kind: "user_prompt", hiddenFromUi: true } }),
      msg("m5", { role: "user", semantics: { kind: "user_prompt", modelOnly: true } }),
      msg("m6", { role: "user" }),
      msg("m7", { role: "assistant", modelId: "glm-4.6", error: { message: "aborted" } }),
    ];
    const parts = [
      part("m1", { type: "text", text: typed }),
      part("m1", { type: "text", text: "synthetic context", synthetic: true }),
      part("m2", { type: "reasoning", text: "start with the lexer" }),
      part("m2", { type: "text", text: "First part." }),
      part("m2", { type: "text", text: "Second part." }),
      part("m2", { type: "tool", callId: "k1", tool: "bash", state: { status: "completed", input: { command: "cargo build" }, output: "ok", time: { start: 1_700_000_001_000, end: 1_700_000_001_500 } } }),
      part("m2", { type: "tool", callId: "k2", tool: "write", state: { status: "completed", input: { path: "a.rs" }, output: "", metadata: { error: "disk full" } } }),
      part("m2", { type: "tool", callId: "k3", tool: "edit", state: { status: "error", input: {}, error: "no match" } }),
      part("m2", { type: "tool", callId: "k4", tool: "Task", state: { status: "running", input: { prompt: "sub" } } }),
      part("m2", { type: "oversized", bytes: 5_000_000 }),
      part("m3", { type: "text", text: "not a prompt" }),
      part("m4", { type: "text", text: "hidden" }),
      part("m5", { type: "text", text: "model only" }),
      part("m6", { type: "file", mime: "image/png" }),
      part("m6", { type: "file", mime: "application/pdf", filename: "spec.pdf" }),
      part("m6", { type: "file", mime: "text/plain" }),
    ];
    const conv = parseZcode({ messages, parts }, session)!;
    expect(conv).toMatchObject({ origin: "zcode", originId: "z-1", title: "Port the parser", cwd: "/srv/zc", clientVersion: "0.9.1", model: "glm-4.6" });
    expect(conv.turns.map((t) => t.prompt)).toEqual(["port the parser to Rust", "[Image] [spec.pdf] [file]"]);
    const [first, second] = conv.turns;
    expect(first!.answerAt).toBe(1_700_000_100_000);
    expect(first!.segments.slice(0, 2)).toEqual([{ kind: "think", text: "start with the lexer" }, { kind: "text", text: "First part.\n\nSecond part." }]);
    expect(tools(conv).map((t) => [t.name, t.status, t.error, t.durationMs])).toEqual([
      ["bash", "done", undefined, 500],
      ["write", "failed", "disk full", undefined],
      ["edit", "failed", "no match", undefined],
      ["Task", "failed", "Tool did not complete (running)", undefined],
    ]);
    expect(first!.interrupted).toBe(false);
    expect(second!.interrupted).toBe(true);
    expect(conv.notes).toEqual([NOTE_OVERSIZED, NOTE_SUBAGENT]);
  });

  it("falls back to the recorded input intent and skips a session without any prompt", () => {
    const intent = parseZcode({ messages: [msg("m1", { role: "user", semantics: { kind: "slash_command", inputIntent: "/review the diff" } })], parts: [] }, session)!;
    expect(intent.turns.map((t) => t.prompt)).toEqual(["/review the diff"]);
    const none = parseZcode({ messages: [msg("m1", { role: "user", semantics: { kind: "compaction" } })], parts: [part("m1", { type: "text", text: "summary" })] }, session);
    expect(none).toBeNull();
  });
});

const jsonl = (rows: unknown[]) => rows.map((r) => (typeof r === "string" ? r : JSON.stringify(r))).join("\n") + "\n";
const wb = (id: string, parentId: string | null, type: string, over: Record<string, unknown> = {}) => ({ sessionId: "wb-1", cwd: "/home/u/site", id, parentId, type, timestamp: "2025-03-01T10:00:00Z", ...over });
const wbUser = (id: string, parentId: string | null, content: unknown) => wb(id, parentId, "message", { role: "user", content });
const wbAnswer = (id: string, parentId: string, text: string, over: Record<string, unknown> = {}) =>
  wb(id, parentId, "message", { role: "assistant", content: [{ type: "output_text", text }], providerData: { requestModelName: "hunyuan-t1" }, ...over });

describe("WorkBuddy sessions", () => {
  it("reads queries, reasoning and tools with their results, and takes the title from the log", () => {
    const text = jsonl([
      { type: "file-history-snapshot", snapshot: {} },
      wb("t0", null, "ai-title", { title: "Landing page" }),
      wbUser("u1", null, "<system-reminder>today is Monday</system-reminder>\n<user_query>build a landing page</user_query>"),
      wb("r1", "u1", "reasoning", { content: [{ type: "text", text: "plan the layout" }] }),
      wb("f1", "r1", "function_call", { callId: "call-1", name: "write_file", arguments: '{"path":"index.html"}' }),
      wb("f1r", "f1", "function_call_result", { callId: "call-1", output: "written", status: "completed" }),
      wb("f2", "f1r", "function_call", { callId: "call-2", name: "Agent", arguments: '{"task":"review"}' }),
      wb("f2r", "f2", "function_call_result", { callId: "call-2", output: "cancelled by user", status: "cancelled" }),
      wbAnswer("a1", "f2r", "Done.", { status: "incomplete", providerData: { model: "default-model" } }),
      "not json",
      wbUser("u2", "a1", [{ type: "input_image", image_url: "data:" }, { type: "input_image", image_url: "data:" }]),
      wbAnswer("a2", "u2", "Nice pictures."),
      wbUser("u3", "a2", "<system-reminder>only context</system-reminder>"),
    ]);
    const conv = parseWorkBuddy(text, "/h/.workbuddy/projects/site/wb-1.jsonl")!;
    expect(conv).toMatchObject({ origin: "workbuddy", originId: "wb-1", title: "Landing page", cwd: "/home/u/site", model: "hunyuan-t1" });
    expect(conv.turns.map((t) => t.prompt)).toEqual(["build a landing page", "[2 images]"]);
    expect(conv.turns[0]!.interrupted).toBe(true);
    expect(conv.turns[0]!.model).toBeUndefined();
    expect(conv.turns[0]!.segments[0]).toEqual({ kind: "think", text: "plan the layout" });
    const [write, agent] = tools(conv);
    expect(write).toMatchObject({ id: "call-1", args: { path: "index.html" }, status: "done", resultText: "written" });
    expect(agent).toMatchObject({ status: "failed", error: "Tool did not complete (cancelled)" });
    expect(conv.notes).toEqual(["Some lines were not valid JSON and were skipped", WB_SUBAGENT]);
  });

  it("imports only the active branch after the user re-asked", () => {
    const text = jsonl([
      wbUser("u1", null, "first question"),
      wbAnswer("a1", "u1", "first answer"),
      wbUser("u2", "a1", "abandoned follow-up"),
      wbAnswer("a2", "u2", "abandoned answer"),
      wbUser("u3", "a1", "re-asked follow-up"),
      wbAnswer("a3", "u3", "kept answer"),
    ]);
    const conv = parseWorkBuddy(text, "/p/wb-1.jsonl")!;
    expect(conv.turns.map((t) => t.prompt)).toEqual(["first question", "re-asked follow-up"]);
    expect(JSON.stringify(conv.turns)).not.toContain("abandoned");
    expect(conv.notes).toEqual([NOTE_BRANCHED]);
  });

  it("falls back to file order when a branched log has gaps", () => {
    const text = jsonl([
      wbUser("u1", null, "first question"),
      wbAnswer("a1", "u1", "first answer"),
      wbUser("u2", "a1", "one branch"),
      wbUser("u3", "a1", "other branch"),
      wbAnswer("a3", "missing-row", "answer after a gap"),
    ]);
    const conv = parseWorkBuddy(text, "/p/wb-1.jsonl")!;
    expect(conv.turns.map((t) => t.prompt)).toEqual(["first question", "one branch", "other branch"]);
    expect(conv.notes).toEqual([NOTE_GAPS]);
  });
});
