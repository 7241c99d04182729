// Tool details slimmed for memory: long results and bulky metadata of finished tool calls are
// left out of messages loaded from storage (and cut harder for remote views); the names of what
// was left out are listed in `omitted` so the detail can be fetched again on demand.
import type { ChatMessage, ToolRecord } from "./types";

export const MEMORY_DETAIL_LIMIT = 2048;
export const REMOTE_DETAIL_LIMIT = 256;
export const REMOTE_ARG_LIMIT = 512;
export const REMOTE_ARG_STRING_LIMIT = 200;
// Metadata the cards always need, whatever its size.
const KEPT_META = new Set(["hunk", "todos", "guardian"]);

export type SlimForm = "memory" | "remote";

function jsonLength(v: unknown): number {
  try {
    return JSON.stringify(v)?.length ?? 0;
  } catch {
    return Number.POSITIVE_INFINITY;
  }
}

function cutArgs(args: unknown): unknown {
  if (!args || typeof args !== "object" || Array.isArray(args)) return args;
  if (jsonLength(args) <= REMOTE_ARG_LIMIT) return args;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args as Record<string, unknown>)) {
    out[k] = typeof v === "string" ? v.slice(0, REMOTE_ARG_STRING_LIMIT) : v;
  }
  return out;
}

function withoutSubRunResults(meta: Record<string, unknown>): void {
  const subRun = meta.subRun;
  if (!Array.isArray(subRun)) return;
  meta.subRun = subRun.map((item) => {
    if (!item || typeof item !== "object") return item;
    const { result: _result, ...rest } = item as Record<string, unknown>;
    return rest;
  });
}

export function slimTool(tool: ToolRecord, form: SlimForm): ToolRecord {
  if (tool.status === "running") return tool;
  const limit = form === "memory" ? MEMORY_DETAIL_LIMIT : REMOTE_DETAIL_LIMIT;
  const out: ToolRecord = { ...tool };
  const omitted = new Set(tool.omitted ?? []);
  if (typeof out.resultText === "string" && out.resultText.length > limit) {
    delete out.resultText;
    omitted.add("resultText");
  }
  if (out.meta && typeof out.meta === "object") {
    const meta: Record<string, unknown> = { ...out.meta };
    if (form === "remote") withoutSubRunResults(meta);
    for (const [field, value] of Object.entries(meta)) {
      if (KEPT_META.has(field) || jsonLength(value) <= limit) continue;
      delete meta[field];
      omitted.add(`meta.${field}`);
    }
    out.meta = meta;
  }
  if (form === "remote") out.args = cutArgs(out.args);
  if (omitted.size > 0) out.omitted = [...omitted];
  return out;
}

export function slimMessage(message: ChatMessage, form: SlimForm): ChatMessage {
  const tools = message.process?.agentTools;
  if (!tools || tools.length === 0) return message;
  return { ...message, process: { ...message.process, agentTools: tools.map((t) => slimTool(t, form)) } };
}

// Puts a fetched detail back; fields the record already has win over the fetched ones.
export function restoreTool(tool: ToolRecord, detail: unknown): ToolRecord {
  if (!detail || typeof detail !== "object") return tool;
  const d = detail as Partial<ToolRecord>;
  const out: ToolRecord = { ...tool };
  if (typeof d.resultText === "string" && out.resultText === undefined) out.resultText = d.resultText;
  if (d.meta && typeof d.meta === "object") out.meta = { ...d.meta, ...(out.meta ?? {}) };
  delete out.omitted;
  return out;
}
