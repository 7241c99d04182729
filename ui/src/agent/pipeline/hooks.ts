// What the pipeline and the approvals need of the hooks engine: one dispatch per event with a
// match value and a payload, answering the combined outcome. Until hooks are configured the
// dispatcher answers an empty outcome, which changes nothing.
export type HookEvent =
  | "PreToolUse"
  | "PostToolUse"
  | "PostToolUseFailure"
  | "PermissionRequest"
  | "UserPromptSubmit"
  | "SessionStart"
  | "SubagentStart"
  | "SubagentStop"
  | "PreCompact"
  | "PostCompact"
  | "PreModelRequest"
  | "PostModelResponse"
  | "PostToolBatch"
  | "ToolSelection"
  | "Stop"
  | "StopFailure";

export interface HookContext {
  sessionId: string;
  workspaceId?: string;
  workspaceRoot?: string;
  workspaceRoots?: string[];
  model?: string;
  subagentType?: string;
  signal?: AbortSignal;
}

export interface HookOutcome {
  decision?: "allow" | "deny" | "ask";
  reason?: string;
  hookId?: string;
  hookName?: string;
  agentMessages?: string[];
  userMessages?: string[];
  updatedInput?: Record<string, unknown>;
  // The id of the hook whose `updated_input` was taken.
  updatedInputHook?: string;
  updatedOutput?: string;
  blocked?: boolean;
  additionalContext?: string[];
  // Of `ToolSelection`: tools taken out of this step, and the only ones kept when given.
  blockedTools?: string[];
  allowedTools?: string[];
  // Of `Stop`: messages that continue the turn, each with its hook's limit of continuations
  // within one turn (null: no limit).
  followups?: { message: string; hook: string; loopLimit: number | null }[];
}

export type DispatchHooks = (event: HookEvent, matchValue: string, payload: Record<string, unknown>, context: HookContext) => Promise<HookOutcome>;

export const noHooks: DispatchHooks = async () => ({});

// A subagent's session id carries "#sub-".
export function subagentTypeOf(sessionId: string): string | undefined {
  return sessionId.includes("#sub-") ? "subagent" : undefined;
}
