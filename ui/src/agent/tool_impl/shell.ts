// run_shell: the working directory, the approval gate, the native run with live output and
// cancel, then the result the model reads: the clean and exit-1 rules, shaped output, notes
// and the files the command declared it wrote.
import { listen } from "../../platform/bridge";
import { nativeCommand } from "../../platform/native";
import { failure, type ToolHandler, type ToolResult, type ToolRunContext } from "../pipeline";
import type { ShellRunAnswer } from "../approvals/shell";
import {
  artifactOf,
  envValues,
  errorText,
  isAbsolute,
  isDesktop,
  normalise,
  notSupported,
  randomBase36,
  rootContaining,
  rootListing,
  sandboxOf,
  text,
  wholeNumber,
  workspaceOf,
  type Resolved,
  type ToolDeps,
} from "./context";
import { localNetworkFacts } from "./local_network";
import { EXIT_ONE_NOTE, exitSummary, failedExitNote, isClean, leadingCd, outputNote, shapeOutput } from "./shell_output";

export const LIVE_OUTPUT_CHARS = 8000;
export const OUTPUTS_MAX = 20;
export const CANCELLED_TEXT = "Cancelled: the user pressed stop and the command was interrupted";

export type CwdOutcome = { ok: true; cwd: string | null } | { ok: false; result: ToolResult };

// The explicit `cwd`, else the absolute folder of a leading `cd` (a relative one is left to the
// command itself); in a workspace of several folders it must be absolute.
export function commandCwd(r: Resolved, tool: string, rawCwd: unknown, command: string): CwdOutcome {
  const cd = leadingCd(command);
  const given = text(rawCwd).trim() || (cd && isAbsolute(cd) ? cd : null);
  if (r.roots.length > 1) {
    const fail = (why: string) => ({
      ok: false as const,
      result: failure(`${why}\nThe workspace directories:\n${rootListing(r.workspace)}`, "cwd_required"),
    });
    if (!given) return fail(`This workspace has ${r.roots.length} directories, so ${tool} needs an explicit absolute \`cwd\`.`);
    if (!isAbsolute(given)) return fail(`\`cwd\` must be absolute in a workspace of ${r.roots.length} directories; "${given}" is not.`);
  }
  if (!given) return { ok: true, cwd: null };
  return { ok: true, cwd: isAbsolute(given) ? normalise(given) : given };
}

export function shellEnv(deps: ToolDeps, sessionId: string, raw: unknown): Record<string, string> {
  return { ...(deps.sessionEnv?.(sessionId) ?? {}), ...envValues(raw) };
}

export function workspaceRef(r: Resolved) {
  return { id: r.workspace.id, name: r.workspace.name, root: r.root, roots: r.roots };
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// Files the command said it wrote that exist and are not empty, as artifacts.
async function declaredOutputs(r: Resolved, cwd: string | null, raw: unknown) {
  if (!Array.isArray(raw)) return [];
  const base = r.roots.length > 1 && cwd ? (rootContaining(r.roots, cwd) ?? r.root) : r.root;
  const found = [];
  for (const entry of raw.slice(0, OUTPUTS_MAX)) {
    const name = text(entry).trim().replace(/^[`'"]+|[`'"]+$/g, "");
    if (!name || name.includes("..") || name.startsWith("~")) continue;
    let path: string;
    if (isAbsolute(name)) {
      path = normalise(name);
      if (r.roots.length > 1 && !rootContaining(r.roots, path)) continue;
    } else {
      path = normalise(`${base}/${name}`);
    }
    try {
      const bytes = Number(await nativeCommand("workspace_file_size", { path }));
      if (bytes > 0) found.push(artifactOf(r, path, bytes));
    } catch {
      // Missing files are skipped.
    }
  }
  return found;
}

// Live output of the run for its tool card: the last characters of every "shell://output" event.
function followOutput(runId: string, ctx: ToolRunContext): () => void {
  let live = "";
  try {
    return listen("shell://output", (payload) => {
      const p = payload as { runId?: unknown; chunk?: unknown };
      if (p?.runId !== runId) return;
      const piece = text(p.chunk);
      live = (live + piece).slice(-LIVE_OUTPUT_CHARS);
      ctx.onToolMeta?.(ctx.toolCallId, { liveOutput: live });
    });
  } catch {
    return () => {};
  }
}

export function runShellTool(deps: ToolDeps): ToolHandler {
  return async (args, ctx) => {
    const command = text(args.command).trim();
    if (!command) return failure("command is empty", "empty");
    const r = workspaceOf(deps);
    const where = commandCwd(r, "run_shell", args.cwd, command);
    if (!where.ok) return where.result;
    if (!isDesktop(deps)) return failure(notSupported("running shell commands"), "NOT_SUPPORTED");
    const runId = `shell-${ctx.sessionId || "session"}-${Date.now()}-${randomBase36()}`;
    const stopFollowing = followOutput(runId, ctx);
    const onAbort = () => void nativeCommand("shell_cancel", { runId }).catch(() => {});
    ctx.signal?.addEventListener("abort", onAbort, { once: true });
    let outcome;
    try {
      outcome = await deps.approvals.runShell({
        runId,
        command,
        workspace: workspaceRef(r),
        cwd: where.cwd,
        timeoutMs: wholeNumber(args.timeout_ms),
        env: shellEnv(deps, ctx.sessionId, args.env),
        sandbox: sandboxOf(r.workspace) as unknown as Record<string, unknown>,
        sessionId: ctx.sessionId,
        toolId: ctx.toolCallId,
        signal: ctx.signal,
        hookDecision: ctx.hookApproval ? { decision: ctx.hookApproval, ...(ctx.hookReason ? { reason: ctx.hookReason } : {}) } : undefined,
      });
    } catch (err) {
      const message = errorText(err);
      if (ctx.signal?.aborted) return failure(CANCELLED_TEXT, "cancelled", { phase: "cancelled", cancelled: true });
      return failure(message, message.split(":")[0] || "run_failed", { phase: "run_failed" });
    } finally {
      stopFollowing();
      ctx.signal?.removeEventListener("abort", onAbort);
    }
    if (!outcome.ok) {
      if (outcome.cancelled) return failure(CANCELLED_TEXT, "cancelled", { phase: "cancelled", cancelled: true });
      return failure(outcome.message, "unauthorized", { phase: "unauthorized", risk: outcome.policy.risk, reason: outcome.policy.reason });
    }
    return shellResult(r, command, where.cwd, outcome.run, outcome.approvedRisk, args, ctx, runId);
  };
}

async function shellResult(
  r: Resolved,
  command: string,
  cwd: string | null,
  run: ShellRunAnswer,
  risk: string,
  args: Record<string, unknown>,
  ctx: ToolRunContext,
  runId: string,
): Promise<ToolResult> {
  const exitCode = typeof run.exitCode === "number" ? run.exitCode : null;
  const background = typeof run.backgroundRunId === "string" && run.backgroundRunId !== "" ? run.backgroundRunId : null;
  const cancelled = ctx.signal?.aborted === true;
  const timedOut = run.timedOut === true;
  const clean = isClean(command, exitCode);
  let phase: string;
  if (background) phase = "background";
  else if (cancelled && !clean) phase = "cancelled";
  else if (timedOut) phase = "run_failed";
  else phase = clean ? "done" : "exit_nonzero";
  const ok = phase === "background" || phase === "done" || phase === "exit_nonzero";

  const rawOut = text(run.stdout);
  const rawErr = text(run.stderr);
  const shaped = shapeOutput(rawOut, rawErr, clean);
  const outputPath = typeof run.outputPath === "string" && run.outputPath ? run.outputPath : null;
  const clipped = shaped.shortened || run.truncated === true || run.stdoutClipped === true || run.stderrClipped === true;
  const stdoutBytes = num(run.stdoutBytes) || new TextEncoder().encode(rawOut).length;
  const stderrBytes = num(run.stderrBytes) || new TextEncoder().encode(rawErr).length;
  const note = clipped ? outputNote(stdoutBytes, stderrBytes, shaped.budget, !clean, outputPath) : null;

  let exitNote: string | null = null;
  let summary: string | null = null;
  if (!background && exitCode === 1 && clean) exitNote = EXIT_ONE_NOTE;
  else if (!background && exitCode !== 0) {
    summary = exitSummary(run.pty === true ? rawOut : rawErr, exitCode);
    exitNote = failedExitNote(exitCode);
  }

  const network = await localNetworkFacts(`${rawOut}\n${rawErr}`);
  const body: Record<string, unknown> = {
    stdout: shaped.stdout,
    stderr: shaped.stderr,
    exitCode,
    durationMs: num(run.durationMs),
    truncated: clipped,
    outputNote: note,
    outputPath,
    stdoutBytes,
    stderrBytes,
    timedOut,
    shell: run.shell ?? null,
    cwd: run.cwd ?? cwd,
    risk: run.risk ?? risk,
    sandboxed: run.sandboxed === true,
    backgroundRunId: background,
    pty: run.pty === true,
    terminalId: run.pty === true ? (background ?? runId) : null,
    phase,
    cancelled,
    exitNote,
    exitSummary: summary,
    localNetwork: network.localNetwork,
    localNetworkNote: network.localNetworkNote,
  };
  const artifacts = phase === "done" ? await declaredOutputs(r, cwd, args.outputs) : [];
  const result: ToolResult = { ok, content: JSON.stringify(body), meta: { ...body, ...(artifacts.length ? { artifacts } : {}) } };
  if (!ok) result.error = phase === "cancelled" ? CANCELLED_TEXT : (summary ?? exitSummary(rawErr, exitCode));
  if (artifacts.length) result.artifact = artifacts[0];
  return result;
}
