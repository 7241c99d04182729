// Cursor chats: one composer record and its bubbles, in header order, as the native reader
// hands them over. Bubbles of type 1 are the user's prompts; type 2 carry the answer's
// thinking, text and tool calls. Folders come from the chat's listing, not the record.
import { TurnBuilder } from "./builder";
import { argsObject, contentText, isObject, str, toMillis, type Json } from "./text";
import type { ParsedConversation, ParsedTool } from "./types";

export const NOTE_MISSING_BUBBLES = "Some messages are no longer in the Cursor database; that content is missing";
export const NOTE_NO_RESULTS = "Some tool calls kept only their arguments (Cursor does not store tool results in plain text)";
const USER_BUBBLE = 1;
const ASSISTANT_BUBBLE = 2;
const FAILED_STATUSES = new Set(["error", "cancelled"]);

// One chat as listed by the native side: what the importer knows before reading its records.
export interface CursorSession {
  composerId: string;
  title?: string;
  createdAt?: number;
  updatedAt?: number;
  bubbles: number;
  folders: string[];
  workspaceName?: string;
}

export interface CursorBundle {
  composer: string;
  bubbles: string[];
}

function parseObject(text: string): Json | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

function thinkingOf(bubble: Json): string {
  const own = contentText(bubble.thinking);
  return own || contentText(bubble.allThinkingBlocks);
}

function resultText(v: unknown): string | undefined {
  if (v === undefined || v === null || v === "") return undefined;
  return typeof v === "string" ? v : JSON.stringify(v);
}

function toolOf(data: Json, index: number): ParsedTool {
  const status = str(data.status);
  const tool: ParsedTool = {
    id: str(data.toolCallId) ?? `tool-${index}`,
    name: str(data.name) ?? "tool",
    args: argsObject(data.rawArgs),
    status: status && FAILED_STATUSES.has(status) ? "failed" : "done",
  };
  const result = resultText(data.result);
  if (result !== undefined) tool.resultText = result;
  if (tool.status === "failed") tool.error = result ?? `Tool did not complete (${status})`;
  return tool;
}

function readAnswer(b: TurnBuilder, bubble: Json, index: number): void {
  if (!b.answer(undefined)) return;
  b.think(thinkingOf(bubble));
  b.text(typeof bubble.text === "string" ? bubble.text : "");
  if (!isObject(bubble.toolFormerData)) return;
  const tool = toolOf(bubble.toolFormerData, index);
  if (tool.resultText === undefined) b.notes.add(NOTE_NO_RESULTS);
  b.tool(tool);
}

export function parseCursor(bundle: CursorBundle, session: CursorSession): ParsedConversation | null {
  const composer = parseObject(bundle.composer);
  if (!composer || !str(composer.composerId)) return null;
  const b = new TurnBuilder();
  bundle.bubbles.forEach((text, index) => {
    const bubble = text ? parseObject(text) : undefined;
    if (!bubble) {
      b.notes.add(NOTE_MISSING_BUBBLES);
      return;
    }
    if (bubble.type === USER_BUBBLE) {
      const prompt = typeof bubble.text === "string" ? bubble.text.trim() : "";
      if (prompt) b.startTurn(prompt, undefined);
    } else if (bubble.type === ASSISTANT_BUBBLE) {
      readAnswer(b, bubble, index);
    }
  });
  const model = isObject(composer.modelConfig) ? str(composer.modelConfig.modelName) : undefined;
  const folders = session.folders.filter((f) => f.trim().length > 0);
  return b.finish({
    origin: "cursor",
    originId: String(composer.composerId),
    title: str(composer.name) ?? session.title,
    cwd: folders[0],
    roots: folders.length > 1 ? folders : undefined,
    model,
    createdAt: toMillis(composer.createdAt) ?? session.createdAt,
    updatedAt: toMillis(composer.conversationCheckpointLastUpdatedAt) ?? toMillis(composer.lastUpdatedAt) ?? session.updatedAt,
  });
}

// The group a chat is listed under: its folder, or for several folders the workspace's name
// (else the folder names); the wizard adds how many folders that is.
export function cursorGroup(session: CursorSession): string {
  const folders = session.folders;
  if (folders.length <= 1) return folders[0] ?? "";
  return session.workspaceName ?? folders.map((f) => f.split("/").filter(Boolean).pop() ?? f).join(" + ");
}
