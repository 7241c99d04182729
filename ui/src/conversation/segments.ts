// An assistant message as the screen shows it: its content split into text, thinking, tool
// and event segments, tool markers paired with the turn's tool records, adjacent read-only
// calls merged into group cards, and the wrap-up run at the end of a finished turn.
import type { ChatMessage } from "../agent/chat/types";

export interface ToolCall {
  id: string;
  name: string;
  status: "running" | "done" | "failed";
  args: Record<string, unknown>;
  meta?: Record<string, unknown>;
  error?: string;
  queued?: boolean;
  startedAt?: number;
  ms?: number;
  resultText?: string;
  sources?: unknown[];
  step?: number;
}

export interface TurnEventRecord {
  id: string;
  kind: string;
  at?: number;
  step?: number;
  [field: string]: unknown;
}

export type TextSegment = { kind: "text"; text: string };
export type ThinkSegment = { kind: "think"; text: string; open: boolean; index: number };
export type ToolSegment = { kind: "tool"; markerId: string; name: string; arg?: string; call?: ToolCall };
export type QuestionSegment = { kind: "question"; markerId: string; call?: ToolCall };
export type EventSegment = { kind: "event"; id: string; event?: TurnEventRecord };
export type GroupSegment = { kind: "group"; members: ToolSegment[] };
export type WrapUpSegment = { kind: "wrapup"; members: Array<ToolSegment | ThinkSegment> };
export type Segment = TextSegment | ThinkSegment | ToolSegment | QuestionSegment | EventSegment | GroupSegment | WrapUpSegment;

const MARKER = /<(tool_use|turn_event)\b([^>]*?)\/>/g;
const ATTR = /([a-z_]+)="([^"]*)"/g;
const QUESTION_TOOL = "ask_user_question";

function unescapeAttr(value: string): string {
  return value.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&amp;/g, "&");
}

function attrs(raw: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const m of raw.matchAll(ATTR)) out[m[1]!] = unescapeAttr(m[2]!);
  return out;
}

// Text between markers, without the blank paragraphs the markers leave around them.
function pushText(out: Segment[], text: string): void {
  const trimmed = text.replace(/^\n+/, "").replace(/\s+$/, "");
  if (trimmed !== "") out.push({ kind: "text", text: trimmed });
}

function splitMarkers(out: Segment[], text: string): void {
  let last = 0;
  for (const m of text.matchAll(MARKER)) {
    pushText(out, text.slice(last, m.index));
    last = m.index! + m[0].length;
    const a = attrs(m[2]!);
    if (m[1] === "turn_event") out.push({ kind: "event", id: a.id ?? "" });
    else if (a.name === QUESTION_TOOL) out.push({ kind: "question", markerId: a.id ?? "" });
    else out.push({ kind: "tool", markerId: a.id ?? "", name: a.name ?? "", ...(a.arg !== undefined ? { arg: a.arg } : {}) });
  }
  pushText(out, text.slice(last));
}

// Content → segments in order; a think block without its end is open; empty closed ones go.
export function splitContent(content: string): Segment[] {
  const out: Segment[] = [];
  let index = 0;
  let rest = content;
  for (;;) {
    const start = rest.indexOf("<think>");
    if (start < 0) {
      splitMarkers(out, rest);
      return out;
    }
    splitMarkers(out, rest.slice(0, start));
    const body = rest.slice(start + "<think>".length);
    const end = body.indexOf("</think>");
    const text = (end < 0 ? body : body.slice(0, end)).trim();
    const open = end < 0;
    if (open || text !== "") out.push({ kind: "think", text, open, index: index++ });
    if (open) return out;
    rest = body.slice(end + "</think>".length);
  }
}

// Markers find their records by id first, then by name in order of appearance.
export function pairTools(segments: Segment[], records: readonly ToolCall[]): Segment[] {
  const byId = new Map(records.map((r) => [r.id, r]));
  const used = new Set<ToolCall>();
  const withIds = segments.map((s) => {
    if (s.kind !== "tool" && s.kind !== "question") return s;
    const call = byId.get(s.markerId);
    if (!call) return s;
    used.add(call);
    return { ...s, call };
  });
  return withIds.map((s) => {
    if ((s.kind !== "tool" && s.kind !== "question") || s.call) return s;
    const name = s.kind === "tool" ? s.name : QUESTION_TOOL;
    const call = records.find((r) => r.name === name && !used.has(r));
    if (!call) return s;
    used.add(call);
    return { ...s, call };
  });
}

export function pairEvents(segments: Segment[], events: readonly TurnEventRecord[]): Segment[] {
  const byId = new Map(events.map((e) => [e.id, e]));
  return segments.map((s) => (s.kind === "event" && byId.has(s.id) ? { ...s, event: byId.get(s.id)! } : s));
}

const READ_ONLY_TOOLS = new Set([
  "read_file", "list_dir", "grep", "glob", "lsp", "memory_search", "skill", "search_web", "web_search", "open_url",
  "task_output", "process_snapshot", "machine_info", "vek_account", "vek_usage", "scheduler_list", "session_read", "get_mcp_tools",
]);

const READ_ONLY_ACTIONS: Record<string, readonly string[]> = {
  session_manage: ["search", "list", "workspaces", "tags"],
  workspace_manage: ["list"],
  agent_manage: ["list", "show"],
  hook_manage: ["list", "inspect", "logs"],
  notification_manage: ["status", "recent"],
  workspace_board: ["list", "read", "runs"],
  gateway_manage: ["list"],
  vek_api_key: ["list"],
  vek_login_sessions: ["list"],
};

export function isReadOnlyCall(name: string, args: Record<string, unknown> = {}): boolean {
  if (name === "scheduler") return args.action === "list";
  if (READ_ONLY_TOOLS.has(name)) return true;
  const actions = READ_ONLY_ACTIONS[name];
  return actions !== undefined && typeof args.action === "string" && actions.includes(args.action);
}

function isReadOnlySegment(s: Segment): s is ToolSegment {
  return s.kind === "tool" && isReadOnlyCall(s.name, s.call?.args);
}

// Runs of two or more adjacent read-only calls become one group; a single one stays a card.
export function groupReadOnly(segments: Segment[]): Segment[] {
  const out: Segment[] = [];
  let run: ToolSegment[] = [];
  const flush = () => {
    if (run.length >= 2) out.push({ kind: "group", members: run });
    else out.push(...run);
    run = [];
  };
  for (const s of segments) {
    if (isReadOnlySegment(s)) run.push(s);
    else {
      flush();
      out.push(s);
    }
  }
  flush();
  return out;
}

const WRAP_UP_TOOLS = new Set(["visualize", "todo_write"]);

// The trailing run of preview and to-do cards (with thinking beside them) after the last real
// work of a finished turn folds into one line; text after it stays.
export function foldWrapUp(segments: Segment[]): Segment[] {
  let end = segments.length;
  while (end > 0 && segments[end - 1]!.kind === "text") end--;
  let start = end;
  let tools = 0;
  while (start > 0) {
    const s = segments[start - 1]!;
    if (s.kind === "tool" && WRAP_UP_TOOLS.has(s.name)) tools++;
    else if (s.kind !== "think") break;
    start--;
  }
  if (tools === 0 || start === 0) return segments;
  const members = segments.slice(start, end) as Array<ToolSegment | ThinkSegment>;
  return [...segments.slice(0, start), { kind: "wrapup", members }, ...segments.slice(end)];
}

export function toolCalls(message: ChatMessage): ToolCall[] {
  const list = message.process?.agentTools;
  return Array.isArray(list) ? (list as unknown as ToolCall[]) : [];
}

export function turnEvents(message: ChatMessage): TurnEventRecord[] {
  const list = message.process?.turnEvents;
  return Array.isArray(list) ? (list as TurnEventRecord[]) : [];
}

export function isTurnLive(message: ChatMessage): boolean {
  return message.status === "pending" || message.status === "streaming";
}

// The segments of an assistant message, ready for rendering.
export function messageSegments(message: ChatMessage): Segment[] {
  const paired = pairEvents(pairTools(splitContent(message.content), toolCalls(message)), turnEvents(message));
  const grouped = groupReadOnly(paired);
  return isTurnLive(message) ? grouped : foldWrapUp(grouped);
}

export function answerStarted(segments: readonly Segment[]): boolean {
  return segments.length > 0 && segments[segments.length - 1]!.kind === "text";
}

export function thinkingActive(segments: readonly Segment[]): boolean {
  const last = segments[segments.length - 1];
  return last?.kind === "think" && last.open;
}

export function lastTextIndex(segments: readonly Segment[]): number {
  for (let i = segments.length - 1; i >= 0; i--) if (segments[i]!.kind === "text") return i;
  return -1;
}
