// The interface's in-memory state of conversations on screen: the messages of each open
// conversation, which ones run a turn, paging of long histories and queued messages. It starts
// turns through the turn engine, turns the streaming updates of backend turns into checkpoints
// of the conversation service and decides what the model sees of earlier turns. Messages are data:
// nothing here renders what the model wrote.
import { IS_DEVELOPMENT_BUILD } from "../../config";
import { createStore, type Store } from "../../stores/store";
import { setTurnRunning } from "../../stores/turns";
import { restoreTool, slimMessage } from "./slim";
import type {
  ContinueRequest,
  ChatConversationService,
  ChatMessage,
  ChatProcess,
  ChatStatus,
  ChatSurroundings,
  CheckpointInput,
  HistoryMessage,
  ModelBinding,
  RewindReport,
  SendRequest,
  ShortContextItem,
  StoredChatMessage,
  TurnContext,
  TurnEngine,
  TurnOutcome,
  TurnUpdate,
} from "./types";

export const LOCAL_HISTORY_WINDOW = 400;
export const REMOTE_HISTORY_WINDOW = 20;
export const OLDER_PAGE_SIZE = 60;
export const HISTORY_PAGE_SIZE = 400;
export const AUTO_OLDER_BELOW = 200;
export const AUTO_OLDER_GAP_MS = 250;
export const UPDATE_INTERVAL_MS = 60;
// A development build marks every update it applies while a page asks for it (the stream
// benchmark, to tell the render's lag from the wait for the interval above).
export const APPLIED_MARK = "vek:chat-update-applied";
export const SHORT_CONTEXT_MESSAGES = 6;
export const SHORT_CONTEXT_CHARS = 600;
export const ACCOUNT_REFRESH_DELAY_MS = 800;
export const CREDITS_EXHAUSTED_CODE = -14;
export const STORAGE_ERROR_CODE = -1;
export const LOCAL_DB_UNAVAILABLE = "Local database unavailable";

export interface MessageWindow {
  olderCount: number;
  firstSequence?: number;
  prepends: number;
}

export interface CompactNotice {
  kind: string;
  text?: string;
  at: number;
}

export interface QueuedMessage {
  id: string;
  request: SendRequest;
  context: TurnContext;
}

export interface ChatQueue {
  items: QueuedMessage[];
  paused: boolean;
  editing?: string;
}

export interface ChatState {
  bySession: Record<string, ChatMessage[]>;
  busy: Record<string, boolean>;
  stopping: Record<string, boolean>;
  loaded: Record<string, boolean>;
  loading: Record<string, boolean>;
  loadErrors: Record<string, string>;
  localRuntime: Record<string, boolean>;
  messageWindow: Record<string, MessageWindow>;
  compactNotice: Record<string, CompactNotice>;
  queue: Record<string, ChatQueue>;
}

export interface DraftInfo {
  settled: boolean;
  messageKey: string;
}
export type DraftObserver = (conversationId: string, draft: ChatMessage, info: DraftInfo) => void;

export function emptyChatState(): ChatState {
  return {
    bySession: {},
    busy: {},
    stopping: {},
    loaded: {},
    loading: {},
    loadErrors: {},
    localRuntime: {},
    messageWindow: {},
    compactNotice: {},
    queue: {},
  };
}

function withKey<T>(map: Record<string, T>, id: string, value: T | undefined): Record<string, T> {
  const next = { ...map };
  if (value === undefined) delete next[id];
  else next[id] = value;
  return next;
}

function randomKey(): string {
  return globalThis.crypto.randomUUID();
}

function errorText(err: unknown): string {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === "string" && err) return err;
  return "";
}

const CHAT_STATUSES: ChatStatus[] = ["pending", "streaming", "done", "error"];

// A stored message as the screen holds it; turns cut off by a crash no longer say "running".
export function fromStored(m: StoredChatMessage): ChatMessage {
  const msg: ChatMessage = {
    key: m.id,
    role: m.role,
    content: typeof m.content === "string" ? m.content : JSON.stringify(m.content ?? ""),
    status: CHAT_STATUSES.includes(m.status as ChatStatus) ? (m.status as ChatStatus) : "done",
    timestamp: m.createdAt,
    sequence: m.sequence,
  };
  if (m.model) msg.model = m.model;
  if (m.process && typeof m.process === "object") msg.process = { ...(m.process as ChatProcess) };
  if (m.usage !== undefined) msg.usage = m.usage;
  if (m.error && typeof m.error === "object") msg.error = m.error as ChatMessage["error"];
  if (m.format) msg.format = m.format;
  if (m.stopped) msg.stopped = true;
  if (m.interrupted) msg.interrupted = true;
  if (m.sources) msg.sources = m.sources;
  if (msg.interrupted && msg.process?.agentStatus === "running") msg.process.agentStatus = "failed";
  return msg;
}

// An assistant answer to a question with search sources but no process gets one, so the
// sources are shown the same way as those of agent turns.
function withSearchProcess(messages: ChatMessage[]): ChatMessage[] {
  return messages.map((m, i) => {
    const question = messages[i - 1];
    if (m.role !== "assistant" || m.process || !question || question.role !== "user" || !question.sources?.length) return m;
    return { ...m, process: { agentTools: [], searchSources: question.sources, synthetic: "search" } };
  });
}

// Whether a message marks a compaction boundary: the model sees nothing before it.
export function isCompactionBoundary(m: ChatMessage): boolean {
  return m.format === "compaction" || m.process?.compactionBoundary === true;
}

function lastRounds(messages: ChatMessage[], rounds: number): ChatMessage[] {
  let seen = 0;
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i].role !== "user") continue;
    seen++;
    if (seen === rounds) return messages.slice(i);
  }
  return messages;
}

function fromBoundary(messages: ChatMessage[]): ChatMessage[] {
  for (let i = messages.length - 1; i >= 0; i--) if (isCompactionBoundary(messages[i])) return messages.slice(i);
  return messages;
}

export function shortContextOf(history: HistoryMessage[]): ShortContextItem[] {
  return history.slice(-SHORT_CONTEXT_MESSAGES).map((m) => ({ role: m.role, text: m.content.slice(0, SHORT_CONTEXT_CHARS) }));
}

type RunState = {
  controller: AbortController;
  runId: string;
  assistantKey: string;
  assistantSequence: number;
  startedAt: number;
  route: "local" | "server";
  settled: boolean;
  pending: TurnUpdate | null;
  timer: ReturnType<typeof setTimeout> | null;
  lastApplied: number;
  applied: number;
  userStopped: boolean;
  failed: boolean;
};

export class ChatStore {
  readonly state: Store<ChatState> = createStore(emptyChatState());
  private runs = new Map<string, RunState>();
  private loads = new Map<string, Promise<void>>();
  private rewinds = new Map<string, Promise<void>>();
  private rewindReports = new Map<string, RewindReport>();
  private turns = new Map<string, Promise<void>>();
  private afterStop = new Map<string, Array<() => void | Promise<void>>>();
  private observers = new Set<DraftObserver>();
  private writes = new Map<string, Set<Promise<unknown>>>();
  private quitting = false;
  private now: () => number;

  constructor(
    private service: ChatConversationService,
    private engine: TurnEngine,
    private around: ChatSurroundings = {},
  ) {
    this.now = around.now ?? Date.now;
  }

  messages(id: string): ChatMessage[] {
    return this.state.get().bySession[id] ?? [];
  }

  isBusy(id: string): boolean {
    return this.state.get().busy[id] === true;
  }

  // ---- loading ----

  load(id: string, options: { tail?: number } = {}): Promise<void> {
    if (this.isBusy(id)) return Promise.resolve();
    const running = this.loads.get(id);
    if (running) return running;
    const work = this.readWindow(id, options.tail).finally(() => {
      this.loads.delete(id);
      this.state.set((s) => ({ loading: withKey(s.loading, id, undefined) }));
    });
    this.loads.set(id, work);
    this.state.set((s) => ({ loading: withKey(s.loading, id, true) }));
    return work;
  }

  private async readWindow(id: string, tail?: number): Promise<void> {
    try {
      await this.settledWrites(id);
      let loaded = await this.service.load(id, { tailMessages: tail ?? LOCAL_HISTORY_WINDOW });
      let fresh = withSearchProcess((loaded?.messages ?? []).map(fromStored));
      const shown = this.messages(id);
      if (tail !== undefined && !this.joins(shown, fresh)) {
        loaded = await this.service.load(id, { tailMessages: LOCAL_HISTORY_WINDOW });
        fresh = withSearchProcess((loaded?.messages ?? []).map(fromStored));
      }
      if (this.isBusy(id)) return;
      const olderCount = loaded?.window?.olderCount ?? 0;
      const kept = this.keptInFront(shown, fresh);
      const messages = [...kept, ...fresh].map((m) => slimMessage(m, "memory"));
      const first = messages[0]?.sequence;
      this.state.set((s) => ({
        bySession: withKey(s.bySession, id, messages),
        loaded: withKey(s.loaded, id, true),
        loadErrors: withKey(s.loadErrors, id, undefined),
        messageWindow: withKey(s.messageWindow, id, {
          olderCount: Math.max(0, olderCount - kept.length),
          firstSequence: first,
          prepends: s.messageWindow[id]?.prepends ?? 0,
        }),
      }));
    } catch (err) {
      const text = errorText(err) || LOCAL_DB_UNAVAILABLE;
      this.state.set((s) => ({ loadErrors: withKey(s.loadErrors, id, text) }));
    }
  }

  // A tail joins what is shown when its first message directly follows one already shown.
  private joins(shown: ChatMessage[], fresh: ChatMessage[]): boolean {
    if (fresh.length === 0 || shown.length === 0) return false;
    const first = fresh[0].sequence;
    if (first === undefined) return false;
    return shown.some((m) => m.sequence === first || m.sequence === first - 1);
  }

  // Messages already in memory from before the new window, kept when they join it seamlessly.
  private keptInFront(shown: ChatMessage[], fresh: ChatMessage[]): ChatMessage[] {
    const first = fresh[0]?.sequence;
    if (first === undefined) return [];
    const before = shown.filter((m) => m.sequence !== undefined && m.sequence < first);
    if (before.length === 0 || before[before.length - 1].sequence !== first - 1) return [];
    for (let i = 1; i < before.length; i++) if (before[i].sequence !== before[i - 1].sequence! + 1) return [];
    return before;
  }

  async loadOlder(id: string, pageSize = OLDER_PAGE_SIZE): Promise<number> {
    const win = this.state.get().messageWindow[id];
    if (!win || win.olderCount === 0 || win.firstSequence === undefined) return 0;
    const page = await this.service.load(id, { tailMessages: pageSize, beforeSequence: win.firstSequence });
    const older = withSearchProcess((page?.messages ?? []).map(fromStored)).map((m) => slimMessage(m, "memory"));
    this.state.set((s) => {
      const current = s.bySession[id] ?? [];
      const known = new Set(current.map((m) => m.key));
      const added = older.filter((m) => !known.has(m.key));
      const prev = s.messageWindow[id] ?? { olderCount: 0, prepends: 0 };
      const olderCount = added.length === 0 ? 0 : page?.window?.olderCount ?? Math.max(0, prev.olderCount - added.length);
      return {
        bySession: withKey(s.bySession, id, [...added, ...current]),
        messageWindow: withKey(s.messageWindow, id, {
          olderCount,
          firstSequence: added[0]?.sequence ?? prev.firstSequence,
          prepends: prev.prepends + (added.length > 0 ? 1 : 0),
        }),
      };
    });
    return older.length;
  }

  // Fetches older pages one after another while few messages are loaded and older ones exist.
  async loadOlderWhileShort(id: string, gapMs = AUTO_OLDER_GAP_MS): Promise<void> {
    while (this.messages(id).length < AUTO_OLDER_BELOW && (this.state.get().messageWindow[id]?.olderCount ?? 0) > 0) {
      if ((await this.loadOlder(id)) === 0) return;
      await new Promise((r) => setTimeout(r, gapMs));
    }
  }

  async hydrateTool(id: string, messageKey: string, toolId: string): Promise<boolean> {
    const detail = await this.service.loadToolDetail(id, messageKey, toolId);
    if (!detail) return false;
    this.replaceMessage(id, messageKey, (m) => {
      const tools = m.process?.agentTools;
      if (!tools) return m;
      return { ...m, process: { ...m.process, agentTools: tools.map((t) => (t.id === toolId ? restoreTool(t, detail) : t)) } };
    });
    return true;
  }

  clearLoadError(id: string): void {
    this.state.set((s) => ({ loadErrors: withKey(s.loadErrors, id, undefined) }));
  }

  invalidateLoaded(id: string): void {
    this.state.set((s) => ({ loaded: withKey(s.loaded, id, undefined) }));
  }

  // ---- sending and running turns ----

  async send(id: string, request: SendRequest, context: TurnContext): Promise<boolean> {
    const hasInput = !!request.question?.trim() || (request.images?.length ?? 0) > 0 || request.rawContent !== undefined;
    if (this.isBusy(id) || this.runs.has(id) || !hasInput) return false;
    this.state.set((s) => ({ busy: withKey(s.busy, id, true) }));
    await this.rewinds.get(id);
    const replaced = new Set(request.replaceKeys ?? []);
    const kept = this.messages(id).filter((m) => !replaced.has(m.key));
    const userSequence = this.nextSequence(id, kept);
    const at = this.now();
    const userMessage: ChatMessage = { key: randomKey(), role: "user", content: request.question ?? "", status: "done", timestamp: at, sequence: userSequence, model: context.model };
    const assistantMessage: ChatMessage = { key: randomKey(), role: "assistant", content: "", status: "pending", timestamp: at, sequence: userSequence + 1, model: context.model };
    const workspaceId = await this.bindWorkspace(id);
    this.state.set((s) => ({ bySession: withKey(s.bySession, id, [...kept, userMessage, assistantMessage]) }));
    const runId = `run-${assistantMessage.key}`;
    const stored = await this.storeStart(id, request, context, kept, replaced, userMessage, assistantMessage, runId, workspaceId);
    if (!stored) return true;
    const turn = this.runTurn(id, request, context, userMessage, assistantMessage, runId, workspaceId);
    this.turns.set(id, turn);
    void turn.finally(() => {
      if (this.turns.get(id) === turn) this.turns.delete(id);
    });
    return true;
  }

  // A conversation without a workspace binding still runs its turn.
  private async bindWorkspace(id: string): Promise<string | undefined> {
    try {
      return await this.around.bindWorkspace?.(id);
    } catch {
      return undefined;
    }
  }

  private nextSequence(id: string, messages: ChatMessage[]): number {
    for (let i = messages.length - 1; i >= 0; i--) {
      const seq = messages[i].sequence;
      if (seq !== undefined) return seq + (messages.length - 1 - i) + 1;
    }
    return (this.state.get().messageWindow[id]?.olderCount ?? 0) + messages.length;
  }

  private async storeStart(
    id: string,
    request: SendRequest,
    context: TurnContext,
    kept: ChatMessage[],
    replaced: Set<string>,
    userMessage: ChatMessage,
    assistantMessage: ChatMessage,
    runId: string,
    workspaceId: string | undefined,
  ): Promise<boolean> {
    if (replaced.size > 0) {
      try {
        await this.service.removeMessages(id, [...replaced], { followedByRun: true });
      } catch (err) {
        this.failStart(id, assistantMessage.key, `Couldn't remove the previous answer: ${errorText(err) || LOCAL_DB_UNAVAILABLE}`);
        return false;
      }
    }
    try {
      await this.service.startRun({
        sessionId: id,
        title: request.title ?? request.question ?? "",
        model: context.model,
        modelBinding: context.compaction ? undefined : { model: context.model, groupCode: context.groupCode ?? "", effort: context.effort },
        localRuntime: this.engine.hasLocalRuntime?.(),
        workspaceId,
        agentSnapshot: context.agentSnapshot,
        userMessage,
        assistantMessage,
        sequenceStart: userMessage.sequence!,
        runId,
      });
      const olderCount = this.state.get().messageWindow[id]?.olderCount ?? 0;
      for (const [i, m] of kept.entries()) {
        if (m.sequence !== undefined) continue;
        const sequence = olderCount + i;
        await this.service.putMessage(id, m, sequence);
        this.replaceMessage(id, m.key, (x) => ({ ...x, sequence }));
      }
    } catch (err) {
      this.failStart(id, assistantMessage.key, `Couldn't create the local session: ${errorText(err) || LOCAL_DB_UNAVAILABLE}`);
      return false;
    }
    return true;
  }

  private failStart(id: string, assistantKey: string, message: string): void {
    this.replaceMessage(id, assistantKey, (m) => ({ ...m, status: "error", error: { code: STORAGE_ERROR_CODE, message } }));
    this.state.set((s) => ({ busy: withKey(s.busy, id, undefined) }));
  }

  // What the model sees of earlier turns: from the last compaction boundary (loading older
  // pages until one is found) or the last `historyRounds` rounds.
  private async historyFor(id: string, context: TurnContext, exclude: Set<string>): Promise<HistoryMessage[]> {
    if (context.historyRounds === undefined) {
      while (!this.messages(id).some(isCompactionBoundary) && (this.state.get().messageWindow[id]?.olderCount ?? 0) > 0) {
        if ((await this.loadOlder(id, HISTORY_PAGE_SIZE)) === 0) break;
      }
    }
    let finished = this.messages(id).filter((m) => !exclude.has(m.key) && m.status === "done");
    finished = context.historyRounds === undefined ? fromBoundary(finished) : lastRounds(finished, context.historyRounds);
    const assistantKeys = finished.filter((m) => m.role === "assistant").map((m) => m.key);
    const transcripts = assistantKeys.length ? await this.service.getTranscripts(id, assistantKeys).catch(() => new Map<string, unknown[]>()) : new Map<string, unknown[]>();
    return finished.map((m) => {
      const h: HistoryMessage = { role: m.role, content: m.content, sequence: m.sequence };
      const summary = (m.process?.compactBoundary as { summary?: unknown } | undefined)?.summary;
      if (typeof summary === "string" && summary) h.compactSummary = summary;
      const transcript = transcripts.get(m.key);
      if (transcript) h.transcript = transcript;
      return h;
    });
  }

  private async runTurn(
    id: string,
    request: SendRequest,
    context: TurnContext,
    userMessage: ChatMessage,
    assistantMessage: ChatMessage,
    runId: string,
    workspaceId: string | undefined,
  ): Promise<void> {
    const run: RunState = {
      controller: new AbortController(),
      runId,
      assistantKey: assistantMessage.key,
      assistantSequence: assistantMessage.sequence!,
      startedAt: this.now(),
      route: "server",
      settled: false,
      pending: null,
      timer: null,
      lastApplied: 0,
      applied: 0,
      userStopped: false,
      failed: false,
    };
    this.runs.set(id, run);
    setTurnRunning(id, true);
    let outcome: TurnOutcome = {};
    try {
      const history = await this.historyFor(id, context, new Set([userMessage.key, assistantMessage.key]));
      // A stop that came while the history was read ends the turn before the engine starts.
      if (!run.controller.signal.aborted) {
        outcome = await this.engine.run({
          conversationId: id,
          runId,
          request,
          context,
          userMessage,
          assistantMessage,
          history,
          shortContext: shortContextOf(history),
          workspaceId,
          signal: run.controller.signal,
          update: (u) => this.onUpdate(id, run, u),
        });
      }
    } catch (err) {
      if (!run.userStopped && !this.quitting) {
        run.failed = true;
        this.applyNow(id, run, { message: { ...this.currentAssistant(id, run), status: "error", error: { code: STORAGE_ERROR_CODE, message: errorText(err) || "Turn failed" } }, streaming: false });
      }
    }
    await this.finishTurn(id, run, request, context, outcome, userMessage);
  }

  private currentAssistant(id: string, run: RunState): ChatMessage {
    return this.messages(id).find((m) => m.key === run.assistantKey) ?? { key: run.assistantKey, role: "assistant", content: "", status: "pending", timestamp: run.startedAt };
  }

  private onUpdate(id: string, run: RunState, u: TurnUpdate): void {
    if (run.settled) return;
    if (u.route && u.route !== run.route) {
      run.route = u.route;
      this.state.set((s) => ({ localRuntime: withKey(s.localRuntime, id, u.route === "local" ? true : undefined) }));
    }
    if (run.applied === 0 || !u.streaming) {
      this.applyNow(id, run, u);
      return;
    }
    run.pending = u;
    if (run.timer !== null) return;
    const wait = Math.max(0, UPDATE_INTERVAL_MS - (this.now() - run.lastApplied));
    run.timer = setTimeout(() => {
      run.timer = null;
      const next = run.pending;
      if (next) this.applyNow(id, run, next);
    }, wait);
  }

  private applyNow(id: string, run: RunState, u: TurnUpdate): void {
    if (run.timer !== null) {
      clearTimeout(run.timer);
      run.timer = null;
    }
    run.pending = null;
    run.applied++;
    run.lastApplied = this.now();
    const message: ChatMessage = { ...u.message, key: run.assistantKey, role: "assistant", sequence: run.assistantSequence };
    if (message.status === "error") run.failed = true;
    this.replaceMessage(id, run.assistantKey, () => message);
    if (IS_DEVELOPMENT_BUILD && (globalThis as { __vekMarkApplied?: boolean }).__vekMarkApplied) performance.mark(APPLIED_MARK);
    if (u.userMessage) this.storeRewrittenUser(id, run, u.userMessage);
    for (const o of [...this.observers]) o(id, message, { settled: run.settled, messageKey: run.assistantKey });
    // A turn the local loop runs is stored by the loop alone while it runs (its checkpoints
    // carry the resume state); the store writes the others' live messages, and every run's end.
    if (!run.settled && run.route !== "local") {
      this.service.scheduleCheckpoint(this.checkpoint(id, run, message, message.status === "error" ? "failed" : "running"));
    }
  }

  private storeRewrittenUser(id: string, run: RunState, user: ChatMessage): void {
    const sequence = run.assistantSequence - 1;
    const current = this.messages(id).find((m) => m.role === "user" && m.sequence === sequence);
    const message = { ...user, key: current?.key ?? user.key, sequence };
    if (current) this.replaceMessage(id, current.key, () => message);
    this.track(id, this.service.putMessage(id, message, sequence));
  }

  private checkpoint(id: string, run: RunState, message: ChatMessage, runStatus: CheckpointInput["runStatus"], completedAt?: number): CheckpointInput {
    const input: CheckpointInput = { sessionId: id, runId: run.runId, assistantMessage: message, sequence: run.assistantSequence, runStatus, startedAt: run.startedAt };
    if (run.route === "local") input.route = "local";
    if (completedAt !== undefined) input.completedAt = completedAt;
    return input;
  }

  private async finishTurn(
    id: string,
    run: RunState,
    request: SendRequest,
    context: TurnContext,
    outcome: TurnOutcome,
    userMessage: ChatMessage,
  ): Promise<void> {
    if (run.pending) this.applyNow(id, run, run.pending);
    run.settled = true;
    const status: CheckpointInput["runStatus"] = run.userStopped ? "stopped" : run.failed ? "failed" : "done";
    let final = this.currentAssistant(id, run);
    if (status === "stopped") final = { ...final, stopped: true, status: final.status === "error" ? "error" : "done" };
    else if (status === "done" && final.status !== "done") final = { ...final, status: "done" };
    this.replaceMessage(id, run.assistantKey, () => final);
    for (const o of [...this.observers]) o(id, final, { settled: true, messageKey: run.assistantKey });
    if (!this.quitting) {
      const completedAt = this.now();
      this.track(id, this.service.finishRun(this.checkpoint(id, run, final, status, completedAt)).catch(() => undefined));
      if (status !== "failed" && outcome.transcript) {
        this.track(id, this.service.putTranscript(id, run.assistantKey, outcome.transcript).catch(() => undefined));
        if (outcome.firstSentSequence !== undefined) {
          this.track(id, this.service.pruneTranscripts(id, outcome.firstSentSequence).catch(() => undefined));
        }
      }
    }
    if (context.automatic && outcome.skippedCompaction) {
      await this.removeMessagesFromScreen(id, [userMessage.key, run.assistantKey]);
      this.showCompactNotice(id, { kind: "skipped" });
    }
    this.report(id, run, context, status, final, (request.images?.length ?? 0) > 0);
    this.runs.delete(id);
    setTurnRunning(id, false);
    this.state.set((s) => ({ busy: withKey(s.busy, id, undefined), stopping: withKey(s.stopping, id, undefined) }));
    await this.runAfterStopWork(id);
    if (status === "done" && !context.automatic) {
      // The store's own queue first, then notes the turn ended without using.
      if (!(await this.flushQueue(id))) {
        const text = this.engine.releaseQueued?.(id);
        if (text) await this.send(id, { question: text }, context);
      }
    } else if (status === "failed") this.pauseQueue(id);
  }

  private report(id: string, run: RunState, context: TurnContext, status: CheckpointInput["runStatus"], final: ChatMessage, hasImage: boolean): void {
    const outcome = status === "running" ? "done" : status;
    const report = {
      outcome,
      durationMs: this.now() - run.startedAt,
      route: run.route,
      model: context.model,
      unattended: context.unattended === true,
      hasImage: hasImage || context.hasImage === true,
    } as const;
    this.around.telemetry?.("chat.turn_end", { ...report });
    if (status !== "stopped" && !context.automatic) {
      const kind = status === "done" ? "turn.done" : final.error?.code === CREDITS_EXHAUSTED_CODE ? "credits.exhausted" : "turn.error";
      this.around.inbox?.(kind, id, report);
    }
    if (this.around.refreshAccount) setTimeout(() => this.around.refreshAccount?.(), ACCOUNT_REFRESH_DELAY_MS);
  }

  // Continues the conversation's interrupted run from its checkpoint (the engine writes its
  // checkpoints and the final state); false when busy or when there is nothing to continue.
  async continueRun(id: string, request: ContinueRequest = {}): Promise<boolean> {
    if (this.isBusy(id) || this.runs.has(id) || !this.engine.continueRun) return false;
    const controller = new AbortController();
    const run: RunState = {
      controller,
      runId: "",
      assistantKey: "",
      assistantSequence: 0,
      startedAt: this.now(),
      route: "local",
      settled: true,
      pending: null,
      timer: null,
      lastApplied: 0,
      applied: 0,
      userStopped: false,
      failed: false,
    };
    this.runs.set(id, run);
    setTurnRunning(id, true);
    this.state.set((s) => ({ busy: withKey(s.busy, id, true) }));
    let done: () => void = () => {};
    const turn = new Promise<void>((resolve) => (done = resolve));
    this.turns.set(id, turn);
    let started = false;
    try {
      await this.settledWrites(id);
      started = await this.engine.continueRun(id, {
        ...request,
        signal: controller.signal,
        update: (u) => {
          run.assistantKey = u.message.key;
          if (!this.messages(id).some((m) => m.key === u.message.key)) return;
          this.replaceMessage(id, u.message.key, (m) => ({ ...u.message, sequence: m.sequence }));
          for (const o of [...this.observers]) o(id, u.message, { settled: !u.streaming, messageKey: u.message.key });
        },
      });
    } catch {
      started = true;
    } finally {
      this.runs.delete(id);
      if (this.turns.get(id) === turn) this.turns.delete(id);
      setTurnRunning(id, false);
      this.state.set((s) => ({ busy: withKey(s.busy, id, undefined), stopping: withKey(s.stopping, id, undefined) }));
      done();
    }
    // What the engine stored is what the screen shows from now on.
    this.invalidateLoaded(id);
    await this.load(id).catch(() => {});
    await this.runAfterStopWork(id);
    return started;
  }

  interject(id: string, text: string): boolean {
    return this.runs.has(id) && this.engine.interject?.(id, text) === true;
  }

  switchRunningModel(id: string, model: ModelBinding): boolean {
    return this.runs.has(id) && this.engine.switchModel?.(id, model) === true;
  }

  stop(id: string): boolean {
    const run = this.runs.get(id);
    if (!run) return false;
    run.userStopped = true;
    this.state.set((s) => ({ stopping: withKey(s.stopping, id, true) }));
    run.controller.abort("user");
    return true;
  }

  // Stops every running turn as the user's stop; returns how many were running.
  stopAll(): number {
    let stopped = 0;
    for (const id of [...this.runs.keys()]) if (this.stop(id)) stopped += 1;
    return stopped;
  }

  // Work to do once the turn being stopped has ended; runs at once when none runs.
  runAfterStop(id: string, work: () => void | Promise<void>): void {
    if (!this.isBusy(id)) {
      void work();
      return;
    }
    const list = this.afterStop.get(id) ?? [];
    list.push(work);
    this.afterStop.set(id, list);
  }

  private async runAfterStopWork(id: string): Promise<void> {
    const list = this.afterStop.get(id);
    this.afterStop.delete(id);
    for (const work of list ?? []) {
      try {
        await work();
      } catch {
        /* one failed follow-up does not hold back the others */
      }
    }
  }

  // Ends every turn without a final write: the application is quitting.
  shutdown(): void {
    this.quitting = true;
    for (const run of this.runs.values()) run.controller.abort("app-exit");
  }

  // Resolves once the conversation's current turn (if any) has ended and its follow-ups started.
  async whenIdle(id: string): Promise<void> {
    for (let turn = this.turns.get(id); turn; turn = this.turns.get(id)) await turn;
  }

  findActiveBusySessionId(preferred?: string): string | undefined {
    const busy = this.state.get().busy;
    if (preferred && busy[preferred]) return preferred;
    return Object.keys(busy).find((id) => busy[id]);
  }

  runningTurnCount(): number {
    return this.runs.size;
  }

  observeDrafts(observer: DraftObserver): () => void {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  }

  // A mirror (remote control) hears every draft change like any observer.
  registerDraftMirror(observer: DraftObserver): () => void {
    return this.observeDrafts(observer);
  }

  // ---- the queue of messages sent while a turn runs ----

  enqueue(id: string, request: SendRequest, context: TurnContext): string {
    const item: QueuedMessage = { id: randomKey(), request, context };
    this.updateQueue(id, (q) => ({ ...q, items: [...q.items, item] }));
    return item.id;
  }

  async flushQueue(id: string): Promise<boolean> {
    const q = this.state.get().queue[id];
    if (!q || q.paused || q.items.length === 0 || this.isBusy(id)) return false;
    const [next] = q.items.filter((item) => item.id !== q.editing);
    if (!next) return false;
    this.updateQueue(id, (cur) => ({ ...cur, items: cur.items.filter((item) => item.id !== next.id) }));
    return this.send(id, next.request, next.context);
  }

  editPending(id: string, itemId: string, question: string): void {
    this.updateQueue(id, (q) => ({ ...q, items: q.items.map((item) => (item.id === itemId ? { ...item, request: { ...item.request, question } } : item)) }));
  }

  setPendingEditing(id: string, itemId: string | undefined): void {
    this.updateQueue(id, (q) => ({ ...q, editing: itemId }));
  }

  movePending(id: string, itemId: string, toIndex: number): void {
    this.updateQueue(id, (q) => {
      const from = q.items.findIndex((item) => item.id === itemId);
      if (from < 0) return q;
      const items = [...q.items];
      const [item] = items.splice(from, 1);
      items.splice(Math.max(0, Math.min(toIndex, items.length)), 0, item);
      return { ...q, items };
    });
  }

  removePending(id: string, itemId: string): void {
    this.updateQueue(id, (q) => ({ ...q, items: q.items.filter((item) => item.id !== itemId) }));
  }

  resumeQueue(id: string): Promise<boolean> {
    this.updateQueue(id, (q) => ({ ...q, paused: false }));
    return this.flushQueue(id);
  }

  clearPending(id: string): void {
    this.state.set((s) => ({ queue: withKey(s.queue, id, undefined) }));
  }

  private pauseQueue(id: string): void {
    if (this.state.get().queue[id]?.items.length) this.updateQueue(id, (q) => ({ ...q, paused: true }));
  }

  private updateQueue(id: string, change: (q: ChatQueue) => ChatQueue): void {
    this.state.set((s) => ({ queue: withKey(s.queue, id, change(s.queue[id] ?? { items: [], paused: false })) }));
  }

  // ---- removing and rewinding ----

  // Rewinds to a user message: it and every later message go, their file changes are
  // reverted, and on failure the messages come back. Answers the question text for the composer.
  async rewindTo(id: string, userKey: string): Promise<string | null> {
    if (this.isBusy(id) || this.rewinds.has(id)) return null;
    const before = this.messages(id);
    const index = before.findIndex((m) => m.key === userKey && m.role === "user");
    if (index < 0) return null;
    const removed = before.slice(index);
    this.state.set((s) => ({ bySession: withKey(s.bySession, id, before.slice(0, index)) }));
    const work = (async () => {
      const report = await this.around.revertFiles?.(id, removed.filter((m) => m.role === "assistant").map((m) => m.key), removed.length);
      await this.service.removeMessages(id, removed.map((m) => m.key));
      if (report) this.rewindReports.set(id, report);
    })();
    this.rewinds.set(id, work.then(() => undefined, () => undefined));
    try {
      await work;
      return before[index].content;
    } catch {
      this.state.set((s) => ({ bySession: withKey(s.bySession, id, [...(s.bySession[id] ?? []).filter((m) => !removed.some((r) => r.key === m.key)), ...removed]) }));
      return null;
    } finally {
      this.rewinds.delete(id);
    }
  }

  // What the last rewind of a conversation did to its files, once.
  takeRewindReport(id: string): RewindReport | undefined {
    const report = this.rewindReports.get(id);
    this.rewindReports.delete(id);
    return report;
  }

  // Removes a question and its answer.
  async removePair(id: string, userKey: string): Promise<boolean> {
    if (this.isBusy(id)) return false;
    const list = this.messages(id);
    const index = list.findIndex((m) => m.key === userKey);
    if (index < 0) return false;
    const keys = [userKey];
    if (list[index + 1]?.role === "assistant") keys.push(list[index + 1].key);
    await this.removeMessagesFromScreen(id, keys);
    return true;
  }

  // Asks the last question again, replacing its answer.
  regenerate(id: string, context: TurnContext): Promise<boolean> {
    const list = this.messages(id);
    const last = list.length - 1;
    const user = list[last]?.role === "assistant" ? list[last - 1] : list[last];
    if (!user || user.role !== "user") return Promise.resolve(false);
    const replaceKeys = list.slice(list.indexOf(user)).map((m) => m.key);
    return this.send(id, { question: user.content, replaceKeys }, context);
  }

  private async removeMessagesFromScreen(id: string, keys: string[]): Promise<void> {
    const gone = new Set(keys);
    this.state.set((s) => ({ bySession: withKey(s.bySession, id, (s.bySession[id] ?? []).filter((m) => !gone.has(m.key))) }));
    await this.service.removeMessages(id, keys).catch(() => undefined);
  }

  clearLocal(id: string): void {
    this.stop(id);
    this.state.replace((s) => {
      const next = emptyChatState();
      for (const k of Object.keys(next) as Array<keyof ChatState>) {
        (next as unknown as Record<string, unknown>)[k] = withKey(s[k] as Record<string, unknown>, id, undefined);
      }
      return next;
    });
  }

  async clearAllSessions(): Promise<void> {
    const running = [...this.runs.keys()];
    for (const id of running) this.stop(id);
    // The stopped turns' last writes land before the store is emptied, never after it.
    await Promise.all(running.map((id) => this.whenIdle(id)));
    await this.service.clearAll();
    this.state.replace(() => emptyChatState());
  }

  showCompactNotice(id: string, notice: Omit<CompactNotice, "at">): void {
    this.state.set((s) => ({ compactNotice: withKey(s.compactNotice, id, { ...notice, at: this.now() }) }));
  }

  clearCompactNotice(id: string): void {
    this.state.set((s) => ({ compactNotice: withKey(s.compactNotice, id, undefined) }));
  }

  // ---- helpers ----

  private replaceMessage(id: string, key: string, change: (m: ChatMessage) => ChatMessage): void {
    this.state.set((s) => {
      const list = s.bySession[id];
      if (!list) return {};
      return { bySession: withKey(s.bySession, id, list.map((m) => (m.key === key ? change(m) : m))) };
    });
  }

  private track(id: string, write: Promise<unknown>): void {
    const set = this.writes.get(id) ?? new Set();
    set.add(write);
    this.writes.set(id, set);
    void write.finally(() => set.delete(write)).catch(() => undefined);
  }

  // Later reads of a conversation wait for the writes of its last turn.
  async settledWrites(id: string): Promise<void> {
    const set = this.writes.get(id);
    if (set) await Promise.allSettled([...set]);
  }
}
