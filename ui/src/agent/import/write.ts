// Turns one parsed conversation into a conversation bundle for the repository: a user and an
// assistant message per turn, a finished run per answer and one tool event per tool call.
// Imported text stays data: tool calls become inert markers and records, nothing runs.
import { toolMarker } from "../loop/markers";
import type { ToolCallRecord } from "../loop/types";
import type { ConversationBundle, StoredMessage, StoredRun, StoredToolEvent } from "../repo/types";
import type { ParsedConversation, ParsedTool, ParsedTurn } from "./types";

export const RESULT_KEEP_CHARS = 4000;
const DISPLAY_ARG_KEYS = ["query", "url", "command", "cmd", "filename", "path", "file_path", "pattern"] as const;

export interface WriteContext {
  workspaceId: string;
  importedAt: number;
  newId: () => string;
}

export function displayArg(args: Record<string, unknown>): string | undefined {
  for (const key of DISPLAY_ARG_KEYS) {
    const v = args[key];
    if (typeof v === "string" && v.trim() !== "") return v;
  }
  return undefined;
}

// Ids the other client repeated inside one turn get "#2", "#3"… so events stay distinct.
function uniqueToolIds(tools: ParsedTool[]): string[] {
  const used = new Map<string, number>();
  return tools.map((tool, index) => {
    const base = tool.id || String(index);
    const n = (used.get(base) ?? 0) + 1;
    used.set(base, n);
    return n === 1 ? base : `${base}#${n}`;
  });
}

// The first `limit` characters (code points, so no surrogate pair is split). A text no longer
// than `limit` UTF-16 units cannot hold more code points, and is kept without counting.
function keepChars(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = 0;
  for (let count = 0; count < limit && end < text.length; count++) {
    const code = text.codePointAt(end)!;
    end += code > 0xffff ? 2 : 1;
  }
  return text.slice(0, end);
}

function toolRecord(tool: ParsedTool, id: string, step: number): ToolCallRecord {
  const record: ToolCallRecord = { step, id, name: tool.name, args: tool.args, status: tool.status === "failed" ? "failed" : "done" };
  if (tool.error) record.error = tool.error;
  if (tool.durationMs !== undefined) record.ms = tool.durationMs;
  if (tool.resultText !== undefined) {
    const kept = keepChars(tool.resultText, RESULT_KEEP_CHARS);
    record.resultText = kept;
    if (kept.length < tool.resultText.length) record.resultTruncated = true;
  }
  return record;
}

function answerContent(turn: ParsedTurn, ids: string[]): string {
  let toolIndex = 0;
  const parts = turn.segments.map((s) => {
    if (s.kind === "text") return s.text;
    if (s.kind === "think") return `<think>${s.text}</think>`;
    const arg = displayArg(s.tool.args);
    return toolMarker(ids[toolIndex++]!, s.tool.name, arg === undefined ? {} : { query: arg });
  });
  return parts.join("\n\n");
}

function agentProcess(records: ToolCallRecord[]) {
  return {
    mode: "agent",
    agentStatus: "done",
    agentChannel: "local",
    agentStep: records.length,
    agentMaxSteps: records.length,
    agentTools: records,
    pendingTools: [],
    searchStatus: "skipped",
    query: "",
    sources: [],
    queries: [],
    roundNote: "",
    turnEvents: [],
    modelRuns: [],
    artifacts: [],
  };
}

export function buildBundle(conv: ParsedConversation, ctx: WriteContext): ConversationBundle {
  const conversationId = ctx.newId();
  const messages: StoredMessage[] = [];
  const runs: StoredRun[] = [];
  const toolEvents: StoredToolEvent[] = [];
  conv.turns.forEach((turn, index) => {
    const promptAt = turn.promptAt ?? conv.createdAt + index;
    const answerAt = Math.max(promptAt, turn.answerAt ?? promptAt);
    const tools = turn.segments.flatMap((s) => (s.kind === "tool" ? [s.tool] : []));
    const ids = uniqueToolIds(tools);
    const records = tools.map((tool, i) => toolRecord(tool, ids[i]!, i + 1));
    // Ids within a conversation come from its own random id: one draw per conversation.
    const userId = `${conversationId}-u${index}`;
    const assistantId = `${conversationId}-a${index}`;
    const model = turn.model ?? conv.model;
    messages.push({ id: userId, conversationId, role: "user", content: turn.prompt, status: "done", sequence: messages.length, stopped: false, interrupted: false, createdAt: promptAt, updatedAt: promptAt });
    const answer: StoredMessage = {
      id: assistantId,
      conversationId,
      role: "assistant",
      content: answerContent(turn, ids),
      status: "done",
      process: agentProcess(records),
      sequence: messages.length,
      stopped: false,
      interrupted: turn.interrupted,
      createdAt: answerAt,
      updatedAt: answerAt,
    };
    if (model) answer.model = model;
    messages.push(answer);
    const runId = `run-${assistantId}`;
    runs.push({ id: runId, conversationId, assistantMessageId: assistantId, route: "local", status: turn.interrupted ? "interrupted" : "done", startedAt: promptAt, updatedAt: answerAt, completedAt: answerAt });
    records.forEach((r, i) => {
      const event: StoredToolEvent = { id: `${runId}:tool:${r.id}`, runId, conversationId, messageId: assistantId, step: r.step, name: r.name, args: r.args, status: r.status, sequence: i, createdAt: answerAt, updatedAt: answerAt };
      if (r.error) event.error = r.error;
      if (r.ms !== undefined) event.durationMs = r.ms;
      toolEvents.push(event);
    });
  });
  const originMeta: Record<string, unknown> = { importedAt: ctx.importedAt, notes: conv.notes };
  if (conv.cwd) originMeta.cwd = conv.cwd;
  if (conv.roots) originMeta.roots = conv.roots;
  if (conv.clientVersion) originMeta.clientVersion = conv.clientVersion;
  if (conv.sourceFile) originMeta.sourceFile = conv.sourceFile;
  const conversation: ConversationBundle["conversation"] = {
    id: conversationId,
    title: conv.title,
    favorite: false,
    status: "active",
    lastRunStatus: "done",
    localRuntime: true,
    schemaVersion: 1,
    workspaceId: ctx.workspaceId,
    origin: conv.origin,
    originId: conv.originId,
    originMeta,
    createdAt: conv.createdAt,
    updatedAt: Math.max(conv.createdAt, conv.updatedAt),
    tagIds: [],
  };
  if (conv.model) conversation.model = conv.model;
  return { conversation, messages, runs, toolEvents, artifacts: [] };
}

export function countTools(conv: ParsedConversation): number {
  return conv.turns.reduce((n, t) => n + t.segments.filter((s) => s.kind === "tool").length, 0);
}
