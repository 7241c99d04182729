// Start-up of the agent engine on the interface's shared parts: the conversation service and
// workspace store over the native host, the device-token service, the settings. Run once,
// after the local database is open; the screens reach the engine through `agentRuntime`.
import { api } from "../api/client";
import { renewRuntimeToken, resolveRuntimeToken } from "../auth";
import { conversationService } from "../agent/repo/shared";
import { startAgentRuntime, type AgentRuntime, type AgentRuntimeDeps, type ModelChoice } from "../agent/runtime";
import { gatewayRoute, gatewaySpend } from "../agent/gateways";
import { attachBackgroundTaskEnd, conversationHookPoints, workspaceHookPoints, type WorkspaceRef } from "../agent/hooks/points";
import { modelPromptRunner } from "../agent/hooks/prompt_runner";
import { hooksEngine } from "../agent/hooks/shared";
import { appRuns } from "../agent/loop/handlers";
import { platformTransportEnv } from "../agent/transport/env";
import { sessionBinding, workspaceStore } from "../agent/workspaces/shared";
import { platform } from "../platform/adapter";
import { revertRewoundFiles } from "../review/service";
import { postNotice } from "../shell/hosts/notification_host";
import { turnEndItem } from "../shell/hosts/notices";
import { monitorItem } from "../shell/hosts/task_notices";
import { settingsAlwaysList } from "../stores/approval_always";
import { sessionMeta } from "../stores/session_meta";
import { settings } from "../stores/settings";
import { resolveTaskModel } from "../stores/task_models";
import type { InboxKind, TurnEndReport } from "../agent/chat/types";
import { agentStart, setAgentStart } from "./agent_handle";

// The screens that load with the engine find it here as well.
export { agentRuntime } from "./agent_handle";

// The chat store's report of a finished turn, as an inbox item.
function postTurnEnd(kind: InboxKind, conversationId: string, report: TurnEndReport): void {
  postNotice(() => turnEndItem(kind, conversationId, report, conversationService().snapshot().find((r) => r.id === conversationId)?.title ?? ""));
}

// A reviewer model set in the settings, with its own group or the conversation's; catalogue
// checks are the model picker's, so a fixed choice is taken as given.
function reviewerModel(model: ModelChoice): ModelChoice {
  const choice = settings().store.get().taskModels.guardian;
  const picked = resolveTaskModel(choice, { model: model.model, group: model.groupCode }, (group) =>
    choice?.kind === "fixed" && (choice.groupCode || model.groupCode) === group ? [{ id: choice.model }] : [],
  );
  return { model: picked.model, groupCode: picked.group };
}

// What the application gives the engine; a caller may replace parts (a test's model server).
export function appAgentDeps(overrides: Partial<AgentRuntimeDeps> = {}): AgentRuntimeDeps {
  const binding = sessionBinding();
  const s = settings();
  return {
    conversations: conversationService(),
    workspaces: workspaceStore(),
    sessionWorkspace: (id) => binding.resolveSessionWorkspace(id),
    boundWorkspaceId: (id) => sessionMeta.sessionWorkspaceId(id) ?? null,
    bindWorkspace: async (id) => {
      const ws = await binding.resolveSessionWorkspace(id);
      if (!ws) return undefined;
      await binding.bindSessionWorkspace(id, ws.id);
      return ws.id;
    },
    transport: platformTransportEnv({ gatewayRoute, gatewaySpend: gatewaySpend() }),
    modelKey: async (group, refresh) => {
      if (refresh) {
        const renewed = await renewRuntimeToken(api(), group);
        if (renewed) return renewed;
      }
      return resolveRuntimeToken(api(), group);
    },
    always: settingsAlwaysList(s),
    reviewerModel,
    toolConcurrency: () => s.store.get().toolConcurrency,
    canPickFolder: platform().kind === "native",
    hooks: hooksEngine().dispatcher(),
    takeHookContext: (sessionId) => hooksEngine().takeAsyncContext(sessionId),
    // A turn's end is posted to the inbox, which decides how the user hears of it.
    surroundings: {
      inbox: (kind, id, report) => postTurnEnd(kind, id, report),
      // A rewind puts back the files its turns changed, on the desktop.
      ...(platform().kind === "native" ? { revertFiles: revertRewoundFiles } : {}),
    },
    monitorNotice: (notice) => postNotice(() => monitorItem(notice, appRuns)),
    ...overrides,
  };
}

let detachHookPoints: (() => void) | null = null;

// The hooks engine's connections: its prompt runner on the engine's model transport, and the
// hook points of the conversation service, the workspace store and the background tasks.
function connectHooks(deps: AgentRuntimeDeps): void {
  const engine = hooksEngine();
  engine.setPromptRunner(
    modelPromptRunner({
      transport: deps.transport,
      modelKey: deps.modelKey,
      binding: async (id) => (await deps.conversations.loadRow(id))?.modelBinding,
      cap: deps.cap,
      requestFormat: () => deps.params?.().request_format,
    }),
  );
  const workspaceOf = async (workspaceId: string | undefined, sessionId?: string): Promise<WorkspaceRef | undefined> => {
    const ws = workspaceId ? await deps.workspaces.find(workspaceId) : sessionId ? await deps.sessionWorkspace(sessionId) : undefined;
    return ws ? { id: ws.id, roots: ws.roots.map((r) => r.path) } : undefined;
  };
  deps.conversations.connectHooks(conversationHookPoints(engine, workspaceOf));
  deps.workspaces.connectHooks(workspaceHookPoints(engine));
  detachHookPoints?.();
  detachHookPoints = attachBackgroundTaskEnd(engine, appRuns, workspaceOf);
}

// Starts the engine once; later calls answer the same start.
// A failed start is forgotten, so that the next call starts again.
export function bootAgent(overrides: Partial<AgentRuntimeDeps> = {}): Promise<AgentRuntime> {
  const running = agentStart();
  if (running) return running;
  const deps = appAgentDeps(overrides);
  connectHooks(deps);
  const start = startAgentRuntime(deps);
  setAgentStart(start);
  start.catch(() => {
    if (agentStart() === start) setAgentStart(null);
  });
  return start;
}
