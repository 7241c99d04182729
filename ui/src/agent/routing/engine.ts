// The chat store's turn engine on the real parts: turns routed to the local loop or the
// backend, checkpoints written through the conversation service (one transaction each), notes
// through the steering queue, and interrupted runs resumed from their last checkpoint.
import type { QuestionResume, StoredRunState } from "../approvals/questions";
import type { ChatConversationService, ChatMessage, ChatProcess, ContinueRequest, TurnEngine, TurnOutcome, TurnRequest, TurnUpdate } from "../chat/types";
import type { Checkpoint, HistoryEntry, LoopServices, ResumeMode, RunParams, TurnDraft } from "../loop/types";
import type { ConversationService } from "../repo/service";
import type { LiveMessage } from "../repo/checkpoint";
import type { StoredMessage } from "../repo/types";
import type { CapRecord } from "../transport/caps";
import type { EffortLevel } from "../transport";
import type { ModelBinding } from "../chat/types";
import type { TurnBackend } from "./server_channel";
import type { SteeringQueue } from "./steering";
import { routeTurn, type TurnResult } from "./turn";
import { agentTurnOf } from "../chat/agent_turn";
import { compactInstructionsOf, compactSession } from "../compaction/session";

// What the turn's agent changes of a run: its prompt and temperature, and whether tools and
// hooks run and which optional tool groups it carries.
export function agentRunOptions(snapshot: unknown, params: RunParams): { params: RunParams; toolsOff?: boolean; hooksOff?: boolean; toolGroups?: string[] } {
  const agent = agentTurnOf(snapshot);
  if (!agent) return { params };
  const next: RunParams = { ...params };
  if (agent.systemPrompt.trim()) next.system_prompt = agent.systemPrompt;
  if (agent.temperature !== undefined) next.temperature = agent.temperature;
  return {
    params: next,
    ...(agent.toolsOff ? { toolsOff: true } : {}),
    ...(agent.hooksOff ? { hooksOff: true } : {}),
    ...(agent.toolGroups ? { toolGroups: agent.toolGroups } : {}),
  };
}

// The conversation service as the chat store calls it.
export function chatConversations(service: ConversationService): ChatConversationService {
  return {
    load: async (id, window) => {
      const bundle = await service.load(id, window);
      return bundle ? { messages: bundle.messages, window: bundle.window } : null;
    },
    loadToolDetail: (id, key, toolId) => service.loadToolDetail(id, key, toolId),
    startRun: (input) => service.startRun(input as Parameters<ConversationService["startRun"]>[0]),
    scheduleCheckpoint: (input) => service.scheduleCheckpoint(input as Parameters<ConversationService["scheduleCheckpoint"]>[0]),
    finishRun: (input) => service.finishRun(input as Parameters<ConversationService["finishRun"]>[0]),
    putMessage: (id, m, sequence) => service.putMessage(id, m as LiveMessage, sequence),
    putTranscript: (id, key, messages) => service.putTranscript(id, key, messages),
    getTranscripts: (id, keys) => service.getTranscripts(id, keys),
    pruneTranscripts: (id, sequence) => service.pruneTranscripts(id, sequence),
    removeMessages: (id, keys, options) => service.removeMessages(id, keys, options),
    clearAll: () => service.clearAll(),
  };
}

export type LocalServices = Omit<LoopServices, "checkpoint" | "notes">;

export interface TurnEngineDeps {
  conversations: ConversationService;
  steering: SteeringQueue;
  // The local runtime's services for a conversation; absent without a local runtime.
  local?: (conversationId: string, workspaceId?: string) => Promise<LocalServices>;
  backend?: TurnBackend;
  cap?: (model: string, groupCode: string) => Promise<CapRecord | undefined>;
  params?: () => RunParams;
  searchOn?: () => boolean;
  toolConcurrency?: () => number | undefined;
  // Registers the automatic reviewer of a conversation for the length of one local turn; the
  // turn's model is the reviewer's unless a reviewer model is set.
  registerReviewer?: (conversationId: string, model: { model: string; groupCode: string }) => () => void;
  now?: () => number;
}

function chatMessage(draft: TurnDraft, base: { key: string; timestamp: number; model?: string }): ChatMessage {
  const m: ChatMessage = {
    key: base.key,
    role: "assistant",
    content: draft.content,
    status: draft.status,
    timestamp: base.timestamp,
    process: draft.process as unknown as ChatProcess,
  };
  if (base.model) m.model = base.model;
  if (draft.usage) m.usage = draft.usage;
  if (draft.error) m.error = draft.error;
  return m;
}

export interface CheckpointTarget {
  conversationId: string;
  runId: string;
  key: string;
  timestamp: number;
  model?: string;
  sequence: number;
  startedAt: number;
}

// The loop's writes of its message, the only ones while it runs: each checkpoint is the
// draft, its resume state, tool events and artifacts of the run in one transaction; `now` is
// written at once and its failure reaches the loop, `soon` is paced by the conversation
// service (the latest draft after a quiet spell, replaced by a later `now`).
export interface MessageCheckpoints {
  now(draft: TurnDraft): Promise<void>;
  soon(draft: TurnDraft): void;
}

export function checkpointWriter(conversations: ConversationService, target: CheckpointTarget): MessageCheckpoints {
  const input = (draft: TurnDraft) => ({
    sessionId: target.conversationId,
    runId: target.runId,
    assistantMessage: chatMessage(draft, target) as LiveMessage,
    sequence: target.sequence,
    runStatus: "running",
    route: "local" as const,
    startedAt: target.startedAt,
  });
  return {
    now: async (draft) => {
      await conversations.finishRun(input(draft));
    },
    soon: (draft) => conversations.scheduleCheckpoint(input(draft)),
  };
}

export interface ResumeOptions {
  mode?: ResumeMode;
  // A result for a call the interrupted run was waiting on (an answered question).
  toolResult?: { toolId: string; content: string; meta?: Record<string, unknown> };
  signal?: AbortSignal;
  onUpdate?: (draft: TurnDraft) => void;
  // The same drafts as the chat message they become.
  onMessage?: (message: ChatMessage, streaming: boolean) => void;
}

export class ConversationTurnEngine implements TurnEngine {
  private now: () => number;

  constructor(private deps: TurnEngineDeps) {
    this.now = deps.now ?? Date.now;
  }

  private localFor(conversationId: string, runId: string, base: { key: string; timestamp: number; model?: string }, sequence: number, workspaceId?: string) {
    const { local } = this.deps;
    if (!local) return undefined;
    const startedAt = this.now();
    return async (): Promise<LoopServices> => {
      const writes = checkpointWriter(this.deps.conversations, { conversationId, runId, sequence, startedAt, ...base });
      return {
        ...(await local(conversationId, workspaceId)),
        notes: this.deps.steering,
        ...(this.deps.cap ? { capOf: this.deps.cap } : {}),
        checkpoint: writes.now,
        checkpointSoon: writes.soon,
      };
    };
  }

  async run(req: TurnRequest): Promise<TurnOutcome> {
    const model = req.context.model;
    const groupCode = req.context.groupCode ?? "";
    const base = { key: req.assistantMessage.key, timestamp: req.assistantMessage.timestamp, model };
    const history: HistoryEntry[] = req.history.map((h) => ({
      role: h.role,
      content: h.content,
      ...(h.transcript ? { transcript: h.transcript } : {}),
      ...(h.compactSummary !== undefined ? { compactSummary: h.compactSummary } : {}),
    }));
    if (req.context.compaction && this.deps.local) return this.compact(req, history, base);
    let last: TurnDraft | null = null;
    const release = this.deps.local ? this.deps.registerReviewer?.(req.conversationId, { model, groupCode }) : undefined;
    this.deps.steering.setLive(req.conversationId, true);
    const result = await routeTurn({
      question: req.request.question ?? "",
      history,
      sessionId: req.conversationId,
      messageKey: req.assistantMessage.key,
      model,
      groupCode,
      ...agentRunOptions(req.context.agentSnapshot, { ...(this.deps.params?.() ?? {}), ...(req.context.effort ? { reasoning: { effort: req.context.effort as never } } : {}) }),
      unattended: req.context.unattended,
      toolConcurrency: this.deps.toolConcurrency?.(),
      signal: req.signal,
      backend: this.deps.backend,
      searchOn: this.deps.searchOn?.() ?? false,
      rawContent: req.request.rawContent,
      resolveCap: this.deps.cap ? () => this.deps.cap!(model, groupCode) : undefined,
      local: this.localFor(req.conversationId, req.runId, base, req.assistantMessage.sequence ?? 0, req.workspaceId),
      onUpdate: (draft) => {
        last = draft;
        req.update({ message: chatMessage(draft, base), streaming: draft.status === "pending" || draft.status === "streaming", route: draft.process.agentChannel === "local" ? "local" : "server" });
      },
      // Applied at once: a paced update could be replaced by the next one and lose the text.
      onUserContent: (content) => req.update({ message: chatMessage(last ?? emptyDraft(), base), streaming: false, userMessage: { ...req.userMessage, content } }),
    }).finally(() => {
      release?.();
      this.deps.steering.setLive(req.conversationId, false);
    });
    req.update({ message: chatMessage(result.draft, base), streaming: false, route: result.route === "local" ? "local" : "server" });
    // A turn that ends without using its notes leaves them for the next one.
    this.deps.steering.notesToQueue(req.conversationId);
    return result.transcript ? { transcript: result.transcript } : {};
  }

  // A whole-conversation compaction: its answer is the summary that later runs start from.
  private async compact(req: TurnRequest, history: HistoryEntry[], base: { key: string; timestamp: number; model?: string }): Promise<TurnOutcome> {
    const groupCode = req.context.groupCode ?? "";
    req.update({ message: chatMessage(emptyDraft(), base), streaming: true, userMessage: { ...req.userMessage, process: { ...(req.userMessage.process ?? {}), compactCommand: true } } });
    const services = await this.deps.local!(req.conversationId, req.workspaceId);
    const result = await compactSession(
      {
        sessionId: req.conversationId,
        history,
        instructions: compactInstructionsOf(req.request.question ?? ""),
        automatic: req.context.automatic === true,
        model: req.context.model,
        groupCode,
        // The conversation's agent speaks for the system message of the summary too.
        params: agentRunOptions(req.context.agentSnapshot, this.deps.params?.() ?? {}).params,
        signal: req.signal,
        onUpdate: (draft) => req.update({ message: chatMessage(draft, base), streaming: draft.status === "streaming", route: "local" }),
      },
      services,
    );
    req.update({ message: chatMessage(result.draft, base), streaming: false, route: "local" });
    return result.skipped ? { skippedCompaction: true } : {};
  }

  hasLocalRuntime(): boolean {
    return this.deps.local !== undefined;
  }

  // Only a conversation whose turn runs takes a model change; the turn applies it at its next step.
  switchModel(conversationId: string, binding: ModelBinding): boolean {
    return this.deps.steering.requestModelSwitch(conversationId, {
      model: binding.model,
      groupCode: binding.groupCode ?? "",
      ...(binding.effort ? { effort: binding.effort as EffortLevel } : {}),
    });
  }

  // The next message left for after the turn (notes it did not use), to send as a new turn.
  releaseQueued(conversationId: string): string | null {
    return this.deps.steering.releaseNext(conversationId)?.text ?? null;
  }

  interject(conversationId: string, text: string): boolean {
    if (!text.trim()) return false;
    this.deps.steering.addNote(conversationId, text);
    return true;
  }

  // Continues the last interrupted run of a conversation from its checkpoint; null when there
  // is nothing to resume.
  async resume(conversationId: string, options: ResumeOptions = {}): Promise<TurnResult | null> {
    const service = this.deps.conversations;
    const bundle = await service.load(conversationId);
    if (!bundle) return null;
    const messages = [...bundle.messages].sort((a, b) => a.sequence - b.sequence);
    const index = messages.map((m) => m.role === "assistant" && !!(m.process as TurnDraft["process"] | undefined)?.resume).lastIndexOf(true);
    if (index < 0) return null;
    const stored = messages[index];
    const run = [...bundle.runs].filter((r) => r.assistantMessageId === stored.id).sort((a, b) => b.startedAt - a.startedAt)[0];
    const user = [...messages.slice(0, index)].reverse().find((m) => m.role === "user");
    const draft = storedDraft(stored);
    const state = structuredClone(draft.process.resume!) as Checkpoint;
    if (options.toolResult) {
      const { toolId, content, meta } = options.toolResult;
      state.tail.push({ role: "tool", tool_call_id: toolId, content });
      const record = draft.process.agentTools.find((r) => r.id === toolId);
      if (record) Object.assign(record, { status: "done", queued: false, resultText: content, meta: { ...(record.meta ?? {}), ...(meta ?? {}) } });
    }
    const history: HistoryEntry[] = messages
      .slice(0, user ? messages.indexOf(user) : index)
      .filter((m) => m.status === "done")
      .map((m) => ({ role: m.role, content: typeof m.content === "string" ? m.content : "" }));
    await service.markRunResumed(conversationId);
    const runId = run?.id ?? `run-${stored.id}`;
    const base = { key: stored.id, timestamp: stored.createdAt, model: stored.model };
    const binding = bundle.conversation.modelBinding;
    const model = stored.model ?? binding?.model ?? bundle.conversation.model ?? "";
    const groupCode = binding?.groupCode ?? "";
    // The run continues on the effort it ran on, so that resuming it is not a model switch.
    const effort = draft.process.modelRuns.at(-1)?.effort ?? binding?.effort;
    const release = this.deps.local ? this.deps.registerReviewer?.(conversationId, { model, groupCode }) : undefined;
    this.deps.steering.setLive(conversationId, true);
    const result = await routeTurn({
      question: typeof user?.content === "string" ? user.content : "",
      history,
      sessionId: conversationId,
      messageKey: stored.id,
      model,
      groupCode,
      // The run goes on as the agent it started with.
      ...agentRunOptions(bundle.conversation.agentSnapshot, { ...(this.deps.params?.() ?? {}), ...(effort ? { reasoning: { effort: effort as EffortLevel } } : {}) }),
      toolConcurrency: this.deps.toolConcurrency?.(),
      signal: options.signal,
      resume: { draft, state, mode: options.mode ?? "continue" },
      resolveCap: this.deps.cap ? () => this.deps.cap!(model, groupCode) : undefined,
      local: this.localFor(conversationId, runId, base, stored.sequence, bundle.conversation.workspaceId),
      onUpdate: (d) => {
        options.onUpdate?.(d);
        options.onMessage?.(chatMessage(d, base), d.status === "pending" || d.status === "streaming");
      },
    }).finally(() => {
      release?.();
      this.deps.steering.setLive(conversationId, false);
      this.deps.steering.notesToQueue(conversationId);
    });
    const status = options.signal?.aborted ? "stopped" : result.draft.status === "error" ? "failed" : "done";
    await service.finishRun({
      sessionId: conversationId,
      runId,
      assistantMessage: chatMessage(result.draft, base) as LiveMessage,
      sequence: stored.sequence,
      runStatus: status,
      route: "local",
      startedAt: run?.startedAt ?? this.now(),
      completedAt: this.now(),
    });
    options.onMessage?.(chatMessage(result.draft, base), false);
    return result;
  }

  // The chat store's continue: the run's drafts as chat messages, false when nothing to resume.
  async continueRun(conversationId: string, request: ContinueRequest & { signal: AbortSignal; update: (u: TurnUpdate) => void }): Promise<boolean> {
    const result = await this.resume(conversationId, {
      mode: request.mode,
      toolResult: request.toolResult,
      signal: request.signal,
      onMessage: (message, streaming) => request.update({ message, streaming, route: "local" }),
    });
    return result !== null;
  }

  // What a restart finds of interrupted runs, for the question queue to ask again.
  questionResume(): QuestionResume {
    const service = this.deps.conversations;
    const lastAssistant = async (id: string): Promise<StoredMessage | null> => {
      const bundle = await service.load(id);
      const list = (bundle?.messages ?? []).filter((m) => m.role === "assistant").sort((a, b) => a.sequence - b.sequence);
      return list[list.length - 1] ?? null;
    };
    return {
      interruptedRuns: async () => {
        const out: StoredRunState[] = [];
        for (const row of await service.list()) {
          if (row.lastRunStatus !== "interrupted" && row.lastRunStatus !== "running") continue;
          const m = await lastAssistant(row.id);
          const process = m?.process as TurnDraft["process"] | undefined;
          if (!process?.resume) continue;
          out.push({ sessionId: row.id, agentTools: process.agentTools as StoredRunState["agentTools"], resumeTail: process.resume.tail as StoredRunState["resumeTail"] });
        }
        return out;
      },
      continueWith: async (open, result) => {
        const resumed = await this.resume(open.sessionId, { toolResult: { toolId: open.toolId, content: result.content, meta: result.meta } });
        return resumed !== null;
      },
      stillOpen: async (open) => {
        const m = await lastAssistant(open.sessionId);
        const process = m?.process as TurnDraft["process"] | undefined;
        return !!process?.resume && process.agentTools.some((r) => r.id === open.toolId && r.status === "running");
      },
    };
  }
}

function emptyDraft(): TurnDraft {
  return { content: "", status: "streaming", process: { mode: "agent", agentStatus: "running", agentChannel: "local", agentStep: 0, agentMaxSteps: 0, agentTools: [], pendingTools: [], searchStatus: "searching", query: "", sources: [], queries: [], roundNote: "", turnEvents: [], modelRuns: [], artifacts: [] } };
}

function storedDraft(m: StoredMessage): TurnDraft {
  const process = structuredClone(m.process) as TurnDraft["process"];
  const draft: TurnDraft = { content: typeof m.content === "string" ? m.content : "", status: "streaming", process };
  if (m.usage) draft.usage = structuredClone(m.usage) as TurnDraft["usage"];
  return draft;
}
