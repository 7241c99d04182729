// Reading a reply body: bytes decoded as UTF-8 (a character split across chunks is joined),
// fed to a standard server-sent-events parser, each event handed to the wire style's parser,
// which may end the stream early. Bodies and events are bounded in memory; a silent stream
// is ended by the idle limit.
import { createParser, type EventSourceMessage } from "eventsource-parser";
import { TransportError, looksLikeHtml } from "./errors";

export const MAX_EVENT_BYTES = 16 * 1024 * 1024;
export const MAX_BODY_CHARS = 64 * 1024 * 1024;
export const MAX_ERROR_BODY_CHARS = 1024 * 1024;
export const MAX_STREAM_BYTES = 256 * 1024 * 1024;

export type EventSink = (data: string, event: string | undefined) => "end" | void;

export interface ReadHooks {
  // Milliseconds a read may wait for the next chunk; 0 or less waits for ever.
  idleMs: number;
  idleError: () => TransportError;
  // Called with the first decoded text of the body.
  onFirstText?: (text: string) => void;
  // Bytes a body may carry before it is refused (MAX_STREAM_BYTES when not given).
  maxBytes?: number;
}

export class HtmlBodyError extends Error {
  constructor() {
    super("the body is an HTML page");
    this.name = "HtmlBodyError";
  }
}

// One read of the reader, failing with the idle error after `idleMs` without data.
async function readWithIdle(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  hooks: ReadHooks,
): Promise<ReadableStreamReadResult<Uint8Array>> {
  if (hooks.idleMs <= 0) return reader.read();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const idle = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(hooks.idleError()), hooks.idleMs);
  });
  try {
    return await Promise.race([reader.read(), idle]);
  } finally {
    clearTimeout(timer);
  }
}

// Decoded text pieces of a body, in order; the reader is released (and cancelled when the
// consumer stops early) on every way out.
export async function* bodyText(body: ReadableStream<Uint8Array>, hooks: ReadHooks): AsyncGenerator<string> {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  const limit = hooks.maxBytes ?? MAX_STREAM_BYTES;
  let size = 0;
  let finished = false;
  try {
    for (;;) {
      const { done, value } = await readWithIdle(reader, hooks);
      if (done) break;
      size += value.byteLength;
      if (size > limit) throw new TransportError("parse", `the answer is larger than ${limit} bytes (answer_too_large)`);
      const text = decoder.decode(value, { stream: true });
      if (text) yield text;
    }
    finished = true;
    const rest = decoder.decode();
    if (rest) yield rest;
  } finally {
    if (!finished) reader.cancel().catch(() => {});
    reader.releaseLock();
  }
}

// Feeds the body's events to the sink until the body or the sink ends.
export async function readEvents(body: ReadableStream<Uint8Array>, sink: EventSink, hooks: ReadHooks): Promise<void> {
  let ended = false;
  let overflow = false;
  const parser = createParser({
    maxBufferSize: MAX_EVENT_BYTES,
    onEvent(message: EventSourceMessage) {
      if (!ended && sink(message.data, message.event) === "end") ended = true;
    },
    onError(err) {
      if (err.type === "max-buffer-size-exceeded") overflow = true;
    },
  });
  let first = true;
  for await (const text of bodyText(body, hooks)) {
    if (first) {
      first = false;
      hooks.onFirstText?.(text);
    }
    parser.feed(text);
    if (overflow) throw new TransportError("stream", `event larger than ${MAX_EVENT_BYTES} bytes (stream_read_error)`);
    if (ended) return;
  }
}

// The whole body as text, at most `limit` characters (the rest is dropped unread).
export async function readText(body: ReadableStream<Uint8Array> | null, hooks: ReadHooks, limit = MAX_BODY_CHARS): Promise<string> {
  if (!body) return "";
  const parts: string[] = [];
  let size = 0;
  for await (const text of bodyText(body, hooks)) {
    if (parts.length === 0) hooks.onFirstText?.(text);
    parts.push(text.slice(0, limit - size));
    size += text.length;
    if (size >= limit) break;
  }
  return parts.join("");
}

// Event text in a body that should have been JSON: "data:", "event:" or ": " at its start.
export function looksLikeEvents(text: string): boolean {
  const start = text.trimStart();
  return start.startsWith("data:") || start.startsWith("event:") || start.startsWith(": ");
}

export function feedEventText(text: string, sink: EventSink): void {
  let ended = false;
  const parser = createParser({
    onEvent(message) {
      if (!ended && sink(message.data, message.event) === "end") ended = true;
    },
  });
  parser.feed(text.endsWith("\n\n") ? text : text + "\n\n");
}

export function rejectHtml(text: string): void {
  if (looksLikeHtml(text)) throw new HtmlBodyError();
}
