// The review's reads and writes as native commands: baseline rows from the local database,
// snapshot text, the workspace file itself, and the three ways of putting a file back.
import type { BaselineRow } from "../agent/repo/baselines";
import type { ReviewIo, SnapshotText } from "./changes";

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface BaselineRows {
  readFileBaseline(conversationId: string, path: string): Promise<BaselineRow | null>;
  readMessageBaselines(conversationId: string, messageIds: string[]): Promise<BaselineRow[]>;
}

export function nativeReviewIo(invoke: Invoke, rows: BaselineRows): ReviewIo {
  return {
    readFileBaseline: (conversationId, path) => rows.readFileBaseline(conversationId, path),
    readMessageBaselines: (conversationId, ids) => rows.readMessageBaselines(conversationId, ids),
    readSnapshotText: async (snapshot, maxBytes) => (await invoke("baseline_read_text", { snapshot, maxBytes })) as SnapshotText,
    readText: async (path, maxBytes) => String(await invoke("workspace_read_text", { path, maxBytes })),
    fileSize: async (path) => Number(await invoke("workspace_file_size", { path })),
    deleteFile: async (workspace, path) => (await invoke("workspace_delete_file", { workspace, path })) === true,
    restoreSnapshot: async (snapshot, path) => Number(await invoke("baseline_restore", { snapshot, path })),
    writeText: async (path, text, roots) => Number(await invoke("workspace_write_bytes", { path, contents: Array.from(new TextEncoder().encode(text)), roots })),
  };
}
