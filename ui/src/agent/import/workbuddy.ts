// WorkBuddy sessions: JSON Lines of rows linked by `parentId`. When the user re-asked a
// question the log holds both branches; only the one that ends at the last row is imported.
import { TurnBuilder } from "./builder";
import { argsObject, baseName, contentText, imagePlaceholder, isInjectedBlock, isObject, jsonLines, str, toMillis, type Json } from "./text";
import type { ParsedConversation } from "./types";

export const NOTE_BAD_JSON = "Some lines were not valid JSON and were skipped";
export const NOTE_BRANCHED = "This session was branched by re-asking in WorkBuddy; only the currently active branch was imported";
export const NOTE_GAPS = "The session log has gaps, so it was imported in file order (it may include abandoned branches)";
export const NOTE_SUBAGENT = "Skipped the internal conversations of subagents (Agent tool); only their results were kept";
const SKIPPED_TYPES = new Set(["file-history-snapshot", "ai-title"]);
const DEFAULT_MODEL = "default-model";
const USER_QUERY = /<user_query>([\s\S]*?)<\/user_query>/g;
const LEADING_REMINDER = /^\s*<system-reminder>[\s\S]*?<\/system-reminder>\s*/;
const IMAGE_PARTS = new Set(["image", "input_image"]);

const isUserMessage = (row: Json) => row.type === "message" && row.role === "user";

// Rows in the order to read them, and the note that order needs.
function activeRows(rows: Json[]): { rows: Json[]; note?: string } {
  const byId = new Map<string, Json>();
  const children = new Map<string, Json[]>();
  for (const row of rows) {
    byId.set(String(row.id), row);
    const parent = str(row.parentId);
    if (parent) children.set(parent, [...(children.get(parent) ?? []), row]);
  }
  const branched = [...children.values()].some((kids) => kids.length > 1 && kids.some(isUserMessage));
  if (!branched) return { rows };
  const chain: Json[] = [];
  const visited = new Set<string>();
  for (let at: Json | undefined = rows[rows.length - 1]; at; ) {
    const id = String(at.id);
    if (visited.has(id)) break;
    visited.add(id);
    chain.push(at);
    const parent = str(at.parentId);
    if (!parent) return { rows: chain.reverse(), note: NOTE_BRANCHED };
    at = byId.get(parent);
  }
  return { rows, note: NOTE_GAPS };
}

function promptOf(content: unknown): string {
  const text = contentText(content);
  const queries = [...text.matchAll(USER_QUERY)].map((m) => m[1]!.trim()).filter(Boolean);
  if (queries.length) return queries.join("\n\n");
  let rest = text;
  while (LEADING_REMINDER.test(rest)) rest = rest.replace(LEADING_REMINDER, "");
  rest = rest.trim();
  if (rest) return isInjectedBlock(rest) ? "" : rest;
  const images = Array.isArray(content) ? content.filter((p) => isObject(p) && IMAGE_PARTS.has(String(p.type))).length : 0;
  return imagePlaceholder(images);
}

function modelOf(row: Json): string | undefined {
  const provider = isObject(row.providerData) ? row.providerData : {};
  const model = str(provider.requestModelName) ?? str(provider.model);
  return model === DEFAULT_MODEL ? undefined : model;
}

function readRow(b: TurnBuilder, row: Json): void {
  const at = toMillis(row.timestamp);
  switch (row.type) {
    case "message":
      if (row.role === "user") {
        const prompt = promptOf(row.content);
        if (prompt) b.startTurn(prompt, at);
      } else if (row.role === "assistant") {
        const turn = b.answer(at, modelOf(row));
        if (!turn) return;
        if (row.status === "incomplete") turn.interrupted = true;
        b.text(contentText(row.content));
      }
      return;
    case "reasoning":
      if (b.answer(at)) b.think(contentText(row.content) || contentText(row.summary));
      return;
    case "function_call": {
      if (!b.answer(at)) return;
      const name = str(row.name) ?? "tool";
      if (name === "Agent") b.notes.add(NOTE_SUBAGENT);
      b.tool({ id: str(row.callId) ?? String(row.id), name, args: argsObject(row.arguments), status: "done" });
      return;
    }
    case "function_call_result": {
      const tool = b.toolById(str(row.callId) ?? "");
      if (!tool) return;
      const output = row.output;
      tool.resultText = typeof output === "string" ? output : contentText(output) || JSON.stringify(output ?? "");
      const status = str(row.status) ?? "completed";
      if (status !== "completed") {
        tool.status = "failed";
        tool.error = `Tool did not complete (${status})`;
      }
      return;
    }
  }
}

export function parseWorkBuddy(text: string, path: string): ParsedConversation | null {
  const b = new TurnBuilder();
  let title: string | undefined;
  let sessionId: string | undefined;
  let cwd: string | undefined;
  const kept: Json[] = [];
  for (const row of jsonLines(text, () => b.notes.add(NOTE_BAD_JSON))) {
    if (row.type === "ai-title") title = str(row.title) ?? title;
    if (!str(row.type) || row.id === undefined || row.id === null || SKIPPED_TYPES.has(String(row.type))) continue;
    sessionId ??= str(row.sessionId);
    cwd ??= str(row.cwd);
    kept.push(row);
  }
  const { rows, note } = activeRows(kept);
  if (note) b.notes.add(note);
  for (const row of rows) readRow(b, row);
  return b.finish({ origin: "workbuddy", originId: sessionId ?? baseName(path).replace(/\.jsonl$/, ""), title, cwd, sourceFile: path });
}
