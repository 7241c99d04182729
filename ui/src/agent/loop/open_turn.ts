// The opening of a turn, before its first step: the tools it offers, the model key, what a
// top-level run loads (MCP servers, rules, machine), the session and prompt hooks, the message
// list, and the counters a resumed run takes from its checkpoint. Answers the turn's state, or
// the result of a run that ended before it began.
import { t } from "../../i18n";
import { newTurnToolState } from "../pipeline";
import { schemasFor } from "../tools";
import { groupOfTool } from "../tools/registry";
import { isBaseGroup } from "../tools/groups";
import { resolveFormat, toolsUnsupported, type ModelMessage, type ToolSchema } from "../transport";
import { explicitMcpServers } from "../mcp/explicit";
import { summaryMessage } from "../compaction/prompt";
import { callIdsOf } from "./call_ids";
import { ContextGauge } from "./context";
import { turnEventMarker, withParagraph } from "./markers";
import { historyMessages, resumedTail, withStreamedPart } from "./messages";
import { readTodos, todosFromHistory } from "./todos";
import { addEvent, addModelRun, DEFAULT_MAX_STEPS, snapshotDraft } from "./turn_draft";
import { hookName, hookReason, turnHook, type TurnHook } from "./turn_hooks";
import { checkpointOf, errorText, updateRoundNote, type TurnRoute, type TurnState } from "./turn_state";
import type { TurnWriter } from "./turn_writer";
import type { DraftError, LoopServices, PreparedTurn, RunOptions, RunResult, TurnDraft } from "./types";

export const WORKSPACE_TOOLS = new Set(["run_shell", "write_file", "read_file", "list_dir"]);
export const WEB_TOOLS = new Set(["search_web", "open_url", "repo_clone"]);
export const DEVICE_TOKEN_FALLBACK = "Could not get a device token";

export function blankError(model: string): DraftError {
  return { code: -1, message: "", traceId: "", statusCode: 0, model, responseTime: 0 };
}

export function endedRun(draft: TurnDraft, ok: boolean, extra: Partial<RunResult> = {}): RunResult {
  return { ok, draft: snapshotDraft(draft), artifacts: [...draft.process.artifacts], ...extra };
}

// Ends the run as failed with this message; its last writes are the caller's.
export function failedRun(draft: TurnDraft, writer: TurnWriter, model: string, message: string, code = -1): RunResult {
  writer.settle();
  draft.status = "error";
  draft.error = { ...blankError(model), code, message };
  draft.process.agentStatus = "failed";
  writer.publish();
  return endedRun(draft, false);
}

function errorCode(err: unknown): number {
  return typeof (err as { code?: unknown }).code === "number" ? (err as { code: number }).code : -1;
}

function offeredTools(options: RunOptions, services: LoopServices): string[] {
  if (options.toolsOff) return [];
  return services.toolNames.filter((name) => {
    if (options.webEnabled === false && WEB_TOOLS.has(name)) return false;
    if (options.visualLevel === "off" && name === "visualize") return false;
    if (options.toolGroups) {
      const group = groupOfTool(name);
      if (group && !isBaseGroup(group) && !options.toolGroups.includes(group)) return false;
    }
    return true;
  });
}

// The workspace tools need a folder; without one the run ends at once and asks for it.
function needWorkspace(options: RunOptions, services: LoopServices, draft: TurnDraft, writer: TurnWriter): RunResult {
  const p = draft.process;
  const which = options.unattended ? "unattended" : services.canPickFolder === false ? "mobile" : "pick";
  draft.content = withParagraph(draft.content, t(`runtime:needWorkspace.${which}`)).trimEnd();
  draft.status = "done";
  p.agentStatus = "failed";
  p.errorMsg = "need_workspace";
  p.needWorkspace = true;
  writer.settle();
  writer.publish();
  options.onNeedWorkspace?.();
  return endedRun(draft, true, { needWorkspace: true });
}

// What a top-level run loads before its first request; null when it runs with its tools as given.
async function prepare(options: RunOptions, services: LoopServices, tools: string[], pickedMcpServers: string[]): Promise<PreparedTurn | null> {
  if ((options.subagentDepth ?? 0) !== 0 || options.toolsOff || !services.prepareTurn) return null;
  try {
    return await services.prepareTurn({ tools, agentPrompt: options.params?.system_prompt ?? "", explicitMcpServers: pickedMcpServers, signal: options.signal });
  } catch {
    // The run goes on with its tools as given and the agent's own prompt.
    return null;
  }
}

interface OpeningHooks {
  sessionContext: string[];
  promptContext: string[];
  blocked?: string;
}

// The session hook of a conversation's first run or of a resumed one, and the prompt hook of
// a new top-level run.
async function openingHooks(options: RunOptions, hook: TurnHook): Promise<OpeningHooks> {
  const depth = options.subagentDepth ?? 0;
  const resume = options.resume?.state ? options.resume : undefined;
  const out: OpeningHooks = { sessionContext: [], promptContext: [] };
  if (depth === 0 && (resume || (options.history ?? []).length === 0)) {
    const source = resume ? "resume" : "startup";
    out.sessionContext = (await hook("SessionStart", source, { source })).additionalContext ?? [];
  }
  if (depth === 0 && !resume) {
    const submitted = await hook("UserPromptSubmit", "", { prompt: options.question });
    if (submitted.blocked || submitted.decision === "deny") {
      out.blocked = t("runtime:hooks.promptBlocked", { hook: hookName(submitted), reason: hookReason(submitted) || t("runtime:hooks.blockedFallback") });
      return out;
    }
    out.promptContext = submitted.additionalContext ?? [];
  }
  return out;
}

interface MessageList {
  prefix: ModelMessage[];
  userMessage: ModelMessage;
  tail: ModelMessage[];
  systemStaticLength: number;
}

// The messages before the turn's replies, and the tail a resumed run continues.
function messageList(options: RunOptions, services: LoopServices, tools: string[], prepared: PreparedTurn | null, hooks: OpeningHooks): MessageList {
  const depth = options.subagentDepth ?? 0;
  let system: string;
  let systemStaticLength: number;
  if (prepared) {
    const built = prepared.system(hooks.sessionContext.join(" --- "));
    system = built.text;
    systemStaticLength = built.staticLength;
  } else {
    const basePrompt = depth === 0 && options.toolsOff ? options.params?.system_prompt ?? "" : services.systemPrompt?.(tools) ?? options.params?.system_prompt ?? "";
    system = hooks.sessionContext.length ? [basePrompt, hooks.sessionContext.join(" --- ")].filter(Boolean).join("\n\n") : basePrompt;
    systemStaticLength = basePrompt.length;
  }
  const prefix: ModelMessage[] = [];
  if (system) prefix.push({ role: "system", content: system });
  const resumed = options.resume?.state;
  // A run compacted before it was interrupted continues from its summary, not the history.
  if (resumed?.historySummary) prefix.push(summaryMessage(resumed.historySummary));
  else prefix.push(...historyMessages(options.history ?? []));
  const promptContext = hooks.promptContext;
  const userText = promptContext.length ? `<context_from_hooks>\n${promptContext.join("\n---\n")}\n</context_from_hooks>\n\n${options.question}` : options.question;
  const userMessage: ModelMessage = { role: "user", content: userText };
  if (options.images?.length) userMessage.images = options.images.map((url) => ({ url }));
  prefix.push(userMessage);
  const resume = options.resume?.state ? options.resume : undefined;
  const tail: ModelMessage[] = resume?.state ? resumedTail(withStreamedPart(resume.state, resume.draft?.content ?? ""), resume.mode) : [];
  return { prefix, userMessage, tail, systemStaticLength };
}

function toolSchemas(tools: string[]): ToolSchema[] {
  if (!tools.length) return [];
  return schemasFor(tools).map((s) => ({ name: s.name, description: s.description, parameters: s.parameters as unknown as Record<string, unknown> }));
}

// A top-level run records the model it starts on, and a switch from the one before.
function recordModelRun(turn: TurnState): void {
  const { p, route, step } = turn;
  const last = p.modelRuns[p.modelRuns.length - 1];
  if (last && last.model === route.model && last.groupCode === route.groupCode && last.effort === route.effort) return;
  if (last) {
    const from = { model: last.model, groupCode: last.groupCode, effort: last.effort };
    const to = { model: route.model, groupCode: route.groupCode, effort: route.effort };
    const id = addEvent(p, { kind: "model_switch", at: turn.now(), step, from, to, status: "done" });
    turn.draft.content = withParagraph(turn.draft.content, turnEventMarker(id));
  }
  addModelRun(p, { model: route.model, groupCode: route.groupCode, ...(route.effort ? { effort: route.effort } : {}), fromStep: step });
}

// The counters a resumed run takes from its checkpoint.
function restoreCounters(turn: TurnState): void {
  const s = turn.resume?.state;
  if (!s) return;
  turn.step = s.step;
  turn.modelCalls = s.modelCalls;
  turn.toolState.shellRepairBudget = s.shellRepairBudget;
  turn.toolState.sources.push(...(s.sources ?? []));
  turn.toolState.queries.push(...(s.queries ?? []));
  turn.toolState.artifacts.push(...(s.artifacts ?? []));
  turn.todos = readTodos(s.todos);
}

export async function openTurn(options: RunOptions, services: LoopServices, draft: TurnDraft, writer: TurnWriter): Promise<TurnState | RunResult> {
  const depth = options.subagentDepth ?? 0;
  const model = options.model ?? "";
  const groupCode = options.groupCode ?? "";
  let tools = offeredTools(options, services);
  if (tools.some((name) => WORKSPACE_TOOLS.has(name)) && !services.workspace) return needWorkspace(options, services, draft, writer);

  let apiKey: string;
  try {
    apiKey = await services.modelKey(groupCode);
  } catch (err) {
    return failedRun(draft, writer, model, errorText(err) || DEVICE_TOKEN_FALLBACK, errorCode(err));
  }

  const userTexts = (options.history ?? []).filter((h) => h.role === "user").map((h) => h.content);
  const pickedMcpServers = explicitMcpServers([...userTexts, options.question]);
  const prepared = await prepare(options, services, tools, pickedMcpServers);
  if (prepared) tools = prepared.tools;

  const chosenFormat = resolveFormat(options.cap, options.params?.request_format);
  if (tools.length > 0 && toolsUnsupported(options.cap, chosenFormat.format)) {
    draft.process.roundNote = `format=${chosenFormat.format} · cap.tools=-1 (tool calling confirmed unsupported)`;
    return failedRun(draft, writer, model, t("runtime:error.toolsUnsupported"));
  }

  const hook = turnHook(options, services);
  const hooks = await openingHooks(options, hook);
  if (hooks.blocked !== undefined) return failedRun(draft, writer, model, hooks.blocked);
  const messages = messageList(options, services, tools, prepared, hooks);
  const resume = options.resume?.state ? options.resume : undefined;
  const route: TurnRoute = { model, groupCode, cap: options.cap, effort: options.params?.reasoning?.effort, format: chosenFormat.format, apiKey };
  const turn: TurnState = {
    options,
    services,
    depth,
    resume,
    draft,
    p: draft.process,
    writer,
    hook,
    now: services.now ?? Date.now,
    route,
    tools,
    schemas: toolSchemas(tools),
    pickedMcpServers,
    systemStaticLength: messages.systemStaticLength,
    prefix: messages.prefix,
    userMessage: messages.userMessage,
    tail: messages.tail,
    usedCallIds: callIdsOf([...messages.prefix, ...messages.tail]),
    toolState: newTurnToolState(),
    step: 0,
    maxSteps: 0,
    modelCalls: 0,
    toolsRan: draft.process.agentTools.filter((r) => r.status !== "running").length,
    todos: depth === 0 && !resume ? todosFromHistory((options.history ?? []).flatMap((h) => (h.transcript ? [h.transcript] : []))) : [],
    lastTodoStep: 0,
    lastNudgeStep: 0,
    wrapUpRefusals: 0,
    notes: chosenFormat.note ? [chosenFormat.note] : [],
    retryNotice: "",
    outputLimit: {},
    gauge: new ContextGauge(),
    partial: { stepStartContent: draft.content, text: "", reasoning: "" },
    savedCheckpoint: undefined as never,
    ...(resume?.state?.historySummary ? { historySummary: resume.state.historySummary } : {}),
    answered: false,
    stoppedByHook: false,
    cancelled: false,
    verdict: "ok",
    followupsTaken: new Map(),
    followupCount: 0,
    stopDispatched: false,
  };
  restoreCounters(turn);
  const stepBudget = depth > 0 ? options.subagentMaxSteps ?? DEFAULT_MAX_STEPS : DEFAULT_MAX_STEPS;
  turn.maxSteps = resume?.mode === "wrapUp" ? turn.step + 1 : turn.step + stepBudget;
  turn.p.agentMaxSteps = turn.maxSteps;
  if (depth === 0) recordModelRun(turn);
  updateRoundNote(turn);
  draft.status = "streaming";
  writer.publish();
  turn.partial.stepStartContent = draft.content;
  turn.savedCheckpoint = checkpointOf(turn);
  return turn;
}
