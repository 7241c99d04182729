// The state of one running turn, in one object every step of the loop reads and changes: the
// draft and its writer, the model route, the message list, the counters, and what the step
// that streams a reply has written so far. The helpers here derive records from it.
import type { TurnToolState } from "../pipeline";
import type { EffortLevel, ModelMessage, OutputLimit, ToolSchema, WireStyle } from "../transport";
import type { CapRecord } from "../transport/caps";
import type { ContextGauge } from "./context";
import type { Verdict } from "./diagnosis";
import { todoProgress, type TodoItem } from "./todos";
import type { TurnHook } from "./turn_hooks";
import type { TurnWriter } from "./turn_writer";
import type { AgentProcess, Checkpoint, LoopServices, RunOptions, TurnDraft, TurnUsage, UsageRecord } from "./types";

// The model the turn talks to; a switch the user makes while it runs replaces it at a step.
export interface TurnRoute {
  model: string;
  groupCode: string;
  cap?: CapRecord;
  effort?: EffortLevel;
  format: WireStyle;
  apiKey: string;
}

// What the reply of the current step has streamed so far.
export interface StreamedPart {
  // The content before this step's reply began.
  stepStartContent: string;
  text: string;
  reasoning: string;
}

export interface TurnState {
  readonly options: RunOptions;
  readonly services: LoopServices;
  readonly depth: number;
  readonly resume?: RunOptions["resume"];
  readonly draft: TurnDraft;
  readonly p: AgentProcess;
  readonly writer: TurnWriter;
  readonly hook: TurnHook;
  readonly now: () => number;

  route: TurnRoute;
  tools: string[];
  schemas: ToolSchema[];
  // The tools the hooks left to this step, when they narrowed the turn's.
  stepTools?: ReadonlySet<string>;
  pickedMcpServers: string[];
  systemStaticLength: number;

  // The messages before this turn's replies (system, history, the user message), and the turn's own.
  prefix: ModelMessage[];
  userMessage: ModelMessage;
  tail: ModelMessage[];
  usedCallIds: Set<string>;

  toolState: TurnToolState;
  step: number;
  maxSteps: number;
  modelCalls: number;
  toolsRan: number;
  todos: TodoItem[];
  lastTodoStep: number;
  lastNudgeStep: number;
  wrapUpRefusals: number;

  // The round note: lasting notes, and this step's retry notice.
  notes: string[];
  retryNotice: string;
  contextLevel?: number;
  outputLimit: OutputLimit;
  gauge: ContextGauge;

  partial: StreamedPart;
  savedCheckpoint: Checkpoint;
  // The budget ran out: tool calls are answered without running, and the next answer ends the run.
  budgetWrapUp?: boolean;
  // The run has ended; a background subagent's report then waits for the next turn.
  ended?: boolean;
  // The summary that replaced the turn's earlier messages after an in-turn compaction.
  historySummary?: string;

  // How the turn ends.
  answered: boolean;
  stoppedByHook: boolean;
  cancelled: boolean;
  verdict: Verdict;

  // The `Stop` hooks' follow-ups taken in this turn, per hook.
  followupsTaken: Map<string, number>;
  followupCount: number;
  stopDispatched: boolean;
}

export function errorText(err: unknown): string {
  return err instanceof Error ? err.message || err.name : String(err);
}

// The run's resume state as of now; with the partial reply of a stopped stream when given.
export function checkpointOf(turn: TurnState, partialText?: string, partialReasoning?: string): Checkpoint {
  const saved: ModelMessage[] = structuredClone(turn.tail);
  if (partialText) saved.push({ role: "assistant", content: partialText });
  const cp: Checkpoint = {
    v: 1,
    tail: saved,
    step: turn.step,
    modelCalls: turn.modelCalls,
    shellRepairBudget: turn.toolState.shellRepairBudget,
    budgetUsed: 0,
    sources: structuredClone(turn.toolState.sources),
    queries: [...turn.toolState.queries],
    artifacts: structuredClone(turn.toolState.artifacts),
    todos: turn.todos,
  };
  if (!partialText && partialReasoning) cp.partialReasoning = partialReasoning;
  if (turn.historySummary) cp.historySummary = turn.historySummary;
  return cp;
}

// The checkpoint with what the streaming reply wrote: its text is read back from the content.
export function liveCheckpoint(turn: TurnState): Checkpoint {
  const { text, reasoning, stepStartContent } = turn.partial;
  return text || reasoning ? { ...turn.savedCheckpoint, partialFrom: stepStartContent.length } : turn.savedCheckpoint;
}

// Stores the draft with the resume state as of now (or the given one), awaited.
export async function saveCheckpoint(turn: TurnState, cp: Checkpoint = checkpointOf(turn)): Promise<void> {
  turn.savedCheckpoint = cp;
  await turn.writer.save(cp);
}

// The checkpoint of a run that stopped mid-reply: what it had streamed is kept.
export function stoppedCheckpoint(turn: TurnState): Checkpoint {
  return checkpointOf(turn, turn.partial.text || undefined, turn.partial.reasoning || undefined);
}

// The facts the tool pipeline gathered, as the draft shows them.
export function syncFacts(turn: TurnState): void {
  const { p, toolState } = turn;
  p.sources = structuredClone(toolState.sources);
  p.queries = [...toolState.queries];
  const byPath = new Map(toolState.artifacts.map((a) => [a.path, a]));
  p.artifacts = [...byPath.values()];
}

export function updateRoundNote(turn: TurnState): void {
  const { route } = turn;
  const facts = [`format=${route.format}`, `history=${(turn.options.history ?? []).length}`];
  if (route.effort) facts.push(`effort=${route.effort}`);
  if (turn.contextLevel !== undefined) {
    const window = route.cap?.context_window && route.cap.context_window > 1 ? `/${route.cap.context_window}` : "";
    facts.push(`context≈${turn.contextLevel}${window}`);
  }
  const progress = todoProgress(turn.todos);
  if (progress) facts.push(progress);
  if (turn.retryNotice) facts.push(turn.retryNotice);
  turn.p.roundNote = [...turn.notes, ...facts].join(" · ");
}

export function turnUsage(turn: TurnState) {
  const usage = turn.draft.usage;
  return { credits: usage?.credits ?? 0, total_tokens: usage?.total_tokens ?? 0, tool_calls: turn.toolsRan, model_calls: turn.modelCalls };
}

export function addUsage(usage: TurnUsage | undefined, record: UsageRecord): TurnUsage {
  const calls = [...(usage?.calls ?? []), record];
  const sum = (key: "prompt_tokens" | "completion_tokens" | "total_tokens") => {
    const present = calls.filter((c) => typeof c[key] === "number");
    return present.length ? present.reduce((n, c) => n + (c[key] as number), 0) : undefined;
  };
  const total: TurnUsage = { usage_source: "local", calls };
  for (const key of ["prompt_tokens", "completion_tokens", "total_tokens"] as const) {
    const v = sum(key);
    if (v !== undefined) total[key] = v;
  }
  // Credits and cost add up only while every call had them.
  if (calls.every((c) => typeof c.credits === "number")) total.credits = calls.reduce((n, c) => n + (c.credits as number), 0);
  if (calls.every((c) => typeof c.cost_usd === "number")) total.cost_usd = calls.reduce((n, c) => n + (c.cost_usd as number), 0);
  return total;
}
