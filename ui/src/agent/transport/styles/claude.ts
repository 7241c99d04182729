// The Claude messages style: POST <base>/messages with the system text as blocks, tool calls
// and results as content blocks, prompt-cache marks on the last tool, the system blocks and
// the last message block, and thinking by budget ("enabled") or by effort ("adaptive").
import { t } from "../../../i18n";
import { TransportError } from "../errors";
import { CLAUDE_IMAGE_TYPES, parseArgs, parseDataUrl } from "../messages";
import { ClaudeUsage, creditsOf } from "../usage";
import type { Delta, ModelMessage, ModelToolCall } from "../types";
import { cutStream, type AttemptParams, type StyleDef, type StyleParser } from "./style";

export const CLAUDE_DEFAULT_MAX_TOKENS = 32000;
export const MIN_CEILING_AS_DEFAULT = 1024;
export const THINKING_BUDGETS: Record<string, number> = { low: 2048, medium: 8192, high: 16384 };
const THINKING_MARGIN = 1024;

type Block = Record<string, unknown>;

function imageBlock(url: string): Block | undefined {
  const data = parseDataUrl(url);
  if (data) {
    return CLAUDE_IMAGE_TYPES.has(data.mimeType)
      ? { type: "image", source: { type: "base64", media_type: data.mimeType, data: data.data } }
      : undefined;
  }
  return { type: "image", source: { type: "url", url } };
}

function contentBlocks(m: ModelMessage): Block[] {
  const blocks: Block[] = [];
  if (m.role === "tool") {
    const inner: Block[] = [{ type: "text", text: m.content ?? "" }];
    for (const img of m.images ?? []) {
      const b = imageBlock(img.url);
      if (b) inner.push(b);
    }
    return [{ type: "tool_result", tool_use_id: m.tool_call_id, content: inner.length === 1 ? m.content ?? "" : inner }];
  }
  if (m.content) blocks.push({ type: "text", text: m.content });
  for (const img of m.images ?? []) {
    const b = imageBlock(img.url);
    if (b) blocks.push(b);
  }
  for (const c of m.tool_calls ?? []) blocks.push({ type: "tool_use", id: c.id, name: c.function.name, input: parseArgs(c.function.arguments) });
  return blocks;
}

// Messages without the system ones; consecutive messages of one role merged.
export function claudeMessages(messages: ModelMessage[]): Array<{ role: string; content: Block[] }> {
  const out: Array<{ role: string; content: Block[] }> = [];
  for (const m of messages) {
    if (m.role === "system") continue;
    const role = m.role === "assistant" ? "assistant" : "user";
    const blocks = contentBlocks(m);
    if (!blocks.length) continue;
    const last = out[out.length - 1];
    if (last && last.role === role) last.content.push(...blocks);
    else out.push({ role, content: blocks });
  }
  return out;
}

function cacheMark(ttl: string): Block {
  return ttl === "1h" ? { type: "ephemeral", ttl: "1h" } : { type: "ephemeral" };
}

function systemBlocks(p: AttemptParams): Block[] {
  const text = p.req.messages.filter((m) => m.role === "system" && m.content).map((m) => m.content).join("\n\n");
  if (!text) return [];
  const cut = p.req.systemStaticLength ?? 0;
  const blocks: Block[] = cut > 0 && cut < text.length
    ? [{ type: "text", text: text.slice(0, cut), cache_control: cacheMark(p.claudeCacheTtl) }, { type: "text", text: text.slice(cut) }]
    : [{ type: "text", text }];
  blocks[blocks.length - 1].cache_control = cacheMark(p.claudeCacheTtl);
  return blocks;
}

export function claudeMaxTokens(p: AttemptParams): number {
  if (p.maxTokens !== undefined) return p.maxTokens;
  const ceiling = p.req.maxOutputCeiling ?? 0;
  return ceiling >= MIN_CEILING_AS_DEFAULT ? ceiling : CLAUDE_DEFAULT_MAX_TOKENS;
}

export function thinkingBudget(effort: string, maxTokens: number): number {
  const level = THINKING_BUDGETS[effort] ?? THINKING_BUDGETS.medium;
  return Math.max(1024, Math.min(level, Math.floor(maxTokens / 2), maxTokens - THINKING_MARGIN));
}

function body(p: AttemptParams): unknown {
  let maxTokens = claudeMaxTokens(p);
  const b: Record<string, unknown> = { model: p.req.model, max_tokens: maxTokens };
  const messages = claudeMessages(p.req.messages);
  const lastMessage = messages[messages.length - 1];
  if (lastMessage?.content.length) {
    const lastBlock = lastMessage.content[lastMessage.content.length - 1];
    lastMessage.content[lastMessage.content.length - 1] = { ...lastBlock, cache_control: cacheMark(p.claudeCacheTtl) };
  }
  b.messages = messages;
  b.stream = p.stream;
  const system = systemBlocks(p);
  if (system.length) b.system = system;
  if (p.req.tools?.length) {
    const tools: Block[] = p.req.tools.map((tool) => ({ name: tool.name, description: tool.description, input_schema: tool.parameters }));
    tools[tools.length - 1].cache_control = cacheMark(p.claudeCacheTtl);
    b.tools = tools;
  }
  if (p.effort && p.effort !== "none") {
    if (p.shape === "enabled") {
      const budget = thinkingBudget(p.effort, maxTokens);
      maxTokens = Math.max(maxTokens, budget + THINKING_MARGIN);
      b.max_tokens = maxTokens;
      b.thinking = { type: "enabled", budget_tokens: budget };
    } else {
      b.thinking = { type: "adaptive", display: "summarized" };
      b.output_config = { effort: p.effort };
    }
  } else if (p.temperature !== undefined) {
    b.temperature = p.temperature;
  }
  return b;
}

const STOP_REASONS: Record<string, string> = { tool_use: "tool_calls", max_tokens: "length", end_turn: "stop", stop_sequence: "stop" };

interface ToolBlock {
  id: string;
  name: string;
  args: string;
}

function parser(emit: (d: Delta) => void): StyleParser {
  const text: string[] = [];
  const reasoning: string[] = [];
  // Tool blocks by their block index; calls are numbered in the order their blocks opened.
  const tools = new Map<number, ToolBlock & { call: number }>();
  const usage = new ClaudeUsage();
  let stop: string | undefined;
  let ended = false;
  let seenAny = false;
  return {
    onEvent(data, event) {
      let ev: any;
      try {
        ev = JSON.parse(data);
      } catch {
        return;
      }
      seenAny = true;
      switch (ev?.type ?? event) {
        case "message_start":
          usage.add(ev.message?.usage);
          return;
        case "content_block_start": {
          const block = ev.content_block ?? {};
          if (block.type === "tool_use") {
            const tool = { id: block.id ?? "", name: block.name ?? "", args: "", call: tools.size };
            tools.set(typeof ev.index === "number" ? ev.index : tools.size, tool);
            emit({ tool: { index: tool.call, id: tool.id, name: tool.name, argsSoFar: "" } });
          } else if (block.type === "text" && block.text) {
            text.push(block.text);
            emit({ text: block.text });
          }
          return;
        }
        case "content_block_delta": {
          const d = ev.delta ?? {};
          if (typeof d.text === "string" && d.text) {
            text.push(d.text);
            emit({ text: d.text });
          } else if (typeof d.thinking === "string" && d.thinking) {
            reasoning.push(d.thinking);
            emit({ reasoning: d.thinking });
          } else if (typeof d.partial_json === "string") {
            const tool = tools.get(ev.index ?? 0);
            if (!tool) return;
            tool.args += d.partial_json;
            emit({ tool: { index: tool.call, id: tool.id, name: tool.name, argsSoFar: tool.args } });
          }
          return;
        }
        case "message_delta":
          if (ev.delta?.stop_reason) stop = ev.delta.stop_reason;
          usage.add(ev.usage);
          return;
        case "gptvek_credits":
          usage.credits = creditsOf(ev) ?? usage.credits;
          return;
        case "error":
          throw new TransportError("stream", t("runtime:transport.claudeStreamError", { message: ev.error?.message ?? ev.message ?? "" }));
        case "message_stop":
          ended = true;
          return "end";
      }
    },
    finish() {
      const content = text.join("");
      const toolCalls: ModelToolCall[] = [...tools.entries()]
        .sort((a, b) => a[0] - b[0])
        .filter(([, tool]) => tool.name)
        .map(([, tool]) => ({ id: tool.id || `stream-call-${tool.call}`, type: "function", function: { name: tool.name, arguments: tool.args || "{}" } }));
      if (!ended && !stop) throw cutStream(toolCalls.length > 0 || content !== "");
      const finish = stop ? STOP_REASONS[stop] ?? stop : toolCalls.length ? "tool_calls" : "stop";
      return {
        content: content || null,
        tool_calls: toolCalls,
        finish_reason: toolCalls.length && finish === "stop" ? "tool_calls" : finish,
        reasoning: reasoning.length ? reasoning.join("") : undefined,
        usage: seenAny ? usage.result() : undefined,
      };
    },
  };
}

// A whole message object: its content blocks read as one stream.
function parseJson(json: unknown) {
  const msg = json as any;
  const p = parser(() => {});
  p.onEvent(JSON.stringify({ type: "message_start", message: { usage: msg?.usage } }), undefined);
  (Array.isArray(msg?.content) ? msg.content : []).forEach((block: any, index: number) => {
    if (block?.type === "tool_use") {
      p.onEvent(JSON.stringify({ type: "content_block_start", index, content_block: { ...block, input: undefined } }), undefined);
      p.onEvent(JSON.stringify({ type: "content_block_delta", index, delta: { partial_json: JSON.stringify(block.input ?? {}) } }), undefined);
    } else if (block?.type === "thinking") {
      p.onEvent(JSON.stringify({ type: "content_block_delta", index, delta: { thinking: block.thinking } }), undefined);
    } else if (typeof block?.text === "string") {
      p.onEvent(JSON.stringify({ type: "content_block_delta", index, delta: { text: block.text } }), undefined);
    }
  });
  p.onEvent(JSON.stringify({ type: "message_delta", delta: { stop_reason: msg?.stop_reason } }), undefined);
  p.onEvent(JSON.stringify({ type: "message_stop" }), undefined);
  return p.finish();
}

export const claudeStyle: StyleDef = {
  style: "claude",
  url: (p) => `${p.key.claudeBase}/messages`,
  body,
  headers: (p) => ({ ...p.key.headers.claude, "Content-Type": "application/json" }),
  parser,
  parseJson,
  httpFailed: (status, detail) => t("runtime:transport.claudeFailed", { status, detail }),
  sendFailed: (url, detail) => t("runtime:transport.claudeNotSent", { url, detail }),
  invalidJson: () => t("runtime:transport.claudeInvalidJson"),
};
