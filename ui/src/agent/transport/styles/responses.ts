// The Responses style: POST <base>/responses with instructions and input items; named events
// carry text, reasoning summaries and function-call items by output index.
import { t } from "../../../i18n";
import { TransportError } from "../errors";
import { creditsOf, responsesUsage } from "../usage";
import type { Delta, ModelMessage, ModelToolCall, Usage } from "../types";
import type { AttemptParams, StyleDef, StyleParser } from "./style";
import { cutStream } from "./style";

function userContent(m: ModelMessage): unknown {
  if (!m.images?.length) return m.content ?? "";
  const parts: unknown[] = [];
  if (m.content) parts.push({ type: "input_text", text: m.content });
  for (const img of m.images) parts.push({ type: "input_image", image_url: img.url });
  return parts;
}

export function responsesInput(messages: ModelMessage[]): unknown[] {
  const items: unknown[] = [];
  for (const m of messages) {
    if (m.role === "system") continue;
    if (m.role === "user") items.push({ role: "user", content: userContent(m) });
    else if (m.role === "assistant") {
      if (m.content) items.push({ role: "assistant", content: m.content });
      for (const c of m.tool_calls ?? []) {
        items.push({ type: "function_call", call_id: c.id, name: c.function.name, arguments: c.function.arguments });
      }
    } else {
      const output = m.images?.length
        ? [{ type: "input_text", text: m.content ?? "" }, ...m.images.map((img) => ({ type: "input_image", image_url: img.url }))]
        : m.content ?? "";
      items.push({ type: "function_call_output", call_id: m.tool_call_id, output });
    }
  }
  return items;
}

function body(p: AttemptParams): unknown {
  const system = p.req.messages.filter((m) => m.role === "system" && m.content).map((m) => m.content);
  const b: Record<string, unknown> = { model: p.req.model };
  if (system.length) b.instructions = system.join("\n\n");
  b.input = responsesInput(p.req.messages);
  if (p.req.tools?.length) {
    b.tools = p.req.tools.map((tool) => ({ type: "function", name: tool.name, description: tool.description, parameters: tool.parameters }));
    b.tool_choice = "auto";
  }
  if (p.cacheKey) b.prompt_cache_key = p.cacheKey;
  b.stream = p.stream;
  if (p.temperature !== undefined) b.temperature = p.temperature;
  if (p.maxTokens !== undefined && p.maxTokensParam !== "none") b.max_output_tokens = p.maxTokens;
  if (p.effort) b.reasoning = { effort: p.effort, summary: "auto" };
  return b;
}

interface Item {
  id: string;
  itemId?: string;
  name: string;
  args: string;
  done: boolean;
}

function parser(emit: (d: Delta) => void): StyleParser {
  const text: string[] = [];
  const reasoning: string[] = [];
  const items = new Map<number, Item>();
  let usage: Usage | undefined;
  let credits: number | undefined;
  let status: "completed" | "incomplete" | undefined;
  let incompleteReason: string | undefined;
  let summaryParts = 0;

  const itemAt = (index: number): Item => {
    let item = items.get(index);
    if (!item) {
      item = { id: "", name: "", args: "", done: false };
      items.set(index, item);
    }
    return item;
  };
  // An item announced at one output index and finished at another is one item: the item id
  // says so, or else the call id of an item still open. Two finished calls may share a call
  // id; they stay two calls.
  const sameItem = (known: Item, raw: any, callId: string) =>
    raw.id && known.itemId ? known.itemId === raw.id : !!callId && !known.done && known.id === callId;
  const takeItem = (index: number, raw: any, done: boolean) => {
    if (!raw || (raw.type !== "function_call" && raw.type !== "custom_tool_call")) return;
    const callId = raw.call_id || raw.id;
    for (const [other, known] of items) if (other !== index && sameItem(known, raw, callId)) index = other;
    const item = itemAt(index);
    if (item.done) return;
    if (raw.id) item.itemId = raw.id;
    item.id = raw.call_id || raw.id || item.id;
    item.name = raw.name || item.name;
    const args = raw.type === "custom_tool_call" ? raw.input : raw.arguments;
    if (done && typeof args === "string" && args) item.args = args;
    item.done = done;
    emit({ tool: { index, id: item.id, name: item.name, argsSoFar: item.args } });
  };
  const finalResponse = (response: any) => {
    if (!response) return;
    usage = responsesUsage(response.usage, usage);
    (Array.isArray(response.output) ? response.output : []).forEach((raw: any, i: number) => {
      if (raw?.type === "function_call" || raw?.type === "custom_tool_call") takeItem(i, raw, true);
    });
    incompleteReason = response.incomplete_details?.reason;
  };

  return {
    onEvent(data, event) {
      let ev: any;
      try {
        ev = JSON.parse(data);
      } catch {
        return;
      }
      const kind: string = ev?.type ?? event ?? "";
      switch (kind) {
        case "response.output_text.delta":
          if (ev.delta) {
            text.push(ev.delta);
            emit({ text: ev.delta });
          }
          return;
        case "response.reasoning_summary_text.delta":
          if (ev.delta) {
            reasoning.push(ev.delta);
            emit({ reasoning: ev.delta });
          }
          return;
        case "response.reasoning_summary_part.added":
          if (summaryParts++ > 0) {
            reasoning.push("\n\n");
            emit({ reasoning: "\n\n" });
          }
          return;
        case "response.output_item.added":
          takeItem(ev.output_index ?? 0, ev.item, false);
          return;
        case "response.output_item.done":
          takeItem(ev.output_index ?? 0, ev.item, true);
          return;
        case "response.function_call_arguments.delta": {
          const item = itemAt(ev.output_index ?? 0);
          if (item.done || typeof ev.delta !== "string") return;
          item.args += ev.delta;
          emit({ tool: { index: ev.output_index ?? 0, id: item.id, name: item.name, argsSoFar: item.args } });
          return;
        }
        case "response.function_call_arguments.done": {
          const item = itemAt(ev.output_index ?? 0);
          if (!item.done && typeof ev.arguments === "string") item.args = ev.arguments;
          return;
        }
        case "gptvek_credits":
          credits = creditsOf(ev) ?? credits;
          return;
        case "error":
        case "response.error":
          throw new TransportError("stream", t("runtime:transport.responsesStreamError", { message: ev.error?.message ?? ev.message ?? "" }));
        case "response.failed":
          throw new TransportError("stream", t("runtime:transport.responsesFailed", { message: ev.response?.error?.message ?? "" }));
        case "response.completed":
        case "response.incomplete":
          status = kind === "response.completed" ? "completed" : "incomplete";
          finalResponse(ev.response);
          return "end";
      }
    },
    finish() {
      const content = text.join("");
      const toolCalls: ModelToolCall[] = [...items.entries()]
        .sort((a, b) => a[0] - b[0])
        .filter(([, item]) => item.name)
        .map(([index, item]) => ({ id: item.id || `stream-call-${index}`, type: "function", function: { name: item.name, arguments: item.args || "{}" } }));
      if (!status) throw cutStream(toolCalls.length > 0 || content !== "");
      let finish = "stop";
      if (toolCalls.length) finish = "tool_calls";
      else if (status === "incomplete") finish = incompleteReason === "max_output_tokens" ? "length" : "incomplete";
      if (credits !== undefined) usage = { ...(usage ?? responsesUsage(undefined)), credits };
      return { content: content || null, tool_calls: toolCalls, finish_reason: finish, reasoning: reasoning.length ? reasoning.join("") : undefined, usage };
    },
  };
}

export const responsesStyle: StyleDef = {
  style: "responses",
  url: (p) => `${p.key.openaiBase}/responses`,
  body,
  headers: (p) => ({ ...p.key.headers.responses, "Content-Type": "application/json" }),
  parser,
  httpFailed: (status, detail) => t("runtime:transport.responsesHttpFailed", { status, detail }),
  sendFailed: (url, detail) => t("runtime:transport.responsesNotSent", { url, detail }),
  invalidJson: () => t("runtime:transport.responsesInvalidJson"),
};

// A whole (not streamed) response object read through the same parser.
responsesStyle.parseJson = (json) => {
  const p = parser(() => {});
  const response = json as any;
  for (const item of Array.isArray(response?.output) ? response.output : []) {
    if (item?.type !== "message") continue;
    for (const part of Array.isArray(item.content) ? item.content : []) {
      if (typeof part?.text === "string") p.onEvent(JSON.stringify({ type: "response.output_text.delta", delta: part.text }), undefined);
    }
  }
  const kind = response?.status === "incomplete" ? "response.incomplete" : "response.completed";
  p.onEvent(JSON.stringify({ type: kind, response }), undefined);
  return p.finish();
};
