// What every wire style offers the call: its URL, body and headers for one attempt, a parser
// of its streamed events (or of a whole JSON body), and its failure texts.
import { TransportError } from "../errors";
import type { KeyDescriptor } from "../keys";
import type { CacheTtl, Delta, EffortLevel, MaxTokensParam, ModelReply, ModelRequest, ThinkingShape, WireStyle } from "../types";

// The settings of one attempt, after the repairs so far.
export interface AttemptParams {
  req: ModelRequest;
  key: KeyDescriptor;
  stream: boolean;
  maxTokens?: number;
  maxTokensParam: MaxTokensParam;
  effort?: EffortLevel;
  temperature?: number;
  // Chat completions: ask for usage in the stream.
  includeUsage: boolean;
  cacheKey?: string;
  claudeCacheTtl: CacheTtl;
  shape: ThinkingShape;
  // Gemini: 0 full thinking config, 1 without the level, 2 without thoughts.
  geminiThinkingDrop: number;
  geminiSignature: string;
}

export interface StyleParser {
  // "end" when the style's end marker arrived.
  onEvent(data: string, event: string | undefined): "end" | void;
  // The reply, or a failure when the stream ended without a result.
  finish(): Omit<ModelReply, "transportUsed">;
}

export interface StyleDef {
  style: WireStyle;
  url(p: AttemptParams): string;
  body(p: AttemptParams): unknown;
  headers(p: AttemptParams): Record<string, string>;
  parser(emit: (d: Delta) => void): StyleParser;
  // A whole JSON body; styles without their own form parse their events' JSON.
  parseJson?(json: unknown): Omit<ModelReply, "transportUsed">;
  httpFailed(status: number, detail: string): string;
  sendFailed(url: string, detail: string): string;
  invalidJson(): string;
}

export const TRUNCATED_TEXT = "The upstream stream ended before producing a result (no text, tool call, or finish marker)";
export const CUT_TEXT = "The upstream stream ended before its end marker (stream_read_error): the reply was cut off";

// A stream that closed before its style's end marker is a broken reply, never an answer: what
// arrived may stop mid-sentence, and a tool call's arguments may be incomplete or missing.
export function cutStream(output: boolean): TransportError {
  return new TransportError("stream", output ? CUT_TEXT : TRUNCATED_TEXT);
}
