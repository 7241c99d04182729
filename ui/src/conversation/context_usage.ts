// How much of the model's context window the conversation uses: walking back from the last
// message, a compaction boundary gives 0, an answer's usage gives the prompt tokens of its last
// main call (a compaction call: 0), or its total prompt tokens when it lists no calls.
import { isCompactionBoundary } from "../agent/chat/chat_store";
import type { ChatMessage } from "../agent/chat/types";

export const AUTO_COMPACT_SHARE = 0.95;

export interface ContextUsage {
  used: number;
  limit: number;
}

type UsageCall = { prompt_tokens?: unknown; tool?: unknown; subagent?: unknown; compaction?: unknown; kind?: unknown };

function isMainCall(c: UsageCall): boolean {
  return !c.tool && !c.subagent;
}

function usedBy(m: ChatMessage): number | null {
  if (isCompactionBoundary(m) || m.process?.historyCompacted === true) return 0;
  if (m.role !== "assistant" || !m.usage || typeof m.usage !== "object") return null;
  const usage = m.usage as { prompt_tokens?: unknown; calls?: unknown };
  const calls = Array.isArray(usage.calls) ? (usage.calls as UsageCall[]) : [];
  if (calls.length === 0) return typeof usage.prompt_tokens === "number" ? usage.prompt_tokens : null;
  const main = [...calls].reverse().find(isMainCall);
  if (!main) return null;
  if (main.compaction === true || main.kind === "compaction") return 0;
  return typeof main.prompt_tokens === "number" ? main.prompt_tokens : null;
}

export function contextUsage(messages: readonly ChatMessage[], limit: number): ContextUsage {
  for (let i = messages.length - 1; i >= 0; i--) {
    const used = usedBy(messages[i]!);
    if (used !== null) return { used, limit };
  }
  return { used: 0, limit };
}

export function needsAutoCompact(usage: ContextUsage): boolean {
  return usage.limit > 0 && usage.used >= usage.limit * AUTO_COMPACT_SHARE;
}
