// Failures of a model call, by kind, so that the repairs, the fallback and the retry rules
// read what happened instead of parsing texts: a send failure, an HTTP answer, a broken or
// silent stream, a body that is not what the style speaks, or a reason to fall back.

export type TransportErrorKind = "send" | "http" | "stream" | "parse" | "fallback";

export class TransportError extends Error {
  readonly kind: TransportErrorKind;
  readonly status?: number;
  // The backend's negative business code, when the body had one.
  readonly code?: number;
  // The body's error text (HTML entities undone), read by the repairs.
  readonly detail: string;
  // Deltas reached the caller before this failure: repairs may no longer repeat the call.
  streamed = false;

  constructor(kind: TransportErrorKind, message: string, opts: { status?: number; code?: number; detail?: string } = {}) {
    super(message);
    this.name = "TransportError";
    this.kind = kind;
    if (opts.status !== undefined) this.status = opts.status;
    if (opts.code !== undefined) this.code = opts.code;
    this.detail = opts.detail ?? message;
  }
}

export function isAbortError(err: unknown): boolean {
  return (err instanceof Error || err instanceof DOMException) && (err as Error).name === "AbortError";
}

export function abortError(): DOMException {
  return new DOMException("Aborted", "AbortError");
}

const STREAM_WORDS = [
  "stream_read_error", "stream_idle_timeout", "first_chunk_timeout", "stream error", "stream failed", "econnreset",
  "socket hang up", "network error", "流读取错误", "流式响应中断", "网络错误", "连接被重置",
];
const LOAD_WORDS = [
  "concurrency limit", "rate limit", "too many requests", "overloaded", "please retry", "retry later",
  "temporarily unavailable", "service unavailable", "capacity", "并发", "限流", "请求过多", "过载", "请稍后重试",
  "稍后再试", "暂时不可用", "服务不可用",
];
const NOT_SENT_WORDS = ["request could not be sent", "请求无法发送"];

// Whether another attempt may help: send and stream failures, and load or server errors.
export function isRetryable(err: unknown): boolean {
  if (err instanceof TransportError) {
    if (err.kind === "fallback") return false;
    if (err.kind === "send" || err.kind === "stream") return true;
  }
  const message = err instanceof Error ? err.message.toLowerCase() : typeof err === "string" ? err.toLowerCase() : "";
  if (NOT_SENT_WORDS.some((w) => message.includes(w))) return true;
  const status = err instanceof TransportError ? err.status : undefined;
  if (status === undefined) {
    return STREAM_WORDS.some((w) => message.includes(w)) || LOAD_WORDS.some((w) => message.includes(w));
  }
  return status === 429 || (status >= 500 && status <= 599);
}

const ENTITIES: Record<string, string> = { "&lt;": "<", "&gt;": ">", "&amp;": "&" };

export function unescapeHtml(text: string): string {
  return text.replace(/&(lt|gt|amp);/g, (m) => ENTITIES[m]);
}

// The detail of an HTTP failure: the body's error.message, else its start on one line.
export function errorDetail(body: string): { detail: string; code?: number } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    parsed = undefined;
  }
  const obj = parsed && typeof parsed === "object" ? (parsed as Record<string, unknown>) : undefined;
  const code = typeof obj?.code === "number" && obj.code < 0 ? obj.code : undefined;
  const err = obj?.error;
  const message = err && typeof err === "object" ? (err as Record<string, unknown>).message : typeof err === "string" ? err : undefined;
  if (typeof message === "string" && message.trim()) return { detail: message, code };
  if (typeof obj?.msg === "string" && obj.msg.trim()) return { detail: obj.msg, code };
  const flat = body.replace(/\s+/g, " ").trim().slice(0, 200);
  return { detail: flat || "no response body", code };
}

const HTML_START = /^\s*(<!doctype\s+html|<html[\s>])/i;

export function looksLikeHtml(text: string): boolean {
  return HTML_START.test(text);
}
