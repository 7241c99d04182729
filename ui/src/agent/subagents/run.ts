// The `task` tool: a subagent is a second run of the turn loop at depth 1 with its own prompt,
// the parent's tools narrowed to its type, its own budget and the parent's approval gate and
// hooks. In the foreground the caller waits for its report; in the background the report is
// delivered to the conversation's turn when it ends. Its progress goes to the tool card.
import { visibleText } from "../loop/markers";
import { runLocalAgent } from "../loop/run";
import type { TurnHook } from "../loop/turn_hooks";
import type { LoopServices, RunOptions, RunResult, TurnDraft, TurnUsage } from "../loop/types";
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import type { ModelMessage } from "../transport";
import { subagentRegistry, type SubagentEntry, type SubagentRegistry } from "./registry";
import {
  backgroundStarted,
  budgetMessage,
  budgetReason,
  clipOutput,
  DEFAULT_BUDGET,
  foregroundReport,
  laterReport,
  liveReport,
  OUTPUT_MIN_AFTER_TOOLS,
  parseTaskArgs,
  progressCheck,
  reportStatus,
  subagentQuestion,
  subagentSystemPrompt,
  toolsForType,
  type SubagentBudget,
  type SubagentOutcome,
  type SubTranscript,
  type TaskArgs,
  type TraceItem,
} from "./texts";

export const TASK_PREVIEW_CHARS = 4000;
const PROGRESS_MS = 250;
const TRANSCRIPT_CHARS = 60_000;
const CUT_STRING = 600;
const CUT_ARRAY = 20;
const TRACE_ARG = 80;
const TRACE_RESULT = 160;
const ARG_KEYS = ["command", "pattern", "query", "path", "url", "description"];

// What a subagent takes from the run that starts it.
export interface SubagentParent {
  options: RunOptions;
  services: LoopServices;
  // The tools the parent offers; a subagent gets a subset.
  tools: readonly string[];
  model: string;
  groupCode: string;
  hook: TurnHook;
  // Whether the parent's turn still runs (its usage takes the subagent's only then).
  live(): boolean;
  mergeUsage(usage: TurnUsage): void;
  budget?: Partial<SubagentBudget>;
  registry?: SubagentRegistry;
  now?: () => number;
}

function cut(value: unknown): unknown {
  if (typeof value === "string") return value.length > CUT_STRING ? `${value.slice(0, CUT_STRING)}…` : value;
  if (Array.isArray(value)) return value.slice(0, CUT_ARRAY).map(cut);
  if (value && typeof value === "object") return Object.fromEntries(Object.entries(value as Record<string, unknown>).map(([k, v]) => [k, cut(v)]));
  return value;
}

function firstArg(args: Record<string, unknown>): string | undefined {
  for (const key of ARG_KEYS) if (typeof args[key] === "string" && args[key]) return (args[key] as string).slice(0, TRACE_ARG);
  return undefined;
}

export function traceOf(draft: TurnDraft): TraceItem[] {
  return draft.process.agentTools.map((r) => {
    const item: TraceItem = { name: r.name, status: r.status, step: r.step };
    if (r.ms !== undefined) item.ms = r.ms;
    const arg = firstArg(r.args);
    if (arg) item.arg = arg;
    if (r.error) item.error = r.error.slice(0, TRACE_RESULT);
    else if (r.resultText) item.result = r.resultText.slice(0, TRACE_RESULT);
    return item;
  });
}

export function transcriptOf(draft: TurnDraft): SubTranscript {
  return {
    content: draft.content.slice(0, TRANSCRIPT_CHARS),
    calls: draft.process.agentTools.map((r) => ({
      step: r.step,
      id: r.id,
      name: r.name,
      args: cut(r.args),
      ...(r.meta ? { meta: cut(r.meta) } : {}),
      status: r.status,
      ...(r.error ? { error: r.error } : {}),
      ...(r.startedAt !== undefined ? { startedAt: r.startedAt } : {}),
      ...(r.ms !== undefined ? { ms: r.ms } : {}),
      ...(r.resultText ? { result: r.resultText.slice(0, CUT_STRING) } : {}),
    })),
  };
}

// The report: the text after the last tool call when it says enough, else the whole answer.
export function outputOf(content: string, limit: number): string {
  const lastMarker = content.lastIndexOf("<tool_use ");
  const after = lastMarker >= 0 ? visibleText(content.slice(content.indexOf("/>", lastMarker) + 2)) : "";
  const text = after.length >= OUTPUT_MIN_AFTER_TOOLS ? after : visibleText(content);
  return clipOutput(text, limit);
}

// The subagent's tool calls pass the parent's own gate: approvals, cards and remembered
// answers are those of the parent's conversation, while hooks still see the subagent.
function underParent(handlers: Readonly<Record<string, ToolHandler>>, names: readonly string[], parentSessionId: string): Record<string, ToolHandler> {
  const out: Record<string, ToolHandler> = {};
  for (const name of names) {
    const handler = Object.prototype.hasOwnProperty.call(handlers, name) ? handlers[name] : undefined;
    if (handler) out[name] = (args, ctx) => handler(args, { ...ctx, sessionId: parentSessionId });
  }
  return out;
}

function budgetGuard(budget: SubagentBudget, startedAt: number, now: () => number): NonNullable<RunOptions["stepGuard"]> {
  let fired = false;
  let lastCheck = 0;
  return (facts) => {
    if (fired) return undefined;
    const reason = budgetReason(budget, { step: facts.step, maxSteps: facts.maxSteps, toolCalls: facts.toolCalls, elapsedMs: now() - startedAt, ...(facts.loop ? { loop: facts.loop } : {}) });
    if (reason) {
      fired = true;
      return { message: budgetMessage(reason), final: true, note: reason };
    }
    const every = budget.checkpointEveryCalls;
    if (every > 0 && facts.toolCalls >= lastCheck + every) {
      lastCheck = facts.toolCalls - (facts.toolCalls % every);
      return { message: progressCheck(facts.toolCalls), final: false };
    }
    return undefined;
  };
}

function historyOf(entry: SubagentEntry): NonNullable<RunOptions["history"]> {
  return entry.history.flatMap((h) => [
    { role: "user" as const, content: h.prompt },
    { role: "assistant" as const, content: h.content, ...(h.transcript ? { transcript: h.transcript as unknown[] } : {}) },
  ]);
}

interface RunInput {
  entry: SubagentEntry;
  args: TaskArgs;
  prompt: string;
  signal?: AbortSignal;
  onProgress(draft: TurnDraft): void;
}

// One run of the subagent's loop and its outcome; the entry is finished with it.
export async function runSubagent(parent: SubagentParent, input: RunInput): Promise<SubagentOutcome> {
  const registry = parent.registry ?? subagentRegistry;
  const now = parent.now ?? Date.now;
  const { entry } = input;
  const budget: SubagentBudget = { ...DEFAULT_BUDGET, ...parent.budget };
  const startedAt = now();
  const turnNo = entry.turns + 1;
  const tools = toolsForType(entry.type, parent.tools);
  const system = subagentSystemPrompt(entry.type, parent.options.params?.system_prompt ?? "");
  const guard = budgetGuard(budget, startedAt, now);
  let budgetNote: string | undefined;
  const options: RunOptions = {
    question: subagentQuestion(entry.type, input.prompt),
    history: historyOf(entry),
    sessionId: entry.sessionId,
    messageKey: `${entry.sessionId}:${turnNo}`,
    model: parent.model,
    groupCode: parent.groupCode,
    ...(parent.options.cap ? { cap: parent.options.cap } : {}),
    params: {
      ...parent.options.params,
      system_prompt: system,
      ...(entry.type === "gui" ? { reasoning: { effort: "low" as const } } : {}),
    },
    subagentDepth: 1,
    subagentMaxSteps: budget.maxSteps,
    ...(parent.options.toolConcurrency !== undefined ? { toolConcurrency: parent.options.toolConcurrency } : {}),
    ...(parent.options.unattended !== undefined ? { unattended: parent.options.unattended } : {}),
    ...(parent.options.hooksOff ? { hooksOff: true } : {}),
    ...(input.signal ? { signal: input.signal } : {}),
    stepGuard: (facts) => {
      const out = guard(facts);
      if (out?.final) budgetNote = out.note;
      return out;
    },
    onUpdate: (draft) => input.onProgress(draft),
  };
  const services: LoopServices = {
    transport: parent.services.transport,
    modelKey: parent.services.modelKey,
    handlers: underParent(parent.services.handlers, tools, parent.options.sessionId),
    toolNames: tools,
    workspace: parent.services.workspace,
    systemPrompt: () => system,
    checkpoint: async () => {},
    ...(parent.services.hooks ? { hooks: parent.services.hooks } : {}),
    ...(parent.services.takeVerdicts ? { takeVerdicts: parent.services.takeVerdicts } : {}),
    ...(parent.services.capOf ? { capOf: parent.services.capOf } : {}),
    ...(parent.services.now ? { now: parent.services.now } : {}),
    ...(parent.services.sleep ? { sleep: parent.services.sleep } : {}),
  };
  let result: RunResult;
  try {
    result = await runLocalAgent(options, services);
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    result = { ok: false, draft: { content: "", status: "error", error: { code: -1, message, traceId: "", statusCode: 0, model: parent.model, responseTime: 0 }, process: { agentTools: [], agentStep: 0 } as never }, artifacts: [] };
  }
  const draft = result.draft;
  const p = draft.process;
  const cancelled = input.signal?.aborted === true;
  const ok = result.ok && draft.status !== "error" && p.agentStatus === "done" && !cancelled;
  const error = ok ? undefined : cancelled ? "Cancelled: the subagent was stopped before it finished." : draft.error?.message || (p.stepLimitReached ? "It used all its steps without writing a report." : "The subagent run failed.");
  if (draft.usage && parent.live()) parent.mergeUsage(draft.usage);
  const credits = draft.usage?.credits ?? 0;
  const outcome: SubagentOutcome = {
    ok,
    output: outputOf(draft.content, budget.outputChars),
    steps: p.agentStep ?? 0,
    toolCalls: p.agentTools?.length ?? 0,
    trace: traceOf(draft),
    transcript: transcriptOf(draft),
    ...(draft.usage ? { usage: draft.usage } : {}),
    model: parent.model,
    ...(error ? { error } : {}),
    ...(p.finishReason ? { finishReason: p.finishReason } : {}),
    ...(p.stepLimitReached ? { stepLimitReached: true } : {}),
    ...(budgetNote ? { budgetNote } : {}),
    agentId: entry.id,
    turn: turnNo,
    credits,
    tokens: draft.usage?.total_tokens ?? 0,
    durationMs: now() - startedAt,
  };
  registry.finish(entry, { ok, ...(error ? { error } : {}), credits, turn: { prompt: input.prompt, content: draft.content, ...(result.transcript ? { transcript: result.transcript as ModelMessage[] } : {}) } });
  return outcome;
}

function unknownAgent(registry: SubagentRegistry, parentSessionId: string, id: string): ToolResult {
  const resumable = registry.listByParent(parentSessionId).map((e) => `${e.id} ("${e.description}", ${e.status})`);
  const list = resumable.length ? `Subagents you can resume in this conversation: ${resumable.join(", ")}. ` : "No subagent in this conversation can be resumed. ";
  return failure(`Unknown agent id "${id}" — it may be from before the app restarted. ${list}Omit \`resume\` to start a new subagent (give it the full context again).`, "unknown_agent");
}

function doneMeta(entry: SubagentEntry, o: SubagentOutcome): Record<string, unknown> {
  return {
    description: entry.description,
    type: entry.type,
    id: entry.id,
    turn: o.turn,
    steps: o.steps,
    toolCalls: o.toolCalls,
    subRun: o.trace,
    subTranscript: o.transcript,
    ...(o.budgetNote ? { budgetNote: o.budgetNote } : {}),
    preview: o.output.slice(0, TASK_PREVIEW_CHARS),
    subCredits: o.credits,
    subTokens: o.tokens,
    subModel: o.model,
    ...(o.fallbackFrom ? { subFallbackFrom: o.fallbackFrom } : {}),
  };
}

// The `task` tool of one parent run.
export function taskRunner(parent: SubagentParent): (args: Record<string, unknown>, ctx: ToolRunContext) => Promise<ToolResult> {
  const registry = parent.registry ?? subagentRegistry;
  const parentSession = parent.options.sessionId;
  return async (raw, ctx) => {
    const args = parseTaskArgs(raw);
    if ("error" in args) return failure(args.error, "invalid_task");
    let entry: SubagentEntry | undefined;
    if (args.resume) {
      entry = registry.get(args.resume);
      if (!entry || entry.parentSessionId !== parentSession) return unknownAgent(registry, parentSession, args.resume);
      if (entry.status === "running") {
        return failure(
          `Subagent ${entry.id} "${entry.description}" is still running in the background. Its report will be delivered to you in this turn when it finishes — finish your other work instead of resuming it now.`,
          "agent_running",
        );
      }
    }
    const type = entry?.type ?? args.type;
    const description = args.resume && !(typeof raw.description === "string" && raw.description.trim()) ? entry!.description : args.description;
    const controller = args.background ? new AbortController() : undefined;
    if (entry) registry.markRunning(entry, { description, background: args.background, ...(controller ? { controller } : {}) });
    else entry = registry.create({ parentSessionId: parentSession, type, description, background: args.background, ...(controller ? { controller } : {}) });
    const resumed = entry.turns > 0;
    const start = await parent.hook("SubagentStart", type, {
      subagent_type: type,
      description,
      task: args.prompt.slice(0, TASK_PREVIEW_CHARS),
      agent_id: entry.id,
      ...(resumed ? { resumed: true, turn: entry.turns + 1 } : { resumed: false }),
      background: args.background,
    });
    if (start.blocked || start.decision === "deny" || start.decision === "ask") {
      registry.finish(entry, { ok: false, error: "hook_denied" });
      const reason = start.agentMessages?.[0] || start.userMessages?.[0] || start.reason || "This subagent was blocked by the hooks configuration";
      return failure(reason, "hook_denied");
    }
    const prompt = start.additionalContext?.length ? `${args.prompt}\n\n[Context from hooks]\n${start.additionalContext.join("\n---\n")}` : args.prompt;
    let lastProgress = 0;
    const progress = (draft: TurnDraft) => {
      const at = Date.now();
      if (at - lastProgress < PROGRESS_MS && draft.status === "streaming") return;
      lastProgress = at;
      ctx.onToolMeta?.(ctx.toolCallId, { subRun: traceOf(draft), subTranscript: transcriptOf(draft), subModel: parent.model });
    };
    const stop = (o: SubagentOutcome) =>
      parent.hook("SubagentStop", type, {
        subagent_type: type,
        description,
        status: o.ok ? "completed" : "error",
        steps: o.steps,
        tool_calls: o.toolCalls,
        duration_ms: o.durationMs,
        agent_id: entry!.id,
        background: args.background,
      });
    const the = entry;
    if (controller) {
      // A background run follows the parent's cancellation.
      const follow = () => controller.abort();
      if (ctx.signal?.aborted) controller.abort();
      else ctx.signal?.addEventListener("abort", follow, { once: true });
      void runSubagent(parent, { entry: the, args, prompt, signal: controller.signal, onProgress: progress })
        .catch((err: unknown): SubagentOutcome => {
          const message = err instanceof Error ? err.message : String(err);
          registry.finish(the, { ok: false, error: message });
          return crashOutcome(the, message);
        })
        .then(async (o) => {
          ctx.signal?.removeEventListener("abort", follow);
          await stop(o);
          ctx.onToolMeta?.(ctx.toolCallId, { ...doneMeta(the, o), background: o.ok ? "done" : "failed", preview: o.output.slice(0, TASK_PREVIEW_CHARS) });
          deliver(registry, parent, the, o);
        });
      return {
        ok: true,
        content: backgroundStarted(description, type, the.id),
        meta: { description, type, id: the.id, background: "running", ...(resumed ? { turn: the.turns + 1 } : {}), subRun: [] },
      };
    }
    const o = await runSubagent(parent, { entry: the, args, prompt, signal: ctx.signal, onProgress: progress });
    await stop(o);
    const content = foregroundReport(the, o);
    return o.ok ? { ok: true, content, meta: doneMeta(the, o) } : { ok: false, content, error: o.error || "subagent_failed", meta: doneMeta(the, o) };
  };
}

function crashOutcome(entry: SubagentEntry, message: string): SubagentOutcome {
  return {
    ok: false,
    output: `Subagent "${entry.description}" crashed: ${message}`,
    steps: 0,
    toolCalls: 0,
    trace: [],
    transcript: { content: "", calls: [] },
    model: "",
    error: message,
    agentId: entry.id,
    turn: entry.turns,
    credits: 0,
    tokens: 0,
    durationMs: 0,
  };
}

// A background report goes to the conversation's live turn, else waits for its next one.
function deliver(registry: SubagentRegistry, parent: SubagentParent, entry: SubagentEntry, o: SubagentOutcome): void {
  const live = parent.live();
  registry.pushReport(parent.options.sessionId, {
    agentId: entry.id,
    description: entry.description,
    ok: o.ok,
    status: reportStatus(o),
    text: live ? liveReport(entry, o) : laterReport(entry, o),
  });
}
