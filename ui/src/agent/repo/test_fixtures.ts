// Small records for the repository's suites, and a repository over a real database file in a
// `vekctl run` child's HOME.
import { createNativeAdapter } from "../../platform/adapter";
import { startVekctl, type Vekctl } from "../../test_support/vekctl";
import { SqliteConversationRepository } from "./sqlite_repository";
import type { ConversationRow, StoredMessage, StoredRun, StoredToolEvent } from "./types";

export interface OpenRepo {
  runner: Vekctl;
  repo: SqliteConversationRepository;
}

export async function openRepo(home?: string): Promise<OpenRepo> {
  const runner = startVekctl(home);
  const adapter = createNativeAdapter(runner.invoke);
  const repo = new SqliteConversationRepository((url) => adapter.sql.load(url));
  await repo.init();
  return { runner, repo };
}

export function conversation(id: string, over: Partial<ConversationRow> = {}): ConversationRow {
  return {
    id,
    title: "Title " + id,
    favorite: false,
    status: "active",
    lastRunStatus: "idle",
    localRuntime: true,
    schemaVersion: 1,
    createdAt: 1000,
    updatedAt: 1000,
    tagIds: [],
    ...over,
  };
}

export function message(conversationId: string, sequence: number, over: Partial<StoredMessage> = {}): StoredMessage {
  return {
    id: `${conversationId}-m${sequence}`,
    conversationId,
    role: sequence % 2 === 0 ? "user" : "assistant",
    content: `message ${sequence}`,
    status: "done",
    sequence,
    stopped: false,
    interrupted: false,
    createdAt: 1000 + sequence,
    updatedAt: 1000 + sequence,
    ...over,
  };
}

export function run(conversationId: string, assistantMessageId: string, over: Partial<StoredRun> = {}): StoredRun {
  return {
    id: `${assistantMessageId}-run`,
    conversationId,
    assistantMessageId,
    status: "running",
    startedAt: 2000,
    updatedAt: 2000,
    ...over,
  };
}

export function toolEvent(r: StoredRun, index: number, over: Partial<StoredToolEvent> = {}): StoredToolEvent {
  return {
    id: `${r.id}:tool:${index}`,
    runId: r.id,
    conversationId: r.conversationId,
    messageId: r.assistantMessageId,
    step: 1,
    name: "read_file",
    args: { path: `f${index}.txt` },
    status: "done",
    sequence: index,
    createdAt: 3000,
    updatedAt: 3000,
    ...over,
  };
}
