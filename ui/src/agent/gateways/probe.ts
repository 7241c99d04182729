// The capability probe of one gateway model: small real requests in each wire format the
// gateway may offer (a plain reply, streaming with usage, a system prompt, a tool call, an image,
// JSON mode, reasoning with and without its parameter, and the sampling parameters), each
// feature scored 1 (shown), -1 (refused) or 0 (unknown), and the record of the best format.
import { GatewayAuthError, RELAY_KINDS, errorMessageOf, gatewayRequest, type Detection, type GatewayNet } from "./discovery";

// The wire formats a probe tries.
export type Format = "openai" | "claude" | "gemini" | "responses";

export const PROBE_MS = 90_000;

export type CapStatus = "ok" | "partial" | "failed" | "error";

export interface FormatRecord {
  stream: number;
  stream_usage: number;
  system_prompt: number;
  tools: number;
  vision: number;
  json_mode: number;
  reasoning: number;
  reasoning_param: number;
  temperature: number;
  top_p: number;
  penalties: number;
  stop: number;
  reasoning_style?: string;
  reasoning_shape?: string;
  max_tokens_param?: string;
}

export interface CapabilityRecord extends Partial<FormatRecord> {
  status: CapStatus;
  formats: string;
  preferred_format: string;
  by_format?: Partial<Record<Format, FormatRecord>>;
  context_window?: number;
  max_output_tokens?: number;
  context_window_source?: string;
  max_output_source?: string;
}

export interface ProbeTarget {
  id: string;
  kind: string;
  endpoints: Detection["endpoints"];
  auth?: Detection["auth"];
  // Endpoint types the panel lists for this model.
  modelEndpoints?: string[];
}

const WEATHER_TOOL = {
  name: "get_weather",
  description: "Get the current weather of a city",
  parameters: { type: "object", properties: { city: { type: "string" } }, required: ["city"] },
};
const WEATHER_PROMPT = "What is the weather in Shanghai today? Use the get_weather tool.";
const RIDDLE = "A bat and a ball cost 1.10 in total. The bat costs 1.00 more than the ball. How much does the ball cost? Answer with the number only.";
const SYSTEM = "You answer tersely.";
const STOP_WORD = "STOP_HERE";

// A 1×1 PNG.
const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
const PIXEL_DATA = PIXEL.split(",")[1];

const SMALL_OUTPUT = 64;
const REASONING_OUTPUT = 2048;
const CLAUDE_THINKING_BUDGET = 1024;

const DISABLED = /(model|模型).*(disabled|not (accessible|available|allowed)|无权|禁用|不可用)|(禁用|无权).*(模型|model)/i;
const NO_CHANNEL = /no available channel|无可用渠道/i;
const WANTS_COMPLETION_TOKENS = /max_completion_tokens/;

interface Outcome {
  score: number;
  // A definitive refusal of the whole model, not of one feature.
  refused?: boolean;
  text?: string;
  message?: string;
}

function formatsToTry(t: ProbeTarget, model: string): Format[] {
  if (t.modelEndpoints?.length) {
    const out = new Set<Format>();
    for (const e of t.modelEndpoints) {
      const n = e.toLowerCase();
      if (n === "openai") out.add("openai");
      else if ((n === "anthropic" || n === "claude") && t.endpoints.claude) out.add("claude");
      else if (n === "gemini" && t.endpoints.gemini) out.add("gemini");
      else if (n === "openai-response" || n === "openai-responses" || n === "responses") out.add("responses");
    }
    if (out.size) return [...out];
  }
  const name = model.toLowerCase();
  const out: Format[] = [];
  if (!(t.kind === "anthropic" && !t.endpoints.openai)) out.push("openai");
  if (name.includes("claude") && t.endpoints.claude) out.push("claude");
  if (/gpt-5|codex/.test(name) && (t.kind === "openai" || RELAY_KINDS.has(t.kind as never))) out.push("responses");
  if (name.includes("gemini") && t.endpoints.gemini) out.push("gemini");
  return out;
}

type Param = "temperature" | "top_p" | "penalties" | "stop";
type Kind = "plain" | "stream" | "system" | "tools" | "vision" | "json" | "riddle" | "reasoning" | Param;

interface RequestOptions {
  // The OpenAI style's output-token parameter.
  maxTokensParam?: "max_tokens" | "max_completion_tokens";
  // Claude's thinking request shape.
  shape?: "adaptive" | "enabled";
}

// The sampling parameters each style takes, as body fields.
const PARAMS: Record<Format, Partial<Record<Param, Record<string, unknown>>>> = {
  openai: { temperature: { temperature: 0 }, top_p: { top_p: 0.9 }, penalties: { frequency_penalty: 0.1, presence_penalty: 0.1 }, stop: { stop: [STOP_WORD] } },
  responses: { temperature: { temperature: 0 }, top_p: { top_p: 0.9 } },
  claude: { temperature: { temperature: 0 }, top_p: { top_p: 0.9 }, stop: { stop_sequences: [STOP_WORD] } },
  gemini: { temperature: { temperature: 0 }, top_p: { topP: 0.9 }, penalties: { frequencyPenalty: 0.1, presencePenalty: 0.1 }, stop: { stopSequences: [STOP_WORD] } },
};

function userText(kind: Kind): string {
  if (kind === "tools") return WEATHER_PROMPT;
  if (kind === "vision") return "What colour is this image? Answer in one word.";
  if (kind === "json") return 'Reply with the JSON object {"ok": true}.';
  if (kind === "riddle" || kind === "reasoning") return RIDDLE;
  return "Reply with exactly: ok";
}

function trimmed(url: string): string {
  return url.replace(/\/+$/, "");
}

function requestOf(format: Format, t: ProbeTarget, model: string, kind: Kind, o: RequestOptions = {}) {
  const user = userText(kind);
  const thinking = kind === "riddle" || kind === "reasoning";
  const outputTokens = thinking ? REASONING_OUTPUT : SMALL_OUTPUT;
  const param = (PARAMS[format] as Record<string, Record<string, unknown> | undefined>)[kind];
  if (format === "claude") {
    const content: unknown = kind === "vision" ? [{ type: "image", source: { type: "base64", media_type: "image/png", data: PIXEL_DATA } }, { type: "text", text: user }] : user;
    const body: Record<string, unknown> = { model, max_tokens: outputTokens, messages: [{ role: "user", content }] };
    if (kind === "stream") body.stream = true;
    if (kind === "system") body.system = SYSTEM;
    if (kind === "tools") body.tools = [{ name: WEATHER_TOOL.name, description: WEATHER_TOOL.description, input_schema: WEATHER_TOOL.parameters }];
    if (kind === "reasoning") {
      if (o.shape === "enabled") body.thinking = { type: "enabled", budget_tokens: CLAUDE_THINKING_BUDGET };
      else {
        body.thinking = { type: "adaptive", display: "summarized" };
        body.output_config = { effort: "low" };
      }
    }
    Object.assign(body, param);
    return { url: trimmed(t.endpoints.claude!) + "/messages", body, auth: t.auth?.claude ?? "bearer", headers: { "anthropic-version": "2023-06-01" } as Record<string, string> };
  }
  if (format === "gemini") {
    const parts: unknown[] = kind === "vision" ? [{ inlineData: { mimeType: "image/png", data: PIXEL_DATA } }, { text: user }] : [{ text: user }];
    const generationConfig: Record<string, unknown> = { maxOutputTokens: outputTokens, ...param };
    const body: Record<string, unknown> = { contents: [{ role: "user", parts }], generationConfig };
    if (kind === "system") body.systemInstruction = { parts: [{ text: SYSTEM }] };
    if (kind === "tools") {
      body.tools = [{ functionDeclarations: [{ name: WEATHER_TOOL.name, description: WEATHER_TOOL.description, parametersJsonSchema: WEATHER_TOOL.parameters }] }];
      body.toolConfig = { functionCallingConfig: { mode: "AUTO" } };
    }
    if (kind === "json") generationConfig.responseMimeType = "application/json";
    if (kind === "reasoning") generationConfig.thinkingConfig = { includeThoughts: true, thinkingLevel: "low" };
    const method = kind === "stream" ? ":streamGenerateContent?alt=sse" : ":generateContent";
    return { url: trimmed(t.endpoints.gemini!) + "/v1beta/models/" + encodeURIComponent(model) + method, body, auth: t.auth?.gemini ?? "bearer", headers: {} as Record<string, string> };
  }
  const base = trimmed(t.endpoints.openai);
  if (format === "responses") {
    const content: unknown = kind === "vision" ? [{ type: "input_image", image_url: PIXEL }, { type: "input_text", text: user }] : user;
    const body: Record<string, unknown> = { model, max_output_tokens: outputTokens, input: [{ role: "user", content }] };
    if (kind === "stream") body.stream = true;
    if (kind === "system") body.instructions = SYSTEM;
    if (kind === "tools") body.tools = [{ type: "function", ...WEATHER_TOOL }];
    if (kind === "json") body.text = { format: { type: "json_object" } };
    if (kind === "reasoning") body.reasoning = { effort: "low", summary: "auto" };
    Object.assign(body, param);
    return { url: base + "/responses", body, auth: t.auth?.openai ?? "bearer", headers: {} as Record<string, string> };
  }
  const content: unknown = kind === "vision" ? [{ type: "image_url", image_url: { url: PIXEL } }, { type: "text", text: user }] : user;
  const messages: unknown[] = [{ role: "user", content }];
  if (kind === "system") messages.unshift({ role: "system", content: SYSTEM });
  const body: Record<string, unknown> = { model, [o.maxTokensParam ?? "max_tokens"]: outputTokens, messages };
  if (kind === "stream") {
    body.stream = true;
    body.stream_options = { include_usage: true };
  }
  if (kind === "tools") body.tools = [{ type: "function", function: WEATHER_TOOL }];
  if (kind === "json") body.response_format = { type: "json_object" };
  if (kind === "reasoning") body.reasoning_effort = "low";
  Object.assign(body, param);
  return { url: base + "/chat/completions", body, auth: t.auth?.openai ?? "bearer", headers: {} as Record<string, string> };
}

async function attempt(net: GatewayNet, t: ProbeTarget, format: Format, model: string, kind: Kind, signal?: AbortSignal, o?: RequestOptions): Promise<Outcome> {
  const r = requestOf(format, t, model, kind, o);
  let res: Response;
  try {
    res = await gatewayRequest(net, t.id, r.url, { body: r.body, auth: r.auth as never, headers: r.headers, timeoutMs: PROBE_MS, signal });
  } catch (err) {
    if (signal?.aborted) throw err;
    return { score: 0 };
  }
  const text = await res.text();
  if (res.ok) return { score: 1, text };
  const message = errorMessageOf(text);
  if (res.status === 401 || res.status === 403) {
    if (res.status === 403 && DISABLED.test(message)) return { score: -1, refused: true, message };
    throw new GatewayAuthError(res.status, message);
  }
  if (NO_CHANNEL.test(message)) return { score: -1, refused: true, message };
  if (res.status >= 400 && res.status < 500 && res.status !== 408 && res.status !== 429) return { score: -1, message };
  return { score: 0, message };
}

function sawToolCall(format: Format, text: string | undefined): boolean {
  if (!text) return false;
  if (format === "claude") return /"tool_use"/.test(text);
  if (format === "responses") return /"function_call"/.test(text);
  if (format === "gemini") return /"functionCall"/.test(text);
  return /"tool_calls"/.test(text);
}

function sawUsage(text: string | undefined): boolean {
  return !!text && /"(usage|usageMetadata)"\s*:\s*\{/.test(text);
}

// Reasoning shown in a reply: its text, or reasoning tokens counted in its usage.
function sawReasoning(format: Format, text: string | undefined): boolean {
  if (!text) return false;
  const tokens = /"reasoning_tokens"\s*:\s*[1-9]/.test(text);
  if (format === "claude") return /"(thinking|redacted_thinking)"/.test(text);
  if (format === "gemini") return /"thought"\s*:\s*true/.test(text);
  if (format === "responses") return tokens || /reasoning_summary_text|"type"\s*:\s*"reasoning"/.test(text);
  return tokens || /"(reasoning_content|reasoning)"\s*:\s*"[^"]/.test(text);
}

function claudeReasoningStyle(text: string | undefined): string | undefined {
  if (!text) return undefined;
  if (/"redacted_thinking"/.test(text)) return "thinking_redacted";
  if (/"thinking"/.test(text)) return "thinking_block";
  return undefined;
}

function emptyRecord(): FormatRecord {
  return { stream: 0, stream_usage: 0, system_prompt: 0, tools: 0, vision: 0, json_mode: 0, reasoning: 0, reasoning_param: 0, temperature: 0, top_p: 0, penalties: 0, stop: 0 };
}

// The reasoning parameter (for Claude in either thinking shape), and whether reasoning shows,
// with the parameter or, when it is refused, without it.
async function probeReasoning(net: GatewayNet, t: ProbeTarget, format: Format, model: string, rec: FormatRecord, signal?: AbortSignal, o: RequestOptions = {}): Promise<void> {
  let outcome = await attempt(net, t, format, model, "reasoning", signal, { ...o, shape: "adaptive" });
  if (format === "claude" && outcome.score === -1) {
    const enabled = await attempt(net, t, format, model, "reasoning", signal, { ...o, shape: "enabled" });
    if (enabled.score === 1) {
      outcome = enabled;
      rec.reasoning_shape = "enabled";
    }
  }
  rec.reasoning_param = outcome.score;
  if (outcome.score !== 1) outcome = await attempt(net, t, format, model, "riddle", signal, o);
  if (outcome.score === 1) rec.reasoning = sawReasoning(format, outcome.text) ? 1 : 0;
  if (format === "claude" && rec.reasoning === 1) rec.reasoning_style = claudeReasoningStyle(outcome.text);
}

async function probeFormat(net: GatewayNet, t: ProbeTarget, format: Format, model: string, signal?: AbortSignal): Promise<{ works: boolean; refused: boolean; rec: FormatRecord }> {
  const rec = emptyRecord();
  const o: RequestOptions = {};
  let plain = await attempt(net, t, format, model, "plain", signal);
  // Newer OpenAI-style models refuse `max_tokens` and name the parameter they take instead.
  if (format === "openai" && plain.score === -1 && !plain.refused && WANTS_COMPLETION_TOKENS.test(plain.message ?? "")) {
    const again = await attempt(net, t, format, model, "plain", signal, { maxTokensParam: "max_completion_tokens" });
    if (again.score === 1) {
      o.maxTokensParam = "max_completion_tokens";
      plain = again;
    }
  }
  if (plain.score !== 1) return { works: false, refused: plain.score === -1, rec };
  if (format === "openai") rec.max_tokens_param = o.maxTokensParam ?? "max_tokens";
  const stream = await attempt(net, t, format, model, "stream", signal, o);
  rec.stream = stream.score;
  if (stream.score === 1) rec.stream_usage = sawUsage(stream.text) ? 1 : 0;
  rec.system_prompt = (await attempt(net, t, format, model, "system", signal, o)).score;
  const tools = await attempt(net, t, format, model, "tools", signal, o);
  rec.tools = tools.score === 1 ? (sawToolCall(format, tools.text) ? 1 : 0) : tools.score;
  rec.vision = (await attempt(net, t, format, model, "vision", signal, o)).score;
  // The Claude style has no JSON mode to ask for.
  if (format !== "claude") rec.json_mode = (await attempt(net, t, format, model, "json", signal, o)).score;
  await probeReasoning(net, t, format, model, rec, signal, o);
  for (const param of Object.keys(PARAMS[format]) as Param[]) rec[param] = (await attempt(net, t, format, model, param, signal, o)).score;
  return { works: true, refused: false, rec };
}

const FAMILY_ORDER: Format[] = ["openai", "claude", "gemini", "responses"];

function confirmed(r: FormatRecord): number {
  return [r.stream, r.stream_usage, r.system_prompt, r.tools, r.vision, r.json_mode, r.reasoning, r.reasoning_param].filter((v) => v === 1).length;
}

// Context window and output limit by family.
export function modelLimits(model: string): { context_window?: number; max_output_tokens?: number; source?: string } {
  const n = model.toLowerCase().replace(/^[\w-]+\//, "").replace(/-\d{8}$/, "");
  const fam = (context_window: number, max_output_tokens: number) => ({ context_window, max_output_tokens, source: "family" });
  const claude = /claude-(opus|sonnet)-(\d+)[-.](\d+)/.exec(n);
  if (claude && (Number(claude[2]) > 4 || (Number(claude[2]) === 4 && Number(claude[3]) >= 6))) return fam(1_000_000, 128_000);
  if (n.includes("claude")) return fam(200_000, 64_000);
  if (/gpt-5/.test(n)) return fam(400_000, 128_000);
  if (/gpt-4\.1/.test(n)) return fam(1_047_576, 32_768);
  if (/gemini/.test(n)) return fam(1_048_576, 65_536);
  return {};
}

export async function probeModel(net: GatewayNet, t: ProbeTarget, model: string, signal?: AbortSignal): Promise<CapabilityRecord> {
  const formats = formatsToTry(t, model);
  const working: Array<{ format: Format; rec: FormatRecord }> = [];
  let definitive = 0;
  for (const format of formats) {
    const r = await probeFormat(net, t, format, model, signal);
    if (r.works) working.push({ format, rec: r.rec });
    else if (r.refused) definitive++;
  }
  const limits = modelLimits(model);
  const withLimits = (rec: CapabilityRecord): CapabilityRecord => {
    if (limits.context_window) {
      rec.context_window = limits.context_window;
      rec.max_output_tokens = limits.max_output_tokens;
      rec.context_window_source = limits.source;
      rec.max_output_source = limits.source;
    }
    return rec;
  };
  if (!working.length) {
    const status: CapStatus = formats.length && definitive === formats.length ? "failed" : "error";
    return withLimits({ status, formats: formats.join(","), preferred_format: formats[0] ?? "openai" });
  }
  const name = model.toLowerCase();
  const preferred: Format = name.includes("claude") ? "claude" : name.includes("gemini") ? "gemini" : /gpt-5|codex/.test(name) ? "responses" : "openai";
  const order = [preferred, ...FAMILY_ORDER.filter((f) => f !== preferred)];
  working.sort((a, b) => order.indexOf(a.format) - order.indexOf(b.format));
  let best = working[0];
  for (const w of working.slice(1)) {
    const toolsBetter = best.rec.tools === -1 && w.rec.tools !== -1;
    const toolsWorse = w.rec.tools === -1 && best.rec.tools !== -1;
    if (toolsBetter || (!toolsWorse && confirmed(w.rec) > confirmed(best.rec))) best = w;
  }
  const by_format: Partial<Record<Format, FormatRecord>> = {};
  for (const w of working) by_format[w.format] = w.rec;
  return withLimits({
    status: working.some((w) => w.format === "openai") ? "ok" : "partial",
    formats: working.map((w) => w.format).join(","),
    preferred_format: best.format,
    ...best.rec,
    by_format,
  });
}
