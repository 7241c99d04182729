// What a hook answers, normalised to the known fields with every text bounded, and the
// merge of the answers of one event.
import type { HookSource } from "./format";

export const TEXT_MAX = 10_000;
export const PREVIEW_MAX = 2_000;

export interface HookOutput {
  permission?: "allow" | "deny" | "ask";
  decision?: "allow" | "deny" | "pass" | "block";
  continue?: boolean;
  user_message?: string;
  agent_message?: string;
  reason?: string;
  additional_context?: string;
  followup_message?: string;
  updated_input?: Record<string, unknown>;
  updated_output?: string;
  env?: Record<string, string>;
  blocked_tools?: string[];
  allowed_tools?: string[];
}

export interface HookRunRecord {
  hookId: string;
  hookName: string;
  source: HookSource;
  event: string;
  ok: boolean;
  output?: HookOutput;
  error?: string;
  exitCode?: number;
  timedOut?: boolean;
  failedClosed?: boolean;
  durationMs: number;
  stdoutPreview?: string;
  stderrPreview?: string;
  // The hook's limit of turn continuations, when its file sets one.
  loopLimit?: number | null;
}

export interface MergedHookOutcome {
  userMessages: string[];
  agentMessages: string[];
  additionalContext: string[];
  followups: { message: string; hook: string }[];
  updatedInput?: Record<string, unknown>;
  updatedInputHook?: string;
  updatedOutput?: string;
  updatedOutputHook?: string;
  env: Record<string, string>;
  blockedTools: string[];
  allowedTools?: string[];
  permission?: "allow" | "deny" | "ask";
  permissionHook?: { id: string; name: string; source: HookSource };
  blocked: boolean;
  blockedHook?: { id: string; name: string; source: HookSource };
  outcomes: HookRunRecord[];
  matched: number;
}

export function cutText(value: string, max = TEXT_MAX): string {
  if (value.length <= max) return value;
  return `${value.slice(0, max)}\n[… ${value.length - max} characters truncated …]`;
}

const ENV_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const textOf = (v: unknown) => (typeof v === "string" ? cutText(v) : undefined);
const names = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x !== "") : undefined);

export function normalizeHookOutput(raw: unknown): HookOutput {
  if (!isObject(raw)) return {};
  const out: HookOutput = {};
  if (raw.permission === "allow" || raw.permission === "deny" || raw.permission === "ask") out.permission = raw.permission;
  if (raw.decision === "allow" || raw.decision === "deny" || raw.decision === "pass" || raw.decision === "block") out.decision = raw.decision;
  if (typeof raw.continue === "boolean") out.continue = raw.continue;
  for (const key of ["user_message", "agent_message", "reason", "additional_context", "followup_message"] as const) {
    const t = textOf(raw[key]);
    if (t !== undefined) out[key] = t;
  }
  if (isObject(raw.updated_input)) out.updated_input = raw.updated_input;
  if (raw.updated_output !== undefined && raw.updated_output !== null) {
    out.updated_output = cutText(typeof raw.updated_output === "string" ? raw.updated_output : JSON.stringify(raw.updated_output));
  }
  if (isObject(raw.env)) {
    const env: Record<string, string> = {};
    for (const [k, v] of Object.entries(raw.env)) if (ENV_NAME.test(k) && typeof v === "string") env[k] = v;
    out.env = env;
  }
  const blocked = names(raw.blocked_tools);
  if (blocked) out.blocked_tools = blocked;
  const allowed = names(raw.allowed_tools);
  if (allowed) out.allowed_tools = allowed;
  return out;
}

export const isBlocking = (o: HookOutput): boolean => o.permission === "deny" || o.decision === "deny" || o.decision === "block" || o.continue === false;

export function mergeHookOutcomes(records: HookRunRecord[], matched = records.length): MergedHookOutcome {
  const merged: MergedHookOutcome = { userMessages: [], agentMessages: [], additionalContext: [], followups: [], env: {}, blockedTools: [], blocked: false, outcomes: records, matched };
  let ask: MergedHookOutcome["permissionHook"];
  let allow: MergedHookOutcome["permissionHook"];
  for (const r of records) {
    const o = r.output;
    if (!o) continue;
    const who = { id: r.hookId, name: r.hookName, source: r.source };
    const blocks = isBlocking(o);
    if (o.user_message) merged.userMessages.push(o.user_message);
    const agentMessage = o.agent_message ?? (blocks ? o.reason : undefined);
    if (agentMessage) merged.agentMessages.push(agentMessage);
    if (o.additional_context) merged.additionalContext.push(o.additional_context);
    if (o.followup_message) merged.followups.push({ message: o.followup_message, hook: r.hookId });
    if (o.updated_input && !merged.updatedInput) {
      merged.updatedInput = o.updated_input;
      merged.updatedInputHook = r.hookId;
    }
    if (o.updated_output !== undefined && merged.updatedOutput === undefined) {
      merged.updatedOutput = o.updated_output;
      merged.updatedOutputHook = r.hookId;
    }
    for (const [k, v] of Object.entries(o.env ?? {})) if (!(k in merged.env)) merged.env[k] = v;
    for (const t of o.blocked_tools ?? []) if (!merged.blockedTools.includes(t)) merged.blockedTools.push(t);
    if (o.allowed_tools) merged.allowedTools = merged.allowedTools ? merged.allowedTools.filter((t) => o.allowed_tools!.includes(t)) : [...o.allowed_tools];
    if (blocks && !merged.blocked) {
      merged.blocked = true;
      merged.blockedHook = who;
    }
    if (o.permission === "ask" && !ask) ask = who;
    if ((o.permission === "allow" || o.decision === "allow") && !allow) allow = who;
  }
  if (merged.blocked) {
    merged.permission = "deny";
    merged.permissionHook = merged.blockedHook;
  } else if (ask) {
    merged.permission = "ask";
    merged.permissionHook = ask;
  } else if (allow) {
    merged.permission = "allow";
    merged.permissionHook = allow;
  }
  return merged;
}

export function hookDenyMessage(outcome: MergedHookOutcome, fallback: string): string {
  const who = outcome.blockedHook ?? outcome.permissionHook;
  const label = who ? `Hook "${who.name || who.id}"` : "A hook";
  return `${label} blocked this operation: ${outcome.agentMessages[0] ?? outcome.userMessages[0] ?? fallback}`;
}
