// The shapes the pipeline passes between the model's calls, the handlers and the turn.
export interface ImagePart {
  url: string;
  detail?: string;
  alt?: string;
}

export interface Source {
  url: string;
  title?: string;
  snippet?: string;
  read?: boolean;
  index?: number;
}

export interface Artifact {
  path: string;
  filename: string;
  relPath?: string;
  bytes?: number;
  kind?: string;
}

export interface Billed {
  tool: string;
  model: string;
  credits: number;
  estimated?: boolean;
}

// What every handler returns; failures are results with `ok` false, never exceptions.
export interface ToolResult {
  ok: boolean;
  content: string;
  error?: string;
  meta?: Record<string, unknown>;
  images?: ImagePart[];
  sources?: Source[];
  artifact?: Artifact;
  billed?: Billed;
}

// One call as the model sent it; `arguments` is JSON text, or an object from some transports.
export interface ModelToolCall {
  id: string;
  type?: "function";
  function: { name: string; arguments?: unknown };
}

export interface CallItem {
  call: ModelToolCall;
  name: string;
  args: Record<string, unknown>;
  argsError?: string;
}

export interface Batch {
  parallel: boolean;
  items: CallItem[];
}

export interface ToolMessage {
  role: "tool";
  tool_call_id: string;
  content: string;
  images?: ImagePart[];
}

// Changes to a tool call's record on the turn draft.
export interface ToolRecordPatch {
  queued?: boolean;
  startedAt?: number;
  status?: "running" | "done" | "error";
  error?: string;
  durationMs?: number;
  resultText?: string;
  resultTruncated?: boolean;
  sources?: Source[];
  meta?: Record<string, unknown>;
}

export function failure(content: string, error: string, meta?: Record<string, unknown>): ToolResult {
  return meta ? { ok: false, content, error, meta } : { ok: false, content, error };
}
