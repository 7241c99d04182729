// The conversation repository held in memory, for the interface running in a plain browser:
// the same semantics as the SQLite one, with the database's rules (unique sequences and slugs,
// foreign keys, cascades) enforced in the database's wording. Nothing survives a reload.
import { pickSnippets, searchTerms } from "./search";
import {
  TERMINAL_RUN_STATUSES,
  type CheckpointConversation,
  type ConversationBundle,
  type ConversationPage,
  type ConversationRepository,
  type ConversationRow,
  type ConversationTag,
  type ConversationWindow,
  type MessageSnippet,
  type MessageTranscript,
  type PageCursor,
  type StoredArtifact,
  type StoredMessage,
  type StoredRun,
  type StoredToolEvent,
  type TagLink,
} from "./types";

const copy = <T>(v: T): T => structuredClone(v);
const bySequence = (a: { sequence: number }, b: { sequence: number }) => a.sequence - b.sequence;

function order(a: ConversationRow, b: ConversationRow): number {
  if (a.updatedAt !== b.updatedAt) return b.updatedAt - a.updatedAt;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

function newerBinding(stored: ConversationRow["modelBinding"], next: ConversationRow["modelBinding"]) {
  if (!next) return stored;
  if (!stored) return next;
  return (next.at ?? 0) >= (stored.at ?? 0) ? next : stored;
}

export class MemoryConversationRepository implements ConversationRepository {
  private conversations = new Map<string, ConversationRow>();
  private messages = new Map<string, StoredMessage>();
  private runs = new Map<string, StoredRun>();
  private toolEvents = new Map<string, StoredToolEvent>();
  private artifacts = new Map<string, StoredArtifact>();
  private tags = new Map<string, ConversationTag>();
  private links = new Map<string, TagLink & { createdAt: number }>();
  private transcripts = new Map<string, MessageTranscript>();

  async init(): Promise<void> {}

  private tagIdsOf(id: string): string[] {
    return [...this.links.values()]
      .filter((l) => l.conversationId === id && this.tags.has(l.tagId))
      .map((l) => this.tags.get(l.tagId)!)
      .sort((a, b) => a.sortIndex - b.sortIndex || a.createdAt - b.createdAt)
      .map((t) => t.id);
  }

  private row(c: ConversationRow): ConversationRow {
    const out: ConversationRow = { ...copy(c), tagIds: this.tagIdsOf(c.id) };
    const starts = [...this.runs.values()].filter((r) => r.conversationId === c.id).map((r) => r.startedAt);
    if (starts.length) out.lastSentAt = Math.max(...starts);
    else delete out.lastSentAt;
    return out;
  }

  async listConversations(): Promise<ConversationRow[]> {
    return [...this.conversations.values()].map((c) => this.row(c)).sort(order);
  }

  async listConversationsPage(cursor: PageCursor | null, limit: number): Promise<ConversationPage> {
    const size = Math.max(1, Math.floor(limit) || 0);
    const all = (await this.listConversations()).filter(
      (c) => !cursor || c.updatedAt < cursor.updatedAt || (c.updatedAt === cursor.updatedAt && c.id > cursor.id),
    );
    const items = all.slice(0, size);
    const last = items[items.length - 1];
    return { items, nextCursor: all.length > size && last ? { updatedAt: last.updatedAt, id: last.id } : null };
  }

  async getConversationRow(id: string): Promise<ConversationRow | null> {
    const c = this.conversations.get(id);
    return c ? this.row(c) : null;
  }

  private childrenOf<T extends { conversationId: string }>(map: Map<string, T>, id: string): T[] {
    return [...map.values()].filter((x) => x.conversationId === id).map(copy);
  }

  async getConversation(id: string, window?: ConversationWindow): Promise<ConversationBundle | null> {
    const conversation = await this.getConversationRow(id);
    if (!conversation) return null;
    const messages = this.childrenOf(this.messages, id).sort(bySequence);
    if (window && window.tailMessages > 0) {
      const below = window.beforeSequence === undefined ? messages : messages.filter((m) => m.sequence < window.beforeSequence!);
      const tail = below.slice(-window.tailMessages);
      const first = tail[0]?.sequence;
      const olderCount = first === undefined ? 0 : messages.filter((m) => m.sequence < first).length;
      return {
        conversation,
        messages: tail,
        runs: [],
        toolEvents: [],
        artifacts: [],
        window: first === undefined ? { olderCount } : { olderCount, firstSequence: first },
      };
    }
    return {
      conversation,
      messages,
      runs: this.childrenOf(this.runs, id).sort((a, b) => a.startedAt - b.startedAt),
      toolEvents: this.childrenOf(this.toolEvents, id).sort(bySequence),
      artifacts: this.childrenOf(this.artifacts, id).sort((a, b) => a.createdAt - b.createdAt),
    };
  }

  private contentText(m: StoredMessage): string {
    return JSON.stringify(m.content ?? "").toLowerCase();
  }

  async searchConversations(query: string): Promise<ConversationRow[]> {
    const terms = searchTerms(query);
    const all = await this.listConversations();
    if (terms.length === 0) return all;
    return all.filter((c) => {
      const texts = [c.title.toLowerCase(), ...this.childrenOf(this.messages, c.id).map((m) => this.contentText(m))];
      return terms.every((t) => texts.some((x) => x.includes(t)));
    });
  }

  async searchMessageSnippets(query: string, ids: string[]): Promise<MessageSnippet[]> {
    const terms = searchTerms(query);
    if (terms.length === 0 || ids.length === 0) return [];
    const wanted = new Set(ids);
    const candidates = [...this.messages.values()]
      .filter((m) => wanted.has(m.conversationId) && terms.some((t) => this.contentText(m).includes(t)))
      .sort((a, b) => (a.conversationId < b.conversationId ? -1 : a.conversationId > b.conversationId ? 1 : a.sequence - b.sequence))
      .map((m) => ({ conversationId: m.conversationId, role: m.role, content: m.content }));
    return pickSnippets(candidates, terms, ids);
  }

  private needConversation(id: string, column: string): void {
    if (!this.conversations.has(id)) throw new Error(`FOREIGN KEY constraint failed: ${column} (${id})`);
  }
  private needMessage(id: string, column: string): void {
    if (!this.messages.has(id)) throw new Error(`FOREIGN KEY constraint failed: ${column} (${id})`);
  }

  async putConversation(row: ConversationRow): Promise<void> {
    const stored = this.conversations.get(row.id);
    const next = copy(row);
    if (stored) {
      next.createdAt = stored.createdAt;
      next.origin = stored.origin;
      next.originId = stored.originId;
      next.originMeta = stored.originMeta;
      next.workspaceId = row.workspaceId ?? stored.workspaceId;
      next.modelBinding = newerBinding(stored.modelBinding, row.modelBinding);
    }
    for (const key of Object.keys(next) as Array<keyof ConversationRow>) if (next[key] === undefined) delete next[key];
    this.conversations.set(row.id, next);
  }

  async putMessage(message: StoredMessage): Promise<void> {
    this.needConversation(message.conversationId, "local_messages.conversation_id");
    for (const other of this.messages.values()) {
      if (other.id !== message.id && other.conversationId === message.conversationId && other.sequence === message.sequence) {
        throw new Error(
          `UNIQUE constraint failed: idx_local_messages_sequence (sequence ${message.sequence} of conversation ${message.conversationId} is taken by ${other.id})`,
        );
      }
    }
    const stored = this.messages.get(message.id);
    this.messages.set(message.id, stored ? { ...copy(message), conversationId: stored.conversationId, role: stored.role, createdAt: stored.createdAt } : copy(message));
  }

  async putRun(run: StoredRun): Promise<void> {
    this.needConversation(run.conversationId, "agent_runs.conversation_id");
    this.needMessage(run.assistantMessageId, "agent_runs.assistant_message_id");
    const stored = this.runs.get(run.id);
    if (stored) {
      this.runs.set(run.id, { ...stored, status: run.status, usage: run.usage, error: run.error, updatedAt: run.updatedAt, completedAt: run.completedAt });
      return;
    }
    const local = this.conversations.get(run.conversationId)?.localRuntime;
    this.runs.set(run.id, { ...copy(run), route: run.route ?? (local ? "local" : "server") });
  }

  async putToolEvents(events: StoredToolEvent[]): Promise<void> {
    for (const e of events) {
      if (!this.runs.has(e.runId)) throw new Error(`FOREIGN KEY constraint failed: tool_events.run_id (${e.runId})`);
      this.needMessage(e.messageId, "tool_events.message_id");
      const stored = this.toolEvents.get(e.id);
      this.toolEvents.set(e.id, stored ? { ...copy(e), name: stored.name, step: stored.step, args: stored.args, createdAt: stored.createdAt } : copy(e));
    }
  }

  async putArtifacts(artifacts: StoredArtifact[]): Promise<void> {
    for (const a of artifacts) {
      if (!this.runs.has(a.runId)) throw new Error(`FOREIGN KEY constraint failed: artifacts.run_id (${a.runId})`);
      this.needMessage(a.messageId, "artifacts.message_id");
      const stored = this.artifacts.get(a.id);
      this.artifacts.set(a.id, stored ? { ...stored, path: a.path, filename: a.filename, bytes: a.bytes, kind: a.kind } : copy(a));
    }
  }

  // All or nothing: the writes run against a copy of the tables that replaces them on success.
  async commitCheckpoint(
    message: StoredMessage,
    run: StoredRun,
    toolEvents: StoredToolEvent[],
    artifacts: StoredArtifact[],
    conversation: CheckpointConversation,
  ): Promise<ConversationRow | null> {
    const saved = this.tables();
    try {
      await this.putMessage(message);
      await this.putRun(run);
      await this.putToolEvents(toolEvents);
      await this.putArtifacts(artifacts);
      const c = this.conversations.get(conversation.id);
      if (c) {
        if (conversation.model) c.model = conversation.model;
        const keep = TERMINAL_RUN_STATUSES.includes(c.lastRunStatus) && conversation.runStatus === "running";
        if (!keep) c.lastRunStatus = conversation.runStatus;
        c.updatedAt = conversation.updatedAt;
      }
    } catch (e) {
      this.restore(saved);
      throw e;
    }
    return this.getConversationRow(conversation.id);
  }

  private tables() {
    return {
      conversations: copy(this.conversations),
      messages: copy(this.messages),
      runs: copy(this.runs),
      toolEvents: copy(this.toolEvents),
      artifacts: copy(this.artifacts),
    };
  }

  private restore(t: ReturnType<MemoryConversationRepository["tables"]>): void {
    this.conversations = t.conversations;
    this.messages = t.messages;
    this.runs = t.runs;
    this.toolEvents = t.toolEvents;
    this.artifacts = t.artifacts;
  }

  async markRunningInterrupted(now: number = Date.now()): Promise<string[]> {
    const ids = [...new Set([...this.runs.values()].filter((r) => r.status === "running").map((r) => r.conversationId))];
    for (const r of this.runs.values()) {
      if (r.status !== "running") continue;
      r.status = "interrupted";
      r.updatedAt = now;
      r.completedAt = now;
    }
    for (const id of ids) {
      for (const m of this.messages.values()) {
        if (m.conversationId !== id || (m.status !== "pending" && m.status !== "streaming")) continue;
        m.status = "done";
        m.interrupted = true;
        m.updatedAt = now;
      }
      const c = this.conversations.get(id);
      if (c) {
        c.lastRunStatus = "interrupted";
        c.updatedAt = now;
      }
    }
    for (const c of this.conversations.values()) {
      if (c.lastRunStatus !== "running") continue;
      const latest = [...this.runs.values()].filter((r) => r.conversationId === c.id).sort((a, b) => b.startedAt - a.startedAt)[0];
      c.lastRunStatus = latest?.status ?? "interrupted";
      c.updatedAt = now;
    }
    return ids;
  }

  private deleteWhere<T>(map: Map<string, T>, drop: (v: T) => boolean): void {
    for (const [k, v] of [...map]) if (drop(v)) map.delete(k);
  }

  async deleteConversation(id: string): Promise<void> {
    this.deleteWhere(this.links, (l) => l.conversationId === id);
    this.conversations.delete(id);
    for (const map of [this.messages, this.runs, this.toolEvents, this.artifacts, this.transcripts] as Array<Map<string, { conversationId: string }>>) {
      this.deleteWhere(map, (v) => v.conversationId === id);
    }
  }

  async deleteMessages(conversationId: string, messageIds: string[]): Promise<void> {
    const gone = new Set(messageIds.filter((id) => this.messages.get(id)?.conversationId === conversationId));
    this.deleteWhere(this.messages, (m) => gone.has(m.id));
    this.deleteWhere(this.runs, (r) => gone.has(r.assistantMessageId));
    this.deleteWhere(this.toolEvents, (e) => gone.has(e.messageId) || !this.runs.has(e.runId));
    this.deleteWhere(this.artifacts, (a) => gone.has(a.messageId) || !this.runs.has(a.runId));
    this.deleteWhere(this.transcripts, (t) => gone.has(t.messageId));
  }

  async listTags(): Promise<ConversationTag[]> {
    return [...this.tags.values()].map(copy).sort((a, b) => a.sortIndex - b.sortIndex || a.createdAt - b.createdAt);
  }

  async putTag(tag: ConversationTag): Promise<void> {
    for (const other of this.tags.values()) {
      if (other.id !== tag.id && other.slug === tag.slug) {
        throw new Error(`UNIQUE constraint failed: conversation_tags.slug ("${tag.slug}" is taken by ${other.id})`);
      }
    }
    const stored = this.tags.get(tag.id);
    this.tags.set(tag.id, stored ? { ...copy(tag), createdAt: stored.createdAt } : copy(tag));
  }

  async deleteTag(id: string): Promise<void> {
    this.deleteWhere(this.links, (l) => l.tagId === id);
    this.tags.delete(id);
  }

  async addTagLinks(links: TagLink[]): Promise<void> {
    const now = Date.now();
    for (const l of links) {
      const key = `${l.conversationId}\u0000${l.tagId}`;
      if (!this.links.has(key)) this.links.set(key, { conversationId: l.conversationId, tagId: l.tagId, createdAt: now });
    }
  }

  async removeTagLinks(links: TagLink[]): Promise<void> {
    for (const l of links) this.links.delete(`${l.conversationId}\u0000${l.tagId}`);
  }

  async putTranscript(t: MessageTranscript): Promise<void> {
    this.needMessage(t.messageId, "message_transcripts.message_id");
    this.transcripts.set(t.messageId, copy(t));
  }

  async getTranscripts(conversationId: string, messageIds: string[]): Promise<MessageTranscript[]> {
    return messageIds
      .map((id) => this.transcripts.get(id))
      .filter((t): t is MessageTranscript => Boolean(t) && t!.conversationId === conversationId && Array.isArray(t!.messages))
      .map(copy);
  }

  async pruneTranscripts(conversationId: string, sequence: number): Promise<void> {
    this.deleteWhere(this.transcripts, (t) => {
      const m = this.messages.get(t.messageId);
      return t.conversationId === conversationId && m !== undefined && m.sequence < sequence;
    });
  }

  async clear(): Promise<void> {
    for (const map of [this.transcripts, this.artifacts, this.toolEvents, this.runs, this.messages, this.links, this.conversations, this.tags]) {
      map.clear();
    }
  }
}

