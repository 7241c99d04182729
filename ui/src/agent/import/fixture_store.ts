// Session stores for the importer's suites, written from the formats the importer reads: a
// Codex rollout, a Claude Code session, a Cursor database and a ZCode database under a given HOME.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const jsonl = (rows: unknown[]) => rows.map((r) => JSON.stringify(r)).join("\n") + "\n";

export function codexRolloutText(id: string, cwd: string, prompt: string, extra: unknown[] = [], minute = 0): string {
  const at = (s: number) => new Date(Date.UTC(2024, 5, 1, 8, minute, s)).toISOString();
  return jsonl([
    { timestamp: at(0), type: "session_meta", payload: { id, cwd, cli_version: "0.50.0", timestamp: at(0) } },
    { timestamp: at(1), type: "turn_context", payload: { model: "gpt-5-codex", cwd } },
    { timestamp: at(2), type: "response_item", payload: { type: "message", role: "user", content: [{ type: "input_text", text: prompt }] } },
    ...extra,
    { timestamp: at(9), type: "response_item", payload: { type: "message", role: "assistant", content: [{ type: "output_text", text: "Answer to " + prompt }] } },
  ]);
}

export function writeCodexRollout(home: string, name: string, text: string): void {
  const dir = join(home, ".codex", "sessions", "2024", "06", "01");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, name), text);
}

export function writeClaudeSession(home: string, project: string, id: string, cwd: string, prompt = "explain the build"): void {
  const dir = join(home, ".claude", "projects", project);
  mkdirSync(dir, { recursive: true });
  const line = (type: string, uuid: string, parentUuid: string | null, content: unknown) => ({ type, uuid, parentUuid, sessionId: id, cwd, version: "2.0.1", timestamp: "2024-07-01T09:00:00Z", message: { role: type, model: "claude-x", content } });
  writeFileSync(join(dir, `${id}.jsonl`), jsonl([line("user", "u1", null, prompt), line("assistant", "a1", "u1", [{ type: "text", text: "It uses CMake." }])]));
}

// A Cursor global storage database under HOME, written with the sqlite3 program: chat records
// and their bubbles in `cursorDiskKV`, and the workspaces' folders in `ItemTable`.
export interface CursorChatFixture {
  composerId: string;
  name?: string;
  createdAt: number;
  workspaceId?: string;
  bubbles: unknown[];
}

const sqlText = (v: string) => `'${v.replaceAll("'", "''")}'`;

export function cursorStorePath(home: string): string {
  return join(home, ".config", "Cursor", "User", "globalStorage", "state.vscdb");
}

export function writeCursorStore(home: string, chats: CursorChatFixture[], workspaces: Array<{ workspaceId: string; folders: string[] }>): string {
  const path = cursorStorePath(home);
  mkdirSync(join(path, ".."), { recursive: true });
  const rows: string[] = [];
  for (const chat of chats) {
    const headers = chat.bubbles.map((_, i) => ({ bubbleId: `${chat.composerId}-b${i}`, type: 1 }));
    const record = { composerId: chat.composerId, name: chat.name, createdAt: chat.createdAt, lastUpdatedAt: chat.createdAt, workspaceIdentifier: chat.workspaceId ? { id: chat.workspaceId } : undefined, fullConversationHeadersOnly: headers };
    rows.push(`(${sqlText(`composerData:${chat.composerId}`)}, ${sqlText(JSON.stringify(record))})`);
    chat.bubbles.forEach((b, i) => rows.push(`(${sqlText(`bubbleId:${chat.composerId}:${chat.composerId}-b${i}`)}, ${sqlText(JSON.stringify(b))})`));
  }
  const entries = workspaces.map((w) => ({ workspaceId: w.workspaceId, paths: w.folders.map((f) => ({ uri: { scheme: "file", fsPath: f } })) }));
  const sql = [
    "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);",
    "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);",
    rows.length ? `INSERT INTO cursorDiskKV (key, value) VALUES ${rows.join(",")};` : "",
    `INSERT INTO ItemTable (key, value) VALUES ('workspaceMetadata.entries', ${sqlText(JSON.stringify({ entries }))});`,
  ].join("\n");
  execFileSync("sqlite3", [path], { input: sql });
  return path;
}

// A ZCode session database at its default place under HOME: sessions, message rows and parts.
export interface ZcodeSessionFixture {
  id: string;
  title: string;
  directory: string;
  updatedAt: number;
  messages: Array<{ id: string; data: unknown; parts: unknown[] }>;
}

export function writeZcodeStore(home: string, sessions: ZcodeSessionFixture[]): string {
  const path = join(home, ".zcode", "cli", "db", "db.sqlite");
  mkdirSync(join(path, ".."), { recursive: true });
  const sql = [
    "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_created INTEGER, time_updated INTEGER, time_archived INTEGER, version TEXT);",
    "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);",
    "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created INTEGER, data TEXT);",
  ];
  for (const s of sessions) {
    sql.push(`INSERT INTO session VALUES (${sqlText(s.id)}, ${sqlText(s.title)}, ${sqlText(s.directory)}, ${s.updatedAt - 1000}, ${s.updatedAt}, NULL, '1.4.0');`);
    s.messages.forEach((m, i) => {
      const at = s.updatedAt - 900 + i;
      sql.push(`INSERT INTO message VALUES (${sqlText(m.id)}, ${sqlText(s.id)}, ${at}, ${sqlText(JSON.stringify(m.data))});`);
      m.parts.forEach((p, j) => sql.push(`INSERT INTO part VALUES (${sqlText(`${m.id}-p${j}`)}, ${sqlText(m.id)}, ${sqlText(s.id)}, ${at}, ${sqlText(JSON.stringify(p))});`));
    });
  }
  execFileSync("sqlite3", [path], { input: sql.join("\n") });
  return path;
}
