// The background task tools: run_background and monitor start a task after the approval gate,
// task_output reads (and waits for) its lines, task_input types into its terminal — judged by
// the program that receives it (task_receiver.ts) — and kill_task stops it.
import { nativeCommand } from "../../platform/native";
import type { ShellPolicy } from "../approvals/shell";
import { riskAtLeast, riskRank } from "../approvals/risk";
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import { errorText, flag, isDesktop, notSupported, randomBase36, sandboxOf, sleeper, text, wholeNumber, workspaceOf, type Resolved, type ToolDeps } from "./context";
import { RunRegistry } from "./run_registry";
import { commandCwd, shellEnv, workspaceRef } from "./shell";
import { DATABASE_CLIENTS, hasEditingControls, judgeInput, LOCAL_SHELLS, lineLeftPending, parseForeground, receiverKinds, REPLS, type Foreground, type TypedInput } from "./task_receiver";

export const DESCRIPTION_CHARS = 60;
export const UNTIL_DEFAULT_WAIT_MS = 60_000;
export const WAIT_MAX_MS = 1_800_000;
export const POLL_MS = 500;
export const LAST_LINES = 60;
export const META_LINES = 200;
export const INPUT_SETTLE_MS = 800;
export const INPUT_LINES = 30;
const PROMPT_QUIET_MS = 20_000;

function registry(deps: ToolDeps): RunRegistry {
  if (!deps.runs) deps.runs = new RunRegistry();
  return deps.runs;
}

async function policyFor(r: Resolved, command: string, cwd: string | null, env: Record<string, string>): Promise<ShellPolicy> {
  return (await nativeCommand("shell_policy", {
    command,
    workspace: r.root,
    roots: r.roots,
    cwd: cwd ?? ".",
    env,
    sandbox: sandboxOf(r.workspace) as never,
  })) as ShellPolicy;
}

type Gate = { ok: true; risk: string } | { ok: false; result: ToolResult };

async function gate(r: Resolved, ctx: ToolRunContext, command: string, cwd: string | null, policy: ShellPolicy, tool: string): Promise<Gate> {
  const approval = await r.deps.approvals.approveShell({
    policy,
    workspace: workspaceRef(r),
    cwd,
    command,
    signal: ctx.signal,
    sessionId: ctx.sessionId,
    toolId: ctx.toolCallId,
    hookDecision: ctx.hookApproval ? { decision: ctx.hookApproval, ...(ctx.hookReason ? { reason: ctx.hookReason } : {}) } : undefined,
    reviewContext: { tool },
  });
  if (!approval.approved) return { ok: false, result: failure(approval.message, "rejected", { phase: "unauthorized", risk: policy.risk, reason: policy.reason }) };
  return { ok: true, risk: approval.risk };
}

interface StartOptions {
  tool: "run_background" | "monitor";
  runId: string;
  description: string;
  emitLines: boolean;
  wakeAgent: boolean;
  pattern?: string;
}

async function startTask(deps: ToolDeps, args: Record<string, unknown>, ctx: ToolRunContext, command: string, o: StartOptions): Promise<ToolResult | null> {
  const r = workspaceOf(deps);
  const where = commandCwd(r, o.tool, args.cwd, command);
  if (!where.ok) return where.result;
  if (!isDesktop(deps)) return failure(notSupported("running background tasks"), "NOT_SUPPORTED");
  const env = shellEnv(deps, ctx.sessionId, args.env);
  let policy: ShellPolicy;
  try {
    policy = await policyFor(r, command, where.cwd, env);
  } catch (err) {
    return failure(errorText(err), errorText(err));
  }
  const approved = await gate(r, ctx, command, where.cwd, policy, o.tool);
  if (!approved.ok) return approved.result;
  const runs = registry(deps);
  runs.add(o.runId, {
    kind: o.emitLines ? "monitor" : "background",
    description: o.description,
    command,
    sessionId: ctx.sessionId,
    wakeAgent: o.wakeAgent,
    pattern: o.pattern,
    startedAt: Date.now(),
  });
  try {
    await nativeCommand("shell_task_spawn", {
      runId: o.runId,
      command,
      workspace: r.root,
      roots: r.roots,
      cwd: where.cwd,
      env,
      approvedRisk: approved.risk as never,
      sandbox: sandboxOf(r.workspace) as never,
      emitLines: o.emitLines,
      description: o.description,
      sessionId: ctx.sessionId,
    });
  } catch (err) {
    runs.remove(o.runId);
    return failure(errorText(err), errorText(err));
  }
  return null;
}

export function runBackgroundTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const command = text(args.command).trim();
    if (!command) return failure("command is empty", "empty");
    const taskId = `bg-${Date.now()}-${randomBase36()}`;
    const description = text(args.description).trim() || command.slice(0, DESCRIPTION_CHARS);
    const refused = await startTask(deps, args, ctx, command, { tool: "run_background", runId: taskId, description, emitLines: false, wakeAgent: false });
    if (refused) return refused;
    const content =
      `Started in the background: ${command}\nTask id: ${taskId}\n` +
      "To wait for it, call task_output with this task id and `wait_ms` (and `until` with a pattern for the line you expect) instead of sleeping; stop it with kill_task.";
    return { ok: true, content, meta: { taskId, command, background: true } };
  };
}

function compile(pattern: string): RegExp | string {
  try {
    return new RegExp(pattern);
  } catch (err) {
    return errorText(err);
  }
}

export function monitorTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const command = text(args.command).trim();
    if (!command) return failure("command is empty", "empty");
    const description = text(args.description).trim();
    if (!description) {
      return failure("description is empty: it appears in every notification and is how the user tells one monitor from another.", "missing_description");
    }
    const pattern = text(args.pattern).trim();
    if (pattern) {
      const re = compile(pattern);
      if (typeof re === "string") {
        return failure(`pattern is not a valid regular expression: ${re}. It is parsed as a JavaScript RegExp; fix it and try again.`, "bad_pattern");
      }
    }
    const wakeAgent = flag(args.wake_agent);
    const taskId = `mon-${Date.now()}-${randomBase36()}`;
    const refused = await startTask(deps, args, ctx, command, { tool: "monitor", runId: taskId, description, emitLines: true, wakeAgent, pattern: pattern || undefined });
    if (refused) return refused;
    const which = pattern ? `Lines matching /${pattern}/` : "Every output line";
    const content =
      `Monitor "${description}" started, task id: ${taskId}.\n` +
      `${which} ${wakeAgent ? "notify the user and wake the agent" : "notify the user (the agent is not woken)"}; ` +
      "adjacent events are merged within a few seconds, and a flood of lines trips a circuit breaker.";
    return { ok: true, content, meta: { taskId, command, monitor: true, description, wakeAgent, pattern: pattern || null } };
  };
}

// ---- task_output ----

interface TaskLine {
  index: number;
  text: string;
  stream: string;
  at?: number;
}

interface TaskOutput {
  lines: TaskLine[];
  total: number;
  finished: boolean;
  exitCode: number | null;
  pty: boolean;
  live: number;
  waitingInput: boolean;
  dropped: number;
  stoppedReason: string | null;
  foreground: Foreground | null;
}

async function readOutput(taskId: string, since: number): Promise<TaskOutput> {
  const raw = (await nativeCommand("shell_task_output", { runId: taskId, since })) as Record<string, unknown>;
  const lines = Array.isArray(raw.lines) ? (raw.lines as Record<string, unknown>[]) : [];
  return {
    lines: lines.map((l) => ({ index: Number(l.index ?? 0), text: text(l.text), stream: text(l.stream), at: typeof l.at === "number" ? l.at : undefined })),
    total: Number(raw.total ?? 0),
    finished: raw.finished === true,
    exitCode: typeof raw.exitCode === "number" ? raw.exitCode : null,
    pty: raw.pty === true,
    live: Number(raw.live ?? 0),
    waitingInput: raw.waitingInput === true,
    dropped: Number(raw.dropped ?? 0),
    stoppedReason: typeof raw.stoppedReason === "string" ? raw.stoppedReason : null,
    foreground: parseForeground(raw.foreground),
  };
}

export function duration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  const rest = s % 60;
  return rest ? `${m}m${rest}s` : `${m}m`;
}

async function listTasks(): Promise<ToolResult> {
  const all = (await nativeCommand("shell_task_list", {})) as Record<string, unknown>[];
  const shown = all.filter((t) => t.kind !== "user" && !(t.kind === "foreground" && t.finished === true));
  if (shown.length === 0) return { ok: true, content: "No background tasks right now.", meta: { count: 0 } };
  const lines = shown.map((t) => {
    const state = t.finished === true ? `finished (exit ${t.exitCode ?? "none"})` : "running";
    return [text(t.runId), state, `${Number(t.total ?? 0)} lines`, text(t.description) || text(t.command)].join(" · ");
  });
  return { ok: true, content: lines.join("\n"), meta: { count: shown.length } };
}

const PROMPT_END = /[:?>$#]\s*$|\[[yYnN]\/[yYnN]\]\s*$|\(y\/n\)\s*$/;

function looksLikePrompt(out: TaskOutput, all: TaskLine[], now: number): boolean {
  if (out.finished) return false;
  if (out.waitingInput) return true;
  const last = all[all.length - 1];
  if (!last || typeof last.at !== "number") return false;
  return now - last.at >= PROMPT_QUIET_MS && PROMPT_END.test(last.text);
}

export function taskOutputTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    if (!isDesktop(deps)) return failure(notSupported("running background tasks"), "NOT_SUPPORTED");
    const taskId = text(args.task_id ?? args.taskId).trim();
    if (!taskId) {
      try {
        return await listTasks();
      } catch (err) {
        return failure(errorText(err), errorText(err));
      }
    }
    const untilText = text(args.until);
    let until: RegExp | null = null;
    if (untilText) {
      const re = compile(untilText);
      if (typeof re === "string") return failure(`until is not a valid regular expression: ${re}. It is parsed as a JavaScript RegExp; fix it and try again.`, "bad_pattern");
      until = re;
    }
    const asked = wholeNumber(args.wait_ms ?? args.waitMs);
    let waitMs = asked !== null && asked >= 0 ? asked : until ? UNTIL_DEFAULT_WAIT_MS : 0;
    const capped = waitMs > WAIT_MAX_MS;
    if (capped) waitMs = WAIT_MAX_MS;
    const since = Math.max(0, wholeNumber(args.since) ?? 0);
    const sleep = sleeper(deps);
    const now = deps.now ?? Date.now;
    const started = now();

    let out: TaskOutput;
    try {
      out = await readOutput(taskId, since);
    } catch (err) {
      return failure(errorText(err), errorText(err));
    }
    // Lines present at the first read do not end an `until` wait: only new ones do.
    const seen = new Set(out.lines.map((l) => `${l.index}\u0000${l.text}`));
    const oldMatch = until ? out.lines.find((l) => until!.test(l.text)) : undefined;
    let matched: TaskLine | undefined;
    let cancelled = false;
    const findNew = () => (until ? out.lines.find((l) => !seen.has(`${l.index}\u0000${l.text}`) && until!.test(l.text)) : undefined);
    while (waitMs > 0) {
      if (out.finished || out.waitingInput) break;
      if (until) {
        matched = findNew();
        if (matched) break;
      }
      const left = waitMs - (now() - started);
      if (left <= 0) break;
      if (ctx.signal?.aborted) {
        cancelled = true;
        break;
      }
      await sleep(Math.min(POLL_MS, left), ctx.signal);
      if (ctx.signal?.aborted) {
        cancelled = true;
        break;
      }
      try {
        out = await readOutput(taskId, since);
      } catch (err) {
        return failure(errorText(err), errorText(err));
      }
    }
    if (until && !matched && !cancelled) matched = findNew();
    const waited = waitMs > 0 ? now() - started : 0;
    const timedOut = waitMs > 0 && !cancelled && !out.finished && !matched && !out.waitingInput;
    return outputResult(taskId, out, { waitMs, waited, capped, matched, oldMatch, cancelled, timedOut, until: untilText, now: now() });
  };
}

interface WaitFacts {
  waitMs: number;
  waited: number;
  capped: boolean;
  matched?: TaskLine;
  oldMatch?: TaskLine;
  cancelled: boolean;
  timedOut: boolean;
  until: string;
  now: number;
}

function outputResult(taskId: string, out: TaskOutput, w: WaitFacts): ToolResult {
  let status = out.finished ? `finished (exit ${out.exitCode ?? "none"})` : "running";
  status += ` · ${out.total} lines total`;
  if (out.pty && out.live > 0) status += ` + ${out.live} on screen`;
  if (w.waitMs > 0) status += ` · waited ${duration(w.waited)} · pass since=${out.total} next time to get only new lines`;
  const parts = [status];
  if (w.capped) parts.push(`(wait_ms was capped at ${WAIT_MAX_MS} ms)`);
  if (out.dropped > 0) parts.push(`(${out.dropped} older lines are no longer retained)`);
  if (out.stoppedReason) parts.push(`Stop reason: ${out.stoppedReason}`);
  if (w.matched) parts.push(`Matched /${w.until}/ on line ${w.matched.index}: ${w.matched.text}`);
  if (w.waitMs > 0 && !out.finished && !w.matched && !w.cancelled) {
    let still = `The task is still running after the wait${w.until ? ` and no new line matched /${w.until}/` : ""}.`;
    if (w.until && w.oldMatch) still += ` An earlier line already matched (line ${w.oldMatch.index}); read it above, or wait for a newer one.`;
    parts.push(still);
  }
  if (looksLikePrompt(out, out.lines, w.now)) {
    parts.push(
      "The task seems to be waiting for input (no output for a while and the last line looks like a prompt). Answer it with task_input, " +
        "or tell the user, who can type in the Terminal panel, or stop it with kill_task.",
    );
  }
  if (w.cancelled) parts.push("The wait was cancelled (the turn was stopped).");
  const last = out.lines.slice(-LAST_LINES).map((l) => (l.stream === "stderr" ? `[stderr] ${l.text}` : l.text));
  const content = `${parts.join("\n")}\n\n${last.length ? last.join("\n") : "(no output yet)"}`;
  const meta: Record<string, unknown> = {
    taskId,
    total: out.total,
    finished: out.finished,
    exitCode: out.exitCode,
    pty: out.pty,
    waitingInput: out.waitingInput,
    stdout: out.lines.slice(-META_LINES).map((l) => l.text).join("\n"),
  };
  if (w.waitMs > 0) Object.assign(meta, { waitedMs: w.waited, timedOut: w.timedOut, matched: w.matched !== undefined, matchedLine: w.matched?.text ?? null, cancelled: w.cancelled });
  return { ok: true, content, meta };
}

// ---- task_input ----

export const KEY_BYTES: Readonly<Record<string, string>> = {
  enter: "\r",
  tab: "\t",
  esc: "\x1b",
  escape: "\x1b",
  up: "\x1b[A",
  down: "\x1b[B",
  left: "\x1b[D",
  right: "\x1b[C",
  space: " ",
  backspace: "\x7f",
  "ctrl-c": "\x03",
  "ctrl-d": "\x04",
  "ctrl-z": "\x1a",
  "ctrl-l": "\x0c",
};

const ONE_SHOT_FLAGS = new Set(["-c", "-e", "--command", "--execute", "--eval", "-m"]);

// True when the task's command starts an interactive interpreter (or a remote shell) rather
// than a script.
export function startsInterpreter(command: string): boolean {
  const words = command.trim().split(/\s+/).filter(Boolean);
  let i = 0;
  while (i < words.length && (/^[A-Za-z_][A-Za-z0-9_]*=/.test(words[i]) || words[i] === "env" || words[i] === "exec")) i++;
  if (i >= words.length) return false;
  const name = words[i].split("/").pop() ?? "";
  // python3.11, lua5.4 …: the version does not change what reads the terminal.
  const program = name.replace(/[\d.]+$/, "");
  const rest = words.slice(i + 1);
  if (rest.some((w) => ONE_SHOT_FLAGS.has(w))) return false;
  if (LOCAL_SHELLS.has(name)) return false;
  if (rest.includes("-i") || rest.includes("--interactive")) return true;
  if (DATABASE_CLIENTS.has(name) || DATABASE_CLIENTS.has(program)) return true;
  if (!REPLS.has(name) && !REPLS.has(program)) return false;
  const operands = rest.filter((w) => !w.startsWith("-"));
  if (name === "ssh") return operands.length <= 1;
  return operands.length === 0;
}

function base64Of(s: string): string {
  const bytes = new TextEncoder().encode(s);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin);
}

function inputSummary(textIn: string, key: string | null, enter: boolean): string {
  const parts: string[] = [];
  if (textIn) {
    const json = JSON.stringify(textIn);
    parts.push(json.length > DESCRIPTION_CHARS ? `${json.slice(0, DESCRIPTION_CHARS)}…` : json);
  }
  if (key) parts.push(`<${key}>`);
  if (enter) parts.push("⏎");
  return parts.join(" ");
}

export function taskInputTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const taskId = text(args.task_id ?? args.taskId).trim();
    if (!taskId) return failure("task_id is required", "missing_id");
    const keyRaw = text(args.key).trim().toLowerCase();
    if (keyRaw && !Object.prototype.hasOwnProperty.call(KEY_BYTES, keyRaw)) {
      return failure(
        `Unknown key "${args.key}". Known keys: ${Object.keys(KEY_BYTES).join(", ")}. Anything else goes as raw characters in \`text\`.`,
        "bad_input",
      );
    }
    const key = keyRaw || null;
    const typed = text(args.text);
    if (!typed && !key) return failure("Nothing to send: give `text` and/or `key`.", "bad_input");
    if (!isDesktop(deps)) return failure(notSupported("the terminal panel"), "NOT_SUPPORTED");
    let before: TaskOutput;
    try {
      before = await readOutput(taskId, 0);
    } catch (err) {
      return failure(errorText(err), errorText(err));
    }
    if (before.finished) {
      return failure(`Task ${taskId} has already finished (exit ${before.exitCode ?? "none"}); there is no process to type into.`, "finished");
    }
    if (!before.pty) {
      return failure(
        `Task ${taskId} has no terminal attached (it was started in pipe mode), so it cannot receive keyboard input. Start it again with run_background if it needs to be interactive.`,
        "no_pty",
      );
    }
    const enter = !key && args.enter !== false;
    const input: TypedInput = { text: typed, key, enter };
    // Judged by the program that reads the terminal; without a foreground, typed text is
    // graded like a new command and keys are not.
    if (before.foreground) {
      const refused = await gradeByReceiver(deps, ctx, taskId, before.foreground, input);
      if (refused) return refused;
    } else if (typed.trim()) {
      const refused = await gradeInput(deps, ctx, taskId, typed);
      if (refused) return refused;
    }
    const data = typed + (key ? KEY_BYTES[key] : "") + (enter ? "\r" : "");
    try {
      await nativeCommand("pty_write", { runId: taskId, data: base64Of(data) });
    } catch (err) {
      return failure(errorText(err), errorText(err));
    }
    rememberPendingLine(deps, taskId, before.foreground, input);
    await sleeper(deps)(INPUT_SETTLE_MS, ctx.signal);
    let after: TaskOutput | null = null;
    try {
      after = await readOutput(taskId, before.total);
    } catch {
      after = null;
    }
    const lines = [`Sent ${inputSummary(typed, key, enter)} to task ${taskId}.`];
    if (after?.finished) lines.push(`The task has finished (exit ${after.exitCode ?? "none"}).`);
    if (after && after.lines.length > 0) lines.push("Output after the input:", ...after.lines.slice(-INPUT_LINES).map((l) => l.text));
    else lines.push("No new output yet; follow it with task_output.");
    return { ok: true, content: lines.join("\n"), meta: { taskId, bytes: new TextEncoder().encode(data).length, key, enter } };
  };
}

// What task_input typed into a shell's line and left unsent, per task: text typed later joins
// it, and the line is graded whole.
const pendingLines = new WeakMap<ToolDeps, Map<string, string>>();

function pendingOf(deps: ToolDeps): Map<string, string> {
  let lines = pendingLines.get(deps);
  if (!lines) pendingLines.set(deps, (lines = new Map()));
  return lines;
}

function rememberPendingLine(deps: ToolDeps, taskId: string, fg: Foreground | null, input: TypedInput): void {
  const lines = pendingOf(deps);
  const left = fg && receiverKinds(fg).includes("shell") ? lineLeftPending(input, lines.get(taskId) ?? "") : "";
  if (left) lines.set(taskId, left);
  else lines.delete(taskId);
}

// The input as a card shows it: control characters written out, a key by its name.
function shownInput(input: TypedInput): string {
  const textPart = hasEditingControls(input.text) ? JSON.stringify(input.text) : input.text.trim();
  return [textPart, input.key ? `<${input.key}>` : ""].filter(Boolean).join(" ");
}

// Every kind of program that may be reading judges the input; the strictest verdict goes
// through the gate.
async function gradeByReceiver(deps: ToolDeps, ctx: ToolRunContext, taskId: string, fg: Foreground, input: TypedInput): Promise<ToolResult | null> {
  const r = workspaceOf(deps);
  const pending = pendingOf(deps).get(taskId) ?? "";
  let strictest: { policy: ShellPolicy; command: string } | null = null;
  for (const kind of receiverKinds(fg)) {
    const verdict = judgeInput(kind, input, fg.program || fg.programs.join(", "), pending);
    if (verdict.kind === "pass") continue;
    let judged: { policy: ShellPolicy; command: string };
    if (verdict.kind === "shell") {
      try {
        judged = { policy: await policyFor(r, verdict.line, null, shellEnv(deps, ctx.sessionId, undefined)), command: verdict.line };
      } catch (err) {
        return failure(errorText(err), errorText(err));
      }
    } else {
      judged = { policy: { risk: verdict.risk, reason: verdict.reason, hits: [`task_input into ${taskId}`] }, command: shownInput(input) };
    }
    if (!strictest || riskRank(judged.policy.risk) > riskRank(strictest.policy.risk)) strictest = judged;
  }
  if (!strictest) return null;
  const approved = await gate(r, ctx, strictest.command, null, strictest.policy, "task_input");
  if (!approved.ok) return approved.result;
  return receiverChanged(taskId, fg);
}

// An approval can take minutes: the input goes only to the kind of program it was judged for.
async function receiverChanged(taskId: string, judged: Foreground): Promise<ToolResult | null> {
  let now: Foreground | null;
  try {
    now = (await readOutput(taskId, Number.MAX_SAFE_INTEGER)).foreground;
  } catch (err) {
    return failure(errorText(err), errorText(err));
  }
  const kinds = (fg: Foreground | null) => (fg ? receiverKinds(fg).sort().join(",") : "");
  if (kinds(now) === kinds(judged)) return null;
  const program = now ? now.program || now.programs.join(", ") : "no known program";
  return failure(
    `The program reading task ${taskId} changed while the input waited for approval (it is now ${program}); nothing was typed. Check the task with task_output and send the input again if it still applies.`,
    "receiver_changed",
  );
}

async function gradeInput(deps: ToolDeps, ctx: ToolRunContext, taskId: string, typed: string): Promise<ToolResult | null> {
  const r = workspaceOf(deps);
  let listed: Record<string, unknown> | undefined;
  try {
    const all = (await nativeCommand("shell_task_list", {})) as Record<string, unknown>[];
    listed = all.find((t) => t.runId === taskId);
  } catch {
    listed = undefined;
  }
  const taskCommand = text(listed?.command);
  let policy: ShellPolicy;
  try {
    policy = await policyFor(r, typed.trim(), null, shellEnv(deps, ctx.sessionId, undefined));
  } catch (err) {
    return failure(errorText(err), errorText(err));
  }
  // What an interpreter or a remote shell reads is not understood by the policy: at least escalated.
  if ((!listed || startsInterpreter(taskCommand)) && !riskAtLeast(policy.risk, "escalated")) {
    policy = {
      ...policy,
      risk: "escalated",
      reason: listed ? `Typed into an interactive program (${taskCommand}); what it runs is outside the shell policy` : "Typed into a terminal whose program is unknown",
      hits: [...(policy.hits ?? []), `task_input into ${taskId}`],
    };
  }
  const approved = await gate(r, ctx, typed.trim(), null, policy, "task_input");
  return approved.ok ? null : approved.result;
}

// ---- kill_task ----

export function killTaskTool(deps: ToolDeps): ToolHandler {
  return async (args) => {
    const taskId = text(args.task_id ?? args.taskId).trim();
    if (!taskId) return failure("task_id is required", "missing_id");
    if (!isDesktop(deps)) return failure(notSupported("running background tasks"), "NOT_SUPPORTED");
    try {
      const killed = (await nativeCommand("shell_task_kill", { runId: taskId })) === true;
      const content = killed ? `Task ${taskId} has been terminated.` : `Task ${taskId} is no longer running.`;
      return { ok: true, content, meta: { taskId, killed } };
    } catch (err) {
      return failure(errorText(err), errorText(err));
    }
  };
}
