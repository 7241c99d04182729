// The text a tool card shows of a result: the content trimmed and cut, or nothing when the
// content is JSON that the card draws from the result's own fields.
import type { ToolResult } from "./types";

export const CARD_TEXT_MAX = 6000;
export const CARD_SKILL_MANUAL_MAX = 24_000;
export const CARD_MCP_SCHEMA_MAX = 32_000;
const PLAIN_META_KEYS = new Set(["server", "tool", "pattern", "count", "taskId", "runId", "sessionId", "workspaceId", "imageCount", "mcpError"]);

function isJsonStructure(text: string): boolean {
  const parses = (t: string) => {
    try {
      const v: unknown = JSON.parse(t);
      return v !== null && typeof v === "object";
    } catch {
      return false;
    }
  };
  return parses(text) || parses(text.split("\n", 1)[0]);
}

export function cardText(name: string, result: ToolResult): { resultText?: string; resultTruncated?: boolean } {
  const content = result.content.trim();
  const meta = result.meta ?? {};
  const richMeta = Object.keys(meta).some((k) => !PLAIN_META_KEYS.has(k));
  if (isJsonStructure(content) && ((result.sources?.length ?? 0) > 0 || richMeta)) return {};
  const max = meta.skillManual === true ? CARD_SKILL_MANUAL_MAX : meta.mcpSchema === true || name === "get_mcp_tools" ? CARD_MCP_SCHEMA_MAX : CARD_TEXT_MAX;
  if (content.length <= max) return { resultText: content };
  return { resultText: content.slice(0, max), resultTruncated: true };
}
