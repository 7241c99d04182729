// The hook points outside the turn loop: a conversation deleted or archived, the current
// workspace switched or its security changed, a background task ended. Each fires its event
// with the workspace of the conversation it belongs to; none waits, and none fails what it
// observes.
import { listen } from "../../platform/bridge";
import type { ConversationHooks } from "../repo/service";
import type { RunRegistry } from "../tool_impl/run_registry";
import type { WorkspaceHooks, WorkspaceSummary } from "../workspaces/store";
import type { DispatchRequest, HooksEngine } from "./engine";

export const TASK_EXIT_EVENT = "shell-task-exit";

export interface WorkspaceRef {
  id: string;
  roots: string[];
}

type WorkspaceOf = (workspaceId: string | undefined, sessionId?: string) => Promise<WorkspaceRef | undefined>;

function ctxOf(ws: WorkspaceRef | undefined, sessionId?: string): DispatchRequest["ctx"] {
  const ctx: DispatchRequest["ctx"] = {};
  if (sessionId) ctx.sessionId = sessionId;
  if (ws && ws.roots.length > 0) {
    ctx.workspaceId = ws.id;
    ctx.workspaceRoot = ws.roots[0];
    ctx.workspaceRoots = ws.roots;
  }
  return ctx;
}

function quietly(work: () => Promise<unknown>): void {
  void work().catch(() => undefined);
}

export function conversationHookPoints(engine: HooksEngine, workspaceOf: WorkspaceOf): ConversationHooks {
  return {
    sessionEnd: (reason, conversationId, workspaceId) =>
      quietly(async () => {
        const ws = await workspaceOf(workspaceId, conversationId);
        await engine.dispatch({ event: "SessionEnd", matchValue: reason, ctx: ctxOf(ws, conversationId), payload: { reason } });
      }),
  };
}

const summaryRef = (s: WorkspaceSummary | null): WorkspaceRef | undefined => (s ? { id: s.id, roots: s.roots } : undefined);

export function workspaceHookPoints(engine: HooksEngine): WorkspaceHooks {
  return {
    configChange: (message, root) => quietly(() => engine.emitConfigChange("workspace", message, root || undefined)),
    workspaceSwitched: (from, to) =>
      quietly(() => engine.dispatch({ event: "WorkspaceSwitched", ctx: ctxOf(summaryRef(to)), payload: { from, to } })),
  };
}

interface TaskExit {
  runId?: unknown;
  exitCode?: unknown;
  stoppedReason?: unknown;
}

// `BackgroundTaskEnd` for the runs the agent started; the context the hooks answer waits for
// the conversation's next step.
export function attachBackgroundTaskEnd(engine: HooksEngine, runs: RunRegistry, workspaceOf: WorkspaceOf, subscribe: typeof listen = listen): () => void {
  return subscribe(TASK_EXIT_EVENT, (raw) => {
    const exit = raw as TaskExit;
    if (typeof exit?.runId !== "string") return;
    const runId = exit.runId;
    const run = runs.get(runId);
    if (!run) return;
    quietly(async () => {
      const ws = run.sessionId ? await workspaceOf(undefined, run.sessionId) : undefined;
      const merged = await engine.dispatch({
        event: "BackgroundTaskEnd",
        matchValue: run.kind,
        ctx: ctxOf(ws, run.sessionId || undefined),
        payload: {
          task_kind: run.kind,
          task_id: runId,
          description: run.description,
          command: run.command,
          exit_code: typeof exit.exitCode === "number" ? exit.exitCode : null,
          stopped_reason: typeof exit.stoppedReason === "string" ? exit.stoppedReason : null,
        },
      });
      if (merged && run.sessionId) engine.queueContext(run.sessionId, merged.additionalContext);
    });
  });
}
