// The shapes the chat store shares with the screens, the turn engine and the conversation
// service. The service and the engine are taken as small interfaces so the store runs on
// whichever implementation the application (or a test) installs.

export type ChatStatus = "pending" | "streaming" | "done" | "error";

export interface ChatError {
  code: number;
  message: string;
  traceId?: string;
  statusCode?: number;
  model?: string;
  responseTime?: number;
}

export interface ToolRecord {
  id?: string;
  name: string;
  status: string;
  args?: unknown;
  meta?: Record<string, unknown>;
  resultText?: string;
  omitted?: string[];
  [extra: string]: unknown;
}

export interface ChatArtifact {
  path: string;
  filename?: string;
  bytes?: number;
  kind?: string;
}

export interface ChatProcess {
  agentTools?: ToolRecord[];
  turnEvents?: unknown[];
  artifacts?: ChatArtifact[];
  modelRuns?: unknown[];
  thinkTimes?: unknown[];
  agentStatus?: string;
  [extra: string]: unknown;
}

// One message on screen; `key` is the stored id and `timestamp` the stored creation time.
export interface ChatMessage {
  key: string;
  role: "user" | "assistant";
  content: string;
  status: ChatStatus;
  model?: string;
  timestamp: number;
  process?: ChatProcess;
  usage?: unknown;
  error?: ChatError;
  format?: string;
  stopped?: boolean;
  interrupted?: boolean;
  sequence?: number;
  sources?: unknown[];
  transcript?: unknown[];
}

export interface StoredChatMessage {
  id: string;
  role: "user" | "assistant";
  content: unknown;
  status: string;
  model?: string;
  process?: unknown;
  usage?: unknown;
  error?: unknown;
  sequence: number;
  stopped?: boolean;
  interrupted?: boolean;
  createdAt: number;
  format?: string;
  sources?: unknown[];
}

export interface ConversationWindow {
  tailMessages: number;
  beforeSequence?: number;
}

export interface LoadedConversation {
  messages: StoredChatMessage[];
  window?: { olderCount: number; firstSequence?: number };
}

export interface ModelBinding {
  model: string;
  groupCode: string;
  effort?: string;
}

export interface StartRunInput {
  sessionId: string;
  title: string;
  agentSnapshot?: unknown;
  model: string;
  modelBinding?: ModelBinding;
  localRuntime?: boolean;
  workspaceId?: string;
  userMessage: ChatMessage;
  assistantMessage: ChatMessage;
  sequenceStart: number;
  runId: string;
}

export interface CheckpointInput {
  sessionId: string;
  runId: string;
  assistantMessage: ChatMessage;
  sequence: number;
  runStatus: "running" | "failed" | "done" | "stopped";
  route?: "local" | "server";
  startedAt: number;
  completedAt?: number;
}

// The part of the conversation service the chat store calls; writes are ordered by it.
export interface ChatConversationService {
  load(id: string, window: ConversationWindow): Promise<LoadedConversation | null>;
  loadToolDetail(id: string, messageKey: string, toolId: string): Promise<unknown>;
  startRun(input: StartRunInput): Promise<void>;
  scheduleCheckpoint(input: CheckpointInput): void;
  finishRun(input: CheckpointInput): Promise<unknown>;
  putMessage(id: string, message: ChatMessage, sequence: number): Promise<void>;
  putTranscript(id: string, messageId: string, messages: unknown[]): Promise<void>;
  getTranscripts(id: string, messageIds: string[]): Promise<Map<string, unknown[]>>;
  pruneTranscripts(id: string, sequence: number): Promise<void>;
  removeMessages(id: string, keys: string[], options?: { followedByRun?: boolean }): Promise<void>;
  clearAll(): Promise<void>;
}

export interface TurnContext {
  model: string;
  groupCode?: string;
  effort?: string;
  historyRounds?: number;
  compaction?: boolean;
  automatic?: boolean;
  unattended?: boolean;
  agentSnapshot?: unknown;
  hasImage?: boolean;
}

export interface SendRequest {
  question?: string;
  images?: unknown[];
  rawContent?: unknown;
  replaceKeys?: string[];
  title?: string;
}

// One message of earlier turns as the model gets it.
export interface HistoryMessage {
  role: "user" | "assistant";
  content: string;
  sequence?: number;
  transcript?: unknown[];
  // The summary of a compaction boundary: the model reads it in place of what came before.
  compactSummary?: string;
}

export interface ShortContextItem {
  role: "user" | "assistant";
  text: string;
}

export interface TurnUpdate {
  message: ChatMessage;
  streaming: boolean;
  userMessage?: ChatMessage;
  route?: "local" | "server";
}

export interface TurnRequest {
  conversationId: string;
  runId: string;
  request: SendRequest;
  context: TurnContext;
  userMessage: ChatMessage;
  assistantMessage: ChatMessage;
  history: HistoryMessage[];
  shortContext: ShortContextItem[];
  workspaceId?: string;
  signal: AbortSignal;
  update(u: TurnUpdate): void;
}

export interface TurnOutcome {
  transcript?: unknown[];
  // The sequence of the first message the model was sent; older transcripts are pruned.
  firstSentSequence?: number;
  // An automatic compaction that found nothing to do: its pair is removed again.
  skippedCompaction?: boolean;
}

// The turn loop as the chat store drives it.
// Continuing an interrupted run from its checkpoint: the mode, and a result for the call it
// was waiting on (an answered question).
export interface ContinueRequest {
  mode?: "continue" | "wrapUp" | "compact";
  toolResult?: { toolId: string; content: string; meta?: Record<string, unknown> };
}

export interface TurnEngine {
  run(request: TurnRequest): Promise<TurnOutcome>;
  // Continues the last interrupted run of a conversation; false when there is none to continue.
  continueRun?(conversationId: string, request: ContinueRequest & { signal: AbortSignal; update: (u: TurnUpdate) => void }): Promise<boolean>;
  // Whether turns run in the local runtime, so that a new run is stored with that route.
  hasLocalRuntime?(): boolean;
  interject?(conversationId: string, text: string): boolean;
  // The next message the turn left for after it (an unused note), as the text to send.
  releaseQueued?(conversationId: string): string | null;
  switchModel?(conversationId: string, model: ModelBinding): boolean;
}

export type InboxKind = "turn.done" | "turn.error" | "credits.exhausted";

export interface TurnEndReport {
  outcome: "done" | "failed" | "stopped";
  durationMs: number;
  route: "local" | "server";
  model: string;
  unattended: boolean;
  hasImage: boolean;
}

// The outcome of a rewind's files, as the user reads it.
export interface RewindReport {
  tone: "ok" | "warn";
  text: string;
  warnings: string[];
}

// What the chat store tells the rest of the application; every member may be absent.
export interface ChatSurroundings {
  bindWorkspace?(conversationId: string): Promise<string | undefined>;
  // Puts back the files the removed turns changed; answers what to tell the user.
  revertFiles?(conversationId: string, assistantKeys: string[], removedCount: number): Promise<RewindReport | void>;
  inbox?(kind: InboxKind, conversationId: string, report: TurnEndReport): void;
  telemetry?(name: string, props: Record<string, unknown>): void;
  refreshAccount?(): void;
  now?(): number;
}
