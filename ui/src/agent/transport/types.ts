// The shapes of one model call: the request the agent hands over, the deltas it hears while
// the reply streams, and the normalised reply, in the same form for every wire style.

export type WireStyle = "openai" | "responses" | "claude" | "gemini";
export const WIRE_STYLES: readonly WireStyle[] = ["openai", "responses", "claude", "gemini"];

export type EffortLevel = "none" | "low" | "medium" | "high" | "xhigh" | "max";
export type ThinkingShape = "enabled" | "adaptive";
export type MaxTokensParam = "max_tokens" | "max_completion_tokens" | "none";
export type CacheTtl = "5m" | "1h";

// An image of a message: a data URL or a URL, with the label shown when it cannot be sent.
export interface ModelImage {
  url: string;
  label?: string;
  detail?: string;
}

export interface ModelToolCall {
  id: string;
  type?: "function";
  function: { name: string; arguments: string };
  // Gemini's own signature of the call, sent back with it on the next request.
  thoughtSignature?: string;
}

export interface ModelMessage {
  role: "system" | "user" | "assistant" | "tool";
  content: string | null;
  images?: ModelImage[];
  tool_calls?: ModelToolCall[];
  tool_call_id?: string;
  // The tool's name, for styles that answer a call by name (Gemini).
  name?: string;
}

// A function the model may call: name, description and its parameters as JSON schema.
export interface ToolSchema {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
}

export type Delta =
  | { text: string }
  | { reasoning: string }
  | { tool: { index: number; id: string; name: string; argsSoFar: string } };

export interface Usage {
  prompt_tokens: number;
  completion_tokens: number;
  total_tokens: number;
  credits?: number;
  cache_read_input_tokens?: number;
  cache_creation_input_tokens?: number;
  cache_creation_5m_input_tokens?: number;
  cache_creation_1h_input_tokens?: number;
  cache_creation_12h_input_tokens?: number;
  image_input_tokens?: number;
  upstream_cost_usd?: number;
  estimated?: boolean;
  cost_usd?: number;
  billing_tier?: string;
  upstream_request_id?: string;
}

export interface ModelReply {
  content: string | null;
  tool_calls: ModelToolCall[];
  finish_reason: string;
  reasoning?: string;
  usage?: Usage;
  transportUsed: WireStyle;
  transportFallback?: string;
}

export interface ModelRequest {
  apiKey: string;
  model: string;
  messages: ModelMessage[];
  tools?: ToolSchema[];
  temperature?: number;
  maxTokens?: number;
  maxOutputCeiling?: number;
  maxTokensParam?: MaxTokensParam;
  signal?: AbortSignal;
  transport?: WireStyle;
  systemStaticLength?: number;
  thinkingEffort?: EffortLevel;
  thinkingShape?: ThinkingShape;
  visionSupported?: boolean;
  onDelta?: (delta: Delta) => void;
  onFirstChunk?: () => void;
  onResponse?: (response: Response) => void;
  firstChunkTimeoutMs?: number;
  claudeCacheTtl?: CacheTtl;
  // Known sizes for fitting the output limit into the context window.
  contextWindow?: number;
  inputTokens?: number;
}
