// The agent engine of a running interface, put together once at start-up: approvals over the
// workspaces' modes, the steering queue, the turn engine with its local runtime and the
// automatic reviewer of each local turn, the chat store, and the questions of runs that a
// restart interrupted asked again (an answer continues the run).
import { Approvals, askUserQuestionHandler, createGuardianReviewer, restorePendingQuestions, type AlwaysListStore, type ApprovalMode, type QuestionResume, type TranscriptEntry } from "./approvals";
import { ChatStore } from "./chat/chat_store";
import type { ChatSurroundings } from "./chat/types";
import { guardianRunner } from "./loop/guardian";
import { appRuns, workspaceHandlers } from "./loop/handlers";
import { MonitorWakeups, type MonitorNotice } from "./tool_impl/monitor_wakeups";
import type { LoopWorkspace, RunParams } from "./loop/types";
import type { DispatchHooks, ToolHandler } from "./pipeline";
import { MCP_TOOL_NAMES, mcpHandlers, mcpService } from "./mcp";
import { SHELL_AND_FILE_TOOLS } from "./tool_impl";
import { COMPUTER_TOOL_NAMES, computerHandlers, computerOffered, endComputerTurn } from "./tool_impl/computer";
import { WEB_TOOL_NAMES, webToolHandlers } from "./tool_impl/web";
import { BROWSER_TOOL_NAMES, browserUseHandler } from "./tool_impl/browser";
import { APP_TOOL_NAMES, appToolHandlers } from "./tool_impl/app_tools";
import type { SessionToolDeps } from "./tool_impl/session_tools";
import type { WorkspaceToolDeps } from "./tool_impl/workspace_tools";
import { realFolder } from "./tool_impl/context";
import { scheduler } from "./scheduler/shared";
import { schedulerTool } from "./scheduler/tool";
import { toolGroup } from "./tools/groups";
import { groupOfTool } from "./tools/registry";
import { currentPlatformContext, groupAvailable, toolGroupSwitches } from "./tools/enablement";
import { turnPreparation } from "./turn_setup";
import { capabilities } from "../platform/capabilities";
import { settings } from "../stores/settings";
import { platform } from "../platform/adapter";
import { baselineStore } from "./repo/shared";
import type { BaselineStore } from "./repo/baselines";
import type { ConversationService } from "./repo/service";
import { chatConversations, ConversationTurnEngine, SteeringQueue, type LocalServices, type TurnBackend } from "./routing";
import type { CapRecord } from "./transport/caps";
import type { TransportEnv } from "./transport";
import type { WorkspaceStore } from "./workspaces/store";
import { effectiveSecurity } from "./workspaces/store";
import type { Workspace, WorkspacesDocument } from "./workspaces/types";

export interface ModelChoice {
  model: string;
  groupCode: string;
}

// The tools of a local turn in a workspace (none of the workspace tools without one).
export type ToolSet = (workspace: LoopWorkspace | null, approvals: Approvals, services?: ToolServices) => { names: readonly string[]; handlers: Record<string, ToolHandler> };

// What some tools need of the engine: the model key of a group (media endpoints).
export interface ToolServices {
  modelKey?: (groupCode: string) => Promise<string>;
  sessions?: SessionToolDeps;
  workspaces?: Omit<WorkspaceToolDeps, "approvals">;
}

export interface AgentRuntimeDeps {
  conversations: ConversationService;
  workspaces: WorkspaceStore;
  // The workspace a conversation works in (its binding, else the current one).
  sessionWorkspace(conversationId: string): Promise<Workspace | undefined>;
  // The workspace id bound to a conversation, known without waiting.
  boundWorkspaceId(conversationId: string): string | null;
  bindWorkspace?(conversationId: string): Promise<string | undefined>;
  transport: TransportEnv;
  // The device-token service: the model key of a group, fresh when `refresh`.
  modelKey(groupCode: string, refresh?: boolean): Promise<string>;
  always: AlwaysListStore;
  tools?: ToolSet;
  hooks?: DispatchHooks;
  // The context hooks queued for a conversation, taken at its next step.
  takeHookContext?: (sessionId: string) => string[];
  // The reviewer's model for a turn on `model` (a configured reviewer model, else the turn's).
  reviewerModel?(model: ModelChoice): ModelChoice;
  params?: () => RunParams;
  toolConcurrency?: () => number | undefined;
  searchOn?: () => boolean;
  backend?: TurnBackend;
  cap?: (model: string, groupCode: string) => Promise<CapRecord | undefined>;
  canPickFolder?: boolean;
  surroundings?: ChatSurroundings;
  // A monitor's batch of matching lines, told to the user.
  monitorNotice?: (notice: MonitorNotice) => void;
}

export interface AgentRuntime {
  approvals: Approvals;
  steering: SteeringQueue;
  engine: ConversationTurnEngine;
  chat: ChatStore;
  // How many questions of interrupted runs were put back at start-up.
  restoredQuestions: number;
  stop(): void;
}

// The baseline rows of the local database, on the desktop.
function fileBaselines(): BaselineStore | undefined {
  return platform().kind === "native" ? baselineStore(() => settings().store.get().baselineBudgetGb) : undefined;
}

// The browser tool needs a display to show the browser on, and its group switched on.
function browserOffered(): boolean {
  const group = toolGroup("browser");
  return !!group && groupAvailable(group, currentPlatformContext()) && toolGroupSwitches.isEnabled(group.id);
}

function schedulerOffered(): boolean {
  const group = toolGroup("background");
  return !!group && groupAvailable(group, currentPlatformContext()) && toolGroupSwitches.isEnabled(group.id);
}

// The application's own tools whose groups are available here and switched on.
function offeredAppTools(): string[] {
  const ctx = currentPlatformContext();
  return APP_TOOL_NAMES.filter((name) => {
    const group = toolGroup(groupOfTool(name) ?? "");
    return !!group && groupAvailable(group, ctx) && toolGroupSwitches.isEnabled(group.id);
  });
}

// The workspace file and shell tools, the web research tools, the browser tool, the question tool,
// scheduled prompts (with the background group on), the MCP tools, the application's own tools
// and, where there is a display, desktop control.
export const defaultTools: ToolSet = (workspace, approvals, services = {}) => {
  const ask = askUserQuestionHandler(approvals.questions);
  const computer = computerOffered();
  const handlers: Record<string, ToolHandler> = {
    ...(workspace ? workspaceHandlers(workspace, approvals, appRuns, fileBaselines()) : {}),
    ...webToolHandlers({ searchEngine: () => settings().store.get().webSearchEngine }),
    ask_user_question: (args, ctx) => ask(args, { sessionId: ctx.sessionId, toolCallId: ctx.toolCallId ?? "", signal: ctx.signal }),
    ...mcpHandlers({ mcp: mcpService(), approvals, roots: () => workspace?.roots ?? [] }),
    ...(computer ? computerHandlers(approvals) : {}),
    ...appToolHandlers({ approvals, ...(services.modelKey ? { modelKey: services.modelKey } : {}), ...(services.sessions ? { sessions: services.sessions } : {}), ...(services.workspaces ? { workspaces: services.workspaces } : {}) }),
  };
  handlers.scheduler = schedulerTool({ engine: scheduler, requestAction: (request, signal) => approvals.requestAction(request, signal) });
  // Scheduled prompts belong to the background group the user can switch off; the loop runs only
  // the tools a turn offers.
  const schedules = schedulerOffered();
  const browser = browserOffered();
  if (browser) handlers.browser_use = browserUseHandler(approvals);
  const names = [
    ...(workspace ? SHELL_AND_FILE_TOOLS : []),
    ...WEB_TOOL_NAMES,
    ...(browser ? BROWSER_TOOL_NAMES : []),
    "ask_user_question",
    // Subagents: the loop gives top-level runs the handler.
    "task",
    ...(schedules ? ["scheduler"] : []),
    ...MCP_TOOL_NAMES,
    ...offeredAppTools(),
    ...(computer ? COMPUTER_TOOL_NAMES : []),
  ];
  return { names, handlers };
};

function loopWorkspace(ws: Workspace | undefined, doc: WorkspacesDocument | null): LoopWorkspace | null {
  if (!ws || ws.roots.length === 0) return null;
  const security = doc ? effectiveSecurity(doc, ws) : ws.security;
  return { id: ws.id, name: ws.name, root: ws.roots[0]!.path, roots: ws.roots.map((r) => r.path), ...(security ? { security } : {}) };
}

// The conversation as the reviewer reads it: its user and assistant texts.
function transcriptOf(chat: ChatStore, conversationId: string): TranscriptEntry[] {
  return chat
    .messages(conversationId)
    .filter((m) => typeof m.content === "string" && m.content !== "")
    .map((m) => ({ role: m.role, text: m.content as string }));
}

// A monitor's batch reaches its conversation: as a note of the running turn, else as a new
// unattended turn on the conversation's model.
async function wakeConversation(chat: ChatStore, steering: SteeringQueue, conversations: ConversationService, sessionId: string, text: string): Promise<void> {
  if (chat.isBusy(sessionId)) {
    steering.addNote(sessionId, text);
    return;
  }
  const row = await conversations.loadRow(sessionId);
  const model = row?.modelBinding?.model ?? row?.model;
  if (!model) return;
  await chat.send(sessionId, { question: text }, { model, groupCode: row?.modelBinding?.groupCode, effort: row?.modelBinding?.effort, unattended: true });
}

export async function startAgentRuntime(deps: AgentRuntimeDeps): Promise<AgentRuntime> {
  await deps.conversations.init();
  // The approval gate reads a workspace's mode without waiting: the document is followed.
  let doc: WorkspacesDocument | null = null;
  const stopFollowing = deps.workspaces.subscribe((next) => {
    doc = next;
  });
  doc = await deps.workspaces.load();
  const modeOf = (workspaceId: string): ApprovalMode | undefined => {
    const ws = doc?.workspaces.find((w) => w.id === workspaceId);
    return ws && doc ? effectiveSecurity(doc, ws).approvalMode : undefined;
  };
  const approvals = new Approvals({
    modes: {
      approvalMode: modeOf,
      setApprovalMode: (workspaceId, mode) => deps.workspaces.pinWorkspaceSecurity(workspaceId, { approvalMode: mode }),
    },
    sessionWorkspace: deps.boundWorkspaceId,
    always: deps.always,
    hooks: deps.hooks,
  });
  const tools = deps.tools ?? defaultTools;
  const sessions: SessionToolDeps = {
    conversations: () => deps.conversations,
    workspaces: async () => {
      const d = await deps.workspaces.load();
      return { workspaces: d.workspaces, currentId: d.currentId };
    },
    isRunning: (id) => chat?.isBusy(id) ?? false,
  };
  const workspaceTools: Omit<WorkspaceToolDeps, "approvals"> = {
    store: () => deps.workspaces,
    conversationCounts: async () => {
      const byWorkspace = new Map<string, string[]>();
      for (const row of await deps.conversations.list()) {
        if (!row.workspaceId) continue;
        byWorkspace.set(row.workspaceId, [...(byWorkspace.get(row.workspaceId) ?? []), row.id]);
      }
      return byWorkspace;
    },
    isRunning: (id) => chat?.isBusy(id) ?? false,
    checkDirectory: async (path) => ((await realFolder(path)) ? null : "it cannot be listed"),
  };
  const local = async (conversationId: string, workspaceId?: string): Promise<LocalServices> => {
    const bound = workspaceId ? await deps.workspaces.find(workspaceId) : undefined;
    const ws = bound ?? (await deps.sessionWorkspace(conversationId));
    const workspace = loopWorkspace(ws, doc);
    const set = tools(workspace, approvals, { modelKey: (group) => deps.modelKey(group), sessions, workspaces: workspaceTools });
    const services: LocalServices = {
      transport: deps.transport,
      modelKey: deps.modelKey,
      handlers: set.handlers,
      toolNames: set.names,
      workspace,
      takeVerdicts: (id) => approvals.reviewers.takeVerdicts(id),
      prepareTurn: turnPreparation({
        mcp: mcpService(),
        sandboxEnforced: () => capabilities().shellSandboxEnforced,
        workspace: workspace && ws ? { id: ws.id, name: ws.name, roots: ws.roots, ...(workspace.security ? { security: workspace.security } : {}) } : null,
      }),
    };
    if (deps.hooks) services.hooks = deps.hooks;
    if (deps.takeHookContext) services.takeHookContext = deps.takeHookContext;
    if (deps.canPickFolder !== undefined) services.canPickFolder = deps.canPickFolder;
    services.onRunEnd = endComputerTurn;
    return services;
  };
  const steering = new SteeringQueue();
  // Filled in below: the reviewer reads the conversation from the chat store.
  let chat: ChatStore | null = null;
  const engine = new ConversationTurnEngine({
    conversations: deps.conversations,
    steering,
    local,
    backend: deps.backend,
    cap: deps.cap,
    params: deps.params,
    searchOn: deps.searchOn,
    toolConcurrency: deps.toolConcurrency,
    registerReviewer: (conversationId, model) => {
      const chosen = deps.reviewerModel?.(model) ?? model;
      const pick = () => ({ model: chosen.model, groupCode: chosen.groupCode, params: deps.params?.() });
      // The reviewer's read-only tools are those of the conversation's workspace.
      const services = local(conversationId);
      // Asked only when a review runs; a failure then escalates to the user.
      services.catch(() => {});
      const reviewer = createGuardianReviewer(
        async (request) => guardianRunner(await services, pick)(request),
        () => (chat ? transcriptOf(chat, conversationId) : []),
      );
      return approvals.reviewers.register(conversationId, reviewer);
    },
  });
  chat = new ChatStore(chatConversations(deps.conversations), engine, {
    ...deps.surroundings,
    bindWorkspace: deps.bindWorkspace ?? deps.surroundings?.bindWorkspace,
  });
  const store = chat;
  // An answered question continues its run through the chat store, so the screens see it.
  const engineResume = engine.questionResume();
  const resume: QuestionResume = {
    interruptedRuns: engineResume.interruptedRuns,
    stillOpen: engineResume.stillOpen,
    continueWith: (open, result) => store.continueRun(open.sessionId, { mode: "continue", toolResult: { toolId: open.toolId, content: result.content, meta: result.meta } }),
  };
  const restoredQuestions = await restorePendingQuestions(approvals.questions, resume);
  const wakeups = new MonitorWakeups({
    runs: appRuns,
    notify: deps.monitorNotice,
    wake: (sessionId, text) => wakeConversation(store, steering, deps.conversations, sessionId, text),
  }).attach();
  return {
    approvals,
    steering,
    engine,
    chat: store,
    restoredQuestions,
    stop: () => {
      wakeups.detach();
      stopFollowing();
      store.shutdown();
    },
  };
}
