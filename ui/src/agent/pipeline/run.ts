// The pipeline between the model's calls and the handlers: hooks around each call, handler
// failures turned into results, batches run in order (parallel ones in a pool), large results
// saved aside, records and turn facts updated, and repeated calls detected.
import { t } from "../../i18n";
import type { Verdict } from "../approvals/verdict";
import { unknownToolFailure } from "../tools";
import { buildBatches } from "./batch";
import { cardText } from "./card";
import { cancelledResult, guardCall, type LateReport } from "./guard";
import { noHooks, subagentTypeOf, type DispatchHooks, type HookContext, type HookOutcome } from "./hooks";
import { LoopDetector, type LoopReport } from "./loop";
import { clampConcurrency, DEFAULT_SUBAGENT_CONCURRENCY, DEFAULT_TOOL_CONCURRENCY, runPool, SUBAGENT_CONCURRENCY_RANGE, TOOL_CONCURRENCY_RANGE } from "./pool";
import { nativeSnapshotWriter, spillLargeResult, type SnapshotWriter } from "./spill";
import { failure, type Artifact, type Billed, type CallItem, type Source, type ToolMessage, type ToolRecordPatch, type ToolResult } from "./types";

export const HOOK_OUTPUT_CHARS = 8000;
export const HOOK_ERROR_CHARS = 2000;
export const SHELL_REPAIR_BUDGET = 2;
const ENV_HIDDEN_TOOLS = new Set(["run_shell", "run_background", "monitor"]);
const NOT_REPAIRABLE = new Set(["hook_denied", "unauthorized", "aborted", "SANDBOX_DENIED", "APPROVAL_REQUIRED", "USER_REJECTED"]);

// A handler throws this when the call needs a workspace and none is chosen.
export class NoWorkspaceError extends Error {
  constructor(message = "No workspace is selected for this conversation") {
    super(message);
    this.name = "NoWorkspaceError";
  }
}

export interface ToolRunContext {
  sessionId: string;
  messageId?: string;
  turnId?: string;
  model?: string;
  group?: string;
  signal?: AbortSignal;
  unattended?: boolean;
  offeredTools: readonly string[];
  toolCallId: string;
  hookApproval?: "allow" | "ask";
  // What the deciding hook said, shown on the card it asked for.
  hookReason?: string;
  workspace?: { id: string; root: string; roots: string[] };
  mcpServers?: string[];
  // The `task` tool's runner, given to top-level runs only.
  runSubagent?: (args: Record<string, unknown>, ctx: ToolRunContext) => Promise<ToolResult>;
  onArtifact?: (artifact: Artifact) => void;
  onToolMeta?: (toolId: string, meta: Record<string, unknown>) => void;
  // Room for what handlers of later areas need (backend client, media models …).
  extra?: Record<string, unknown>;
}

export type ToolHandler = (args: Record<string, unknown>, context: ToolRunContext) => Promise<ToolResult>;

export interface DispatchOptions {
  handlers: Readonly<Record<string, ToolHandler>>;
  hooks?: DispatchHooks;
  openWorkspacePicker?: () => void;
  // The reviewer verdicts kept for a call id, taken once.
  takeVerdicts?: (toolId: string) => Verdict[];
}

function hookContext(ctx: ToolRunContext): HookContext {
  return {
    sessionId: ctx.sessionId,
    workspaceId: ctx.workspace?.id,
    workspaceRoot: ctx.workspace?.root,
    workspaceRoots: ctx.workspace?.roots,
    model: ctx.model,
    subagentType: subagentTypeOf(ctx.sessionId),
    signal: ctx.signal,
  };
}

// The env values of shell calls never reach hooks, only their names.
function hookInput(name: string, args: Record<string, unknown>): Record<string, unknown> {
  if (!ENV_HIDDEN_TOOLS.has(name) || !args.env || typeof args.env !== "object") return args;
  const { env, ...rest } = args;
  return { ...rest, env_keys: Object.keys(env as object) };
}

const hookLabel = (o: HookOutcome) => (o.hookName || o.hookId ? `Hook "${o.hookName || o.hookId}"` : "A hook");

async function safeHook(hooks: DispatchHooks, ...args: Parameters<DispatchHooks>): Promise<HookOutcome> {
  try {
    return await hooks(...args);
  } catch {
    // A failing hook never stops the call.
    return {};
  }
}

function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

async function runHandler(name: string, args: Record<string, unknown>, ctx: ToolRunContext, options: DispatchOptions): Promise<ToolResult> {
  const handler = Object.prototype.hasOwnProperty.call(options.handlers, name) ? options.handlers[name] : undefined;
  if (!handler) {
    const unknown = unknownToolFailure(name, ctx.offeredTools);
    return failure(unknown.message, "unknown_tool", unknown.meta);
  }
  try {
    const result = await handler(args, ctx);
    return result && typeof result.content === "string" ? result : failure("The tool returned no result", "no_result");
  } catch (err) {
    if (err instanceof NoWorkspaceError) {
      options.openWorkspacePicker?.();
      return failure(err.message, "need_workspace");
    }
    const message = errorMessage(err);
    return failure(message, message);
  }
}

function withContext(content: string, contexts: string[]): string {
  if (contexts.length === 0) return content;
  return `${content}\n\n<context_from_hooks>\n${contexts.join("\n---\n")}\n</context_from_hooks>`;
}

export async function dispatchTool(name: string, args: Record<string, unknown>, ctx: ToolRunContext, options: DispatchOptions): Promise<ToolResult> {
  const hooks = options.hooks ?? noHooks;
  const hctx = hookContext(ctx);
  const pre = await safeHook(hooks, "PreToolUse", name, { tool_name: name, tool_input: hookInput(name, args), tool_use_id: ctx.toolCallId }, hctx);
  if (pre.decision === "deny") {
    const said = pre.agentMessages?.[0] || pre.userMessages?.[0] || "This tool call was blocked by the hooks configuration";
    return failure(`${hookLabel(pre)} blocked this operation: ${said}`, "hook_denied", {
      phase: "hook_blocked",
      hookId: pre.hookId ?? pre.hookName,
      hookMessage: pre.userMessages ?? [],
    });
  }
  const input = pre.updatedInput ?? args;
  const runCtx: ToolRunContext =
    pre.decision === "allow" || pre.decision === "ask" ? { ...ctx, hookApproval: pre.decision, ...(pre.reason ? { hookReason: pre.reason } : {}) } : ctx;
  let result = await runHandler(name, input, runCtx, options);
  const verdicts = options.takeVerdicts?.(ctx.toolCallId) ?? [];
  if (verdicts.length > 0) result = { ...result, meta: { ...(result.meta ?? {}), guardian: verdicts.length === 1 ? verdicts[0] : verdicts } };
  const exitCode = result.meta?.exitCode;
  const post = await safeHook(
    hooks,
    result.ok ? "PostToolUse" : "PostToolUseFailure",
    name,
    {
      tool_name: name,
      tool_input: hookInput(name, input),
      tool_use_id: ctx.toolCallId,
      input_rewritten_by: pre.updatedInput ? (pre.updatedInputHook ?? pre.hookId ?? null) : null,
      ...(result.ok ? { tool_output: result.content.slice(0, HOOK_OUTPUT_CHARS) } : { error_message: result.error || result.content.slice(0, HOOK_ERROR_CHARS) }),
      ...(typeof exitCode === "number" ? { exit_code: exitCode } : {}),
    },
    hctx,
  );
  if (result.ok && post.blocked) {
    result = {
      ...result,
      content: `[Hook "${post.hookName ?? post.hookId ?? "hook"}" blocked this tool result] ${post.agentMessages?.[0] || "The result was blocked by a hook"}`,
      meta: { ...(result.meta ?? {}), phase: "hook_blocked" },
    };
  } else if (result.ok && typeof post.updatedOutput === "string") {
    result = { ...result, content: post.updatedOutput };
  }
  const contexts = [...(pre.additionalContext ?? []), ...(post.additionalContext ?? [])];
  return contexts.length > 0 ? { ...result, content: withContext(result.content, contexts) } : result;
}

// ---- the facts of one turn the pipeline adds to ----

export interface TurnToolState {
  sources: Source[];
  queries: string[];
  shellRepairBudget: number;
  billed: Billed[];
  artifacts: Artifact[];
  wholeFileReads: string[];
  loop: LoopDetector;
}

export function newTurnToolState(): TurnToolState {
  return { sources: [], queries: [], shellRepairBudget: SHELL_REPAIR_BUDGET, billed: [], artifacts: [], wholeFileReads: [], loop: new LoopDetector() };
}

function mergeSources(state: TurnToolState, sources: readonly Source[]): void {
  for (const s of sources) {
    const known = state.sources.find((k) => k.url === s.url);
    if (known) {
      if (s.read) known.read = true;
      continue;
    }
    state.sources.push({ ...s, index: state.sources.length + 1 });
  }
}

function isWholeFileRead(args: Record<string, unknown>, result: ToolResult): boolean {
  const offset = typeof args.offset === "number" ? args.offset : 0;
  const path = typeof args.path === "string" ? args.path : "";
  return offset <= 1 && args.limit === undefined && (result.images?.length ?? 0) === 0 && !path.split(/[\\/]/).includes(".git");
}

// The turn's side of a finished call; answers the content the model gets and the record patch.
function postProcess(name: string, args: Record<string, unknown>, result: ToolResult, state: TurnToolState, ctx: ToolRunContext): { content: string; patch: ToolRecordPatch } {
  let content = result.content;
  const meta: Record<string, unknown> = { ...(result.meta ?? {}) };
  if (result.artifact) {
    Object.assign(meta, { path: result.artifact.path, filename: result.artifact.filename, bytes: result.artifact.bytes });
    state.artifacts.push(result.artifact);
    ctx.onArtifact?.(result.artifact);
    content += `\n${t("runtime:artifact.saved", { path: result.artifact.relPath || result.artifact.filename })}`;
  }
  if (result.billed) state.billed.push(result.billed);
  if (result.sources?.length) mergeSources(state, result.sources);
  if (name === "search_web" && typeof args.query === "string" && args.query) state.queries.push(args.query);
  const error = result.error ?? "";
  if (name === "run_shell" && !result.ok && meta.phase !== "hook_blocked" && !NOT_REPAIRABLE.has(error) && !/^(SANDBOX_DENIED|APPROVAL_REQUIRED|USER_REJECTED)\b/.test(error)) {
    state.shellRepairBudget = Math.max(0, state.shellRepairBudget - 1);
    Object.assign(meta, { phase: "run_failed", repairBudget: state.shellRepairBudget });
  }
  if (name === "read_file" && result.ok && isWholeFileRead(args, result) && typeof args.path === "string") state.wholeFileReads.push(args.path);
  const patch: ToolRecordPatch = {
    status: result.ok ? "done" : "error",
    ...(result.error ? { error: result.error } : {}),
    ...(result.sources ? { sources: result.sources } : {}),
    meta,
    ...cardText(name, { ...result, content }),
  };
  return { content, patch };
}

// ---- the batch runner ----

export interface RunToolCallsOptions extends DispatchOptions {
  context: Omit<ToolRunContext, "toolCallId">;
  state: TurnToolState;
  toolConcurrency?: number;
  subagentConcurrency?: number;
  onRecord?: (toolId: string, patch: ToolRecordPatch) => void;
  writeSnapshot?: SnapshotWriter;
  telemetry?: LateReport;
}

export interface ToolCallOutcome {
  item: CallItem;
  result: ToolResult;
  message: ToolMessage;
}

export interface RunToolCallsResult {
  outcomes: ToolCallOutcome[];
  messages: ToolMessage[];
  loop: LoopReport | null;
}

function poolSize(items: readonly CallItem[], options: RunToolCallsOptions): number {
  if (items.every((i) => i.name === "task")) {
    return clampConcurrency(options.subagentConcurrency, SUBAGENT_CONCURRENCY_RANGE, DEFAULT_SUBAGENT_CONCURRENCY);
  }
  return clampConcurrency(options.toolConcurrency, TOOL_CONCURRENCY_RANGE, DEFAULT_TOOL_CONCURRENCY);
}

async function runOne(item: CallItem, options: RunToolCallsOptions): Promise<ToolCallOutcome> {
  const { context, state } = options;
  const id = item.call.id;
  const signal = context.signal;
  const done = (result: ToolResult, content = result.content): ToolCallOutcome => ({
    item,
    result,
    message: { role: "tool", tool_call_id: id, content, ...(result.images?.length ? { images: result.images } : {}) },
  });
  if (signal?.aborted) return done(cancelledResult());
  const started = Date.now();
  options.onRecord?.(id, { queued: false, startedAt: started, status: "running" });
  if (item.argsError) {
    const result = failure(item.argsError, "invalid_json");
    options.onRecord?.(id, { status: "error", error: "invalid_json", durationMs: 0, ...cardText(item.name, result) });
    return done(result);
  }
  const ctx: ToolRunContext = { ...context, toolCallId: id };
  let result = await guardCall(item.name, signal, () => dispatchTool(item.name, item.args, ctx, options), options.telemetry ?? (() => {}));
  result = await spillLargeResult(item.name, item.args, result, options.writeSnapshot ?? nativeSnapshotWriter);
  const { content, patch } = postProcess(item.name, item.args, result, state, ctx);
  options.onRecord?.(id, { ...patch, durationMs: Date.now() - started });
  state.loop.observe(item.name, item.args, content);
  return done(result, content);
}

// Runs the parsed calls of one reply; one tool message per call, in call order.
export async function runToolCalls(items: readonly CallItem[], options: RunToolCallsOptions): Promise<RunToolCallsResult> {
  const outcomes: ToolCallOutcome[] = [];
  for (const batch of buildBatches(items)) {
    if (batch.parallel && batch.items.length > 1) {
      outcomes.push(...(await runPool(batch.items, poolSize(batch.items, options), (item) => runOne(item, options))));
    } else {
      for (const item of batch.items) outcomes.push(await runOne(item, options));
    }
  }
  return { outcomes, messages: outcomes.map((o) => o.message), loop: options.state.loop.report };
}
