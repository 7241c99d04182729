// A run's live assistant message turned into the rows one checkpoint writes: the message,
// the run, the tool events that changed since the last write of the run, and its artifacts.
import type { StoredArtifact, StoredMessage, StoredRun, StoredToolEvent } from "./types";

export interface LiveToolCall {
  id?: string;
  step?: number;
  name: string;
  args?: unknown;
  status: string;
  startedAt?: number;
  ms?: number;
  error?: string;
  sources?: unknown;
  meta?: unknown;
  [extra: string]: unknown;
}

export interface LiveArtifact {
  path: string;
  filename?: string;
  bytes?: number;
  kind?: string;
}

export interface LiveMessage {
  key: string;
  role: "user" | "assistant";
  content: unknown;
  status: string;
  model?: string;
  process?: { agentTools?: LiveToolCall[]; artifacts?: LiveArtifact[]; [extra: string]: unknown };
  usage?: unknown;
  error?: unknown;
  stopped?: boolean;
  interrupted?: boolean;
  timestamp: number;
}

export interface CheckpointInput {
  sessionId: string;
  runId: string;
  assistantMessage: LiveMessage;
  sequence: number;
  runStatus: string;
  route?: "local" | "server";
  startedAt: number;
  completedAt?: number;
}

// Tools whose running record carries a streaming preview of the file being written.
const PREVIEW_TOOLS = new Set(["write_file", "edit"]);

// A shallow copy: the record is serialised (or copied by the store) as it is written, so only
// the tool list that loses its previews needs a copy of its own.
function withoutPreviews(process: LiveMessage["process"]): LiveMessage["process"] {
  if (!process) return process;
  const copy = { ...process };
  if (copy.agentTools) {
    copy.agentTools = copy.agentTools.map((t) => {
      if (!PREVIEW_TOOLS.has(t.name) || t.status !== "running") return t;
      const { preview: _preview, ...rest } = t;
      return rest as LiveToolCall;
    });
  }
  return copy;
}

export function checkpointMessage(input: CheckpointInput, now: number): StoredMessage {
  const m = input.assistantMessage;
  const message: StoredMessage = {
    id: m.key,
    conversationId: input.sessionId,
    role: m.role === "assistant" ? "assistant" : "user",
    content: m.content ?? "",
    status: m.status,
    sequence: input.sequence,
    stopped: Boolean(m.stopped),
    interrupted: Boolean(m.interrupted),
    createdAt: m.timestamp,
    updatedAt: now,
  };
  if (m.model) message.model = m.model;
  if (m.process) message.process = withoutPreviews(m.process);
  if (m.usage !== undefined) message.usage = structuredClone(m.usage);
  if (m.error !== undefined) message.error = structuredClone(m.error);
  return message;
}

export function checkpointRun(input: CheckpointInput, now: number): StoredRun {
  const run: StoredRun = {
    id: input.runId,
    conversationId: input.sessionId,
    assistantMessageId: input.assistantMessage.key,
    status: input.runStatus,
    startedAt: input.startedAt,
    updatedAt: now,
  };
  if (input.route) run.route = input.route;
  if (input.completedAt !== undefined) run.completedAt = input.completedAt;
  if (input.assistantMessage.usage !== undefined) run.usage = structuredClone(input.assistantMessage.usage);
  if (input.assistantMessage.error !== undefined) run.error = structuredClone(input.assistantMessage.error);
  return run;
}

function toolEvent(input: CheckpointInput, call: LiveToolCall, index: number, now: number): StoredToolEvent {
  const event: StoredToolEvent = {
    id: `${input.runId}:tool:${call.id ?? index}`,
    runId: input.runId,
    conversationId: input.sessionId,
    messageId: input.assistantMessage.key,
    step: call.step ?? 0,
    name: call.name,
    args: structuredClone(call.args ?? {}),
    status: call.status,
    sequence: index,
    createdAt: call.startedAt ?? now,
    updatedAt: now,
  };
  if (call.error !== undefined) event.error = call.error;
  if (call.ms !== undefined) event.durationMs = call.ms;
  if (call.sources !== undefined) event.sources = structuredClone(call.sources);
  if (call.meta !== undefined) event.meta = structuredClone(call.meta);
  return event;
}

// Per run, the JSON of each tool call as last written; unchanged calls are not sent again
// while the run lasts, and the finished run writes them all once.
export class ToolEventMemo {
  private written = new Map<string, string[]>();

  take(input: CheckpointInput, now: number): StoredToolEvent[] {
    const calls = input.assistantMessage.process?.agentTools ?? [];
    const running = input.runStatus === "running";
    if (!running) {
      this.written.delete(input.runId);
      return calls.map((c, i) => toolEvent(input, c, i, now));
    }
    const memo = this.written.get(input.runId) ?? [];
    const out: StoredToolEvent[] = [];
    calls.forEach((c, i) => {
      const text = JSON.stringify(c);
      if (memo[i] === text) return;
      memo[i] = text;
      out.push(toolEvent(input, c, i, now));
    });
    this.written.set(input.runId, memo);
    return out;
  }

  // A failed write forgets the run so that the next checkpoint sends every call again.
  forget(runId: string): void {
    this.written.delete(runId);
  }
}

export function checkpointArtifacts(input: CheckpointInput, now: number): StoredArtifact[] {
  return (input.assistantMessage.process?.artifacts ?? []).map((a, i) => ({
    id: `${input.runId}:artifact:${i}`,
    conversationId: input.sessionId,
    runId: input.runId,
    messageId: input.assistantMessage.key,
    path: a.path,
    filename: a.filename ?? a.path.split("/").pop() ?? a.path,
    bytes: a.bytes ?? 0,
    kind: a.kind ?? "file",
    createdAt: now,
  }));
}
