// Approvals of actions other than shell commands: remembered approvals, the hooks, the
// decision table, the reviewer and the card.
import type { DispatchHooks } from "../pipeline/hooks";
import type { ApprovalQueue } from "./queue";
import type { ReviewerRegistry } from "./reviewer";
import { actionKindInfo, ALWAYS_REMEMBERABLE, asApprovalMode, gateFor, SESSION_REMEMBERABLE, type ApprovalMode } from "./risk";
import type { Verdict } from "./verdict";

export const ACTION_DETAIL_HOOK_MAX = 4000;
export const ACTION_DETAIL_REVIEW_MAX = 12_000;
const FAST_REVIEW_KINDS = new Set(["computer", "launch_app", "gui_screen"]);

export interface ActionRequest {
  kind: string;
  sessionId: string;
  toolId?: string;
  title: string;
  consequence: string;
  detail?: string;
  destructive?: boolean;
  perItemMemory?: boolean;
  confirmLabel?: string;
  aiVerdict?: Verdict | null;
  onScope?: (scope: string) => void;
}

// Where the list of kinds approved always is kept (the settings store's `approvalAlways`).
export interface AlwaysListStore {
  read(): unknown;
  write(kinds: string[]): void | Promise<void>;
}

export class RememberedApprovals {
  private session = new Set<string>();

  constructor(private readonly always: AlwaysListStore) {}

  // Entries outside the kinds that may be remembered always are ignored.
  alwaysKinds(): string[] {
    const raw = this.always.read();
    return Array.isArray(raw) ? raw.filter((k): k is string => typeof k === "string" && ALWAYS_REMEMBERABLE.has(k)) : [];
  }

  isRemembered(kind: string, sessionId: string): boolean {
    if (!SESSION_REMEMBERABLE.has(kind)) return false;
    return this.alwaysKinds().includes(kind) || this.session.has(`${kind}:${sessionId}`);
  }

  async remember(kind: string, sessionId: string, scope: string): Promise<void> {
    if (scope === "always" && ALWAYS_REMEMBERABLE.has(kind)) {
      const list = this.alwaysKinds();
      if (!list.includes(kind)) await this.always.write([...list, kind]);
    } else if (scope === "session" && SESSION_REMEMBERABLE.has(kind)) {
      this.session.add(`${kind}:${sessionId}`);
    }
  }

  async forget(kind: string): Promise<void> {
    await this.always.write(this.alwaysKinds().filter((k) => k !== kind));
    for (const key of [...this.session]) if (key.startsWith(`${kind}:`)) this.session.delete(key);
  }
}

export interface ActionGateDeps {
  queue: ApprovalQueue<ActionRequest>;
  reviewers: ReviewerRegistry;
  hooks: DispatchHooks;
  remembered: RememberedApprovals;
  // The approval mode of the workspace the session is bound to.
  sessionMode: (sessionId: string) => unknown;
}

function modeOf(deps: ActionGateDeps, sessionId: string): ApprovalMode {
  try {
    return asApprovalMode(deps.sessionMode(sessionId));
  } catch {
    return "ask";
  }
}

export async function requestAction(deps: ActionGateDeps, request: ActionRequest, signal?: AbortSignal | null): Promise<boolean> {
  const { kind, sessionId } = request;
  if (!request.perItemMemory && deps.remembered.isRemembered(kind, sessionId)) return true;
  const info = actionKindInfo(kind);
  let verdict: Verdict | null = null;
  if (info.level !== "workflow") {
    const gate = gateFor(info.level, modeOf(deps, sessionId));
    if (gate !== "run") {
      const hook = await deps.hooks(
        "PermissionRequest",
        `action:${kind}`,
        { kind: `action:${kind}`, title: request.title, consequence: request.consequence, detail: (request.detail ?? "").slice(0, ACTION_DETAIL_HOOK_MAX) },
        { sessionId, signal: signal ?? undefined },
      ).catch(() => ({}) as Awaited<ReturnType<DispatchHooks>>);
      if (hook.decision === "deny") return false;
      if (hook.decision === "allow") return true;
    }
    if (gate === "run") return true;
    if (gate === "review") {
      verdict = await deps.reviewers.review(
        {
          kind: "action",
          sessionId,
          toolId: request.toolId,
          fast: FAST_REVIEW_KINDS.has(kind),
          level: info.level,
          reason: info.reason,
          hits: [],
          action: {
            tool: "action",
            kind,
            title: request.title,
            consequence: request.consequence,
            detail: (request.detail ?? "").slice(0, ACTION_DETAIL_REVIEW_MAX),
            destructive: request.destructive === true,
          },
        },
        signal,
      );
      if (signal?.aborted) return false;
      if (verdict.outcome === "allow") return true;
    }
  }
  const decision = await deps.queue.decide({ ...request, aiVerdict: verdict }, signal, verdict !== null);
  if (!decision.approved) return false;
  const scope = decision.scope ?? "once";
  await deps.remembered.remember(kind, sessionId, scope);
  request.onScope?.(scope);
  return true;
}
