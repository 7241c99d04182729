// The capability probe of one gateway model: small real requests in each wire format the
// gateway may offer (a plain reply, streaming with usage, a system prompt, a tool call), each
// feature scored 1 (shown), -1 (refused) or 0 (unknown), and the record of the best format.
import { GatewayAuthError, RELAY_KINDS, errorMessageOf, gatewayRequest, type Detection, type GatewayNet } from "./discovery";

// The wire formats a probe tries (the Gemini style is not probed).
export type Format = "openai" | "claude" | "responses";

export const PROBE_MS = 90_000;

export type CapStatus = "ok" | "partial" | "failed" | "error";

export interface FormatRecord {
  stream: number;
  stream_usage: number;
  system_prompt: number;
  tools: number;
  vision: number;
  json_mode: number;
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

// A 1×1 PNG.
const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

const DISABLED = /(model|模型).*(disabled|not (accessible|available|allowed)|无权|禁用|不可用)|(禁用|无权).*(模型|model)/i;
const NO_CHANNEL = /no available channel|无可用渠道/i;

interface Outcome {
  score: number;
  // A definitive refusal of the whole model, not of one feature.
  refused?: boolean;
  text?: string;
}

function formatsToTry(t: ProbeTarget, model: string): Format[] {
  if (t.modelEndpoints?.length) {
    const out = new Set<Format>();
    for (const e of t.modelEndpoints) {
      const n = e.toLowerCase();
      if (n === "openai") out.add("openai");
      else if ((n === "anthropic" || n === "claude") && t.endpoints.claude) out.add("claude");
      else if (n === "openai-response" || n === "openai-responses" || n === "responses") out.add("responses");
    }
    if (out.size) return [...out];
  }
  const name = model.toLowerCase();
  const out: Format[] = [];
  if (!(t.kind === "anthropic" && !t.endpoints.openai)) out.push("openai");
  if (name.includes("claude") && t.endpoints.claude) out.push("claude");
  if (/gpt-5|codex/.test(name) && (t.kind === "openai" || RELAY_KINDS.has(t.kind as never))) out.push("responses");
  return out;
}

type Kind = "plain" | "stream" | "system" | "tools" | "vision" | "json";

function requestOf(format: Format, t: ProbeTarget, model: string, kind: Kind) {
  const base = (format === "claude" ? t.endpoints.claude! : t.endpoints.openai).replace(/\/+$/, "");
  const user = kind === "tools" ? WEATHER_PROMPT : kind === "vision" ? "What colour is this image? Answer in one word." : kind === "json" ? 'Reply with the JSON object {"ok": true}.' : "Reply with exactly: ok";
  if (format === "claude") {
    const content: unknown = kind === "vision"
      ? [{ type: "image", source: { type: "base64", media_type: "image/png", data: PIXEL.split(",")[1] } }, { type: "text", text: user }]
      : user;
    const body: Record<string, unknown> = { model, max_tokens: 64, messages: [{ role: "user", content }] };
    if (kind === "stream") body.stream = true;
    if (kind === "system") body.system = "You answer tersely.";
    if (kind === "tools") body.tools = [{ name: WEATHER_TOOL.name, description: WEATHER_TOOL.description, input_schema: WEATHER_TOOL.parameters }];
    return { url: base + "/messages", body, auth: t.auth?.claude ?? "bearer", headers: { "anthropic-version": "2023-06-01" } };
  }
  if (format === "responses") {
    const content: unknown = kind === "vision" ? [{ type: "input_image", image_url: PIXEL }, { type: "input_text", text: user }] : user;
    const body: Record<string, unknown> = { model, max_output_tokens: 64, input: [{ role: "user", content }] };
    if (kind === "stream") body.stream = true;
    if (kind === "system") body.instructions = "You answer tersely.";
    if (kind === "tools") body.tools = [{ type: "function", ...WEATHER_TOOL }];
    if (kind === "json") body.text = { format: { type: "json_object" } };
    return { url: base + "/responses", body, auth: t.auth?.openai ?? "bearer", headers: {} as Record<string, string> };
  }
  const content: unknown = kind === "vision" ? [{ type: "image_url", image_url: { url: PIXEL } }, { type: "text", text: user }] : user;
  const messages: unknown[] = [{ role: "user", content }];
  if (kind === "system") messages.unshift({ role: "system", content: "You answer tersely." });
  const body: Record<string, unknown> = { model, max_tokens: 64, messages };
  if (kind === "stream") {
    body.stream = true;
    body.stream_options = { include_usage: true };
  }
  if (kind === "tools") body.tools = [{ type: "function", function: WEATHER_TOOL }];
  if (kind === "json") body.response_format = { type: "json_object" };
  return { url: base + "/chat/completions", body, auth: t.auth?.openai ?? "bearer", headers: {} as Record<string, string> };
}

async function attempt(net: GatewayNet, t: ProbeTarget, format: Format, model: string, kind: Kind, signal?: AbortSignal): Promise<Outcome> {
  const r = requestOf(format, t, model, kind);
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
    if (res.status === 403 && DISABLED.test(message)) return { score: -1, refused: true };
    throw new GatewayAuthError(res.status, message);
  }
  if (NO_CHANNEL.test(message)) return { score: -1, refused: true };
  if (res.status >= 400 && res.status < 500 && res.status !== 408 && res.status !== 429) return { score: -1 };
  return { score: 0 };
}

function sawToolCall(format: Format, text: string | undefined): boolean {
  if (!text) return false;
  if (format === "claude") return /"tool_use"/.test(text);
  if (format === "responses") return /"function_call"/.test(text);
  return /"tool_calls"/.test(text);
}

function sawUsage(text: string | undefined): boolean {
  return !!text && /"usage"\s*:\s*\{/.test(text);
}

async function probeFormat(net: GatewayNet, t: ProbeTarget, format: Format, model: string, signal?: AbortSignal): Promise<{ works: boolean; refused: boolean; rec: FormatRecord }> {
  const rec: FormatRecord = { stream: 0, stream_usage: 0, system_prompt: 0, tools: 0, vision: 0, json_mode: 0 };
  const plain = await attempt(net, t, format, model, "plain", signal);
  if (plain.score !== 1) return { works: false, refused: plain.score === -1, rec };
  const stream = await attempt(net, t, format, model, "stream", signal);
  rec.stream = stream.score;
  if (stream.score === 1) rec.stream_usage = sawUsage(stream.text) ? 1 : 0;
  rec.system_prompt = (await attempt(net, t, format, model, "system", signal)).score;
  const tools = await attempt(net, t, format, model, "tools", signal);
  rec.tools = tools.score === 1 ? (sawToolCall(format, tools.text) ? 1 : 0) : tools.score;
  rec.vision = (await attempt(net, t, format, model, "vision", signal)).score;
  // The Claude style has no JSON mode to ask for.
  if (format !== "claude") rec.json_mode = (await attempt(net, t, format, model, "json", signal)).score;
  return { works: true, refused: false, rec };
}

const FAMILY_ORDER: Format[] = ["openai", "claude", "responses"];

function confirmed(r: FormatRecord): number {
  return [r.stream, r.stream_usage, r.system_prompt, r.tools, r.vision, r.json_mode].filter((v) => v === 1).length;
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
  const preferred: Format = name.includes("claude") ? "claude" : /gpt-5|codex/.test(name) ? "responses" : "openai";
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
