// Large results: saved whole to a private file through the native snapshot command, with a
// preview and the saved path given to the model instead.
import { nativeCommand } from "../../platform/native";
import type { ToolResult } from "./types";

export const SPILL_THRESHOLD = 28_000;
export const PREVIEW_CHARS = 6000;
const PREVIEW_MIN_CUT = 3000;
const CALL_LINE_MAX = 500;
const NAME_SLUG_MAX = 40;
const NEVER_SPILLED = new Set(["read_file", "run_shell"]);
const CALL_ARG_KEYS = ["query", "pattern", "url", "command", "path"];

export type SnapshotWriter = (filename: string, contents: string) => Promise<string>;

export const nativeSnapshotWriter: SnapshotWriter = async (filename, contents) =>
  String(await nativeCommand("tool_output_write_snapshot", { filename, contents }));

// Skill manuals, MCP schemas and user answers are read in full.
export function isReadInFull(name: string, result: ToolResult): boolean {
  const meta = result.meta ?? {};
  return name === "ask_user_question" || name === "get_mcp_tools" || meta.skillManual === true || meta.mcpSchema === true;
}

export function shouldSpill(name: string, result: ToolResult): boolean {
  if (!result.ok || result.content.length <= SPILL_THRESHOLD || NEVER_SPILLED.has(name)) return false;
  const meta = result.meta ?? {};
  if (meta.savedTo || meta.outputPath) return false;
  return !isReadInFull(name, result);
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

export function spillFileName(name: string, content: string, now = new Date(), random = Math.random): string {
  const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  const slug = name.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "").slice(0, NAME_SLUG_MAX);
  const tag = Array.from({ length: 4 }, () => Math.floor(random() * 36).toString(36)).join("");
  const ext = /^[[{]/.test(content) ? ".json" : ".txt";
  return `tool-${stamp}-${slug}-${tag}${ext}`;
}

export function callLine(name: string, args: Record<string, unknown>): string {
  let what: string;
  if (name === "call_mcp_tool") {
    what = `${String(args.server ?? "")}·${String(args.tool ?? "")} ${JSON.stringify(args.arguments ?? {})}`;
  } else {
    const key = CALL_ARG_KEYS.find((k) => args[k] !== undefined && args[k] !== null && args[k] !== "");
    what = key ? String(args[key]) : "";
  }
  return `Call: ${name}${what ? " " + what : ""}`.slice(0, CALL_LINE_MAX);
}

export function previewOf(content: string): string {
  let preview = content.slice(0, PREVIEW_CHARS);
  const lastBreak = preview.lastIndexOf("\n");
  if (preview.length < content.length && lastBreak > PREVIEW_MIN_CUT) preview = preview.slice(0, lastBreak);
  return preview;
}

const countLines = (text: string) => text.split("\n").length;

export function spilledContent(name: string, content: string, path: string): string {
  const preview = previewOf(content);
  return (
    `${preview}\n\n[Preview ends here — that was only the first ${preview.length.toLocaleString("en-US")} chars. ` +
    `The whole output has ${content.length.toLocaleString("en-US")} chars in ${countLines(content).toLocaleString("en-US")} lines and was saved to ${path}. ` +
    `Read the rest with read_file (offset and limit) or grep on that path; do not call ${name} again for it.]`
  );
}

// The result the model gets; when the file cannot be written the full content goes through.
export async function spillLargeResult(name: string, args: Record<string, unknown>, result: ToolResult, write: SnapshotWriter = nativeSnapshotWriter): Promise<ToolResult> {
  if (!shouldSpill(name, result)) return result;
  const contents = `# ${name} output\n${callLine(name, args)}\n\n${result.content}`;
  let path: string;
  try {
    path = await write(spillFileName(name, result.content), contents);
  } catch {
    return result;
  }
  return {
    ...result,
    content: spilledContent(name, result.content, path),
    meta: { ...(result.meta ?? {}), savedTo: path, totalChars: result.content.length, totalLines: countLines(result.content) },
  };
}
