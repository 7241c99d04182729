// One model call and the call with retries. `callModelOnce` sends in the requested wire style
// with a first-chunk time-out, repairs what a refusal names (output limit, parameter names,
// effort, cache settings) and falls back to the OpenAI style where a native endpoint is
// missing; `callModel` adds retries with back-off and jitter and one key refresh.
import { t } from "../../i18n";
import type { FetchFn } from "../../platform/types";
import { isClaudeLike, lowerEffort } from "./caps";
import { TransportError, abortError, errorDetail, isAbortError, isRetryable, looksLikeHtml, unescapeHtml } from "./errors";
import { describeKey, type KeyDescriptor, type KeyEnvironment } from "./keys";
import { promptCacheKey, withoutImages } from "./messages";
import { ceilingFromError, contextRoom, isContextOverflow, repairedLimit, switchedParam } from "./repair";
import { HtmlBodyError, MAX_ERROR_BODY_CHARS, feedEventText, looksLikeEvents, readEvents, readText, type ReadHooks } from "./stream";
import { claudeStyle } from "./styles/claude";
import { GEMINI_FIXED_SIGNATURE, geminiStyle } from "./styles/gemini";
import { openaiStyle } from "./styles/openai";
import { responsesStyle } from "./styles/responses";
import type { AttemptParams, StyleDef } from "./styles/style";
import { accountGatewaySpend, type GatewaySpend } from "./spend";
import type { CacheTtl, ModelReply, ModelRequest, WireStyle } from "./types";

export const DEFAULT_FIRST_CHUNK_MS = 120_000;
export const IDLE_LIMIT_MS = 600_000;
export const DEFAULT_ATTEMPTS = 5;
export const MAX_OUTPUT_REPAIRS = 2;
export const RETRY_BASE_MS = 1000;
export const RETRY_MAX_MS = 15_000;
export const RETRY_JITTER_MS = 400;
const ERROR_DETAIL_CHARS = 4000;

const STYLES: Record<WireStyle, StyleDef> = { openai: openaiStyle, responses: responsesStyle, claude: claudeStyle, gemini: geminiStyle };
const CHANNEL_NAMES: Record<WireStyle, string> = { openai: "OpenAI", responses: "Responses", claude: "Claude", gemini: "Gemini" };

export interface TransportSettings {
  modelFirstChunkTimeoutSec?: number;
  claudeCacheTtl?: CacheTtl;
  // The signature sent with Gemini calls whose model gave none.
  geminiThoughtSignature?: string;
}

// What callers remember between calls: upstreams that refused a field once are not sent it again.
export class TransportMemory {
  readonly noStreamUsage = new Set<string>();
  readonly noCacheKey = new Set<string>();
  readonly shortCacheTtl = new Set<string>();
}

export interface TransportEnv {
  key: KeyEnvironment;
  fetch: { gateway?: FetchFn; model?: FetchFn; plain: FetchFn };
  settings?: () => TransportSettings;
  memory?: TransportMemory;
  idleLimitMs?: number;
  // Bytes one answer may carry.
  maxAnswerBytes?: number;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
  random?: () => number;
  // Prices and the ledger of gateway routes.
  gatewaySpend?: GatewaySpend;
}

const sharedMemory = new TransportMemory();

function pickFetch(env: TransportEnv, key: KeyDescriptor): FetchFn {
  if (key.gateway) {
    if (!env.fetch.gateway) throw new TransportError("send", t("runtime:gateway.unsupportedHost"));
    return env.fetch.gateway;
  }
  return env.fetch.model ?? env.fetch.plain;
}

function seconds(ms: number): string {
  return String(Math.round(ms / 100) / 10);
}

function fallbackError(style: WireStyle, status: number): TransportError {
  return new TransportError("fallback", t("runtime:transport.fallback", { channel: CHANNEL_NAMES[style], status }), { status });
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message || err.name;
  return String(err);
}

interface AttemptResult {
  reply: Omit<ModelReply, "transportUsed">;
  requestId?: string;
}

// One HTTP exchange in one style with fixed parameters.
async function attempt(def: StyleDef, p: AttemptParams, env: TransportEnv, fetchFn: FetchFn, firstChunkMs: number): Promise<AttemptResult> {
  const req = p.req;
  if (req.signal?.aborted) throw abortError();
  const ctl = new AbortController();
  const onOuterAbort = () => ctl.abort();
  req.signal?.addEventListener("abort", onOuterAbort, { once: true });
  let failure: TransportError | undefined;
  const fail = (err: TransportError) => {
    if (failure) return;
    failure = err;
    ctl.abort();
  };
  let timer: ReturnType<typeof setTimeout> | undefined;
  if (p.stream && firstChunkMs > 0) {
    timer = setTimeout(() => fail(new TransportError("stream", t("runtime:transport.firstChunkTimeout", { seconds: seconds(firstChunkMs) }))), firstChunkMs);
  }
  let started = false;
  const firstData = () => {
    if (started) return;
    started = true;
    clearTimeout(timer);
    req.onFirstChunk?.();
  };
  let delivered = false;
  const emit = (d: Parameters<NonNullable<ModelRequest["onDelta"]>>[0]) => {
    if (failure || ctl.signal.aborted) return;
    delivered = true;
    req.onDelta?.(d);
  };
  const idleMs = env.idleLimitMs ?? IDLE_LIMIT_MS;
  const hooks: ReadHooks = {
    idleMs,
    maxBytes: env.maxAnswerBytes,
    idleError: () => new TransportError("stream", t("runtime:transport.idleTimeout", { seconds: seconds(idleMs) })),
    onFirstText: (text) => {
      firstData();
      if (looksLikeHtml(text)) throw new HtmlBodyError();
    },
  };
  const url = def.url(p);
  try {
    let response: Response;
    try {
      response = await fetchFn(url, { method: "POST", headers: def.headers(p), body: JSON.stringify(def.body(p)), signal: ctl.signal });
    } catch (err) {
      if (failure || req.signal?.aborted) throw err;
      throw new TransportError("send", def.sendFailed(url, messageOf(err)));
    }
    req.onResponse?.(response);
    const requestId = response.headers.get("x-oneapi-request-id") ?? undefined;
    if (!response.ok) {
      firstData();
      if (def.style !== "openai" && (response.status === 404 || response.status === 405)) throw fallbackError(def.style, response.status);
      const text = await readText(response.body, { ...hooks, onFirstText: undefined }, MAX_ERROR_BODY_CHARS);
      const { detail, code } = errorDetail(text);
      throw new TransportError("http", def.httpFailed(response.status, detail), {
        status: response.status,
        code,
        detail: unescapeHtml(text.slice(0, ERROR_DETAIL_CHARS)) || detail,
      });
    }
    if (/text\/html/i.test(response.headers.get("content-type") ?? "")) throw new HtmlBodyError();
    if (p.stream && response.body) {
      const parser = def.parser(emit);
      await readEvents(response.body, (data, event) => parser.onEvent(data, event), hooks);
      return { reply: parser.finish(), requestId };
    }
    return { reply: parseWhole(def, await readText(response.body, hooks), emit), requestId };
  } catch (err) {
    if (failure) {
      failure.streamed = delivered;
      throw failure;
    }
    if (req.signal?.aborted) throw abortError();
    if (err instanceof HtmlBodyError) throw def.style === "openai" ? new TransportError("parse", def.invalidJson()) : fallbackError(def.style, 200);
    if (err instanceof TransportError) {
      err.streamed = delivered;
      throw err;
    }
    const wrapped = new TransportError("stream", t("runtime:transport.streamReadError", { detail: messageOf(err) }));
    wrapped.streamed = delivered;
    throw wrapped;
  } finally {
    clearTimeout(timer);
    req.signal?.removeEventListener("abort", onOuterAbort);
    // Releases a body left unread (an answer that failed or fell back).
    ctl.abort();
  }
}

function parseWhole(def: StyleDef, text: string, emit: (d: any) => void): Omit<ModelReply, "transportUsed"> {
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    if (!looksLikeEvents(text)) throw new TransportError("parse", def.invalidJson());
    const parser = def.parser(emit);
    feedEventText(text, (data, event) => parser.onEvent(data, event));
    return parser.finish();
  }
  if (def.parseJson) return def.parseJson(json);
  throw new TransportError("parse", def.invalidJson());
}

// The repairs of one call: each returns the next parameters, or nothing.
interface RepairState {
  outputRepairs: number;
  droppedLimit: boolean;
  droppedKeyFor5xx: boolean;
  once: Set<string>;
}

function memoryKey(url: string, model: string): string {
  return url + "\u0000" + model;
}

function repair(def: StyleDef, p: AttemptParams, err: TransportError, s: RepairState, memory: TransportMemory): AttemptParams | undefined {
  if (err.streamed || err.kind !== "http" || err.status === undefined) return undefined;
  const text = err.message + "\n" + err.detail;
  const lower = text.toLowerCase();
  const where = memoryKey(def.url(p), p.req.model);
  if (err.status >= 500 && p.cacheKey && !s.droppedKeyFor5xx) {
    s.droppedKeyFor5xx = true;
    return { ...p, cacheKey: undefined };
  }
  if (err.status !== 400) return undefined;
  if (p.cacheKey && lower.includes("prompt_cache_key")) {
    memory.noCacheKey.add(where);
    return { ...p, cacheKey: undefined };
  }
  if (def.style === "openai" && p.stream && p.includeUsage && (lower.includes("stream_options") || lower.includes("include_usage"))) {
    memory.noStreamUsage.add(where);
    return { ...p, includeUsage: false };
  }
  if (p.maxTokens !== undefined && s.outputRepairs < MAX_OUTPUT_REPAIRS) {
    const next = repairedLimit(text, p.maxTokens) ?? contextRoom(text, p.maxTokens);
    if (next !== undefined) {
      s.outputRepairs++;
      return { ...p, maxTokens: next };
    }
  }
  const param = switchedParam(text, p.maxTokensParam);
  if (param && !s.once.has("param")) {
    s.once.add("param");
    return { ...p, maxTokensParam: param };
  }
  const styleRepair = STYLE_REPAIRS[def.style](p, lower, s, memory);
  if (styleRepair) return styleRepair;
  const claudeLike = def.style === "claude" || isClaudeLike(p.req.model);
  const namedCeiling = ceilingFromError(text) !== undefined;
  if (!claudeLike && p.maxTokens !== undefined && !s.droppedLimit && !namedCeiling && !isContextOverflow(text)) {
    s.droppedLimit = true;
    return { ...p, maxTokens: undefined };
  }
  return undefined;
}

function onceOnly(s: RepairState, name: string, next: AttemptParams | undefined): AttemptParams | undefined {
  if (!next || s.once.has(name)) return undefined;
  s.once.add(name);
  return next;
}

type StyleRepair = (p: AttemptParams, lower: string, s: RepairState, memory: TransportMemory) => AttemptParams | undefined;

const STYLE_REPAIRS: Record<WireStyle, StyleRepair> = {
  openai: (p, lower) => (p.effort && lower.includes("effort") ? { ...p, effort: lowerEffort(p.effort) } : undefined),
  responses: (p, lower) => (p.effort && lower.includes("effort") ? { ...p, effort: lowerEffort(p.effort) } : undefined),
  claude: (p, lower, s, memory) => {
    if (p.temperature !== undefined && /temperature|sampling/.test(lower) && /not supported|unsupported|deprecated/.test(lower)) {
      return onceOnly(s, "temperature", { ...p, temperature: undefined });
    }
    if (lower.includes("ttl") && p.claudeCacheTtl !== "5m") {
      memory.shortCacheTtl.add(p.req.model);
      return onceOnly(s, "ttl", { ...p, claudeCacheTtl: "5m" });
    }
    if (p.effort && lower.includes("thinking") && (lower.includes("adaptive") || lower.includes("enabled"))) {
      return onceOnly(s, "shape", { ...p, shape: p.shape === "enabled" ? "adaptive" : "enabled" });
    }
    if (p.effort && lower.includes("effort")) return onceOnly(s, "effort", { ...p, effort: lowerEffort(p.effort) });
    return undefined;
  },
  gemini: (p, lower) => {
    if (p.effort && lower.includes("thinking") && p.geminiThinkingDrop < 2) return { ...p, geminiThinkingDrop: p.geminiThinkingDrop + 1 };
    return undefined;
  },
};

function firstChunkLimit(req: ModelRequest, settings: TransportSettings): number {
  if (req.firstChunkTimeoutMs !== undefined) return req.firstChunkTimeoutMs;
  if (settings.modelFirstChunkTimeoutSec !== undefined) return settings.modelFirstChunkTimeoutSec * 1000;
  return DEFAULT_FIRST_CHUNK_MS;
}

function initialParams(def: StyleDef, req: ModelRequest, key: KeyDescriptor, settings: TransportSettings, memory: TransportMemory): AttemptParams {
  const messages = req.visionSupported === false ? withoutImages(req.messages) : req.messages;
  const r: ModelRequest = { ...req, messages };
  const p: AttemptParams = {
    req: r,
    key,
    stream: Boolean(req.onDelta),
    maxTokens: req.maxTokens,
    maxTokensParam: req.maxTokensParam ?? "max_tokens",
    effort: req.thinkingEffort,
    temperature: req.temperature,
    includeUsage: true,
    claudeCacheTtl: req.claudeCacheTtl ?? (memory.shortCacheTtl.has(req.model) ? "5m" : settings.claudeCacheTtl ?? "5m"),
    shape: req.thinkingShape ?? "adaptive",
    geminiThinkingDrop: 0,
    geminiSignature: settings.geminiThoughtSignature || GEMINI_FIXED_SIGNATURE,
  };
  const where = memoryKey(def.url(p), req.model);
  if (memory.noStreamUsage.has(where)) p.includeUsage = false;
  if ((def.style === "openai" || def.style === "responses") && !memory.noCacheKey.has(where)) {
    const system = messages.filter((m) => m.role === "system" && m.content).map((m) => m.content).join("\n\n");
    const staticPart = system.slice(0, req.systemStaticLength ?? system.length);
    p.cacheKey = promptCacheKey(staticPart, JSON.stringify(req.tools ?? []));
  }
  return p;
}

async function runStyle(style: WireStyle, req: ModelRequest, key: KeyDescriptor, env: TransportEnv): Promise<AttemptResult> {
  const def = STYLES[style];
  const settings = env.settings?.() ?? {};
  const memory = env.memory ?? sharedMemory;
  const fetchFn = pickFetch(env, key);
  if (key.gateway) env.gatewaySpend?.used?.(key.gateway, req.model);
  const state: RepairState = { outputRepairs: 0, droppedLimit: false, droppedKeyFor5xx: false, once: new Set() };
  let p = initialParams(def, req, key, settings, memory);
  for (;;) {
    try {
      return await attempt(def, p, env, fetchFn, firstChunkLimit(req, settings));
    } catch (err) {
      if (!(err instanceof TransportError)) throw err;
      const next = repair(def, p, err, state, memory);
      if (!next) throw err;
      p = next;
    }
  }
}

// One call without retries: first-chunk time-out, repairs and the OpenAI fallback.
export async function callModelOnce(req: ModelRequest, env: TransportEnv): Promise<ModelReply & { requestId?: string }> {
  if (req.signal?.aborted) throw abortError();
  const key = describeKey(req.apiKey, env.key);
  const style = req.transport ?? "openai";
  let result: ModelReply & { requestId?: string };
  try {
    const { reply, requestId } = await runStyle(style, req, key, env);
    result = { ...reply, transportUsed: style, requestId };
  } catch (err) {
    if (!(err instanceof TransportError) || err.kind !== "fallback" || style === "openai") throw err;
    const { reply, requestId } = await runStyle("openai", req, key, env);
    result = { ...reply, transportUsed: "openai", transportFallback: err.message, requestId };
  }
  if (key.gateway && env.gatewaySpend && result.usage) {
    result.usage = accountGatewaySpend(env.gatewaySpend, key.gateway, req.model, result.usage, result.requestId);
  }
  return result;
}

export interface CallOptions {
  attempts?: number;
  // A new key after the first HTTP 401, or nothing.
  onAuthExpired?: () => Promise<string | null | undefined> | string | null | undefined;
  onRetry?: (attempt: number, attempts: number, error: unknown, delayMs: number) => void;
}

export function retryDelay(failedAttempt: number, random: () => number): number {
  return Math.min(RETRY_BASE_MS * 2 ** (failedAttempt - 1), RETRY_MAX_MS) + Math.floor(random() * RETRY_JITTER_MS);
}

function sleepFor(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(abortError());
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(abortError());
    };
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

// The call the turn loop uses: `callModelOnce` with retries, waits and one key refresh.
export async function callModel(req: ModelRequest, env: TransportEnv, options: CallOptions = {}): Promise<ModelReply & { requestId?: string }> {
  const attempts = options.attempts ?? DEFAULT_ATTEMPTS;
  const sleep = env.sleep ?? sleepFor;
  const random = env.random ?? Math.random;
  let apiKey = req.apiKey;
  let refreshed = false;
  for (let n = 1; ; n++) {
    try {
      return await callModelOnce({ ...req, apiKey }, env);
    } catch (err) {
      if (req.signal?.aborted || isAbortError(err)) throw err;
      if (!refreshed && err instanceof TransportError && err.status === 401 && options.onAuthExpired) {
        refreshed = true;
        const fresh = await options.onAuthExpired();
        if (fresh) {
          apiKey = fresh;
          continue;
        }
      }
      if (n >= attempts || !isRetryable(err)) throw err;
      const delay = retryDelay(n, random);
      options.onRetry?.(n + 1, attempts, err, delay);
      await sleep(delay, req.signal);
    }
  }
}
