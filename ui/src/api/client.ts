// The backend client: builds each request (base, query, language header, JSON or form body),
// sends it through the platform adapter, unwraps the {code, msg, data, sn} envelope and turns
// a non-zero code into ApiError. No call is retried here.
import { currentLanguage, t } from "../i18n";
import { platform } from "../platform/adapter";
import { currentApiEnv } from "./envs";
import { ApiError, apiErrorMessage } from "./errors";
import type { FetchFn } from "../platform/types";

export type Query = Record<string, string | number | boolean | undefined | null>;

export interface RequestOptions {
  method?: string;
  query?: Query;
  headers?: Record<string, string>;
  json?: unknown;
  formData?: FormData;
  signal?: AbortSignal;
}

export interface Envelope<T = unknown> {
  code: number;
  msg: string;
  data: T;
  sn?: string;
}

export interface Transport {
  fetch: FetchFn;
  // API root; null sends relative "/api" paths (a plain browser on the site itself).
  base(): string | null;
  language(): string;
}

export function buildQuery(query: Query = {}): string {
  const params = new URLSearchParams();
  for (const [k, v] of Object.entries(query)) if (v !== undefined) params.append(k, String(v));
  const text = params.toString();
  return text ? `?${text}` : "";
}

export function buildUrl(base: string | null, path: string, query?: Query): string {
  return (base ?? "/api") + path + buildQuery(query);
}

export function buildInit(options: RequestOptions, language: string, signal?: AbortSignal): RequestInit {
  const headers: Record<string, string> = { ...(options.headers ?? {}) };
  if (!Object.keys(headers).some((h) => h.toLowerCase() === "x-lang")) headers["X-Lang"] = language;
  let body: BodyInit | undefined;
  if (options.json !== undefined) {
    body = JSON.stringify(options.json);
    headers["Content-Type"] = "application/json";
  } else if (options.formData) {
    body = options.formData;
  }
  return { method: options.method ?? (body === undefined ? "GET" : "POST"), headers, body, signal };
}

function combine(a?: AbortSignal, b?: AbortSignal): AbortSignal | undefined {
  if (!a) return b;
  if (!b) return a;
  return AbortSignal.any([a, b]);
}

export class ApiClient {
  constructor(private transport: Transport, private signal?: AbortSignal) {}

  withSignal(signal: AbortSignal): ApiClient {
    return new ApiClient(this.transport, combine(this.signal, signal));
  }

  raw(path: string, options: RequestOptions = {}): Promise<Response> {
    const init = buildInit(options, this.transport.language(), combine(this.signal, options.signal));
    return this.transport.fetch(buildUrl(this.transport.base(), path, options.query), init);
  }

  async call<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
    const response = await this.raw(path, options);
    const text = await response.text();
    let envelope: Envelope<T>;
    try {
      envelope = JSON.parse(text);
      if (!envelope || typeof envelope !== "object" || typeof envelope.code !== "number") throw new Error("no envelope");
    } catch {
      throw new ApiError(-1, parseFailed(response.status), response.status);
    }
    if (envelope.code !== 0) {
      throw new ApiError(envelope.code, apiErrorMessage(envelope.code, envelope.msg), response.status, envelope.sn);
    }
    return envelope.data;
  }
}

function parseFailed(status: number): string {
  return t("errors:api.parseFailed", { status });
}

export function defaultTransport(): Transport {
  return {
    fetch: (input, init) => platform().http.fetch(input, init),
    base: () => (platform().kind === "native" ? currentApiEnv().base : null),
    language: () => currentLanguage(),
  };
}

let shared: ApiClient | null = null;

export function api(): ApiClient {
  if (!shared) shared = new ApiClient(defaultTransport());
  return shared;
}
