// Claude Code sessions: one JSON Lines file per session, lines linked by parentUuid. Only the
// chain that ends at the last line is imported, so branches the user abandoned are left out.
import { TurnBuilder } from "./builder";
import type { ParsedConversation } from "./types";
import { argsObject, baseName, contentText, isInjectedBlock, isObject, jsonLines, str, toMillis, type Json } from "./text";

export const NOTE_BAD_JSON = "Some lines were not valid JSON and were skipped";
export const NOTE_SIDECHAIN = "Skipped the internal conversations of subagents (Task tool)";
const TOOL_FAILED = "Tool execution failed";

function activeChain(lines: Json[]): Json[] {
  const byId = new Map<string, Json>();
  let last: Json | undefined;
  for (const line of lines) {
    const uuid = str(line.uuid);
    if (!uuid || (line.type !== "user" && line.type !== "assistant")) continue;
    byId.set(uuid, line);
    last = line;
  }
  const chain: Json[] = [];
  const visited = new Set<string>();
  for (let at = last; at; ) {
    const uuid = str(at.uuid)!;
    if (visited.has(uuid)) break;
    visited.add(uuid);
    chain.push(at);
    const parent = str(at.parentUuid);
    at = parent ? byId.get(parent) : undefined;
  }
  return chain.reverse();
}

function resultOf(part: Json, line: Json): string {
  const own = contentText(part.content);
  if (own) return own;
  const extra = line.toolUseResult;
  if (typeof extra === "string") return extra;
  if (isObject(extra)) {
    for (const key of ["stdout", "content", "output", "result"]) {
      const text = contentText(extra[key]);
      if (text) return text;
    }
  }
  return "";
}

function readUser(b: TurnBuilder, line: Json, at: number | undefined): void {
  if (line.isMeta === true) return;
  const content = isObject(line.message) ? line.message.content : undefined;
  const rest: unknown[] = [];
  for (const part of Array.isArray(content) ? content : [content]) {
    if (isObject(part) && part.type === "tool_result") {
      const tool = b.toolById(String(part.tool_use_id ?? ""));
      if (!tool) continue;
      tool.resultText = resultOf(part, line);
      if (part.is_error === true) {
        tool.status = "failed";
        tool.error = tool.resultText || TOOL_FAILED;
      }
    } else {
      rest.push(part);
    }
  }
  const text = contentText(rest).trim();
  if (text && !isInjectedBlock(text)) b.startTurn(text, at);
}

function readAssistant(b: TurnBuilder, line: Json, at: number | undefined): void {
  const message = isObject(line.message) ? line.message : {};
  const turn = b.answer(at, str(message.model));
  if (!turn) return;
  if (line.isApiErrorMessage === true) turn.interrupted = true;
  const content = message.content;
  for (const part of Array.isArray(content) ? content : [content]) {
    if (typeof part === "string") b.text(part);
    if (!isObject(part)) continue;
    if (part.type === "text") b.text(String(part.text ?? ""));
    else if (part.type === "thinking") b.think(String(part.thinking ?? ""));
    else if (part.type === "redacted_thinking") b.think(String(part.data ?? "[redacted]"));
    else if (part.type === "tool_use") {
      b.tool({ id: String(part.id ?? ""), name: String(part.name ?? "tool"), args: argsObject(part.input), status: "done" });
    }
  }
}

export function parseClaudeCode(text: string, path: string): ParsedConversation | null {
  const b = new TurnBuilder();
  const lines = jsonLines(text, () => b.notes.add(NOTE_BAD_JSON));
  let summary: string | undefined;
  let sessionId: string | undefined;
  let cwd: string | undefined;
  let version: string | undefined;
  const kept: Json[] = [];
  for (const line of lines) {
    if (line.type === "summary") {
      summary = str(line.summary) ?? summary;
      continue;
    }
    if (line.isSidechain === true) {
      b.notes.add(NOTE_SIDECHAIN);
      continue;
    }
    if ((line.type === "user" || line.type === "assistant") && str(line.uuid)) {
      sessionId ??= str(line.sessionId);
      cwd ??= str(line.cwd);
      version ??= str(line.version);
      kept.push(line);
    }
  }
  for (const line of activeChain(kept)) {
    const at = toMillis(line.timestamp);
    if (line.type === "user") readUser(b, line, at);
    else readAssistant(b, line, at);
  }
  return b.finish({
    origin: "claude-code",
    originId: sessionId ?? baseName(path).replace(/\.jsonl$/, ""),
    title: summary,
    cwd,
    clientVersion: version,
    sourceFile: path,
  });
}
