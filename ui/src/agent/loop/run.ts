// One assistant turn of the local agent: the draft is built, the model streams a reply, the
// tool calls it asks for run through the pipeline, results go back, and the loop repeats until
// an answer, a limit or a cancel. The draft goes to the caller after every change; the run is
// checkpointed after every assistant message with calls and after every tool batch, and a
// failed checkpoint write ends the run as failed.
import { t } from "../../i18n";
import { newTurnToolState, parseCallItem, runToolCalls, type TurnToolState } from "../pipeline";
import type { HookEvent, HookOutcome } from "../pipeline/hooks";
import { schemasFor } from "../tools";
import { resolveToolAlias } from "../tools/aliases";
import { callModel, fitOutputLimit, resolveFormat, toolsUnsupported, type OutputLimit, type ModelMessage, type ModelReply, type ModelToolCall, type ToolSchema } from "../transport";
import { isAbortError } from "../transport/errors";
import { explicitMcpServers } from "../mcp/explicit";
import { callIdsOf, distinctCallIds } from "./call_ids";
import { ContextGauge } from "./context";
import { hasOpenTodos, readTodos, TODO_NUDGE_STEPS, todoProgress, todoReminder, todosFromHistory, type TodoItem } from "./todos";
import { diagnose, type Verdict } from "./diagnosis";
import { closeThink, toolMarker, turnEventMarker, withParagraph } from "./markers";
import { historyMessages, NOT_EXECUTED_TEXT, resumedTail, searchBlock, withStreamedPart } from "./messages";
import { cutRepetition, RepetitionDetector, type Repetition } from "./repetition";
import { addEvent, addModelRun, addRecords, DEFAULT_MAX_STEPS, INTERRUPTED_RECORD_TEXT, newDraft, patchRecord, resumedDraft, setPendingTool, snapshotDraft } from "./turn_draft";
import type { Checkpoint, DraftError, LoopServices, PreparedTurn, RunOptions, RunResult, TurnDraft, TurnUsage, UsageRecord } from "./types";

export { DEFAULT_MAX_STEPS, INTERRUPTED_RECORD_TEXT, snapshotDraft };
export const EMPTY_REPLY_CALLS = 5;
export const STREAM_FRAME_MS = 16;
export const EMPTY_RETRY_SHOWN_ATTEMPTS = 4;
export const WORKSPACE_TOOLS = new Set(["run_shell", "write_file", "read_file", "list_dir"]);
export const WEB_TOOLS = new Set(["search_web", "open_url", "repo_clone"]);
export const SHELL_REPAIR_TEXT = (left: number) =>
  "[SYSTEM] The last run_shell call failed (see stdout/stderr in the tool result). Fix the command against the Machine environment section above and retry. " +
  `Shell repair attempts left: ${left}. Do not bypass the policy engine and do not switch to a destructive command.`;
const DEVICE_TOKEN_FALLBACK = "Could not get a device token";
const NO_TOOL_CALL_FOUND = "No tool call found for function call output";

class CheckpointError extends Error {}

function blankError(model: string): DraftError {
  return { code: -1, message: "", traceId: "", statusCode: 0, model, responseTime: 0 };
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message || err.name : String(err);
}

function offeredTools(options: RunOptions, services: LoopServices): string[] {
  if (options.toolsOff) return [];
  return services.toolNames.filter((name) => {
    if (options.webEnabled === false && WEB_TOOLS.has(name)) return false;
    if (options.visualLevel === "off" && name === "visualize") return false;
    return true;
  });
}

function addUsage(usage: TurnUsage | undefined, record: UsageRecord): TurnUsage {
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

function sleepFor(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const timer = setTimeout(done, ms);
    function done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    }
    signal?.addEventListener("abort", done, { once: true });
  });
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

export async function runLocalAgent(options: RunOptions, services: LoopServices): Promise<RunResult> {
  const now = services.now ?? Date.now;
  const sleep = services.sleep ?? sleepFor;
  const depth = options.subagentDepth ?? 0;
  const signal = options.signal;
  // The model of the turn; a switch the user makes while it runs replaces these at a step.
  let model = options.model ?? "";
  let groupCode = options.groupCode ?? "";
  let cap = options.cap;
  let effort = options.params?.reasoning?.effort;
  const resume = options.resume?.state ? options.resume : undefined;
  const draft = resume?.draft ? resumedDraft(resume.draft) : newDraft(options);
  const p = draft.process;
  // While a reply streams, the resume state the draft carries is the last checkpoint plus what
  // the reply has written so far, so that a run killed mid-answer continues that answer
  // instead of starting it over.
  let liveResume: (() => Checkpoint) | null = null;
  let publishTimer: ReturnType<typeof setTimeout> | null = null;
  const publish = () => {
    if (publishTimer !== null) {
      clearTimeout(publishTimer);
      publishTimer = null;
    }
    if (liveResume) p.resume = liveResume();
    options.onUpdate(snapshotDraft(draft));
  };
  // Deltas come faster than a screen shows them: one update a frame carries all of them, and
  // any other change publishes at once with what the frame had gathered.
  const publishSoon = () => {
    if (publishTimer === null) publishTimer = setTimeout(publish, STREAM_FRAME_MS);
  };
  publish();

  let tools = offeredTools(options, services);
  // Hooks never stop the run by failing; the ones not awaited run on their own.
  const hookContext = { sessionId: options.sessionId, workspaceId: services.workspace?.id, workspaceRoot: services.workspace?.root, workspaceRoots: services.workspace?.roots, model, signal };
  const hook = async (event: HookEvent, match: string, payload: Record<string, unknown>): Promise<HookOutcome> => {
    if (!services.hooks || options.hooksOff) return {};
    try {
      return (await services.hooks(event, match, payload, hookContext)) ?? {};
    } catch {
      return {};
    }
  };
  const hookName = (o: HookOutcome) => o.hookName || o.hookId || "hook";
  const hookReason = (o: HookOutcome) => o.userMessages?.[0] || o.agentMessages?.[0] || o.reason || "";
  const end = (ok: boolean, extra: Partial<RunResult> = {}): RunResult => ({ ok, draft: snapshotDraft(draft), artifacts: [...p.artifacts], ...extra });
  const fail = (message: string, code = -1): RunResult => {
    draft.status = "error";
    draft.error = { ...blankError(model), code, message };
    p.agentStatus = "failed";
    publish();
    return end(false);
  };

  // The workspace tools need a folder; without one the run ends at once and asks for it.
  if (tools.some((name) => WORKSPACE_TOOLS.has(name)) && !services.workspace) {
    const which = options.unattended ? "unattended" : services.canPickFolder === false ? "mobile" : "pick";
    draft.content = withParagraph(draft.content, t(`runtime:needWorkspace.${which}`)).trimEnd();
    draft.status = "done";
    p.agentStatus = "failed";
    p.errorMsg = "need_workspace";
    p.needWorkspace = true;
    publish();
    options.onNeedWorkspace?.();
    return end(true, { needWorkspace: true });
  }

  let apiKey: string;
  try {
    apiKey = await services.modelKey(groupCode);
  } catch (err) {
    const code = typeof (err as { code?: unknown }).code === "number" ? (err as { code: number }).code : -1;
    return fail(errorText(err) || DEVICE_TOKEN_FALLBACK, code);
  }

  // ---- what a top-level run loads before its first request: MCP servers, rules, machine ----
  const userTexts = (options.history ?? []).filter((h) => h.role === "user").map((h) => h.content);
  const pickedMcpServers = explicitMcpServers([...userTexts, options.question]);
  let prepared: PreparedTurn | null = null;
  if (depth === 0 && !options.toolsOff && services.prepareTurn) {
    try {
      prepared = await services.prepareTurn({ tools, agentPrompt: options.params?.system_prompt ?? "", explicitMcpServers: pickedMcpServers, signal });
      tools = prepared.tools;
    } catch {
      // The run goes on with its tools as given and the agent's own prompt.
      prepared = null;
    }
  }

  const chosenFormat = resolveFormat(cap, options.params?.request_format);
  let format = chosenFormat.format;
  const formatNote = chosenFormat.note;
  if (tools.length > 0 && toolsUnsupported(cap, format)) {
    p.roundNote = `format=${format} · cap.tools=-1 (tool calling confirmed unsupported)`;
    return fail(t("runtime:error.toolsUnsupported"));
  }
  const notes: string[] = formatNote ? [formatNote] : [];

  // ---- the session hook of a conversation's first run or of a resumed one ----
  let sessionContext: string[] = [];
  if (depth === 0 && (resume || (options.history ?? []).length === 0)) {
    const source = resume ? "resume" : "startup";
    sessionContext = (await hook("SessionStart", source, { source })).additionalContext ?? [];
  }

  // ---- the prompt hook of a new top-level run ----
  let promptContext: string[] = [];
  if (depth === 0 && !resume) {
    const submitted = await hook("UserPromptSubmit", "", { prompt: options.question });
    if (submitted.blocked || submitted.decision === "deny") {
      return fail(t("runtime:hooks.promptBlocked", { hook: hookName(submitted), reason: hookReason(submitted) || t("runtime:hooks.blockedFallback") }));
    }
    promptContext = submitted.additionalContext ?? [];
  }

  // ---- the message list ----
  let system: string;
  let systemStaticLength: number;
  if (prepared) {
    const built = prepared.system(sessionContext.join(" --- "));
    system = built.text;
    systemStaticLength = built.staticLength;
  } else {
    const basePrompt = depth === 0 && options.toolsOff ? options.params?.system_prompt ?? "" : services.systemPrompt?.(tools) ?? options.params?.system_prompt ?? "";
    system = sessionContext.length ? [basePrompt, sessionContext.join(" --- ")].filter(Boolean).join("\n\n") : basePrompt;
    systemStaticLength = basePrompt.length;
  }
  const prefix: ModelMessage[] = [];
  if (system) prefix.push({ role: "system", content: system });
  prefix.push(...historyMessages(options.history ?? []));
  const userText = promptContext.length ? `<context_from_hooks>\n${promptContext.join("\n---\n")}\n</context_from_hooks>\n\n${options.question}` : options.question;
  const userMessage: ModelMessage = { role: "user", content: userText };
  if (options.images?.length) userMessage.images = options.images.map((url) => ({ url }));
  prefix.push(userMessage);
  const tail: ModelMessage[] = resume?.state ? resumedTail(withStreamedPart(resume.state, resume.draft?.content ?? ""), resume.mode) : [];
  const usedCallIds = callIdsOf([...prefix, ...tail]);

  const state: TurnToolState = newTurnToolState();
  let step = 0;
  let modelCalls = 0;
  let todos: TodoItem[] = depth === 0 && !resume?.state ? todosFromHistory((options.history ?? []).flatMap((h) => (h.transcript ? [h.transcript] : []))) : [];
  if (resume?.state) {
    const s = resume.state;
    step = s.step;
    modelCalls = s.modelCalls;
    state.shellRepairBudget = s.shellRepairBudget;
    state.sources.push(...(s.sources ?? []));
    state.queries.push(...(s.queries ?? []));
    state.artifacts.push(...(s.artifacts ?? []));
    todos = readTodos(s.todos);
  }
  let maxSteps = resume?.mode === "wrapUp" ? step + 1 : step + (depth > 0 ? options.subagentMaxSteps ?? DEFAULT_MAX_STEPS : DEFAULT_MAX_STEPS);
  p.agentMaxSteps = maxSteps;
  const schemas: ToolSchema[] = tools.length ? schemasFor(tools).map((s) => ({ name: s.name, description: s.description, parameters: s.parameters as unknown as Record<string, unknown> })) : [];

  if (depth === 0) {
    const last = p.modelRuns[p.modelRuns.length - 1];
    if (!last || last.model !== model || last.groupCode !== groupCode || last.effort !== effort) {
      if (last) {
        const id = addEvent(p, { kind: "model_switch", at: now(), step, from: { model: last.model, groupCode: last.groupCode, effort: last.effort }, to: { model, groupCode, effort }, status: "done" });
        draft.content = withParagraph(draft.content, turnEventMarker(id));
      }
      addModelRun(p, { model, groupCode, ...(effort ? { effort } : {}), fromStep: step });
    }
  }

  // A model the user chose while the turn ran: it must take the turn's tools in its wire
  // format, and another group needs its own key; a refusal keeps the turn on its model.
  const applyModelSwitch = async () => {
    const wanted = services.notes?.takeModelSwitch?.(options.sessionId);
    if (!wanted || (wanted.model === model && wanted.groupCode === groupCode && wanted.effort === effort)) return;
    const from = { model, groupCode, effort };
    const to = { model: wanted.model, groupCode: wanted.groupCode, effort: wanted.effort };
    let reason = "";
    try {
      const nextCap = services.capOf ? await services.capOf(to.model, to.groupCode) : undefined;
      const nextFormat = resolveFormat(nextCap, options.params?.request_format).format;
      if (tools.length > 0 && toolsUnsupported(nextCap, nextFormat)) {
        reason = t("runtime:error.toolsUnsupported");
      } else {
        const nextKey = to.groupCode === groupCode ? apiKey : await services.modelKey(to.groupCode);
        model = to.model;
        groupCode = to.groupCode;
        cap = nextCap;
        format = nextFormat;
        effort = to.effort;
        apiKey = nextKey;
      }
    } catch (err) {
      reason = errorText(err) || DEVICE_TOKEN_FALLBACK;
    }
    const id = addEvent(p, { kind: "model_switch", at: now(), step, from, to, status: reason ? "failed" : "done", ...(reason ? { reason } : {}) });
    draft.content = withParagraph(draft.content, turnEventMarker(id));
    if (!reason) addModelRun(p, { model, groupCode, ...(effort ? { effort } : {}), fromStep: step });
  };

  const checkpointState = (partialText?: string, partialReasoning?: string): Checkpoint => {
    const saved: ModelMessage[] = structuredClone(tail);
    if (partialText) saved.push({ role: "assistant", content: partialText });
    const cp: Checkpoint = {
      v: 1,
      tail: saved,
      step,
      modelCalls,
      shellRepairBudget: state.shellRepairBudget,
      budgetUsed: 0,
      sources: structuredClone(state.sources),
      queries: [...state.queries],
      artifacts: structuredClone(state.artifacts),
      todos,
    };
    if (!partialText && partialReasoning) cp.partialReasoning = partialReasoning;
    return cp;
  };
  const writeCheckpoint = async (cp: Checkpoint = checkpointState()) => {
    liveResume = null;
    p.resume = cp;
    savedCheckpoint = cp;
    publish();
    try {
      await services.checkpoint(snapshotDraft(draft));
    } catch (err) {
      throw new CheckpointError(t("runtime:error.checkpointFailed", { reason: errorText(err) }));
    }
  };
  const syncFacts = () => {
    p.sources = structuredClone(state.sources);
    p.queries = [...state.queries];
    const byPath = new Map(state.artifacts.map((a) => [a.path, a]));
    p.artifacts = [...byPath.values()];
  };
  let outputLimit: OutputLimit = {};
  const gauge = new ContextGauge();
  let contextLevel: number | undefined;
  // The last retry of this step's model request, shown until the next step.
  let retryNotice = "";
  let lastTodoStep = 0;
  let lastNudgeStep = 0;
  const roundNote = () => {
    const facts = [`format=${format}`, `history=${(options.history ?? []).length}`];
    if (effort) facts.push(`effort=${effort}`);
    if (contextLevel !== undefined) facts.push(`context≈${contextLevel}${cap?.context_window && cap.context_window > 1 ? `/${cap.context_window}` : ""}`);
    const progress = todoProgress(todos);
    if (progress) facts.push(progress);
    if (retryNotice) facts.push(retryNotice);
    p.roundNote = [...notes, ...facts].join(" · ");
  };
  roundNote();
  draft.status = "streaming";
  publish();

  // ---- the turn ----
  let answered = false;
  let stoppedByHook = false;
  let cancelled = false;
  let verdict: Verdict = "ok";
  let toolsRan = p.agentTools.filter((r) => r.status !== "running").length;
  let wrapUpRefusals = 0;
  let stepStartContent = draft.content;
  let partialText = "";
  let partialReasoning = "";
  let savedCheckpoint: Checkpoint = checkpointState();
  const withPartial = (): Checkpoint => (partialText || partialReasoning ? { ...savedCheckpoint, partialFrom: stepStartContent.length } : savedCheckpoint);

  // The `Stop` hooks of a completed answer; a follow-up of theirs, within its hook's limit for
  // this turn, continues the turn as a user message. Answers whether it did.
  const followupsTaken = new Map<string, number>();
  let followupCount = 0;
  let stopDispatched = false;
  const turnUsage = () => ({ credits: draft.usage?.credits ?? 0, total_tokens: draft.usage?.total_tokens ?? 0, tool_calls: toolsRan, model_calls: modelCalls });
  const continuedByStopHook = async (): Promise<boolean> => {
    if (depth > 0 || verdict !== "ok" || signal?.aborted) return false;
    stopDispatched = true;
    const stopped = await hook("Stop", "", { status: "completed", loop_count: followupCount, stop_hook_active: followupCount > 0, turn_usage: turnUsage() });
    const next = (stopped.followups ?? []).find((f) => f.loopLimit === null || (followupsTaken.get(f.hook) ?? 0) < f.loopLimit);
    if (!next || step >= maxSteps || signal?.aborted) return false;
    stopDispatched = false;
    followupsTaken.set(next.hook, (followupsTaken.get(next.hook) ?? 0) + 1);
    followupCount++;
    const text = `[Hook followup] ${next.message}`;
    const id = addEvent(p, { kind: "note", at: now(), step, text });
    draft.content = withParagraph(draft.content, turnEventMarker(id));
    tail.push({ role: "user", content: text });
    publish();
    return true;
  };

  try {
    while (step < maxSteps && !signal?.aborted && (depth > 0 || !state.loop.report)) {
      step++;
      retryNotice = "";
      p.agentStep = step;

      // Notes the user sent while the turn ran, in time order.
      for (const n of services.notes?.takeNotes(options.sessionId) ?? []) {
        const id = addEvent(p, { kind: "note", at: n.at, step, text: n.text });
        draft.content = withParagraph(draft.content, turnEventMarker(id));
        tail.push({
          role: "user",
          content: `<user_message sent_while_you_were_working="true">\n${n.text}\n</user_message>\n\n${t("runtime:note.instruction")}`,
        });
      }
      if (depth === 0) await applyModelSwitch();
      // Context that hooks left for the conversation since the last step.
      const queued = depth === 0 && !options.hooksOff ? (services.takeHookContext?.(options.sessionId) ?? []) : [];
      if (queued.length > 0) tail.push({ role: "user", content: `<context_from_hooks>\n${queued.join("\n---\n")}\n</context_from_hooks>` });
      // A stale todo list gets one reminder per ten quiet steps.
      if (depth === 0 && tools.includes("todo_write") && hasOpenTodos(todos) && step - Math.max(lastTodoStep, lastNudgeStep) >= TODO_NUDGE_STEPS) {
        tail.push({ role: "user", content: todoReminder(todos, step - Math.max(lastTodoStep, lastNudgeStep)) });
        lastNudgeStep = step;
      }
      publish();

      // The hooks may narrow the tools of this step only.
      let stepSchemas = schemas;
      if (schemas.length > 0) {
        const selection = await hook("ToolSelection", "", { tools: [...tools], step });
        const canonical = (name: string) => resolveToolAlias({ name, args: {} }).name;
        const blocked = new Set((selection.blockedTools ?? []).map(canonical));
        const allowed = selection.allowedTools ? new Set(selection.allowedTools.map(canonical)) : null;
        if (blocked.size > 0 || allowed) stepSchemas = schemas.filter((x) => !blocked.has(x.name) && (!allowed || allowed.has(x.name)));
      }

      // One model request, with empty replies retried.
      stepStartContent = draft.content;
      liveResume = withPartial;
      void hook("PreModelRequest", "", { message_count: prefix.length + tail.length, tool_count: stepSchemas.length, step });
      let reply: ModelReply | null = null;
      let repetition: { hit: Repetition; stream: string } | null = null;
      let reasoningStreamed = false;
      let textStreamed = false;
      for (let call = 1; call <= EMPTY_REPLY_CALLS; call++) {
        let inThink = false;
        partialText = "";
        partialReasoning = "";
        const detectors = { text: new RepetitionDetector(), reasoning: new RepetitionDetector() };
        const inner = new AbortController();
        const onOuter = () => inner.abort();
        signal?.addEventListener("abort", onOuter, { once: true });
        const rollback = () => {
          draft.content = stepStartContent;
          inThink = false;
          partialText = "";
          partialReasoning = "";
          p.pendingTools = [];
          detectors.text = new RepetitionDetector();
          detectors.reasoning = new RepetitionDetector();
        };
        try {
          const messages = [...prefix, ...tail];
          // The output limit fitted to what is left of the window.
          contextLevel = gauge.level(messages, stepSchemas.length ? JSON.stringify(stepSchemas) : "");
          const window = cap?.context_window && cap.context_window > 1 ? cap.context_window : undefined;
          outputLimit = fitOutputLimit({ cap, style: format, model, requested: options.params?.max_tokens, contextWindow: window, inputTokens: contextLevel });
          roundNote();
          reply = await callModel(
            {
              apiKey,
              model,
              messages,
              tools: stepSchemas.length ? stepSchemas : undefined,
              temperature: options.params?.temperature,
              maxTokens: outputLimit.value,
              transport: format,
              thinkingEffort: effort,
              systemStaticLength,
              signal: inner.signal,
              onDelta: (d) => {
                if (inner.signal.aborted) return;
                if ("reasoning" in d) {
                  reasoningStreamed = true;
                  if (!inThink) {
                    draft.content = draft.content === "" || draft.content.endsWith("\n\n") ? draft.content : `${draft.content.replace(/\n+$/, "")}\n\n`;
                    draft.content += "<think>";
                    inThink = true;
                  }
                  draft.content += d.reasoning;
                  partialReasoning += d.reasoning;
                  const hit = detectors.reasoning.push(d.reasoning);
                  if (hit) {
                    draft.content = cutRepetition(draft.content, hit);
                    repetition = { hit, stream: "reasoning" };
                    inner.abort();
                  }
                } else if ("text" in d) {
                  textStreamed = true;
                  if (inThink) {
                    draft.content += "</think>\n\n";
                    inThink = false;
                  }
                  draft.content += d.text;
                  partialText += d.text;
                  const hit = detectors.text.push(d.text);
                  if (hit) {
                    draft.content = cutRepetition(draft.content, hit);
                    partialText = cutRepetition(partialText, hit);
                    repetition = { hit, stream: "text" };
                    inner.abort();
                  }
                } else {
                  setPendingTool(p, d.tool);
                }
                publishSoon();
              },
            },
            services.transport,
            {
              onAuthExpired: () => services.modelKey(groupCode, true),
              onRetry: (attempt, attempts, err, delayMs) => {
                rollback();
                retryNotice = t("runtime:round.retrying", { attempt, attempts, seconds: Math.round(delayMs / 1000), reason: errorText(err) });
                roundNote();
                publish();
              },
            },
          );
        } catch (err) {
          signal?.removeEventListener("abort", onOuter);
          if (inThink) draft.content += "</think>\n\n";
          if (repetition) break;
          throw err;
        }
        signal?.removeEventListener("abort", onOuter);
        if (inThink) {
          draft.content += "</think>\n\n";
          inThink = false;
        }
        modelCalls++;
        gauge.report(reply.usage?.prompt_tokens, prefix.length + tail.length);
        draft.usage = addUsage(draft.usage, {
          call: modelCalls,
          prompt_tokens: reply.usage?.prompt_tokens,
          completion_tokens: reply.usage?.completion_tokens,
          total_tokens: reply.usage?.total_tokens,
          credits: reply.usage?.credits,
          cache_read_input_tokens: reply.usage?.cache_read_input_tokens,
          cache_creation_input_tokens: reply.usage?.cache_creation_input_tokens,
          transport: reply.transportUsed,
          model,
          group_code: groupCode,
          effort,
          estimated: reply.usage?.estimated,
          cost_usd: reply.usage?.cost_usd,
          billing_tier: reply.usage?.billing_tier,
          upstream_request_id: reply.usage?.upstream_request_id,
        });
        if (reply.transportFallback) notes.push(t("runtime:round.fellBack", { transport: reply.transportUsed, reason: reply.transportFallback || "fell back" }));
        const empty = reply.tool_calls.length === 0 && !(reply.content ?? "").trim() && reply.finish_reason !== "length" && reply.finish_reason !== "content_filter";
        if (!empty || call === EMPTY_REPLY_CALLS) break;
        rollback();
        const wait = Math.min(1000 * 2 ** (call - 1), 15_000);
        retryNotice = t("runtime:round.retrying", { attempt: call + 1, attempts: EMPTY_RETRY_SHOWN_ATTEMPTS, seconds: wait / 1000, reason: t("runtime:round.emptyReply") });
        roundNote();
        publish();
        await sleep(wait, signal);
        if (signal?.aborted) break;
      }
      if (publishTimer !== null) publish();
      liveResume = null;
      p.pendingTools = [];
      if (reply) void hook("PostModelResponse", "", { finish_reason: reply.finish_reason, tool_call_count: reply.tool_calls.length, usage: reply.usage ?? null, step });
      if (repetition) {
        const { hit, stream } = repetition as { hit: Repetition; stream: string };
        p.roundNote = t("runtime:round.repeating", { stream, period: hit.period, repeats: hit.repeats, snippet: hit.snippet });
        verdict = "ok";
        draft.status = "error";
        draft.error = { ...blankError(model), message: t("runtime:error.repetition") };
        throw new RepetitionStop();
      }
      if (signal?.aborted || !reply) break;
      p.finishReason = reply.finish_reason;
      if (reply.reasoning && !reasoningStreamed) {
        draft.content = withParagraph(draft.content, `<think>${reply.reasoning}</think>`);
      }
      const text = reply.content ?? "";
      if (text && !textStreamed) draft.content += text;

      let calls: ModelToolCall[] = distinctCallIds(reply.tool_calls, usedCallIds);
      // The wrap-up reply runs no tools: its calls are answered once, and a second such reply
      // counts as an answer.
      if (calls.length > 0 && resume?.mode === "wrapUp") {
        wrapUpRefusals++;
        if (wrapUpRefusals === 1) {
          tail.push({ role: "assistant", content: text, tool_calls: calls });
          for (const c of calls) tail.push({ role: "tool", tool_call_id: c.id, name: c.function.name, content: NOT_EXECUTED_TEXT });
          maxSteps++;
          p.agentMaxSteps = maxSteps;
          publish();
          continue;
        }
        calls = [];
      }

      if (calls.length === 0) {
        tail.push({ role: "assistant", content: text });
        answered = true;
        verdict = diagnose({ answer: text, reasoning: reply.reasoning ?? partialReasoning, finishReason: reply.finish_reason, toolsRan, offeredTools: tools });
        if (await continuedByStopHook()) {
          answered = false;
          continue;
        }
        break;
      }

      // Tool calls: the assistant message is checkpointed before anything runs.
      tail.push({ role: "assistant", content: text, tool_calls: calls });
      const items = calls.map((c) => parseCallItem(c));
      for (const [i, c] of calls.entries()) draft.content = withParagraph(draft.content, toolMarker(c.id, c.function.name, items[i].args));
      addRecords(p, items.map((item) => ({ step, id: item.call.id, name: item.name, args: item.args, status: "running", queued: true })));
      // Written with the queued records, so that a restart finds the calls it must answer.
      syncFacts();
      await writeCheckpoint();
      const budgetBefore = state.shellRepairBudget;
      const batch = await runToolCalls(
        items,
        {
          handlers: services.handlers,
          hooks: services.hooks,
          takeVerdicts: services.takeVerdicts,
          context: {
            sessionId: options.sessionId,
            messageId: options.messageKey,
            model,
            group: groupCode,
            signal,
            unattended: options.unattended,
            offeredTools: tools,
            mcpServers: pickedMcpServers,
            workspace: services.workspace ? { id: services.workspace.id, root: services.workspace.root, roots: services.workspace.roots } : undefined,
          },
          state,
          toolConcurrency: options.toolConcurrency,
          subagentConcurrency: options.subagentConcurrency,
          onRecord: (id, patch) => {
            // After a cancel, results that arrive late stay out of the draft.
            if (signal?.aborted && patch.status !== "running") return;
            if (patchRecord(p, step, id, patch)) publish();
          },
        },
      );
      toolsRan += batch.outcomes.length;
      for (const o of batch.outcomes) {
        if (o.item.name !== "todo_write") continue;
        lastTodoStep = step;
        if (o.result.ok && o.result.meta && Array.isArray(o.result.meta.todos)) todos = readTodos(o.result.meta.todos);
      }
      for (const o of batch.outcomes) {
        const m: ModelMessage = { role: "tool", tool_call_id: o.message.tool_call_id, name: o.item.name, content: o.message.content };
        if (o.message.images?.length) m.images = o.message.images.map((i) => ({ url: i.url, ...(i.alt ? { label: i.alt } : {}) }));
        tail.push(m);
      }
      syncFacts();
      const read = state.sources.filter((src) => src.read).map((src) => src.url);
      const lastTool = [...tail].reverse().find((m) => m.role === "tool");
      if (read.length > 0 && lastTool) lastTool.content = `${lastTool.content ?? ""}\n\n${pagesReadBlock(read)}`;
      // Only repairable shell failures spend the budget, so a smaller budget means one happened.
      const repairFailed = state.shellRepairBudget < budgetBefore;
      if (repairFailed && budgetBefore > 0 && !signal?.aborted) {
        addRecords(p, [{ step, id: `fix-${step}`, name: "run_shell", args: {}, status: "done", meta: { _phase: "fix_command", repairBudget: state.shellRepairBudget } }]);
        tail.push({ role: "user", content: SHELL_REPAIR_TEXT(state.shellRepairBudget) });
      }
      await writeCheckpoint();
      const after = await hook("PostToolBatch", "", { batch_size: batch.outcomes.length, tools: batch.outcomes.map((o) => ({ tool_name: o.item.name, ok: o.result.ok })), step });
      if (after.additionalContext?.length) {
        tail.push({ role: "user", content: `<context_from_hooks event="PostToolBatch">\n${after.additionalContext.join("\n---\n")}\n</context_from_hooks>` });
      }
      if (after.blocked) {
        const reason = hookReason(after);
        const text = reason ? t("runtime:hooks.batchStoppedWithReason", { hook: hookName(after), reason }) : t("runtime:hooks.batchStopped", { hook: hookName(after) });
        draft.content = withParagraph(draft.content, text).trimEnd();
        notes.push(t("runtime:hooks.batchStoppedNote"));
        roundNote();
        answered = true;
        stoppedByHook = true;
        break;
      }
      roundNote();
      publish();
    }

    // ---- end of the run ----
    cancelled = signal?.aborted === true;
    if (!answered && !cancelled) {
      p.stepLimitReached = true;
      const loop = state.loop.report;
      if (loop && depth === 0) {
        p.loopNote = loop.note;
        p.roundNote = t("runtime:round.loopDetected", { step, tool: loop.tool, repeats: loop.repeats });
      } else {
        p.roundNote = t("runtime:round.stepLimit", { step, max: maxSteps });
      }
    }
    syncFacts();
    p.extractMethod = "agent";
    p.extractStatus = "done";
    p.searchStatus = state.sources.some((s) => s.read) ? "done" : "skipped";
    // The user message as the history keeps it: with the pages this turn read.
    if (p.searchStatus === "done") options.onUserContent?.(`${options.question}\n\n${searchBlock(options.question, state.queries, state.sources)}`);
    if (answered && !stoppedByHook && verdict !== "ok") {
      draft.status = "error";
      draft.error = { ...blankError(model), message: verdictMessage(verdict, outputLimit) };
      p.agentStatus = "failed";
    } else {
      draft.status = "done";
      p.agentStatus = cancelled || !answered ? "failed" : "done";
    }
    if (depth === 0 && !stopDispatched) {
      const stop = { status: cancelled ? "aborted" : !answered ? "step_limit" : draft.status === "error" ? "error" : "completed", loop_count: followupCount, stop_hook_active: followupCount > 0, turn_usage: turnUsage() };
      if (stop.status === "completed") await hook("Stop", "", stop);
      else void hook("Stop", "", stop);
    }
    const keepCheckpoint = cancelled || draft.status === "error" || !answered;
    if (keepCheckpoint) await writeCheckpoint(checkpointState(cancelled ? partialText : undefined, cancelled ? partialReasoning : undefined));
    else {
      delete p.resume;
      publish();
      // The answer itself is written before the run reports success.
      try {
        await services.checkpoint(snapshotDraft(draft));
      } catch (err) {
        throw new CheckpointError(t("runtime:error.checkpointFailed", { reason: errorText(err) }));
      }
    }
    publish();
    const ok = draft.status === "done";
    const transcript = answered || cancelled ? [userMessage, ...tail] : undefined;
    return end(ok, transcript ? { transcript } : {});
  } catch (err) {
    liveResume = null;
    syncFacts();
    if (err instanceof RepetitionStop) {
      p.agentStatus = "failed";
      await writeCheckpoint(checkpointState(partialText || undefined, partialReasoning || undefined)).catch(() => {});
      publish();
      return end(false);
    }
    if (err instanceof CheckpointError) return fail(err.message);
    if (signal?.aborted || isAbortError(err)) {
      draft.status = "done";
      p.agentStatus = "failed";
      try {
        await writeCheckpoint(checkpointState(partialText || undefined, partialReasoning || undefined));
      } catch (cpErr) {
        return fail(errorText(cpErr));
      }
      publish();
      return end(true, { transcript: [userMessage, ...tail] });
    }
    // A model failure: the draft says why; the checkpoint is kept for a later resume.
    const raw = errorText(err);
    const explanation = upstreamExplanation(raw);
    if (depth === 0) {
      void hook("StopFailure", "upstream_error", {
        status: "error",
        error_kind: "upstream_error",
        error_code: (err as { code?: unknown }).code ?? (err as { status?: unknown }).status ?? -1,
        error_message: raw.slice(0, 2000),
        step,
        turn_usage: turnUsage(),
      });
    }
    const result = fail(explanation ? `${explanation}\nRaw upstream error: ${raw}` : raw, typeof (err as { code?: unknown }).code === "number" ? (err as { code: number }).code : -1);
    if (typeof (err as { status?: unknown }).status === "number") draft.error = { ...draft.error!, statusCode: (err as { status: number }).status };
    await writeCheckpoint(checkpointState(partialText || undefined, partialReasoning || undefined)).catch(() => {});
    publish();
    return { ...result, draft: snapshotDraft(draft) };
  }
}

class RepetitionStop extends Error {}
