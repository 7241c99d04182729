// The Gemini style: POST <root>/v1beta/models/<model>:streamGenerateContent?alt=sse. Function
// calls go back with the thought signature the model gave them (a fixed one only where it gave
// none); tool results answer their call by name and id.
import { t } from "../../../i18n";
import { TransportError } from "../errors";
import { TOOL_IMAGE_HEADING, mimeTypeOfUrl, parseArgs, parseDataUrl } from "../messages";
import { creditsOf, emptyUsage, geminiUsage } from "../usage";
import type { Delta, ModelImage, ModelMessage, ModelToolCall, Usage } from "../types";
import type { AttemptParams, StyleDef, StyleParser } from "./style";
import { cutStream } from "./style";

export const GEMINI_FIXED_SIGNATURE = "rskh_yjzizvv_orupcxzoz_upimilslj";
const FILTER_REASONS = new Set(["SAFETY", "RECITATION", "BLOCKLIST", "PROHIBITED_CONTENT", "SPII", "IMAGE_SAFETY"]);

type GeminiPart = Record<string, unknown>;
interface Turn {
  role: "user" | "model";
  parts: GeminiPart[];
}

function imagePart(img: ModelImage): GeminiPart {
  const data = parseDataUrl(img.url);
  if (data) return { inlineData: { mimeType: data.mimeType, data: data.data } };
  return { fileData: { mimeType: mimeTypeOfUrl(img.url), fileUri: img.url } };
}

function hasResponses(turn: Turn): boolean {
  return turn.parts.some((p) => "functionResponse" in p);
}

function pushTurn(out: Turn[], turn: Turn): void {
  if (!turn.parts.length) return;
  const last = out[out.length - 1];
  if (last && last.role === turn.role && hasResponses(last) === hasResponses(turn)) last.parts.push(...turn.parts);
  else out.push(turn);
}

export function geminiContents(messages: ModelMessage[], signature: string): Turn[] {
  const names = new Map<string, string>();
  const out: Turn[] = [];
  for (const m of messages) {
    if (m.role === "system") continue;
    if (m.role === "assistant") {
      const parts: GeminiPart[] = [];
      if (m.content) parts.push({ text: m.content });
      for (const c of m.tool_calls ?? []) {
        names.set(c.id, c.function.name);
        parts.push({ functionCall: { name: c.function.name, args: parseArgs(c.function.arguments), id: c.id }, thoughtSignature: c.thoughtSignature || signature });
      }
      pushTurn(out, { role: "model", parts });
    } else if (m.role === "tool") {
      const id = m.tool_call_id ?? "";
      pushTurn(out, { role: "user", parts: [{ functionResponse: { name: names.get(id) ?? m.name ?? "", id, response: { result: m.content ?? "" } } }] });
      if (m.images?.length) pushTurn(out, { role: "user", parts: [{ text: TOOL_IMAGE_HEADING(id) }, ...m.images.map(imagePart)] });
    } else {
      const parts: GeminiPart[] = [];
      if (m.content) parts.push({ text: m.content });
      for (const img of m.images ?? []) parts.push(imagePart(img));
      pushTurn(out, { role: "user", parts });
    }
  }
  return out;
}

function thinkingLevel(effort: string): string {
  return effort === "low" || effort === "medium" ? effort : "high";
}

function body(p: AttemptParams): unknown {
  const b: Record<string, unknown> = { contents: geminiContents(p.req.messages, p.geminiSignature) };
  const system = p.req.messages.filter((m) => m.role === "system" && m.content).map((m) => m.content).join("\n\n");
  if (system) b.systemInstruction = { parts: [{ text: system }] };
  if (p.req.tools?.length) {
    b.tools = [{ functionDeclarations: p.req.tools.map((tool) => ({ name: tool.name, description: tool.description, parametersJsonSchema: tool.parameters })) }];
    b.toolConfig = { functionCallingConfig: { mode: "AUTO" } };
  }
  const config: Record<string, unknown> = {};
  if (p.temperature !== undefined) config.temperature = p.temperature;
  if (p.maxTokens !== undefined && p.maxTokensParam !== "none") config.maxOutputTokens = p.maxTokens;
  if (p.effort && p.geminiThinkingDrop < 2) {
    const thinking: Record<string, unknown> = { includeThoughts: p.effort !== "none" };
    if (p.effort !== "none" && p.geminiThinkingDrop < 1) thinking.thinkingLevel = thinkingLevel(p.effort);
    config.thinkingConfig = thinking;
  }
  if (Object.keys(config).length) b.generationConfig = config;
  return b;
}

let callCounter = 0;

function generatedId(): string {
  callCounter += 1;
  return `gemini-call-${Date.now().toString(36)}-${callCounter}`;
}

function parser(emit: (d: Delta) => void, whole = false): StyleParser {
  const text: string[] = [];
  const reasoning: string[] = [];
  const calls: ModelToolCall[] = [];
  let usage: Usage | undefined;
  let credits: number | undefined;
  let finish: string | undefined;
  let block: string | undefined;
  let finishMessage = "";
  return {
    onEvent(data) {
      let ev: any;
      try {
        ev = JSON.parse(data);
      } catch {
        return;
      }
      if (ev?.type === "gptvek_credits") {
        credits = creditsOf(ev) ?? credits;
        return;
      }
      if (ev?.error?.message) throw new TransportError("stream", t("runtime:transport.geminiStreamError", { message: ev.error.message }));
      if (ev?.promptFeedback?.blockReason) block = ev.promptFeedback.blockReason;
      if (ev?.usageMetadata) usage = geminiUsage(ev.usageMetadata, usage ?? emptyUsage());
      const candidate = ev?.candidates?.[0];
      if (!candidate) return;
      if (candidate.finishReason) finish = candidate.finishReason;
      if (typeof candidate.finishMessage === "string") finishMessage = candidate.finishMessage;
      for (const part of candidate.content?.parts ?? []) {
        if (part.functionCall) {
          const call: ModelToolCall = {
            id: part.functionCall.id || generatedId(),
            type: "function",
            function: { name: part.functionCall.name ?? "", arguments: JSON.stringify(part.functionCall.args ?? {}) },
          };
          if (typeof part.thoughtSignature === "string" && part.thoughtSignature) call.thoughtSignature = part.thoughtSignature;
          calls.push(call);
          emit({ tool: { index: calls.length - 1, id: call.id, name: call.function.name, argsSoFar: call.function.arguments } });
        } else if (typeof part.text === "string" && part.text) {
          if (part.thought) {
            reasoning.push(part.text);
            emit({ reasoning: part.text });
          } else {
            text.push(part.text);
            emit({ text: part.text });
          }
        }
      }
    },
    finish() {
      const content = text.join("");
      const output = content !== "" || calls.length > 0;
      if (finish === "MALFORMED_FUNCTION_CALL" && !output) {
        throw new TransportError("stream", t("runtime:transport.geminiMalformedCall", { detail: finishMessage || "no detail" }));
      }
      if (block && !output) throw new TransportError("stream", t("runtime:transport.geminiBlocked", { reason: block }));
      // A whole JSON body is complete by being whole; only a stream needs its finish reason.
      if (!finish && !(whole && output)) throw cutStream(output);
      let reason: string;
      if (calls.length) reason = "tool_calls";
      else if (!finish || finish === "STOP") reason = "stop";
      else if (finish === "MAX_TOKENS") reason = "length";
      else if (FILTER_REASONS.has(finish)) reason = "content_filter";
      else reason = finish.toLowerCase();
      if (credits !== undefined) usage = { ...(usage ?? emptyUsage()), credits };
      return { content: content || null, tool_calls: calls, finish_reason: reason, reasoning: reasoning.length ? reasoning.join("") : undefined, usage };
    },
  };
}

export const geminiStyle: StyleDef = {
  style: "gemini",
  url: (p) => `${p.key.geminiRoot}/v1beta/models/${encodeURIComponent(p.req.model)}:${p.stream ? "streamGenerateContent?alt=sse" : "generateContent"}`,
  body,
  headers: (p) => ({ ...p.key.headers.gemini, "Content-Type": "application/json" }),
  parser,
  parseJson: (json) => {
    const p = parser(() => {}, true);
    for (const chunk of Array.isArray(json) ? json : [json]) p.onEvent(JSON.stringify(chunk), undefined);
    return p.finish();
  },
  httpFailed: (status, detail) => t("runtime:transport.geminiFailed", { status, detail }),
  sendFailed: (url, detail) => t("runtime:transport.geminiNotSent", { url, detail }),
  invalidJson: () => t("runtime:transport.geminiInvalidJson"),
};
