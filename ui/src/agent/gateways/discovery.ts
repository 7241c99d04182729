// Working out what a gateway is: the base URL's normal form, known vendors by host, relay
// panels by their status page, the model list, panel prices, the key's upstream group and the
// balance. Every request goes through the native relay under the gateway's route id, so the
// native side applies the route's proxy, refuses any other origin and adds the key itself.
import { t } from "../../i18n";
import type { FetchFn } from "../../platform/types";
import { DEFAULT_QUOTA_PER_UNIT, convertPanelPrice, panelRecordsFromRatios, type PanelPrice, type PriceRecord, type RatioConfig } from "./billing_expr";
import { GatewayError } from "./ids";

export type AuthStyle = "bearer" | "x-api-key" | "x-goog-api-key" | "none";
export type Format = "openai" | "claude" | "gemini";
export type GatewayKind =
  | "openai" | "anthropic" | "gemini" | "openrouter" | "deepseek" | "moonshot" | "zhipu" | "dashscope" | "siliconflow"
  | "volcengine" | "xai" | "ollama" | "newapi" | "shellapi" | "oneapi" | "openai-compatible";

export const RELAY_KINDS = new Set<GatewayKind>(["newapi", "shellapi", "oneapi"]);
export const KEYLESS_KINDS = new Set<GatewayKind>(["ollama"]);

export interface NormalisedBase {
  origin: string;
  root: string;
  openai: string;
  geminiNative: boolean;
}

export interface Detection {
  kind: GatewayKind;
  baseUrl: string;
  endpoints: { openai: string; claude?: string; gemini?: string };
  auth: Partial<Record<Format, AuthStyle>>;
  version?: string;
  systemName?: string;
  quotaPerUnit?: number;
  suggestedName: string;
}

const STATUS_MS = 15_000;
const LIST_MS = 30_000;
const MESSAGE_CHARS = 300;
const MAX_BODY_BYTES = 16 * 1024 * 1024;

// ---- base URLs ------------------------------------------------------------------------------

function isPrivateHost(host: string): boolean {
  const h = host.toLowerCase().replace(/:\d+$/, "");
  return h === "localhost" || h === "[::1]" || h === "::1" || /^127\./.test(h) || /^10\./.test(h) || /^192\.168\./.test(h) || /^172\.(1[6-9]|2\d|3[01])\./.test(h);
}

const API_TAILS = [/\/chat\/completions$/, /\/completions$/, /\/responses$/, /\/messages$/, /\/models$/, /\/embeddings$/, /\/images\/generations$/, /\/dashboard\/billing\/\w+$/];
const VERSIONED = [/\/compatible-mode\/v1$/, /\/api\/v1$/, /\/api\/v3$/, /\/api\/paas\/v4$/, /\/v1beta\/openai$/, /\/v1$/];

export function normaliseBase(text: string): NormalisedBase {
  let raw = text.trim();
  if (!raw) throw new GatewayError("url", "empty url");
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(raw)) {
    const host = raw.split(/[/?#]/)[0];
    raw = (isPrivateHost(host) ? "http://" : "https://") + raw;
  }
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    throw new GatewayError("url", `invalid url: ${text.trim()}`);
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new GatewayError("url", `invalid url: ${text.trim()}`);
  if (url.username || url.password) throw new GatewayError("url", "The address must not contain a user name or password.");
  let path = url.pathname.replace(/\/+$/, "");
  for (let changed = true; changed; ) {
    changed = false;
    for (const tail of API_TAILS) {
      if (tail.test(path)) {
        path = path.replace(tail, "");
        changed = true;
      }
    }
  }
  const origin = url.origin;
  const beta = /\/v1beta(\/.*)?$/.exec(path);
  if (beta && !/\/v1beta\/openai$/.test(path)) {
    const root = origin + path.slice(0, beta.index);
    return { origin, root, openai: root + "/v1", geminiNative: true };
  }
  for (const v of VERSIONED) {
    const m = v.exec(path);
    if (m) return { origin, root: origin + path.slice(0, m.index), openai: origin + path, geminiNative: false };
  }
  return { origin, root: origin + path, openai: origin + path + "/v1", geminiNative: false };
}

// ---- vendors --------------------------------------------------------------------------------

interface Vendor {
  kind: GatewayKind;
  name: string;
  match: (host: string, port: string) => boolean;
  endpoints: (origin: string) => Detection["endpoints"];
  auth?: Detection["auth"];
}

const hostIs = (...hosts: string[]) => (host: string) => hosts.includes(host);
const v1 = (o: string) => ({ openai: o + "/v1" });

const VENDORS: Vendor[] = [
  { kind: "openai", name: "OpenAI", match: hostIs("api.openai.com"), endpoints: v1 },
  { kind: "anthropic", name: "Anthropic", match: hostIs("api.anthropic.com"), endpoints: (o) => ({ openai: o + "/v1", claude: o + "/v1" }), auth: { claude: "x-api-key" } },
  { kind: "gemini", name: "Google Gemini", match: hostIs("generativelanguage.googleapis.com"), endpoints: (o) => ({ openai: o + "/v1beta/openai", gemini: o }), auth: { gemini: "x-goog-api-key" } },
  { kind: "openrouter", name: "OpenRouter", match: hostIs("openrouter.ai"), endpoints: (o) => ({ openai: o + "/api/v1" }) },
  { kind: "deepseek", name: "DeepSeek", match: hostIs("api.deepseek.com"), endpoints: v1 },
  { kind: "moonshot", name: "Kimi", match: hostIs("api.moonshot.cn", "api.moonshot.ai"), endpoints: v1 },
  { kind: "siliconflow", name: "SiliconFlow", match: hostIs("api.siliconflow.cn", "api.siliconflow.com"), endpoints: v1 },
  { kind: "xai", name: "xAI", match: hostIs("api.x.ai"), endpoints: v1 },
  { kind: "zhipu", name: "Zhipu", match: hostIs("open.bigmodel.cn", "api.z.ai"), endpoints: (o) => ({ openai: o + "/api/paas/v4" }) },
  { kind: "dashscope", name: "DashScope", match: (h) => /^dashscope[\w-]*\.aliyuncs\.com$/.test(h), endpoints: (o) => ({ openai: o + "/compatible-mode/v1" }) },
  { kind: "volcengine", name: "Volcengine Ark", match: (h) => /^ark\.[\w-]+\.volces\.com$/.test(h), endpoints: (o) => ({ openai: o + "/api/v3" }) },
  { kind: "ollama", name: "Ollama", match: (_h, port) => port === "11434", endpoints: v1 },
];

export function knownVendor(baseUrl: string): Vendor | undefined {
  try {
    const u = new URL(normaliseBase(baseUrl).origin);
    return VENDORS.find((v) => v.match(u.hostname.toLowerCase(), u.port));
  } catch {
    return undefined;
  }
}

const GENERIC_PANEL_NAMES = new Set(["new api", "one api", "shell api", "done hub", "veloera", "voapi", "newapi", "oneapi", "shellapi", "donehub"]);
const NEWAPI_KEYS = ["self_use_mode_enabled", "demo_site_enabled", "default_use_auto_group", "usd_exchange_rate", "quota_display_type", "HeaderNavModules", "api_info_enabled", "uptime_kuma_enabled", "setup"];

// ---- requests through the relay -------------------------------------------------------------

export interface GatewayNet {
  fetch: FetchFn;
}

export interface RequestOptions {
  auth?: AuthStyle;
  method?: string;
  body?: unknown;
  headers?: Record<string, string>;
  timeoutMs?: number;
  signal?: AbortSignal;
}

export async function gatewayRequest(net: GatewayNet, id: string, url: string, o: RequestOptions = {}): Promise<Response> {
  const ctl = new AbortController();
  const limitMs = o.timeoutMs ?? LIST_MS;
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    ctl.abort();
  }, limitMs);
  const onAbort = () => ctl.abort();
  o.signal?.addEventListener("abort", onAbort, { once: true });
  try {
    return await answerWithin(net, id, url, o, ctl.signal);
  } catch (err) {
    // Our own limit, not the caller's stop: say so rather than the bare abort.
    if (timedOut && !o.signal?.aborted) throw new GatewayError("timeout", t("settings:gateways.errors.timeout", { seconds: Math.ceil(limitMs / 1000) }));
    throw err;
  } finally {
    clearTimeout(timer);
    o.signal?.removeEventListener("abort", onAbort);
    // Releases a body left unread.
    ctl.abort();
  }
}

// One request and its whole (bounded) body, under the given signal.
async function answerWithin(net: GatewayNet, id: string, url: string, o: RequestOptions, signal: AbortSignal): Promise<Response> {
  const headers: Record<string, string> = { ...(o.headers ?? {}), "x-va-gateway": id, "x-va-gateway-auth": o.auth ?? "bearer" };
  if (o.body !== undefined) headers["content-type"] = "application/json";
  const res = await net.fetch(url, { method: o.method ?? (o.body !== undefined ? "POST" : "GET"), headers, body: o.body === undefined ? undefined : JSON.stringify(o.body), signal });
  // The body is read under the same time limit, and only up to a bound.
  const text = await readCapped(res, MAX_BODY_BYTES);
  const bodyless = [101, 103, 204, 205, 304].includes(res.status);
  return new Response(bodyless ? null : text, { status: res.status, statusText: res.statusText, headers: res.headers });
}

async function readCapped(res: Response, limit: number): Promise<string> {
  if (!res.body) return "";
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > limit) throw new GatewayError("http", `the answer is larger than ${limit} bytes`);
      parts.push(value);
    }
  } finally {
    reader.releaseLock();
  }
  const all = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    all.set(p, at);
    at += p.byteLength;
  }
  return new TextDecoder().decode(all);
}

export class GatewayAuthError extends Error {
  constructor(readonly status: number, readonly detail: string) {
    super(detail || `HTTP ${status}`);
    this.name = "GatewayAuthError";
  }
}

// The forms a credential takes when an upstream quotes a request back: an authorization
// scheme and its token, a key header or field and its value, a key in a query string.
const CREDENTIAL_FORMS: Array<[RegExp, string]> = [
  [/\b(Bearer|Basic)\s+[^\s"',;)]+/gi, "$1 …"],
  [/\b(x-api-key|x-goog-api-key|api[-_]?key|access[-_]token)(["']?\s*[:=]\s*["']?|\s*["'])[^\s"',;&)]+/gi, "$1$2…"],
  [/([?&](?:key|api_key)=)[^&\s"')]+/gi, "$1…"],
];

// A gateway's error text as it may be shown: the key (when the caller knows it) and every
// quoted credential replaced by "…". The native relay masks the route's own key already.
export function scrubCredentials(text: string, key?: string): string {
  let out = key && key.length >= 4 ? text.split(key).join("…") : text;
  for (const [form, replacement] of CREDENTIAL_FORMS) out = out.replace(form, replacement);
  return out;
}

export function errorMessageOf(text: string): string {
  let msg = "";
  try {
    const j = JSON.parse(text);
    const pick = (v: unknown): string => {
      if (typeof v === "string") return v;
      if (v && typeof v === "object") {
        const o = v as Record<string, unknown>;
        return pick(o.message ?? o.msg ?? o.detail ?? "");
      }
      return "";
    };
    msg = pick(j?.error) || pick(j?.message) || pick(j?.msg) || pick(j?.detail);
  } catch {
    msg = text;
  }
  return scrubCredentials(msg.replace(/\s+/g, " ").trim()).slice(0, MESSAGE_CHARS);
}

async function json(res: Response): Promise<any> {
  try {
    return JSON.parse(await res.text());
  } catch {
    return null;
  }
}

// ---- detection ------------------------------------------------------------------------------

export async function detectGateway(net: GatewayNet, id: string, baseUrl: string): Promise<Detection> {
  const base = normaliseBase(baseUrl);
  const u = new URL(base.origin);
  const vendor = VENDORS.find((v) => v.match(u.hostname.toLowerCase(), u.port));
  if (vendor) {
    const auth: Detection["auth"] = { openai: "bearer", ...(vendor.auth ?? {}) };
    // A local Ollama takes no key: no credential is ever sent to it.
    if (vendor.kind === "ollama") Object.assign(auth, { openai: "none", claude: "none", gemini: "none" });
    return { kind: vendor.kind, baseUrl: base.root, endpoints: vendor.endpoints(base.origin), auth, suggestedName: vendor.name };
  }
  const host = u.host;
  let data: Record<string, unknown> | null = null;
  try {
    const res = await gatewayRequest(net, id, base.root + "/api/status", { auth: "none", timeoutMs: STATUS_MS });
    const body = res.ok ? await json(res) : null;
    if (body && typeof body === "object" && body.data && typeof body.data === "object" && !Array.isArray(body.data)) data = body.data;
  } catch {
    data = null;
  }
  if (!data) {
    const endpoints: Detection["endpoints"] = { openai: base.openai };
    if (base.geminiNative) endpoints.gemini = base.root;
    return { kind: "openai-compatible", baseUrl: base.root, endpoints, auth: { openai: "bearer", claude: "bearer", gemini: "bearer" }, suggestedName: host };
  }
  const keys = Object.keys(data);
  const version = typeof data.version === "string" ? data.version : undefined;
  let kind: GatewayKind = "oneapi";
  if (keys.some((k) => /shellapi|xyhelper/i.test(k)) || (version && /^v?(2[89]|3\d)\./.test(version))) kind = "shellapi";
  else if (NEWAPI_KEYS.some((k) => k in data!)) kind = "newapi";
  const systemName = typeof data.system_name === "string" ? data.system_name : undefined;
  const qpu = typeof data.quota_per_unit === "number" && data.quota_per_unit > 0 ? data.quota_per_unit : undefined;
  const generic = !systemName || GENERIC_PANEL_NAMES.has(systemName.trim().toLowerCase());
  const out: Detection = {
    kind,
    baseUrl: base.root,
    endpoints: { openai: base.openai, claude: base.openai, gemini: base.root },
    auth: { openai: "bearer", claude: "bearer", gemini: "bearer" },
    suggestedName: generic ? host : systemName!,
  };
  if (version) out.version = version;
  if (systemName) out.systemName = systemName;
  if (qpu) out.quotaPerUnit = qpu;
  return out;
}

// ---- models ---------------------------------------------------------------------------------

export interface ListedModel {
  id: string;
  price?: PriceRecord;
}

export async function listModels(net: GatewayNet, g: { id: string; kind: string; endpoints: Detection["endpoints"]; auth?: Detection["auth"] }, timeoutMs = LIST_MS): Promise<ListedModel[]> {
  let url = g.endpoints.openai.replace(/\/+$/, "") + "/models";
  let auth: AuthStyle = g.auth?.openai ?? "bearer";
  const headers: Record<string, string> = {};
  if (g.kind === "anthropic" && g.endpoints.claude) {
    url = g.endpoints.claude.replace(/\/+$/, "") + "/models?limit=1000";
    auth = g.auth?.claude ?? "x-api-key";
    headers["anthropic-version"] = "2023-06-01";
  } else if (g.kind === "gemini" && g.endpoints.gemini) {
    url = g.endpoints.gemini.replace(/\/+$/, "") + "/v1beta/models?pageSize=1000";
    auth = g.auth?.gemini ?? "x-goog-api-key";
  }
  const res = await gatewayRequest(net, g.id, url, { auth, headers, timeoutMs });
  const text = await res.text();
  if (res.status === 401 || res.status === 403) throw new GatewayAuthError(res.status, errorMessageOf(text));
  if (!res.ok) throw new GatewayError("http", `HTTP ${res.status}: ${errorMessageOf(text)}`);
  let body: any;
  try {
    body = JSON.parse(text);
  } catch {
    throw new GatewayError("http", `HTTP ${res.status}: the model list is not JSON`);
  }
  const items: unknown[] = Array.isArray(body) ? body : Array.isArray(body?.data) ? body.data : Array.isArray(body?.models) ? body.models : [];
  const byId = new Map<string, ListedModel>();
  for (const item of items) {
    let id: string | undefined;
    if (typeof item === "string") id = item;
    else if (item && typeof item === "object") {
      const o = item as Record<string, any>;
      if (g.kind === "gemini" && Array.isArray(o.supportedGenerationMethods) && !o.supportedGenerationMethods.includes("generateContent")) continue;
      id = typeof o.id === "string" ? o.id : typeof o.name === "string" ? o.name : undefined;
      if (id && g.kind === "openrouter" && o.pricing) {
        const per = (v: unknown) => (Number.isFinite(Number(v)) ? Math.round(Number(v) * 1e6 * 1e6) / 1e6 : undefined);
        const input = per(o.pricing.prompt);
        const output = per(o.pricing.completion);
        if (input !== undefined && output !== undefined) {
          const price: PriceRecord = { billing: "token", input, output };
          const cached = per(o.pricing.input_cache_read);
          if (cached !== undefined && cached > 0) price.cached = cached;
          byId.set(id.replace(/^models\//, ""), { id: id.replace(/^models\//, ""), price });
          continue;
        }
      }
    }
    if (!id) continue;
    id = id.replace(/^models\//, "").trim();
    if (id && !byId.has(id)) byId.set(id, { id });
  }
  return [...byId.values()].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

// ---- panel prices, group and balance --------------------------------------------------------

export interface PanelPrices {
  records: Map<string, PanelPrice>;
  groupRatios: Record<string, number>;
  source?: "pricing" | "ratio_config";
  errors: string[];
}

export async function fetchPanelPrices(net: GatewayNet, id: string, root: string): Promise<PanelPrices> {
  const out: PanelPrices = { records: new Map(), groupRatios: {}, errors: [] };
  try {
    const res = await gatewayRequest(net, id, root + "/api/pricing", { auth: "none" });
    const body = await json(res);
    const list = Array.isArray(body?.data) ? body.data : null;
    if (res.ok && list && list.length) {
      for (const item of list) if (item && typeof item.model_name === "string") out.records.set(item.model_name, item);
      const ratios = body?.group_ratio ?? body?.data?.group_ratio;
      if (ratios && typeof ratios === "object") for (const [k, v] of Object.entries(ratios)) if (typeof v === "number") out.groupRatios[k] = v;
      out.source = "pricing";
      return out;
    }
    out.errors.push(`/api/pricing: ${res.ok ? "no models" : `HTTP ${res.status}`}`);
  } catch (err) {
    out.errors.push(`/api/pricing: ${(err as Error).message}`);
  }
  try {
    const res = await gatewayRequest(net, id, root + "/api/ratio_config", { auth: "none" });
    const body = await json(res);
    const cfg: RatioConfig | null = body?.data && typeof body.data === "object" ? body.data : null;
    if (!res.ok || !cfg) throw new Error(`HTTP ${res.status}`);
    for (const rec of panelRecordsFromRatios(cfg)) out.records.set(rec.model_name!, rec);
    out.source = "ratio_config";
    try {
      const groups = await json(await gatewayRequest(net, id, root + "/api/user/groups", { auth: "none" }));
      const data = groups?.data && typeof groups.data === "object" ? groups.data : {};
      for (const [k, v] of Object.entries(data as Record<string, any>)) if (typeof v?.ratio === "number") out.groupRatios[k] = v.ratio;
    } catch {
      /* no group ratios */
    }
  } catch (err) {
    out.errors.push(`/api/ratio_config: ${(err as Error).message}`);
  }
  return out;
}

export const GROUP_PROBE_MODEL = "__vek_agent_group_probe__";

export function groupFromError(message: string): string | undefined {
  const patterns = [
    /分组\s*[「『"']?([^」』"'\s]+?)[」』"']?\s*下/,
    /under group\s*[「"']?([\w.-]+)/i,
    /group\s*[「"']?([\w.-]+)[」"']?\s*(?:has no|no available|does not)/i,
  ];
  for (const p of patterns) {
    const m = p.exec(message);
    if (m) return m[1];
  }
  return undefined;
}

export async function fetchUpstreamGroup(net: GatewayNet, id: string, openaiBase: string): Promise<string | undefined> {
  try {
    const res = await gatewayRequest(net, id, openaiBase + "/chat/completions", {
      body: { model: GROUP_PROBE_MODEL, messages: [{ role: "user", content: "hi" }], max_tokens: 1 },
      timeoutMs: STATUS_MS,
    });
    return groupFromError(errorMessageOf(await res.text()));
  } catch {
    return undefined;
  }
}

const isoDay = (t: number) => new Date(t).toISOString().slice(0, 10);

export async function fetchBalance(net: GatewayNet, id: string, openaiBase: string, now = Date.now()): Promise<number | undefined> {
  try {
    const sub = await json(await gatewayRequest(net, id, openaiBase + "/dashboard/billing/subscription", { timeoutMs: STATUS_MS }));
    const limit = Number(sub?.hard_limit_usd);
    if (!Number.isFinite(limit)) return undefined;
    const start = isoDay(now - 100 * 86_400_000);
    const usage = await json(await gatewayRequest(net, id, `${openaiBase}/dashboard/billing/usage?start_date=${start}&end_date=${isoDay(now)}`, { timeoutMs: STATUS_MS }));
    const used = Number(usage?.total_usage);
    if (!Number.isFinite(used)) return undefined;
    return Math.round((limit - used / 100) * 100) / 100;
  } catch {
    return undefined;
  }
}

export function priceFromPanel(rec: PanelPrice | undefined, quotaPerUnit: number | undefined, groupRatio: number): ReturnType<typeof convertPanelPrice> {
  if (!rec) return {};
  return convertPanelPrice(rec, quotaPerUnit ?? DEFAULT_QUOTA_PER_UNIT, groupRatio);
}

// ---- recommended models ---------------------------------------------------------------------

const FAMILIES: Array<[RegExp, number, string]> = [
  [/claude.*opus|fable/, 100, "claude"], [/claude.*sonnet/, 99, "claude"], [/gpt-[56]/, 95, "gpt"], [/gemini.*pro/, 90, "gemini"],
  [/codex/, 85, "gpt"], [/deepseek/, 80, "deepseek"], [/qwen3/, 75, "qwen"], [/glm-[45]/, 72, "glm"], [/kimi/, 70, "kimi"],
  [/claude/, 65, "claude"], [/gemini/, 60, "gemini"], [/grok/, 58, "grok"], [/gpt-4/, 50, "gpt"],
];
const WEAK = /(^|[-_./:])(thinking|preview|experimental|exp|mini|nano|lite|flash|turbo|instruct|search)([-_./:]|$)/;
const NOT_CHAT = /embed|whisper|tts|dall-e|image|video|veo|moderation|rerank|audio|realtime|sora/;

function naturalCompare(a: string, b: string): number {
  return a.localeCompare(b, "en", { numeric: true });
}

export function recommendedModels(ids: readonly string[], count = 6): string[] {
  const ranked = ids
    .filter((id) => !NOT_CHAT.test(id.toLowerCase()))
    .map((id) => {
      const n = id.toLowerCase();
      const fam = FAMILIES.find(([re]) => re.test(n));
      const score = (fam?.[1] ?? 10) - (WEAK.test(n) ? 30 : 0);
      return { id, score, family: fam?.[2] ?? id };
    })
    .sort((a, b) => b.score - a.score || naturalCompare(b.id, a.id));
  const out: string[] = [];
  const perFamily = new Map<string, number>();
  for (const r of ranked) {
    if (out.length >= count) break;
    const n = perFamily.get(r.family) ?? 0;
    if (n >= 2) continue;
    perFamily.set(r.family, n + 1);
    out.push(r.id);
  }
  for (const r of ranked) {
    if (out.length >= count) break;
    if (!out.includes(r.id)) out.push(r.id);
  }
  return out;
}

// ---- upstream request log ---------------------------------------------------------------------

export interface UpstreamLogEntry {
  id: number;
  createdAt: number;
  model: string;
  quota: number;
  prompt: number;
  completion: number;
  requestId?: string;
  tier?: string;
}

const LOG_MS = 30_000;

export async function fetchUpstreamLog(net: GatewayNet, id: string, root: string): Promise<UpstreamLogEntry[]> {
  const res = await gatewayRequest(net, id, root + "/api/log/token", { timeoutMs: LOG_MS });
  const body = await json(res);
  if (!res.ok || !body || body.success === false || !Array.isArray(body.data)) {
    throw new GatewayError("log", typeof body?.message === "string" && body.message ? body.message : "log query failed");
  }
  const out: UpstreamLogEntry[] = [];
  for (const e of body.data as Array<Record<string, any>>) {
    if (!e || e.type !== 2) continue;
    let tier: string | undefined;
    try {
      const other = typeof e.other === "string" ? JSON.parse(e.other) : e.other;
      if (other && typeof other.billing_tier === "string") tier = other.billing_tier;
      else if (other && typeof other.tier === "string") tier = other.tier;
    } catch {
      tier = undefined;
    }
    out.push({
      id: Number(e.id) || 0,
      createdAt: Number(e.created_at) || 0,
      model: String(e.model_name ?? ""),
      quota: Number(e.quota) || 0,
      prompt: Number(e.prompt_tokens) || 0,
      completion: Number(e.completion_tokens) || 0,
      requestId: typeof e.request_id === "string" && e.request_id ? e.request_id : undefined,
      tier,
    });
  }
  return out;
}
