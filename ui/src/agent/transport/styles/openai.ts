// The OpenAI chat-completions style: POST <base>/chat/completions, streamed as "data:" chunks
// with "[DONE]" at the end; tool calls arrive in pieces joined by index.
import { t } from "../../../i18n";
import { TransportError } from "../errors";
import { TOOL_IMAGE_HEADING } from "../messages";
import { emptyUsage, mergeOpenAiUsage } from "../usage";
import type { Delta, ModelMessage, ModelToolCall, Usage } from "../types";
import { cutStream, type AttemptParams, type StyleDef, type StyleParser } from "./style";

type Part = { type: "text"; text: string } | { type: "image_url"; image_url: { url: string; detail?: string } };

function contentOf(m: ModelMessage): string | Part[] | null {
  if (!m.images?.length) return m.content;
  const parts: Part[] = [];
  if (m.content) parts.push({ type: "text", text: m.content });
  for (const img of m.images) parts.push({ type: "image_url", image_url: img.detail ? { url: img.url, detail: img.detail } : { url: img.url } });
  return parts;
}

export function chatMessages(messages: ModelMessage[]): unknown[] {
  const out: unknown[] = [];
  for (const m of messages) {
    if (m.role === "system") {
      if (m.content) out.push({ role: "system", content: m.content });
    } else if (m.role === "tool") {
      out.push({ role: "tool", tool_call_id: m.tool_call_id, content: m.content ?? "" });
      if (m.images?.length) {
        out.push({ role: "user", content: contentOf({ role: "user", content: TOOL_IMAGE_HEADING(m.tool_call_id ?? ""), images: m.images }) });
      }
    } else if (m.role === "assistant") {
      const msg: Record<string, unknown> = { role: "assistant", content: m.content };
      if (m.tool_calls?.length) {
        msg.tool_calls = m.tool_calls.map((c) => ({ id: c.id, type: "function", function: { name: c.function.name, arguments: c.function.arguments } }));
      }
      out.push(msg);
    } else {
      out.push({ role: "user", content: contentOf(m) });
    }
  }
  return out;
}

function body(p: AttemptParams): unknown {
  const b: Record<string, unknown> = { model: p.req.model, messages: chatMessages(p.req.messages), stream: p.stream };
  if (p.stream && p.includeUsage) b.stream_options = { include_usage: true };
  if (p.req.tools?.length) {
    b.tools = p.req.tools.map((tool) => ({ type: "function", function: { name: tool.name, description: tool.description, parameters: tool.parameters } }));
    b.tool_choice = "auto";
  }
  if (p.temperature !== undefined) b.temperature = p.temperature;
  if (p.maxTokens !== undefined && p.maxTokensParam !== "none") b[p.maxTokensParam] = p.maxTokens;
  if (p.effort) b.reasoning_effort = p.effort;
  if (p.cacheKey) b.prompt_cache_key = p.cacheKey;
  return b;
}

interface PendingCall {
  index: number;
  id: string;
  name: string;
  args: string;
}

// Tool-call pieces joined by index: a piece with an id but no index opens the next index,
// one with neither continues the last.
export class ToolCallJoiner {
  private calls = new Map<number, PendingCall>();
  private last = -1;

  add(piece: Record<string, unknown>): PendingCall {
    const id = typeof piece.id === "string" ? piece.id : "";
    let index: number;
    if (typeof piece.index === "number") index = piece.index;
    else if (id) index = this.calls.size ? Math.max(...this.calls.keys()) + 1 : 0;
    else index = this.last >= 0 ? this.last : 0;
    this.last = index;
    let call = this.calls.get(index);
    if (!call) {
      call = { index, id: "", name: "", args: "" };
      this.calls.set(index, call);
    }
    if (id) call.id = id;
    const fn = (piece.function ?? {}) as Record<string, unknown>;
    if (typeof fn.name === "string" && fn.name && !call.name.endsWith(fn.name)) call.name += fn.name;
    if (typeof fn.arguments === "string") call.args += fn.arguments;
    return call;
  }

  get size(): number {
    return this.calls.size;
  }

  result(): ModelToolCall[] {
    return [...this.calls.values()]
      .sort((a, b) => a.index - b.index)
      .filter((c) => c.name)
      .map((c) => ({ id: c.id || `stream-call-${c.index}`, type: "function", function: { name: c.name, arguments: c.args || "{}" } }));
  }
}

function parser(emit: (d: Delta) => void): StyleParser {
  const text: string[] = [];
  const reasoning: string[] = [];
  const calls = new ToolCallJoiner();
  let usage: Usage | undefined;
  let finish: string | undefined;
  let done = false;
  return {
    onEvent(data) {
      if (data === "[DONE]" || (data.length < 16 && data.trim() === "[DONE]")) {
        done = true;
        return "end";
      }
      let chunk: Record<string, any>;
      try {
        chunk = JSON.parse(data);
      } catch {
        return;
      }
      if (chunk.error?.message) throw new TransportError("stream", t("runtime:transport.openaiStreamError", { message: chunk.error.message }));
      if (chunk.usage) usage = mergeOpenAiUsage(usage ?? emptyUsage(), chunk.usage);
      const choice = chunk.choices?.[0];
      if (!choice) return;
      if (choice.finish_reason && !finish) finish = choice.finish_reason;
      const delta = choice.delta ?? {};
      const thought = delta.reasoning_content ?? delta.reasoning;
      if (typeof thought === "string" && thought) {
        reasoning.push(thought);
        emit({ reasoning: thought });
      }
      if (typeof delta.content === "string" && delta.content) {
        text.push(delta.content);
        emit({ text: delta.content });
      }
      for (const piece of Array.isArray(delta.tool_calls) ? delta.tool_calls : []) {
        const call = calls.add(piece);
        emit({ tool: { index: call.index, id: call.id, name: call.name, argsSoFar: call.args } });
      }
    },
    finish() {
      const content = text.join("");
      if (!done && !finish) throw cutStream(calls.size > 0 || content !== "");
      const toolCalls = calls.result();
      return {
        content: content || null,
        tool_calls: toolCalls,
        finish_reason: finish ?? (toolCalls.length ? "tool_calls" : "stop"),
        reasoning: reasoning.length ? reasoning.join("") : undefined,
        usage,
      };
    },
  };
}

function parseJson(json: unknown) {
  const choice = (json as any)?.choices?.[0];
  const message = choice?.message;
  if (!message) throw new TransportError("parse", "chat/completions returned an empty response");
  const toolCalls: ModelToolCall[] = (Array.isArray(message.tool_calls) ? message.tool_calls : [])
    .filter((c: any) => c?.function?.name)
    .map((c: any, i: number) => ({ id: c.id || `stream-call-${i}`, type: "function" as const, function: { name: c.function.name, arguments: c.function.arguments || "{}" } }));
  const reasoning = message.reasoning_content ?? message.reasoning;
  return {
    content: typeof message.content === "string" ? message.content : null,
    tool_calls: toolCalls,
    finish_reason: choice.finish_reason ?? (toolCalls.length ? "tool_calls" : "stop"),
    reasoning: typeof reasoning === "string" && reasoning ? reasoning : undefined,
    usage: (json as any).usage ? mergeOpenAiUsage(emptyUsage(), (json as any).usage) : undefined,
  };
}

export const openaiStyle: StyleDef = {
  style: "openai",
  url: (p) => `${p.key.openaiBase}/chat/completions`,
  body,
  headers: (p) => ({ ...p.key.headers.openai, "Content-Type": "application/json" }),
  parser,
  parseJson,
  httpFailed: (status, detail) => t("runtime:transport.openaiFailed", { status, detail }),
  sendFailed: (url, detail) => t("runtime:transport.openaiNotSent", { url, detail }),
  invalidJson: () => t("runtime:transport.openaiInvalidJson"),
};
