// ZCode sessions: message rows with their parts, as the native reader hands them over. A
// user message opens a turn when it is a prompt the user typed; assistant messages add the
// parts of the answer. Rows are read defensively: every member is checked before use.
import { TurnBuilder } from "./builder";
import { imagePlaceholder, isInjectedBlock, isObject, str, toMillis, type Json } from "./text";
import type { ParsedConversation, ParsedTool } from "./types";

export const NOTE_OVERSIZED = "Some message parts were too large to import and were left out";
export const NOTE_SUBAGENT = "Skipped the internal conversations of subagents (Agent tool); only their results were kept";
const PROMPT_KINDS = new Set(["user_prompt", "slash_command"]);
const SUBAGENT_TOOLS = new Set(["Agent", "Task"]);
const LEADING_REMINDER = /^\s*<system-reminder>[\s\S]*?<\/system-reminder>\s*/;
const DEFAULT_FILE_NAME = "file";

export interface ZcodeRow {
  id: string;
  messageId?: string;
  timeCreated?: number;
  data: string;
}

export interface ZcodeBundle {
  messages: ZcodeRow[];
  parts: ZcodeRow[];
}

// One session as listed by the native side.
export interface ZcodeSession {
  id: string;
  title?: string;
  directory?: string;
  createdAt?: number;
  updatedAt?: number;
  turns: number;
  version?: string;
}

interface Message {
  row: ZcodeRow;
  data: Json;
  parts: Json[];
}

function parseObject(text: string): Json | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

function withoutLeadingReminders(text: string): string {
  let rest = text;
  while (LEADING_REMINDER.test(rest)) rest = rest.replace(LEADING_REMINDER, "");
  return rest;
}

function isPrompt(data: Json): boolean {
  const semantics = isObject(data.semantics) ? data.semantics : {};
  const kind = str(semantics.kind) ?? "user_prompt";
  if (!PROMPT_KINDS.has(kind)) return false;
  return semantics.hiddenFromUi !== true && semantics.hiddenFromTranscript !== true && semantics.modelOnly !== true;
}

function attachmentsText(parts: Json[]): string {
  const files = parts.filter((p) => p.type === "file");
  const images = files.filter((p) => (str(p.mime) ?? "").startsWith("image/")).length;
  const names = files.filter((p) => !(str(p.mime) ?? "").startsWith("image/")).map((p) => `[${str(p.filename) ?? DEFAULT_FILE_NAME}]`);
  return [imagePlaceholder(images), ...names].filter(Boolean).join(" ");
}

function promptOf(message: Message): string {
  const typed = message.parts
    .filter((p) => p.type === "text" && p.synthetic !== true && p.ignored !== true && typeof p.text === "string")
    .map((p) => String(p.text))
    .join("\n");
  const semantics = isObject(message.data.semantics) ? message.data.semantics : {};
  let text = typed.trim() ? typed : (str(semantics.inputIntent) ?? "");
  const epilogue = semantics.epilogueStart;
  if (typeof epilogue === "number" && epilogue >= 0) text = text.slice(0, epilogue);
  text = withoutLeadingReminders(text).trim();
  if (text && !isInjectedBlock(text)) return text;
  return attachmentsText(message.parts);
}

function toolOf(part: Json, index: number): ParsedTool {
  const state = isObject(part.state) ? part.state : {};
  const status = str(state.status) ?? "unknown";
  const metadata = isObject(state.metadata) ? state.metadata : {};
  const tool: ParsedTool = {
    id: str(part.callId) ?? `tool-${index}`,
    name: str(part.tool) ?? "tool",
    args: isObject(state.input) ? state.input : {},
    status: "done",
  };
  if (typeof state.output === "string") tool.resultText = state.output;
  if (status === "completed" && metadata.error) {
    tool.status = "failed";
    tool.error = typeof metadata.error === "string" ? metadata.error : (tool.resultText ?? "Tool execution failed");
  } else if (status === "error") {
    tool.status = "failed";
    tool.error = str(state.error) ?? "Tool execution failed";
  } else if (status !== "completed") {
    tool.status = "failed";
    tool.error = `Tool did not complete (${status})`;
  }
  const time = isObject(state.time) ? state.time : {};
  const start = toMillis(time.start);
  const end = toMillis(time.end);
  if (start !== undefined && end !== undefined && end >= start) tool.durationMs = end - start;
  return tool;
}

function readAnswer(b: TurnBuilder, message: Message): void {
  const data = message.data;
  const time = isObject(data.time) ? data.time : {};
  const turn = b.answer(toMillis(time.completed) ?? message.row.timeCreated, str(data.modelId));
  if (!turn) return;
  if (data.error !== undefined && data.error !== null) turn.interrupted = true;
  let pendingText: string[] = [];
  const flushText = () => {
    if (pendingText.length) b.text(pendingText.join("\n\n"));
    pendingText = [];
  };
  message.parts.forEach((part, index) => {
    if (part.type === "text") {
      if (typeof part.text === "string" && part.text.trim() && part.synthetic !== true) pendingText.push(part.text);
      return;
    }
    flushText();
    if (part.type === "reasoning") b.think(typeof part.text === "string" ? part.text : "");
    else if (part.type === "tool") {
      const tool = toolOf(part, index);
      if (SUBAGENT_TOOLS.has(tool.name)) b.notes.add(NOTE_SUBAGENT);
      b.tool(tool);
    }
  });
  flushText();
}

function messagesOf(bundle: ZcodeBundle, b: TurnBuilder): Message[] {
  const byId = new Map<string, Message>();
  const out: Message[] = [];
  for (const row of bundle.messages) {
    const data = parseObject(row.data);
    if (!data) continue;
    const message = { row, data, parts: [] };
    byId.set(row.id, message);
    out.push(message);
  }
  for (const row of bundle.parts) {
    const data = parseObject(row.data);
    if (!data) continue;
    if (data.type === "oversized") {
      b.notes.add(NOTE_OVERSIZED);
      continue;
    }
    const owner = row.messageId === undefined ? undefined : byId.get(row.messageId);
    owner?.parts.push(data);
  }
  return out;
}

export function parseZcode(bundle: ZcodeBundle, session: ZcodeSession): ParsedConversation | null {
  const b = new TurnBuilder();
  for (const message of messagesOf(bundle, b)) {
    if (message.data.role === "user") {
      if (!isPrompt(message.data)) continue;
      const prompt = promptOf(message);
      if (prompt) b.startTurn(prompt, message.row.timeCreated);
    } else if (message.data.role === "assistant") {
      readAnswer(b, message);
    }
  }
  return b.finish({
    origin: "zcode",
    originId: session.id,
    title: session.title,
    cwd: session.directory,
    createdAt: session.createdAt,
    updatedAt: session.updatedAt,
    clientVersion: session.version,
  });
}
