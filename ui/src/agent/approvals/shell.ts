// The shell gate: hooks, the decision table, the reviewer and the card, in that order; the
// native run at the approved risk; and the re-ask after the sandbox denied a location.
import { nativeCommand } from "../../platform/native";
import type { CommandArgs } from "../../platform/commands";
import type { DispatchHooks } from "../pipeline/hooks";
import type { ApprovalQueue } from "./queue";
import type { ReviewerRegistry } from "./reviewer";
import { CANCELLED } from "./reviewer";
import { asApprovalMode, asRiskLevel, gateFor, riskAtLeast, RISK_WORDS, type ApprovalMode, type RiskLevel } from "./risk";
import type { Verdict } from "./verdict";

export interface ShellPolicy {
  risk: string;
  reason: string;
  reasonCode?: string;
  hits?: string[];
  hitCodes?: unknown[];
  sandboxEnforced?: boolean;
  unsupported?: boolean | { reason?: string };
}

export interface WorkspaceRef {
  id: string;
  name: string;
  root: string;
  roots: string[];
}

export interface ShellApprovalRequest {
  workspaceId: string | null;
  workspaceName: string | null;
  workspace: string | null;
  cwd: string | null;
  command: string;
  risk: RiskLevel;
  reason: string;
  reasonCode: string;
  hits: string[];
  hitCodes: unknown[];
  hookForced: boolean;
  sandboxEnforced: boolean;
  origin: "policy" | "denied";
  sessionId: string;
  approvalMode: ApprovalMode;
  aiVerdict: Verdict | null;
}

export interface WorkspaceModes {
  approvalMode(workspaceId: string): unknown;
  setApprovalMode(workspaceId: string, mode: ApprovalMode): void | Promise<void>;
}

export interface ShellGateDeps {
  queue: ApprovalQueue<ShellApprovalRequest>;
  reviewers: ReviewerRegistry;
  hooks: DispatchHooks;
  modes: WorkspaceModes;
}

export interface ShellGateInput {
  policy: ShellPolicy;
  workspace: WorkspaceRef | null;
  cwd?: string | null;
  command: string;
  signal?: AbortSignal | null;
  sessionId: string;
  toolId?: string;
  hookDecision?: { decision?: "allow" | "deny" | "ask"; reason?: string };
  origin?: "policy" | "denied";
  reviewContext?: Record<string, unknown>;
}

export type ShellApproval = { approved: true; risk: RiskLevel } | { approved: false; message: string; cancelled: boolean };

export const SANDBOX_DENIED_REASON = "The sandbox blocked a location this command needs to access";
export const SANDBOX_DENIED_HIT = "File access was denied";
const DENIED_LINE_MAX = 200;

export function rejectionMessage(risk: RiskLevel, hits: readonly string[], reason: string): string {
  const what = hits.length > 0 ? hits.join("; ") : reason;
  return (
    `The user rejected this operation (${RISK_WORDS[risk]}: ${what}). ` +
    "Do not rewrite the command and retry; first explain what you need to do and why it has to leave the workspace."
  );
}

function unsupportedReason(policy: ShellPolicy): string | null {
  if (!policy.unsupported) return null;
  if (typeof policy.unsupported === "object" && policy.unsupported.reason) return policy.unsupported.reason;
  return policy.reason || "Shell commands are not supported here";
}

function modeOf(deps: ShellGateDeps, workspace: WorkspaceRef | null): ApprovalMode {
  if (!workspace) return "ask";
  try {
    return asApprovalMode(deps.modes.approvalMode(workspace.id));
  } catch {
    return "ask";
  }
}

// A waiting card runs without the user when the workspace's mode now lets its risk through.
export function shellPreApproval(modes: WorkspaceModes): (p: ShellApprovalRequest, force: boolean) => boolean {
  return (p, force) => {
    if (force || p.hookForced || !p.workspaceId) return false;
    let mode: ApprovalMode = "ask";
    try {
      mode = asApprovalMode(modes.approvalMode(p.workspaceId));
    } catch {
      mode = "ask";
    }
    return gateFor(p.risk, mode) === "run";
  };
}

export async function approveShell(deps: ShellGateDeps, input: ShellGateInput): Promise<ShellApproval> {
  const { policy, workspace } = input;
  const refused = (message: string, cancelled = false): ShellApproval => ({ approved: false, message, cancelled });
  const unsupported = unsupportedReason(policy);
  if (unsupported !== null) return refused(unsupported);
  const risk = asRiskLevel(policy.risk);
  const hits = policy.hits ?? [];
  const origin = input.origin ?? "policy";
  const mode = modeOf(deps, workspace);
  if (input.hookDecision?.decision === "allow") return { approved: true, risk };
  const hookAsked = input.hookDecision?.decision === "ask";
  let reason = policy.reason;
  let verdict: Verdict | null = null;
  if (hookAsked) {
    reason = `A hook requires confirmation: ${input.hookDecision?.reason ?? ""}`;
  } else {
    const gate = gateFor(risk, mode);
    if (gate !== "run") {
      const hook = await deps.hooks(
        "PermissionRequest",
        "run_shell",
        { kind: "shell", tool_name: "run_shell", tool_input: { command: input.command, cwd: input.cwd ?? null }, risk, reason: policy.reason },
        { sessionId: input.sessionId, workspaceId: workspace?.id, workspaceRoot: workspace?.root, workspaceRoots: workspace?.roots, signal: input.signal ?? undefined },
      ).catch(() => ({}) as Awaited<ReturnType<DispatchHooks>>);
      if (hook.decision === "deny") return refused(hook.agentMessages?.[0] || hook.reason || policy.reason);
      if (hook.decision === "allow") return { approved: true, risk };
    }
    if (gate === "run") return { approved: true, risk };
    if (gate === "review") {
      verdict = await deps.reviewers.review(
        {
          kind: "shell",
          sessionId: input.sessionId,
          toolId: input.toolId,
          level: risk === "critical" ? "critical" : "escalated",
          reason: policy.reason,
          hits,
          action: {
            tool: "run_shell",
            command: input.command,
            cwd: input.cwd ?? null,
            workspace: workspace?.name ?? null,
            workspace_roots: workspace?.roots ?? [],
            retry_after_sandbox_denial: origin === "denied",
            sandbox_enforced: policy.sandboxEnforced === true,
            ...(input.reviewContext ?? {}),
          },
        },
        input.signal,
      );
      if (input.signal?.aborted) return refused(CANCELLED, true);
      if (verdict.outcome === "allow") return { approved: true, risk };
    }
  }
  const card: ShellApprovalRequest = {
    workspaceId: workspace?.id ?? null,
    workspaceName: workspace?.name ?? null,
    workspace: workspace?.root ?? null,
    cwd: input.cwd ?? null,
    command: input.command,
    risk,
    reason,
    reasonCode: policy.reasonCode ?? "",
    hits,
    hitCodes: policy.hitCodes ?? [],
    hookForced: hookAsked,
    sandboxEnforced: policy.sandboxEnforced === true,
    origin,
    sessionId: input.sessionId,
    approvalMode: mode,
    aiVerdict: verdict,
  };
  const decision = await deps.queue.decide(card, input.signal, hookAsked || verdict !== null);
  if (!decision.approved) {
    if (input.signal?.aborted) return refused(CANCELLED, true);
    return refused(rejectionMessage(risk, hits, policy.reason));
  }
  // Remembering under "ask" hands this workspace's later escalations to the reviewer.
  if (decision.remember && workspace && mode === "ask" && verdict === null) {
    await deps.modes.setApprovalMode(workspace.id, "auto");
  }
  return { approved: true, risk };
}

// ---- the run and the re-ask after a sandbox denial ----

export interface ShellRunAnswer {
  stdout?: string;
  stderr?: string;
  exitCode?: number | null;
  timedOut?: boolean;
  sandboxed?: boolean;
  pty?: boolean;
  risk?: string;
  [key: string]: unknown;
}

// The kernel sandbox refuses a write with EACCES, which programs print as "Permission denied".
const DENIAL = /operation not permitted|permission denied|deny file-(read|write)/i;

// The line that shows the sandbox refused a location, when the run failed for that reason.
export function sandboxDenial(run: ShellRunAnswer, approvedRisk: RiskLevel, cancelled: boolean): string | null {
  if (cancelled || run.timedOut || !run.sandboxed || run.exitCode === 0 || riskAtLeast(approvedRisk, "escalated")) return null;
  const stream = (run.pty ? run.stdout : run.stderr) ?? "";
  if (!DENIAL.test(stream)) return null;
  const line = stream.split("\n").find((l) => DENIAL.test(l))?.trim() ?? "";
  return line && line.length <= DENIED_LINE_MAX ? line : SANDBOX_DENIED_HIT;
}

export interface ShellRunInput {
  runId: string;
  command: string;
  workspace: WorkspaceRef;
  cwd?: string | null;
  timeoutMs?: number | null;
  env?: Record<string, string> | null;
  sandbox?: Record<string, unknown> | null;
  sessionId: string;
  toolId?: string;
  signal?: AbortSignal | null;
  hookDecision?: ShellGateInput["hookDecision"];
}

export type ShellRunOutcome =
  | { ok: true; run: ShellRunAnswer; approvedRisk: RiskLevel; policy: ShellPolicy }
  | { ok: false; message: string; cancelled: boolean; policy: ShellPolicy };

function runArgs(input: ShellRunInput, risk: RiskLevel, attempt: number): CommandArgs["run_shell"] {
  return {
    runId: attempt === 0 ? input.runId : `${input.runId}-${attempt}`,
    command: input.command,
    workspace: input.workspace.root,
    roots: input.workspace.roots,
    cwd: input.cwd ?? null,
    timeoutMs: input.timeoutMs ?? null,
    env: input.env ?? null,
    approvedRisk: risk as unknown as CommandArgs["run_shell"]["approvedRisk"],
    sandbox: input.sandbox ?? null,
    sessionId: input.sessionId,
  };
}

// Asks the policy, passes the gate, runs the command natively; after a sandbox denial asks
// again at `escalated` and, when approved, the second run is the result.
export async function runShellApproved(deps: ShellGateDeps, input: ShellRunInput): Promise<ShellRunOutcome> {
  const policy = (await nativeCommand("shell_policy", {
    command: input.command,
    workspace: input.workspace.root,
    roots: input.workspace.roots,
    cwd: input.cwd ?? null,
    env: input.env ?? null,
    sandbox: input.sandbox ?? null,
  })) as ShellPolicy;
  const gate = { policy, workspace: input.workspace, cwd: input.cwd, command: input.command, signal: input.signal, sessionId: input.sessionId, toolId: input.toolId };
  const first = await approveShell(deps, { ...gate, hookDecision: input.hookDecision });
  if (!first.approved) return { ok: false, message: first.message, cancelled: first.cancelled, policy };
  const run = (await nativeCommand("run_shell", runArgs(input, first.risk, 0), { signal: input.signal })) as ShellRunAnswer;
  const denied = sandboxDenial(run, first.risk, input.signal?.aborted === true);
  if (denied === null) return { ok: true, run, approvedRisk: first.risk, policy };
  const deniedPolicy: ShellPolicy = { ...policy, risk: "escalated", reason: SANDBOX_DENIED_REASON, reasonCode: "sandboxDenied", hits: [denied], hitCodes: [] };
  const again = await approveShell(deps, { ...gate, policy: deniedPolicy, origin: "denied" });
  if (!again.approved) return { ok: false, message: again.message, cancelled: again.cancelled, policy: deniedPolicy };
  const rerun = (await nativeCommand("run_shell", runArgs(input, again.risk, 1), { signal: input.signal })) as ShellRunAnswer;
  return { ok: true, run: rerun, approvedRisk: again.risk, policy: deniedPolicy };
}
