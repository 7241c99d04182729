// Codex rollouts: JSON Lines of session metadata, turn contexts and response items. Threads
// Codex started on its own (subagents, reviews, memory work) are not the user's and are skipped.
import { TurnBuilder } from "./builder";
import type { ParsedConversation } from "./types";
import { argsObject, baseName, contentText, isInjectedBlock, isObject, jsonLines, str, toMillis, type Json } from "./text";

export const NOTE_BAD_JSON = "Some lines were not valid JSON and were skipped";
export const NOTE_ENCRYPTED = "Codex stores its reasoning encrypted; only the summaries were imported";
const NONZERO_EXIT = "Command exited with a non-zero code";
const REQUEST_MARKER = "## My request for Codex:";
const FOREIGN_SOURCES = new Set(["subagent", "sub_agent", "internal"]);
const FOREIGN_THREADS = new Set(["subagent", "guardian_review", "memory_consolidation"]);
const UUID = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/i;

function isForeignThread(meta: Json): boolean {
  const source = meta.source;
  if (isObject(source) && Object.keys(source).some((k) => FOREIGN_SOURCES.has(k.toLowerCase()))) return true;
  return typeof meta.thread_source === "string" && FOREIGN_THREADS.has(meta.thread_source);
}

function cwdOfBlock(text: string): string | undefined {
  return /<cwd>([^<]*)<\/cwd>/.exec(text)?.[1]?.trim() || undefined;
}

interface State {
  b: TurnBuilder;
  sessionId?: string;
  cwd?: string;
  version?: string;
  startedAt?: number;
  model?: string;
  foreign: boolean;
}

function readMeta(s: State, meta: Json): void {
  s.sessionId ??= str(meta.id) ?? str(meta.session_id);
  s.cwd ??= str(meta.cwd);
  s.version ??= str(meta.cli_version);
  s.startedAt ??= toMillis(meta.timestamp);
  if (isForeignThread(meta)) s.foreign = true;
}

function readUserMessage(s: State, text: string, at: number | undefined): void {
  const trimmed = text.trim();
  if (!trimmed) return;
  const injected = (trimmed.startsWith("# AGENTS.md instructions") && trimmed.includes("<INSTRUCTIONS>")) || isInjectedBlock(trimmed);
  if (injected) {
    s.cwd ??= cwdOfBlock(trimmed);
    return;
  }
  const marker = trimmed.indexOf(REQUEST_MARKER);
  const prompt = marker >= 0 ? trimmed.slice(marker + REQUEST_MARKER.length).trim() : trimmed;
  if (prompt) s.b.startTurn(prompt, at);
}

function attachOutput(s: State, item: Json): void {
  const tool = s.b.toolById(String(item.call_id ?? ""));
  if (!tool) return;
  let output = item.output;
  // Only an object has an `output` member; plain text is not worth a parse attempt.
  if (typeof output === "string" && output.trimStart().startsWith("{")) {
    try {
      const parsed: unknown = JSON.parse(output);
      if (isObject(parsed) && "output" in parsed) output = parsed.output;
    } catch {
      // plain text output
    }
  } else if (isObject(output) && "output" in output) {
    output = output.output;
  }
  tool.resultText = typeof output === "string" ? output : contentText(output) || JSON.stringify(output ?? "");
  if (/Process exited with code [1-9]/.test(tool.resultText)) {
    tool.status = "failed";
    tool.error = NONZERO_EXIT;
  }
}

function readItem(s: State, item: Json, at: number | undefined): void {
  const b = s.b;
  switch (item.type) {
    case "message":
      if (item.role === "user") readUserMessage(s, contentText(item.content), at);
      else if (item.role === "assistant" && b.answer(at, s.model)) b.text(contentText(item.content));
      return;
    case "reasoning": {
      if (!b.answer(at, s.model)) return;
      const summary = contentText(item.summary);
      if (summary) b.think(summary);
      else if (item.encrypted_content) b.notes.add(NOTE_ENCRYPTED);
      return;
    }
    case "function_call":
    case "custom_tool_call":
      if (b.answer(at, s.model)) {
        b.tool({ id: String(item.call_id ?? ""), name: String(item.name ?? "tool"), args: argsObject(item.arguments ?? item.input), status: "done" });
      }
      return;
    case "local_shell_call": {
      if (!b.answer(at, s.model)) return;
      const action = isObject(item.action) ? item.action : {};
      const command = Array.isArray(action.command) ? action.command.map(String).join(" ") : String(action.command ?? "");
      b.tool({ id: String(item.call_id ?? item.id ?? ""), name: "run_shell", args: { command }, status: "done" });
      return;
    }
    case "web_search_call": {
      if (!b.answer(at, s.model)) return;
      const action = isObject(item.action) ? item.action : {};
      b.tool({ id: String(item.id ?? ""), name: "web_search", args: { query: String(action.query ?? item.query ?? "") }, status: "done" });
      return;
    }
    case "function_call_output":
    case "custom_tool_call_output":
      attachOutput(s, item);
      return;
  }
}

export function parseCodex(text: string, path: string): ParsedConversation | null {
  const s: State = { b: new TurnBuilder(), foreign: false };
  for (const line of jsonLines(text, () => s.b.notes.add(NOTE_BAD_JSON))) {
    const at = toMillis(line.timestamp);
    if (line.type === undefined) {
      if (line.record_type === undefined && str(line.id) && line.timestamp !== undefined) readMeta(s, line);
      continue;
    }
    const payload = isObject(line.payload) ? line.payload : {};
    if (line.type === "session_meta") readMeta(s, payload);
    else if (line.type === "turn_context") {
      s.model = str(payload.model) ?? s.model;
      s.cwd ??= str(payload.cwd);
    } else if (line.type === "response_item") readItem(s, payload, at);
    if (s.foreign) return null;
  }
  const file = baseName(path);
  return s.b.finish({
    origin: "codex",
    originId: s.sessionId ?? UUID.exec(file)?.[0] ?? file,
    cwd: s.cwd,
    createdAt: s.startedAt,
    clientVersion: s.version,
    sourceFile: path,
  });
}
