// The conversation service: one shared object over the repository that repairs what a crash
// left behind, keeps the ordered index of conversation rows for the sidebar, debounces run
// checkpoints and orders the writes of each conversation one after another.
import {
  checkpointArtifacts,
  checkpointMessage,
  checkpointRun,
  ToolEventMemo,
  type CheckpointInput,
  type LiveMessage,
} from "./checkpoint";
import { conversationErrors, MAX_TAGS_PER_CONVERSATION } from "./errors";
import { plainText } from "./search";
import { randomId } from "./random_id";
import { conversationTitle, deriveTitle } from "./titles";
import {
  TERMINAL_RUN_STATUSES,
  type ConversationBundle,
  type ConversationRepository,
  type ConversationRow,
  type ConversationTag,
  type ConversationWindow,
  type MessageSnippet,
  type ModelBinding,
  type StoredMessage,
} from "./types";

export const CHECKPOINT_QUIET_MS = 350;
export const CHECKPOINT_MAX_WAIT_MS = 2000;
export const INDEX_LOADING_NOTICE_MS = 250;
export const TAG_NAME_MAX = 20;
export const DEFAULT_TAG_NAME = "New tag";

export function tagSlug(name: string): string {
  return name.trim().toLowerCase().replace(/\s+/g, " ");
}

// Hook events of the service; they do nothing until the hooks engine is connected.
export interface ConversationHooks {
  sessionEnd(reason: "delete" | "archive", conversationId: string, workspaceId: string | undefined): void;
}

export interface ConversationServiceDeps {
  repository: ConversationRepository;
  hooks?: ConversationHooks;
  now?: () => number;
}

export interface StartRunInput {
  sessionId: string;
  title: string;
  agentSnapshot?: unknown;
  model: string;
  modelBinding?: Omit<ModelBinding, "at">;
  localRuntime?: boolean;
  workspaceId?: string;
  userMessage: LiveMessage;
  assistantMessage: LiveMessage;
  sequenceStart: number;
  runId: string;
}

export type UpdateManyChange =
  | { tag: { op: "add" | "remove"; tagIds: string[] } }
  | { archived: boolean }
  | { favorite: boolean }
  | { pinned: boolean }
  | { workspace: { workspaceId: string } };

interface PendingCheckpoint {
  input: CheckpointInput;
  firstAt: number;
  timer?: ReturnType<typeof setTimeout>;
}

function sameBinding(a: ModelBinding | undefined, b: Omit<ModelBinding, "at"> | undefined): boolean {
  if (!a || !b) return !a && !b;
  return a.model === b.model && a.groupCode === b.groupCode && (a.effort ?? "") === (b.effort ?? "");
}

export class ConversationService {
  private repo: ConversationRepository;
  private hooks: ConversationHooks;
  private now: () => number;
  private started: Promise<void> | null = null;
  private rows: ConversationRow[] = [];
  private tags: ConversationTag[] = [];
  private error: string | null = null;
  private loaded = false;
  private indexLoading = false;
  // Rows written or deleted while a load may be under way, stamped with a delta number, so
  // that a load which read the table before the write cannot undo it in the index.
  private delta = 0;
  private overlayRows = new Map<string, { row: ConversationRow; stamp: number }>();
  private overlayDeleted = new Map<string, number>();
  private listeners = new Set<() => void>();
  private pending = new Map<string, PendingCheckpoint>();
  private flushes = new Map<string, Promise<unknown>>();
  private writes = new Map<string, Set<Promise<unknown>>>();
  private drafts = new Map<string, Promise<unknown>>();
  private memo = new ToolEventMemo();
  private failures = new Map<string, string>();
  private ownsRepository = true;
  private loadingRun: Promise<void> | null = null;
  private reloadAgain = false;
  recoveredAtStartup: string[] = [];

  // The hooks engine connects once it runs; until then the events do nothing.
  connectHooks(hooks: ConversationHooks): void {
    this.hooks = hooks;
  }

  constructor(deps: ConversationServiceDeps) {
    this.repo = deps.repository;
    this.hooks = deps.hooks ?? { sessionEnd: () => {} };
    this.now = deps.now ?? Date.now;
  }

  // ---- start and observe

  init(): Promise<void> {
    if (!this.started) {
      this.started = this.start().catch((e: unknown) => {
        this.started = null;
        this.setError(e instanceof Error ? e.message : String(e));
        throw e;
      });
    }
    return this.started;
  }

  private async start(): Promise<void> {
    await this.repo.init();
    this.recoveredAtStartup = await this.repo.markRunningInterrupted(this.now());
    await this.loadIndex();
    if (this.ownsRepository) void this.repairTitles().catch(() => {});
  }

  // Titles written before references were shortened: a title that starts with "@" and still
  // equals its first user message's plain title is derived again, unless the row changed.
  async repairTitles(): Promise<number> {
    let repaired = 0;
    for (const row of this.rows.filter((r) => r.title.startsWith("@"))) {
      const bundle = await this.repo.getConversation(row.id);
      const first = bundle?.messages.find((m) => m.role === "user");
      if (!first) continue;
      const text = plainText(first.content);
      if (conversationTitle(text) !== row.title) continue;
      const derived = deriveTitle(text);
      if (derived === row.title) continue;
      const current = await this.repo.getConversationRow(row.id);
      if (!current || current.updatedAt !== row.updatedAt || current.title !== row.title) continue;
      await this.repo.putConversation({ ...current, title: derived });
      repaired++;
    }
    if (repaired) await this.loadIndex();
    return repaired;
  }

  async refresh(): Promise<void> {
    if (!this.started) return this.init();
    await this.started;
    await this.loadIndex();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  snapshot(): ConversationRow[] {
    return this.rows;
  }
  tagsSnapshot(): ConversationTag[] {
    return this.tags;
  }
  loadError(): string | null {
    return this.error;
  }
  indexPending(): boolean {
    return !this.loaded || this.indexLoading;
  }
  // The message of the last failed checkpoint of a conversation, until one succeeds.
  checkpointFailure(id: string): string | null {
    return this.failures.get(id) ?? null;
  }

  // Remote control swaps the repository: the index, pending checkpoints and the start are reset.
  setRepository(repository: ConversationRepository): void {
    for (const held of this.pending.values()) if (held.timer) clearTimeout(held.timer);
    this.pending.clear();
    this.repo = repository;
    this.ownsRepository = false;
    this.started = null;
    this.rows = [];
    this.tags = [];
    this.overlayRows.clear();
    this.overlayDeleted.clear();
    this.loaded = false;
    this.memo = new ToolEventMemo();
    this.tell();
  }
  indexReady(): boolean {
    return this.loaded;
  }

  private tell(): void {
    for (const l of [...this.listeners]) l();
  }

  private setError(message: string | null): void {
    if (this.error === message) return;
    this.error = message;
    this.tell();
  }

  // Reload requests while a load runs coalesce into one more pass; listeners hear of a load
  // still running after a short while so the sidebar can show it.
  private loadIndex(): Promise<void> {
    if (this.loadingRun) {
      this.reloadAgain = true;
      return this.loadingRun;
    }
    const run = (async () => {
      do {
        this.reloadAgain = false;
        await this.loadOnce();
      } while (this.reloadAgain);
    })().finally(() => {
      this.loadingRun = null;
    });
    this.loadingRun = run;
    return run;
  }

  private async loadOnce(): Promise<void> {
    this.indexLoading = true;
    const notice = setTimeout(() => {
      if (this.indexLoading) this.tell();
    }, INDEX_LOADING_NOTICE_MS);
    const began = this.delta;
    try {
      const [rows, tags] = await Promise.all([this.repo.listConversations(), this.repo.listTags()]);
      this.rows = this.withOverlays(rows, began);
      this.tags = tags;
      this.loaded = true;
      this.error = null;
    } finally {
      clearTimeout(notice);
      this.indexLoading = false;
    }
    this.tell();
  }

  private static order(a: ConversationRow, b: ConversationRow): number {
    if (a.updatedAt !== b.updatedAt) return b.updatedAt - a.updatedAt;
    return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
  }

  // Drops the overlays the load already reflects, then lays the rest over the loaded rows.
  private withOverlays(loaded: ConversationRow[], began: number): ConversationRow[] {
    const byId = new Map(loaded.map((r) => [r.id, r]));
    for (const [id, o] of [...this.overlayRows]) {
      const l = byId.get(id);
      if (o.stamp <= began || (l && l.updatedAt >= o.row.updatedAt)) this.overlayRows.delete(id);
    }
    for (const [id, stamp] of [...this.overlayDeleted]) {
      if (stamp <= began || !byId.has(id)) this.overlayDeleted.delete(id);
    }
    for (const [id, o] of this.overlayRows) byId.set(id, o.row);
    for (const id of this.overlayDeleted.keys()) byId.delete(id);
    return [...byId.values()].sort(ConversationService.order);
  }

  private merge(row: ConversationRow): void {
    this.overlayRows.set(row.id, { row, stamp: ++this.delta });
    this.overlayDeleted.delete(row.id);
    this.rows = [...this.rows.filter((r) => r.id !== row.id), row].sort(ConversationService.order);
    this.tell();
  }

  private mergeRows(rows: ConversationRow[]): void {
    for (const row of rows) {
      this.overlayRows.set(row.id, { row, stamp: ++this.delta });
      this.overlayDeleted.delete(row.id);
    }
    const ids = new Set(rows.map((r) => r.id));
    this.rows = [...this.rows.filter((r) => !ids.has(r.id)), ...rows].sort(ConversationService.order);
    this.tell();
  }

  private markDeleted(id: string): void {
    this.overlayDeleted.set(id, ++this.delta);
    this.overlayRows.delete(id);
    this.rows = this.rows.filter((r) => r.id !== id);
    this.tell();
  }

  // After a write only the touched row is read again, unless it is gone.
  private async refreshRow(id: string): Promise<ConversationRow | null> {
    const row = await this.repo.getConversationRow(id);
    if (row) this.merge(row);
    else await this.loadIndex();
    return row;
  }

  private async ready(): Promise<ConversationRepository> {
    await this.init();
    return this.repo;
  }

  // ---- write ordering

  trackWrites<T>(id: string, write: Promise<T>): Promise<T> {
    const set = this.writes.get(id) ?? new Set();
    set.add(write);
    this.writes.set(id, set);
    const done = () => {
      set.delete(write);
      if (set.size === 0 && this.writes.get(id) === set) this.writes.delete(id);
    };
    write.then(done, done);
    return write;
  }

  async writesSettled(id: string): Promise<void> {
    const set = this.writes.get(id);
    const flush = this.flushes.get(id);
    await Promise.allSettled([...(set ?? []), ...(flush ? [flush] : [])]);
  }

  private chainDraft<T>(id: string, work: () => Promise<T>): Promise<T> {
    const next = (this.drafts.get(id) ?? Promise.resolve()).then(work);
    const settled = next.catch(() => {});
    this.drafts.set(id, settled);
    void settled.then(() => {
      if (this.drafts.get(id) === settled) this.drafts.delete(id);
    });
    return next;
  }

  // ---- reads

  async list(): Promise<ConversationRow[]> {
    return (await this.ready()).listConversations();
  }
  async search(query: string): Promise<ConversationRow[]> {
    return (await this.ready()).searchConversations(query);
  }
  async searchSnippets(query: string, ids: string[]): Promise<MessageSnippet[]> {
    return (await this.ready()).searchMessageSnippets(query, ids);
  }
  async has(id: string): Promise<boolean> {
    return (await (await this.ready()).getConversationRow(id)) !== null;
  }
  async load(id: string, window?: ConversationWindow): Promise<ConversationBundle | null> {
    const repo = await this.ready();
    await this.writesSettled(id);
    return repo.getConversation(id, window);
  }
  async loadRow(id: string): Promise<ConversationRow | null> {
    return (await this.ready()).getConversationRow(id);
  }
  // Full tool details, from a repository that keeps them apart (a remote one); else null.
  async loadToolDetail(id: string, messageKey: string, toolId: string): Promise<unknown> {
    const repo = (await this.ready()) as ConversationRepository & {
      getToolDetail?: (id: string, messageKey: string, toolId: string) => Promise<unknown>;
    };
    return repo.getToolDetail ? repo.getToolDetail(id, messageKey, toolId) : null;
  }
  async workspaceOf(id: string): Promise<string | undefined> {
    return (await this.loadRow(id))?.workspaceId;
  }

  private async need(id: string): Promise<ConversationRow> {
    const row = await (await this.ready()).getConversationRow(id);
    if (!row) throw conversationErrors.sessionNotFound();
    return row;
  }

  // ---- drafts and runs

  private newRow(id: string, title: string, workspaceId: string | undefined, now: number): ConversationRow {
    const row: ConversationRow = {
      id,
      title: conversationTitle(title),
      favorite: false,
      status: "active",
      lastRunStatus: "idle",
      localRuntime: false,
      schemaVersion: 1,
      createdAt: now,
      updatedAt: now,
      tagIds: [],
    };
    if (workspaceId) row.workspaceId = workspaceId;
    return row;
  }

  // Written only while the conversation has never run; a conversation that ran keeps its row.
  saveDraft(id: string, draft: { title: string; workspaceId?: string }): Promise<void> {
    return this.chainDraft(id, async () => {
      const repo = await this.ready();
      const row = await repo.getConversationRow(id);
      if (row && row.lastRunStatus !== "idle") return;
      const title = deriveTitle(draft.title);
      if (row && row.title === title && row.workspaceId === draft.workspaceId) return;
      const now = this.now();
      const next = row ? { ...row, title, updatedAt: now } : this.newRow(id, title, draft.workspaceId, now);
      if (draft.workspaceId) next.workspaceId = draft.workspaceId;
      await repo.putConversation(next);
      this.merge(next);
    });
  }

  discardDraft(id: string): Promise<void> {
    return this.chainDraft(id, async () => {
      const repo = await this.ready();
      const row = await repo.getConversationRow(id);
      if (!row || row.lastRunStatus !== "idle") return;
      await repo.deleteConversation(id);
      this.markDeleted(id);
      await this.loadIndex();
    });
  }

  async settleDraft(id: string): Promise<void> {
    await this.drafts.get(id);
  }

  async startRun(input: StartRunInput): Promise<void> {
    const repo = await this.ready();
    await this.settleDraft(input.sessionId);
    await this.writesSettled(input.sessionId);
    const now = this.now();
    const stored = await repo.getConversationRow(input.sessionId);
    const fresh = !stored || stored.lastRunStatus === "idle";
    const base = stored ?? this.newRow(input.sessionId, input.title, input.workspaceId, now);
    const row: ConversationRow = {
      ...base,
      title: fresh ? deriveTitle(input.title) : base.title,
      model: input.model,
      status: "active",
      lastRunStatus: "running",
      localRuntime: input.localRuntime ?? base.localRuntime,
      updatedAt: now,
    };
    if (input.agentSnapshot !== undefined) row.agentSnapshot = input.agentSnapshot;
    if (!row.workspaceId && input.workspaceId) row.workspaceId = input.workspaceId;
    if (input.modelBinding && !sameBinding(stored?.modelBinding, input.modelBinding)) {
      row.modelBinding = { ...input.modelBinding, at: now };
    }
    const write = (async () => {
      await repo.putConversation(row);
      await repo.putMessage(this.liveRow(input.sessionId, input.userMessage, input.sequenceStart, now));
      await repo.putMessage(this.liveRow(input.sessionId, input.assistantMessage, input.sequenceStart + 1, now));
      await repo.putRun({
        id: input.runId,
        conversationId: input.sessionId,
        assistantMessageId: input.assistantMessage.key,
        route: row.localRuntime ? "local" : "server",
        status: "running",
        startedAt: now,
        updatedAt: now,
      });
    })();
    await this.trackWrites(input.sessionId, write);
    await this.refreshRow(input.sessionId);
  }

  private liveRow(conversationId: string, m: LiveMessage, sequence: number, now: number): StoredMessage {
    return checkpointMessage(
      { sessionId: conversationId, runId: "", assistantMessage: m, sequence, runStatus: "running", startedAt: now },
      now,
    );
  }

  async markRunResumed(id: string): Promise<void> {
    await this.writesSettled(id);
    const row = await this.need(id);
    if (row.lastRunStatus === "running") return;
    await this.repo.putConversation({ ...row, lastRunStatus: "running", updatedAt: this.now() });
    await this.refreshRow(id);
  }

  // Keeps the latest input; writes after a quiet spell, or at once when the first unwritten
  // input has waited long enough.
  scheduleCheckpoint(input: CheckpointInput): void {
    const id = input.sessionId;
    const held = this.pending.get(id);
    const now = this.now();
    if (held) clearTimeout(held.timer);
    const firstAt = held?.firstAt ?? now;
    const overdue = now - firstAt >= CHECKPOINT_MAX_WAIT_MS;
    // The failure is kept for the run to see (`checkpointFailure`); the next checkpoint retries.
    const timer = setTimeout(() => void this.flush(id).catch(() => {}), overdue ? 0 : CHECKPOINT_QUIET_MS);
    this.pending.set(id, { input, firstAt, timer });
  }

  // The final checkpoint of a run, written at once; its failure reaches the caller.
  async finishRun(input: CheckpointInput): Promise<ConversationRow | null> {
    const held = this.pending.get(input.sessionId);
    if (held) clearTimeout(held.timer);
    this.pending.set(input.sessionId, { input, firstAt: this.now() });
    return this.flush(input.sessionId);
  }

  // Writes of one conversation run one after another.
  private flush(id: string): Promise<ConversationRow | null> {
    const previous = this.flushes.get(id) ?? Promise.resolve();
    const next = previous.catch(() => {}).then(() => {
      const held = this.pending.get(id);
      this.pending.delete(id);
      return held ? this.writeCheckpoint(held.input) : null;
    });
    this.flushes.set(id, next);
    const clear = () => {
      if (this.flushes.get(id) === next) this.flushes.delete(id);
    };
    next.then(clear, clear);
    return next;
  }

  private async writeCheckpoint(input: CheckpointInput): Promise<ConversationRow | null> {
    if (!input.assistantMessage?.key || !input.runId) return null;
    const repo = await this.ready();
    const now = this.now();
    const message = checkpointMessage(input, now);
    const run = checkpointRun(input, now);
    const events = this.memo.take(input, now);
    const artifacts = checkpointArtifacts(input, now);
    const conversation = { id: input.sessionId, model: message.model, runStatus: input.runStatus, updatedAt: now };
    try {
      if (repo.commitCheckpoint) {
        const row = await repo.commitCheckpoint(message, run, events, artifacts, conversation);
        this.failures.delete(input.sessionId);
        if (row) this.merge(row);
        else await this.loadIndex();
        return row;
      }
      await repo.putMessage(message);
      await repo.putRun(run);
      await repo.putToolEvents(events);
      await repo.putArtifacts(artifacts);
      const row = await repo.getConversationRow(input.sessionId);
      this.failures.delete(input.sessionId);
      if (!row) return null;
      const keep = TERMINAL_RUN_STATUSES.includes(row.lastRunStatus) && input.runStatus === "running";
      await repo.putConversation({
        ...row,
        model: message.model ? message.model : row.model,
        lastRunStatus: keep ? row.lastRunStatus : input.runStatus,
        updatedAt: now,
      });
      return this.refreshRow(input.sessionId);
    } catch (e) {
      this.memo.forget(input.runId);
      this.failures.set(input.sessionId, e instanceof Error ? e.message : String(e));
      throw e;
    }
  }

  async putMessage(id: string, message: LiveMessage, sequence: number): Promise<void> {
    const repo = await this.ready();
    await this.trackWrites(id, repo.putMessage(this.liveRow(id, message, sequence, this.now())));
  }

  async putTranscript(id: string, messageId: string, messages: unknown[]): Promise<void> {
    const repo = await this.ready();
    await this.trackWrites(id, repo.putTranscript({ messageId, conversationId: id, messages, createdAt: this.now() }));
  }

  async getTranscripts(id: string, messageIds: string[]): Promise<Map<string, unknown[]>> {
    const repo = await this.ready();
    await this.writesSettled(id);
    const out = new Map<string, unknown[]>();
    for (const t of await repo.getTranscripts(id, messageIds)) out.set(t.messageId, t.messages);
    return out;
  }

  async pruneTranscripts(id: string, sequence: number): Promise<void> {
    await (await this.ready()).pruneTranscripts(id, sequence);
  }

  // ---- edits

  async delete(id: string): Promise<void> {
    const repo = await this.ready();
    const held = this.pending.get(id);
    if (held) clearTimeout(held.timer);
    this.pending.delete(id);
    const row = await repo.getConversationRow(id);
    await repo.deleteConversation(id);
    this.markDeleted(id);
    await this.loadIndex();
    if (row) this.fireSessionEnd("delete", row);
  }

  private fireSessionEnd(reason: "delete" | "archive", row: ConversationRow): void {
    try {
      this.hooks.sessionEnd(reason, row.id, row.workspaceId);
    } catch {
      /* a hook never fails the operation */
    }
  }

  async clearAll(): Promise<void> {
    const repo = await this.ready();
    for (const held of this.pending.values()) clearTimeout(held.timer);
    this.pending.clear();
    await repo.clear();
    await this.loadIndex();
  }

  async removeMessages(id: string, keys: string[], options: { followedByRun?: boolean } = {}): Promise<void> {
    const repo = await this.ready();
    await this.writesSettled(id);
    await repo.deleteMessages(id, keys);
    if (options.followedByRun) return;
    const row = await repo.getConversationRow(id);
    if (!row) return;
    await repo.putConversation({ ...row, updatedAt: this.now() });
    await this.refreshRow(id);
  }

  private async change(id: string, edit: (row: ConversationRow) => ConversationRow | null): Promise<void> {
    const row = await this.need(id);
    const next = edit(row);
    if (!next) return;
    await this.repo.putConversation(next);
    await this.refreshRow(id);
  }

  rename(id: string, title: string): Promise<void> {
    return this.change(id, (r) => ({ ...r, title: conversationTitle(title), updatedAt: this.now() }));
  }
  setFavorite(id: string, on: boolean): Promise<void> {
    return this.change(id, (r) => ({ ...r, favorite: on }));
  }
  setPinned(id: string, on: boolean): Promise<void> {
    return this.change(id, (r) => {
      const next = { ...r };
      if (on) next.pinnedAt = this.now();
      else delete next.pinnedAt;
      return next;
    });
  }
  async setArchived(id: string, on: boolean): Promise<void> {
    await this.change(id, (r) => ({ ...r, status: on ? "archived" : "active" }));
    if (on) {
      const row = await this.repo.getConversationRow(id);
      if (row) this.fireSessionEnd("archive", row);
    }
  }
  setWorkspaceId(id: string, workspaceId: string): Promise<void> {
    return this.change(id, (r) => (r.workspaceId === workspaceId ? null : { ...r, workspaceId }));
  }

  async backfillWorkspaceId(workspaceId: string): Promise<{ filled: number; importedIds: string[] }> {
    const repo = await this.ready();
    let filled = 0;
    const importedIds: string[] = [];
    for (const row of await repo.listConversations()) {
      if (row.origin) {
        importedIds.push(row.id);
        continue;
      }
      if (row.workspaceId) continue;
      await repo.putConversation({ ...row, workspaceId });
      filled++;
    }
    if (filled) await this.loadIndex();
    return { filled, importedIds };
  }

  async setModelBinding(id: string, binding: Omit<ModelBinding, "at">): Promise<boolean> {
    const row = await (await this.ready()).getConversationRow(id);
    if (!row) return false;
    if (sameBinding(row.modelBinding, binding)) return true;
    await this.repo.putConversation({ ...row, modelBinding: { ...binding, at: this.now() } });
    await this.refreshRow(id);
    return true;
  }

  setAgentSnapshot(id: string, snapshot: unknown): Promise<void> {
    return this.change(id, (r) => ({ ...r, agentSnapshot: snapshot, updatedAt: this.now() }));
  }

  async updateMany(ids: string[], change: UpdateManyChange): Promise<{ updated: number; skipped: Array<{ id: string; reason: string }> }> {
    const repo = await this.ready();
    if ("tag" in change) await this.knownTags(change.tag.tagIds);
    const skipped: Array<{ id: string; reason: string }> = [];
    const links: Array<{ conversationId: string; tagId: string }> = [];
    let updated = 0;
    for (const id of ids) {
      const row = await repo.getConversationRow(id);
      if (!row) {
        skipped.push({ id, reason: "Session not found" });
        continue;
      }
      if ("tag" in change) {
        if (change.tag.op === "add" && new Set([...row.tagIds, ...change.tag.tagIds]).size > MAX_TAGS_PER_CONVERSATION) {
          skipped.push({ id, reason: `Would exceed the limit of ${MAX_TAGS_PER_CONVERSATION} tags per session` });
          continue;
        }
        for (const tagId of change.tag.tagIds) links.push({ conversationId: id, tagId });
      } else {
        const next = { ...row };
        if ("archived" in change) next.status = change.archived ? "archived" : "active";
        if ("favorite" in change) next.favorite = change.favorite;
        if ("pinned" in change) {
          if (change.pinned) next.pinnedAt = this.now();
          else delete next.pinnedAt;
        }
        if ("workspace" in change) next.workspaceId = change.workspace.workspaceId;
        await repo.putConversation(next);
      }
      updated++;
    }
    if ("tag" in change) {
      if (change.tag.op === "add") await repo.addTagLinks(links);
      else await repo.removeTagLinks(links);
    }
    if (updated) await this.loadIndex();
    return { updated, skipped };
  }

  // ---- tags

  async listTags(): Promise<ConversationTag[]> {
    return (await this.ready()).listTags();
  }

  private async knownTags(ids: string[]): Promise<void> {
    const known = new Set((await (await this.ready()).listTags()).map((t) => t.id));
    const missing = ids.filter((id) => !known.has(id));
    if (missing.length) throw conversationErrors.tagsNotFound(missing);
  }

  async createTag(name: string, color?: string): Promise<ConversationTag> {
    const repo = await this.ready();
    const clean = name.replace(/\s+/g, " ").trim().slice(0, TAG_NAME_MAX) || DEFAULT_TAG_NAME;
    const slug = tagSlug(clean);
    const tags = await repo.listTags();
    const existing = tags.find((t) => t.slug === slug);
    if (existing) return existing;
    const now = this.now();
    const tag: ConversationTag = {
      id: randomId(),
      name: clean,
      slug,
      sortIndex: tags.reduce((m, t) => Math.max(m, t.sortIndex), -1) + 1,
      createdAt: now,
      updatedAt: now,
    };
    if (color) tag.color = color;
    await repo.putTag(tag);
    await this.loadIndex();
    return tag;
  }

  async renameTag(id: string, name: string, color?: string): Promise<void> {
    const repo = await this.ready();
    const tags = await repo.listTags();
    const tag = tags.find((t) => t.id === id);
    if (!tag) throw conversationErrors.tagNotFound();
    const clean = name.replace(/\s+/g, " ").trim().slice(0, TAG_NAME_MAX);
    if (!clean) return;
    const slug = tagSlug(clean);
    if (tags.some((t) => t.id !== id && t.slug === slug)) throw conversationErrors.tagNameTaken(clean);
    if (clean === tag.name && (color ?? tag.color) === tag.color) return;
    const next: ConversationTag = { ...tag, name: clean, slug, updatedAt: this.now() };
    if (color !== undefined) next.color = color;
    await repo.putTag(next);
    await this.loadIndex();
  }

  async deleteTag(id: string): Promise<void> {
    await (await this.ready()).deleteTag(id);
    await this.loadIndex();
  }

  async mergeTags(sourceId: string, targetId: string): Promise<number> {
    if (sourceId === targetId) return 0;
    const repo = await this.ready();
    const tags = await repo.listTags();
    if (!tags.some((t) => t.id === sourceId)) throw conversationErrors.mergeSourceMissing();
    if (!tags.some((t) => t.id === targetId)) throw conversationErrors.mergeTargetMissing();
    const carriers = (await repo.listConversations()).filter((r) => r.tagIds.includes(sourceId));
    await repo.addTagLinks(carriers.filter((r) => !r.tagIds.includes(targetId)).map((r) => ({ conversationId: r.id, tagId: targetId })));
    await repo.deleteTag(sourceId);
    await this.loadIndex();
    return carriers.length;
  }

  async setTags(id: string, tagIds: string[], op: "add" | "remove"): Promise<void> {
    const repo = await this.ready();
    await this.knownTags(tagIds);
    const row = await this.need(id);
    const links = tagIds.map((tagId) => ({ conversationId: id, tagId }));
    if (op === "add") {
      if (new Set([...row.tagIds, ...tagIds]).size > MAX_TAGS_PER_CONVERSATION) throw conversationErrors.tooManyTags();
      await repo.addTagLinks(links);
    } else {
      await repo.removeTagLinks(links);
    }
    await this.refreshRow(id);
  }

  // ---- import and export

  // Bundles are written together in one transaction; when that fails, each is written on its
  // own so one bad bundle is reported and the others still land. Either way every bundle lands
  // whole or not at all.
  async importBundles(
    bundles: ConversationBundle[],
    progress: (done: number, total: number) => void = () => {},
  ): Promise<{ imported: number; failed: Array<{ id: string; title: string; error: string }> }> {
    const repo = await this.ready();
    if (bundles.length === 0) return { imported: 0, failed: [] };
    if (repo.putBundles && bundles.length > 1) {
      try {
        const written = await repo.putBundles(bundles);
        progress(bundles.length, bundles.length);
        // The written rows join the index; listing every conversation again after each batch
        // of an import would grow with everything imported so far.
        if (Array.isArray(written) && written.length === bundles.length) this.mergeRows(written);
        else await this.loadIndex();
        return { imported: bundles.length, failed: [] };
      } catch {
        // one of them is refused; the writes below find which
      }
    }
    let imported = 0;
    const failed: Array<{ id: string; title: string; error: string }> = [];
    for (const [i, b] of bundles.entries()) {
      try {
        await this.putOneBundle(repo, b);
        imported++;
      } catch (e) {
        failed.push({ id: b.conversation.id, title: b.conversation.title, error: e instanceof Error ? e.message : String(e) });
      }
      progress(i + 1, bundles.length);
    }
    if (imported) await this.loadIndex();
    return { imported, failed };
  }

  private async putOneBundle(repo: ConversationRepository, b: ConversationBundle): Promise<void> {
    if (repo.putBundle) {
      await repo.putBundle(b);
      return;
    }
    await repo.putConversation(b.conversation);
    for (const m of b.messages) await repo.putMessage(m);
    for (const r of b.runs) await repo.putRun(r);
    await repo.putToolEvents(b.toolEvents);
    await repo.putArtifacts(b.artifacts);
  }

  async importedOriginKeys(): Promise<Set<string>> {
    const rows = await (await this.ready()).listConversations();
    return new Set(rows.filter((r) => r.origin).map((r) => `${r.origin}:${r.originId ?? ""}`));
  }

  async exportJson(id: string): Promise<string> {
    const bundle = await this.load(id);
    if (!bundle) throw conversationErrors.sessionNotFound();
    return JSON.stringify({ schemaVersion: 1, exportedAt: new Date(this.now()).toISOString(), bundle }, null, 2);
  }

  async exportMarkdown(id: string): Promise<string> {
    const bundle = await this.load(id);
    if (!bundle) throw conversationErrors.sessionNotFound();
    const lines = [`# ${bundle.conversation.title}`, "", "> Exported from the Vek Agent local session library.", ""];
    for (const m of bundle.messages) {
      lines.push(`## ${m.role === "assistant" ? "Agent" : "User"}`, "", plainText(m.content), "");
      if (m.interrupted) lines.push("_The previous run was interrupted_", "");
    }
    return lines.join("\n");
  }
}
