// One assistant turn of the local agent, as named steps over one turn state: the turn opens
// (tools, key, hooks, message list), then each step takes the user's notes and model switch,
// streams the model's reply, settles it (an answer ends the turn) and runs the tool calls it
// asks for, checkpointing before and after; the turn ends with its status and last write.
// The draft goes to the caller after every change through the turn's one writer, which also
// stores it; a failed checkpoint write ends the run as failed.
import { t } from "../../i18n";
import { parseCallItem, runToolCalls, type CallItem } from "../pipeline";
import { resolveToolAlias } from "../tools/aliases";
import { resolveFormat, toolsUnsupported, type ModelMessage, type ModelToolCall, type OutputLimit, type ToolSchema } from "../transport";
import { isAbortError } from "../transport/errors";
import { isContextOverflow } from "../compaction/prompt";
import { compactionFailures, compactTurn, MAX_COMPACT_FAILURES } from "../compaction/turn";
import { subagentRegistry } from "../subagents/registry";
import { settleLostSubagents, taskRunner } from "../subagents/run";
import { failure, type ToolHandler, type ToolRunContext } from "../pipeline";
import { addUsage } from "./turn_state";
import { distinctCallIds } from "./call_ids";
import { diagnose, type Verdict } from "./diagnosis";
import { toolMarker, turnEventMarker, withParagraph } from "./markers";
import { NOT_EXECUTED_TEXT, searchBlock } from "./messages";
import { blankError, DEVICE_TOKEN_FALLBACK, endedRun, failedRun, openTurn } from "./open_turn";
import { streamReply, type StreamedReply } from "./stream_reply";
import { hasOpenTodos, readTodos, TODO_NUDGE_STEPS, todoReminder } from "./todos";
import { addEvent, addModelRun, addRecords, DEFAULT_MAX_STEPS, INTERRUPTED_RECORD_TEXT, newDraft, patchRecord, resumedDraft, snapshotDraft } from "./turn_draft";
import { hookName, hookReason } from "./turn_hooks";
import { checkpointOf, errorText, saveCheckpoint, stoppedCheckpoint, syncFacts, turnUsage, updateRoundNote, type TurnState } from "./turn_state";
import { CheckpointError, TurnWriter } from "./turn_writer";
import type { LoopServices, RunOptions, RunResult } from "./types";

export { DEFAULT_MAX_STEPS, INTERRUPTED_RECORD_TEXT, snapshotDraft };
export { EMPTY_REPLY_CALLS, EMPTY_RETRY_SHOWN_ATTEMPTS } from "./stream_reply";
export { STREAM_FRAME_MS } from "./turn_writer";
export { WEB_TOOLS, WORKSPACE_TOOLS } from "./open_turn";
export const SHELL_REPAIR_TEXT = (left: number) =>
  "[SYSTEM] The last run_shell call failed (see stdout/stderr in the tool result). Fix the command against the Machine environment section above and retry. " +
  `Shell repair attempts left: ${left}. Do not bypass the policy engine and do not switch to a destructive command.`;
const NO_TOOL_CALL_FOUND = "No tool call found for function call output";

export const PAGES_READ_MAX = 40;

// The addresses the turn really read, so that citations are copied from what was fetched.
export function pagesReadBlock(urls: readonly string[]): string {
  const lines = [
    "[PAGES ACTUALLY READ] (recorded by the client, not model output)",
    "Copy citation addresses from this list verbatim. No other address may be cited as read.",
    ...urls.slice(0, PAGES_READ_MAX).map((u) => `- ${u}`),
  ];
  if (urls.length > PAGES_READ_MAX) lines.push(`(${urls.length - PAGES_READ_MAX} more addresses read, not listed)`);
  return lines.join("\n");
}

// Why a reply was cut: the limit fitted to the window, the model's own ceiling, or the
// limit the request asked for.
function truncatedMessage(limit: OutputLimit): string {
  if (limit.fitted) return t("runtime:diagnosis.truncatedFitted");
  if (limit.source === "user" && limit.value !== undefined && limit.value !== limit.ceiling) return t("runtime:diagnosis.truncatedRequest", { limit: limit.value });
  return t("runtime:diagnosis.truncatedCeiling");
}

function verdictMessage(verdict: Verdict, limit: OutputLimit): string {
  return verdict === "truncated" ? truncatedMessage(limit) : t(`runtime:diagnosis.${verdict}`);
}

function upstreamExplanation(message: string): string {
  if (message.includes(NO_TOOL_CALL_FOUND)) return t("runtime:error.upstreamToolOutput");
  if (/context (length|window)|too many tokens|maximum context/i.test(message)) return t("runtime:error.upstreamContext");
  return "";
}

// The reply repeated itself: the turn ends with an error after its checkpoint.
class RepetitionStop extends Error {}

// ---- step: the start of a step ----

// A model the user chose while the turn ran: it must take the turn's tools in its wire
// format, and another group needs its own key; a refusal keeps the turn on its model.
async function applyModelSwitch(turn: TurnState): Promise<void> {
  const { services, options, route, p } = turn;
  const wanted = services.notes?.takeModelSwitch?.(options.sessionId);
  if (!wanted || (wanted.model === route.model && wanted.groupCode === route.groupCode && wanted.effort === route.effort)) return;
  const from = { model: route.model, groupCode: route.groupCode, effort: route.effort };
  const to = { model: wanted.model, groupCode: wanted.groupCode, effort: wanted.effort };
  let reason = "";
  try {
    const nextCap = services.capOf ? await services.capOf(to.model, to.groupCode) : undefined;
    const nextFormat = resolveFormat(nextCap, options.params?.request_format).format;
    if (turn.tools.length > 0 && toolsUnsupported(nextCap, nextFormat)) {
      reason = t("runtime:error.toolsUnsupported");
    } else {
      const nextKey = to.groupCode === route.groupCode ? route.apiKey : await services.modelKey(to.groupCode);
      turn.route = { model: to.model, groupCode: to.groupCode, cap: nextCap, format: nextFormat, effort: to.effort, apiKey: nextKey };
    }
  } catch (err) {
    reason = errorText(err) || DEVICE_TOKEN_FALLBACK;
  }
  const id = addEvent(p, { kind: "model_switch", at: turn.now(), step: turn.step, from, to, status: reason ? "failed" : "done", ...(reason ? { reason } : {}) });
  turn.draft.content = withParagraph(turn.draft.content, turnEventMarker(id));
  const next = turn.route;
  if (!reason) addModelRun(p, { model: next.model, groupCode: next.groupCode, ...(next.effort ? { effort: next.effort } : {}), fromStep: turn.step });
}

// Notes the user sent while the turn ran (in time order), a model switch, context hooks left
// since the last step, and a reminder of a stale todo list.
async function beginStep(turn: TurnState): Promise<void> {
  const { options, services, p, depth } = turn;
  turn.step++;
  turn.retryNotice = "";
  p.agentStep = turn.step;
  for (const n of services.notes?.takeNotes(options.sessionId) ?? []) {
    const id = addEvent(p, { kind: "note", at: n.at, step: turn.step, text: n.text });
    turn.draft.content = withParagraph(turn.draft.content, turnEventMarker(id));
    turn.tail.push({
      role: "user",
      content: `<user_message sent_while_you_were_working="true">\n${n.text}\n</user_message>\n\n${t("runtime:note.instruction")}`,
    });
  }
  if (depth === 0) await applyModelSwitch(turn);
  if (depth === 0) takeSubagentReports(turn);
  if (depth > 0) applyStepGuard(turn);
  const queued = depth === 0 && !options.hooksOff ? (services.takeHookContext?.(options.sessionId) ?? []) : [];
  if (queued.length > 0) turn.tail.push({ role: "user", content: `<context_from_hooks>\n${queued.join("\n---\n")}\n</context_from_hooks>` });
  // A stale todo list gets one reminder per ten quiet steps.
  const quiet = turn.step - Math.max(turn.lastTodoStep, turn.lastNudgeStep);
  if (depth === 0 && turn.tools.includes("todo_write") && hasOpenTodos(turn.todos) && quiet >= TODO_NUDGE_STEPS) {
    turn.tail.push({ role: "user", content: todoReminder(turn.todos, quiet) });
    turn.lastNudgeStep = turn.step;
  }
  turn.writer.publish();
}

// Reports of background subagents that ended since the last step, as events and messages.
function takeSubagentReports(turn: TurnState): void {
  for (const r of subagentRegistry.takeReports(turn.options.sessionId)) {
    const id = addEvent(turn.p, { kind: "subagent_report", at: turn.now(), step: turn.step, agentId: r.agentId, description: r.description, status: r.ok ? "done" : "failed", text: r.status });
    turn.draft.content = withParagraph(turn.draft.content, turnEventMarker(id));
    turn.tail.push({ role: "user", content: r.text });
  }
}

// A subagent's budget: a progress check, or the last step with tools answered unrun.
function applyStepGuard(turn: TurnState): void {
  const loop = turn.toolState.loop.report;
  const note = turn.options.stepGuard?.({ step: turn.step, maxSteps: turn.maxSteps, toolCalls: turn.toolsRan, ...(loop ? { loop: { tool: loop.tool, repeats: loop.repeats } } : {}) });
  if (!note) return;
  turn.tail.push({ role: "user", content: note.message });
  if (!note.final) return;
  turn.budgetWrapUp = true;
  if (note.note) turn.p.budgetNote = note.note;
  // The report still gets its steps when the budget ran out on its last one.
  if (turn.maxSteps - turn.step < 2) turn.maxSteps = turn.step + 2;
  turn.p.agentMaxSteps = turn.maxSteps;
}

// The hooks may narrow the tools of this step only.
async function stepTools(turn: TurnState): Promise<ToolSchema[]> {
  if (turn.schemas.length === 0) return turn.schemas;
  const selection = await turn.hook("ToolSelection", "", { tools: [...turn.tools], step: turn.step });
  const canonical = (name: string) => resolveToolAlias({ name, args: {} }).name;
  const blocked = new Set((selection.blockedTools ?? []).map(canonical));
  const allowed = selection.allowedTools ? new Set(selection.allowedTools.map(canonical)) : null;
  if (blocked.size === 0 && !allowed) return turn.schemas;
  return turn.schemas.filter((x) => !blocked.has(x.name) && (!allowed || allowed.has(x.name)));
}

// ---- step: settling the reply ----

type Settled = { next: "end" } | { next: "again" } | { next: "tools"; text: string; calls: ModelToolCall[] };

// The `Stop` hooks of a completed answer; a follow-up of theirs, within its hook's limit for
// this turn, continues the turn as a user message. Answers whether it did.
async function continuedByStopHook(turn: TurnState): Promise<boolean> {
  const signal = turn.options.signal;
  if (turn.depth > 0 || turn.verdict !== "ok" || signal?.aborted) return false;
  turn.stopDispatched = true;
  const stopped = await turn.hook("Stop", "", { status: "completed", loop_count: turn.followupCount, stop_hook_active: turn.followupCount > 0, turn_usage: turnUsage(turn) });
  const next = (stopped.followups ?? []).find((f) => f.loopLimit === null || (turn.followupsTaken.get(f.hook) ?? 0) < f.loopLimit);
  if (!next || turn.step >= turn.maxSteps || signal?.aborted) return false;
  turn.stopDispatched = false;
  turn.followupsTaken.set(next.hook, (turn.followupsTaken.get(next.hook) ?? 0) + 1);
  turn.followupCount++;
  const text = `[Hook followup] ${next.message}`;
  const id = addEvent(turn.p, { kind: "note", at: turn.now(), step: turn.step, text });
  turn.draft.content = withParagraph(turn.draft.content, turnEventMarker(id));
  turn.tail.push({ role: "user", content: text });
  turn.writer.publish();
  return true;
}

// The reply's text and reasoning in the draft when they did not stream, and what comes next:
// the end of the turn (an answer, a cancel), another step, or tool calls to run.
async function settleReply(turn: TurnState, streamed: StreamedReply): Promise<Settled> {
  const { reply, repetition } = streamed;
  const { draft, p } = turn;
  if (reply) void turn.hook("PostModelResponse", "", { finish_reason: reply.finish_reason, tool_call_count: reply.tool_calls.length, usage: reply.usage ?? null, step: turn.step });
  if (repetition) {
    const { hit, stream } = repetition;
    p.roundNote = t("runtime:round.repeating", { stream, period: hit.period, repeats: hit.repeats, snippet: hit.snippet });
    turn.verdict = "ok";
    draft.status = "error";
    draft.error = { ...blankError(turn.route.model), message: t("runtime:error.repetition") };
    throw new RepetitionStop();
  }
  if (turn.options.signal?.aborted || !reply) return { next: "end" };
  p.finishReason = reply.finish_reason;
  if (reply.reasoning && !streamed.reasoningStreamed) draft.content = withParagraph(draft.content, `<think>${reply.reasoning}</think>`);
  const text = reply.content ?? "";
  if (text && !streamed.textStreamed) draft.content += text;

  let calls = distinctCallIds(reply.tool_calls, turn.usedCallIds);
  // The wrap-up reply runs no tools: its calls are answered once, and a second such reply
  // counts as an answer.
  if (calls.length > 0 && (turn.resume?.mode === "wrapUp" || turn.budgetWrapUp)) {
    turn.wrapUpRefusals++;
    if (turn.wrapUpRefusals === 1) {
      turn.tail.push({ role: "assistant", content: text, tool_calls: calls });
      for (const c of calls) turn.tail.push({ role: "tool", tool_call_id: c.id, name: c.function.name, content: NOT_EXECUTED_TEXT });
      turn.maxSteps++;
      p.agentMaxSteps = turn.maxSteps;
      turn.writer.publish();
      return { next: "again" };
    }
    calls = [];
  }
  if (calls.length > 0) return { next: "tools", text, calls };

  turn.tail.push({ role: "assistant", content: text });
  turn.answered = true;
  turn.verdict = diagnose({ answer: text, reasoning: reply.reasoning ?? turn.partial.reasoning, finishReason: reply.finish_reason, toolsRan: turn.toolsRan, offeredTools: turn.tools });
  if (await continuedByStopHook(turn)) {
    turn.answered = false;
    return { next: "again" };
  }
  return { next: "end" };
}

// ---- step: running the tool calls ----

// The assistant message with its calls, its markers and queued records, checkpointed before
// anything runs so that a restart finds the calls it must answer.
async function queueCalls(turn: TurnState, text: string, calls: ModelToolCall[]): Promise<CallItem[]> {
  const { p, step } = turn;
  turn.tail.push({ role: "assistant", content: text, tool_calls: calls });
  const items = calls.map((c) => parseCallItem(c));
  for (const [i, c] of calls.entries()) turn.draft.content = withParagraph(turn.draft.content, toolMarker(c.id, c.function.name, items[i].args));
  addRecords(p, items.map((item) => ({ step, id: item.call.id, name: item.name, args: item.args, status: "running", queued: true })));
  syncFacts(turn);
  await saveCheckpoint(turn);
  return items;
}

// Only a tool the model was offered in this step runs: a name it was not given (a group that is
// switched off, an agent without tools, a tool a hook held back) is an unknown tool, whatever
// handlers the application holds.
function offeredHandlers(turn: TurnState, all: Readonly<Record<string, ToolHandler>>): Record<string, ToolHandler> {
  const out: Record<string, ToolHandler> = {};
  for (const name of turn.tools) {
    if (turn.stepTools && !turn.stepTools.has(name)) continue;
    if (Object.prototype.hasOwnProperty.call(all, name)) out[name] = all[name]!;
  }
  return out;
}

async function runBatch(turn: TurnState, items: CallItem[]) {
  const { options, services, route, p, step } = turn;
  const signal = options.signal;
  const workspace = services.workspace;
  const handlers = offeredHandlers(turn, turn.depth === 0 ? { ...services.handlers, task: taskHandler } : services.handlers);
  return runToolCalls(items, {
    handlers,
    hooks: services.hooks,
    takeVerdicts: services.takeVerdicts,
    context: {
      sessionId: options.sessionId,
      messageId: options.messageKey,
      model: route.model,
      group: route.groupCode,
      signal,
      unattended: options.unattended,
      offeredTools: turn.tools,
      mcpServers: turn.pickedMcpServers,
      workspace: workspace ? { id: workspace.id, root: workspace.root, roots: workspace.roots } : undefined,
      // The list this turn restored, for a todo tool whose own memory did not survive a restart.
      extra: { todos: turn.todos },
      ...(turn.depth === 0 ? { runSubagent: subagentsOf(turn) } : {}),
      onToolMeta: (id, meta) => {
        if (turn.ended) return;
        if (patchRecord(p, step, id, { meta })) turn.writer.publishSoon();
      },
    },
    state: turn.toolState,
    toolConcurrency: options.toolConcurrency,
    subagentConcurrency: options.subagentConcurrency,
    onRecord: (id, patch) => {
      // After a cancel, results that arrive late stay out of the draft.
      if (signal?.aborted && patch.status !== "running") return;
      if (patchRecord(p, step, id, patch)) turn.writer.publish();
    },
  });
}

// The `task` tool: only a top-level run has a subagent runner.
const taskHandler: ToolHandler = (args, ctx) =>
  ctx.runSubagent ? ctx.runSubagent(args, ctx) : Promise.resolve(failure("This environment does not support subagents", "no_subagent_runner"));

const taskRunners = new WeakMap<TurnState, (args: Record<string, unknown>, ctx: ToolRunContext) => ReturnType<ToolHandler>>();

function subagentsOf(turn: TurnState) {
  let runner = taskRunners.get(turn);
  if (!runner) {
    runner = taskRunner({
      options: turn.options,
      services: turn.services,
      tools: turn.tools,
      model: turn.route.model,
      groupCode: turn.route.groupCode,
      hook: turn.hook,
      live: () => !turn.ended,
      mergeUsage: (usage) => {
        for (const call of usage.calls) turn.draft.usage = addUsage(turn.draft.usage, { ...call, tool: "task" });
      },
      ...(turn.options.subagentBudget ? { budget: turn.options.subagentBudget } : {}),
    });
    taskRunners.set(turn, runner);
  }
  return runner;
}

// The batch's results as tool messages in call order, the todo list it wrote, the pages read,
// and a repair request after a failed shell run.
function takeResults(turn: TurnState, batch: Awaited<ReturnType<typeof runBatch>>, budgetBefore: number): void {
  const { tail, toolState } = turn;
  turn.toolsRan += batch.outcomes.length;
  for (const o of batch.outcomes) {
    if (o.item.name !== "todo_write") continue;
    turn.lastTodoStep = turn.step;
    if (o.result.ok && o.result.meta && Array.isArray(o.result.meta.todos)) turn.todos = readTodos(o.result.meta.todos);
  }
  for (const o of batch.outcomes) {
    const m: ModelMessage = { role: "tool", tool_call_id: o.message.tool_call_id, name: o.item.name, content: o.message.content };
    if (o.message.images?.length) m.images = o.message.images.map((i) => ({ url: i.url, ...(i.alt ? { label: i.alt } : {}) }));
    tail.push(m);
  }
  syncFacts(turn);
  const read = toolState.sources.filter((src) => src.read).map((src) => src.url);
  const lastTool = [...tail].reverse().find((m) => m.role === "tool");
  if (read.length > 0 && lastTool) lastTool.content = `${lastTool.content ?? ""}\n\n${pagesReadBlock(read)}`;
  // Only repairable shell failures spend the budget, so a smaller budget means one happened.
  const repairFailed = toolState.shellRepairBudget < budgetBefore;
  if (repairFailed && budgetBefore > 0 && !turn.options.signal?.aborted) {
    addRecords(turn.p, [{ step: turn.step, id: `fix-${turn.step}`, name: "run_shell", args: {}, status: "done", meta: { _phase: "fix_command", repairBudget: toolState.shellRepairBudget } }]);
    tail.push({ role: "user", content: SHELL_REPAIR_TEXT(toolState.shellRepairBudget) });
  }
}

// The `PostToolBatch` hooks: context for the next step, or a stop. Answers whether they stopped the turn.
async function afterBatch(turn: TurnState, batch: Awaited<ReturnType<typeof runBatch>>): Promise<boolean> {
  const after = await turn.hook("PostToolBatch", "", { batch_size: batch.outcomes.length, tools: batch.outcomes.map((o) => ({ tool_name: o.item.name, ok: o.result.ok })), step: turn.step });
  if (after.additionalContext?.length) {
    turn.tail.push({ role: "user", content: `<context_from_hooks event="PostToolBatch">\n${after.additionalContext.join("\n---\n")}\n</context_from_hooks>` });
  }
  if (!after.blocked) return false;
  const reason = hookReason(after);
  const text = reason ? t("runtime:hooks.batchStoppedWithReason", { hook: hookName(after), reason }) : t("runtime:hooks.batchStopped", { hook: hookName(after) });
  turn.draft.content = withParagraph(turn.draft.content, text).trimEnd();
  turn.notes.push(t("runtime:hooks.batchStoppedNote"));
  updateRoundNote(turn);
  turn.answered = true;
  turn.stoppedByHook = true;
  return true;
}

// Runs the step's calls with a checkpoint before and after; answers whether a hook stopped the turn.
async function runToolStep(turn: TurnState, text: string, calls: ModelToolCall[]): Promise<boolean> {
  const items = await queueCalls(turn, text, calls);
  const budgetBefore = turn.toolState.shellRepairBudget;
  const batch = await runBatch(turn, items);
  takeResults(turn, batch, budgetBefore);
  await saveCheckpoint(turn);
  if (await afterBatch(turn, batch)) return true;
  updateRoundNote(turn);
  turn.writer.publish();
  return false;
}

// ---- the steps, until an answer, a limit or a cancel ----

// The step's reply; a request the upstream refuses as too long is compacted once and asked
// again, and when that fails the refusal ends the turn as before.
async function streamCompacting(turn: TurnState, schemas: Awaited<ReturnType<typeof stepTools>>): Promise<StreamedReply> {
  const { options } = turn;
  try {
    return await streamReply(turn, schemas);
  } catch (err) {
    if (options.signal?.aborted || !isContextOverflow(errorText(err)) || compactionFailures(options.sessionId) >= MAX_COMPACT_FAILURES) throw err;
    if ((await compactTurn(turn, "reactive")) !== "done") throw err;
    await saveCheckpoint(turn);
    return await streamReply(turn, schemas);
  }
}

// A top-level turn that answered does not end while its background subagents run: it waits
// for their reports and takes them in another step.
async function waitedForSubagents(turn: TurnState): Promise<boolean> {
  const { options, p } = turn;
  const session = options.sessionId;
  if (turn.depth > 0 || !turn.answered || options.signal?.aborted) return false;
  const running = subagentRegistry.runningBackground(session).length;
  if (running === 0 && !subagentRegistry.hasReports(session)) return false;
  if (running > 0) {
    p.waitingBackground = running;
    turn.writer.publish();
    await subagentRegistry.whenReport(session, options.signal);
    delete p.waitingBackground;
  }
  if (options.signal?.aborted) return false;
  turn.answered = false;
  if (turn.step >= turn.maxSteps) turn.maxSteps = turn.step + 1;
  p.agentMaxSteps = turn.maxSteps;
  return true;
}

function settleLost(turn: TurnState): void {
  const { p } = turn;
  const patches = settleLostSubagents(p.agentTools, turn.options.sessionId);
  if (patches.length === 0) return;
  const tools = [...p.agentTools];
  for (const { index, meta } of patches) tools[index] = { ...tools[index]!, meta: { ...(tools[index]!.meta ?? {}), ...meta } };
  p.agentTools = tools;
}

async function runSteps(turn: TurnState): Promise<void> {
  const signal = turn.options.signal;
  if (turn.resume && turn.depth === 0) settleLost(turn);
  // A run resumed to compact first replaces its earlier steps by their summary.
  if (turn.resume?.mode === "compact" && turn.tail.length > 0) {
    if ((await compactTurn(turn, "manual")) === "done") await saveCheckpoint(turn);
  }
  while (turn.step < turn.maxSteps && !signal?.aborted && (turn.depth > 0 || !turn.toolState.loop.report)) {
    await beginStep(turn);
    const schemas = await stepTools(turn);
    turn.stepTools = schemas === turn.schemas ? undefined : new Set(schemas.map((x) => x.name));
    const streamed = await streamCompacting(turn, schemas);
    const settled = await settleReply(turn, streamed);
    if (settled.next === "end" && (await waitedForSubagents(turn))) continue;
    if (settled.next === "end") return;
    if (settled.next === "again") continue;
    if (await runToolStep(turn, settled.text, settled.calls)) return;
  }
}

// ---- the end of the turn ----

function noteStepLimit(turn: TurnState): void {
  const { p, toolState } = turn;
  p.stepLimitReached = true;
  const loop = toolState.loop.report;
  if (loop && turn.depth === 0) {
    p.loopNote = loop.note;
    p.roundNote = t("runtime:round.loopDetected", { step: turn.step, tool: loop.tool, repeats: loop.repeats });
  } else {
    p.roundNote = t("runtime:round.stepLimit", { step: turn.step, max: turn.maxSteps });
  }
}

// The turn's status, the `Stop` hooks, and its last write: the checkpoint when it was
// cancelled, failed or ran out of steps, else the answer alone.
async function finishTurn(turn: TurnState): Promise<RunResult> {
  const { options, draft, p, toolState } = turn;
  turn.writer.settle();
  turn.cancelled = options.signal?.aborted === true;
  const { answered, cancelled } = turn;
  if (!answered && !cancelled) noteStepLimit(turn);
  syncFacts(turn);
  p.extractMethod = "agent";
  p.extractStatus = "done";
  p.searchStatus = toolState.sources.some((s) => s.read) ? "done" : "skipped";
  // The user message as the history keeps it: with the pages this turn read.
  if (p.searchStatus === "done") options.onUserContent?.(`${options.question}\n\n${searchBlock(options.question, toolState.queries, toolState.sources)}`);
  if (answered && !turn.stoppedByHook && turn.verdict !== "ok") {
    draft.status = "error";
    draft.error = { ...blankError(turn.route.model), message: verdictMessage(turn.verdict, turn.outputLimit) };
    p.agentStatus = "failed";
  } else {
    draft.status = "done";
    p.agentStatus = cancelled || !answered ? "failed" : "done";
  }
  if (turn.depth === 0 && !turn.stopDispatched) {
    const status = cancelled ? "aborted" : !answered ? "step_limit" : draft.status === "error" ? "error" : "completed";
    const stop = { status, loop_count: turn.followupCount, stop_hook_active: turn.followupCount > 0, turn_usage: turnUsage(turn) };
    if (stop.status === "completed") await turn.hook("Stop", "", stop);
    else void turn.hook("Stop", "", stop);
  }
  const keepCheckpoint = cancelled || draft.status === "error" || !answered;
  if (keepCheckpoint) await saveCheckpoint(turn, checkpointOf(turn, cancelled ? turn.partial.text : undefined, cancelled ? turn.partial.reasoning : undefined));
  // The answer itself is written before the run reports success.
  else await turn.writer.saveAnswer();
  turn.writer.publish();
  const transcript = answered || cancelled ? [turn.userMessage, ...turn.tail] : undefined;
  return endedRun(draft, draft.status === "done", transcript ? { transcript } : {});
}

// A turn that threw: a repetition, a failed checkpoint write, a cancel, or a model failure.
async function failTurn(turn: TurnState, err: unknown): Promise<RunResult> {
  const { options, draft, p, writer } = turn;
  writer.settle();
  syncFacts(turn);
  if (err instanceof RepetitionStop) {
    p.agentStatus = "failed";
    await saveCheckpoint(turn, stoppedCheckpoint(turn)).catch(() => {});
    writer.publish();
    return endedRun(draft, false);
  }
  if (err instanceof CheckpointError) return failedRun(draft, writer, turn.route.model, err.message);
  if (options.signal?.aborted || isAbortError(err)) {
    draft.status = "done";
    p.agentStatus = "failed";
    try {
      await saveCheckpoint(turn, stoppedCheckpoint(turn));
    } catch (cpErr) {
      return failedRun(draft, writer, turn.route.model, errorText(cpErr));
    }
    writer.publish();
    return endedRun(draft, true, { transcript: [turn.userMessage, ...turn.tail] });
  }
  // A model failure: the draft says why; the checkpoint is kept for a later resume.
  const raw = errorText(err);
  const explanation = upstreamExplanation(raw);
  const code = (err as { code?: unknown }).code;
  if (turn.depth === 0) {
    void turn.hook("StopFailure", "upstream_error", {
      status: "error",
      error_kind: "upstream_error",
      error_code: code ?? (err as { status?: unknown }).status ?? -1,
      error_message: raw.slice(0, 2000),
      step: turn.step,
      turn_usage: turnUsage(turn),
    });
  }
  const result = failedRun(draft, writer, turn.route.model, explanation ? `${explanation}\nRaw upstream error: ${raw}` : raw, typeof code === "number" ? code : -1);
  const status = (err as { status?: unknown }).status;
  if (typeof status === "number") draft.error = { ...draft.error!, statusCode: status };
  await saveCheckpoint(turn, stoppedCheckpoint(turn)).catch(() => {});
  writer.publish();
  return { ...result, draft: snapshotDraft(draft) };
}

export async function runLocalAgent(options: RunOptions, services: LoopServices): Promise<RunResult> {
  const resume = options.resume?.state ? options.resume : undefined;
  const draft = resume?.draft ? resumedDraft(resume.draft) : newDraft(options);
  const writer = new TurnWriter(draft, options.onUpdate, services);
  writer.publish();
  const opened = await openTurn(options, services, draft, writer);
  if (!("writer" in opened)) return opened;
  const turn = opened;
  try {
    await runSteps(turn);
    return await finishTurn(turn);
  } catch (err) {
    return await failTurn(turn, err);
  } finally {
    turn.ended = true;
    if (turn.depth === 0 && options.signal?.aborted) subagentRegistry.stopAll(options.sessionId);
    if (turn.depth === 0) services.onRunEnd?.(options.sessionId);
  }
}
