// The conversation repository over the local SQLite database: every operation as bound
// statements over the tables of the local schema. A checkpoint (message, run, tool events,
// artifacts and the conversation's status) is one `sql_batch`, so it lands whole or not at all.
import type { DatabaseHandle, SqlStatement } from "../../platform/types";
import { NOT_INITIALIZED } from "./errors";
import {
  artifactFromRow,
  conversationFromRow,
  conversationValues,
  type DbRow,
  flag,
  messageFromRow,
  messageValues,
  runFromRow,
  tagFromRow,
  toJson,
  toolEventFromRow,
  toolEventValues,
} from "./rows";
import { editExpression, jsonEdits, memoOf, type JsonMemo } from "./json_delta";
import { likePattern, pickSnippets, searchTerms } from "./search";
import type {
  CheckpointConversation,
  ConversationBundle,
  ConversationPage,
  ConversationRepository,
  ConversationRow,
  ConversationTag,
  ConversationWindow,
  MessageSnippet,
  MessageTranscript,
  PageCursor,
  StoredArtifact,
  StoredMessage,
  StoredRun,
  StoredToolEvent,
  TagLink,
} from "./types";

export const LOCAL_DATABASE_URL = "sqlite:vek-agent.db";
export const ROWS_PER_STATEMENT = 50;
export const ID_CHUNK = 500;

export type OpenDatabase = (url: string) => Promise<DatabaseHandle>;
// Removes snapshot files of a conversation (or of some of its messages); failures are ignored.
export type PurgeBaselineFiles = (conversationId: string, messageIds?: string[]) => Promise<unknown>;

const TERMINAL_SQL = "('done','failed','stopped','interrupted')";

const SELECT_CONVERSATION = `SELECT c.*,
  (SELECT MAX(r.started_at) FROM agent_runs r WHERE r.conversation_id = c.id) AS last_sent_at
  FROM local_conversations c`;

const SELECT_CONVERSATION_WITH_TAGS = `SELECT c.*,
  (SELECT MAX(r.started_at) FROM agent_runs r WHERE r.conversation_id = c.id) AS last_sent_at,
  (SELECT json_group_array(tag_id) FROM (SELECT l.tag_id FROM conversation_tag_links l
     JOIN conversation_tags t ON t.id = l.tag_id WHERE l.conversation_id = c.id
     ORDER BY t.sort_index, t.created_at)) AS tag_ids_json
  FROM local_conversations c`;

const ORDER_CONVERSATIONS = " ORDER BY c.updated_at DESC, c.id ASC";

const CONVERSATION_COLUMNS = `id, title, agent_snapshot_json, model, status, last_run_status, local_only,
  schema_version, created_at, updated_at, favorite, workspace_id, pinned_at, origin, origin_id,
  origin_meta_json, model_binding_json`;

// The binding with the later `at` wins; the new one on a tie; a missing one never replaces.
const BINDING_AT = (col: string) => `CASE WHEN json_valid(${col}) THEN json_extract(${col}, '$.at') END`;
const UPSERT_CONVERSATION = `INSERT INTO local_conversations (${CONVERSATION_COLUMNS})
  VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)
  ON CONFLICT(id) DO UPDATE SET title = excluded.title, favorite = excluded.favorite,
  pinned_at = excluded.pinned_at, agent_snapshot_json = excluded.agent_snapshot_json, model = excluded.model,
  status = excluded.status, last_run_status = excluded.last_run_status, local_only = excluded.local_only,
  schema_version = excluded.schema_version, updated_at = excluded.updated_at,
  workspace_id = COALESCE(excluded.workspace_id, local_conversations.workspace_id),
  model_binding_json = CASE
    WHEN excluded.model_binding_json IS NULL THEN local_conversations.model_binding_json
    WHEN local_conversations.model_binding_json IS NULL THEN excluded.model_binding_json
    WHEN COALESCE(${BINDING_AT("excluded.model_binding_json")}, 0)
      >= COALESCE(${BINDING_AT("local_conversations.model_binding_json")}, 0) THEN excluded.model_binding_json
    ELSE local_conversations.model_binding_json END`;

const MESSAGE_COLUMNS = `id, conversation_id, role, content_json, status, model,
  process_json, usage_json, error_json, sequence, stopped, interrupted, created_at, updated_at`;
const MESSAGE_CONFLICT = `ON CONFLICT(id) DO UPDATE SET content_json = excluded.content_json, status = excluded.status,
  model = excluded.model, process_json = excluded.process_json, usage_json = excluded.usage_json,
  error_json = excluded.error_json, sequence = excluded.sequence, stopped = excluded.stopped,
  interrupted = excluded.interrupted, updated_at = excluded.updated_at`;
const UPSERT_MESSAGE = `INSERT INTO local_messages (${MESSAGE_COLUMNS})
  VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)
  ${MESSAGE_CONFLICT}`;

const RUN_COLUMNS = `id, conversation_id, assistant_message_id, route, status,
  usage_json, error_json, started_at, updated_at, completed_at`;
const RUN_CONFLICT = `ON CONFLICT(id) DO UPDATE SET status = excluded.status, usage_json = excluded.usage_json,
  error_json = excluded.error_json, updated_at = excluded.updated_at, completed_at = excluded.completed_at`;
const UPSERT_RUN = `INSERT INTO agent_runs (${RUN_COLUMNS})
  VALUES (?1, ?2, ?3, COALESCE(?4, (SELECT CASE WHEN local_only != 0 THEN 'local' ELSE 'server' END
    FROM local_conversations WHERE id = ?2), 'server'), ?5, ?6, ?7, ?8, ?9, ?10)
  ${RUN_CONFLICT}`;

const UPSERT_ARTIFACT = `INSERT INTO artifacts (id, conversation_id, run_id, message_id, path, filename,
  bytes, kind, created_at) VALUES (?,?,?,?,?,?,?,?,?)
  ON CONFLICT(id) DO UPDATE SET path = excluded.path, filename = excluded.filename,
  bytes = excluded.bytes, kind = excluded.kind`;

const CHECKPOINT_CONVERSATION = `UPDATE local_conversations SET
  model = CASE WHEN ?1 IS NULL OR ?1 = '' THEN model ELSE ?1 END,
  last_run_status = CASE WHEN last_run_status IN ${TERMINAL_SQL} AND ?2 = 'running' THEN last_run_status ELSE ?2 END,
  updated_at = ?3 WHERE id = ?4`;

function chunks<T>(list: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

const placeholders = (n: number) => Array.from({ length: n }, () => "?").join(",");

export const conversationStatement = (c: ConversationRow): SqlStatement => ({
  query: UPSERT_CONVERSATION,
  values: conversationValues(c),
});
export const messageStatement = (m: StoredMessage): SqlStatement => ({ query: UPSERT_MESSAGE, values: messageValues(m) });
const runValues = (r: StoredRun): unknown[] => [
    r.id,
    r.conversationId,
    r.assistantMessageId,
    r.route ?? null,
    r.status,
    toJson(r.usage),
    toJson(r.error),
    r.startedAt,
    r.updatedAt,
    r.completedAt ?? null,
];
export const runStatement = (r: StoredRun): SqlStatement => ({ query: UPSERT_RUN, values: runValues(r) });

const TOOL_EVENT_COLUMNS = `id, run_id, conversation_id, message_id, step, name, args_json, status,
  error, duration_ms, sources_json, meta_json, sequence, created_at, updated_at`;
const TOOL_EVENT_CONFLICT = `ON CONFLICT(id) DO UPDATE SET status = excluded.status, error = excluded.error,
  duration_ms = excluded.duration_ms, sources_json = excluded.sources_json, meta_json = excluded.meta_json,
  sequence = excluded.sequence, updated_at = excluded.updated_at`;

export function toolEventStatements(events: StoredToolEvent[]): SqlStatement[] {
  return rowsStatements(`INSERT INTO tool_events (${TOOL_EVENT_COLUMNS})`, bareRow(15), TOOL_EVENT_CONFLICT, events.map(toolEventValues));
}

export const artifactStatement = (a: StoredArtifact): SqlStatement => ({
  query: UPSERT_ARTIFACT,
  values: [a.id, a.conversationId, a.runId, a.messageId, a.path, a.filename, a.bytes ?? 0, a.kind, a.createdAt],
});

// Many rows of one table: up to ROWS_PER_STATEMENT rows to a statement, all of their values in
// one flat list. Every full statement has the same text, which the native batch compiles once
// and runs again with each chunk's values; the values travel as plain values, not inside a
// second layer of JSON text.
function rowsStatements(insert: string, row: (index: number) => string, conflict: string, rows: unknown[][]): SqlStatement[] {
  const texts = new Map<number, string>();
  const text = (count: number) => {
    let query = texts.get(count);
    if (query === undefined) {
      query = `${insert} VALUES ${Array.from({ length: count }, (_, i) => row(i)).join(",")} ${conflict}`;
      texts.set(count, query);
    }
    return query;
  };
  return chunks(rows, ROWS_PER_STATEMENT).map((chunk) => {
    const values: unknown[] = [];
    for (const r of chunk) for (const v of r) values.push(v);
    return { query: text(chunk.length), values };
  });
}

const bareRow = (count: number) => {
  const row = `(${placeholders(count)})`;
  return () => row;
};

// A run without a route takes its conversation's, as a single run's write does; each row's
// placeholders are numbered from its place in the statement.
const RUN_COLUMN_COUNT = 10;
function runRow(index: number): string {
  const at = (n: number) => `?${index * RUN_COLUMN_COUNT + n}`;
  return `(${at(1)}, ${at(2)}, ${at(3)}, COALESCE(${at(4)}, (SELECT CASE WHEN local_only != 0 THEN 'local' ELSE 'server' END
    FROM local_conversations WHERE id = ${at(2)}), 'server'), ${at(5)}, ${at(6)}, ${at(7)}, ${at(8)}, ${at(9)}, ${at(10)})`;
}

function bundlesStatements(bundles: ConversationBundle[]): SqlStatement[] {
  const all = <T>(pick: (b: ConversationBundle) => T[]) => bundles.flatMap(pick);
  return [
    ...bundles.map((b) => conversationStatement(b.conversation)),
    ...rowsStatements(`INSERT INTO local_messages (${MESSAGE_COLUMNS})`, bareRow(14), MESSAGE_CONFLICT, all((b) => b.messages).map(messageValues)),
    ...rowsStatements(`INSERT INTO agent_runs (${RUN_COLUMNS})`, runRow, RUN_CONFLICT, all((b) => b.runs).map(runValues)),
    ...toolEventStatements(all((b) => b.toolEvents)),
    ...all((b) => b.artifacts).map(artifactStatement),
  ];
}

// A message row as the last acknowledged checkpoint left it.
interface WrittenMessage {
  content: unknown;
  process: JsonMemo | undefined;
}

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;

// The message's content column: appended to when the new text only adds to the written one
// (JSON.stringify of a + b is that of a without its closing quote followed by that of b
// without its opening one, unless a surrogate pair is split between them), else rewritten.
function contentUpdate(written: WrittenMessage, m: StoredMessage): { sql: string; values: unknown[] } {
  const before = written.content;
  const now = m.content ?? "";
  if (
    typeof before === "string" &&
    typeof now === "string" &&
    before.length > 0 &&
    now.length >= before.length &&
    now.startsWith(before) &&
    !isHighSurrogate(before.charCodeAt(before.length - 1))
  ) {
    if (now.length === before.length) return { sql: "content_json", values: [] };
    return { sql: "substr(content_json, 1, length(content_json) - 1) || ?", values: [JSON.stringify(now.slice(before.length)).slice(1)] };
  }
  return { sql: "?", values: [JSON.stringify(now)] };
}

// The checkpoint of a message already written by an acknowledged checkpoint: only what changed
// since, applied to the stored row in place.
function messageDeltaStatement(written: WrittenMessage, m: StoredMessage, next: JsonMemo): SqlStatement {
  const content = contentUpdate(written, m);
  const process = written.process ? { ...editExpression("process_json", jsonEdits(written.process, next)) } : { sql: "?", values: [toJson(m.process)] };
  return {
    query: `UPDATE local_messages SET content_json = ${content.sql}, status = ?, model = ?, process_json = ${process.sql},
      usage_json = ?, error_json = ?, sequence = ?, stopped = ?, interrupted = ?, updated_at = ? WHERE id = ?`,
    values: [
      ...content.values,
      m.status,
      m.model ?? null,
      ...process.values,
      toJson(m.usage),
      toJson(m.error),
      m.sequence,
      flag(m.stopped),
      flag(m.interrupted),
      m.updatedAt,
      m.id,
    ],
  };
}

// The conversation row after a checkpoint, and whether the checkpointed message is there.
const CHECKPOINT_SELECT = SELECT_CONVERSATION_WITH_TAGS.replace(
  "FROM local_conversations c",
  ", (SELECT COUNT(*) FROM local_messages m WHERE m.id = ?2) AS checkpoint_message_rows FROM local_conversations c WHERE c.id = ?1",
);

export class SqliteConversationRepository implements ConversationRepository {
  private db: DatabaseHandle | null = null;
  // Per message id, the row as the last acknowledged checkpoint wrote it; any other write to
  // messages forgets it, so that the next checkpoint writes the row whole.
  private written = new Map<string, WrittenMessage>();
  private generation = 0;

  constructor(
    private open: OpenDatabase,
    private purgeFiles: PurgeBaselineFiles = async () => {},
  ) {}

  async init(): Promise<void> {
    if (this.db) return;
    const db = await this.open(LOCAL_DATABASE_URL);
    await db.execute("PRAGMA foreign_keys = ON");
    this.db = db;
  }

  // The open database, for the stores that share its file (baseline rows); null before `init`.
  database(): DatabaseHandle | null {
    return this.db;
  }

  private handle(): DatabaseHandle {
    if (!this.db) throw new Error(NOT_INITIALIZED);
    return this.db;
  }

  private select(query: string, values: unknown[] = []): Promise<DbRow[]> {
    return this.handle().select<DbRow>(query, values);
  }

  private async exec(query: string, values: unknown[] = []): Promise<void> {
    await this.handle().execute(query, values);
  }

  private async withTags(rows: DbRow[]): Promise<ConversationRow[]> {
    const links = await this.select(`SELECT l.conversation_id, l.tag_id FROM conversation_tag_links l
      JOIN conversation_tags t ON t.id = l.tag_id ORDER BY t.sort_index, t.created_at`);
    const byConversation = new Map<string, string[]>();
    for (const l of links) {
      const id = String(l.conversation_id);
      const list = byConversation.get(id) ?? [];
      list.push(String(l.tag_id));
      byConversation.set(id, list);
    }
    return rows.map((r) => conversationFromRow(r, byConversation.get(String(r.id)) ?? []));
  }

  async listConversations(): Promise<ConversationRow[]> {
    return this.withTags(await this.select(SELECT_CONVERSATION + ORDER_CONVERSATIONS));
  }

  async listConversationsPage(cursor: PageCursor | null, limit: number): Promise<ConversationPage> {
    const size = Math.max(1, Math.floor(limit) || 0);
    const where = cursor ? " WHERE c.updated_at < ?1 OR (c.updated_at = ?1 AND c.id > ?2)" : "";
    const values: unknown[] = cursor ? [cursor.updatedAt, cursor.id, size + 1] : [size + 1];
    const limitParam = cursor ? "?3" : "?1";
    const rows = await this.select(SELECT_CONVERSATION_WITH_TAGS + where + ORDER_CONVERSATIONS + ` LIMIT ${limitParam}`, values);
    const items = rows.slice(0, size).map((r) => conversationFromRow(r));
    const last = items[items.length - 1];
    return { items, nextCursor: rows.length > size && last ? { updatedAt: last.updatedAt, id: last.id } : null };
  }

  async getConversationRow(id: string): Promise<ConversationRow | null> {
    const rows = await this.select(SELECT_CONVERSATION_WITH_TAGS + " WHERE c.id = ?", [id]);
    return rows[0] ? conversationFromRow(rows[0]) : null;
  }

  async getConversation(id: string, window?: ConversationWindow): Promise<ConversationBundle | null> {
    const conversation = await this.getConversationRow(id);
    if (!conversation) return null;
    if (window && window.tailMessages > 0) return this.windowed(conversation, window);
    const [messages, runs, toolEvents, artifacts] = await Promise.all([
      this.select("SELECT * FROM local_messages WHERE conversation_id = ? ORDER BY sequence", [id]),
      this.select("SELECT * FROM agent_runs WHERE conversation_id = ? ORDER BY started_at", [id]),
      this.select("SELECT * FROM tool_events WHERE conversation_id = ? ORDER BY sequence", [id]),
      this.select("SELECT * FROM artifacts WHERE conversation_id = ? ORDER BY created_at", [id]),
    ]);
    return {
      conversation,
      messages: messages.map(messageFromRow),
      runs: runs.map(runFromRow),
      toolEvents: toolEvents.map(toolEventFromRow),
      artifacts: artifacts.map(artifactFromRow),
    };
  }

  private async windowed(conversation: ConversationRow, window: ConversationWindow): Promise<ConversationBundle> {
    const before = window.beforeSequence;
    const rows = await this.select(
      `SELECT * FROM local_messages WHERE conversation_id = ?1 ${before === undefined ? "" : "AND sequence < ?3"}
       ORDER BY sequence DESC LIMIT ?2`,
      before === undefined ? [conversation.id, window.tailMessages] : [conversation.id, window.tailMessages, before],
    );
    const messages = rows.map(messageFromRow).reverse();
    const first = messages[0]?.sequence;
    let olderCount = 0;
    if (first !== undefined) {
      const counted = await this.select(
        "SELECT COUNT(*) AS n FROM local_messages WHERE conversation_id = ? AND sequence < ?",
        [conversation.id, first],
      );
      olderCount = Number(counted[0]?.n ?? 0);
    }
    const w = first === undefined ? { olderCount } : { olderCount, firstSequence: first };
    return { conversation, messages, runs: [], toolEvents: [], artifacts: [], window: w };
  }

  async searchConversations(query: string): Promise<ConversationRow[]> {
    const terms = searchTerms(query);
    if (terms.length === 0) return this.listConversations();
    const clauses = terms.map(
      (_t, i) => `(c.title LIKE ?${i + 1} ESCAPE '\\' OR EXISTS (SELECT 1 FROM local_messages m
        WHERE m.conversation_id = c.id AND m.content_json LIKE ?${i + 1} ESCAPE '\\'))`,
    );
    const rows = await this.select(
      SELECT_CONVERSATION + " WHERE " + clauses.join(" AND ") + ORDER_CONVERSATIONS,
      terms.map(likePattern),
    );
    return this.withTags(rows);
  }

  async searchMessageSnippets(query: string, conversationIds: string[]): Promise<MessageSnippet[]> {
    const terms = searchTerms(query);
    if (terms.length === 0 || conversationIds.length === 0) return [];
    const candidates: Array<{ conversationId: string; role: "assistant" | "user"; content: unknown }> = [];
    const termClause = terms.map(() => "content_json LIKE ? ESCAPE '\\'").join(" OR ");
    for (const ids of chunks(conversationIds, ID_CHUNK)) {
      const rows = await this.select(
        `SELECT * FROM local_messages WHERE conversation_id IN (${placeholders(ids.length)}) AND (${termClause})
         ORDER BY conversation_id, sequence`,
        [...ids, ...terms.map(likePattern)],
      );
      for (const r of rows) {
        const m = messageFromRow(r);
        candidates.push({ conversationId: m.conversationId, role: m.role, content: m.content });
      }
    }
    return pickSnippets(candidates, terms, conversationIds);
  }

  async putConversation(row: ConversationRow): Promise<void> {
    const s = conversationStatement(row);
    await this.exec(s.query, s.values);
  }

  private forgetWritten(ids?: string[]): void {
    this.generation++;
    if (ids) for (const id of ids) this.written.delete(id);
    else this.written.clear();
  }

  async putMessage(message: StoredMessage): Promise<void> {
    this.forgetWritten([message.id]);
    const s = messageStatement(message);
    await this.exec(s.query, s.values);
  }

  async putRun(run: StoredRun): Promise<void> {
    const s = runStatement(run);
    await this.exec(s.query, s.values);
  }

  async putToolEvents(events: StoredToolEvent[]): Promise<void> {
    for (const s of toolEventStatements(events)) await this.exec(s.query, s.values);
  }

  async putArtifacts(artifacts: StoredArtifact[]): Promise<void> {
    for (const a of artifacts) {
      const s = artifactStatement(a);
      await this.exec(s.query, s.values);
    }
  }

  async putBundle(bundle: ConversationBundle): Promise<void> {
    await this.putBundles([bundle]);
  }

  // The batch's closing query reads back the written conversations' rows, so the index can
  // take them in without listing every conversation again.
  async putBundles(bundles: ConversationBundle[]): Promise<ConversationRow[]> {
    this.forgetWritten(bundles.flatMap((b) => b.messages.map((m) => m.id)));
    if (bundles.length === 0) return [];
    const ids = bundles.map((b) => b.conversation.id);
    const rows = await this.handle().batch<DbRow>(bundlesStatements(bundles), {
      query: `${SELECT_CONVERSATION_WITH_TAGS} WHERE c.id IN (${placeholders(ids.length)})`,
      values: ids,
    });
    return rows.map((r) => conversationFromRow(r));
  }

  async commitCheckpoint(
    message: StoredMessage,
    run: StoredRun,
    toolEvents: StoredToolEvent[],
    artifacts: StoredArtifact[],
    conversation: CheckpointConversation,
  ): Promise<ConversationRow | null> {
    const written = this.written.get(message.id);
    const generation = this.generation;
    const process = message.process === undefined || message.process === null ? undefined : memoOf(message.process);
    const delta = written !== undefined && process !== undefined;
    const statements: SqlStatement[] = [
      delta ? messageDeltaStatement(written, message, process) : messageStatement(message),
      runStatement(run),
      ...toolEventStatements(toolEvents),
      ...artifacts.map(artifactStatement),
      {
        query: CHECKPOINT_CONVERSATION,
        values: [conversation.model ?? null, conversation.runStatus, conversation.updatedAt, conversation.id],
      },
    ];
    let rows: DbRow[];
    try {
      rows = await this.handle().batch<DbRow>(statements, { query: CHECKPOINT_SELECT, values: [conversation.id, message.id] });
    } catch (e) {
      // The write may or may not have landed. Whatever failed in the changes (the row gone
      // with its run, say) a whole write is tried once; after that the next checkpoint is
      // written whole.
      this.forgetWritten([message.id]);
      if (delta) return this.commitCheckpoint(message, run, toolEvents, artifacts, conversation);
      throw e;
    }
    if (delta && Number(rows[0]?.checkpoint_message_rows ?? 0) === 0) {
      this.forgetWritten([message.id]);
      return this.commitCheckpoint(message, run, toolEvents, artifacts, conversation);
    }
    if (generation === this.generation) this.written.set(message.id, { content: message.content, process });
    return rows[0] ? conversationFromRow(rows[0]) : null;
  }

  async markRunningInterrupted(now: number = Date.now()): Promise<string[]> {
    this.forgetWritten();
    const running = await this.select("SELECT DISTINCT conversation_id FROM agent_runs WHERE status = 'running'");
    const ids = running.map((r) => String(r.conversation_id));
    if (ids.length > 0) {
      await this.exec("UPDATE agent_runs SET status = 'interrupted', updated_at = ?1, completed_at = ?1 WHERE status = 'running'", [now]);
      for (const id of ids) {
        await this.exec(
          `UPDATE local_messages SET status = 'done', interrupted = 1, updated_at = ?1
           WHERE conversation_id = ?2 AND status IN ('pending','streaming')`,
          [now, id],
        );
        await this.exec("UPDATE local_conversations SET last_run_status = 'interrupted', updated_at = ?1 WHERE id = ?2", [now, id]);
      }
    }
    await this.exec(
      `UPDATE local_conversations SET updated_at = ?1, last_run_status = COALESCE((SELECT r.status FROM agent_runs r
         WHERE r.conversation_id = local_conversations.id ORDER BY r.started_at DESC LIMIT 1), 'interrupted')
       WHERE last_run_status = 'running'`,
      [now],
    );
    return ids;
  }

  async deleteConversation(id: string): Promise<void> {
    this.forgetWritten();
    // The link table has no cascade; the rest of the conversation's rows go with it.
    await this.handle().batch([
      { query: "DELETE FROM conversation_tag_links WHERE conversation_id = ?", values: [id] },
      { query: "DELETE FROM local_conversations WHERE id = ?", values: [id] },
    ]);
    await this.purgeFiles(id).catch(() => {});
  }

  async deleteMessages(conversationId: string, messageIds: string[]): Promise<void> {
    if (messageIds.length === 0) return;
    this.forgetWritten(messageIds);
    for (const ids of chunks(messageIds, ID_CHUNK)) {
      await this.exec(
        `DELETE FROM local_messages WHERE conversation_id = ? AND id IN (${placeholders(ids.length)})`,
        [conversationId, ...ids],
      );
    }
    await this.purgeFiles(conversationId, messageIds).catch(() => {});
  }

  async listTags(): Promise<ConversationTag[]> {
    return (await this.select("SELECT * FROM conversation_tags ORDER BY sort_index, created_at")).map(tagFromRow);
  }

  async putTag(tag: ConversationTag): Promise<void> {
    await this.exec(
      `INSERT INTO conversation_tags (id, name, slug, color, sort_index, created_at, updated_at)
       VALUES (?,?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET name = excluded.name, slug = excluded.slug,
       color = excluded.color, sort_index = excluded.sort_index, updated_at = excluded.updated_at`,
      [tag.id, tag.name, tag.slug, tag.color ?? null, tag.sortIndex, tag.createdAt, tag.updatedAt],
    );
  }

  async deleteTag(id: string): Promise<void> {
    await this.handle().batch([
      { query: "DELETE FROM conversation_tag_links WHERE tag_id = ?", values: [id] },
      { query: "DELETE FROM conversation_tags WHERE id = ?", values: [id] },
    ]);
  }

  async addTagLinks(links: TagLink[]): Promise<void> {
    const now = Date.now();
    for (const l of links) {
      await this.exec(
        "INSERT OR IGNORE INTO conversation_tag_links (conversation_id, tag_id, created_at) VALUES (?,?,?)",
        [l.conversationId, l.tagId, now],
      );
    }
  }

  async removeTagLinks(links: TagLink[]): Promise<void> {
    for (const l of links) {
      await this.exec("DELETE FROM conversation_tag_links WHERE conversation_id = ? AND tag_id = ?", [l.conversationId, l.tagId]);
    }
  }

  async putTranscript(t: MessageTranscript): Promise<void> {
    await this.exec(
      `INSERT INTO message_transcripts (message_id, conversation_id, transcript_json, created_at) VALUES (?,?,?,?)
       ON CONFLICT(message_id) DO UPDATE SET transcript_json = excluded.transcript_json, created_at = excluded.created_at`,
      [t.messageId, t.conversationId, JSON.stringify(t.messages), t.createdAt],
    );
  }

  async getTranscripts(conversationId: string, messageIds: string[]): Promise<MessageTranscript[]> {
    const out: MessageTranscript[] = [];
    for (const ids of chunks(messageIds, ID_CHUNK)) {
      const rows = await this.select(
        `SELECT * FROM message_transcripts WHERE conversation_id = ? AND message_id IN (${placeholders(ids.length)})`,
        [conversationId, ...ids],
      );
      for (const r of rows) {
        let messages: unknown;
        try {
          messages = JSON.parse(String(r.transcript_json));
        } catch {
          continue;
        }
        if (!Array.isArray(messages)) continue;
        out.push({ messageId: String(r.message_id), conversationId, messages, createdAt: Number(r.created_at) });
      }
    }
    return out;
  }

  async pruneTranscripts(conversationId: string, sequence: number): Promise<void> {
    await this.exec(
      `DELETE FROM message_transcripts WHERE conversation_id = ?1 AND message_id IN
       (SELECT id FROM local_messages WHERE conversation_id = ?1 AND sequence < ?2)`,
      [conversationId, sequence],
    );
  }

  async clear(): Promise<void> {
    this.forgetWritten();
    const tables = [
      "message_transcripts",
      "artifacts",
      "tool_events",
      "agent_runs",
      "local_messages",
      "conversation_tag_links",
      "local_conversations",
      "conversation_tags",
    ];
    for (const t of tables) await this.exec(`DELETE FROM ${t}`);
  }
}
