// The shapes of one agent turn: what the caller passes, the draft the screens render and the
// repository stores, its tool records and turn events, and the checkpoint a later run resumes.
import type { Artifact, Source, ToolHandler } from "../pipeline";
import type { DispatchHooks } from "../pipeline/hooks";
import type { WorkspaceSecurity } from "../workspaces/types";
import type { EffortLevel, ModelMessage, TransportEnv, Usage, WireStyle } from "../transport";
import type { CapRecord } from "../transport/caps";

export type DraftStatus = "pending" | "streaming" | "done" | "error";
export type AgentStatus = "running" | "done" | "failed";

export interface DraftError {
  code: number;
  message: string;
  traceId: string;
  statusCode: number;
  model: string;
  responseTime: number;
}

export interface ToolCallRecord {
  step: number;
  id: string;
  name: string;
  args: Record<string, unknown>;
  status: AgentStatus;
  queued?: boolean;
  startedAt?: number;
  ms?: number;
  error?: string;
  sources?: Source[];
  count?: number;
  resultText?: string;
  resultTruncated?: boolean;
  meta?: Record<string, unknown>;
}

export interface PendingTool {
  index: number;
  id: string;
  name: string;
  argsText: string;
}

export interface TurnEvent {
  id: string;
  kind: "note" | "subagent_report" | "model_switch" | "compaction";
  at: number;
  step: number;
  [field: string]: unknown;
}

export interface ModelSegment {
  model: string;
  groupCode: string;
  effort?: string;
  fromStep: number;
}

// The checkpoint of a run (`process.resume`).
export interface Checkpoint {
  v: 1;
  tail: ModelMessage[];
  partialReasoning?: string;
  // Where in the stored content the reply that was streaming began: its text and reasoning
  // are read back from the content instead of being stored twice.
  partialFrom?: number;
  step: number;
  modelCalls: number;
  shellRepairBudget: number;
  budgetUsed: number;
  sources: Source[];
  queries: string[];
  artifacts: Artifact[];
  todos: unknown[];
  historySummary?: string;
  fold?: { ledger: unknown[]; rawOffset: number; digestCount: number; foldedCalls: number };
}

export interface AgentProcess {
  mode: "agent";
  agentStatus: AgentStatus;
  agentChannel: "local" | "server";
  agentStep: number;
  agentMaxSteps: number;
  agentTools: ToolCallRecord[];
  pendingTools: PendingTool[];
  searchStatus: "searching" | "done" | "skipped" | "failed";
  query: string;
  sources: Source[];
  queries: string[];
  roundNote: string;
  turnEvents: TurnEvent[];
  modelRuns: ModelSegment[];
  artifacts: Artifact[];
  finishReason?: string;
  stepLimitReached?: boolean;
  budgetNote?: string;
  loopNote?: string;
  waitingBackground?: number;
  errorMsg?: string;
  needWorkspace?: boolean;
  resume?: Checkpoint;
  extractMethod?: "agent";
  extractStatus?: "done";
}

export interface UsageRecord {
  call: number;
  prompt_tokens?: number;
  completion_tokens?: number;
  total_tokens?: number;
  credits?: number;
  cache_read_input_tokens?: number;
  cache_creation_input_tokens?: number;
  transport?: WireStyle;
  model: string;
  group_code?: string;
  effort?: string;
  estimated?: boolean;
  cost_usd?: number;
  billing_tier?: string;
  upstream_request_id?: string;
  tool?: string;
}

export interface TurnUsage {
  prompt_tokens?: number;
  completion_tokens?: number;
  total_tokens?: number;
  credits?: number;
  cost_usd?: number;
  usage_source: "local";
  calls: UsageRecord[];
}

export interface TurnDraft {
  content: string;
  status: DraftStatus;
  error?: DraftError;
  usage?: TurnUsage;
  process: AgentProcess;
}

export interface RunParams {
  system_prompt?: string;
  temperature?: number;
  max_tokens?: number;
  reasoning?: { effort?: EffortLevel };
  request_format?: WireStyle;
}

// A stored message of the conversation as the loop gets it.
export interface HistoryEntry {
  role: "user" | "assistant";
  content: string;
  transcript?: unknown[];
  // A compaction boundary's summary, read in place of the history before it.
  compactSummary?: string;
}

export type ResumeMode = "continue" | "wrapUp" | "compact";

export interface RunOptions {
  question: string;
  images?: string[];
  history?: HistoryEntry[];
  sessionId: string;
  messageKey: string;
  model?: string;
  groupCode?: string;
  cap?: CapRecord;
  params?: RunParams;
  webEnabled?: boolean;
  toolsOff?: boolean;
  // The optional tool groups the turn's agent carries; absent when it carries all of them.
  toolGroups?: readonly string[];
  visualLevel?: "off" | "basic" | "detailed";
  hooksOff?: boolean;
  resume?: { draft?: TurnDraft; state?: Checkpoint; mode: ResumeMode };
  toolConcurrency?: number;
  subagentConcurrency?: number;
  subagentDepth?: number;
  subagentMaxSteps?: number;
  // A subagent's budget, asked at the start of each step: a message for the model, and whether
  // the run must now write its report without running more tools.
  stepGuard?: (facts: { step: number; maxSteps: number; toolCalls: number; loop?: { tool: string; repeats: number } }) => StepGuardNote | undefined;
  // A subagent's limits (steps, tool calls, wall time, checkpoints, report size).
  subagentBudget?: Partial<import("../subagents/texts").SubagentBudget>;
  // Extra instructions for a summary of this run's context.
  compactInstructions?: string;
  unattended?: boolean;
  signal?: AbortSignal;
  onUpdate: (draft: TurnDraft) => void;
  onNeedWorkspace?: () => void;
  onUserContent?: (content: string) => void;
}

export interface StepGuardNote {
  message: string;
  final: boolean;
  note?: string;
}

export interface RunResult {
  ok: boolean;
  draft: TurnDraft;
  artifacts: Artifact[];
  transcript?: ModelMessage[];
  needWorkspace?: boolean;
}

export interface LoopWorkspace {
  id: string;
  name: string;
  root: string;
  roots: string[];
  // Its sandbox and approval settings, the defaults laid under its own.
  security?: WorkspaceSecurity;
}

export interface TurnPreparationInput {
  // The tools offered after the run's switches.
  tools: readonly string[];
  // The agent's own prompt; may be empty.
  agentPrompt: string;
  // Servers the user picked in the composer in this conversation.
  explicitMcpServers: readonly string[];
  signal?: AbortSignal;
}

export interface PreparedTurn {
  tools: string[];
  // The system message, given the SessionStart hooks' context (empty when none), and the
  // length of its static head (the transports' cache boundary).
  system(sessionStartContext: string): { text: string; staticLength: number };
}

// Notes the user sent to the running turn, taken at the start of each step.
export interface NoteSource {
  takeNotes(sessionId: string): Array<{ id: string; text: string; at: number }>;
  // The model the user switched to while the turn ran, once.
  takeModelSwitch?(sessionId: string): ModelSwitchRequest | undefined;
}

export interface ModelSwitchRequest {
  model: string;
  groupCode: string;
  effort?: EffortLevel;
}

// What the loop needs from the rest of the interface. Parts not built yet (hooks beyond the
// tool pipeline, skills, compaction, subagents) are absent here and change nothing.
export interface LoopServices {
  transport: TransportEnv;
  // The model key of a model group (the device-token service).
  modelKey(groupCode: string, refresh?: boolean): Promise<string>;
  // The capability record of a model the turn switches to.
  capOf?(model: string, groupCode: string): Promise<import("../transport/caps").CapRecord | undefined>;
  handlers: Readonly<Record<string, ToolHandler>>;
  // The agent's tool names before the switches of this run.
  toolNames: readonly string[];
  workspace: LoopWorkspace | null;
  // The system message of a top-level run; absent: the agent's own prompt.
  systemPrompt?(tools: readonly string[]): string;
  // What a top-level run loads before its first request (MCP catalogue, project rules,
  // machine facts): the tools it offers and its system message. Takes precedence over
  // `systemPrompt`; absent: the tools as given.
  prepareTurn?(input: TurnPreparationInput): Promise<PreparedTurn>;
  // Writes the draft with its checkpoint as one transaction; a failure fails the run.
  checkpoint(draft: TurnDraft): Promise<void>;
  // The same write paced for live changes (a streaming reply, tool progress): the latest draft
  // is written after a quiet spell, and a later \`checkpoint\` takes its place. Absent: live
  // changes are not stored.
  checkpointSoon?(draft: TurnDraft): void;
  notes?: NoteSource;
  hooks?: DispatchHooks;
  // The context hooks left for the conversation since its last step (async hooks, ended
  // background tasks), taken once.
  takeHookContext?: (sessionId: string) => string[];
  takeVerdicts?: (toolId: string) => import("../approvals/verdict").Verdict[];
  canPickFolder?: boolean;
  // A top-level run has ended, however it ended: what its tools held for the turn is let go.
  onRunEnd?: (sessionId: string) => void;
  now?: () => number;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
}
