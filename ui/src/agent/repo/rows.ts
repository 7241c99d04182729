// Conversion between the database's rows and the repository's records: JSON columns,
// 0/1 flags (the SQL plugin binds booleans as text, so flags are always sent as numbers)
// and the readings of unknown stored values.
import type {
  ConversationRow,
  ConversationTag,
  ModelBinding,
  StoredArtifact,
  StoredMessage,
  StoredRun,
  StoredToolEvent,
} from "./types";

export type DbRow = Record<string, unknown>;

export function toJson(value: unknown): string | null {
  return value === undefined || value === null ? null : JSON.stringify(value);
}

export function parseJson(text: unknown): unknown {
  if (typeof text !== "string") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export const flag = (b: boolean | undefined): number => (b ? 1 : 0);
const num = (v: unknown): number | undefined => (v === null || v === undefined ? undefined : Number(v));
const str = (v: unknown): string | undefined => (v === null || v === undefined ? undefined : String(v));

// Leaves out keys whose value is undefined so that records compare and copy cleanly.
function compact<T extends object>(record: T): T {
  for (const key of Object.keys(record) as Array<keyof T>) if (record[key] === undefined) delete record[key];
  return record;
}

function parseBinding(text: unknown): ModelBinding | undefined {
  const b = parseJson(text) as ModelBinding | undefined;
  return b && typeof b === "object" && !Array.isArray(b) ? b : undefined;
}

function parseTagIds(text: unknown): string[] {
  const ids = parseJson(text);
  return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === "string") : [];
}

export function conversationFromRow(r: DbRow, tagIds?: string[]): ConversationRow {
  const lastRun = str(r.last_run_status);
  return compact({
    id: String(r.id),
    title: String(r.title ?? ""),
    favorite: Number(r.favorite ?? 0) !== 0,
    pinnedAt: num(r.pinned_at),
    agentSnapshot: parseJson(r.agent_snapshot_json),
    model: str(r.model),
    modelBinding: parseBinding(r.model_binding_json),
    status: r.status === "archived" ? "archived" : "active",
    lastRunStatus: lastRun ? lastRun : "idle",
    localRuntime: Number(r.local_only ?? 0) !== 0,
    schemaVersion: 1,
    workspaceId: str(r.workspace_id),
    origin: str(r.origin),
    originId: str(r.origin_id),
    originMeta: parseJson(r.origin_meta_json),
    createdAt: Number(r.created_at),
    updatedAt: Number(r.updated_at),
    tagIds: tagIds ?? parseTagIds(r.tag_ids_json),
    lastSentAt: num(r.last_sent_at),
  });
}

export function conversationValues(c: ConversationRow): unknown[] {
  return [
    c.id,
    c.title,
    toJson(c.agentSnapshot),
    c.model ?? null,
    c.status === "archived" ? "archived" : "active",
    c.lastRunStatus ?? null,
    flag(c.localRuntime),
    1,
    c.createdAt,
    c.updatedAt,
    flag(c.favorite),
    c.workspaceId ?? null,
    c.pinnedAt ?? null,
    c.origin ?? null,
    c.originId ?? null,
    toJson(c.originMeta),
    toJson(c.modelBinding),
  ];
}

export function messageFromRow(r: DbRow): StoredMessage {
  const content = parseJson(r.content_json);
  return compact({
    id: String(r.id),
    conversationId: String(r.conversation_id),
    role: r.role === "assistant" ? "assistant" : "user",
    content: typeof content === "string" || Array.isArray(content) ? content : "",
    status: String(r.status),
    model: str(r.model),
    process: parseJson(r.process_json),
    usage: parseJson(r.usage_json),
    error: parseJson(r.error_json),
    sequence: Number(r.sequence),
    stopped: Number(r.stopped ?? 0) !== 0,
    interrupted: Number(r.interrupted ?? 0) !== 0,
    createdAt: Number(r.created_at),
    updatedAt: Number(r.updated_at),
  });
}

export function messageValues(m: StoredMessage): unknown[] {
  return [
    m.id,
    m.conversationId,
    m.role,
    JSON.stringify(m.content ?? ""),
    m.status,
    m.model ?? null,
    toJson(m.process),
    toJson(m.usage),
    toJson(m.error),
    m.sequence,
    flag(m.stopped),
    flag(m.interrupted),
    m.createdAt,
    m.updatedAt,
  ];
}

export function runFromRow(r: DbRow): StoredRun {
  return compact({
    id: String(r.id),
    conversationId: String(r.conversation_id),
    assistantMessageId: String(r.assistant_message_id),
    route: r.route === "local" ? "local" : "server",
    status: String(r.status),
    usage: parseJson(r.usage_json),
    error: parseJson(r.error_json),
    startedAt: Number(r.started_at),
    updatedAt: Number(r.updated_at),
    completedAt: num(r.completed_at),
  });
}

export function toolEventFromRow(r: DbRow): StoredToolEvent {
  const args = parseJson(r.args_json);
  return compact({
    id: String(r.id),
    runId: String(r.run_id),
    conversationId: String(r.conversation_id),
    messageId: String(r.message_id),
    step: Number(r.step),
    name: String(r.name),
    args: args && typeof args === "object" ? args : {},
    status: String(r.status),
    error: str(r.error),
    durationMs: num(r.duration_ms),
    sources: parseJson(r.sources_json),
    meta: parseJson(r.meta_json),
    sequence: Number(r.sequence),
    createdAt: Number(r.created_at),
    updatedAt: Number(r.updated_at),
  });
}

export function toolEventValues(e: StoredToolEvent): unknown[] {
  return [
    e.id,
    e.runId,
    e.conversationId,
    e.messageId,
    e.step,
    e.name,
    JSON.stringify(e.args ?? {}),
    e.status,
    e.error ?? null,
    e.durationMs ?? null,
    toJson(e.sources),
    toJson(e.meta),
    e.sequence,
    e.createdAt,
    e.updatedAt,
  ];
}

export function artifactFromRow(r: DbRow): StoredArtifact {
  return {
    id: String(r.id),
    conversationId: String(r.conversation_id),
    runId: String(r.run_id),
    messageId: String(r.message_id),
    path: String(r.path),
    filename: String(r.filename),
    bytes: Number(r.bytes ?? 0),
    kind: String(r.kind),
    createdAt: Number(r.created_at),
  };
}

export function tagFromRow(r: DbRow): ConversationTag {
  return compact({
    id: String(r.id),
    name: String(r.name),
    slug: String(r.slug),
    color: str(r.color),
    sortIndex: Number(r.sort_index ?? 0),
    createdAt: Number(r.created_at),
    updatedAt: Number(r.updated_at),
  });
}
