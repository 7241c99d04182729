// The native session-import commands, read defensively: the other clients' data is foreign,
// so every field is checked before use.
import type { CursorBundle, CursorSession } from "./cursor";
import { isObject, str, toMillis, type Json } from "./text";
import type { ZcodeBundle, ZcodeRow, ZcodeSession } from "./zcode";
import { SOURCE_KINDS, type ProbeEntry, type SourceKind } from "./types";

export type NativeCall = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface SessionFile {
  path: string;
  bytes: number;
  modifiedMs: number;
  group: string;
  tooLarge: boolean;
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export async function probeSources(call: NativeCall): Promise<ProbeEntry[]> {
  const answer = await call("migrate_probe", {});
  const entries = Array.isArray(answer) ? answer.filter(isObject) : [];
  const out: ProbeEntry[] = [];
  for (const kind of SOURCE_KINDS) {
    const e = entries.find((x) => x.kind === kind);
    if (!e) continue;
    out.push({ kind, installed: e.installed === true, root: str(e.root) ?? "", sessions: num(e.sessions), note: str(e.note) ?? "" });
  }
  return out;
}

export async function listFiles(call: NativeCall, kind: SourceKind): Promise<SessionFile[]> {
  const answer = await call("migrate_list_files", { kind });
  return (Array.isArray(answer) ? answer.filter(isObject) : [])
    .filter((f) => typeof f.path === "string")
    .map((f) => ({ path: String(f.path), bytes: num(f.bytes), modifiedMs: num(f.modified_ms), group: str(f.group) ?? "", tooLarge: f.too_large === true }));
}

export async function readFile(call: NativeCall, kind: SourceKind, path: string): Promise<string> {
  const answer = await call("migrate_read_file", { kind, path });
  if (typeof answer !== "string") throw new Error("the session file could not be read as text");
  return answer;
}

export async function existingDirs(call: NativeCall, paths: string[]): Promise<string[]> {
  if (paths.length === 0) return [];
  const answer = await call("migrate_existing_dirs", { paths });
  return Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string") : [];
}

const optStr = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const optTime = (v: unknown): number | undefined => toMillis(v);
const objects = (answer: unknown): Json[] => (Array.isArray(answer) ? answer.filter(isObject) : []);

export async function cursorSessions(call: NativeCall): Promise<CursorSession[]> {
  return objects(await call("migrate_cursor_sessions", {}))
    .filter((s) => typeof s.composer_id === "string" && num(s.bubbles) > 0)
    .map((s) => {
      const out: CursorSession = {
        composerId: String(s.composer_id),
        bubbles: num(s.bubbles),
        folders: Array.isArray(s.folders) ? s.folders.filter((f): f is string => typeof f === "string") : [],
      };
      if (out.folders.length === 0 && typeof s.folder === "string") out.folders = [s.folder];
      const title = str(s.title);
      if (title) out.title = title;
      const created = optTime(s.created_at);
      if (created !== undefined) out.createdAt = created;
      const updated = optTime(s.updated_at);
      if (updated !== undefined) out.updatedAt = updated;
      const name = str(s.workspace_name);
      if (name) out.workspaceName = name;
      return out;
    });
}

export async function cursorBundle(call: NativeCall, composerId: string): Promise<CursorBundle> {
  const answer = await call("migrate_cursor_bundle", { composerId });
  if (!isObject(answer) || typeof answer.composer !== "string") throw new Error("the Cursor chat could not be read");
  const bubbles = Array.isArray(answer.bubbles) ? answer.bubbles.map((b) => (typeof b === "string" ? b : "")) : [];
  return { composer: answer.composer, bubbles };
}

export async function zcodeSessions(call: NativeCall): Promise<ZcodeSession[]> {
  return objects(await call("migrate_zcode_sessions", {}))
    .filter((s) => typeof s.id === "string" && num(s.turns) > 0)
    .map((s) => {
      const out: ZcodeSession = { id: String(s.id), turns: num(s.turns) };
      const title = str(s.title);
      if (title) out.title = title;
      const directory = str(s.directory);
      if (directory) out.directory = directory;
      const created = optTime(s.created_at);
      if (created !== undefined) out.createdAt = created;
      const updated = optTime(s.updated_at);
      if (updated) out.updatedAt = updated;
      const version = optStr(s.version);
      if (version) out.version = version;
      return out;
    });
}

function zcodeRows(v: unknown): ZcodeRow[] {
  return objects(v)
    .filter((r) => typeof r.id === "string" && typeof r.data === "string")
    .map((r) => {
      const row: ZcodeRow = { id: String(r.id), data: String(r.data) };
      if (typeof r.message_id === "string") row.messageId = r.message_id;
      if (typeof r.time_created === "number") row.timeCreated = toMillis(r.time_created);
      return row;
    });
}

export async function zcodeBundle(call: NativeCall, sessionId: string): Promise<ZcodeBundle> {
  const answer = await call("migrate_zcode_bundle", { sessionId });
  if (!isObject(answer)) throw new Error("the ZCode session could not be read");
  return { messages: zcodeRows(answer.messages), parts: zcodeRows(answer.parts) };
}
